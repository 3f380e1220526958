// Predictions of an observation from the leaves it reaches: posteriors or the predicted value,
// counts and root ASE; the average over the trees of a bagged model or forest; the root-only
// predictions of a model without a split.
#define DSUP_MODULE "kelscor"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelv2p.h"
#include "kel/boost/kelgbm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwbay.h"
#include "kel/grow/kelwreg.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr uint32_t kOutOfSum = 0x20000;            // KelTrov::overview_flags: the plant is left out of the sum
constexpr uint32_t kOwnProfitMatrix = 0x8000;      // KelTgen::flag_word1
constexpr uint32_t kValidationResults = KEL_SC_VALIDATION_COUNTS | KEL_SC_VALIDATION_RUN;
constexpr double kCountFloor = 1.053671212772351e-08;  // root-only level counts at or below count as 0
constexpr uint64_t kNotSet = 0xDFF0000000000087ull;     // the library's not-set value
constexpr double kFirstBest = -9.0;   // the search for the largest value starts below any
constexpr double kTinyTotal = 1e-12;  // a total at most this is no share

// True only for a value that can be divided by or put under a root: missing, zero and negative
// values all fail.
bool usable(double v) { return !wzmis(v) && v > 0; }

// The bits are copied with memcpy because reading the integer through a double pointer would break
// the aliasing rules.
double not_set() {
  double d;
  std::memcpy(&d, &kNotSet, sizeof d);
  return d;
}

// Looks the node up by id, then takes its KelNgen from the node. Positive codes count as failures
// too, so both pointers may be used only after a return of 0.
int node_of(KelContext *ctx, int32_t id, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  *node = static_cast<KelNode *>(cap);
  rc = kel160(*node, x);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// An array whose sum is not above 0 is left as it is, so all zeros stay zeros instead of turning
// into NaN.
void divide_by_sum(double *a, int32_t n) {
  double sum = 0;
  for (int32_t j = 0; j < n; ++j) sum += a[j];
  if (sum > 0)
    for (int32_t j = 0; j < n; ++j) a[j] /= sum;
}

}  // namespace

// Moves the larger of two posteriors towards the smaller by u = epsilon / (share + lambda),
// keeping their sum. With epsilon 0.02, lambda 0.1 and share 0.1, u is 0.1 and {0.3, 0.7} becomes
// {0.4, 0.6}. If the move would reverse their order, as for {0.48, 0.52}, both become 0.5. post
// and valid need exactly the two entries of a two-level target.
int kel_score_shrink(KelContext *ctx, double share, const double *post, double *valid) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  double u = 0;
  // Epsilon and lambda are the model's, kept in plant 0's overview; another plant's holds none.
  if (g->current_plant == 0) {
    // kel961 runs only while the flag is off, and it has to come before epsilon and lambda are
    // read below.
    if (!(v->overview_flags & KEL_TROV_EPSILON_LAMBDA) && (rc = kel961(ctx)) != 0) return DSUP_TRACE(rc);
    // A missing or zero share, or an epsilon that is not positive, leaves u at 0, and valid then
    // repeats post.
    if (v->epsilon > 0 && usable(share)) u = v->epsilon / (share + v->lambda);
  }
  const double p0 = post[0], p1 = post[1];
  if (p0 < p1) {
    valid[0] = p0 + u;
    valid[1] = p1 - u;
    if (valid[0] > valid[1]) valid[0] = valid[1] = 0.5;
  } else {
    valid[0] = p0 - u;
    valid[1] = p1 + u;
    if (valid[0] < valid[1]) valid[0] = valid[1] = 0.5;
  }
  return 0;
}

