// The rows of one node of a saved model: the node rows with the id blocks of its rules, its
// statistics, its rules, its node model and, in an option tree, its option rows; and the HIGH
// NODE ID row that precedes the first node of a stream.
#define DSUP_MODULE "kelsaven"
#include <climits>
#include <cstring>
#include <initializer_list>

#include "dsup/vekds.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwbay.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelrule.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Writes a node as a run of row groups, each closed by an END row. kel945 runs the sequence:
// kel938 settles the next free rule id, node_rows writes the node and reserves id blocks for its
// rules, statistics_rows follows, and rule_rows then spends the reserved ids through kel951. A
// node model and option rows come last where they apply. The writer's next_id is the state these
// steps share, so node_rows and rule_rows must agree on the order and number of rules. This mask
// picks the node flags that are saved.
constexpr uint32_t kSavedNodeFlags = 0x641C;
constexpr uint32_t kTrovValidation = 0x1000;
constexpr double kWorthCeiling = 1.3407807929943e+154;  // bits 0x5FF0000000000087


// Returns null for a policy outside 1 to 9; index 0 is a filler so that a policy number can index
// the table directly.
const char *policy_label(int32_t policy) {
  static const char *const labels[] = {nullptr, "MISS DISTRIBUTE", "MISS USEINSEARCH", "MISS BEST BRANCH",
                                       "MISS BIG BRANCH", "MISS NO BRANCH", "MISS FIRSTBRANCH", "MISS LAST BRANCH",
                                       "MISS SEPARATE", "MISS SEPIFANY"};
  return policy >= 1 && policy <= 9 ? labels[policy] : nullptr;
}

// The code is stored as a double in the rule's value area, hence the cast. A null result marks a
// code with no text, which check_rule uses to refuse the rule.
const char *operator_text(double code) {
  switch (static_cast<int32_t>(code)) {
    case KEL_REL_LT: return "<";
    case KEL_REL_LE: return "<=";
    case KEL_REL_GE: return ">=";
    case KEL_REL_GT: return ">";
    case KEL_REL_ALL: return "*";
    default: return nullptr;
  }
}

// Paired rows: the validation value, or 0 when the run has no validation data (role count 2).
double paired(int32_t role_count, double value) { return role_count == 2 ? 0.0 : value; }

// Writes training values in X and validation values in Y. The positive results of the getters are
// accepted here; only negative ones stop the write.
int save_node_interval(KelModelWriter *w, int32_t id, KelIntervalNodeStats *s, int32_t role_count) {
  double train_n = 0, train_w = 0, ignored = 0, valid_n = 0, valid_w = 0;
  int rc = kel333(s, &train_n, &train_w, &ignored, &valid_n, &valid_w);
  if (rc < 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, id, train_n, paired(role_count, valid_n), "NOBS")) != 0) return DSUP_TRACE(rc);
  // The statistics' third training value counts the rows that reached the node, not the
  // frequency that was ignored: there is no ignored-frequency total to write, and the reader
  // takes a missing row as a total of 0.
  (void)ignored;
  if ((rc = kel_save_row(w, id, train_w, paired(role_count, valid_w), "SUMW")) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_save_row(w, id, s->train_bound, paired(role_count, s->valid_bound), "MAXERR")) != 0)
    return DSUP_TRACE(rc);
  int32_t d = 0, dv = 0;
  double *means = nullptr, *spreads = nullptr, *costs = nullptr, *weights = nullptr;
  double *vmeans = nullptr, *vspreads = nullptr, *vcosts = nullptr, *vweights = nullptr;
  // The training side's d sets the number of rows, while dv merely limits reads of the validation
  // arrays. With d = 3 and dv = 2, the third row has no validation value to read.
  if ((rc = kel343(s, &d, &means, &spreads, &costs, &weights)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel349(s, &dv, &vmeans, &vspreads, &vcosts, &vweights)) < 0) return DSUP_TRACE(rc);
  auto value = [&](const double *v, int32_t i) { return v != nullptr ? v[i] : missing; };
  // paired is applied last, so a run without validation data gets 0 in Y even where the array is
  // null or too short.
  auto valid = [&](const double *v, int32_t i) { return paired(role_count, i < dv ? value(v, i) : missing); };
  for (int32_t i = 0; i < d; ++i)
    if ((rc = kel_save_row(w, id, value(means, i), valid(vmeans, i), "AVERAGE")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < d; ++i)
    if ((rc = kel_save_row(w, id, value(spreads, i), valid(vspreads, i), "ASE")) != 0) return DSUP_TRACE(rc);
  // Decision costs are written only for a sink that asks for them.
  if (w->sink & KEL_SINK_DECISION_COSTS)
    for (int32_t i = 0; i < d; ++i)
      if ((rc = kel_save_row(w, id, value(costs, i), valid(vcosts, i), "COSTVAR")) != 0) return DSUP_TRACE(rc);
  int present = 0;
  if ((rc = kel332(s, &present)) < 0) return DSUP_TRACE(rc);
  // Needs both the present mark and an array; if either is lacking the rows are left out rather
  // than filled with missing values.
  if (present && weights != nullptr)
    for (int32_t i = 0; i < d; ++i)
      if ((rc = kel_save_row(w, id, weights[i], valid(vweights, i), "SUMW DECISION")) != 0) return DSUP_TRACE(rc);
  return DSUP_TRACE(kel_save_row(w, id, 0, missing, "END"));
}

