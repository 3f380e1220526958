// Multi-tree score code at the leaves and after them: the leaf's values added to running totals
// (weighted by the share of a spread observation), a boosting leaf's value into the additive model
// value, the vote of a tree, the into variables, the averages of forests and bagging, the boosting
// link and the adjustment to the priors.
#define DSUP_MODULE "kelcode"
#include <bit>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/grow/kelclat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Writes the statements that turn leaf values into final predictions. The leaf functions emit
// additions to running totals, kel_code_vote_tree turns one tree's class totals into a single
// vote, and the finish functions, meant to follow all trees, divide or transform the totals, apply
// the priors and, for bagging and forests, pick the voted class. Two times are at play: the C++
// loops and tests run while code is generated, whereas the _SYL_ names are variables of the
// generated program. The state s carries the array names, the name width and the flags that keep a
// DROP statement from being written twice.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
void put(const char *text) { xps("%s", text); }
void line(KelScoreCodeState *s, const char *text) {
  put(text);
  kel_code_end_line(s);
}

constexpr int32_t kRoleTarget = 13;
bool interval_target(const KelContext *ctx) { return kel_code_interval_target(ctx); }

// The kind of the predictions: the first kind of the list that is 15 or 16, else its last.
int32_t predicted_kind(const KelScoreCodeState *s) {
  for (int32_t k = 0; k < s->kind_count; ++k)
    if (s->kinds[k] == KEL_SK_POSTERIORS || s->kinds[k] == KEL_SK_PREDICTED) return s->kinds[k];
  // If neither kind is listed the last entry decides, and an empty list counts as posteriors, so
  // callers get a usable kind in each case.
  return s->kind_count > 0 ? s->kinds[s->kind_count - 1] : KEL_SK_POSTERIORS;
}

struct Name {
  char text[33];
  int32_t length;
};

// Code 1 from kel872 is accepted along with 0. The struct is cleared first, so a name that was not
// filled in comes out empty, and the length is cut to the 32 characters the buffer was offered
// for.
int name_of(KelContext *ctx, int32_t kind, int32_t i, Name *n) {
  std::memset(n, 0, sizeof *n);
  int rc = kel872(ctx, kind, i, 32, n->text, &n->length, 0, nullptr, nullptr);
  if (rc != 0 && rc != 1) return pass(rc);
  n->length = wzstrip(n->text, n->length > 32 ? 32 : n->length);
  return 0;
}

// A variable's name padded to the state's name width, then a blank.
int write_name(KelContext *ctx, KelScoreCodeState *s, int32_t kind, int32_t i) {
  Name n;
  int rc = name_of(ctx, kind, i, &n);
  if (rc == 0) kel_code_name(n.text, n.length, s->name_width);
  return rc;
}

// The index i is written as given and starts at 1 in the generated arrays, unlike the C++ arrays
// in this code.
void element(const char *array, int32_t length, int32_t i) { xps("%*s[%i]", length, array, i); }

// A number written so that it reads back as the same double.
void exact(double x) { xps("%.17g", x); }

// The class target: its own slot where a working target stands in for it (boosting).
int class_target(KelContext *ctx, KelClassTarget **ct) {
  // Falling through to the second slot happens on a positive code or a null pointer; a negative
  // code is an error and ends the search. A null in both slots raises 388, so callers never
  // receive a null target.
  void *p = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &p);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || p == nullptr) rc = kel183(ctx->tree, KEL_SLOT_TARGET, &p);
  if (rc != 0) return pass(rc);
  if (p == nullptr) return DSUP_RAISE(388);
  *ct = static_cast<KelClassTarget *>(p);
  return 0;
}