namespace {

// Adds up the reached leaves, each scaled by its weight, into the score context's values and
// arrays, then normalizes the arrays or takes the roots. scratch receives a node model's output,
// so it must hold one double for an interval target and level_count doubles for a class target.
int predict(KelContext *ctx, KelScoreContext *s, KelTgen *g, const double *obs, int32_t count, const int32_t *ids,
            const double *weights, double *scratch) {
  double *v = s->values;
  const bool one = (s->flags & KEL_SC_ONE_PREDICTION) != 0;
  const bool validation = (s->flags & kValidationResults) != 0;
  const int32_t L = s->level_count;
  int rc = 0;
  // The class target is read from the current plant's tree, so the cached pointer is fetched again
  // when the plant has changed. A positive code means there is none: the pointer becomes null and
  // no factors are used.
  if ((s->flags & KEL_SC_PLANTS) && s->descriptor_plant != g->current_plant) {
    void *ct = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &ct)) < 0) return DSUP_TRACE(rc);
    s->class_target = rc == 0 ? ct : nullptr;
    s->descriptor_plant = g->current_plant;
  }
  // The leaf loop only adds to these values, so the results of the previous observation must be
  // cleared first. The validation values are cleared only when validation results are asked for.
  v[KEL_SV_EXPECTED] = v[KEL_SV_PREDICTED] = v[KEL_SV_N] = v[KEL_SV_NPRIORS] = v[KEL_SV_RASE] = 0;
  if (validation) v[KEL_SV_VN] = v[KEL_SV_VNPRIORS] = v[KEL_SV_VALIDATED] = v[KEL_SV_VRASE] = 0;
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *raw = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  double *valid = kel_score_piece<double>(s, KEL_ST_VALIDATION);
  const double *priors = nullptr, *valid_factors = nullptr;
  if (!one) {
    if (post == nullptr || raw == nullptr) return DSUP_RAISE(388);
    for (int32_t j = 0; j < L; ++j) post[j] = raw[j] = 0;
    if (valid != nullptr)
      for (int32_t j = 0; j < L; ++j) valid[j] = 0;
    // Bagged models and forests skip the factors here. priors then stays null, and the posteriors
    // are copied from the raw proportions after the loop.
    if (g->model_kind != KEL_KIND_BAGGING && g->model_kind != KEL_KIND_FOREST) {
      auto *ct = static_cast<KelClassTarget *>(s->class_target);
      double *a = nullptr, *f = nullptr;
      // Both codes start at 1, so a null class target reads the same as a target without the two
      // vectors.
      int rca = 1, rcf = 1;
      if (ct != nullptr) {
        if ((rca = kel506(ct, nullptr, nullptr, nullptr, &a, nullptr, nullptr)) < 0) return DSUP_TRACE(rca);
        if ((rcf = kel506(ct, nullptr, nullptr, nullptr, nullptr, &f, nullptr)) < 0) return DSUP_TRACE(rcf);
      }
      // A validation run needs both vectors. Without that flag a missing vector is no error:
      // priors or valid_factors stays null and each factor counts as 1.
      if ((rca != 0 || rcf != 0) && (s->flags & KEL_SC_VALIDATION_RUN)) return DSUP_RAISE(320);
      if (rca == 0) priors = a;
      if (rcf == 0) valid_factors = f;
    }
  }
  double *dummies = kel_score_piece<double>(s, KEL_ST_NODE_DUMMIES);
  if ((s->flags & KEL_SC_DUMMIES) && dummies != nullptr)
    for (int32_t k = 0; k < s->node_count; ++k) dummies[k] = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double w = weights[i];
    KelNode *leaf = nullptr;
    KelNgen *x = nullptr;
    if ((rc = node_of(ctx, ids[i], &leaf, &x)) != 0) return rc;
    if (i == 0) {
      // Node and leaf numbers exist only when a single leaf was reached; an observation spread
      // over branches gets missing for both. The leaf number is also missing when the descent
      // stopped at a node whose leaf_number is below 1.
      if (count == 1) {
        v[KEL_SV_NODE] = x->node_id;
        v[KEL_SV_LEAF] = x->leaf_number < 1 ? dsup_missing() : x->leaf_number;
      } else {
        v[KEL_SV_NODE] = v[KEL_SV_LEAF] = dsup_missing();
      }
    }
    if ((s->flags & KEL_SC_DUMMIES) && dummies != nullptr) {
      // Walk numbers start at 1 and the array at 0. The slot receives the weight and not a plain
      // 1, so an observation spread 0.3 and 0.7 leaves those two values in its two slots.
      const int32_t slot = x->walk_number - 1;
      if (slot < 0 || slot >= s->node_count) return DSUP_RAISE(388);
      dummies[slot] = w;
    }
    KelNode *used = nullptr;
    void *stats = nullptr;
    // Two sets of statistics are in play from here on. stats comes from the leaf or its nearest
    // weighted ancestor and feeds the prediction; own is the leaf's alone, may be null, and feeds
    // the validation results and, for an interval target, the count.
    if ((rc = kel_score_used_stats(ctx->tree, leaf, &used, &stats)) != 0) return rc;
    void *own = nullptr;
    if ((rc = kel155(leaf, KEL_SUB_TARGET_STATS, 0, &own)) < 0) return DSUP_TRACE(rc);
    if (rc != 0) own = nullptr;
    // The third statistic is read only when the node has more than two slots, so the slot count
    // must be tested before the array is indexed.
    if ((g->flag_word1 & kOwnProfitMatrix) && x->train_stats != nullptr && x->stat_slot_count > 2 &&
        !wzmis(x->train_stats[2]))
      v[KEL_SV_EXPECTED] += x->train_stats[2] * w;
    // A 0 means scratch holds the node model's prediction. A 1 means there is no usable model and
    // the node's statistics are used instead. Only negative codes are errors.
    const int scored = kel_score_node_model(s, ctx, used, obs, one, scratch);
    if (scored < 0) return scored;
    if (one) {
      auto *is = static_cast<KelIntervalNodeStats *>(stats);
      double n_used = 0, mean = 0, ase = 0;
      if ((rc = kel339(is, &n_used, &mean, &ase, nullptr)) < 0) return DSUP_TRACE(rc);
      double n_own = 0;
      if (own != nullptr && (rc = kel339(static_cast<KelIntervalNodeStats *>(own), &n_own, nullptr, nullptr, nullptr)) < 0)
        return DSUP_TRACE(rc);
      v[KEL_SV_N] += n_own * w;
      v[KEL_SV_PREDICTED] += (scored == 0 ? scratch[0] : mean) * w;
      // Squared errors are summed here and the root is taken once after the loop. Errors of 4 and
      // 9 with weights 0.3 and 0.7 add to 7.5, which gives about 2.74; averaging the roots would
      // give 2.7.
      if (usable(ase)) v[KEL_SV_RASE] += ase * w;
      if (validation && own != nullptr) {
        double vn = 0, vmean = 0, vse = 0;
        if ((rc = kel346(static_cast<KelIntervalNodeStats *>(own), &vn, &vmean, &vse, nullptr)) < 0)
          return DSUP_TRACE(rc);
        v[KEL_SV_VN] += vn * w;
        // One leaf with a missing validation mean makes the whole validated value missing, and
        // this test keeps later leaves from adding to it. A missing or negative error alone spoils
        // only the validated root error.
        if (!wzmis(v[KEL_SV_VALIDATED])) {
          if (wzmis(vmean)) {
            v[KEL_SV_VALIDATED] = v[KEL_SV_VRASE] = dsup_missing();
          } else {
            v[KEL_SV_VALIDATED] += vmean * w;
            if (!wzmis(v[KEL_SV_VRASE])) {
              if (!wzmis(vse) && vse >= 0) v[KEL_SV_VRASE] += vse * w;
              else v[KEL_SV_VRASE] = dsup_missing();
            }
          }
        }
      }
      continue;
    }
    if (validation && own != nullptr) {
      double *vc = nullptr;
      if ((rc = kel499(static_cast<KelClassNodeStats *>(own), &vc, nullptr)) < 0) return DSUP_TRACE(rc);
      if (rc == 0 && vc != nullptr) {
        // total weighs the validation counts by the factors, sum does not. Counts {2, 6} with
        // factors {3, 1} give a total of 12 and a sum of 8, and with a weight of 1 valid grows by
        // {0.5, 0.5}. A leaf with a total of 0 adds nothing.
        double total = 0, sum = 0;
        for (int32_t j = 0; j < L; ++j) {
          total += vc[j] * (valid_factors != nullptr ? valid_factors[j] : 1.0);
          sum += vc[j];
        }
        if (total > 0) {
          v[KEL_SV_VNPRIORS] += total;
          v[KEL_SV_VN] += sum;
          if (valid != nullptr)
            for (int32_t j = 0; j < L; ++j)
              valid[j] += vc[j] * (valid_factors != nullptr ? valid_factors[j] : 1.0) / total * w;
        }
      }
    }
    // From here on c is either the node model's output or the class weights of the used node, and
    // both go through the same arithmetic.
    const double *c = scratch;
    if (scored != 0) {
      double *cw = nullptr;
      if ((rc = kel493(static_cast<KelClassNodeStats *>(stats), &cw, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
      if (cw == nullptr) return DSUP_RAISE(387);
      c = cw;
    }
    // Raw proportions divide by the plain sum, posteriors by the sum with priors. For c = {6, 2}
    // and priors {1, 3} the sums are 8 and 12, so raw gets {0.75, 0.25} and post gets {0.5, 0.5},
    // each times w.
    double sum = 0, with_priors = 0;
    for (int32_t j = 0; j < L; ++j) {
      sum += c[j];
      with_priors += c[j] * (priors != nullptr ? priors[j] : 1.0);
    }
    v[KEL_SV_N] += sum;
    v[KEL_SV_NPRIORS] += with_priors;
    // A leaf whose counts add up to nothing gives no proportions rather than a division by 0.
    if (sum > 0)
      for (int32_t j = 0; j < L; ++j) raw[j] += c[j] / sum * w;
    if (priors != nullptr && with_priors > 0)
      for (int32_t j = 0; j < L; ++j) post[j] += c[j] * priors[j] / with_priors * w;
  }
  if (!one) {
    // Without priors the loop never wrote to post, so it takes the raw proportions.
    if (priors == nullptr) std::memcpy(post, raw, 8 * static_cast<size_t>(L));
    // The shares added need not reach 1, because a branch share can be dropped in the descent or a
    // leaf can have no counts. Dividing by the sum spreads what is left: a lone leaf of weight 0.7
    // still gives posteriors adding to 1.
    divide_by_sum(post, L);
    divide_by_sum(raw, L);
    if (validation) {
      if (valid != nullptr) divide_by_sum(valid, L);
    } else if ((s->flags & KEL_SC_SHRINK_TO_VALIDATION) && L == 2 && valid != nullptr && count > 0) {
      KelNode *last = nullptr;
      KelNgen *x = nullptr;
      if ((rc = node_of(ctx, ids[count - 1], &last, &x)) != 0) return rc;
      if ((rc = kel_score_shrink(ctx, x->node_share, post, valid)) != 0) return DSUP_TRACE(rc);
    }
    return 0;
  }
  // The root is taken only of a positive, nonmissing sum; a missing validated error therefore
  // stays missing.
  if (usable(v[KEL_SV_RASE])) v[KEL_SV_RASE] = std::sqrt(v[KEL_SV_RASE]);
  if (validation && usable(v[KEL_SV_VRASE])) v[KEL_SV_VRASE] = std::sqrt(v[KEL_SV_VRASE]);
  return 0;
}

// The three pointers of a prediction: the class arrays, or the predicted and validated values.
void give(KelScoreContext *s, double *a, double *b, double *c, double **pa, double **pb, double **pc) {
  // The pointers lead into the score context, so the next prediction overwrites what they show. An
  // interval target has no raw proportions, hence the null second pointer.
  if (s->flags & KEL_SC_ONE_PREDICTION) {
    a = &s->values[KEL_SV_PREDICTED];
    b = nullptr;
    c = &s->values[KEL_SV_VALIDATED];
  }
  if (pa != nullptr) *pa = a;
  if (pb != nullptr) *pb = b;
  if (pc != nullptr) *pc = c;
}
}  // namespace

