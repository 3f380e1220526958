// The tree as a PMML TreeModel document: the mining schema, the output fields, the target with
// its levels, a derived level-number field per class input (its formatted, normalised value mapped
// to the level's number), and the nodes with a predicate each and, for a class target, a score
// distribution per level.  The document goes where the CODE statement's writer routes its output.
#define DSUP_MODULE "sylpmml"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelvrnk.h"
#include "kel/code/kelcode.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "subs/zpw.h"
#include "subs/zpwfmt.h"

namespace {

// Vocabulary numbers used here.
enum : int32_t {
  V_CLASSIFICATION = 3, V_REGRESSION = 4, V_CATEGORICAL = 6, V_ORDINAL = 7, V_CONTINUOUS = 8, V_STRING = 9,
  V_INTEGER = 10, V_DOUBLE = 12, V_ACTIVE = 20, V_PREDICTED = 21, V_PREDICTED_VALUE = 49, V_PROBABILITY = 51,
  V_RESIDUAL = 54, V_TREE_MODEL = 284, V_BINARY_SPLIT = 289, V_MULTI_SPLIT = 290, V_EQUAL = 298,
  V_NOT_EQUAL = 299, V_LESS_THAN = 300, V_LESS_OR_EQUAL = 301, V_GREATER_OR_EQUAL = 303, V_IS_MISSING = 304,
  V_IS_NOT_MISSING = 305, V_OR = 309, V_AND = 310, V_SURROGATE = 312, V_WEIGHTED_CONFIDENCE = 391,
};

constexpr int32_t kRoleTarget = 13;
constexpr int32_t kNameMax = 32;
constexpr uint64_t kClassTarget = 0x2000;

// The pending traceback of a code of 3 or less; larger codes pass silently.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
// An element function that failed ends the document.
#define PW(call)                                              \
  do {                                                        \
    const int pw_rc_ = (call);                                \
    if (pw_rc_ != 0) return element_failed(pw_rc_, __LINE__); \
  } while (0)
// The element function's code is the condition's value.
int element_failed(int code, int line) { return dsup_named(dsup_raise(12, DSUP_MODULE, line), "%d", code); }

// A number as the shortest text that reads back to the same double.
int number_text(double x, char *buffer, int capacity) {
  // Whole numbers without an exponent.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    const int n = std::snprintf(buffer, static_cast<size_t>(capacity), "%.0f", x == 0 ? 0.0 : x);
    return n > 0 && n < capacity ? n : 0;
  }
  int n = 0;
  for (int digits = 1; digits <= 17; ++digits) {
    n = std::snprintf(buffer, static_cast<size_t>(capacity), "%.*g", digits, x);
    if (n > 0 && n < capacity && std::strtod(buffer, nullptr) == x) return n;
  }
  return n > 0 && n < capacity ? n : 0;
}

}  // namespace

struct SylPmmlState {
  uint32_t flags;
  KelPath *path;
  int64_t path_bytes;
  KelLevelTable *levels;
  KelVariableImportance *importance;
  int32_t target;
  int32_t level_count;
  int32_t text_size;
  char *text;
  int32_t text_length;
  CodeWriter *writer;
  double *priors;
  int32_t classes;
  double *values;
  // Class target: the prior factors that adjust the posteriors (none without priors) and the
  // adjusted posteriors of a node.
  double *factors;
  double *adjusted;
  PmmlObject *pmml;
  // The importance list: count, positions, rule counts, surrogate counts and importances.
  int32_t inputs;
  int32_t *input_vars;
  int32_t *nsplit;
  int32_t *nsurrogate;
  double *input_importance;
};

enum : uint32_t {
  SYL_PMML_INTERVAL = 0x1, SYL_PMML_PRIORS = 0x2, SYL_PMML_NO_IMPORTANCE = 0x4, SYL_PMML_DISTRIBUTE = 0x8,
};

