// The value buffer: one capsule with a fixed record, the entry tables, the value vectors, the
// alternative arrays and the row area into which the host writes each row's raw and formatted
// values.  Everything is reached through offsets from the block's start, so the block may be
// copied or moved whole.  In: a row read by the host; out: the value vector of the row.
#define DSUP_MODULE "kelvbuf"
#include "kel/vars/kelvbuf.h"

#include <cstring>

#include "dsup/vekds.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvneigh.h"
#include "kel/vars/kelvset_int.h"

namespace {

constexpr int32_t kInterval = 2;
constexpr int64_t kMemoBytes = int64_t{4} << 20;  // at most this much for the memos of a pass

template <typename T>
T *at(KelValueBuffer *b, uint64_t offset) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(b) + offset);
}
int32_t *lengths(KelValueBuffer *b) { return at<int32_t>(b, b->entryLengthsOffset); }
// Lengths and offsets both keep two numbers per variable, numbered from 1: the raw one at 2 * (v -
// 1) and the formatted one at 2 * v - 1. Variable 3 therefore uses elements 4 and 5.
int64_t *offsets(KelValueBuffer *b) { return at<int64_t>(b, b->entryOffsetsOffset); }
double *vector(KelValueBuffer *b) { return at<double>(b, b->vectorOffset); }
// Offset 0 is the fixed record itself, so it can stand for a part that was not laid out. Here that
// is a buffer without key groups.
double *second_vector(KelValueBuffer *b) {
  return b->secondVectorOffset ? at<double>(b, b->secondVectorOffset) : nullptr;
}
char *row_area(KelValueBuffer *b) { return at<char>(b, b->rowAreaOffset); }
char *raw_entry(KelValueBuffer *b, int32_t v) { return row_area(b) + offsets(b)[2 * (v - 1)]; }
char *formatted_entry(KelValueBuffer *b, int32_t v) { return row_area(b) + offsets(b)[2 * v - 1]; }
// A raw entry takes up room in the row area, so the formatted offset lies beyond the raw one. A
// variable without an entry has both set to the same running total, and no separate flag is
// needed.
bool has_raw_entry(KelValueBuffer *b, int32_t v) { return offsets(b)[2 * (v - 1)] != offsets(b)[2 * v - 1]; }

bool buffer_role(int32_t role) {
  switch (role) {
    case 0: case 2: case 4: case 6: case 9: case 10: case 12: case 14: case 15: case 16:
    case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

// A raw length of 0 or less means a number, which is stored in 8 bytes. Character entries have
// their length sized by kel731.
int64_t raw_size(int32_t r) { return r > 0 ? static_cast<int64_t>(kel731(static_cast<uint64_t>(r))) : 8; }
int64_t formatted_size(int32_t w) { return w > 0 ? static_cast<int64_t>(kel731(static_cast<uint64_t>(w))) : 0; }



// The start-of-pass value of a variable: 1.0 for frequencies and role 10, missing for interval
// variables and the target, 0 for the others.
int start_value(KelVariableSet *set, int32_t v, double *out) {
  // Level 3 is what counts when kel668 leaves the output alone; it is not the interval level, so
  // such a variable starts at 0 unless its role decides otherwise.
  int32_t role = -1, level = 3;
  int rc = kel667(set, v, &role);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel668(set, v, &level);
  if (rc != 0) return DSUP_TRACE(rc);
  if (role == 4 || role == 10) *out = 1.0;
  else if (level == kInterval || role == 2) *out = dsup_missing();
  else *out = 0.0;
  return 0;
}

// The level table of a variable in the row: the alleles use the table of the row's gene.
int table_of(KelValueBuffer *b, KelVariableSet *set, int32_t v, KelLevelTable **out) {
  *out = nullptr;
  if (v == b->firstAlleleVariable || v == b->secondAlleleVariable) {
    *out = b->geneLevelTable;
    return 0;
  }
  // What kel647 gives, read directly when the set and the variable pass its checks (a row asks
  // for every variable's table); otherwise kel647 itself reports the fault.
  if (set != nullptr && static_cast<uint32_t>(set->header.type_tag) == KEL_VSET_TAG && kelvset_detail::valid_var(set, v)) {
    *out = static_cast<KelLevelTable *>(kelvset_detail::entry(set, v)->levelTable);
    return 0;
  }
  void *t = nullptr;
  int rc = kel647(set, v, &t);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) *out = static_cast<KelLevelTable *>(t);
  return 0;
}

// The row's gene name, looked up as a variable name, gives the gene number stored for the
// gene-name variable and the level table of both alleles.  A gene the set does not know leaves
// the alleles without a table: their values count as not found.
int gene_lookup(KelValueBuffer *b, KelVariableSet *set, double *cur) {
  int32_t g = b->geneNameVariable;
  // Cleared before any return, so that a row with a blank or unknown gene cannot look up its
  // alleles in the table of the row before.
  b->geneLevelTable = nullptr;
  if (g < 1 || !has_raw_entry(b, g)) return 0;
  int32_t w = lengths(b)[2 * g - 1];
  // The formatted text is preferred when there is one, as for the other class values. The length
  // must come from the same entry as the text.
  const char *text = w > 0 ? formatted_entry(b, g) : raw_entry(b, g);
  int32_t len = w > 0 ? w : lengths(b)[2 * (g - 1)];
  int32_t start = 0, n = 0;
  wzstjls(const_cast<char *>(text), len, 'n', &n, &start);
  int32_t found = -1;
  int rc = n > 0 ? kel651(set, n, text + start, &found) : 1;
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) {
    // Number 0 stands for a blank or unknown gene name. The row goes on, because this is an
    // ordinary outcome and not an error.
    cur[g - 1] = 0;
    return 0;
  }
  int32_t gene = 0;
  rc = kel655(set, found, 4, nullptr, nullptr, &gene);
  if (rc != 0) return DSUP_TRACE(rc);
  cur[g - 1] = gene;
  void *t = nullptr;
  rc = kel647(set, found, &t);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) b->geneLevelTable = static_cast<KelLevelTable *>(t);
  return 0;
}

}  // namespace