// Writes the class-target statistics of one node. Without a class target, d and flags stay 0,
// which drops the SUMW PRIORS, COSTVAR and BYDECISION rows but keeps the totals and counts.
int save_node_nominal(KelContext *ctx, KelModelWriter *w, int32_t id, KelClassTarget *ct, KelClassNodeStats *s,
                      KelNgen *x, int32_t role_count) {
  const double missing = dsup_missing();
  int32_t n = 0, groups = 0, state = 0, d = 0;
  uint32_t flags = 0;
  int rc = kel482(s, &n, &groups, &state);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ct != nullptr && (rc = kel505(ct, nullptr, &d, &flags)) != 0) return DSUP_TRACE(rc);
  double train_n = 0, train_w = 0, ignored = 0, valid_n = 0, valid_w = 0;
  if ((rc = kel483(s, &train_n, &train_w, &ignored, &valid_n, &valid_w)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_save_row(w, id, train_n, paired(role_count, valid_n), "NOBS")) != 0 ||
      (rc = kel_save_row(w, id, train_w, paired(role_count, valid_w), "SUMW")) != 0)
    return DSUP_TRACE(rc);
  // These two weights come from the node's general statistics, not from the class statistics that
  // supply the rows above.
  if ((flags & 0x1) || (flags & 0x8)) {
    if ((rc = kel_save_row(w, id, x->train_weight, paired(role_count, x->valid_weight), "SUMW PRIORS")) != 0)
      return DSUP_TRACE(rc);
  }
  double t_first = 0, t_hits = 0, t_second = 0, v_first = missing, v_hits = missing, v_second = missing;
  double *t_tally = nullptr, *v_tally = nullptr;
  // State 1 brings a tally by decision, state 2 the two model sums; both write NCORRECT. In
  // another state t_tally stays null, so the BYDECISION rows are skipped as well.
  if (state == 1 || state == 2) {
    rc = kel492(s, &t_first, &t_hits, &t_second, state == 1 ? &t_tally : nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    // Result 316 drops the tally but keeps the three totals, so NCORRECT is still written.
    if (rc == 316) t_tally = nullptr;
    rc = kel498(s, &v_first, &v_hits, &v_second, state == 1 ? &v_tally : nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    // A positive result here discards the whole validation side. Y then becomes missing, or 0
    // through paired when the run has no validation data.
    if (rc != 0) {
      v_first = v_hits = v_second = missing;
      v_tally = nullptr;
    }
    if ((rc = kel_save_row(w, id, t_hits, paired(role_count, v_hits), "NCORRECT")) != 0) return DSUP_TRACE(rc);
    if (state == 2 && ((rc = kel_save_row(w, id, t_first, paired(role_count, v_first), "MODEL F")) != 0 ||
                       (rc = kel_save_row(w, id, t_second, paired(role_count, v_second), "MODEL SSE")) != 0))
      return DSUP_TRACE(rc);
  }
  double *counts = nullptr, *second = nullptr, *costs = nullptr, *vcounts = nullptr, *vcosts = nullptr;
  if ((rc = kel493(s, &counts, &second, &costs)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel499(s, &vcounts, &vcosts)) < 0) return DSUP_TRACE(rc);
  auto value = [&](const double *v, int32_t i) { return v != nullptr ? v[i] : missing; };
  int32_t treatment = -1;
  // The result, not the number returned in treatment, decides the layout: 0 writes the COUNT BY
  // TREAT cells, a positive result writes plain counts by class.
  rc = kel653(ctx->variable_set, 9, &treatment);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    int32_t cells = 0, vcells = 0;
    double *table = nullptr, *vtable = nullptr;
    if ((rc = kel478(s, &cells, &table)) < 0 || (rc = kel477(s, &vcells, &vtable)) < 0) return DSUP_TRACE(rc);
    // The training table sets the number of cells; a shorter validation table leaves Y missing in
    // the cells past its end.
    for (int32_t i = 0; i < cells; ++i)
      if ((rc = kel_save_row(w, id, value(table, i), paired(role_count, i < vcells ? value(vtable, i) : missing),
                             "COUNT BY TREAT")) != 0)
        return DSUP_TRACE(rc);
  } else {
    for (int32_t i = 0; i < n; ++i)
      if ((rc = kel_save_row(w, id, value(counts, i), paired(role_count, value(vcounts, i)), "COUNT")) != 0)
        return DSUP_TRACE(rc);
  }
  // The missing test comes first so that a missing total is not compared with 0. These rows have
  // no validation partner, so Y is missing in each.
  if (!wzmis(ignored) && ignored > 0 && role_count > 0)
    for (int32_t i = 0; i < n; ++i)
      if ((rc = kel_save_row(w, id, value(second, i), missing, "IGNORING FREQ")) != 0) return DSUP_TRACE(rc);
  if (w->sink & KEL_SINK_DECISION_COSTS)
    for (int32_t i = 0; i < d; ++i)
      if ((rc = kel_save_row(w, id, value(costs, i), paired(role_count, value(vcosts, i)), "COSTVAR")) != 0)
        return DSUP_TRACE(rc);
  if (state == 1 && t_tally != nullptr)
    for (int32_t i = 0; i < d; ++i) {
      // Unlike the paired rows, this one shows missing instead of 0 when there is no validation
      // data.
      const double v = role_count == 2 || v_tally == nullptr ? missing : v_tally[i];
      if ((rc = kel_save_row(w, id, t_tally[i], v, "BYDECISION")) != 0) return DSUP_TRACE(rc);
    }
  return DSUP_TRACE(kel_save_row(w, id, 0, missing, "END"));
}