namespace {

// An input of the importance list that the document lists: positive importance or a rule that uses it.
bool listed_input(const SylPmmlState *s, int32_t k) {
  return s->input_importance[k] > 0 || s->nsplit[k] > 0 || (s->nsurrogate != nullptr && s->nsurrogate[k] > 0);
}

int var_name(KelContext *ctx, int32_t v, char *name, int32_t *length) {
  int rc = kel663(ctx->variable_set, v, kNameMax, length, name, 0, nullptr, nullptr);
  if (rc != 0) return pass(rc);
  *length = wzstrip(name, *length);
  return 0;
}

int level_of(KelContext *ctx, int32_t v, int32_t *level) {
  int rc = kel668(ctx->variable_set, v, level);
  return rc != 0 ? pass(rc) : 0;
}

int32_t optype_of(int32_t level) { return level == 0 ? V_CATEGORICAL : level == 1 ? V_ORDINAL : V_CONTINUOUS; }

// The missing-value setting of a variable: its own, or the run's when it has none.
int missing_setting(KelContext *ctx, int32_t v, int32_t *setting) {
  int32_t policy = 0;
  int rc = kel659(ctx->variable_set, v, &policy, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || policy == 10) {
    rc = kel438(ctx, &policy);
    if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
    if (rc == 1) policy = 10;
  }
  *setting = policy;
  return 0;
}

// A level's formatted text into the state's buffer.
int level_text(SylPmmlState *s, KelLevelTable *t, double code) {
  int32_t length = 0;
  int rc = kel611(t, code, 0, nullptr, &length);
  if (rc != 0 && rc != 1) return pass(rc);
  // A level longer than any the buffer was sized for (an input's) gets a larger buffer.
  if (length >= s->text_size) {
    const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(length) + 1));
    auto *text = static_cast<char *>(dsup_alloc(bytes));
    if (text == nullptr) return DSUP_NOMEM(bytes);
    dsup_free(s->text);
    s->text = text;
    s->text_size = length + 1;
  }
  if ((rc = kel611(t, code, s->text_size, s->text, &length)) != 0) return pass(rc);
  s->text_length = wzstrip(s->text, length);
  return 0;
}

}  // namespace

void syl_pmml_struct_free(SylPmmlState *s) {
  if (s->values != nullptr) dsup_free(s->values);
  if (s->adjusted != nullptr) dsup_free(s->adjusted);
  s->adjusted = nullptr;
  if (s->path != nullptr) {
    kel231(s->path);
    dsup_free(s->path);
  }
  if (s->text != nullptr) dsup_free(s->text);
  s->values = nullptr;
  s->path = nullptr;
  s->text = nullptr;
}

int syl_pmml_struct_init(KelContext *ctx, CodeWriter *writer, SylPmmlState *s) {
  std::memset(s, 0, sizeof *s);
  s->writer = writer;
  KelVariableSet *set = ctx->variable_set;
  int rc = kel653(set, kRoleTarget, &s->target);
  if (rc != 0) return pass(rc);
  int32_t levels = 0;
  void *table = nullptr;
  if (!kel_code_interval_target(ctx)) {
    if ((rc = kel647(set, s->target, &table)) != 0) return pass(rc);
    if (table != nullptr && (rc = kel619(static_cast<KelLevelTable *>(table), &levels, nullptr, nullptr, nullptr)) != 0)
      return pass(rc);
  }
  if (levels <= 0) {
    s->flags |= SYL_PMML_INTERVAL;
    levels = 1;
  }
  s->level_count = levels;
  const int64_t value_bytes = static_cast<int64_t>(kel731(8 * static_cast<uint64_t>(levels)));
  if ((s->values = static_cast<double *>(dsup_alloc(value_bytes))) == nullptr) return DSUP_NOMEM(value_bytes);
  if ((s->adjusted = static_cast<double *>(dsup_alloc(value_bytes))) == nullptr) return DSUP_NOMEM(value_bytes);
  int32_t size = 12;
  if (writer->width > size) size = writer->width;
  if (!(s->flags & SYL_PMML_INTERVAL)) {
    s->levels = static_cast<KelLevelTable *>(table);
    int32_t longest = 0;
    if ((rc = kel619(s->levels, nullptr, nullptr, nullptr, &longest)) != 0) return pass(rc);
    if (longest > size) size = longest;
    int32_t raw = 0, width = 0;
    if ((rc = kel656(set, s->target, &raw, &width)) != 0) return pass(rc);
    if (width > size) size = width;
    void *cap = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || cap == nullptr) rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
    if (rc != 0) return pass(rc);
    if (cap != nullptr) {
      auto *ct = static_cast<KelClassTarget *>(cap);
      double *training = nullptr;
      if ((rc = kel476(ct, &s->classes, &training, nullptr)) != 0) return pass(rc);
      uint32_t mode = 0;
      double *priors = nullptr;
      int32_t n = 0;
      rc = kel506(ct, &n, &priors, nullptr, nullptr, nullptr, &mode);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && priors != nullptr && (mode & (KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT))) {
        s->flags |= SYL_PMML_PRIORS;
        s->priors = priors;
      }
      // The scoring pass weighs a node's class proportions by these.
      double *factors = nullptr;
      rc = kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0) s->factors = factors;
    }
  }
  rc = kel083(ctx);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) {
    s->flags |= SYL_PMML_NO_IMPORTANCE;
  } else {
    int32_t policy = 0;
    rc = kel438(ctx, &policy);
    if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
    if (rc == 1) policy = 10;
    if (policy == KEL_MV_DISTRIBUTE) s->flags |= SYL_PMML_DISTRIBUTE;
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &cap)) != 0) return pass(rc);
    s->importance = static_cast<KelVariableImportance *>(cap);
    rc = kel793(s->importance, &s->inputs, &s->input_vars, &s->nsplit, nullptr, &s->nsurrogate,
                &s->input_importance, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    for (int32_t k = 0; k < s->inputs; ++k) {
      if (!listed_input(s, k)) continue;
      const int32_t v = s->input_vars[k];
      char name[kNameMax];
      int32_t length = 0;
      if ((rc = var_name(ctx, v, name, &length)) != 0) return rc;
      // The derived names add two characters to the input's.
      if (length + 2 > size) size = length + 2;
      if (!(s->flags & SYL_PMML_DISTRIBUTE) && s->input_importance[k] > 0) {
        int32_t setting = 0;
        if ((rc = missing_setting(ctx, v, &setting)) != 0) return rc;
        if (setting == KEL_MV_DISTRIBUTE) s->flags |= SYL_PMML_DISTRIBUTE;
      }
    }
  }
  // Room for a number that reads back exactly, whatever the writer's width.
  if (size < 32) size = 32;
  s->text_size = size + 1;
  if (s->text_size <= 0) return DSUP_RAISE(388);
  const int64_t text_bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(s->text_size)));
  if ((s->text = static_cast<char *>(dsup_alloc(text_bytes))) == nullptr) return DSUP_NOMEM(text_bytes);
  if ((rc = kel746(ctx)) != 0) return DSUP_TRACE(rc);
  // The prediction variables only: no leaf identifiers, decisions or dummies.
  rc = kel875(ctx, 0, nullptr, writer->residual == 1 ? 4 : 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  return pass(rc);
}

