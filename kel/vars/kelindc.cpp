// The level-counting pass: one sequential read of the training data set before the rows are
// stored.  In: the mapped training data (slot 4) and its value buffer; out: the level tables of
// the class variables with their frequencies and weights, the interval statistics, the level order
// of ordinal variables, the number of usable observations and their total frequency, the missing
// marks of the variables and, for the genotype model, one pseudo-allele variable per gene.
//
// A row is used or not as a whole: whether it is usable (target, frequency, prior, treatment and
// role-12 values) is settled before anything of it is counted, so the level counts always agree
// with the number of observations.  Only the end of the data ends the reading; a failed read
// fails the pass.
#define DSUP_MODULE "kelinda"
#include "kel/vars/kelinda.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/dsupwork.h"
#include "dsup/vekds.h"
#include "kel/data/kelpar.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltlev.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/data/keldrow.h"
#include "kel/data/kelsort.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"
#include "kel/grow/kelclat.h"
#include "kel/vars/kelvneigh.h"

namespace {

constexpr int32_t kNone = INT32_MIN;
constexpr int32_t kNominal = 0, kOrdinal = 1, kInterval = 2;
constexpr double kTinyFrequency = 1.1368683772161603e-13;  // 2^-43
constexpr int64_t kMemoBytes = int64_t{4} << 20;  // at most this much for the memos of a pass
constexpr uint64_t kIntervalTarget = 0x1000;      // model_flags
// An interval target's variance below which the absolute tolerance of the split search (a node's
// corrected sum of squares of at most 1e-12 is no variation) can leave nodes unsplit.
constexpr double kSmallTargetVariance = 1e-8;
constexpr uint64_t kCharacterTarget = 0x8000;
constexpr uint64_t kPseudoTarget = 0x2000000;
constexpr uint64_t kLevelsCounted = 0x40 | 0x1000000;
constexpr uint32_t kCategoricalInputs = 0x10;     // run_flags
constexpr uint32_t kNoTargetTable = 0x20;
constexpr uint32_t kPriorsGiven = 0x8;            // class-target descriptor flags
enum Order { kAscending = 0, kAscendingFormatted = 1, kDescending = 2, kDescendingFormatted = 3, kDataOrder = 4 };

int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

constexpr int kNoUsableRows = 472;       // rows were read and none can be used
constexpr int kNoTrainingRows = 473;     // the training data set has no rows at all
constexpr int kFrequencyOverflow = 471;  // the frequencies' total overflows when squared

struct Name {
  char text[33];
  int32_t length;
};

// The name of the frequency variable (role 4); false when the run has none.
bool frequency_name(KelContext *ctx, Name *n) {
  n->length = 0;
  int32_t v = -1;
  if (ctx->variable_set == nullptr || kel653(ctx->variable_set, 4, &v) != 0) return false;
  std::memset(n->text, ' ', 32);
  if (kel663(ctx->variable_set, v, 32, &n->length, n->text, 0, nullptr, nullptr) != 0) return false;
  if (n->length < 0 || n->length > 32) n->length = 32;
  while (n->length > 0 && n->text[n->length - 1] == ' ') --n->length;
  return n->length > 0;
}

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

// The error of a training data set without a row, naming it (LIB.MEMBER) when the run knows it.
int no_training_rows(KelContext *ctx) {
  const int code = DSUP_RAISE(kNoTrainingRows);
  const int member = ctx->training_member.length;
  if (member <= 0 || member > 32) return code;
  return dsup_named(code, "%.*s.%.*s", wzstrip(ctx->training_libref, 8), ctx->training_libref, member,
                    ctx->training_member.text);
}



// One row as the value buffer holds it; positions are 0-based.
struct Row {
  int32_t *len;
  int64_t *off;
  char *area;
  bool present(int32_t p) const { return off[2 * p] != off[2 * p + 1]; }
  const char *raw(int32_t p) const { return area + off[2 * p]; }
  int32_t raw_length(int32_t p) const { return len[2 * p]; }
  bool missing(int32_t p) const {
    return raw_length(p) > 0 ? kel_vbuf_entry_blank(raw(p), raw_length(p)) : wzmis(kel_vbuf_entry_double(raw(p))) != 0;
  }
  // The text a level is looked up by: the formatted value, else the raw characters.
  const char *text(int32_t p) const { return len[2 * p + 1] > 0 ? area + off[2 * p + 1] : raw(p); }
  int32_t text_length(int32_t p) const { return len[2 * p + 1] > 0 ? len[2 * p + 1] : (len[2 * p] > 0 ? len[2 * p] : 0); }
};

uint32_t table_flags(KelLevelTable *t) {
  int32_t f = 0;
  kel615(t, &f);
  return static_cast<uint32_t>(f);
}

// Enters a text into a level table, growing the owner's table when it has no room.
// A text's code in the table of position p, through the position's memo when the pass has one.
int look_up(KelLevelCountState *st, int32_t p, KelLevelTable *table, const char *text, int32_t len, double *code) {
  return kel_vchr_memo_lookup(st->memos != nullptr ? &st->memos[p] : nullptr, table, text, len, code);
}

int enter_level(KelContext *ctx, KelLevelCountState *st, int32_t p, int32_t owner, const char *text, int32_t len,
                KelLevelTable **table, double *code) {
  int rc = kel601(*table, text, len, code);
  if (rc == 288) return kel_inda_msg_remove_var(ctx->variable_set, 288, p + 1);
  if (rc == 374 || rc == 379) {
    rc = kel_inda_count_update_memory(ctx->variable_set, owner, 0, table);
    if (rc != 0) return pass(rc);
    st->tables[p] = *table;
    rc = kel601(*table, text, len, code);
    if (rc == 288) return kel_inda_msg_remove_var(ctx->variable_set, 288, p + 1);
  }
  return pass(rc);
}

// The raw text of a level: kept when none is stored, replaced by a text that sorts lower.
int keep_raw_text(KelContext *ctx, KelLevelCountState *st, int32_t p, KelLevelTable **table, double code,
                  const char *raw, int32_t len, bool is_new) {
  if (len <= 0) return 0;
  if (!is_new) {
    const char *stored = nullptr;
    int32_t slen = 0;
    int rc = kel614(*table, code, &stored, &slen);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && stored != nullptr && slen > 0) {
      int32_t n = slen < len ? slen : len;
      if (std::memcmp(raw, stored, static_cast<size_t>(n)) >= 0) return 0;
    }
  }
  int rc = kel623(*table, code, raw, len);
  if (rc == 379) {
    rc = kel_inda_count_update_memory(ctx->variable_set, p + 1, 0, table);
    if (rc != 0) return pass(rc);
    st->tables[p] = *table;
    rc = kel623(*table, code, raw, len);
  }
  return rc < 0 || rc == 379 ? pass(rc) : 0;
}