// Two values a row, the last row's Y missing when the count is odd.
int pairs(KelModelWriter *w, int32_t id, const double *values, int32_t count, const char *label) {
  for (int32_t k = 0; k < count; k += 2) {
    int rc = kel_save_row(w, id, values[k], k + 1 < count ? values[k + 1] : dsup_missing(), label);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// The class count selects the layout. With classes the group holds NCLASSES and the parameters;
// without them it drops NCLASSES and adds the SUM FW Y values after the parameters.
int kel_save_node_wbay(KelModelWriter *w, int32_t id, KelNaiveBayesModel *m) {
  int32_t type = 0, variables = 0, classes = 0, size = 0, complete = 0;
  int rc = kel263(m, &type, &variables, &classes, &size, &complete);
  if (rc < 0) return DSUP_TRACE(rc);
  int32_t *numbers = nullptr, *levels = nullptr;
  double *weights = nullptr, *sums = nullptr;
  if ((rc = kel264(m, nullptr, nullptr, &numbers, &levels, &weights, &sums)) < 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, id, variables, size, classes > 0 ? "WING NAIVE BAYES" : "WING WEIGHTEDAVE")) != 0)
    return DSUP_TRACE(rc);
  if (classes > 0 && (rc = kel_save_row(w, id, classes, missing, "NCLASSES")) != 0) return DSUP_TRACE(rc);
  // size counts values, not rows: a size of 5 gives three PARAM rows, the last with Y missing.
  if ((rc = pairs(w, id, weights, size, "PARAM")) != 0) return rc;
  if (classes <= 0 && (rc = pairs(w, id, sums, size, "SUM FW Y")) != 0) return rc;
  return DSUP_TRACE(kel_save_row(w, id, 0, missing, "END"));
}

// A positive category count makes this a WING LOGIT group with an NCLASSES row; otherwise it is
// WING REGRESSION. The coefficients follow in pairs in both cases.
int kel_save_node_wreg(KelModelWriter *w, int32_t id, KelNodeRegressionModel *m) {
  int32_t type = 0, inputs = 0, categories = 0, positive = 0, columns = 0, parameters = 0, capacity = 0, fitted = 0;
  double total = 0, ase = 0;
  int rc = kel134(m, &type, &inputs, &categories, &positive, &columns, &parameters, &capacity, &fitted, &total, &ase);
  if (rc < 0) return DSUP_TRACE(rc);
  double *coefficients = nullptr;
  if ((rc = kel135(m, nullptr, nullptr, nullptr, nullptr, nullptr, &coefficients)) < 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, id, inputs, parameters, categories > 0 ? "WING LOGIT" : "WING REGRESSION")) != 0)
    return DSUP_TRACE(rc);
  if (categories > 0 && (rc = kel_save_row(w, id, categories, positive, "NCLASSES")) != 0) return DSUP_TRACE(rc);
  // The totals are left out, not written as 0 or missing, unless the model is fitted and its total
  // is a known positive number.
  if (fitted && !wzmis(total) && total > 0 && (rc = kel_save_row(w, id, total, ase, "SUM F AND ASE")) != 0)
    return DSUP_TRACE(rc);
  if ((rc = pairs(w, id, coefficients, parameters, "COEFFICIENT")) != 0) return rc;
  return DSUP_TRACE(kel_save_row(w, id, 0, missing, "END"));
}