int syl_pmml_miningschema(KelContext *ctx, SylPmmlState *s) {
  PmmlObject *o = s->pmml;
  char name[kNameMax];
  int32_t length = 0, level = 0;
  int rc = var_name(ctx, s->target, name, &length);
  if (rc == 0) rc = level_of(ctx, s->target, &level);
  if (rc != 0) return rc;
  const double absent = pw_absent();
  PW(PW_openMiningSchemaElem(o));
  PW(PW_openMiningFieldElem(o, name, length, V_PREDICTED, optype_of(level), 0, absent, absent, nullptr, 0, 0));
  PW(PW_closeMiningFieldElem(o));
  if (!(s->flags & SYL_PMML_NO_IMPORTANCE)) {
    for (int32_t k = 0; k < s->inputs; ++k) {
      if (!listed_input(s, k)) continue;
      if ((rc = var_name(ctx, s->input_vars[k], name, &length)) != 0) return rc;
      if ((rc = level_of(ctx, s->input_vars[k], &level)) != 0) return rc;
      PW(PW_openMiningFieldElem(o, name, length, V_ACTIVE, optype_of(level), 0, absent, absent, nullptr, 0, 0));
      PW(PW_closeMiningFieldElem(o));
    }
  }
  PW(PW_closeMiningSchemaElem(o));
  return 0;
}