constexpr int32_t kLeastSquares = 5;  // node regression model type

// The node model of the used node scores the observation: 1 when it has none or cannot score.
int kel_score_node_model(KelScoreContext *s, KelContext *ctx, KelNode *used, const double *obs, bool interval, double *out) {
  // Without an observation there is nothing to feed the model, so the caller falls back to the
  // node's statistics.
  if (obs == nullptr) return 1;
  int32_t models = 0;
  int rc = kel154(used, KEL_SUB_MODEL, &models);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || models < 1) return 1;
  void *model = nullptr;
  if ((rc = kel155(used, KEL_SUB_MODEL, 0, &model)) < 0) return DSUP_TRACE(rc);
  if (rc != 0 || model == nullptr) return 1;
  int32_t variables = 0;
  if ((rc = kel660(ctx->variable_set, 7, &variables)) != 0) return DSUP_TRACE(rc);
  const int32_t levels = interval ? 0 : s->level_count;
  // The naive Bayes type code depends on the target: 4 for an interval target, 0 for a class
  // target. The choice decides which type the untyped model pointer is cast to, so it must match
  // the model stored in the node.
  const bool bayes = interval ? s->node_model_type == 4 : s->node_model_type == 0;
  if (bayes) {
    rc = kel266(static_cast<KelNaiveBayesModel *>(model), used, variables, obs, levels, out);
  } else {
    // A least-squares fit predicts a value, not class probabilities (an uplift tree's nodes fit the
    // derived treatment target so): a class target keeps the node's own posteriors.
    auto *regression = static_cast<KelNodeRegressionModel *>(model);
    if (!interval && regression->type == kLeastSquares) return 1;
    rc = kel138(regression, used, variables, obs, levels, out);
  }
  // A positive code becomes 1, which sends the caller to the node's statistics instead of failing
  // the observation.
  if (rc < 0) return DSUP_TRACE(rc);
  return rc == 0 ? 0 : 1;
}