// A rule the reader cannot take back is refused before any of its rows is written.
int check_rule(const KelRule *r) {
  // Both ends of the range are accepted, so agreements of 0 and 1 pass.
  if (r->flags & KEL_RULE_SURROGATE) {
    if (wzmis(r->agreement) || r->agreement < 0 || r->agreement > 1)
      return dsup_named(DSUP_RAISE(323), "surrogate rule on input %d without an agreement", r->input);
  }
  // Interval and ordinal rules keep their operator code as the first double of the value area. A
  // nominal rule is matched by level codes instead, so it has no operator to check.
  if (r->kind != KEL_RULE_NOMINAL) {
    const double code = reinterpret_cast<const double *>(reinterpret_cast<const char *>(r) + r->value_area_offset)[0];
    if (operator_text(code) == nullptr) return DSUP_RAISE(387);
  }
  // Distribution over branches writes one share per branch, which needs at least one branch.
  if (r->policy == KEL_MV_DISTRIBUTE && r->branches <= 0) return DSUP_RAISE(388);
  return 0;
}

// A null block after a successful call becomes error 387, so a return of 0 means that *table can
// be used without a further test.
int level_table_of(KelContext *ctx, int32_t v, KelLevelTable **table) {
  void *block = nullptr;
  int rc = kel647(ctx->variable_set, v, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(block);
  return *table == nullptr ? DSUP_RAISE(387) : 0;
}

}  // namespace