// Finds the target variable by its role, then its level table, then the number of levels. The
// variable index is also returned, as kel79k needs it to ask about the raw values.
int target_levels(KelContext *ctx, KelLevelTable **t, int32_t *levels, int32_t *target) {
  KelVariableSet *set = ctx->variable_set;
  int rc = kel653(set, kRoleTarget, target);
  if (rc != 0) return pass(rc);
  void *lt = nullptr;
  if ((rc = kel647(set, *target, &lt)) != 0) return pass(rc);
  *t = static_cast<KelLevelTable *>(lt);
  if ((rc = kel619(*t, levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Prepares a search for the largest value. The DROP goes out once per state, but the reset to -1
// is written every time: probabilities and votes start at 0, so the first class compared always
// beats it.
int drop_i(KelScoreCodeState *s) {
  if (!(s->flags & KEL_CODE_I_DROPPED)) {
    line(s, " DROP _SYL_I_ _SYL_IP_;");
    s->flags |= KEL_CODE_I_DROPPED;
  }
  line(s, " _SYL_IP_ = -1.0;");
  return 0;
}

// A literal placed on a fresh line when it does not fit here but does there.
void placed_literal(KelScoreCodeState *s, const char *text, int32_t length) {
  CodeWriter *w = s->writer;
  length = wzstrip(text, length);
  // The three extra columns are added to the text length in both tests, so a literal too long for
  // a fresh line is not moved. An empty text becomes a quoted single blank.
  if (length + 3 > zcod_free(w) && length + 3 <= w->line->size - 2 * s->depth) kel_code_end_line(s);
  if (length == 0) zcodqs(w, " ", 1, ZCOD_WHOLE);
  else zcodqs(w, text, length, ZCOD_STRIP | ZCOD_WHOLE);
}

}  // namespace

// Emits what one leaf adds for an observation that reaches it. kel86c must come first, because the
// values read from the score context further down belong to this node.
int kel_code_score_accum(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t weighted) {
  const bool averages = s->model_kind == KEL_KIND_BAGGING || s->model_kind == KEL_KIND_FOREST;
  int rc = kel86c(ctx, node, nullptr, nullptr, averages ? 0 : 1);
  if (rc != 0) return pass(rc);
  KelScoreContext *sc = ctx->score_context;
  const int32_t kind = predicted_kind(s);
  int32_t n = 0;
  if ((rc = kel870(sc, kind, &n, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  CodeWriter *w = s->writer;
  for (int32_t i = 1; i <= n; ++i) {
    double v = 0;
    if ((rc = kel873(sc, kind, i, &v)) != 0) return DSUP_TRACE(rc);
    // The statement has the form name + value; and adds to the name's total. When weighted, the
    // value is multiplied by the observation's share: a value of 0.8 with a share of 0.25 adds
    // 0.2.
    if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
    put(" + ");
    kel_code_number(w, v);
    put(weighted > 0 ? " * _SYL_PPATH_;" : ";");
    kel_code_end_line(s);
  }
  if (averages && s->y_vec_length > 0) {
    // A spread observation can reach several leaves of one tree, so no single leaf can cast the
    // vote. The leaf values are gathered in the per-tree array, and kel_code_vote_tree decides
    // later.
    if (s->flags & KEL_CODE_SPREADS) {
      for (int32_t i = 1; i <= n; ++i) {
        double v = 0;
        if ((rc = kel873(sc, kind, i, &v)) != 0) return DSUP_TRACE(rc);
        element(s->yt_vec, s->yt_vec_length, i);
        put(" + ");
        kel_code_number(w, v);
        put(weighted > 0 ? " * _SYL_PPATH_;" : ";");
        kel_code_end_line(s);
      }
    } else {
      // Without spreading, one leaf settles the tree's vote, so it is added at once.
      // predicted_class starts at 0 and the generated array at 1.
      KelNgen *x = nullptr;
      if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
      element(s->y_vec, s->y_vec_length, x->predicted_class + 1);
      line(s, " + 1;");
    }
    kel_code_end_line(s);
  }
  if (w->dummy == 1 && s->dummy_count > 0) {
    for (int32_t i = 1; i <= s->dummy_count; ++i) {
      double v = 0;
      if ((rc = kel873(sc, KEL_SK_LEAF_DUMMY, i, &v)) != 0) return DSUP_TRACE(rc);
      // Zero indicators are not written; only the nonzero ones get an assignment, with the share
      // as value when weighted.
      if (v == 0) continue;
      if ((rc = write_name(ctx, s, KEL_SK_LEAF_DUMMY, i)) != 0) return rc;
      line(s, weighted > 0 ? " = _SYL_PPATH_;" : " = 1;");
    }
  }
  return 0;
}

// Adds one boosting leaf to the model value. With several trees per iteration each class has its
// own slot, and the infinite leaves are flagged instead of being added.
int kel_code_score_gbm(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t weighted) {
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t K = s->trees_per_iteration;
  // Trees of the classes take turns: with K = 3, plant 7 gives 7 % 3 + 1 = slot 2.
  const int32_t slot = K > 1 ? x->plant % K + 1 : 1;
  if (wzmis(x->gamma)) {
    // An infinite leaf: the letter M is minus infinity, any other plus infinity.
    const int v = vek_missing_letter(std::bit_cast<uint64_t>(x->gamma)) == 'M' ? -1 : 1;
    // Only the flag is assigned and the function returns without a sum, as a missing gamma would
    // spoil the total. kel_code_finish_gbm tests the flag later.
    if (K <= 1) {
      xps(" _SYL_BADF_ = %i;", v);
      kel_code_end_line(s);
    } else {
      element(s->badf_vec, s->badf_vec_length, slot);
      xps(" = %i; ", v);
    }
    return 0;
  }
  if (K <= 1) put(" _SYL_F_ + ");
  else {
    element(s->y_vec, s->y_vec_length, slot);
    put(" + ");
  }
  if ((rc = kel559(ctx, x->plant)) != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  // The scaling is folded into one constant at generation time: shrinkage 0.1, gamma 2 and factor
  // 1 add 0.2. A null KelTrov counts as factor 1.
  exact(s->shrinkage * x->gamma * (ov != nullptr ? ov->plant_factor : 1.0));
  put(weighted > 0 ? " * _SYL_PPATH_;" : ";");
  kel_code_end_line(s);
  return 0;
}

// Writes the code that follows a tree with spread observations: find the class with the largest
// gathered value, clear the gathered values, and add one vote to the winner.
int kel_code_vote_tree(KelContext *ctx, KelScoreCodeState *s) {
  KelLevelTable *t = nullptr;
  int32_t L = 0, target = 0;
  int rc = target_levels(ctx, &t, &L, &target);
  if (rc != 0) return rc;
  kel_code_end_line(s);
  drop_i(s);
  for (int32_t l = 1; l <= L; ++l) {
    if ((rc = kel_code_abnormal_if_no_y_obs(t, l - 1)) < 0) return rc;
    if (rc == 1) continue;
    // A later class must lead by more than 1/32768, so rounding noise does not decide. With 0.5
    // and then 0.50001 the gap is below about 0.00003, and the earlier class stays.
    xps(" IF _SYL_IP_ + %s < ", "1.0/32768.0");
    element(s->yt_vec, s->yt_vec_length, l);
    line(s, " THEN DO;");
    kel_code_open_level(s);
    put(" _SYL_IP_ = ");
    element(s->yt_vec, s->yt_vec_length, l);
    line(s, ";");
    xps(" _SYL_I_  = %i;", l);
    kel_code_end_line(s);
    line(s, " END;");
    kel_code_close_level(s);
    put(" ");
    // The element is cleared right after its comparison, because the next tree adds to the same
    // array. Its value is no longer needed: the best one is kept in _SYL_IP_.
    element(s->yt_vec, s->yt_vec_length, l);
    line(s, " = 0;");
  }
  line(s, " SELECT( _SYL_I_);");
  kel_code_open_level(s);
  for (int32_t l = 1; l <= L; ++l) {
    // This skips the same classes as the comparison loop did, so the WHEN branches match the
    // values _SYL_I_ can get there.
    if ((rc = kel_code_abnormal_if_no_y_obs(t, l - 1)) < 0) return rc;
    if (rc == 1) continue;
    xps("WHEN( %i) DO;", l);
    kel_code_end_line(s);
    kel_code_open_level(s);
    element(s->y_vec, s->y_vec_length, l);
    line(s, " + 1;");
    line(s, " END;");
    kel_code_close_level(s);
  }
  line(s, " END;");
  kel_code_close_level(s);
  // Returns 0 and not rc, which may still hold the skip code 1 from the last class.
  return 0;
}

// Writes the class decision as text. For KEL_SK_INTO it compares posteriors and also writes the
// unnormalised value; otherwise it compares votes. The compared variables must already be final,
// so averaging and prior adjustment have to come before it. An interval target has no classes and
// gets no code.
int kel79k(KelContext *ctx, KelScoreCodeState *p, int32_t kind) {
  KelScoreCodeState *s = kel_code_get_struct_ptr(p);
  if (s == nullptr) return DSUP_RAISE(390);
  if (interval_target(ctx)) return 0;
  KelLevelTable *t = nullptr;
  int32_t L = 0, target = 0;
  int rc = target_levels(ctx, &t, &L, &target);
  if (rc != 0) return rc;
  kel_code_end_line(s);
  line(s, kind == KEL_SK_INTO ? "*****  I_ AND U_ VARIABLES *******************;"
                              : "*****  IV_ VARIABLE: MAJORITY TARGET VALUE ***;");
  drop_i(s);
  const int32_t source = kind == KEL_SK_INTO ? KEL_SK_POSTERIORS : KEL_SK_VOTES;
  for (int32_t l = 1; l <= L; ++l) {
    if ((rc = kel_code_abnormal_if_no_y_obs(t, l - 1)) < 0) return rc;
    if (rc == 1) continue;
    Name v;
    if ((rc = name_of(ctx, source, l, &v)) != 0) return rc;
    // The same margin as in the vote of a tree applies, so near ties go to the lower level number.
    xps(" IF _SYL_IP_ + %s < ", "1.0/32768.0");
    kel_code_name(v.text, v.length, 0);
    line(s, "THEN DO;");
    kel_code_open_level(s);
    put(" _SYL_IP_ = ");
    kel_code_name(v.text, v.length, 0);
    line(s, ";");
    xps(" _SYL_I_  = %i;", l);
    kel_code_end_line(s);
    line(s, " END;");
    kel_code_close_level(s);
  }
  Name into, unnormalised;
  if ((rc = name_of(ctx, kind, 1, &into)) != 0) return rc;
  if (kind == KEL_SK_INTO && (rc = name_of(ctx, KEL_SK_UNNORMALIZED, 1, &unnormalised)) != 0) return rc;
  int32_t raw = 0;
  if ((rc = kel655(ctx->variable_set, target, 4, &raw, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  int32_t capacity = 0;
  double *values = nullptr;
  // The numeric table is fetched only when numbers will be written: for the into variables of a
  // target whose raw values are not text, which is the case raw <= 0.
  if (kind == KEL_SK_INTO && raw <= 0 && (rc = kel617(t, &capacity, &values)) != 0) return DSUP_TRACE(rc);
  line(s, " SELECT( _SYL_I_);");
  kel_code_open_level(s);
  for (int32_t l = 1; l <= L; ++l) {
    if ((rc = kel_code_abnormal_if_no_y_obs(t, l - 1)) < 0) return rc;
    if (rc == 1) continue;
    xps("WHEN( %i) DO;", l);
    kel_code_end_line(s);
    kel_code_open_level(s);
    kel_code_name(into.text, into.length, s->name_width);
    put(" = ");
    char text[257];
    int32_t tl = 0;
    rc = kel609(t, l - 1, 256, text, &tl);
    if (rc < 0) return DSUP_TRACE(rc);
    // A level without a text gives a blank literal, so the assignment is still complete.
    if (rc != 0) tl = 0;
    placed_literal(s, text, tl > 256 ? 256 : tl);
    line(s, ";");
    if (kind == KEL_SK_INTO) {
      kel_code_name(unnormalised.text, unnormalised.length, s->name_width);
      put(" = ");
      if (raw > 0) {
        const char *u = nullptr;
        int32_t ul = 0;
        rc = kel614(t, l - 1, &u, &ul);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc != 0 || u == nullptr) ul = 0;
        placed_literal(s, u, ul);
        line(s, ";");
      } else {
        int32_t slot = 0;
        // Levels do not index the numeric table directly; kel597 maps a level to its slot, which
        // is checked against the table size before it is read.
        if ((rc = kel597(t, l - 1, &slot)) != 0) return DSUP_TRACE(rc);
        if (values == nullptr || slot < 0 || slot >= capacity) return DSUP_RAISE(323);
        put(" ");
        // A level without a number of its own is a missing value.
        if (wzmis(values[slot]) || values[slot] != values[slot]) put(".");
        else exact(values[slot]);
        line(s, ";");
      }
    }
    line(s, " END;");
    kel_code_close_level(s);
  }
  line(s, " END;");
  kel_code_close_level(s);
  return 0;
}

// Divides the running totals by the number of trees: totals of 1.2 over 3 trees become 0.4. A
// predicted value is finished then, while posteriors go on to votes, priors and the voted class.
int kel_code_finish_bag(KelContext *ctx, KelScoreCodeState *s, int32_t trees) {
  const int32_t kind = predicted_kind(s);
  int32_t n = 0;
  int rc = kel870(ctx->score_context, kind, &n, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t i = 1; i <= n; ++i) {
    if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
    put(" = ");
    if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
    xps(" / %i;", trees);
    kel_code_end_line(s);
  }
  if (kind != KEL_SK_POSTERIORS) return 0;
  // The vote variables are filled here from the counts: 320 votes in 500 trees give 0.64. The
  // prior adjustment below works on these variables, so this must precede it.
  if (s->flags & KEL_CODE_AVERAGES) {
    for (int32_t i = 1; i <= n; ++i) {
      if ((rc = write_name(ctx, s, KEL_SK_VOTES, i)) != 0) return rc;
      put(" = ");
      element(s->y_vec, s->y_vec_length, i);
      xps(" / %i;", trees);
      kel_code_end_line(s);
    }
    kel_code_end_line(s);
  }
  // The priors can change which class has the largest vote, so they are applied before kel79k
  // chooses.
  if ((rc = kel_code_finish_gbm_prior(ctx, s)) != 0) return rc;
  return kel79k(ctx, s, KEL_SK_VOTED);
}

// Turns the boosted sums into predictions. An interval target takes the sum as it is; one tree per
// iteration uses the logistic link, and several use exponentials divided by their sum.
int kel_code_finish_gbm(KelContext *ctx, KelScoreCodeState *s) {
  int rc = 0;
  if (predicted_kind(s) == KEL_SK_PREDICTED) {
    if ((rc = write_name(ctx, s, KEL_SK_PREDICTED, 1)) != 0) return rc;
    line(s, " = _SYL_F_;");
    return 0;
  }
  KelClassTarget *ct = nullptr;
  if ((rc = class_target(ctx, &ct)) != 0) return rc;
  // The priors of the classes: the training proportions when the priors follow the data.
  int32_t classes = 0;
  double *priors = nullptr;
  uint32_t mode = 0;
  if ((rc = kel506(ct, &classes, &priors, nullptr, nullptr, nullptr, &mode)) < 0) return DSUP_TRACE(rc);
  // In the modes that follow the data, or when kel506 has no priors to give, the class proportions
  // come from kel476. They serve as fallback posteriors where the model value is infinite.
  if ((mode & (KEL_CLAT_MODE_DATA | KEL_CLAT_MODE_TRAINING)) || rc != 0) {
    if ((rc = kel476(ct, &classes, &priors, nullptr)) != 0) return pass(rc);
  }
  auto P = [&](int32_t k) { return write_name(ctx, s, KEL_SK_POSTERIORS, k); };
  const int32_t K = s->trees_per_iteration;
  if (K <= 1) {
    // The code below reads priors[1] and names class 2, so two classes are required.
    if (classes < 2) return DSUP_RAISE(388);
    kel_code_end_line(s);
    // The link is 1 / (1 + EXP(-2F)). For F = 0.5 the doubled value is 1, giving about 0.731 for
    // class 2 and 0.269 for class 1.
    line(s, "_SYL_F_ = 2.0 * _SYL_F_;");
    put("IF _SYL_BADF_ NE 0 THEN ");
    if ((rc = P(2)) != 0) return rc;
    put(" = ");
    exact(priors[1]);
    line(s, ";");
    // Beyond 45 the exponential no longer changes the result in double precision, and cutting
    // there keeps EXP from overflowing for large negative values.
    put("ELSE IF _SYL_F_ > 45.0 THEN ");
    if ((rc = P(2)) != 0) return rc;
    line(s, " = 1.0;");
    put("ELSE IF _SYL_F_ < -45.0 THEN ");
    if ((rc = P(2)) != 0) return rc;
    line(s, " = 0.0;");
    put("ELSE ");
    if ((rc = P(2)) != 0) return rc;
    line(s, " = 1.0/(1.0 + EXP( - _SYL_F_));");
    // Class 1 is the complement, written last so that it holds for whichever of the branches above
    // set class 2.
    if ((rc = P(1)) != 0) return rc;
    put(" = 1.0 - ");
    if ((rc = P(2)) != 0) return rc;
    line(s, ";");
    return kel_code_finish_gbm_prior(ctx, s);
  }
  // Priors are read up to index K - 1, so fewer classes than trees per iteration cannot be
  // handled.
  if (classes < K) return DSUP_RAISE(388);
  const char *B = s->badf_vec, *Y = s->y_vec;
  const int32_t bl = s->badf_vec_length, yl = s->y_vec_length;
  if (!(s->flags & KEL_CODE_P_DROPPED)) {
    line(s, " DROP _SYL_P_;");
    s->flags |= KEL_CODE_P_DROPPED;
  }
  line(s, " DROP _SYL_ONE_;");
  if (!(s->flags & KEL_CODE_I_DROPPED)) {
    line(s, " DROP _SYL_I_ _SYL_IP_;");
    s->flags |= KEL_CODE_I_DROPPED;
  }
  // Both must be cleared before the statements below: _SYL_P_ collects a sum, and _SYL_ONE_ = 0
  // means that no class is certain.
  line(s, " _SYL_P_   = 0;");
  line(s, " _SYL_ONE_ = 0;");
  kel_code_end_line(s);
  line(s, "*****  CHECK FOR PERFECT PREDICTION ****;");
  for (int32_t k = 1; k <= K; ++k) {
    // A finite score above 45 makes its class certain. If several qualify the last one wins, as
    // each assignment replaces the one before.
    xps("IF %*s[%i] EQ 0 AND %*s[%i] > 45 THEN _SYL_ONE_ = %i;", bl, B, k, yl, Y, k, k);
    kel_code_end_line(s);
  }
  kel_code_end_line(s);
  line(s, "*****  COMPUTE POSTERIOR PROBABILITY *************;");
  for (int32_t k = 1; k <= K; ++k) {
    line(s, "IF _SYL_ONE_ NE 0 THEN DO;");
    kel_code_open_level(s);
    // When one class is certain it gets 1 and the others 0, and no exponential is taken.
    xps("IF _SYL_ONE_ EQ %i THEN ", k);
    if ((rc = P(k)) != 0) return rc;
    line(s, " = 1.0;");
    put("ELSE  ");
    if ((rc = P(k)) != 0) return rc;
    line(s, " = 0.0;");
    kel_code_close_level(s);
    line(s, "END;");
    // Infinite scores and scores below -45 get 0 and stay out of the sum. Other scores are at most
    // 45 here, so EXP cannot overflow.
    xps("ELSE IF %*s[%i] NE 0 OR %*s[%i] < -45 THEN DO;", bl, B, k, yl, Y, k);
    kel_code_end_line(s);
    kel_code_open_level(s);
    if ((rc = P(k)) != 0) return rc;
    line(s, " = 0.0;");
    kel_code_close_level(s);
    line(s, "END;");
    line(s, "ELSE DO;");
    kel_code_open_level(s);
    if ((rc = P(k)) != 0) return rc;
    xps(" = EXP(%*s[%i]);", yl, Y, k);
    kel_code_end_line(s);
    put(" _SYL_P_ + ");
    if ((rc = P(k)) != 0) return rc;
    line(s, ";");
    kel_code_close_level(s);
    line(s, "END;");
    kel_code_end_line(s);
  }
  line(s, "IF _SYL_ONE_ EQ 0 THEN DO;");
  kel_code_open_level(s);
  line(s, "IF _SYL_P_ > 0 THEN DO;");
  kel_code_open_level(s);
  // Here _SYL_I_ is a counter of classes with an infinite score, not a class number as in the vote
  // code.
  line(s, "_SYL_I_ = 0;");
  for (int32_t k = 1; k <= K; ++k) {
    // Finite classes are divided by the sum; the others take their prior, which pushes the total
    // above 1 unless that prior is zero.
    xps("IF %*s[%i] EQ 0 THEN ", bl, B, k);
    if ((rc = P(k)) != 0) return rc;
    put(" = ");
    if ((rc = P(k)) != 0) return rc;
    line(s, " / _SYL_P_;");
    line(s, "ELSE DO;");
    kel_code_open_level(s);
    if ((rc = P(k)) != 0) return rc;
    put(" = ");
    exact(priors[k - 1]);
    line(s, ";");
    line(s, "_SYL_I_ = _SYL_I_ + 1;");
    kel_code_close_level(s);
    line(s, "END;");
  }
  // A second division restores a total of 1. Exponentials 1 and 3 give 0.25 and 0.75; a third
  // class with prior 0.2 raises the total to 1.2, and the results are about 0.208, 0.625 and
  // 0.167.
  line(s, "IF _SYL_I_ > 0 THEN DO;");
  kel_code_open_level(s);
  line(s, " _SYL_P_   = 0;");
  for (int32_t k = 1; k <= K; ++k) {
    put(" _SYL_P_ + ");
    if ((rc = P(k)) != 0) return rc;
    line(s, ";");
  }
  for (int32_t k = 1; k <= K; ++k) {
    if ((rc = P(k)) != 0) return rc;
    put(" = ");
    if ((rc = P(k)) != 0) return rc;
    line(s, " / _SYL_P_;");
  }
  kel_code_close_level(s);
  line(s, "END;");
  kel_code_close_level(s);
  line(s, "END;");
  line(s, "ELSE DO;");
  kel_code_open_level(s);
  // A sum of zero means that no class had a usable score, so the priors themselves become the
  // posteriors.
  for (int32_t k = 1; k <= K; ++k) {
    if ((rc = P(k)) != 0) return rc;
    put(" = ");
    exact(priors[k - 1]);
    line(s, ";");
  }
  kel_code_close_level(s);
  line(s, "END;");
  kel_code_close_level(s);
  line(s, "END;");
  return kel_code_finish_gbm_prior(ctx, s);
}

// Multiplies each class by its factor and divides by the new total. Posteriors of 0.5 and 0.5 with
// factors 1 and 3 become 0.5 and 1.5, then 0.25 and 0.75. Both boosting and the averaging models
// end up here.
int kel_code_finish_gbm_prior(KelContext *ctx, KelScoreCodeState *s) {
  if (interval_target(ctx)) return 0;
  KelClassTarget *ct = nullptr;
  int rc = class_target(ctx, &ct);
  if (rc != 0) return rc;
  int32_t L = 0;
  double *factors = nullptr;
  uint32_t flags = 0;
  rc = kel506(ct, &L, nullptr, nullptr, &factors, nullptr, &flags);
  if (rc < 0) return DSUP_TRACE(rc);
  // Priors that follow the data (training or all) adjust nothing, and have no factors.
  if (flags & (KEL_CLAT_MODE_DATA | KEL_CLAT_MODE_TRAINING)) return 0;
  // The return code is judged only after the mode test, since a positive code is acceptable in the
  // modes that need no factors.
  if (rc != 0) return pass(rc);
  kel_code_end_line(s);
  int32_t kind = KEL_SK_POSTERIORS;
  const char *banner = "*****  ADJUST POSTERIOR  PROBILITIES WITH PRIORS ****;";
  for (;;) {
    line(s, banner);
    // The reset is repeated in each round, because the votes need a total of their own.
    line(s, " _SYL_P_   = 0;");
    for (int32_t i = 1; i <= L; ++i) {
      if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
      put(" = ");
      if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
      put(" * ");
      exact(factors[i - 1]);
      line(s, ";");
      put(" _SYL_P_ + ");
      if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
      line(s, ";");
    }
    // The division is guarded, so an observation whose adjusted values are all zero keeps zeros
    // instead of dividing by zero.
    line(s, "IF _SYL_P_ > 0 THEN DO;");
    kel_code_open_level(s);
    for (int32_t i = 1; i <= L; ++i) {
      if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
      put(" = ");
      if ((rc = write_name(ctx, s, kind, i)) != 0) return rc;
      line(s, " / _SYL_P_;");
    }
    kel_code_close_level(s);
    line(s, "END;");
    // Boosting leaves after the posteriors. Bagging and forests go round once more for the votes
    // with the same factors, and the changed kind then ends the loop.
    if (kind != KEL_SK_POSTERIORS || !(s->model_kind == KEL_KIND_BAGGING || s->model_kind == KEL_KIND_FOREST)) break;
    kind = KEL_SK_VOTES;
    banner = "*****  ADJUST VOTES WITH PRIORS ****;";
    kel_code_end_line(s);
  }
  return 0;
}