KelValueBuffer *kel_vbuf_get_ptr(const void *p) {
  return static_cast<KelValueBuffer *>(kel_capsule_get_ptr(p, KEL_VBUF_TAG, DSUP_MODULE, __LINE__));
}

// Declares the checked buffer pointer and leaves the calling function with 390 if the capsule is
// not a value buffer. It can therefore stand only in functions that return an int code, and before
// the first use of the pointer.
#define KELVBUF(b, p)                        \
  KelValueBuffer *b = kel_vbuf_get_ptr(p);   \
  if (b == nullptr) return DSUP_RAISE(390)

// Adds up the room for a buffer before it exists. The sum follows the layout that kel635 makes and
// leans to the large side: it counts variables whose role gets no entry, and the response text
// even if none is kept. A new part in kel635 must be added here too, or its size checks will fail.
// The caller gives the number of alternatives in m.
int kel630(KelContext *ctx, int32_t m, int32_t slot, int64_t *out_bytes) {
  if (slot != 1 && slot != 4 && slot != 5) return DSUP_RAISE(387);
  KelVariableSet *set = ctx->variable_set;
  int32_t n = 0;
  int rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  if (m < 0) m = 0;
  int64_t bytes = 0;
  for (int32_t v = 1; v <= n; ++v) {
    rc = kel669(set, v, slot, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) continue;
    int32_t r = 0, w = 0, level = 3;
    rc = kel655(set, v, slot, &r, &w, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel668(set, v, &level);
    if (rc != 0) return DSUP_TRACE(rc);
    bytes += raw_size(r);
    // A class variable without a format width is counted as if its formatted text were as long as
    // its raw value. kel_vbuf_convert_init reserves nothing for that case, so this is spare room.
    if (w > 0) bytes += formatted_size(w);
    else if (level != kInterval) bytes += raw_size(r);
  }
  bytes += static_cast<int64_t>(kel731(sizeof(KelValueBuffer))) + KEL_VBUF_RESPONSE_TEXT +
           static_cast<int64_t>(kel731(8ull * n)) + 8LL * (2LL * n + 2) +
           static_cast<int64_t>(kel731(4ull * m)) + 8LL * m + 8LL * n;
  if (ctx->run_flags & KEL_RUN_KEY_GROUPS) bytes += 8LL * n;
  if (out_bytes) *out_bytes = bytes;
  return 0;
}

// Builds the buffer in a block owned by the caller: first the facts about the model and its
// variables, then the offsets, then the entry tables, and last the start values. The order
// matters, since the flags and counts decide which parts are laid out and the entry tables need
// the row area's offset.
int kel635(KelContext *ctx, void *block, int64_t bytes, int32_t slot, int32_t translate) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(KelValueBuffer))) return DSUP_RAISE(388);
  // The zeros are relied on later: an optional part that is not laid out keeps offset 0, and the
  // memo and plan pointers start as null.
  std::memset(block, 0, static_cast<size_t>(bytes));
  kel901(block, KEL_VBUF_TAG);
  auto *b = static_cast<KelValueBuffer *>(block);
  b->header.byte_length = static_cast<uint64_t>(bytes);
  if (slot != 1 && slot != 4 && slot != 5) return DSUP_RAISE(387);
  b->slot = slot;
  b->translateCodes = translate;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  b->modelKind = g->model_kind;
  KelVariableSet *set = ctx->variable_set;
  int32_t n = 0;
  rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  b->variableCount = n;
  int32_t response = -1;
  rc = kel653(set, 13, &response);
  if (rc < 0) return DSUP_TRACE(rc);
  b->responseVariable = response;
  b->responseTextLength = 0;
  if (response >= 1) {
    int32_t level = 3;
    rc = kel668(set, response, &level);
    if (rc != 0) return DSUP_TRACE(rc);
    // Only a response that is not interval keeps its text. The full length is set here and kel632
    // replaces it with the length of each row's text.
    if (level != kInterval) b->responseTextLength = KEL_VBUF_RESPONSE_TEXT;
  }
  int32_t m = 0;
  int32_t decision_variables = 0;
  rc = kel662(set, nullptr, nullptr, &decision_variables, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (decision_variables > 0) {
    int32_t alt = -1;
    void *table = nullptr;
    rc = kel653(set, 1, &alt);
    if (rc < 0) return DSUP_TRACE(rc);
    // Without a variable of role 1, or with one that has no level table, m stays 0 and no
    // alternative arrays are laid out.
    if (rc == 0 && (rc = kel647(set, alt, &table)) < 0) return DSUP_TRACE(rc);
    if (table != nullptr) {
      rc = kel619(static_cast<KelLevelTable *>(table), &m, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
    }
  }
  b->alternativeCount = m;
  if (ctx->run_flags & KEL_RUN_KEY_GROUPS) {
    b->flags |= KEL_VBUF_KEY_GROUPS;
    // The genotype model reads its rows in key groups; the row's gene name chooses the table in
    // which its alleles are looked up.
    if (b->modelKind == KEL_KIND_OPTION_VARIANT) b->flags |= KEL_VBUF_GENOTYPE | KEL_VBUF_GENE_LOOKUP;
    rc = kel653(set, 20, &b->keyVariable);
    if (rc < 0) return DSUP_TRACE(rc);
    // With no key variable there is nothing to group by, so the buffer falls back to plain rows
    // and the second vector is not laid out.
    if (rc == 1) b->flags &= ~static_cast<uint32_t>(KEL_VBUF_KEY_GROUPS | KEL_VBUF_GENOTYPE);
  }
  b->geneLevelTable = nullptr;
  b->geneNameVariable = b->firstAlleleVariable = b->secondAlleleVariable = KEL_VBUF_NONE;
  if (b->flags & KEL_VBUF_GENOTYPE) {
    if (kel653(set, 21, &b->geneNameVariable) != 0) b->geneNameVariable = KEL_VBUF_NONE;
    if (kel652(set, 22, 0, &b->firstAlleleVariable) != 0) b->firstAlleleVariable = KEL_VBUF_NONE;
    if (kel652(set, 22, 1, &b->secondAlleleVariable) != 0) b->secondAlleleVariable = KEL_VBUF_NONE;
  }
  // Hands out the parts one after another. With n = 3 the two int32 lengths per variable ask for
  // 24 bytes, the offsets take 8 * (2 * 3 + 2) = 64 and each vector takes 24. The row area comes
  // last because its size is known only once the entries are placed.
  uint64_t off = kel731(sizeof(KelValueBuffer));
  if (b->responseTextLength > 0) {
    b->responseTextOffset = off;
    off += KEL_VBUF_RESPONSE_TEXT;
  }
  b->entryLengthsOffset = off;
  off += kel731(8ull * n);
  b->entryOffsetsOffset = off;
  off += 8ull * (2ull * n + 2);
  b->vectorOffset = off;
  off += 8ull * n;
  if (b->flags & KEL_VBUF_KEY_GROUPS) {
    b->secondVectorOffset = off;
    off += 8ull * n;
  }
  if (m > 0) {
    b->alternativeValuesOffset = off;
    off += 8ull * m;
    b->alternativeVariablesOffset = off;
    off += kel731(4ull * m);
  }
  b->rowAreaOffset = off;
  if (static_cast<int64_t>(off) >= bytes) return DSUP_RAISE(389);
  rc = kel_vbuf_convert_init(ctx, b);
  if (rc != 0) return DSUP_TRACE(rc);
  // Slot 7 keeps the slot set above. Grouping is switched on here if the buffer has key groups.
  rc = kel636(ctx, b, 7, 0);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Fills the alternatives' variable numbers and places each entry in the row area. It relies on the
// slot, the counts, the part offsets and the byte length already being in the block, and it
// changes none of them.
int kel_vbuf_convert_init(KelContext *ctx, KelValueBuffer *buffer) {
  KELVBUF(b, buffer);
  b->geneLevelTable = nullptr;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t m = b->alternativeCount;
  if (m > 0) {
    auto *alt = at<int32_t>(b, b->alternativeVariablesOffset);
    const auto *costs = static_cast<const int32_t *>(g->cost_buffer);
    int32_t known = g->constant_cost_count;
    // An alternative beyond the known constants gets variable number 0, which kel632 later turns
    // into a missing value.
    for (int32_t a = 0; a < m; ++a) alt[a] = (costs != nullptr && a < known) ? costs[a] : 0;
  }
  KelVariableSet *set = ctx->variable_set;
  int32_t n = b->variableCount;
  int32_t *len = lengths(b);
  int64_t *off = offsets(b);
  int64_t total = 0;
  for (int32_t v = 1; v <= n; ++v) {
    // Both offsets start at the running total, which marks the variable as having no entry; the
    // skips below leave it so. Take three numeric interval variables of which the second is
    // absent: the pairs become 0 and 8, 8 and 8, 8 and 16, and the closing pair is 16 and 16.
    off[2 * (v - 1)] = off[2 * v - 1] = total;
    len[2 * (v - 1)] = len[2 * v - 1] = 0;
    rc = kel669(set, v, b->slot, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) continue;
    int32_t role = -1;
    rc = kel667(set, v, &role);
    if (rc != 0) return DSUP_TRACE(rc);
    if (!buffer_role(role)) continue;
    int32_t r = 0, w = 0, x = 0, level = 3;
    rc = kel655(set, v, b->slot, &r, &w, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel668(set, v, &level);
    if (rc != 0) return DSUP_TRACE(rc);
    // An interval variable is read as a number, so its format width is dropped and the host is not
    // asked for formatted text.
    if (level == kInterval) w = 0;
    len[2 * (v - 1)] = r;
    len[2 * v - 1] = w;
    if (role == 0 && x >= 0 && m == 0) return DSUP_RAISE(387);
    int64_t rs = raw_size(r), fs = formatted_size(w);
    off[2 * v - 1] = total + rs;
    total += rs + fs;
    // Checked after each entry, so that no entry handed to the host can reach past the end of the
    // block.
    if (static_cast<int64_t>(b->rowAreaOffset) + total > static_cast<int64_t>(b->header.byte_length))
      return DSUP_RAISE(379);
  }
  off[2 * n] = off[2 * n + 1] = total;
  b->rowAreaSize = total;
  return 0;
}

// Binds the row area to the data set: the list is opened for a fixed count, each entry is defined,
// and the list is closed. The host gets addresses inside this block, not offsets, so the list
// serves only while the block stays in place. A negative status ends the work with -298; a
// positive one is logged and the work goes on.
int kel637(KelValueBuffer *buffer, KelVariableSet *set, VekDataSet *ds, VekGetList **out) {
  KELVBUF(b, buffer);
  int32_t n = 0;
  int rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  if (n > b->variableCount) n = b->variableCount;
  // Only the variables that have entries are bound: a variable of the data set without an entry
  // has no room in the row area.
  int count = 0;
  for (int32_t v = 1; v <= n; ++v) {
    if (!has_raw_entry(b, v)) continue;
    // The count has to match the xvgetd calls below: one for the raw value and one more if there
    // is a formatted width.
    count += 1 + (lengths(b)[2 * v - 1] > 0 ? 1 : 0);
  }
  VekGetList *list = nullptr;
  int status = xvgeti(ds, count, &list);
  if (status < 0) {
    DSUP_HOSTFAIL(status);
    return -298;
  }
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  for (int32_t v = 1; v <= n; ++v) {
    if (!has_raw_entry(b, v)) continue;
    int32_t p = 0;
    rc = kel669(set, v, b->slot, &p);
    // The variable had a position when the entries were placed, so its absence now means that the
    // set and the buffer do not belong together.
    if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -387);
    int32_t r = lengths(b)[2 * (v - 1)], w = lengths(b)[2 * v - 1];
    status = xvgetd(list, p, 0, raw_entry(b, v), r > 0 ? r : 8, r > 0 ? VEK_GET_CHAR : VEK_GET_NUMERIC);
    if (status == 0 && w > 0) status = xvgetd(list, p, 0, formatted_entry(b, v), w, VEK_GET_FORMATTED);
    if (status < 0) {
      DSUP_HOSTFAIL(status);
      return -298;
    }
    if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  }
  status = xvgete(list);
  if (status < 0) {
    DSUP_HOSTFAIL(status);
    return -298;
  }
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  if (out) *out = list;
  return 0;
}

// Readies the buffer for a pass over the rows: the row count, the grouping state, the vectors, the
// raw entries and the gene buffer's accumulation. Slot 7 keeps the present slot, and a nonzero
// no_grouping reads the rows singly even if the buffer has key groups.
int kel636(KelContext *ctx, KelValueBuffer *buffer, int32_t slot, int32_t no_grouping) {
  KELVBUF(b, buffer);
  if (slot != 7) b->slot = slot;
  b->rowCounter = 0;
  if ((b->flags & KEL_VBUF_KEY_GROUPS) && no_grouping == 0) {
    b->flags |= KEL_VBUF_GROUPING;
    // The other branch clears the genotype flag, while the gene lookup flag outlasts a pass
    // without grouping. It is what allows the genotype flag to come back here.
    if (b->flags & KEL_VBUF_GENE_LOOKUP) b->flags |= KEL_VBUF_GENOTYPE;
  } else {
    b->flags &= ~static_cast<uint32_t>(KEL_VBUF_GROUPING | KEL_VBUF_GENOTYPE);
  }
  KelVariableSet *set = ctx->variable_set;
  double *vec = vector(b), *vec2 = (b->flags & KEL_VBUF_GROUPING) ? second_vector(b) : nullptr;
  for (int32_t v = 1; v <= b->variableCount; ++v) {
    double s = 0;
    int rc = start_value(set, v, &s);
    if (rc != 0) return DSUP_TRACE(rc);
    vec[v - 1] = s;
    if (vec2) vec2[v - 1] = s;
    if (!has_raw_entry(b, v)) continue;
    int32_t r = lengths(b)[2 * (v - 1)];
    if (r > 0) {
      std::memset(raw_entry(b, v), ' ', static_cast<size_t>(r));
    } else {
      // Until the host writes a row, a numeric entry reads as 1 where the start value is 1 and as
      // missing otherwise. A start value of 0 also becomes missing here, although the vector holds
      // 0.
      double raw = s == 1.0 ? 1.0 : dsup_missing();
      std::memcpy(raw_entry(b, v), &raw, sizeof raw);
    }
  }
  if (ctx->gene_buffer != nullptr) {
    int rc = KelGbufAccumBegin(ctx->gene_buffer);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Sets up one lookup memo per variable, zeroed, for the class lookups of a pass. It is a help and
// not a need: if the memos would be too large or cannot be allocated the pointer stays null, and
// the lookups run without a memo.
void kel_vbuf_memos_begin(KelValueBuffer *buffer) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  if (b == nullptr || b->memos != nullptr || b->variableCount < 1) return;
  const int64_t bytes = static_cast<int64_t>(sizeof(KelLevelMemo)) * b->variableCount;
  if (bytes > kMemoBytes) return;
  b->memos = static_cast<KelLevelMemo *>(dsup_alloc(bytes));
  if (b->memos != nullptr) std::memset(b->memos, 0, static_cast<size_t>(bytes));
}

void kel_vbuf_memos_end(KelValueBuffer *buffer) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  if (b == nullptr || b->memos == nullptr) return;
  dsup_free(b->memos);
  b->memos = nullptr;
}

// Works out once what kel632 would otherwise find out for every row. A variable's part is 0 for
// all the steps, one of two markers for unbound and class variables, or a positive count of plain
// numbers in a row. The markers must stay below zero, or they would be taken for counts.
void kel_vbuf_plan_begin(KelValueBuffer *buffer, KelVariableSet *set) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  if (b == nullptr || b->plan != nullptr || b->variableCount < 1) return;
  const int32_t n = b->variableCount;
  auto *plan = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(n)));
  if (plan == nullptr) return;
  for (int32_t v = 1; v <= n; ++v) {
    int32_t &part = plan[v - 1];
    part = 0;
    // These variables do more than give a value: they mark groups, choose a table, or keep text
    // and reject rows. They stay at 0 and go through every step.
    if (((b->flags & KEL_VBUF_KEY_GROUPS) && v == b->keyVariable) || v == b->geneNameVariable ||
        v == b->firstAlleleVariable || v == b->secondAlleleVariable || v == b->responseVariable)
      continue;
    if (!has_raw_entry(b, v)) {
      part = KEL_VBUF_UNBOUND;
      continue;
    }
    KelLevelTable *table = nullptr;
    // A failure is not reported here. The variable keeps part 0, so the row itself meets the fault
    // and returns it.
    if (table_of(b, set, v, &table) != 0) continue;
    if (table != nullptr) {
      if (!b->translateCodes) part = KEL_VBUF_CLASS;
      continue;
    }
    if (lengths(b)[2 * (v - 1)] <= 0) part = 1;
  }
  // Each plain variable counts the plain ones from it on.
  for (int32_t v = n - 1; v >= 1; --v)
    if (plan[v - 1] > 0 && plan[v] > 0) plan[v - 1] = plan[v] + 1;
  b->plan = plan;
}