double kel_save_worth(double worth) {
  // Missing is tested before the size, so a value that is already missing passes through with its
  // own bits instead of being turned into .I.
  if (wzmis(worth) || worth < kWorthCeiling) return worth;
  const uint64_t bits = vek_special_missing_bits('I');
  double out;
  // Copying the bytes keeps the exact bit pattern; assigning the integer would convert it to a
  // number.
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Writes one finished rule as a group under the given id. The refusals for a bad block, an
// unfinished rule or unusable content come before the first row, so those failures leave no
// partial group behind.
int kel951(KelContext *ctx, KelModelWriter *writer, int32_t id, KelRule *rule, int32_t price_count,
           double price_worth) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  if (rule == nullptr || !kel_save_tagged(rule, KEL_RULE_TAG)) return DSUP_RAISE(390);
  const KelRule *r = rule;
  if (!(r->flags & KEL_RULE_FINISHED)) return DSUP_RAISE(320);
  int rc = check_rule(r);
  if (rc != 0) return rc;
  const bool surrogate = (r->flags & KEL_RULE_SURROGATE) != 0;
  const int32_t t = r->branches;
  const double missing = dsup_missing();
  // The flag alone is not enough: a zero offset means there is no proportion area to read.
  const bool shares = (r->flags & KEL_RULE_PROPORTIONS) != 0 && r->proportions_offset != 0;
  // A caller's table refuses a distributing rule that has no shares; other sinks accept it and get
  // one row with both values missing. The test stands here so that it comes before the first row.
  if (r->policy == KEL_MV_DISTRIBUTE && !shares && (w->sink & KEL_SINK_CALLER_TABLE)) return DSUP_RAISE(387);
  const char *kind = r->kind == KEL_RULE_INTERVAL ? "INTERVAL" : r->kind == KEL_RULE_NOMINAL ? "NOMINAL" : "ORDINAL";
  int32_t categories = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  if (r->kind == KEL_RULE_NOMINAL && (rc = kel112(r, nullptr, &categories, &counts, &codes)) != 0)
    return DSUP_TRACE(rc);
  // Y depends on the kind: missing for interval, the category count for nominal, and the number of
  // cuts for ordinal. An ordinal rule with 3 branches writes 2.
  const double kind_y = r->kind == KEL_RULE_INTERVAL ? missing : r->kind == KEL_RULE_NOMINAL ? categories : t - 1;
  if ((rc = kel_save_row(w, id, t, kind_y, kind)) != 0) return DSUP_TRACE(rc);
  const double worth = kel_save_worth(r->worth);
  // A rule without an input still gets its worth row, with Y 0 and an empty text, so the row's
  // place in the group is kept.
  if (r->input > 0) {
    char name[32];
    int32_t length = 0;
    if ((rc = kel663(ctx->variable_set, r->input, 32, &length, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_save_text(w, id, worth, length, name)) != 0) return rc;
  } else if ((rc = kel_save_row(w, id, worth, 0, "")) != 0) {
    return DSUP_TRACE(rc);
  }
  if (price_worth >= 0 && (rc = kel_save_row(w, id, worth, price_count, "WORTH BY PRICE")) != 0) return DSUP_TRACE(rc);
  // A surrogate shows its agreement in this position; another rule shows its largest branch, and
  // only when that branch is known and not negative.
  if (surrogate) {
    if ((rc = kel_save_row(w, id, r->agreement, missing, "CONCORDANCE")) != 0) return DSUP_TRACE(rc);
  } else if ((r->flags & KEL_RULE_LARGEST_KNOWN) && r->largest_branch >= 0) {
    if ((rc = kel_save_row(w, id, r->largest_branch, r->largest_share, "MAX BRANCH")) != 0) return DSUP_TRACE(rc);
  }
  if (r->policy == KEL_MV_DISTRIBUTE) {
    if (!shares) {
      if ((rc = kel_save_row(w, id, missing, missing, "MISS DISTRIBUTE")) != 0) return DSUP_TRACE(rc);
    } else {
      for (int32_t b = 1; b <= t; ++b) {
        double share = 0;
        // A positive result is not an error here, and the branch still gets its row. The RULE
        // DISTRIBUTE loop below stops at such a result instead.
        if ((rc = kel09b(r, b, 1, &share)) < 0) return DSUP_TRACE(rc);
        if ((rc = kel_save_row(w, id, b, share, "MISS DISTRIBUTE")) != 0) return DSUP_TRACE(rc);
      }
    }
  } else if (surrogate) {
    // A surrogate that does not distribute has its own missing-value policy left out of the stream
    // and travels as MISS NO BRANCH.
    if ((rc = kel_save_row(w, id, 0, missing, "MISS NO BRANCH")) != 0) return DSUP_TRACE(rc);
  } else {
    const char *label = policy_label(r->policy);
    if (label == nullptr) label = "MISS DISTRIBUTE";  // unreachable: policies are 1 to 9
    // No missing-value branch travels as branch 0, which the reader takes as none.
    if ((rc = kel_save_row(w, id, 0, r->missing_branch >= 1 ? r->missing_branch : 0, label)) != 0)
      return DSUP_TRACE(rc);
    // Shares of a rule with another policy are extra rows that go out from format version 10 on;
    // an older format omits them.
    if (kel_save_version(ctx) >= 10 && shares) {
      for (int32_t b = 1; b <= t; ++b) {
        double share = 0;
        rc = kel09b(r, b, 1, &share);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc != 0) break;
        if ((rc = kel_save_row(w, id, b, share, "RULE DISTRIBUTE")) != 0) return DSUP_TRACE(rc);
      }
    }
  }
  // Negative means unset, while 0 is a real setting and is written.
  const bool decimals_set = r->decimals >= 0 && r->decimals != INT32_MIN;
  // A searched rule carries its decimals in the SEARCHED row, or missing when unset, so it gets no
  // DECIMALS row of its own.
  if (r->flags & KEL_RULE_SEARCHED) {
    if ((rc = kel_save_row(w, id, decimals_set ? r->decimals : missing, missing, "SEARCHED")) != 0)
      return DSUP_TRACE(rc);
  } else if (decimals_set && (rc = kel_save_row(w, id, r->decimals, missing, "DECIMALS")) != 0) {
    return DSUP_TRACE(rc);
  }
  if (r->kind == KEL_RULE_NOMINAL) {
    KelLevelTable *table = nullptr;
    if ((rc = level_table_of(ctx, r->input, &table)) != 0) return rc;
    // at runs on across the branches because codes is one flat list. With counts {2, 1}, branch 1
    // takes codes[0] and codes[1], and branch 2 takes codes[2].
    int32_t at = 0;
    for (int32_t b = 1; b <= t; ++b) {
      for (int32_t k = 0; k < counts[b - 1]; ++k, ++at) {
        // kel928 is given only the writer, the table and the code, so the row's id and X must be
        // set on the writer before each call.
        w->id = id;
        w->x = b;
        if ((rc = kel928(w, table, codes[at])) != 0) return DSUP_TRACE(rc);
      }
    }
  } else {
    int32_t n = 0;
    const double *cuts = nullptr, *map = nullptr;
    if ((rc = kel118(r, &n, &cuts, &map)) != 0) return DSUP_TRACE(rc);
    const double code = reinterpret_cast<const double *>(reinterpret_cast<const char *>(r) + r->value_area_offset)[0];
    KelLevelTable *table = nullptr;
    if (r->kind == KEL_RULE_ORDINAL && (rc = level_table_of(ctx, r->input, &table)) != 0) return rc;
    for (int32_t j = 1; j <= n; ++j) {
      // A surrogate may send its intervals to the branches in another order, so X comes from map
      // when there is one. Otherwise cut j simply belongs to branch j.
      const double x = surrogate && map != nullptr ? map[j - 1] : j;
      if (r->kind == KEL_RULE_INTERVAL) {
        if ((rc = kel_save_row(w, id, x, cuts[j - 1], operator_text(code))) != 0) return DSUP_TRACE(rc);
      } else if (wzmis(cuts[j - 1])) {
        // A missing cut of an ordinal rule has no level to look up, so it is written with an empty
        // text and keeps its place among the cuts.
        if ((rc = kel_save_row(w, id, x, missing, "")) != 0) return DSUP_TRACE(rc);
      } else {
        w->id = id;
        w->x = x;
        if ((rc = kel928(w, table, cuts[j - 1])) != 0) return DSUP_TRACE(rc);
      }
    }
    // n cuts make n + 1 intervals, so the last map entry has no cut to travel with. With one cut
    // and map {2, 1}, the cut row has X 2 and this row has X 1.
    if (surrogate && map != nullptr && (rc = kel_save_row(w, id, map[n], missing, "")) != 0) return DSUP_TRACE(rc);
  }
  return DSUP_TRACE(kel_save_row(w, id, 0, missing, "END"));
}