// Predicts from leaves already found: ids and weights are what kel878 returned, count entries of
// each. The results stay in the score context, where kel879, kel86b and kel86d pick them up.
int kel863(KelContext *ctx, const double *obs, int32_t count, const int32_t *ids, const double *weights) {
  KEL_SCORE_GET(s, ctx->score_context);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool one = (s->flags & KEL_SC_ONE_PREDICTION) != 0;
  if (!one && s->level_count < 1) return DSUP_RAISE(388);
  // A few levels fit on the stack; more take the pool.
  double local[16];
  const int32_t n = one ? 1 : s->level_count;
  const int64_t bytes = 8 * static_cast<int64_t>(n);
  double *scratch = n <= 16 ? local : static_cast<double *>(dsup_alloc(bytes));
  if (scratch == nullptr) {
    xmemmsg(bytes);
    return DSUP_RAISE(374);
  }
  // The code is kept until scratch is freed, so a failed prediction does not leak the pool block.
  rc = predict(ctx, s, g, obs, count, ids, weights, scratch);
  if (scratch != local) dsup_free(scratch);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Runs kel863 and hands out where its results lie: posteriors, raw proportions and validation
// values, or the interval values. Each of a, b and c may be null.
int kel879(KelContext *ctx, const double *obs, int32_t count, const int32_t *ids, const double *weights, double **a,
           double **b, double **c) {
  int rc = kel863(ctx, obs, count, ids, weights);
  if (rc != 0) return DSUP_TRACE(rc);
  KelScoreContext *s = ctx->score_context;
  give(s, kel_score_piece<double>(s, KEL_ST_POSTERIORS), kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS),
       kel_score_piece<double>(s, KEL_ST_VALIDATION), a, b, c);
  return 0;
}