int syl_pmml_output(KelContext *ctx, SylPmmlState *s) {
  PmmlObject *o = s->pmml;
  int32_t count = 0, total = 0;
  int32_t *kinds = nullptr;
  int rc = kel871(ctx->score_context, &count, &total, &kinds, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  char target[kNameMax];
  int32_t target_length = 0;
  if ((rc = var_name(ctx, s->target, target, &target_length)) != 0) return rc;
  PW(PW_openOutputElem(o));
  for (int32_t k = 0; k < count; ++k) {
    const int32_t kind = kinds[k];
    int32_t feature = 0, optype = V_CONTINUOUS;
    switch (kind) {
      case KEL_SK_FROM:
      case KEL_SK_INTO:
      case KEL_SK_UNNORMALIZED:
        feature = V_PREDICTED_VALUE;
        optype = (ctx->model_flags & kClassTarget) ? V_CATEGORICAL : V_ORDINAL;
        break;
      case KEL_SK_POSTERIORS: feature = V_PROBABILITY; break;
      case KEL_SK_PREDICTED: feature = V_PREDICTED_VALUE; break;
      case KEL_SK_RESIDUALS:
      case KEL_SK_RESIDUAL: feature = V_RESIDUAL; break;
      case KEL_SK_VALIDATION:
      case KEL_SK_WARN: continue;
      default: return DSUP_RAISE(387);
    }
    int32_t values = 0, width = 0;
    if ((rc = kel870(ctx->score_context, kind, &values, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    for (int32_t i = 1; i <= values; ++i) {
      char name[kNameMax], label[256];
      int32_t name_length = 0, label_length = 0;
      if ((rc = kel872(ctx, kind, i, kNameMax, name, &name_length, 256, label, &label_length)) < 0)
        return DSUP_TRACE(rc);
      name_length = wzstrip(name, name_length);
      label_length = wzstrip(label, label_length);
      const char *value = nullptr;
      int32_t value_length = 0;
      if (values > 1 && s->levels != nullptr) {
        if ((rc = level_text(s, s->levels, i - 1)) != 0) return rc;
        value = s->text;
        value_length = s->text_length;
      }
      PW(PW_openOutputFieldElem(o, name, name_length, label, label_length, optype, width > 0 ? V_STRING : V_DOUBLE,
                                target, target_length, feature, value, value_length));
      PW(PW_closeOutputFieldElem(o));
    }
  }
  PW(PW_closeOutputElem(o));
  return 0;
}

int syl_pmml_target(KelContext *ctx, SylPmmlState *s) {
  PmmlObject *o = s->pmml;
  char target[kNameMax];
  int32_t target_length = 0;
  int rc = var_name(ctx, s->target, target, &target_length);
  if (rc != 0) return rc;
  const uint64_t bits = ctx->model_flags & 0xE000000;
  const int32_t optype = bits == 0x2000000 ? V_CONTINUOUS : bits == 0x8000000 ? V_ORDINAL : V_CATEGORICAL;
  const double absent = pw_absent();
  PW(PW_openTargetsElem(o));
  PW(PW_openTargetElem(o, target, target_length, optype));
  if (s->flags & SYL_PMML_INTERVAL) {
    KelTrov *ov = nullptr;
    void *root = nullptr;
    if ((rc = kel198(ctx->tree, &ov)) != 0) return pass(rc);
    if ((rc = kel183(ctx->tree, ov->root_id, &root)) != 0) return pass(rc);
    if ((rc = kel877(ctx->tree, static_cast<KelNode *>(root), 0, nullptr, s->values, nullptr)) != 0) return pass(rc);
    // A root mean of 0 is written: only a missing default is left out.
    PW(PW_addTargetValueElem(o, "", 0, nullptr, 0, absent, s->values[0]));
  } else {
    for (int32_t j = 0; j < s->level_count; ++j) {
      if ((rc = level_text(s, s->levels, j)) != 0) return rc;
      // The stored raw value: a text, or a number (in code order) printed to read back exactly.
      const char *raw = nullptr;
      int32_t raw_length = 0;
      char number[40];
      int32_t table_flags = 0;
      if ((rc = kel615(s->levels, &table_flags)) != 0) return pass(rc);
      if (table_flags & KEL_VCHR_UNFORMATTED_TEXT) {
        if ((rc = kel614(s->levels, j, &raw, &raw_length)) != 0) return pass(rc);
        raw_length = raw != nullptr ? wzstrip(raw, raw_length) : 0;
      } else if ((table_flags & KEL_VCHR_UNFORMATTED_NUMBER) && !(table_flags & KEL_VCHR_ORDER_IN_FORCE)) {
        int32_t capacity = 0;
        double *numbers = nullptr;
        if ((rc = kel617(s->levels, &capacity, &numbers)) != 0) return pass(rc);
        if (numbers != nullptr && j < capacity && !wzmis(numbers[j])) {
          raw_length = number_text(numbers[j], number, sizeof number);
          raw = number;
        }
      }
      const double prior = (s->flags & SYL_PMML_PRIORS) && j < s->classes ? s->priors[j] : absent;
      PW(PW_addTargetValueElem(o, s->text, s->text_length, raw, raw_length, prior, absent));
    }
  }
  PW(PW_closeTargetElem(o));
  PW(PW_closeTargetsElem(o));
  return 0;
}

int syl_pmml_derive_categorical(KelContext *ctx, SylPmmlState *s) {
  if (s->flags & SYL_PMML_NO_IMPORTANCE) return 0;
  PmmlObject *o = s->pmml;
  KelVariableSet *set = ctx->variable_set;
  bool open = false;
  int rc = 0;
  for (int32_t k = 0; k < s->inputs; ++k) {
    if (!listed_input(s, k)) continue;
    const int32_t v = s->input_vars[k];
    int32_t level = 0;
    if ((rc = level_of(ctx, v, &level)) != 0) return rc;
    if (level == 2) continue;
    if (!open) {
      PW(PW_openLocalTransformationsElem(o));
      open = true;
    }
    char name[kNameMax + 2];
    int32_t length = 0;
    if ((rc = var_name(ctx, v, name, &length)) != 0) return rc;
    name[length] = '+';
    name[length + 1] = '-';
    PW(PW_openDerivedFieldElem(o, name, length + 1, nullptr, 0, V_CATEGORICAL, V_INTEGER));
    PW(PW_openApplyElem(o, "VEK-QX-String-Normalize", 23));
    PW(PW_addConstantElemInt(o, 32));
    int32_t raw = 0, width = 0;
    if ((rc = kel656(set, v, &raw, &width)) != 0) return pass(rc);
    KelFormatDescriptor f{};
    rc = kel69a(set, v, &f);
    if (rc < 0) return DSUP_TRACE(rc);
    // An expression that cannot be written leaves a message in the document; the document goes on.
    zpwfmt(o, name, length, raw != 0 ? 2 : 1, f.name, f.nameLength, f.width, f.decimals, 0);
    PW(PW_closeApplyElem(o));
    PW(PW_closeDerivedFieldElem(o));
    PW(PW_openDerivedFieldElem(o, name, length + 2, nullptr, 0, level == 1 ? V_CONTINUOUS : V_CATEGORICAL,
                               V_INTEGER));
    PW(PW_openMapValuesElem(o, "To", 2, nullptr, 0, nullptr, 0));
    PW(PW_addFieldColumnPairElem(o, name, length + 1, "From", 4));
    PW(PW_openInlineTableElem(o));
    void *table = nullptr;
    if ((rc = kel647(set, v, &table)) != 0) return pass(rc);
    auto *t = static_cast<KelLevelTable *>(table);
    if (t == nullptr) return DSUP_RAISE(388);
    int32_t L = 0;
    if ((rc = kel619(t, &L, nullptr, nullptr, nullptr)) != 0) return pass(rc);
    uint8_t *used = nullptr;
    if (level == 0 && L > 0) {
      const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(L)));
      if ((used = static_cast<uint8_t *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
      if ((rc = kel241(ctx, v, L, used, nullptr)) != 0) {
        dsup_free(used);
        return pass(rc);
      }
    }
    for (int32_t j = 1; j < L && rc == 0; ++j) {
      if (used != nullptr && !used[j]) continue;
      if ((rc = level_text(s, t, j)) != 0) break;
      if ((rc = PW_openrowElem(o)) == 0 && (rc = PW_addFromElemStr(o, s->text, s->text_length)) == 0 &&
          (rc = PW_addToElemInt(o, j)) == 0)
        rc = PW_closerowElem(o);
      if (rc != 0) rc = element_failed(rc, __LINE__);
    }
    if (used != nullptr) dsup_free(used);
    if (rc != 0) return rc;
    PW(PW_closeInlineTableElem(o));
    PW(PW_closeMapValuesElem(o));
    PW(PW_closeDerivedFieldElem(o));
  }
  if (open) PW(PW_closeLocalTransformationsElem(o));
  return 0;
}

namespace {

// One entry of a node's rule as read from the path: the field and its values.
struct Entry {
  char field[kNameMax + 2];
  int32_t field_length;
  int32_t variable;
  int32_t level;
  int32_t relation;
  int32_t values;
  int32_t intervals;
  int32_t missing;
};

int simple(SylPmmlState *s, const Entry &e, int32_t op, double value, bool with_value) {
  char text[40];
  int32_t n = 0;
  if (with_value) {
    // Level numbers and bounds both read back exactly.
    n = number_text(value, text, sizeof text);
  }
  PW(PW_addSimplePredicateElem(s->pmml, e.field, e.field_length, op, with_value ? text : nullptr, n));
  return 0;
}

// A level-number field's inclusive upper bound: the largest level code below the rule's bound (the
// path holds the bound less one, which for a cut between two codes is not itself a code).
double upper_level(double v) { return std::ceil(v); }

int range(SylPmmlState *s, const Entry &e, double lo, double hi) {
  PW(PW_openCompoundPredicateElem(s->pmml, V_AND));
  int rc = simple(s, e, V_GREATER_OR_EQUAL, lo, true);
  if (rc == 0)
    rc = e.level == 2 ? simple(s, e, V_LESS_THAN, hi, true) : simple(s, e, V_LESS_OR_EQUAL, upper_level(hi), true);
  if (rc != 0) return rc;
  PW(PW_closeCompoundPredicateElem(s->pmml));
  return 0;
}

// The predicate of one entry with its values.
int entry_predicate(SylPmmlState *s, const Entry &e, const double *v, int32_t n, bool last) {
  PmmlObject *o = s->pmml;
  if (n == 0) {
    if (!last) {
      // Unknown for a missing value, so that the next entry decides it.  An entry that takes every
      // value of its input (the other branch takes only missing values) is true for any value;
      // one that places nothing here is never true.
      PW(PW_openCompoundPredicateElem(o, e.relation == KEL_PATH_REL_ANY ? V_OR : V_AND));
      PW(PW_addSimplePredicateElem(o, e.field, e.field_length, V_EQUAL, "0", 1));
      PW(PW_addSimplePredicateElem(o, e.field, e.field_length, V_NOT_EQUAL, "0", 1));
      PW(PW_closeCompoundPredicateElem(o));
      return 0;
    }
    const int32_t op = e.relation == KEL_PATH_REL_MISSING_ONLY ? V_IS_MISSING : V_IS_NOT_MISSING;
    return simple(s, e, op, 0, false);
  }
  if (e.relation == KEL_PATH_REL_LIST) {
    if (e.level != 0 && n > 1) return DSUP_RAISE(319);
    if (n > 1) PW(PW_openCompoundPredicateElem(o, V_OR));
    for (int32_t i = 0; i < n; ++i) {
      int rc = simple(s, e, V_EQUAL, v[i], true);
      if (rc != 0) return rc;
    }
    if (n > 1) PW(PW_closeCompoundPredicateElem(o));
    return 0;
  }
  if (e.level == 0) return DSUP_RAISE(319);
  const bool ordinal = e.level != 2;
  // Ranges of an interval or ordinal rule: the values are the bounds in order.
  const bool several = e.intervals > 1;
  if (several) PW(PW_openCompoundPredicateElem(o, V_OR));
  // Each interval is an upper bound (the first of a rule open below), a lower bound (the last of
  // a rule open above) or a closed-open range.
  const bool open_below = e.relation == KEL_PATH_REL_UPTO_LEVEL || e.relation == KEL_PATH_REL_BELOW ||
                          e.relation == KEL_PATH_REL_ANY;
  const bool open_above = e.relation == KEL_PATH_REL_FROM || e.relation == KEL_PATH_REL_ANY;
  if (!open_below && !open_above && e.relation != KEL_PATH_REL_RANGE) return DSUP_RAISE(387);
  int32_t at = 0;
  int rc = 0;
  for (int32_t r = 0; r < e.intervals && rc == 0; ++r) {
    if (r == 0 && open_below) {
      if (at >= n) rc = DSUP_RAISE(387);
      else if (ordinal) rc = simple(s, e, V_LESS_OR_EQUAL, upper_level(v[at]), true);
      else rc = simple(s, e, V_LESS_THAN, v[at], true);
      at += 1;
    } else if (r == e.intervals - 1 && open_above) {
      rc = at < n ? simple(s, e, V_GREATER_OR_EQUAL, v[at], true) : DSUP_RAISE(387);
      at += 1;
    } else {
      rc = at + 1 < n ? range(s, e, v[at], v[at + 1]) : DSUP_RAISE(387);
      at += 2;
    }
  }
  if (rc != 0) return rc;
  if (several) PW(PW_closeCompoundPredicateElem(o));
  return 0;
}

// Reads entry k of the rule leading into node id into e and its values into the state's value list.
int read_entry(KelContext *ctx, SylPmmlState *s, int32_t id, int32_t k, Entry *e, double **values) {
  KelPath *p = s->path;
  int rc = kel231(p);
  if (rc == 0) rc = kel239(p, ctx, id, k, 32767);
  if (rc != 0) return pass(rc);
  int32_t variable = 0, kind = 0, count = 0, missing = 0, relation = 0, intervals = 0;
  if ((rc = kel233(p, nullptr, nullptr, &variable, &kind, &count, &missing, &relation, &intervals, nullptr,
                   nullptr)) != 0)
    return pass(rc);
  e->variable = variable;
  e->relation = relation;
  e->values = count;
  e->intervals = intervals < 1 ? 1 : intervals;
  e->missing = missing;
  if ((rc = level_of(ctx, variable, &e->level)) != 0) return rc;
  int32_t length = 0;
  rc = kel236(p, kNameMax, e->field, &length);
  if (rc < 0) return DSUP_TRACE(rc);
  length = wzstrip(e->field, length < kNameMax ? length : kNameMax);
  if (e->level != 2) {
    e->field[length++] = '+';
    e->field[length++] = '-';
  }
  e->field_length = length;
  *values = nullptr;
  if (count <= 0) return 0;
  const int64_t bytes = static_cast<int64_t>(kel731(8 * static_cast<uint64_t>(count)));
  auto *v = static_cast<double *>(dsup_alloc(bytes));
  if (v == nullptr) return DSUP_NOMEM(bytes);
  int32_t n = 0;
  double x = 0;
  int32_t got = 0;
  for (rc = kel232(p, 0, nullptr, &got, &x); rc == 0 && n < count; rc = kel234(p, 0, nullptr, &got, &x)) v[n++] = x;
  if (rc < 0) {
    dsup_free(v);
    return DSUP_TRACE(rc);
  }
  e->values = n;
  *values = v;
  return 0;
}

}  // namespace

int syl_pmml_rule(KelContext *ctx, SylPmmlState *s, KelNode *node, KelNgen *x) {
  (void)node;
  PmmlObject *o = s->pmml;
  if (x->parent_id < 1) {
    PW(PW_addTrueElem(o));
    return 0;
  }
  int32_t surrogates = 0;
  int rc = kel23a(ctx, x->node_id, &surrogates);
  if (rc != 0) return pass(rc);
  Entry primary{};
  double *values = nullptr;
  bool wrapped = false;
  int32_t primary_setting = 0;
  for (int32_t k = 0; k <= surrogates && rc == 0; ++k) {
    Entry e{};
    if ((rc = read_entry(ctx, s, x->node_id, k, &e, &values)) != 0) break;
    if (k == 0) {
      primary = e;
      if ((rc = missing_setting(ctx, e.variable, &primary_setting)) != 0) break;
      wrapped = surrogates > 0 || (e.relation != KEL_PATH_REL_ANY && e.relation != KEL_PATH_REL_MISSING_ONLY &&
                                   primary_setting != KEL_MV_DISTRIBUTE);
      if (wrapped && (rc = PW_openCompoundPredicateElem(o, V_SURROGATE)) != 0) rc = element_failed(rc, __LINE__);
    }
    if (rc == 0) rc = entry_predicate(s, e, values, e.values, k == surrogates);
    if (values != nullptr) dsup_free(values);
    values = nullptr;
  }
  if (rc != 0) return rc;
  if (!wrapped) return 0;
  if (primary_setting != KEL_MV_DISTRIBUTE) {
    if (primary.missing == 1) {
      // The level-number field of a class input (nominal or ordinal) is missing for a level the
      // tree does not know as well, which goes where a missing value goes.
      if ((rc = simple(s, primary, V_IS_MISSING, 0, false)) != 0) return rc;
    } else {
      PW(PW_addFalseElem(o));
    }
  }
  PW(PW_closeCompoundPredicateElem(o));
  return 0;
}

namespace {

int node_element(KelContext *ctx, SylPmmlState *s, int32_t id) {
  PmmlObject *o = s->pmml;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return pass(rc);
  auto *node = static_cast<KelNode *>(cap);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return pass(rc);
  const bool interval = (s->flags & SYL_PMML_INTERVAL) != 0;
  double count = 0;
  if ((rc = kel877(ctx->tree, node, interval ? 0 : s->level_count, nullptr, s->values, &count)) != 0) return pass(rc);
  char number[64];
  const char *score = number;
  int32_t score_length = 0;
  if (interval) {
    // The predicted value reads back exactly ("*" when it has no text).
    score_length = number_text(s->values[0], number, sizeof number);
    if (score_length <= 0) {
      number[0] = '*';
      score_length = 1;
    }
  } else {
    KelNode *used = nullptr;
    void *stats = nullptr;
    if ((rc = kel_score_used_stats(ctx->tree, node, &used, &stats)) != 0) return pass(rc);
    KelNgen *ux = x;
    if (used != nullptr && (rc = kel160(used, &ux)) != 0) return pass(rc);
    const int32_t predicted = ux->predicted_class;
    if (predicted < 0 || predicted >= s->level_count) return DSUP_RAISE(387);
    if ((rc = level_text(s, s->levels, predicted)) != 0) return rc;
    score = s->text;
    score_length = s->text_length;
  }
  char id_text[16];
  const int id_length = std::snprintf(id_text, sizeof id_text, "%i", static_cast<int>(id));
  PW(PW_openNodeElem(o, id_text, id_length, score, score_length, count > 0 ? count : pw_absent()));
  if ((rc = syl_pmml_rule(ctx, s, node, x)) != 0) return rc;
  if (!interval) {
    // The confidences are the posteriors as the scoring pass gives them (adjusted by the priors);
    // the record counts are the node's own class counts.
    const double *confidence = s->values;
    if (s->factors != nullptr) {
      if ((rc = kel877(ctx->tree, node, s->level_count, s->factors, s->adjusted, nullptr)) != 0) return pass(rc);
      confidence = s->adjusted;
    }
    for (int32_t j = 0; j < s->level_count; ++j) {
      if ((rc = level_text(s, s->levels, j)) != 0) return rc;
      PW(PW_addScoreDistributionElem(o, s->text, s->text_length, count * s->values[j], confidence[j]));
    }
  }
  return 0;
}

int document(KelContext *ctx, CodeWriter *writer, SylPmmlState *s) {
  int rc = kel559(ctx, 0);
  if (rc != 0) return pass(rc);
  if ((rc = syl_pmml_struct_init(ctx, writer, s)) != 0) return rc;
  int64_t bytes = 0;
  kel230(&bytes);
  s->path_bytes = bytes;
  const int64_t size = static_cast<int64_t>(kel731(static_cast<uint64_t>(bytes)));
  if ((s->path = static_cast<KelPath *>(dsup_alloc(size))) == nullptr) return DSUP_NOMEM(size);
  if ((rc = kel238(s->path, bytes)) != 0) {
    dsup_free(s->path);
    s->path = nullptr;
    return DSUP_TRACE(rc);
  }
  const int st = zcodopn(writer, nullptr);
  if (st < 0) return DSUP_RAISE(298);
  // Routing failed: there is nowhere to write the document.
  if (st >= 1000) return st;
  if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  if ((s->pmml = zpwGetPmmlObj(V_TREE_MODEL, nullptr)) == nullptr) return DSUP_RAISE(387);
  writer->pmml_document = s->pmml;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return pass(rc);
  PmmlObject *o = s->pmml;
  const int32_t branches = g->maximum_branches > 0 ? g->maximum_branches : g->largest_rule_branches;
  PW(PW_openTreeModelElem(o, nullptr, 0, (s->flags & SYL_PMML_INTERVAL) ? V_REGRESSION : V_CLASSIFICATION,
                          nullptr, 0, (s->flags & SYL_PMML_DISTRIBUTE) ? V_WEIGHTED_CONFIDENCE : 0, 0,
                          branches == 2 ? V_BINARY_SPLIT : V_MULTI_SPLIT, pw_absent()));
  if ((rc = syl_pmml_miningschema(ctx, s)) != 0) return rc;
  if ((rc = syl_pmml_output(ctx, s)) != 0) return rc;
  if ((rc = syl_pmml_target(ctx, s)) != 0) return rc;
  if ((rc = syl_pmml_derive_categorical(ctx, s)) != 0) return rc;
  for (int32_t id = 0;;) {
    int32_t event = 0, node_id = 0, branch = 0;
    rc = kel547(ctx->tree, id, 0, &event, &node_id, &branch);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) break;
    id = node_id;
    if ((event == 3 || event == 4) && (rc = node_element(ctx, s, node_id)) != 0) return rc;
    if (event == 2 || event == 4) PW(PW_closeNodeElem(o));
  }
  DecisionMatrix *decisions = nullptr;
  rc = kel79d(ctx, writer, &decisions);
  if (rc == 0) {
    const int closed = PW_closeTreeModelElem(o);
    if (closed != 0) rc = element_failed(closed, __LINE__);
  }
  // The document is complete only when it was written whole.
  if (rc == 0 && zpwFlushPmmlObj(o) != 0) rc = DSUP_RAISE(298);
  if (decisions != nullptr) {
    const int freed = kel79e(ctx, decisions);
    if (rc == 0 && freed != 0) rc = pass(freed);
  }
  return pass(rc);
}

}  // namespace

int syl621(KelContext *ctx, CodeWriter *writer) {
  SylPmmlState s{};
  int rc = document(ctx, writer, &s);
  // A failed document leaves no file behind; the writer's routing, line size and MISSING are given
  // back on every path.
  if (rc != 0) writer->discard = 1;
  const int closed = zcodcls(writer);
  if (rc == 0 && closed != 0) rc = closed;
  writer->pmml_document = nullptr;
  syl_pmml_struct_free(&s);
  return rc;
}