// The block is cast without a tag check, so the caller must pass interval statistics;
// statistics_rows makes that check itself before calling the inner function.
int kel_save_node_interval(KelModelWriter *writer, int32_t id, void *stats, int32_t role_count) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  return save_node_interval(w, id, static_cast<KelIntervalNodeStats *>(stats), role_count);
}

int kel_save_node_nominal(KelContext *ctx, KelModelWriter *writer, int32_t id, void *target, void *stats,
                          KelNgen *ngen, int32_t role_count) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  // A target that is null or carries another tag is passed on as null, which leaves out the rows
  // that depend on a class target.
  auto *ct = kel_save_tagged(target, KEL_CLAT_TAG) ? static_cast<KelClassTarget *>(target) : nullptr;
  return save_node_nominal(ctx, w, id, ct, static_cast<KelClassNodeStats *>(stats), ngen, role_count);
}

// Settles the first free rule id once for a writer. INT32_MIN marks it as unset; after that, later
// calls write no row and a caller's *next_id is overwritten with the writer's value.
int kel938(KelContext *ctx, KelModelWriter *writer, int32_t *next_id) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(342);
  if (w->next_id == INT32_MIN) {
    // A positive id from the caller is taken over without a HIGH NODE ID row.
    if (next_id != nullptr && *next_id > 0) {
      w->next_id = *next_id;
    } else {
      KelTgen *g = nullptr;
      int rc = kel550(ctx->tgen, &g);
      if (rc != 0) return DSUP_TRACE(rc);
      if ((rc = kel_save_row(w, -17, g->largest_id, dsup_missing(), "HIGH NODE ID")) != 0) return DSUP_TRACE(rc);
      // Rule ids continue above the node ids: a largest id of 40 is written in the row, and the
      // first rule gets 41.
      w->next_id = g->largest_id + 1;
    }
  }
  if (next_id != nullptr) *next_id = w->next_id;
  return 0;
}

