// Treatment decision data: with a treatment variable, the DECISION table gives per row a treatment
// value, a target value (class target), the value of each decision and optionally a prior.  They
// become a three-way profit matrix (treatment level x decision x target level) and the priors of
// the target levels.  The table is read twice: once for the levels, once for the values.
#define DSUP_MODULE "sylgrm"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekds.h"
#include "kel/data/keldrow.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront.h"

namespace {

// One SylTreatmentWork carries everything from step to step. treat_decisions makes the decision
// levels, treat_read_list ties table columns to buffers in the work, and each_row refills those
// buffers before it calls its lambda for a row. The first pass only enters levels, because the
// matrix can be sized only from their final counts; the second looks the codes up again and stores
// the values. treat_priors comes last, since it needs the priors gathered in the second pass. An
// interval target skips the target levels and the priors.
enum : int { S_DECDATA = 4, S_DECVARS = 6, S_PRIORVAR = 7 };
enum : int32_t { kRoleDecision = 1, kRoleTarget = 2, kRoleTreatment = 9 };
constexpr uint32_t kDecisionBits = 0x8F00;
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint64_t kCharacterTarget = 0x8000;
constexpr int32_t kLevelStep = 50;
constexpr uint64_t kPriorUnset = 0xDFF0000000000087ull;  // a negative marker: no prior read yet
constexpr double kLeastPriorSum = 1e-06;
constexpr int32_t kExplicitPriors = 8;

// Traces negative statuses and 1 to 3; a higher one, such as 181, goes back to the caller
// unchanged.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
// Only negative statuses stop the caller. A positive one is logged and becomes 0, so a status that
// needs its own handling must be tested before it is passed here.
int host(int status) {
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

// The work of one call; its buffers are given back whatever the outcome.
struct SylTreatmentWork {
  VekDataSet *table = nullptr;
  VekGetList *list = nullptr;
  int32_t treatments = 0, decisions = 0, targets = 0;
  int32_t decision_position = 0, target_position = 0, treatment_position = 0;
  int32_t treatment_width = 0, target_width = 0, target_length = 0;
  KelTret *matrix = nullptr;
  // The read list holds the addresses of these buffers and of decision_values and row_prior, so
  // none may be resized or moved once treat_read_list has bound them.
  std::vector<char> treatment_text, target_text, target_raw;
  std::vector<double> decision_values;
  double row_prior = 0;
  // One entry per target level, indexed by level code; it stays empty when no priors are wanted,
  // and later steps test that instead of with_priors.
  std::vector<double> priors;
  bool interval = false;
  bool character = false;  // a character target
  bool with_priors = false;
  std::vector<int> decision_varnums;
};

// A variable of the decision table by the name it has in the variable set.
int find_in_table(KelContext *ctx, const SylTreatmentWork &w, int32_t position, int missing, int *varnum,
                  VekVarAttr *attr) {
  char name[33];
  int32_t length = 0;
  int rc = kel663(ctx->variable_set, position, 32, &length, name, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const int status = xvfind(w.table, name, length, varnum);
  // Tested ahead of host so that the caller's own error number is raised: 424 for the treatment,
  // 423 for the target.
  if (status == VEK_DS_VAR_NOT_FOUND) return DSUP_RAISE(missing);
  if ((rc = host(status)) != 0) return rc;
  return host(xvname(w.table, *varnum, attr));
}

// The decision variables: one level per decision, its label or (without one) its name.  The level
// width is that of the longest, so that no label is cut and two labels sharing a prefix stay two.
int treat_decisions(KelContext *ctx, SylTreatmentWork &w, const VekStmtRecord *r) {
  if (!syl_given(r, S_DECVARS) || vek_slot(r, S_DECVARS)->value.count < 1)
    return dsup_named(DSUP_RAISE(166), "treatment decision data need DECVARS=");
  const VekSlot *s = vek_slot(r, S_DECVARS);
  const auto *numbers = static_cast<const int32_t *>(s->ptr);
  w.decisions = s->value.count;
  std::vector<std::string> labels;
  // Starts at 1 so that the level width is never 0. Labels "Yes" and "No" give width 3, and "No"
  // is entered below with one trailing blank.
  int32_t width = 1;
  for (int32_t d = 0; d < w.decisions; ++d) {
    VekVarAttr attr{};
    int rc = host(xvname(w.table, numbers[d], &attr));
    if (rc != 0) return rc;
    w.decision_varnums.push_back(numbers[d]);
    labels.emplace_back(attr.label_length > 0 ? std::string(attr.label, attr.label_length)
                                              : std::string(attr.name, attr.name_length));
    width = std::max<int32_t>(width, static_cast<int32_t>(labels.back().size()));
  }
  int32_t position = 0;
  int rc = kel756(ctx, kRoleDecision, -1, 0, w.decisions, width, &position);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel653(ctx->variable_set, kRoleDecision, &w.decision_position)) != 0) return traced(rc);
  void *table = nullptr;
  if ((rc = kel647(ctx->variable_set, w.decision_position, &table)) != 0 || table == nullptr)
    return rc != 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  // Levels are entered in DECVARS= order, the order in which the second pass numbers the
  // decisions. Padding is needed because kel601 is told to take width characters from each label,
  // even from a shorter one.
  for (const std::string &l : labels) {
    std::string padded = l;
    padded.resize(static_cast<size_t>(width), ' ');
    double code = 0;
    if ((rc = kel601(static_cast<KelLevelTable *>(table), padded.data(), width, &code)) != 0) return traced(rc);
  }
  return 0;
}

// The read list: the treatment as formatted text, each decision, the target (formatted and raw),
// the prior.
int treat_read_list(KelContext *ctx, SylTreatmentWork &w, const VekStmtRecord *r) {
  VekVarAttr attr{};
  int tvar = 0, yvar = 0, pvar = 0;
  int rc = find_in_table(ctx, w, w.treatment_position, 424, &tvar, &attr);
  if (rc != 0) return rc;
  w.treatment_width = attr.formatted_width > 0 ? attr.formatted_width : 8;
  w.treatment_text.assign(static_cast<size_t>(w.treatment_width), ' ');
  if (!w.interval) {
    if ((rc = find_in_table(ctx, w, w.target_position, 423, &yvar, &attr)) != 0) return rc;
    const bool character = w.character = attr.type == 2;
    // A numeric raw value is a double, hence 8 bytes; vchr_value copies exactly that many.
    w.target_length = character ? attr.length : 8;
    w.target_width = attr.formatted_width > 0 ? attr.formatted_width : 12;
    if ((rc = kel681(ctx->variable_set, w.target_position, 4, w.target_length)) != 0) return traced(rc);
    if ((rc = kel682(ctx->variable_set, w.target_position, 4, w.target_width)) != 0) return traced(rc);
    if (character) ctx->model_flags |= kCharacterTarget;
    w.target_text.assign(static_cast<size_t>(w.target_width), ' ');
    w.target_raw.assign(static_cast<size_t>(w.target_length), ' ');
  }
  if (w.with_priors) {
    const VekSlot *p = vek_slot(r, S_PRIORVAR);
    pvar = p->kind == VEK_SLOT_INTLIST && p->value.count > 0 ? static_cast<const int32_t *>(p->ptr)[0] : 0;
  }
  // Must equal the number of xvgetd calls below: with 3 decisions, a class target and priors it is
  // 3 + 1 + 2 + 1 = 7; with an interval target and no priors it is 4.
  const int count = w.decisions + 1 + (w.interval ? 0 : 2) + (w.with_priors ? 1 : 0);
  if ((rc = host(xvgeti(w.table, count, &w.list))) != 0) return rc;
  // Sized before the loop below hands out the address of each element.
  w.decision_values.assign(static_cast<size_t>(w.decisions), 0);
  if ((rc = host(xvgetd(w.list, tvar, 0, w.treatment_text.data(), w.treatment_width, VEK_GET_FORMATTED))) != 0)
    return rc;
  for (int32_t d = 0; d < w.decisions; ++d)
    if ((rc = host(xvgetd(w.list, w.decision_varnums[d], 0, &w.decision_values[d], 8, VEK_GET_NUMERIC))) != 0)
      return rc;
  // The target is bound twice: its formatted text finds the level, and its raw value is attached
  // to that level.
  if (!w.interval) {
    if ((rc = host(xvgetd(w.list, yvar, 0, w.target_text.data(), w.target_width, VEK_GET_FORMATTED))) != 0) return rc;
    if ((rc = host(xvgetd(w.list, yvar, 0, w.target_raw.data(), w.target_length,
                          w.character ? VEK_GET_CHAR : VEK_GET_NUMERIC))) != 0)
      return rc;
  }
  if (w.with_priors && (rc = host(xvgetd(w.list, pvar, 0, &w.row_prior, 8, VEK_GET_NUMERIC))) != 0) return rc;
  return host(xvgete(w.list));
}

// A value looked up in a level table, entered when absent (the table grows by 50 levels when full),
// with its raw value attached: the characters of a character variable, the number of a numeric one.
int vchr_value(KelContext *ctx, KelLevelTable **table, int32_t position, const char *text, int32_t width,
               const char *raw, int32_t raw_length, bool raw_number, double *code) {
  // A full table is enlarged and the lookup repeated once. Enlarging may replace the table, so it
  // is passed by address and the caller's pointer follows for the next row.
  int rc = kel601(*table, text, width, code);
  if (rc == 374 || rc == 379) {
    if ((rc = kel75a(ctx, position, kLevelStep, table)) != 0) return traced(rc);
    rc = kel601(*table, text, width, code);
  }
  if (rc != 0) return traced(rc);
  // The treatment passes no raw value; its levels are known by their text alone.
  if (raw == nullptr) return 0;
  if (!raw_number) return traced(kel623(*table, *code, raw, raw_length));
  int32_t capacity = 0;
  double *numbers = nullptr;
  if ((rc = kel617(*table, &capacity, &numbers)) != 0) return traced(rc);
  // The code serves as an index into the raw numbers, so with a capacity of 50 only 0 to 49 are
  // accepted. When several rows share a level, the number of the last one stays.
  const auto slot = static_cast<int32_t>(*code);
  if (slot < 0 || slot >= capacity) return DSUP_RAISE(323);
  std::memcpy(&numbers[slot], raw, 8);
  return 0;
}

// Fetches the variable's level table and makes one only when there is none, so the same call also
// refreshes a pointer after the table has grown. The width matters only when a table is made.
int level_table(KelContext *ctx, int32_t role, int32_t position, int32_t width, KelLevelTable **out) {
  void *t = nullptr;
  int rc = kel647(ctx->variable_set, position, &t);
  if (rc < 0) return DSUP_TRACE(rc);
  if (t == nullptr) {
    int32_t made = position;
    if ((rc = kel756(ctx, role, position, 0, kLevelStep, width, &made)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel647(ctx->variable_set, position, &t)) != 0 || t == nullptr)
      return rc != 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  }
  *out = static_cast<KelLevelTable *>(t);
  return 0;
}

// Every row of the table through the read list.
template <typename F>
int each_row(SylTreatmentWork &w, F f) {
  // The request is local to the call, so each pass sets up its own reading of the table.
  VekReadRequest req;
  int rc = kel_drow_point(&req, w.table);
  if (rc != 0) return DSUP_TRACE(rc);
  for (;;) {
    rc = kel_drow_next(&req);
    // Status 1 is the end of the rows and the normal way out. Any nonzero result of f stops the
    // pass and is returned as it is.
    if (rc == 1) return 0;
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = kel_drow_move(w.list)) != 0) return DSUP_TRACE(rc);
    if ((rc = f()) != 0) return rc;
  }
}