int kel_score_voted_text(KelScoreContext *s, int32_t level) {
  char *text = kel_score_piece<char>(s, KEL_ST_VOTED_TEXT);
  if (text == nullptr || s->target_width <= 0) return 0;
  // The blanks come first, so a negative level or an absent level table leaves an empty text and
  // not the class of the previous observation.
  std::memset(text, ' ', static_cast<size_t>(s->target_width));
  auto *table = static_cast<KelLevelTable *>(s->target_levels);
  if (level < 0 || table == nullptr) return 0;
  // The class's formatted level, as I_ and the generated code write it.
  int32_t length = 0;
  const int rc = kel609(table, level, s->target_width, text, &length);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// Selects each plant in turn, descends its tree with kel878, predicts with kel863 and adds the
// result to the accumulators. ids and weights are working space for capacity leaves and are
// overwritten by every tree that is descended.
int kel86b(KelContext *ctx, const double *obs, int32_t capacity, int32_t *ids, double *weights) {
  KEL_SCORE_GET(s, ctx->score_context);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t plants = g->plant_count;
  if (plants < 1) return DSUP_RAISE(388);
  const bool one = (s->flags & KEL_SC_ONE_PREDICTION) != 0;
  const int32_t L = s->level_count;
  double *acc = kel_score_piece<double>(s, KEL_ST_ACCUMULATOR);
  // The accumulator holds blocks of L values: posteriors, raw proportions and, when there is room,
  // validation values. With L = 3 and 9 entries there are three blocks and the validation values
  // start at entry 6.
  if (!one && (acc == nullptr || s->accumulator_count < 2 * L)) return DSUP_RAISE(388);
  const int32_t blocks = one ? 0 : s->accumulator_count / L;
  for (int32_t k = 0; k < (one ? 0 : s->accumulator_count); ++k) acc[k] = 0;
  double sum = 0, validated = 0;
  bool validated_missing = false;
  const int32_t start = g->current_plant;
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *raw = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  double *valid = kel_score_piece<double>(s, KEL_ST_VALIDATION);
  // Each tree votes for its class of the largest posterior (the first of equals).
  double *votes = one ? nullptr : kel_score_piece<double>(s, KEL_ST_VOTES);
  if (votes != nullptr)
    for (int32_t j = 0; j < L; ++j) votes[j] = 0;
  for (int32_t p = 0; p < plants && rc == 0; ++p) {
    if ((rc = kel559(ctx, p)) != 0) break;
    int32_t reached = 0;
    if ((rc = kel878(ctx, obs, 0, nullptr, capacity, ids, weights, &reached)) != 0) break;
    if (reached < 1) continue;  // the tree still counts in the average
    if ((rc = kel863(ctx, obs, reached, ids, weights)) != 0) break;
    if (one) {
      sum += s->values[KEL_SV_PREDICTED];
      // The validated value is averaged like the prediction; one plant without it leaves it unknown.
      if (wzmis(s->values[KEL_SV_VALIDATED])) validated_missing = true;
      else validated += s->values[KEL_SV_VALIDATED];
      continue;
    }
    for (int32_t j = 0; j < L; ++j) {
      acc[j] += post[j];
      acc[L + j] += raw[j];
      if (blocks > 2 && valid != nullptr) acc[2 * L + j] += valid[j];
    }
    int32_t voted = -1;
    double best = kFirstBest;
    // The strict comparison keeps the first of equal posteriors, and the assignment inside the
    // index moves voted and best together.
    for (int32_t j = 0; j < L; ++j)
      if (post[j] > best) best = post[voted = j];
    if (votes != nullptr && voted >= 0) votes[voted] += 1;
  }
  // The plant selected on entry is restored even when a tree failed, and only then is an error
  // returned. The tree's own error takes precedence over one from the restoring.
  const int rc2 = kel559(ctx, start);
  if (rc != 0) return DSUP_TRACE(rc);
  if (rc2 != 0) return DSUP_TRACE(rc2);
  if (one) {
    // The divisor is the number of plants, not of trees that reached a leaf: predictions of 10 and
    // 20 plus a tree that reached none give 10.
    s->values[KEL_SV_PREDICTED] = sum / plants;
    if (s->flags & kValidationResults)
      s->values[KEL_SV_VALIDATED] = validated_missing ? dsup_missing() : validated / plants;
    return 0;
  }
  for (int32_t k = 0; k < s->accumulator_count; ++k) acc[k] /= plants;
  // The arrays still hold the last tree's values, so the averages are copied over them for readers
  // of the score context.
  std::memcpy(post, acc, 8 * static_cast<size_t>(L));
  std::memcpy(raw, acc + L, 8 * static_cast<size_t>(L));
  if (blocks > 2 && valid != nullptr) std::memcpy(valid, acc + 2 * L, 8 * static_cast<size_t>(L));
  if (votes == nullptr) return 0;
  // The votes as shares, and the class with the most of them (the first of equals).
  double total = 0, most = kFirstBest;
  int32_t winner = -1;
  for (int32_t j = 0; j < L; ++j) {
    total += votes[j];
    if (votes[j] > most) most = votes[winner = j];
  }
  // Votes of {3, 1, 1} become {0.6, 0.2, 0.2}. When no tree voted the counts stay 0 and the text
  // is written for level -1, which is blank.
  if (total > kTinyTotal)
    for (int32_t j = 0; j < L; ++j) votes[j] /= total;
  return kel_score_voted_text(s, total > kTinyTotal ? winner : -1);
}

// For a class target the pointers lead to the averages in the accumulator, not to the arrays a
// single tree fills. The third one is null unless the accumulator has a block beyond the first
// two.
int kel86a(KelContext *ctx, const double *obs, int32_t capacity, int32_t *ids, double *weights, double **a, double **b,
           double **c) {
  int rc = kel86b(ctx, obs, capacity, ids, weights);
  if (rc != 0) return DSUP_TRACE(rc);
  KelScoreContext *s = ctx->score_context;
  double *acc = kel_score_piece<double>(s, KEL_ST_ACCUMULATOR);
  const int32_t L = s->level_count;
  if (acc == nullptr) give(s, nullptr, nullptr, nullptr, a, b, c);
  else give(s, acc, acc + L, s->accumulator_count > 2 * L ? acc + 2 * L : nullptr, a, b, c);
  return 0;
}

// Needs no observation, since each one gets the same answer. An interval target takes the stored
// mean or the boosted initial value; a class target takes its level counts when there is no
// real-target descriptor, and otherwise the descriptor's vectors.
int KelScoreNoModel(KelContext *ctx, double **a, double **b, double **c) {
  KEL_SCORE_GET(s, ctx->score_context);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *raw = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  double *valid = kel_score_piece<double>(s, KEL_ST_VALIDATION);
  // The model's own target decides, not the trees': a boosted class target grows its trees on an
  // interval pseudo-target, and the score context of a class target has its levels.
  if (s->level_count == 0 || post == nullptr || raw == nullptr) {
    s->values[KEL_SV_PREDICTED] = g->data_totals[KEL_TOTAL_TARGET_MEAN];
    // A boosted model whose trees add nothing predicts its initial value: the mean under squared
    // error, the median under the Huber loss (whose loss code a model read back does not keep).
    if (g->model_kind == KEL_KIND_BOOST) {
      void *model = nullptr;
      if ((rc = kel196(ctx->tree, KEL_SLOT_BOOST_MODEL, &model)) < 0) return DSUP_TRACE(rc);
      double f0 = 0;
      // If the initial value cannot be read, the target mean set above stands and no error is
      // raised.
      if (rc == 0 && model != nullptr && KelGbmGetInitialF(static_cast<KelBoostModel *>(model), 0, &f0) == 0)
        s->values[KEL_SV_PREDICTED] = f0;
    }
    // The validation pass's target mean, unknown without validation rows.
    s->values[KEL_SV_VALIDATED] = g->valid_rows > 0 ? g->valid_target_mean : dsup_missing();
    if (a != nullptr) *a = &s->values[KEL_SV_PREDICTED];
    if (b != nullptr) *b = nullptr;
    if (c != nullptr) *c = &s->values[KEL_SV_VALIDATED];
    return 0;
  }
  const int32_t L = s->level_count;
  for (int32_t j = 0; j < L; ++j) post[j] = raw[j] = 0;
  if (valid != nullptr)
    for (int32_t j = 0; j < L; ++j) valid[j] = 0;
  void *descriptor = nullptr;
  // The real-target slot itself: no fallback to the plant's target descriptor.
  if ((rc = kel196(ctx->tree, KEL_SLOT_REAL_TARGET, &descriptor)) < 0) return DSUP_TRACE(rc);
  if (rc != 0 || descriptor == nullptr) {
    void *table = s->target_levels;
    if (table == nullptr && (rc = kel647(ctx->variable_set, s->target_variable, &table)) < 0) return DSUP_TRACE(rc);
    if (table == nullptr) return DSUP_RAISE(388);
    int32_t n = 0;
    double *counts = nullptr;
    if ((rc = kel607(static_cast<KelLevelTable *>(table), nullptr, &n, nullptr, &counts, nullptr)) != 0)
      return DSUP_TRACE(rc);
    // The output arrays have L entries, so further table levels are cut off; if the table is
    // shorter, the remaining entries keep their 0.
    if (n > L) n = L;
    double sum = 0;
    // The counts are checked and summed in full before any share is written, so a negative count
    // fails with the arrays still 0. Counts {3, 0, 1} give shares {0.75, 0, 0.25}.
    for (int32_t j = 0; j < n; ++j) {
      if (counts[j] < 0) return DSUP_RAISE(316);
      if (counts[j] > kCountFloor) sum += counts[j];
    }
    if (sum > kCountFloor)
      for (int32_t j = 0; j < n; ++j) post[j] = raw[j] = counts[j] > kCountFloor ? counts[j] / sum : 0;
  } else {
    auto *ct = static_cast<KelClassTarget *>(descriptor);
    uint32_t flags = 0;
    if ((rc = kel501(ct, &flags)) != 0) return DSUP_TRACE(rc);
    int32_t n = 0;
    double *priors = nullptr, *actual = nullptr;
    if ((rc = kel476(ct, &n, &priors, &actual)) < 0) return DSUP_TRACE(rc);
    if (n > L) n = L;
    // Each vector is read only under its flag bit: 0x4000 for priors, 0x40000 for actual and 0x20
    // for the vector fetched below.
    if (flags & 0x4000)
      for (int32_t j = 0; j < n; ++j) raw[j] = priors[j];
    // A level without an actual value gets the not-set value, which keeps it apart from a real
    // proportion of 0.
    if (valid != nullptr)
      for (int32_t j = 0; j < L; ++j) valid[j] = (flags & 0x40000) && j < n ? actual[j] : not_set();
    // The vector from kel506 takes precedence for the posteriors, and priors serves only when that
    // one is not flagged. raw does not depend on this choice.
    if (flags & 0x20) {
      double *p = nullptr;
      if ((rc = kel506(ct, nullptr, &p, nullptr, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
      for (int32_t j = 0; j < n; ++j) post[j] = p[j];
    } else if (flags & 0x4000) {
      for (int32_t j = 0; j < n; ++j) post[j] = priors[j];
    }
    // Without either prior vector the posteriors stay 0.
  }
  if (a != nullptr) *a = post;
  if (b != nullptr) *b = raw;
  if (c != nullptr) *c = valid;
  return 0;
}

// 1 / (1 + e^-F) rather than e^F / (e^F + 1): no overflow (NaN) for a large F.
double kel_score_logistic(double F) { return 1.0 / (1.0 + std::exp(-F)); }

// Adds up the predictions of the plants listed in the variable map, adds the initial value and
// applies the link. sum receives the value before the link and out the final result; both may be
// null.
int kel86d(KelContext *ctx, const double *obs, int32_t capacity, int32_t *ids, double *weights, double *sum,
           double **out) {
  KEL_SCORE_GET(s, ctx->score_context);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  void *found = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_MAP, &found)) != 0) return DSUP_TRACE(rc);
  auto *map = static_cast<KelModelVariableMap *>(found);
  const int32_t start = g->current_plant;
  double total = 0;
  for (int32_t i = 0; rc == 0;) {
    int32_t next = 0, plant = 0;
    uint8_t flags = 0;
    rc = kelv07(map, i, &next, &plant, &flags);
    if (rc != 0) break;
    // The position advances before any of the continue statements below, so a skipped plant cannot
    // be visited again without end.
    i = next;
    KelTrov *v = nullptr;
    // The plant must be selected before its overview is fetched, because kel198 reads from the
    // current tree.
    if ((rc = kel559(ctx, plant)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) break;
    if (v->overview_flags & kOutOfSum) continue;
    int32_t reached = 0;
    if ((rc = kel878(ctx, obs, 0, nullptr, capacity, ids, weights, &reached)) != 0) break;
    if (reached < 1) continue;
    if ((rc = kel863(ctx, obs, reached, ids, weights)) != 0) break;
    // kel863 fills this value only under KEL_SC_ONE_PREDICTION and leaves 0 otherwise, so that
    // flag must be set even when the model's own target has two levels.
    total += s->values[KEL_SV_PREDICTED];
  }
  if (rc == 1) rc = 0;  // the end of the map's list
  // The plant selected on entry is restored before any error is returned, as in kel86b.
  const int back = kel559(ctx, start);
  if (rc != 0) return DSUP_TRACE(rc);
  if (back != 0) return DSUP_TRACE(back);
  // The offset is the model's initial value; the link follows the target: identity for an interval
  // target, logistic for two levels.
  const double F = total + g->initial_value;
  if (sum != nullptr) *sum = F;
  // The model's own target decides here, not the flag the trees are scored with.
  if (kel_score_interval_target(ctx)) {
    s->values[KEL_SV_PREDICTED] = F;
    if (out != nullptr) *out = &s->values[KEL_SV_PREDICTED];
    return 0;
  }
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *raw = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  if (s->level_count != 2 || post == nullptr || raw == nullptr) return DSUP_RAISE(387);
  // The sum speaks for the second level. An F of 0 gives {0.5, 0.5}, and an F of about 1.0986, the
  // logarithm of 3, gives {0.25, 0.75}. No priors enter, so raw and post are equal.
  post[1] = raw[1] = kel_score_logistic(F);
  post[0] = raw[0] = 1.0 - post[1];
  if (out != nullptr) *out = post;
  return 0;
}