// Priors given level by level name the target's levels before the rows are read: a level that
// they name and no row has is warned of; a level of the rows that they do not name has no prior,
// and its rows cannot be weighed: an error that names it and its rows.
int check_prior_levels(KelContext *ctx, KelLevelCountState *st) {
  if ((ctx->model_flags & kIntervalTarget) || ctx->tree == nullptr) return 0;
  const int32_t t = st->targetPosition;
  if (st->tables == nullptr || t < 0 || t >= st->variableCount || st->tables[t] == nullptr) return 0;
  void *d = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &d);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || d == nullptr) return 0;
  int32_t classes = 0;
  uint32_t flags = 0;
  rc = kel506(static_cast<KelClassTarget *>(d), &classes, nullptr, nullptr, nullptr, nullptr, &flags);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || !(flags & kPriorsGiven)) return 0;
  KelLevelTable *table = st->tables[t];
  int32_t levels = 0;
  if ((rc = kel619(table, &levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  for (int32_t c = 0; c < levels; ++c) {
    int64_t rows = 0;
    double weight = 0;
    if ((rc = kel606(table, c, &rows, &weight)) != 0) return DSUP_TRACE(rc);
    char text[256];
    int32_t length = 0;
    if (kel609(table, c, static_cast<int32_t>(sizeof text - 1), text, &length) != 0 || length < 0) length = 0;
    if (c >= classes && rows > 0)
      return dsup_named(DSUP_RAISE(180), "%.*s, of %lld rows, which the PRIORS statement does not name",
                        static_cast<int>(length), text, static_cast<long long>(rows));
    if (c < classes && rows == 0) {
      ++ctx->warning_count;
      xpmlog(600, 443, static_cast<int>(length), text);
    }
  }
  return 0;
}

}  // namespace

int kel_inda_msg_remove_var(KelVariableSet *set, int code, int32_t v) {
  char name[33];
  std::memset(name, ' ', 32);
  int32_t len = 0;
  if (kel663(set, v, 32, &len, name, 0, nullptr, nullptr) != 0) return code;
  if (len < 0 || len > 32) len = 32;
  uint32_t cond;
  int c = code;
  if (c >= 166) cond = 0xC012C000u | static_cast<uint32_t>(c);
  else if (c >= 113) cond = 0x4012C000u | static_cast<uint32_t>(c);
  else if (c >= 1) cond = 0x4412C000u | static_cast<uint32_t>(c);
  else if (c == 0) cond = 0x40000000u;
  else if (c >= -111) cond = 0x4412C000u | static_cast<uint32_t>(-c);
  else if (c >= -164) cond = 0x4012C000u | static_cast<uint32_t>(-c);
  else cond = 0xC012C000u | static_cast<uint32_t>(-c);
  if (c != 0) cond = (cond & ~0x7FFu) | (static_cast<uint32_t>(c < 0 ? -c : c) & 0x7FFu);
  wradle(cond);
  name[len] = '\0';
  wrmksub(1, name, len + 1);
  // Why it is dropped, as the second value that the message names.
  if (c == 288)
    dsup_named(0, "it has more levels than a level table holds (%d)", KEL_VCHR_MAX_LEVELS + 1);
  else if (c == 139)
    dsup_named(0, "its level table cannot be laid out for the levels it holds");
  else
    dsup_named(0, "module error %d", c < 0 ? -c : c);
  return 294;
}

int kel_inda_count_update_memory(KelVariableSet *set, int32_t v, int64_t bytes, KelLevelTable **out) {
  void *block = nullptr;
  int rc = kel647(set, v, &block);
  if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -388);
  auto *table = static_cast<KelLevelTable *>(block);
  int64_t old = static_cast<int64_t>(table->header.byte_length);
  int64_t size = bytes;
  double average = 0;
  if (bytes < 1) {
    uint32_t flags = table_flags(table);
    rc = kel904(table, &average);
    if (rc < 0) return DSUP_TRACE(rc);
    double w = rc == 1 ? 1.0 : std::ceil(average);
    if (w > 2147483647.0) w = 2147483647.0;
    int64_t extra = 0;
    kel600(50, static_cast<int32_t>(flags), static_cast<int32_t>(w), &extra);
    size = old + extra;
  }
  if (size > old) {
    void *moved = xmrealc(proc_pool(), table, old, size, VEK_PROC_POOL_FLAGS);
    if (moved == nullptr) return DSUP_NOMEM(size);
    table = static_cast<KelLevelTable *>(moved);
    kel675(set, v, nullptr);
    kel675(set, v, table);
    rc = kel628(table, size, bytes >= 1 ? 0 : average);
    if (rc == 139) return kel_inda_msg_remove_var(set, 139, v);
    if (rc != 0) return pass(rc);
  }
  if (out) *out = table;
  return 0;
}

