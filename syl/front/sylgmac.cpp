// MAKEMACRO: facts about the current model published in macro variables named by the user: the
// trees, iterations, basis functions and leaves, the target's classes, the inputs used and the
// name of the n-th of them, and for boosted models the best iteration by three measures.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelvrnk.h"
#include "kel/boost/kelgbm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylgrm.h"

namespace {

// Slots of the statement.
enum : int {
  S_IMPORTANTID = 2, S_NITERATIONS = 3, S_NBASIS = 4, S_NCLASSES = 5, S_NIMPORTANT = 6, S_NLEAVES = 7,
  S_NTREES = 8, S_VAR = 9, S_NITSASE = 10, S_NITSMISC = 11, S_NITSPROFIT = 12,
};

// With this bit set, SylGrmMacro publishes 0 target classes and does not consult the level table.
constexpr uint64_t kIntervalMark = 0x2000000;  // KelContext::model_flags
constexpr int32_t kBoosted = 1;
constexpr int32_t kTargetRole = 13;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// A view into the statement's slot, not a copy: the text has to be used with its length and only
// while the record is there. A null text means that no variable was named.
struct Name {
  const char *text = nullptr;
  int32_t length = 0;
};

Name name_of(const VekStmtRecord *r, int k) {
  Name n;
  if (!syl_given(r, k)) return n;
  const VekSlot *s = vek_slot(r, k);
  if (s->kind != VEK_SLOT_NAME || s->value.length < 1) return n;
  n.text = static_cast<const char *>(s->ptr);
  n.length = s->value.length;
  return n;
}

SylLoopState *loop_state() {
  unsigned char *pc = dsup_parse_control();
  if (pc == nullptr) return nullptr;
  SylLoopState *s = nullptr;
  // The block is addressed as bytes, so the pointer stored at that offset is copied out rather
  // than read through a cast, which would need the right alignment there.
  std::memcpy(&s, pc + SYL_PC_LOOP_STATE, sizeof s);
  return s;
}

// Sets a macro variable to a number; 600/68 names it when the host took the value.  A refused
// value does not fail the statement.
void publish(SylLoopState *state, const Name &n, int64_t value) {
  if (n.text == nullptr || state == nullptr) return;
  if (zipmaci(state, n.text, n.length, value) == 0) xpmlog(600, 68, n.length, n.text, static_cast<long>(value));
}

struct Values {
  // The starting values describe a single tree: one iteration, one tree. The levels stay at -9999
  // when the target's level count cannot be looked up, which keeps that case apart from the 0
  // given under kIntervalMark.
  int64_t iterations = 1, basis = 0, trees = 1, levels = -9999, leaves = 0, inputs = 0;
  int64_t best[3] = {0, 0, 0};
  bool available = true;
};

// The leaves of every tree of the model; unavailable when a tree has no overview.
int count_leaves(KelContext *ctx, Values *v) {
  if (ctx->tree == nullptr) {
    v->available = false;
    return 0;
  }
  // Without a first tree there is no plant to come back to either.
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  int32_t present = 0;
  // A negative code is an error, while a positive one only means that there is nothing to count
  // and falls through to the unavailable case below.
  if (g->plant_count >= 1 && (rc = kel185(ctx->tree, KEL_SLOT_OVERVIEW, 0, &present)) < 0) return traced(rc);
  if (g->plant_count < 1 || rc != 0 || present == 0) {
    v->available = false;
    return 0;
  }
  // kel55c and kel55d are a pair around the loop, in which kel559 takes the context from tree to
  // tree. A failure inside therefore has to break and not return, or kel55d would be skipped.
  if ((rc = kel55c(ctx)) != 0) return traced(rc);
  for (int64_t t = 0; t < v->trees && rc == 0; ++t) {
    if ((rc = kel559(ctx, static_cast<int32_t>(t))) != 0) break;
    if ((rc = kel185(ctx->tree, KEL_SLOT_OVERVIEW, static_cast<int32_t>(t), &present)) < 0) break;
    if (rc != 0) present = 0;
    rc = 0;
    if (present == 0) {
      v->available = false;
      break;
    }
    int32_t nodes = 0, leaves = 0;
    if ((rc = kel962(ctx, &nodes, &leaves)) != 0) break;
    v->leaves += leaves;
  }
  const int popped = kel55d(ctx);
  if (rc != 0) return traced(rc);
  return popped != 0 ? traced(popped) : 0;
}

// Walks the importance list: counts the inputs with splitting rules and names the n-th of them.
int important_inputs(KelContext *ctx, SylLoopState *state, const Name &var, int64_t wanted, bool count_all,
                     Values *v) {
  int rc = kel083(ctx);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  void *capsule = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &capsule)) != 0) return traced(rc);
  KelVariableImportance *record = kel_vrnk_get_ptr(capsule);
  if (record == nullptr) return DSUP_RAISE(390);
  int32_t count = 0, *order = nullptr, *splits = nullptr, *surrogates = nullptr;
  if ((rc = kel793(record, &count, &order, &splits, nullptr, &surrogates, nullptr, nullptr)) != 0) return traced(rc);
  // The arrays run in parallel. An entry with surrogate rules only is skipped, and the first with
  // neither kind ends the walk. With splits 5, 0, 2, 0 and surrogates 0, 3, 1, 0 the count is 2,
  // and the second input is the one at index 2.
  for (int32_t i = 0; i < count; ++i) {
    if (splits[i] <= 0) {
      if (surrogates[i] > 0) continue;
      break;
    }
    ++v->inputs;
    if (v->inputs != wanted || var.text == nullptr) continue;
    char name[32];
    int32_t length = 0;
    std::memset(name, ' ', sizeof name);
    if ((rc = kel663(ctx->variable_set, order[i], 32, &length, name, 0, nullptr, nullptr)) < 0) return traced(rc);
    if (length < 0 || length > 32) return DSUP_RAISE(388);
    if (state != nullptr) zipmacs(state, var.text, var.length, name, length);
    // Stopping early leaves the count incomplete, which does no harm because no variable was named
    // to receive it.
    if (!count_all) break;
  }
  return 0;
}