// Scales the gathered priors to sum to 1 and writes them straight into the tree's class target,
// which is made first if the tree has none.
int treat_priors(KelContext *ctx, SylTreatmentWork &w) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) {
    if ((rc = kel748(ctx, w.decisions, w.targets)) != 0) return traced(rc);
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap)) != 0 || cap == nullptr)
      return rc != 0 ? traced(rc) : DSUP_RAISE(390);
  }
  if ((rc = kel706(ctx, kExplicitPriors, w.targets)) != 0) return traced(rc);
  auto *ct = static_cast<KelClassTarget *>(cap);
  int32_t classes = 0;
  double *priors = nullptr;
  rc = kel506(ct, &classes, &priors, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 1 && rc != 0) return DSUP_RAISE(166);
  // The loop below writes one prior per class and reads w.priors by the same index, so the two
  // counts must agree.
  if (classes != w.targets) return DSUP_RAISE(352);
  double sum = 0;
  for (double p : w.priors) {
    // Written as a negated comparison so that NaN fails too, along with negative priors and the
    // marker left on a level that never got one.
    if (!(p >= 0)) return dsup_named(DSUP_RAISE(166), "a target level without a prior of 0 or more");
    sum += p;
  }
  // Keeps the division below away from a zero or tiny sum. Priors 2, 3 and 5 sum to 10 and are
  // stored as 0.2, 0.3 and 0.5.
  if (sum < kLeastPriorSum) return 181;
  for (int32_t j = 0; j < classes; ++j) priors[j] = w.priors[static_cast<size_t>(j)] / sum;
  return traced(kel515(ct, kExplicitPriors));
}

}  // namespace

