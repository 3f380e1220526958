// Genotype buffer: building, one gene record at a time, the hand-over of complete subjects, the
// alleles of one gene for routing, and the packed form of a subject.
#define DSUP_MODULE "kelgbuf"
#include "kel/grow/kelgbuf.h"

#include <cstring>
#include <initializer_list>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// The same number, as a double, as the INT32_MIN that marks a gene without records. KelGbufPack
// writes that mark out of the starts table and KelGbufUnPack compares against this constant, so
// the two must stay equal.
constexpr double KEL_GBUF_NO_KEY = -2147483648.0;

// Gives the buffer back only when it is not null and carries the genotype tag. The line comes from
// the caller, so the raised error points at the entry point that got the bad pointer rather than
// at this helper.
KelGeneBuffer *buffer_ptr(KelGeneBuffer *b, int line) {
  if (b == nullptr || b->header.type_tag != KEL_GBUF_TAG) {
    dsup_raise(390, DSUP_MODULE, line);
    return nullptr;
  }
  return b;
}
// Declares b in the enclosing function and returns -390 from it when the check fails. It expands
// to two statements, so it cannot stand as the body of an if without braces.
#define KELGBUF_GET(b, p)                      \
  KelGeneBuffer *b = buffer_ptr((p), __LINE__); \
  if (b == nullptr) return -390

// The four tables of one subject buffer from the procedure pool.
int alloc_subject(KelGeneSubject *s, int32_t genes, int32_t capacity) {
  // Widened to 64 bits before multiplying, so a large gene count does not overflow the size. On a
  // failed request the tables already obtained stay in s, for free_subject to release.
  const int64_t ints = static_cast<int64_t>(kel731(static_cast<uint64_t>(4LL * genes)));
  const int64_t doubles = 8LL * capacity;
  if ((s->starts = static_cast<int32_t *>(dsup_alloc(ints))) == nullptr) return DSUP_NOMEM(ints);
  if ((s->lengths = static_cast<int32_t *>(dsup_alloc(ints))) == nullptr) return DSUP_NOMEM(ints);
  if ((s->values = static_cast<double *>(dsup_alloc(doubles))) == nullptr) return DSUP_NOMEM(doubles);
  if ((s->frequencies = static_cast<double *>(dsup_alloc(doubles))) == nullptr) return DSUP_NOMEM(doubles);
  return 0;
}

// Copes with a partly filled subject, since null entries are skipped, and nulls what it frees so
// that a second call does nothing.
void free_subject(KelGeneSubject *s) {
  for (void **p : {reinterpret_cast<void **>(&s->starts), reinterpret_cast<void **>(&s->lengths),
                   reinterpret_cast<void **>(&s->values), reinterpret_cast<void **>(&s->frequencies)}) {
    if (*p != nullptr) dsup_free(*p);
    *p = nullptr;
  }
}

// Empties a subject but keeps its tables. The old target stays until the first row of the next
// subject, or an unpacked one, overwrites it.
void clear_subject(const KelGeneBuffer *b, KelGeneSubject *s) {
  s->key = KEL_GBUF_NO_KEY;
  s->last_gene = INT32_MIN;
  s->records = 0;
  // With no tables there is nothing more to reset; the key, last gene and count above are already
  // set.
  if (s->starts == nullptr) return;
  for (int32_t g = 0; g < b->genes; ++g) {
    s->starts[g] = INT32_MIN;
    s->lengths[g] = 0;
  }
  std::memset(s->values, 0, static_cast<size_t>(b->capacity) * 8);
  std::memset(s->frequencies, 0, static_cast<size_t>(b->capacity) * 8);
}

// A double that must be a whole number in [lo, hi]; false otherwise (missing values included).
bool whole(double x, int32_t lo, int32_t hi, int32_t *out) {
  // The range test comes before the cast, because converting a double outside the int32 range is
  // undefined. It is written as a negation so that a NaN fails it too.
  if (wzmis(x) || !(x >= lo && x <= hi) || x != static_cast<double>(static_cast<int32_t>(x))) return false;
  *out = static_cast<int32_t>(x);
  return true;
}

int role_position(KelVariableSet *set, int32_t role, int32_t *out) {
  int rc = kel653(set, role, out);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

}  // namespace

int KelGbufBytesNeeded(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelGeneBuffer)));
  return 0;
}