namespace {

// Writes the node's own group and reserves ids for its rules without writing them. The caller must
// note next_id beforehand, because this function moves it past the reserved blocks.
int node_rows(KelContext *ctx, KelModelWriter *w, int32_t id, KelNode *node, int32_t mode, const KelTgen *g) {
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  // A graft is written under the fixed id -16, and the node's real id travels in X of the first
  // row instead.
  const double rid = mode == 2 ? -16 : id;
  const char *first = mode == 4 ? "REFRESH TRAIN" : mode == 2 ? "GRAFT" : "NODE";
  if ((rc = kel_save_row(w, rid, mode == 2 ? x->node_id : x->train_count, mode == 2 ? missing : x->parent_id, first)) != 0)
    return DSUP_TRACE(rc);
  const bool children = x->child_count > 0;
  // A leaf has a missing first child and a count of 0, so the row is present for leaves too.
  if ((rc = kel_save_row(w, rid, children && x->first_child_id >= 0 ? x->first_child_id : missing,
                         children ? x->child_count : 0, "CHILDREN")) != 0)
    return DSUP_TRACE(rc);
  if (mode != 2) {
    if (g->plant_count > 1) {
      if ((rc = kel_save_row(w, id, x->plant, missing, "PLANT")) != 0) return DSUP_TRACE(rc);
      // Called with the node's own plant before statistics_rows reads the tree's overview and
      // slots; a tree with one plant needs no such step.
      if ((rc = kel179(ctx->tree, x->plant)) != 0) return DSUP_TRACE(rc);
    }
    // Decisions count from 0 in memory and from 1 in the stream, so decision 0 is written as 1 and
    // a negative one as missing.
    if ((rc = kel_save_row(w, id, x->train_decision >= 0 ? x->train_decision + 1 : missing,
                           x->valid_decision >= 0 ? x->valid_decision + 1 : missing, "DECISION")) != 0)
      return DSUP_TRACE(rc);
    if (g->flag_word1 & KEL_F1_DECISION_BITS) {
      // The value is the third statistic, so the slot count must be above 2 before index 2 is
      // read.
      const double t = x->train_stats != nullptr && x->stat_slot_count > 2 ? x->train_stats[2] : missing;
      const double v = x->valid_stats != nullptr && x->stat_slot_count > 2 ? x->valid_stats[2] : missing;
      if ((rc = kel_save_row(w, id, t, v, "PROF")) != 0) return DSUP_TRACE(rc);
    }
    if (g->model_kind == KEL_KIND_BOOST && (rc = kel_save_row(w, id, missing, x->gamma, "DELTA IMPURITY")) != 0)
      return DSUP_TRACE(rc);
    // The reader needs a share in PROBNODE: a node without one (an interval target's) leaves the
    // row out, and the read node keeps its share unset as it was.
    if (!wzmis(x->node_share) && (rc = kel_save_row(w, id, x->node_share, x->valid_count, "PROBNODE")) != 0)
      return DSUP_TRACE(rc);
    // Flags outside the mask do not travel, and a node with none of the masked ones gets no FLAGS
    // row.
    const uint32_t flags = x->ngen_flags & kSavedNodeFlags;
    if (flags != 0 && (rc = kel_save_row(w, id, flags, missing, "FLAGS")) != 0) return DSUP_TRACE(rc);
  }
  if (mode != 4) {
    const int32_t rules = node->entry_counts[KEL_SUB_RULES], surrogates = node->entry_counts[KEL_SUB_SURROGATES];
    if (children) {
      // Each block row gives its first id and its length. Starting at 41 with 3 rules, 2
      // surrogates and 1 model rule, RULEID gets 41, SURRID 44 and WINGID 46, and next_id ends at
      // 47.
      if ((rc = kel_save_row(w, rid, w->next_id, rules, "RULEID")) != 0) return DSUP_TRACE(rc);
      w->next_id += rules;
      if (surrogates > 0) {
        if ((rc = kel_save_row(w, rid, w->next_id, surrogates, "SURRID")) != 0) return DSUP_TRACE(rc);
        w->next_id += surrogates;
      }
    }
    // Stands outside the children test because a leaf can have model rules. The count must match
    // the number of entries that rule_rows later finds in the node.
    if (x->model_rule_count > 0) {
      if ((rc = kel_save_row(w, rid, w->next_id, x->model_rule_count, "WINGID")) != 0) return DSUP_TRACE(rc);
      w->next_id += x->model_rule_count;
    }
  }
  return DSUP_TRACE(kel_save_row(w, rid, 0, missing, "END"));
}

// Finds the node's target statistics and picks the writer by their tag. A node without statistics
// is an error, not an empty group.
int statistics_rows(KelContext *ctx, KelModelWriter *w, int32_t id, KelNode *node) {
  void *stats = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc < 0) return DSUP_TRACE(rc);
  if (stats == nullptr) return dsup_named(DSUP_RAISE(387), "statistics of node %d", id);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  // Role count 2 stands for a run without validation data and makes paired write 0 in Y.
  const int32_t role_count = (v->overview_flags & kTrovValidation) ? 1 : 2;
  if (kel_save_tagged(stats, KEL_REGN_TAG)) return save_node_interval(w, id, static_cast<KelIntervalNodeStats *>(stats), role_count);
  void *target = nullptr;
  // Slot -11 is tried first and slot -3 is the fallback. When both are empty the result is 1,
  // which is accepted, and the target stays null.
  rc = kel_save_slot(ctx->tree, -11, &target);
  if (rc == 1) rc = kel_save_slot(ctx->tree, -3, &target);
  if (rc < 0) return DSUP_TRACE(rc);
  auto *ct = target != nullptr && kel_save_tagged(target, KEL_CLAT_TAG) ? static_cast<KelClassTarget *>(target) : nullptr;
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  return save_node_nominal(ctx, w, id, ct, static_cast<KelClassNodeStats *>(stats), x, role_count);
}

// Writes the rules in the order in which node_rows reserved their ids. first_id must be the value
// from before that reservation, since next_id already points past the blocks.
int rule_rows(KelContext *ctx, KelModelWriter *w, KelNode *node, int32_t first_id) {
  int32_t next = first_id;
  struct List {
    int32_t kind, from;
  };
  // Surrogates are fetched from index 1 on, the other two lists from index 0; changing the order
  // of the lists would give rules the ids of another block.
  for (const List &list : {List{KEL_SUB_RULES, 0}, List{KEL_SUB_SURROGATES, 1}, List{KEL_SUB_MODEL_RULES, 0}}) {
    const int32_t count = node->entry_counts[list.kind];
    int rc = 0;
    if (list.kind != KEL_SUB_MODEL_RULES) {
      KelNgen *x = nullptr;
      if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
      if (x->child_count <= 0) continue;  // a leaf's rules were handed out no ids
    }
    for (int32_t i = 0; i < count; ++i) {
      void *block = nullptr;
      if ((rc = kel155(node, list.kind, list.from + i, &block)) < 0) return DSUP_TRACE(rc);
      if (block == nullptr) return dsup_named(DSUP_RAISE(387), "rule %d of a node", list.from + i);
      if ((rc = kel951(ctx, w, next++, static_cast<KelRule *>(block), 0, -1.0)) != 0) return DSUP_TRACE(rc);
    }
  }
  return 0;
}