int syl_grm_treatment(KelContext *ctx, VekStmtRecord *r) {
  SylTreatmentWork w;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Checked before anything is created, so a repeated statement leaves the variable set as it was.
  if (g->flag_word1 & kDecisionBits) return dsup_named(DSUP_RAISE(166), "a second DECISION statement");
  w.table = syl_table(r, S_DECDATA);
  if (w.table == nullptr) return DSUP_RAISE(388);
  w.interval = (ctx->model_flags & kIntervalTarget) != 0;
  w.with_priors = syl_given(r, S_PRIORVAR);
  if ((rc = kel653(ctx->variable_set, kRoleTreatment, &w.treatment_position)) != 0) return traced(rc);
  // Marks that there are no target levels; the matrix call below passes 0 in its place.
  if (w.interval) w.targets = INT32_MIN;
  else if ((rc = kel653(ctx->variable_set, kRoleTarget, &w.target_position)) != 0) return traced(rc);
  int32_t role1 = 0;
  if ((rc = kel653(ctx->variable_set, kRoleDecision, &role1)) != 0) return rc;
  if ((rc = treat_decisions(ctx, w, r)) != 0) return rc;
  if ((rc = treat_read_list(ctx, w, r)) != 0) return rc;
  // First reading: the levels of the treatment and of the target.
  KelLevelTable *tt = nullptr, *yt = nullptr;
  if ((rc = level_table(ctx, kRoleTreatment, w.treatment_position, w.treatment_width, &tt)) != 0) return rc;
  if (!w.interval && (rc = level_table(ctx, kRoleTarget, w.target_position, w.target_width, &yt)) != 0) return rc;
  // Both tables are captured by reference because vchr_value may replace them in the middle of the
  // pass.
  rc = each_row(w, [&]() -> int {
    double code = 0;
    int e = vchr_value(ctx, &tt, w.treatment_position, w.treatment_text.data(), w.treatment_width, nullptr, 0,
                       false, &code);
    if (e == 0 && !w.interval)
      e = vchr_value(ctx, &yt, w.target_position, w.target_text.data(), w.target_width, w.target_raw.data(),
                     w.target_length, !w.character, &code);
    return e;
  });
  if (rc != 0) return rc;
  if ((rc = kel758(ctx, w.treatment_position, &w.treatments)) != 0) return traced(rc);
  if (!w.interval && (rc = kel758(ctx, w.target_position, &w.targets)) != 0) return traced(rc);
  if (w.treatments < 1 || (!w.interval && w.targets < 1)) return DSUP_RAISE(388);
  // The tables may have moved when they were completed.
  if ((rc = level_table(ctx, kRoleTreatment, w.treatment_position, w.treatment_width, &tt)) != 0) return rc;
  if (!w.interval && (rc = level_table(ctx, kRoleTarget, w.target_position, w.target_width, &yt)) != 0) return rc;
  if (w.with_priors && !w.interval) {
    // The marker is copied bit by bit into a double. Its sign bit is set and its exponent is not
    // all ones, so it is an ordinary negative number for which the "< 0" test holds, which would
    // fail for a NaN.
    double unset = 0;
    std::memcpy(&unset, &kPriorUnset, 8);
    w.priors.assign(static_cast<size_t>(w.targets), unset);
  }
  // An interval target has no target-level dimension.
  if ((rc = kel751(ctx, w.treatments, w.decisions, w.interval ? 0 : w.targets, &w.matrix)) != 0) return traced(rc);
  // Second reading: the values, and the first prior of each target level.
  rc = each_row(w, [&]() -> int {
    double t = 0, y = 0;
    int e = kel613(tt, w.treatment_text.data(), w.treatment_width, &t);
    if (e == 0 && !w.interval) e = kel613(yt, w.target_text.data(), w.target_width, &y);
    // The first pass entered every value, so a level that is not found (status 1) is an error
    // here, not a reason to add it.
    if (e != 0) return e == 1 ? DSUP_RAISE(388) : traced(e);
    const auto ti = static_cast<int32_t>(t), yi = w.interval ? 0 : static_cast<int32_t>(y);
    // Only an entry still below 0 is filled: rows with 0.3 and then 0.5 for one level leave 0.3. A
    // negative prior can be replaced by a later row, but a NaN stays and is refused in
    // treat_priors.
    if (!w.priors.empty() && yi >= 0 && yi < w.targets && w.priors[static_cast<size_t>(yi)] < 0)
      w.priors[static_cast<size_t>(yi)] = w.row_prior;
    // A row with treatment code 1, target code 2 and decision values 10 and -4 passes 10 for cell
    // (1, 0, 2) and -4 for cell (1, 1, 2). With an interval target the last index is 0.
    for (int32_t d = 0; d < w.decisions; ++d)
      if ((e = kel577(w.matrix, ti, d, yi, w.decision_values[static_cast<size_t>(d)])) != 0) return traced(e);
    return 0;
  });
  if (rc != 0) return rc;
  if (!w.priors.empty() && (rc = treat_priors(ctx, w)) != 0) return rc;
  xpslog("Read coefficients for %i treatments and %i decisions.%n", w.treatments, w.decisions);
  return 0;
}