// The iterations of the boosted model (its last iteration index + 1); 0 when it has none yet.
int boost_iterations(KelContext *ctx, int32_t *iterations) {
  *iterations = 0;
  if (ctx->tree == nullptr) return 0;
  int32_t present = 0;
  int rc = kel185(ctx->tree, KEL_SLOT_BOOST_MODEL, -1, &present);
  if (rc < 0) return traced(rc);
  if (present == 0) return 0;
  void *model = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &model)) != 0) return traced(rc);
  rc = KelGbmGetInfo(static_cast<KelBoostModel *>(model), nullptr, nullptr, iterations);
  return rc < 0 ? traced(rc) : 0;
}

}  // namespace

int SylGrmMacro(KelContext *ctx, VekStmtRecord *r) {
  SylLoopState *state = loop_state();
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  Values v;
  // These names, the measure codes below and Values::best share one index order, so a change to
  // one has to be made in all three.
  const Name best_names[3] = {name_of(r, S_NITSASE), name_of(r, S_NITSMISC), name_of(r, S_NITSPROFIT)};
  const int32_t measures[3] = {5, 6, 2};
  if (g->model_kind == kBoosted) {
    int32_t iterations = 0;
    if ((rc = boost_iterations(ctx, &iterations)) != 0) return rc;
    if (iterations <= 0) {
      v.available = false;
    } else {
      v.iterations = v.basis = iterations;
      // 50 iterations with 3 trees in each give 150 trees; count_leaves later takes this as its
      // loop limit.
      v.trees = v.iterations * g->trees_per_iteration;
      for (int k = 0; k < 3; ++k) {
        if (best_names[k].text == nullptr) continue;
        int32_t best = -1;
        rc = KelGbmSeqGetBest(ctx, measures[k], 1, &best);
        if (rc < 0) return traced(rc);
        // The index found is zero-based, so index 41 is published as iteration 42. Code 1 or a
        // negative index gives 0, meaning no best iteration.
        v.best[k] = rc == 1 || best < 0 ? 0 : best + 1;
      }
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      if (best_names[k].text == nullptr) continue;
      // Asking for the best iteration of a model that is not boosted logs a note and gives -999
      // instead of failing the statement.
      xpmlog(600, 67, best_names[k].length, best_names[k].text);
      v.best[k] = -999;
    }
    switch (g->model_kind) {
      case 0: case 2: case 5: case 6: case 7: case 8:
        v.basis = v.trees = g->plant_count;
        v.available = g->plant_count > 0;
        break;
      case 3:
        v.basis = g->node_model_inputs;
        v.available = v.basis > 0;
        break;
      default:
        break;
    }
  }
  if (ctx->model_flags & kIntervalMark) {
    v.levels = 0;
  } else if (ctx->variable_set != nullptr) {
    int32_t target = -1;
    void *levels = nullptr;
    int32_t count = 0;
    // Failures here are not reported: when a step does not succeed, levels stays at -9999.
    if (kel653(ctx->variable_set, kTargetRole, &target) == 0 && target > 0 &&
        kel647(ctx->variable_set, target, &levels) == 0 && levels != nullptr &&
        kel619(static_cast<KelLevelTable *>(levels), &count, nullptr, nullptr, nullptr) == 0)
      v.levels = count;
  }
  // This call can clear available, so the flag has to be tested again after it.
  if (v.available && (rc = count_leaves(ctx, &v)) != 0) return rc;
  const Name var = name_of(r, S_VAR);
  const int64_t wanted = syl_given(r, S_IMPORTANTID) ? static_cast<int64_t>(syl_number(r, S_IMPORTANTID)) : 0;
  const bool count_all = name_of(r, S_NIMPORTANT).text != nullptr;
  if (!v.available) {
    xpmlog(600, 66);
    // The reset drops a partial leaf count and any -999, and the fields that start at 1 are
    // lowered to 0, so that the numeric variables all receive 0.
    v = Values{};
    v.iterations = v.trees = v.levels = 0;
    v.available = false;
  } else if ((var.text != nullptr && wanted >= 1) || count_all) {
    if ((rc = important_inputs(ctx, state, var, wanted, count_all, &v)) != 0) return rc;
  }
  publish(state, name_of(r, S_NITERATIONS), v.iterations);
  publish(state, name_of(r, S_NBASIS), v.basis);
  publish(state, name_of(r, S_NCLASSES), v.levels);
  publish(state, name_of(r, S_NIMPORTANT), v.inputs);
  publish(state, name_of(r, S_NLEAVES), v.leaves);
  publish(state, name_of(r, S_NTREES), v.trees);
  for (int k = 0; k < 3; ++k) publish(state, best_names[k], v.available ? v.best[k] : 0);
  return 0;
}