int kel_inda_count_begin(KelContext *ctx, KelLevelCountState *st) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelVariableSet *set = ctx->variable_set;
  if (!(ctx->model_flags & kIntervalTarget)) {
    rc = ctx->tree != nullptr ? kel185(ctx->tree, KEL_SLOT_TARGET, -1, nullptr) : 1;
    if (rc != 0) return DSUP_TRACE(rc);
    void *d = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &d);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && d != nullptr) {
      int32_t classes = 0;
      double *priors = nullptr;
      uint32_t flags = 0;
      rc = kel506(static_cast<KelClassTarget *>(d), &classes, &priors, nullptr, nullptr, nullptr, &flags);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && (flags & kPriorsGiven) && classes > 0 && priors != nullptr) {
        for (int32_t c = 0; c < classes; ++c) {
          if (priors[c] == 0) {
            st->zeroPriors = priors;
            st->zeroPriorCount = classes;
            break;
          }
        }
      }
    }
  }
  int32_t target = -1, frequency = -1, treatment = -1;
  rc = kel653(set, 2, &target);
  if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -388);
  st->targetPosition = target - 1;
  rc = kel653(set, 4, &frequency);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) st->frequencyPosition = frequency - 1;
  rc = kel653(set, 9, &treatment);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) st->treatmentPosition = treatment - 1;
  if (g->model_kind == KEL_KIND_OPTION_VARIANT) {
    int32_t gene = -1;
    rc = kel653(set, 21, &gene);
    if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -388);
    st->geneNamePosition = gene - 1;
    int32_t count = 0;
    for (int32_t k = 0;; ++k) {
      int32_t a = -1;
      if (kel652(set, 22, k, &a) != 0) break;
      if (count == 0) st->firstAllelePosition = a - 1;
      else st->secondAllelePosition = a - 1;
      ++count;
      int32_t r = 0, w = 0;
      rc = kel655(set, a, 4, &r, &w, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
      if (r > st->alleleRawLength) st->alleleRawLength = r;
      if (w > st->alleleFormattedWidth) st->alleleFormattedWidth = w;
    }
    if (count != 2) return DSUP_RAISE(166);
  }
  rc = KelVsetIntStatBegin(set);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = 0;
  rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  st->variableCount = n;
  int32_t nominal = 0, ordinal = 0, role12 = 0;
  rc = kel661(set, &nominal, &ordinal, nullptr, nullptr, nullptr, &role12, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (nominal + ordinal > 0) ctx->run_flags |= kCategoricalInputs;
  int32_t N = nominal + role12 + (st->treatmentPosition != kNone ? 1 : 0), O = ordinal;
  if (N + O == 0) {
    int32_t level = 3;
    rc = kel668(set, target, &level);
    if (rc != 0) return DSUP_TRACE(rc);
    if (level == kNominal) N = 1;
    else if (level == kOrdinal) O = 1;
  }
  if (N + O == 0) return 0;
  int64_t bytes = 8LL * (n > 0 ? n : 1);
  st->tables = static_cast<KelLevelTable **>(dsup_alloc(bytes));
  if (st->tables == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t i = 1; i <= n; ++i) {
    st->tables[i - 1] = nullptr;
    rc = kel669(set, i, 4, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) continue;
    int32_t level = 3, role = -1;
    rc = kel668(set, i, &level);
    if (rc == 0) rc = kel667(set, i, &role);
    if (rc != 0) return DSUP_TRACE(rc);
    if (level != kNominal && level != kOrdinal) continue;
    void *existing = nullptr;
    rc = kel647(set, i, &existing);
    if (rc < 0) return DSUP_TRACE(rc);
    auto *table = rc == 0 ? static_cast<KelLevelTable *>(existing) : nullptr;
    bool is_target = i == target;
    if (table == nullptr) {
      if (is_target) ctx->run_flags |= kNoTargetTable;
    } else {
      st->tables[i - 1] = table;
      if (table_flags(table) & KEL_VCHR_COUNTS) {
        rc = kel605(table);
        if (rc != 0) return DSUP_TRACE(rc);
      }
      if (!is_target) continue;
      if (st->zeroPriors != nullptr) st->targetTable = table;
    }
    int32_t raw = 0, width = 0, order = 0;
    rc = kel655(set, i, 4, &raw, &width, &order);
    if (rc != 0) return DSUP_TRACE(rc);
    uint32_t options;
    int32_t text = width;
    if (is_target) {
      if (raw == 0) {
        options = KEL_VCHR_COUNTS | KEL_VCHR_UNFORMATTED_NUMBER | KEL_VCHR_NORMALISE | KEL_VCHR_VERBATIM;
        text = width + 32;
      } else {
        options = KEL_VCHR_COUNTS | KEL_VCHR_UNFORMATTED_TEXT | KEL_VCHR_NORMALISE | KEL_VCHR_VERBATIM;
        text = width + 32 + raw;
        ctx->model_flags |= kCharacterTarget;
      }
    } else if (role == 9 || role == 12) {
      options = KEL_VCHR_COUNTS | KEL_VCHR_NORMALISE;
    } else {
      options = KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_NORMALISE;
    }
    if (level == kOrdinal) {
      options |= KEL_VCHR_ORDER;
      if (order == kAscending || order == kDescending) {
        if (raw == 0) {
          options |= KEL_VCHR_UNFORMATTED_NUMBER;
        } else if (!(options & KEL_VCHR_UNFORMATTED_TEXT)) {
          options |= KEL_VCHR_UNFORMATTED_TEXT;
          text += raw;
        }
      }
    }
    if (table == nullptr) {
      int64_t size = 0;
      kel600(30, static_cast<int32_t>(options), text, &size);
      void *block = dsup_alloc(size);
      if (block == nullptr) return DSUP_NOMEM(size);
      rc = kel621(block, size, static_cast<int32_t>(options), text);
      if (rc != 0) return DSUP_TRACE(rc);
      rc = kel675(set, i, block);
      if (rc != 0) return DSUP_TRACE(rc);
      st->tables[i - 1] = static_cast<KelLevelTable *>(block);
    } else if ((ctx->model_flags & kCharacterTarget) && !(table_flags(table) & KEL_VCHR_UNFORMATTED_TEXT)) {
      int32_t levels = 0;
      rc = kel619(table, &levels, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      uint32_t merged = (table_flags(table) | options) & ~static_cast<uint32_t>(KEL_VCHR_UNFORMATTED_NUMBER);
      int64_t need = 0;
      kel600(levels, static_cast<int32_t>(merged), text, &need);
      if (static_cast<int64_t>(table->header.byte_length) < need) {
        rc = kel_inda_count_update_memory(set, i, need, &table);
        if (rc == 139) rc = kel_inda_msg_remove_var(set, 139, i);
        if (rc != 0) return pass(rc);
        st->tables[i - 1] = table;
      }
      rc = kel903(table, static_cast<int32_t>(merged), text, 0);
      if (rc == 139) return kel_inda_msg_remove_var(set, 139, i);
      if (rc != 0) return pass(rc);
    }
  }
  if (target >= 1 && st->tables[target - 1] != nullptr) kel605(st->tables[target - 1]);
  return 0;
}

int kel_inda_count_gene_new(KelContext *ctx, KelLevelCountState *st, double gene, const char *text,
                            int32_t length) {
  KelVariableSet *set = ctx->variable_set;
  int32_t start = 0, n = 0;
  wzstjls(const_cast<char *>(text), length, 'n', &n, &start);
  int rc = KelVsetRegisterPseudoAllele(set, n, text + start, static_cast<int32_t>(gene));
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v = 0;
  rc = kel660(set, 7, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel681(set, v, 4, st->alleleRawLength > 0 ? st->alleleRawLength : 0);
  if (rc == 0) rc = kel682(set, v, 4, st->alleleFormattedWidth > 0 ? st->alleleFormattedWidth : 0);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel756(ctx, 24, v, 0, 16, st->alleleFormattedWidth > 0 ? st->alleleFormattedWidth : 1, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// Counts the value of position p (not missing, or missing with a reserved level) in its level table,
// entered when new: 0 when done, else the pass's code.  entry is the position whose table it is
// (the first allele's for the second); a gene's value names the table of its alleles.
int count_level(KelContext *ctx, KelLevelCountState *st, const Row &row, int32_t p, int32_t entry,
                KelLevelTable *table, double w, int32_t *gene_variable) {
  KelVariableSet *set = ctx->variable_set;
  const int32_t t = st->targetPosition, g = st->geneNamePosition;
  int rc;
  if (row.missing(p)) {
    if (p == t) return 0;  // settled above
    st->missingMarks[p] |= 1;
    double code = 0;
    rc = kel602(table, 1.0, &code);
    if (rc != 0) return DSUP_TRACE(rc);
    return 0;
  }
  const char *text = row.text(p);
  int32_t tlen = row.text_length(p);
  double code = -1;
  rc = look_up(st, p, table, text, tlen, &code);
  if (rc < 0) return DSUP_TRACE(rc);
  bool is_new = false;
  if (rc == 1) {
    if (p == t && ctx->decision_table_name.length > 0) {
      char z[300];
      int32_t n = tlen < 299 ? tlen : 299;
      std::memcpy(z, text, static_cast<size_t>(n));
      z[n] = '\0';
      DSUP_RAISE(268);
      wrmksub(1, z, n + 1);
      return 268;
    }
    int32_t owner = (entry != p || p == st->firstAllelePosition) && *gene_variable > 0 ? *gene_variable : p + 1;
    rc = enter_level(ctx, st, entry, owner, text, tlen, &table, &code);
    if (rc != 0) return rc;
    is_new = true;
    if (p == g) {
      rc = kel_inda_count_gene_new(ctx, st, code, text, tlen);
      if (rc != 0) return pass(rc);
      set = ctx->variable_set;
    }
  }
  // The tables of the pass are checked when it starts (and when grown): the counts go in directly.
  if (table->flags & KEL_VCHR_COUNTS) {
    rc = kel_vchr_count_add_inline(table, code, w);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (p == g) {
    int32_t start = 0, n = 0;
    wzstjls(const_cast<char *>(text), tlen, 'n', &n, &start);
    int32_t v = -1;
    void *gt = nullptr;
    if (n > 0 && kel651(set, n, text + start, &v) == 0 && kel647(set, v, &gt) == 0 &&
        st->firstAllelePosition != kNone) {
      st->tables[st->firstAllelePosition] = static_cast<KelLevelTable *>(gt);
      *gene_variable = v;
    }
    return 0;
  }
  const uint32_t flags = table->flags;
  if (flags & KEL_VCHR_UNFORMATTED_NUMBER) {
    double *numbers = nullptr;
    rc = kel617(table, nullptr, &numbers);
    if (rc != 0) return DSUP_TRACE(rc);
    double x = kel_vbuf_entry_double(row.raw(p));
    double &u = numbers[static_cast<int32_t>(code)];
    if (wzmis(u) || x < u) u = x;
  } else if (flags & KEL_VCHR_UNFORMATTED_TEXT) {
    rc = keep_raw_text(ctx, st, entry, &table, code, row.raw(p), row.raw_length(p), is_new);
    if (rc != 0) return rc;
  }
  return 0;
}

// Plans a pass that adds no variable: each position's part (its interval entry, its level table or
// nothing) and the positions with a level table whose missing value can leave a row out.  The plan
// lives in one block (null when it cannot be had: the rows then take the general steps).
int plan_pass(KelContext *ctx, KelLevelCountState *st) {
  st->plan = nullptr;
  st->rowChecks = nullptr;
  st->rowCheckCount = 0;
  const int32_t n = st->variableCount;
  if (n < 1) return 0;
  Row row;
  int rc = kel633(ctx->training_values, nullptr, &row.len, &row.off, &row.area, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const int64_t plan_bytes = static_cast<int64_t>(sizeof(KelCountPlan)) * n;
  void *block = dsup_alloc(plan_bytes + static_cast<int64_t>(sizeof(int32_t)) * n);
  if (block == nullptr) return 0;
  auto *plan = static_cast<KelCountPlan *>(block);
  auto *checks = reinterpret_cast<int32_t *>(static_cast<char *>(block) + plan_bytes);
  int32_t count = 0;
  KelVariableSet *set = ctx->variable_set;
  for (int32_t p = 0; p < n; ++p) {
    plan[p] = {nullptr, 0, 0};
    KelLevelTable *table = st->tables != nullptr ? st->tables[p] : nullptr;
    if (table != nullptr) {
      plan[p].kind = 2;
      if (p != st->targetPosition) checks[count++] = p;
      continue;
    }
    if (row.raw_length(p) != 0) continue;
    int32_t level = 3;
    rc = kel668(set, p + 1, &level);
    if (rc == 0 && level == kInterval) rc = KelVsetIntStatEntry(set, p + 1, &plan[p].entry);
    if (rc != 0) {
      dsup_free(block);
      return DSUP_TRACE(rc);
    }
    if (plan[p].entry != nullptr) plan[p].kind = 1;
  }
  for (int32_t p = n - 1; p >= 0; --p)
    if (plan[p].kind == 1) plan[p].run = p + 1 < n && plan[p + 1].kind == 1 ? plan[p + 1].run + 1 : 1;
  st->plan = plan;
  st->rowChecks = checks;
  st->rowCheckCount = count;
  return 0;
}

namespace {

// Counts one row whose values stand in `row` (see kel_inda_count_update).
int count_row(KelContext *ctx, KelLevelCountState *st, const Row &row, double *frequency, double *target_value) {
  if (frequency) *frequency = 0;
  if (target_value) *target_value = 0;
  int rc;
  KelVariableSet *set = ctx->variable_set;
  int32_t t = st->targetPosition;
  bool target_here = t >= 0 && t < st->variableCount && row.present(t);
  if (st->zeroPriors != nullptr && st->targetTable != nullptr && target_here) {
    // The target's table as it stands now: widening or growing it moves it to a new block.
    double code = -1;
    rc = look_up(st, t, st->tables[t], row.text(t), row.text_length(t), &code);
    // A level that the PRIORS do not name has no prior: its rows would be dropped unsaid.
    if (rc == 1) {
      int32_t n = std::min<int32_t>(row.text_length(t), 200);
      while (n > 0 && row.text(t)[n - 1] == ' ') --n;
      return dsup_named(DSUP_RAISE(180), "%.*s, which the PRIORS statement does not name", static_cast<int>(n),
                        row.text(t));
    }
    if (rc != 0) return DSUP_TRACE(rc);
    if (code < st->zeroPriorCount && st->zeroPriors[static_cast<int32_t>(code)] == 0) return 1;
  }
  double y = 0;
  if (target_here && row.raw_length(t) == 0) {
    if (row.missing(t)) return 1;
    y = kel_vbuf_entry_double(row.raw(t));
  }
  double w = 1.0;
  int32_t f = st->frequencyPosition;
  if (f != kNone && row.present(f)) {
    double x = kel_vbuf_entry_double(row.raw(f));
    if (wzmis(x) || !(x > kTinyFrequency)) {
      ++st->frequencyDropped;
      return 1;
    }
    w = x;
  }
  // The row's usability is settled before anything of it is counted: a blank target, and a
  // missing value of a table without a reserved missing level (treatment, role 12), leave the
  // whole row out.
  if (target_here && row.missing(t)) return 1;
  int32_t gene_variable = -1;  // the pseudo-allele variable of this row's gene
  if (st->plan != nullptr) {
    // The same steps in the same order, each position's part known from the start of the pass.
    for (int32_t i = 0; i < st->rowCheckCount; ++i) {
      const int32_t p = st->rowChecks[i];
      if (!row.present(p) || (st->tables[p]->flags & KEL_VCHR_MISSING_LEVEL)) continue;
      if (row.missing(p)) return 1;
    }
    const KelCountPlan *plan = st->plan;
    for (int32_t p = 0; p < st->variableCount; ++p) {
      const KelCountPlan &part = plan[p];
      if (part.kind == 1) {
        const int32_t run = part.run;  // positions p .. p + run - 1
        for (int32_t q = p; q < p + run; ++q)
          if (row.present(q)) KelVsetIntStatAdd(plan[q].entry, w, kel_vbuf_entry_double(row.raw(q)));
        p += run - 1;
        continue;
      }
      if (part.kind == 0 || !row.present(p)) continue;
      rc = count_level(ctx, st, row, p, p, st->tables[p], w, &gene_variable);
      if (rc != 0) return rc;
    }
    if (frequency) *frequency = w;
    if (target_value) *target_value = y;
    return 0;
  }
  if (st->tables != nullptr) {
    for (int32_t p = 0; p < st->variableCount; ++p) {
      if (p == t || p == st->firstAllelePosition || p == st->secondAllelePosition) continue;
      KelLevelTable *table = st->tables[p];
      if (table == nullptr || !row.present(p) || (table->flags & KEL_VCHR_MISSING_LEVEL)) continue;
      if (row.missing(p)) return 1;
    }
  }
  int32_t g = st->geneNamePosition;
  for (int32_t k = (g != kNone ? -1 : 0); k < st->variableCount; ++k) {
    int32_t p = k < 0 ? g : k;
    if (k >= 0 && p == g) continue;
    if (!row.present(p)) continue;
    KelLevelTable *table = nullptr;
    int32_t entry = p;
    if (st->tables != nullptr) {
      if (p == st->secondAllelePosition && st->firstAllelePosition != kNone) entry = st->firstAllelePosition;
      table = st->tables[entry];
    }
    if (table == nullptr) {
      if (row.raw_length(p) != 0) continue;
      KelVariableEntry *e = nullptr;
      if (st->levels != nullptr && st->levels[p] >= 0) {
        e = st->entries[p];
      } else {
        int32_t level = 3;
        rc = kel668(set, p + 1, &level);
        if (rc != 0) return DSUP_TRACE(rc);
        if (level == kInterval) {
          rc = KelVsetIntStatEntry(set, p + 1, &e);
          if (rc != 0) return DSUP_TRACE(rc);
        }
        if (st->levels != nullptr && level >= 0 && level < 128) {
          st->levels[p] = static_cast<int8_t>(level);
          st->entries[p] = e;
        }
      }
      if (e != nullptr) KelVsetIntStatAdd(e, w, kel_vbuf_entry_double(row.raw(p)));
      continue;
    }
    rc = count_level(ctx, st, row, p, entry, table, w, &gene_variable);
    if (rc != 0) return rc;
    set = ctx->variable_set;  // a gene's new allele variable may move the set
  }
  if (frequency) *frequency = w;
  if (target_value) *target_value = y;
  return 0;
}

}  // namespace

int kel_inda_count_update(KelContext *ctx, KelLevelCountState *st, double *frequency, double *target_value) {
  if (frequency) *frequency = 0;
  if (target_value) *target_value = 0;
  Row row;
  int rc = kel633(ctx->training_values, nullptr, &row.len, &row.off, &row.area, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  return count_row(ctx, st, row, frequency, target_value);
}

namespace {

// Rows read ahead for the count: a block of rows read on a second thread while the step's thread
// counts the block before it.  Each row's moved bytes (the value buffer's row area) are kept, so
// the count reads a row as the buffer held it; the rows are counted on the step's thread alone, in
// their order, so the levels, their numbers and every sum are those of one thread.  What the reading
// is asked to make (a warning, a failed read's messages) is kept and made on the step's thread
// before the row it came with is counted.
struct RowsAhead {
  VekReadRequest *request = nullptr;
  VekGetList *list = nullptr;
  const char *area = nullptr;  // the value buffer's row area
  int64_t area_bytes = 0;
  char *rows = nullptr;  // `most` row areas
  int32_t most = 0;
  int32_t n = 0;              // rows read into the block
  int rc = 0;                 // 0: rows may follow; else what ended the reading (1 the end)
  bool move_failed = false;   // rc is the failed move's (of a row not kept), not the read's
  bool made = false;          // the last row's move was asked to make something
  DsupWorkerEvents events;
};

constexpr int32_t kAheadRows = 16384;  // a block of rows read ahead: a few MB

void read_rows_ahead(void *item) {
  auto *a = static_cast<RowsAhead *>(item);
  a->n = 0;
  a->rc = 0;
  a->move_failed = a->made = false;
  a->events.events.clear();
  a->events.unkept = false;
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  dsup_worker_keep_in(&a->events);
  while (a->n < a->most) {
    int rc = kel_drow_next(a->request);
    if (rc != 0) {
      a->rc = rc;
      break;
    }
    const size_t before = a->events.events.size();
    if ((rc = kel_drow_move(a->list)) != 0) {
      a->rc = rc;
      a->move_failed = true;
      break;
    }
    std::memcpy(a->rows + static_cast<int64_t>(a->n) * a->area_bytes, a->area, static_cast<size_t>(a->area_bytes));
    ++a->n;
    // A row whose move made a message ends the block: the message is made before the row counts.
    if (a->events.events.size() != before || a->events.unkept) {
      a->made = true;
      break;
    }
  }
  dsup_worker_keep_in(nullptr);
  dsup_worker_take_note();
  dsup_worker_end();
}

// The count of a block on the step's thread, as an item beside the next block's reading.
struct CountItem {
  void *arg;
  int (*count)(void *arg, const RowsAhead &block);
  const RowsAhead *block;
  int rc;
};

// An item of a round: a block's count (on the step's thread) or the next block's reading.
struct RoundItem {
  CountItem *count;
  RowsAhead *read;
};

void round_item(void *item) {
  auto *r = static_cast<RoundItem *>(item);
  if (r->read != nullptr) {
    read_rows_ahead(r->read);
    return;
  }
  r->count->rc = r->count->count(r->count->arg, *r->count->block);
}

}  // namespace

int kel_inda_count_end_ordinal(KelContext *ctx, int32_t v) {
  KelVariableSet *set = ctx->variable_set;
  int32_t R = 0, F = 0, order = 0;
  int rc = kel655(set, v, 4, &R, &F, &order);
  if (rc != 0) return DSUP_TRACE(rc);
  if (order == kDataOrder) return 0;
  void *block = nullptr;
  rc = kel647(set, v, &block);
  if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -388);
  auto *table = static_cast<KelLevelTable *>(block);
  uint32_t flags = table_flags(table);
  if (flags & KEL_VCHR_ORDER_IN_FORCE) return 0;
  int32_t n = 0;
  rc = kel619(table, &n, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (n <= 0) return DSUP_RAISE(388);
  int32_t P = (flags & KEL_VCHR_MISSING_LEVEL) ? 1 : 0;
  int64_t rank_bytes = static_cast<int64_t>(kel731(4ull * static_cast<uint64_t>(n)));
  auto *rank = static_cast<int32_t *>(dsup_alloc(rank_bytes));
  if (rank == nullptr) return DSUP_NOMEM(rank_bytes);
  void *work = nullptr, *work2 = nullptr;
  auto done = [&](int code) {
    if (work2) dsup_free(work2);
    if (work) dsup_free(work);
    dsup_free(rank);
    return code;
  };
  int32_t m = n - P;
  if ((order == kAscending || order == kDescending) && R == 0) {
    int64_t bytes = 8LL * n;
    work = dsup_alloc(bytes);
    work2 = dsup_alloc(static_cast<int64_t>(kel731(4ull * static_cast<uint64_t>(n))));
    if (work == nullptr || work2 == nullptr) return done(DSUP_NOMEM(bytes));
    auto *keys = static_cast<double *>(work);
    auto *index = static_cast<int32_t *>(work2);
    double *numbers = nullptr;
    rc = kel617(table, nullptr, &numbers);
    if (rc != 0) return done(DSUP_TRACE(rc));
    for (int32_t i = 0; i < n; ++i) index[i] = i;
    for (int32_t c = P; c < n; ++c) {
      if (wzmis(numbers[c])) return done(DSUP_RAISE(320));
      keys[c - P] = numbers[c];
      index[c - P] = c;
    }
    rc = kel802(m, keys, nullptr, index, nullptr, nullptr, nullptr);
    if (rc != 0) return done(DSUP_TRACE(rc));
    for (int32_t p = 0; p < m; ++p) rank[index[p]] = P + p;
  } else {
    bool raw_text = (order == kAscending || order == kDescending);
    int32_t K = raw_text ? R : F;
    if (K <= 0) return done(DSUP_RAISE(388));
    int64_t key_room = static_cast<int64_t>(kel731(static_cast<uint64_t>(K)));
    int64_t record = static_cast<int64_t>(kel731(static_cast<uint64_t>(key_room + 4)));
    int64_t bytes = record * (m > 0 ? m : 1);
    work = dsup_alloc(bytes);
    if (work == nullptr) return done(DSUP_NOMEM(bytes));
    char *records = static_cast<char *>(work);
    for (int32_t c = P; c < n; ++c) {
      char *r = records + record * (c - P);
      std::memset(r, ' ', static_cast<size_t>(key_room));
      if (raw_text) {
        const char *text = nullptr;
        int32_t len = 0;
        rc = kel614(table, c, &text, &len);
        if (rc < 0) return done(DSUP_TRACE(rc));
        if (rc != 0 || text == nullptr) return done(DSUP_TRACE(1));
        std::memcpy(r, text, static_cast<size_t>(len < K ? len : K));
      } else {
        int32_t len = 0;
        rc = kel609(table, c, K, r, &len);
        if (rc < 0) return done(DSUP_TRACE(rc));
      }
      std::memcpy(r + key_room, &c, sizeof c);
    }
    if (m > 0 && zarsort(records, record, m, K, 0, 0) != 0) return done(DSUP_RAISE(387));
    for (int32_t p = 0; p < m; ++p) {
      int32_t c = 0;
      std::memcpy(&c, records + record * p + key_room, sizeof c);
      rank[c] = P + p;
    }
  }
  if (order == kDescending || order == kDescendingFormatted)
    for (int32_t c = P; c < n; ++c) rank[c] = n - 1 - rank[c] + P;
  if (P == 1) rank[0] = 0;
  rc = kel557(ctx, v, table, n, rank);
  if (rc != 0) return done(DSUP_TRACE(rc));
  int32_t role = -1;
  rc = kel667(set, v, &role);
  if (rc != 0) return done(DSUP_TRACE(rc));
  KelTgen *g = nullptr;
  rc = kel550(ctx->tgen, &g);
  if (rc != 0) return done(DSUP_TRACE(rc));
  if (role >= 14 && role <= 16 && g->model_kind == KEL_KIND_PLR) {
    double W = 0, M = 0;
    for (int32_t k = 1; k < n; ++k) {
      double wk = 0;
      rc = kel606(table, k, nullptr, &wk);
      if (rc != 0) return done(DSUP_TRACE(rc));
      W += wk;
      M += k * wk;
    }
    if (W > 1e-12) KelVsetSetImputeValue(set, v, M / W);
  }
  return done(0);
}

int kel_inda_count_end(KelContext *ctx, KelLevelCountState *st) {
  KelVariableSet *set = ctx->variable_set;
  int rc;
  if (st->tables != nullptr) {
    for (int32_t i = 1; i <= st->variableCount; ++i) {
      if (st->tables[i - 1] == nullptr) continue;
      void *own = nullptr;
      if (kel647(set, i, &own) != 0 || own == nullptr) continue;  // an allele entry borrowed by a gene
      auto *table = static_cast<KelLevelTable *>(own);
      if (table_flags(table) & (KEL_VCHR_UNFORMATTED_NUMBER | KEL_VCHR_UNFORMATTED_TEXT)) {
        rc = kel620(table);
        if (rc != 0) return DSUP_TRACE(rc);
      }
      rc = kel758(ctx, i, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      int32_t level = 3;
      rc = kel668(set, i, &level);
      if (rc != 0) return DSUP_TRACE(rc);
      if (level == kOrdinal) {
        rc = kel_inda_count_end_ordinal(ctx, i);
        if (rc != 0) return pass(rc);
      }
    }
    dsup_free(st->tables);
    st->tables = nullptr;
  }
  rc = KelVsetIntStatEnd(set);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_PLR) {
    rc = KelVsetIntStatImputeAverage(set);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  for (int32_t i = 1; i <= st->variableCount; ++i) {
    if (st->missingMarks[i - 1] == 0) continue;
    rc = kelv58(set, i);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel891(KelContext *ctx) {
  if (ctx->variable_count < 1 && ctx->variable_set != nullptr) {
    int rc = kel660(ctx->variable_set, 7, &ctx->variable_count);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  KelLevelCountState st;
  std::memset(&st, 0, sizeof st);
  st.variableCount = st.targetPosition = st.frequencyPosition = st.treatmentPosition = kNone;
  st.geneNamePosition = st.firstAllelePosition = st.secondAllelePosition = kNone;
  st.alleleRawLength = st.alleleFormattedWidth = kNone;
  int rc = kel_inda_count_begin(ctx, &st);
  if (rc != 0) return pass(rc);
  if (st.variableCount < 1) return DSUP_RAISE(388);
  int64_t mark_bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(st.variableCount)));
  st.missingMarks = static_cast<uint8_t *>(dsup_alloc(mark_bytes));
  if (st.missingMarks == nullptr) return DSUP_NOMEM(mark_bytes);
  std::memset(st.missingMarks, 0, static_cast<size_t>(mark_bytes));
  // The memos of the level lookups, when the pass has level tables and they take a few MB at most:
  // they only save time, so a pass goes on without them when they cannot be had.
  const int64_t memo_bytes = static_cast<int64_t>(sizeof(KelLevelMemo)) * st.variableCount;
  if (st.tables != nullptr && memo_bytes <= kMemoBytes) {
    st.memos = static_cast<KelLevelMemo *>(dsup_alloc(memo_bytes));
    if (st.memos != nullptr) std::memset(st.memos, 0, static_cast<size_t>(memo_bytes));
  }
  // The levels of the variables without a table, asked for once: they stay as they are in the pass
  // (a genotype pass, which adds variables as it goes, asks for them each row).
  if (st.geneNamePosition == kNone) {
    // One block: the entries, then the levels.
    const int64_t entry_bytes = static_cast<int64_t>(sizeof(KelVariableEntry *)) * st.variableCount;
    st.entries = static_cast<KelVariableEntry **>(dsup_alloc(entry_bytes + mark_bytes));
    if (st.entries != nullptr) {
      std::memset(static_cast<void *>(st.entries), 0, static_cast<size_t>(entry_bytes));
      st.levels = reinterpret_cast<int8_t *>(st.entries + st.variableCount);
      std::memset(st.levels, -1, static_cast<size_t>(mark_bytes));
    }
  }
  auto finish = [&](int code) {
    if (st.plan != nullptr) dsup_free(st.plan);
    st.plan = nullptr;
    st.rowChecks = nullptr;
    dsup_free(st.missingMarks);
    if (st.memos != nullptr) dsup_free(st.memos);
    st.memos = nullptr;
    if (st.entries != nullptr) dsup_free(st.entries);
    st.entries = nullptr;
    st.levels = nullptr;
    return code;
  };
  // The plan of the pass: what each position takes, known from its start when no variable is added
  // as the rows come (no genotype pass).  Without it (no memory) each row looks at each position.
  if (st.geneNamePosition == kNone && (rc = plan_pass(ctx, &st)) != 0) return finish(rc);
  VekReadRequest req;
  rc = kel_drow_point(&req, ctx->data_table);
  if (rc != 0) return finish(rc);
  int64_t used = 0, read = 0;
  double total = 0, y0 = 0, s1 = 0, s2 = 0;
  bool pseudo = (ctx->model_flags & kPseudoTarget) != 0;
  // The sums that the node statistics and the split search of an interval target form: they must
  // stay finite, else every worth is undefined and the tree would silently stay the root.
  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
  double wy = 0, wyy = 0;
  double weight = 0, mean = 0, spread = 0;  // running weighted mean and corrected sum of squares
  // A row whose values stand in `row`: counted, and its weight and target summed when it is used.
  auto take = [&](const Row &row) {
    double w = 0, y = 0;
    int code = count_row(ctx, &st, row, &w, &y);
    if (code != 0 && code != 1) return pass(code);
    if (code == 0) {
      total += w;
      if (interval && w > 0) {
        wy += w * y, wyy += w * y * y;
        weight += w;
        const double d = y - mean;
        mean += d * w / weight;
        spread += w * d * (y - mean);
      }
      if (pseudo) {
        if (used == 0) y0 = y;
        else s1 += w * (y - y0), s2 += w * (y - y0) * (y - y0);
      }
      ++used;
    }
    ++read;
    return 0;
  };
  // The rows are read ahead on a second thread when the pass adds no variable as it goes (its
  // plan is known) and the step may use two threads; otherwise one row at a time here.
  const int64_t area_bytes = ctx->training_values != nullptr ? ctx->training_values->rowAreaSize : 0;
  Row buffered{};
  RowsAhead blocks[2];
  bool ahead = req.data_set != nullptr && ctx->data_get_list != nullptr && st.plan != nullptr && area_bytes > 0 &&
               kel_par_threads(2) >= 2 &&
               kel633(ctx->training_values, nullptr, &buffered.len, &buffered.off, &buffered.area, nullptr) == 0 &&
               buffered.area != nullptr;
  for (int32_t k = 0; ahead && k < 2; ++k) {
    blocks[k].rows = static_cast<char *>(dsup_alloc(area_bytes * kAheadRows));
    ahead = blocks[k].rows != nullptr;
  }
  auto release = [&](int code) {
    for (RowsAhead &b : blocks) dsup_free(b.rows);
    return finish(code);
  };
  int more = 0;
  if (ahead) {
    for (RowsAhead &b : blocks) {
      b.request = &req;
      b.list = ctx->data_get_list;
      b.area = buffered.area;
      b.area_bytes = area_bytes;
      b.most = kAheadRows;
    }
    // The block's rows in their order, the messages their reading made where they came.
    auto count_block = [&](const RowsAhead &b) {
      Row row = buffered;
      for (int32_t i = 0; i < b.n; ++i) {
        if (b.made && i == b.n - 1) dsup_worker_replay(b.events);
        row.area = b.rows + static_cast<int64_t>(i) * area_bytes;
        if (int code = take(row); code != 0) return code;
      }
      if (!b.made) dsup_worker_replay(b.events);
      return 0;
    };
    auto counter = [](void *arg, const RowsAhead &b) { return (*static_cast<decltype(count_block) *>(arg))(b); };
    read_rows_ahead(&blocks[0]);
    for (int32_t at = 0;; at = 1 - at) {
      RowsAhead &b = blocks[at];
      // The next block is read while this one is counted, unless this one ended the rows or made
      // a message: then the count goes first, and the message is made before the reading goes on.
      const bool go_on = b.rc == 0;
      CountItem c{&count_block, counter, &b, 0};
      RoundItem round[2] = {{&c, nullptr}, {nullptr, &blocks[1 - at]}};
      if (go_on && !b.made) {
        void *items[2] = {&round[0], &round[1]};
        kel_par_run(2, round_item, items);
      } else {
        round_item(&round[0]);
      }
      if (c.rc != 0) return release(c.rc);
      if (!go_on) {
        if (b.move_failed) return release(b.rc);
        more = b.rc;
        break;
      }
      if (b.made) read_rows_ahead(&blocks[1 - at]);
    }
  } else {
    more = req.data_set != nullptr ? kel_drow_next(&req) : 1;
    while (more == 0) {
      rc = kel_drow_move(ctx->data_get_list);
      if (rc != 0) return finish(rc);
      Row row;
      if ((rc = kel633(ctx->training_values, nullptr, &row.len, &row.off, &row.area, nullptr)) != 0)
        return finish(DSUP_TRACE(rc));
      if ((rc = take(row)) != 0) return finish(rc);
      more = kel_drow_next(&req);
    }
  }
  for (RowsAhead &b : blocks) dsup_free(b.rows);
  if (more < 0) return finish(pass(more));  // a failed read is an error, not the end of the data
  if (used > 0) {
    // Before the end of the count: the levels still stand in the order the priors gave them.
    if ((rc = check_prior_levels(ctx, &st)) != 0) return finish(rc);
    rc = kel_inda_count_end(ctx, &st);
    if (rc != 0) return finish(pass(rc));
  }
  rc = kel_drow_point(&req, ctx->data_table);
  if (rc != 0) return finish(rc);
  KelTgen *g = nullptr;
  rc = kel550(ctx->tgen, &g);
  if (rc != 0) return finish(DSUP_TRACE(rc));
  ctx->observation_count = used;
  g->training_observations = static_cast<double>(used);
  g->data_totals[KEL_TOTAL_FREQUENCY] = total;
  KelTrov *ov = nullptr;
  if (ctx->tree != nullptr && kel198(ctx->tree, &ov) == 0 && ov != nullptr)
    kel_trov_take_data_totals(ov, g->model_kind, static_cast<double>(used), total);
  if (g->flag_word1 & KEL_F1_NODESAMPLE_ALL) g->node_sample_size = used;
  // A data set without a row (a header alone): the step has nothing to train on, and says so
  // as an error that names the data set.  Without a data set at all nothing was asked to be read.
  if (used == 0 && read == 0) {
    if (req.data_set != nullptr) return finish(no_training_rows(ctx));
    xpmlog(600, 7);
    return finish(1);
  }
  // Rows were read and none is usable: the step cannot go on, and the user is told why.
  if (used == 0) {
    Name freq;
    if (st.frequencyPosition != kNone && st.frequencyDropped == read && frequency_name(ctx, &freq))
      return finish(dsup_named(DSUP_RAISE(kNoUsableRows), "the frequency %.*s is missing or not above 0 in all %lld rows",
                               freq.length, freq.text, static_cast<long long>(read)));
    return finish(dsup_named(DSUP_RAISE(kNoUsableRows),
                             "each of the %lld rows lacks a usable target%s, or a value a class variable needs",
                             static_cast<long long>(read), st.frequencyPosition != kNone ? " or frequency" : ""));
  }
  if (!std::isfinite(total) || (interval && !(std::isfinite(wyy) && std::isfinite(wy * wy)))) {
    const int code = DSUP_RAISE(440);
    return finish(dsup_named(code, "frequency total %g, weighted sum %g, weighted sum of squares %g", total, wy, wyy));
  }
  // The split search and the node statistics form products of two weight totals (a class's and
  // its node's): a total whose square overflows leaves every worth undefined and the tree the root.
  if (!std::isfinite(total * total)) {
    Name freq;
    if (frequency_name(ctx, &freq))
      return finish(dsup_named(DSUP_RAISE(kFrequencyOverflow), "%.*s, total %g", freq.length, freq.text, total));
    return finish(dsup_named(DSUP_RAISE(kFrequencyOverflow), "total %g", total));
  }
  // A node whose corrected sum of squares is at most the search's absolute tolerance (1e-12) is
  // taken to have no variation: a target this small beside it leaves nodes unsplit.  The
  // tolerance stays; the user is told.
  if (interval && weight > 0 && spread > 0 && spread / weight < kSmallTargetVariance) {
    ++ctx->warning_count;
    xpmlog(600, 441, spread / weight);
  }
  if (pseudo) {
    double m = s1 / total;
    double ss = s2 - total * m * m;
    if (!(ss >= 1e-37)) ss = 0;
    g->data_totals[KEL_TOTAL_TARGET_MEAN] = m + y0;
    g->data_totals[KEL_TOTAL_TARGET_VARIANCE] = ss / total;
  }
  xpmlog(600, 13, static_cast<long long>(used), static_cast<long long>(read));
  if ((rc = kel_vset_warn_binary(ctx)) != 0) return finish(rc);
  ctx->model_flags |= kLevelsCounted;
  if (!(ctx->model_flags & kIntervalTarget)) {
    rc = kel430(ctx);
    if (rc != 0 && rc != 1) return finish(DSUP_TRACE(rc));
  }
  return finish(0);
}