// Starts the memos and the plan together, and returns true only if this call did so. The caller
// pairs kel_vbuf_pass_end with a true result alone; after false, memos or a plan already in place
// belong to someone else.
bool kel_vbuf_pass_begin(KelValueBuffer *buffer, KelVariableSet *set) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  constexpr uint32_t kAddsTables = KEL_VBUF_KEY_GROUPS | KEL_VBUF_GENE_LOOKUP | KEL_VBUF_GROUPING | KEL_VBUF_GENOTYPE;
  if (b == nullptr || (b->flags & kAddsTables) || b->memos != nullptr || b->plan != nullptr) return false;
  kel_vbuf_memos_begin(b);
  kel_vbuf_plan_begin(b, set);
  return true;
}

void kel_vbuf_pass_end(KelValueBuffer *buffer) {
  kel_vbuf_plan_end(buffer);
  kel_vbuf_memos_end(buffer);
}

void kel_vbuf_plan_end(KelValueBuffer *buffer) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  if (b == nullptr || b->plan == nullptr) return;
  dsup_free(b->plan);
  b->plan = nullptr;
}

// Turns the row now in the row area into numbers. It returns 0 with a vector in out, 1 for a
// rejected row, and 2 in a grouped pass when the row completes no group. Strictness above 0
// rejects rows whose response is missing or not in its table; otherwise the response becomes
// missing.
int kel632(KelValueBuffer *buffer, KelContext *ctx, int32_t strictness, double *caller, double **out) {
  if (out) *out = nullptr;
  KELVBUF(b, buffer);
  KelVariableSet *set = ctx->variable_set;
  ++b->rowCounter;
  double *cur, *prev = nullptr, *fallback = nullptr;
  if (caller != nullptr) {
    cur = caller;
    fallback = vector(b);
  } else if (b->flags & KEL_VBUF_GROUPING) {
    // The two vectors take turns, so the row before is still whole when a new key shows that its
    // group has ended. With keys 7, 7, 8, row 3 is written to the first vector while row 2, in the
    // second, is delivered for group 7.
    bool odd = (b->rowCounter & 1) != 0;
    cur = odd ? vector(b) : second_vector(b);
    prev = odd ? second_vector(b) : vector(b);
  } else {
    cur = vector(b);
  }
  bool ended = false, rejected = false;
  int rc;
  if (b->flags & KEL_VBUF_KEY_GROUPS) {
    int32_t k = b->keyVariable;
    double key = has_raw_entry(b, k) ? kel_vbuf_entry_double(raw_entry(b, k)) : cur[k - 1];
    if (wzmis(key)) return DSUP_RAISE(166);
    // Stored before the row can be rejected, because the next row compares its key with this one
    // even then.
    cur[k - 1] = key;
    if (b->flags & KEL_VBUF_GROUPING) {
      // After a rejection, rows with the same key are passed over. A new key starts afresh without
      // setting ended, so the rejected group is not delivered.
      if (b->flags & KEL_VBUF_REJECTED) {
        if (prev != nullptr && prev[k - 1] == key) rejected = true;
      } else if (prev != nullptr && prev[k - 1] != key) {
        ended = true;
        if ((b->flags & KEL_VBUF_GENOTYPE) && ctx->gene_buffer != nullptr) {
          rc = KelGbufSetComplete(ctx->gene_buffer);
          if (rc != 0) return DSUP_TRACE(rc);
        }
      }
    }
  }
  char *text = b->responseTextOffset ? at<char>(b, b->responseTextOffset) : nullptr;
  bool produce = !((b->modelKind == KEL_KIND_BOOST || b->modelKind == KEL_KIND_GATM) && strictness != 0);
  if (!rejected && produce && b->responseTextLength > 0 && text != nullptr)
    std::memset(text, ' ', KEL_VBUF_RESPONSE_TEXT);
  if (!rejected && (b->flags & KEL_VBUF_GENE_LOOKUP)) {
    rc = gene_lookup(b, set, cur);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // A planned pass into the buffer's vector: a plain number is its value or the missing value, a
  // variable without a raw entry keeps its start value, as the steps below give them.
  const int32_t *plan = caller == nullptr ? b->plan : nullptr;
  const char *area = row_area(b);
  const int64_t *offs = offsets(b);
  const int32_t *lens = lengths(b);
  for (int32_t v = 1; v <= b->variableCount && !rejected; ++v) {
    if (plan != nullptr && plan[v - 1] == KEL_VBUF_CLASS) {
      // The steps below of a class input with a table, its codes not translated.
      KelLevelTable *table = nullptr;
      rc = table_of(b, set, v, &table);
      if (rc != 0) return DSUP_TRACE(rc);
      if (table != nullptr) {
        const int32_t r = lens[2 * (v - 1)], w = lens[2 * v - 1];
        const char *raw = area + offs[2 * (v - 1)];
        bool missing;
        if (r > 0) {
          missing = kel_vbuf_entry_blank(raw, r);
        } else {
          uint64_t bits;
          std::memcpy(&bits, raw, sizeof bits);
          missing = vek_is_missing_bits(bits);
        }
        double code = -1;
        int found = 1;
        if (!missing && (w > 0 || r > 0)) {
          const char *key = w > 0 ? area + offs[2 * v - 1] : raw;
          const int32_t n = w > 0 ? w : r;
          found = kel_vchr_memo_lookup(b->memos != nullptr ? &b->memos[v - 1] : nullptr, table, key, n, &code);
          if (found < 0) return DSUP_TRACE(found);
        }
        cur[v - 1] = !missing && found == 0 ? code : 0.0;
        continue;
      }
      // A table gone: the variable takes every step.
    } else if (plan != nullptr && plan[v - 1] != 0) {
      const int32_t run = plan[v - 1];  // plain variables v .. v + run - 1
      for (int32_t k = 0; k < run; ++k) {
        uint64_t bits;
        std::memcpy(&bits, area + offs[2 * (v - 1 + k)], sizeof bits);
        // Whatever missing pattern the host stored, the vector gets the single value of
        // dsup_missing.
        if (vek_is_missing_bits(bits)) cur[v - 1 + k] = dsup_missing();
        else std::memcpy(&cur[v - 1 + k], &bits, sizeof bits);
      }
      // The loop adds the last step itself: a run of 2 at variable 1 moves v to 2, and the next
      // turn begins at 3.
      if (run > 0) v += run - 1;
      continue;
    }
    if ((b->flags & KEL_VBUF_KEY_GROUPS) && v == b->keyVariable) continue;
    if (v == b->geneNameVariable) continue;
    if (!has_raw_entry(b, v)) {
      if (caller != nullptr) caller[v - 1] = fallback[v - 1];
      continue;
    }
    KelLevelTable *table = nullptr;
    rc = table_of(b, set, v, &table);
    if (rc != 0) return DSUP_TRACE(rc);
    // An allele counts as classed even when the row's gene gave no table. Otherwise its entry
    // would be copied into the vector as if it were a plain number.
    bool allele = v == b->firstAlleleVariable || v == b->secondAlleleVariable;
    bool classed = table != nullptr || allele;
    int32_t r = lengths(b)[2 * (v - 1)], w = lengths(b)[2 * v - 1];
    const char *raw = raw_entry(b, v);
    double translated = 0;
    bool missing;
    if (table != nullptr && b->translateCodes) {
      rc = kel622(table, kel_vbuf_entry_double(raw), &translated);
      if (rc != 0) return DSUP_TRACE(rc);
      missing = wzmis(translated) != 0;
    } else {
      uint64_t bits = 0;  // wzmis, inline: this runs for every value of every row
      if (r <= 0) std::memcpy(&bits, raw, sizeof bits);
      missing = r > 0 ? kel_vbuf_entry_blank(raw, r) : vek_is_missing_bits(bits);
    }
    bool response = v == b->responseVariable;
    if (response && produce && b->responseTextLength > 0 && text != nullptr) {
      int32_t start = 0, n = 0;
      char *f = w > 0 ? formatted_entry(b, v) : raw_entry(b, v);
      int32_t flen = w > 0 ? w : (r > 0 ? r : 0);
      if (flen > 0) wzstjls(f, flen, 'n', &n, &start);
      if (n > KEL_VBUF_RESPONSE_TEXT) n = KEL_VBUF_RESPONSE_TEXT;
      // In capitals as the C library's toupper gives them in the "C" locale, which the host keeps:
      // a to z only (a call a character cost more than the rest of the row's target).
      for (int32_t i = 0; i < n; ++i) {
        const char c = f[start + i];
        text[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
      // Never 0, because a length of 0 means that no text is kept and would stop the text for all
      // later rows. A blank response is therefore one blank long.
      b->responseTextLength = n > 0 ? n : 1;
    }
    if (missing) {
      if (response) {
        if (strictness > 0) rejected = true;
        else cur[v - 1] = dsup_missing();
      } else {
        cur[v - 1] = classed ? 0.0 : dsup_missing();
      }
      continue;
    }
    if (!classed) {
      std::memcpy(&cur[v - 1], raw, sizeof(double));
      continue;
    }
    if (table != nullptr && b->translateCodes) {
      cur[v - 1] = translated;
      continue;
    }
    double code = -1;
    int found = 1;
    if (table != nullptr && (w > 0 || r > 0)) {
      const char *key = w > 0 ? formatted_entry(b, v) : raw;
      const int32_t n = w > 0 ? w : r;
      found = kel_vchr_memo_lookup(b->memos != nullptr ? &b->memos[v - 1] : nullptr, table, key, n, &code);
      if (found < 0) return DSUP_TRACE(found);
    }
    if (found == 0) {
      cur[v - 1] = code;
    } else if (response) {
      if (strictness > 0) rejected = true;
      else cur[v - 1] = dsup_missing();
    } else {
      cur[v - 1] = 0.0;
    }
  }
  double *delivered = nullptr;
  if (!rejected) {
    int result = 0;
    if (b->flags & KEL_VBUF_GROUPING) {
      if (ended) delivered = prev;
      else result = 2;
    } else {
      delivered = cur;
    }
    // The alternatives follow the delivered vector, which in a grouped pass is the previous row
    // and not the current one. Variable numbers 3 and 0 give delivered[2] and a missing value.
    if (delivered != nullptr && b->alternativeCount > 0) {
      auto *alt = at<int32_t>(b, b->alternativeVariablesOffset);
      double *values = at<double>(b, b->alternativeValuesOffset);
      for (int32_t a = 0; a < b->alternativeCount; ++a) {
        int32_t x = alt[a];
        values[a] = (x <= 0 || x > b->variableCount) ? dsup_missing() : delivered[x - 1];
      }
    }
    if ((b->flags & KEL_VBUF_GENOTYPE) && ctx->gene_buffer != nullptr) {
      // Rows of a rejected group may already have been added before the rejection. They are
      // dropped before the first row of the next group is accumulated.
      if (b->flags & KEL_VBUF_REJECTED) {
        rc = KelGbufClear(ctx->gene_buffer);
        if (rc != 0) return DSUP_TRACE(rc);
      }
      rc = KelGbufAccum(ctx->gene_buffer, cur);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    b->flags &= ~static_cast<uint32_t>(KEL_VBUF_REJECTED);
    // Here kel283 has the last word on an otherwise accepted row: 0 keeps it and 1 rejects it,
    // which sets the rejected flag again below.
    if (b->modelKind == KEL_KIND_RULE_INDUCTION && b->slot == 5) {
      rc = kel283(ctx, cur);
      if (rc < 0 || rc > 1) return DSUP_TRACE(rc);
      rejected = rc == 1;
    }
    if (!rejected) {
      if (out) *out = delivered;
      return result;
    }
  }
  // The row is rejected: in a grouped pass the rest of its group is passed over, and a group that
  // ended at this row is still delivered.
  b->flags |= KEL_VBUF_REJECTED;
  if (b->flags & KEL_VBUF_GROUPING) {
    if (ended) {
      if (out) *out = prev;
      return 0;
    }
    return 2;
  }
  return 1;
}

namespace {
char *response_text(KelValueBuffer *b) {
  return b->responseTextOffset != 0 && b->responseTextLength > 0 ? at<char>(b, b->responseTextOffset) : nullptr;
}
}  // namespace

// Tells how many bytes a caller needs to keep beside a row's values so that the row can be given
// again without reading it. The answer is -1 where a row depends on its neighbours, on the gene
// lookup or on kel283, and 0 where the values alone are enough.
int64_t kel_vbuf_made_bytes(KelValueBuffer *buffer) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  constexpr uint32_t kOwnWays = KEL_VBUF_KEY_GROUPS | KEL_VBUF_GENE_LOOKUP | KEL_VBUF_GROUPING | KEL_VBUF_GENOTYPE;
  if (b == nullptr || (b->flags & kOwnWays) || (b->modelKind == KEL_KIND_RULE_INDUCTION && b->slot == 5)) return -1;
  return response_text(b) != nullptr ? 8 + KEL_VBUF_RESPONSE_TEXT : 0;
}

void kel_vbuf_keep_made(KelValueBuffer *buffer, char *to) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  if (const char *text = response_text(b); text != nullptr) {
    // The text length goes first and the text starts at byte 8, the same layout that
    // kel_vbuf_made_again reads.
    std::memcpy(to, &b->responseTextLength, sizeof b->responseTextLength);
    std::memcpy(to + 8, text, KEL_VBUF_RESPONSE_TEXT);
  }
}

// Leaves the buffer as kel632 would after accepting the row: the count, the response text, the
// vector, the alternatives and the cleared rejected flag. The values must hold one double for each
// variable of the buffer.
double *kel_vbuf_made_again(KelValueBuffer *buffer, const double *values, const char *from) {
  KelValueBuffer *b = kel_vbuf_get_ptr(buffer);
  ++b->rowCounter;
  if (char *text = response_text(b); text != nullptr && from != nullptr) {
    std::memcpy(&b->responseTextLength, from, sizeof b->responseTextLength);
    std::memcpy(text, from + 8, KEL_VBUF_RESPONSE_TEXT);
  }
  double *cur = vector(b);
  std::memcpy(cur, values, 8 * static_cast<size_t>(b->variableCount));
  if (b->alternativeCount > 0) {
    const auto *alt = at<int32_t>(b, b->alternativeVariablesOffset);
    double *alternatives = at<double>(b, b->alternativeValuesOffset);
    for (int32_t a = 0; a < b->alternativeCount; ++a) {
      const int32_t x = alt[a];
      alternatives[a] = (x <= 0 || x > b->variableCount) ? dsup_missing() : cur[x - 1];
    }
  }
  b->flags &= ~static_cast<uint32_t>(KEL_VBUF_REJECTED);
  return cur;
}

// Gives out addresses inside the block, with the two lengths and two offsets per variable
// interleaved. They have to be fetched again if the block is moved.
int kel633(KelValueBuffer *buffer, int32_t *n, int32_t **lens, int64_t **offs, char **row,
           double **alternative_values) {
  KELVBUF(b, buffer);
  if (n) *n = b->variableCount;
  if (lens) *lens = lengths(b);
  if (offs) *offs = offsets(b);
  if (row) *row = row_area(b);
  if (alternative_values)
    *alternative_values = b->alternativeCount > 0 ? at<double>(b, b->alternativeValuesOffset) : nullptr;
  return 0;
}

// Copies the response text, cut or padded with blanks to the caller's length: YES into 8
// characters gives three letters and five blanks. The blanks are written first, so the caller has
// a blank text even when 395 is returned.
int kel634(KelValueBuffer *buffer, int32_t length, char *text) {
  KELVBUF(b, buffer);
  if (text != nullptr && length > 0) std::memset(text, ' ', static_cast<size_t>(length));
  if (b->responseTextLength <= 0 || b->responseTextOffset == 0) return DSUP_RAISE(395);
  int32_t n = length < b->responseTextLength ? length : b->responseTextLength;
  if (text != nullptr && n > 0) std::memcpy(text, at<char>(b, b->responseTextOffset), static_cast<size_t>(n));
  return 0;
}

// Replaces the model kind and the response settings without changing the layout. A positive length
// brings out response text only if room for it was laid out when the buffer was built.
int kel631(KelValueBuffer *buffer, int32_t model_kind, int32_t response, int32_t response_length) {
  KELVBUF(b, buffer);
  b->modelKind = model_kind;
  b->responseVariable = response;
  b->responseTextLength = response_length;
  return 0;
}