// Writes nothing for a node with fewer than two branches or without options. Otherwise it records
// how many options there are and how many surrogates belong to each.
int option_rows(KelModelWriter *w, int32_t id, KelNode *node) {
  int32_t branches = 0, shown = 0;
  int rc = kel161(node, &branches, &shown);
  if (rc < 0) return DSUP_TRACE(rc);
  if (branches < 2) return 0;
  // The options are the node's primary and competing rules; each owns the run of surrogates that
  // its entry records (the reader gives them out again in option order).
  int32_t options = 0;
  if ((rc = kel159(node, &options, nullptr)) < 0) return DSUP_TRACE(rc);
  if (options < 1) return 0;
  const int32_t surrogates = node->entry_counts[KEL_SUB_SURROGATES];
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, id, options, missing, "OPTION RULES")) != 0) return DSUP_TRACE(rc);
  if (surrogates > 0) {
    // Options are numbered from 1 in the stream (the primary rule is option 1), so that the
    // reader, which takes option numbers above 0 only, gets every option's surrogates back.
    for (int32_t option = 0; option < options; ++option) {
      // Starting from -1 and 0, an option without surrogates fails the test below and gets no row.
      // The test accepts positions from 1, matching the surrogate numbering in rule_rows.
      int32_t first = -1, count = 0;
      if ((rc = kel162(node, option, &first, &count)) < 0) return DSUP_TRACE(rc);
      if (first >= 1 && count > 0 && (rc = kel_save_row(w, id, option + 1, count, "OPTION SURRS")) != 0)
        return DSUP_TRACE(rc);
    }
  }
  return DSUP_TRACE(kel_save_row(w, id, 0, missing, "END"));
}

}  // namespace

// The mode selects the groups: 0 and 1 write the node and its statistics, 2 a graft with its rules
// but no statistics, 3 the node, statistics and rules, and 4 a training refresh that reserves no
// rule ids.
int kel945(KelContext *ctx, KelModelWriter *writer, int32_t node_id, void *block, int32_t mode, int32_t *next_id) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  if (mode < 0 || mode > 4) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNode *node = kel_node_get_ptr(block);
  if (node == nullptr) return DSUP_TRACE(-396);
  // Taken before kel938, which may change next_id, so that a muted pass can be undone completely
  // at the end.
  const int32_t remembered = w->next_id;
  if ((rc = kel938(ctx, w, next_id)) == 0) {
    // Must sit between kel938 and node_rows: earlier the id may be unset, later it is already past
    // this node's blocks.
    const int32_t first_id = w->next_id;
    if ((rc = node_rows(ctx, w, node_id, node, mode, g)) == 0 && mode != 2) rc = statistics_rows(ctx, w, node_id, node);
    if (rc == 0 && (mode == 2 || mode == 3)) {
      rc = rule_rows(ctx, w, node, first_id);
      void *model = nullptr;
      // A positive result means that the node has no model, which is normal, so it is turned into
      // success.
      if (rc == 0 && (rc = kel155(node, KEL_SUB_MODEL, 0, &model)) > 0) rc = 0;
      if (rc == 0 && model != nullptr) {
        // The kind of node model decides how the block is read: 0 and 4 as naive Bayes, 2 and 5 as
        // regression. Another kind writes no model group.
        if (g->node_model_kind == 0 || g->node_model_kind == 4)
          rc = kel_save_node_wbay(w, node_id, static_cast<KelNaiveBayesModel *>(model));
        else if (g->node_model_kind == 2 || g->node_model_kind == 5)
          rc = kel_save_node_wreg(w, node_id, static_cast<KelNodeRegressionModel *>(model));
      }
    }
    KelNgen *x = nullptr;
    if (rc == 0 && mode != 2 && mode != 4 && g->model_kind == KEL_KIND_OPTION_TREE && (rc = kel160(node, &x)) == 0 &&
        x->child_count > 0)
      rc = option_rows(w, node_id, node);
  }
  // The caller's counter moves only on success, and before the restore below, so a muted pass
  // still tells the caller how far the ids would have run.
  if (next_id != nullptr && rc == 0) *next_id = w->next_id;
  // A muted sink gives its ids back. A remembered INT32_MIN is restored too, so the next call
  // settles the first id afresh and can write the HIGH NODE ID row.
  if ((w->sink & KEL_SINK_MUTED) && remembered != 0) w->next_id = remembered;
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