// Needs a context with its variable set and tree settings in place. After a failure past the
// zeroing and tagging, KelGbufDestruct can still be called, because tables not yet obtained are
// null.
int KelGbufInit(KelGeneBuffer *buffer, KelContext *ctx, int64_t bytes) {
  if (buffer == nullptr || bytes < static_cast<int64_t>(sizeof(KelGeneBuffer))) return DSUP_RAISE(388);
  if (ctx == nullptr || ctx->variable_set == nullptr || ctx->tgen == nullptr) return DSUP_RAISE(388);
  // Must come first: it wipes the header that the next steps fill and nulls the table pointers
  // that free_subject relies on.
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  int rc = kel901(buffer, KEL_GBUF_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  KelGeneBuffer *b = buffer;
  b->header.byte_length = static_cast<uint64_t>(bytes);
  KelVariableSet *set = ctx->variable_set;
  // The positions are counted from 1; KelGbufAccum subtracts 1 to index its row. Role 22 is held
  // by two variables, told apart by the ordinals 0 and 1 below.
  if ((rc = role_position(set, 2, &b->target_position)) != 0) return rc;
  if ((rc = role_position(set, 20, &b->key_position)) != 0) return rc;
  if ((rc = role_position(set, 21, &b->gene_position)) != 0) return rc;
  if ((rc = kel652(set, 22, 0, &b->first_allele_position)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel652(set, 22, 1, &b->second_allele_position)) != 0) return DSUP_TRACE(rc);
  if ((rc = role_position(set, 23, &b->frequency_position)) != 0) return rc;
  b->subjects = -1;
  const int32_t R = ctx->tgen->genotype_buffer_word;
  if (R <= 1) return DSUP_RAISE(387);
  // Refused before 2R is formed, so the capacity stays in int32 range and start + len in
  // KelGbufUnPack does too.
  if (R > INT32_MAX / 4) return DSUP_RAISE(287);
  b->capacity = 2 * R;
  if ((rc = KelVsetGetGeneCount(set, &b->genes)) != 0) return DSUP_TRACE(rc);
  if (b->genes <= 0) return DSUP_RAISE(388);
  if ((rc = alloc_subject(&b->buffer_a, b->genes, b->capacity)) != 0) return rc;
  if ((rc = alloc_subject(&b->buffer_b, b->genes, b->capacity)) != 0) return rc;
  // Room for a full subject: three leading numbers, two tables of G and two of 2R. With G = 3 and
  // R = 3 that is 6 + 12 + 3 = 21.
  b->max_packed = 2 * b->genes + 2 * b->capacity + 3;
  b->current = &b->buffer_a;
  b->next = &b->buffer_b;
  clear_subject(b, b->current);
  clear_subject(b, b->next);
  return 0;
}

// Starts a new pass over the data: both subjects are emptied, whatever the last pass left behind,
// and the count goes back to -1, meaning no row accepted yet.
int KelGbufAccumBegin(KelGeneBuffer *buffer) {
  KELGBUF_GET(b, buffer);
  clear_subject(b, &b->buffer_a);
  clear_subject(b, &b->buffer_b);
  b->current = &b->buffer_a;
  b->next = &b->buffer_b;
  b->subjects = -1;
  b->flags &= ~KEL_GBUF_COMPLETE;
  return 0;
}

// Adds one row. A row with a new key goes into the next buffer and marks the current one complete;
// the caller must then take the current subject and call KelGbufNext before adding another row,
// even one of the same new subject, because keys are still compared with the old current one.
int KelGbufAccum(KelGeneBuffer *buffer, double *values) {
  KELGBUF_GET(b, buffer);
  if (values == nullptr || b->current == nullptr) return DSUP_RAISE(388);
  const double key = values[b->key_position - 1];
  KelGeneSubject *cur = b->current;
  const bool starts_subject = cur->records > 0 && key != cur->key;
  KelGeneSubject *s = starts_subject ? b->next : cur;
  // The rows come from the user's data: the record is checked before anything is written.  A
  // gene outside 1 .. G, a subject with more than R records, a gene whose records are not kept
  // together, or a third subject before the complete one was taken, are refused.
  if (starts_subject && b->next->records > 0) return DSUP_RAISE(388);
  int32_t gene = 0;
  if (!whole(values[b->gene_position - 1], 1, b->genes, &gene)) return DSUP_RAISE(388);
  const int32_t g = gene - 1;
  // Value slots already used in the chosen buffer; zero means this row is the subject's first.
  const int32_t fresh = starts_subject ? 0 : s->records;
  int32_t start = s->starts[g];
  if (fresh == 0 || g != s->last_gene) {
    // The gene already has slots but was not the last one written, so its records would no longer
    // be one contiguous run.
    if (fresh > 0 && s->starts[g] != INT32_MIN) return DSUP_RAISE(388);
    // A new gene starts right behind the last one: if that began at slot 0 with two records
    // (length 4), this one begins at slot 4.
    start = s->last_gene == INT32_MIN || fresh == 0 ? 0 : s->starts[s->last_gene] + s->lengths[s->last_gene];
  }
  // First free slot. For a further record of the same gene it is start plus length, as 0 + 2 = 2
  // for the second record, which fills slots 2 and 3.
  const int32_t p = start + (fresh == 0 || g != s->last_gene ? 0 : s->lengths[g]);
  if (p + 2 > b->capacity) return DSUP_RAISE(379);

  // The first accepted row turns -1 into 0. From here on nothing can be refused, so a refused row
  // leaves both subjects, the flag and the count as they were.
  if (b->subjects < 0) b->subjects = 0;
  if (starts_subject) {
    s->key = key;
    s->target = values[b->target_position - 1];
    b->flags |= KEL_GBUF_COMPLETE;
    // Counts hand-overs, not keys seen: with a second subject under way the count is 1. A subject
    // ended by KelGbufSetComplete is not added.
    b->subjects += 1;
  } else if (s->records == 0) {
    s->key = key;
    s->target = values[b->target_position - 1];
  }
  if (g != s->last_gene) {
    s->starts[g] = start;
    s->last_gene = g;
  }
  s->values[p] = values[b->first_allele_position - 1];
  s->values[p + 1] = values[b->second_allele_position - 1];
  // Each record's frequency is split evenly over its two alleles, so a frequency of 3 gives two
  // slots of 1.5.
  const double half = values[b->frequency_position - 1] * 0.5;
  s->frequencies[p] = half;
  s->frequencies[p + 1] = half;
  s->lengths[g] += 2;
  s->records = p + 2;
  return 0;
}

// For the last subject of a pass, which has no following row to show that it is complete.
int KelGbufSetComplete(KelGeneBuffer *buffer) {
  KELGBUF_GET(b, buffer);
  b->flags |= KEL_GBUF_COMPLETE;
  return 0;
}

int KelGbufGetObsInfo(KelGeneBuffer *buffer, int32_t *complete, double *key, double *target, int32_t *records,
                      int32_t *packed_length) {
  KELGBUF_GET(b, buffer);
  const KelGeneSubject *s = b->current;
  if (complete != nullptr) *complete = (b->flags & KEL_GBUF_COMPLETE) ? 1 : 0;
  if (key != nullptr) *key = s->key;
  if (target != nullptr) *target = s->target;
  if (records != nullptr) *records = s->records;
  if (packed_length != nullptr) *packed_length = 2 * b->genes + 2 * s->records + 3;
  return 0;
}

// Finds the gene number behind a gene input and points into the current subject's tables without
// copying. The count is in slots, two per record. The pointers describe this subject only until it
// is cleared, swapped out or overwritten by KelGbufUnPack.
int KelGbufGetObsPtrForGene(KelContext *ctx, int32_t input, int32_t *count, double **values, double **weights) {
  if (ctx == nullptr || ctx->variable_set == nullptr) return DSUP_RAISE(388);
  KELGBUF_GET(b, ctx->gene_buffer);
  int32_t gene = 0;
  int rc = kel655(ctx->variable_set, input, 0, nullptr, nullptr, &gene);
  if (rc != 0) return DSUP_TRACE(rc);
  // The gene inputs carry their gene number from 1.
  if (gene < 1 || gene > b->genes) return DSUP_RAISE(388);
  const KelGeneSubject *s = b->current;
  const int32_t g = gene - 1;
  // May be the INT32_MIN mark, which must not be used as an offset; such a gene gets a count of 0
  // and pointers to the start of the tables.
  const int32_t start = s->starts[g];
  if (count != nullptr) *count = start == INT32_MIN ? 0 : s->lengths[g];
  if (values != nullptr) *values = s->values + (start == INT32_MIN ? 0 : start);
  if (weights != nullptr) *weights = s->frequencies + (start == INT32_MIN ? 0 : start);
  return 0;
}

int kel_gbuf_clear_obs(KelGeneBuffer *buffer, KelGeneSubject *subject) {
  KELGBUF_GET(b, buffer);
  if (subject == nullptr) return DSUP_RAISE(388);
  clear_subject(b, subject);
  b->flags &= ~KEL_GBUF_COMPLETE;
  return 0;
}

// Drops the delivered subject and makes the collecting one current, with its first row already in
// it. The clearing comes before the swap so that the new next buffer is empty, as KelGbufAccum
// demands at the next change of key.
int KelGbufNext(KelGeneBuffer *buffer) {
  KELGBUF_GET(b, buffer);
  clear_subject(b, b->current);
  KelGeneSubject *t = b->current;
  b->current = b->next;
  b->next = t;
  b->flags &= ~KEL_GBUF_COMPLETE;
  return 0;
}

// Empties the current subject only; the next buffer and the subject count stay.
int KelGbufClear(KelGeneBuffer *buffer) {
  KELGBUF_GET(b, buffer);
  return kel_gbuf_clear_obs(b, b->current);
}

int KelGbufGetInfo(KelGeneBuffer *buffer, int32_t *max_packed, int32_t *subjects) {
  KELGBUF_GET(b, buffer);
  if (max_packed != nullptr) *max_packed = b->max_packed;
  if (subjects != nullptr) *subjects = b->subjects;
  return 0;
}

// Layout: slot count n, key, target, G starts, G lengths, n values, n frequencies. A null
// destination asks for the length alone; otherwise the caller provides that many doubles, at most
// max_packed. The integers survive the trip because a double holds every int32 exactly.
int KelGbufPack(KelGeneBuffer *buffer, int32_t, double *destination, int32_t *length) {
  KELGBUF_GET(b, buffer);
  const KelGeneSubject *s = b->current;
  const int32_t G = b->genes, n = s->records;
  if (length != nullptr) *length = 3 + 2 * G + 2 * n;
  if (destination == nullptr) return 0;
  double *d = destination;
  *d++ = n;
  *d++ = s->key;
  *d++ = s->target;
  for (int32_t g = 0; g < G; ++g) *d++ = s->starts[g];
  for (int32_t g = 0; g < G; ++g) *d++ = s->lengths[g];
  std::memcpy(d, s->values, static_cast<size_t>(n) * 8);
  std::memcpy(d + n, s->frequencies, static_cast<size_t>(n) * 8);
  return 0;
}

// Works in two passes, checking all counts before touching the current subject, so a refused
// vector leaves it intact. The complete flag is not changed.
int KelGbufUnPack(KelGeneBuffer *buffer, int32_t, const double *packed) {
  KELGBUF_GET(b, buffer);
  if (packed == nullptr) return DSUP_RAISE(388);
  const int32_t G = b->genes;
  // A packed vector may come from a saved file: its counts must fit this buffer before anything
  // is copied.
  int32_t n = 0;
  if (!whole(packed[0], 0, b->capacity, &n)) return DSUP_RAISE(388);
  for (int32_t g = 0; g < G; ++g) {
    int32_t start = 0, len = 0;
    if (!whole(packed[3 + G + g], 0, n, &len)) return DSUP_RAISE(388);
    // A gene without records must also have length 0; its mark would fail the range test below.
    if (packed[3 + g] == KEL_GBUF_NO_KEY) {
      if (len != 0) return DSUP_RAISE(388);
      continue;
    }
    if (!whole(packed[3 + g], 0, n, &start) || start + len > n) return DSUP_RAISE(388);
  }
  KelGeneSubject *s = b->current;
  // Also zeroes the slots beyond n, which the copies below do not reach.
  clear_subject(b, s);
  s->records = n;
  s->key = packed[1];
  s->target = packed[2];
  for (int32_t g = 0; g < G; ++g) {
    s->starts[g] = static_cast<int32_t>(packed[3 + g]);
    s->lengths[g] = static_cast<int32_t>(packed[3 + G + g]);
  }
  std::memcpy(s->values, packed + 3 + 2 * G, static_cast<size_t>(n) * 8);
  std::memcpy(s->frequencies, packed + 3 + 2 * G + n, static_cast<size_t>(n) * 8);
  return 0;
}

// Frees the tables but not the buffer block itself, which stays with whoever allocated it.
int KelGbufDestruct(KelGeneBuffer *buffer) {
  KELGBUF_GET(b, buffer);
  free_subject(&b->buffer_a);
  free_subject(&b->buffer_b);
  return 0;
}
