// The observation buffer of one pass: the nodes whose tasks were listed for the pass, grouped by
// plant; for every observation it tells which of them the observation reaches in the current plant,
// with which weights, after the plant's bagging or boosting sample and the hold-out of a
// cross-validation fold have had their say.
#define DSUP_MODULE "syldbu1"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/boost/kelgbm.h"
#include "kel/data/kelsall.h"
#include "kel/data/kelsort.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelroutew.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylcv.h"
#include "syl/engine/sylderiv.h"
#include "syl/engine/sylgatm.h"
#include "syl/engine/syltask.h"

namespace {

// Stands for an observation without a fold; SylDbu1GetNodes tests it before the hold-out, so fold
// numbers themselves stay free to be compared with plant numbers.
constexpr int32_t kNoFold = INT32_MIN;
constexpr uint32_t kCrossValidation = 0x20000000;  // second option word: cross-validation under way
constexpr uint32_t kUnitFrequency = 0x200;         // variable flag: frequencies count as 1

// Traces negative codes and 1 to 3; 0 and codes above 3 pass through unchanged, so -390 and 2 are
// traced while 7 is returned as it came.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
// Rounds a size up to a multiple of 8: 13 becomes 16, and 16 stays 16.
int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Byte offsets of the buffer's arrays from its own start, and the size of the whole; without
// plants the offsets stay 0 and no array exists.
struct Layout {
  int64_t plant_numbers, plant_nodes, node_numbers, reached, weights, total;
};

// The struct and its five arrays share one block, each part rounded to 8 bytes so that the doubles
// at the end are aligned. With 3 plants, 5 nodes and 10 leaves the arrays take 16 + 16 + 24 + 40 +
// 80 = 176 bytes after the struct.
Layout layout(int32_t plants, int32_t nodes, int32_t leaves) {
  Layout l{};
  int64_t at = round8(sizeof(SylPassBuffer));
  if (plants >= 1) {
    l.plant_numbers = at;
    at += round8(4 * int64_t{plants});
    l.plant_nodes = at;
    at += round8(4 * int64_t{plants});
    l.node_numbers = at;
    at += round8(4 * int64_t{nodes});
    l.reached = at;
    at += round8(4 * int64_t{leaves});
    l.weights = at;
    at += round8(8 * int64_t{leaves});
  }
  l.total = at;
  return l;
}

bool bagging(int32_t kind) { return kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST; }

// The shared set-up: the sizes, and with a buffer its fields from the context.
int init_struct(SylPassBuffer *b, int64_t bytes, KelContext *ctx, int32_t first, int32_t plants, int32_t nodes,
                int64_t *needed) {
  // Stands when there is no context or no plant to ask; otherwise KelTgenGetMaxLeaves replaces it.
  int32_t leaves = 1000;
  KelTgen *g = nullptr;
  int rc = 0;
  if (ctx != nullptr) {
    if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
    // A gatm observation is scored with every tree of the model first: room for any tree's leaves.
    const bool whole = g->model_kind == KEL_KIND_GATM && plants >= 1;
    if (plants >= 1 && (rc = KelTgenGetMaxLeaves(ctx, whole ? 0 : first, whole ? g->plant_count : plants, nullptr,
                                                 &leaves, nullptr)) != 0)
      return traced(rc);
    if (leaves < 1) leaves = 1;
  }
  if (nodes < 0) nodes = 0;
  const Layout l = layout(plants, nodes, leaves);
  // The size is reported before the test for a null buffer, so one function serves both measuring
  // and filling, and the two cannot disagree about the layout.
  if (needed != nullptr) *needed = l.total;
  if (b == nullptr) return 0;
  // Tested before the clearing below, which would otherwise write past the end of a block that is
  // too small.
  if (bytes < l.total) return DSUP_RAISE(387);
  std::memset(b, 0, static_cast<size_t>(l.total));
  b->header.type_tag = SYL_PASS_BUFFER_TAG;
  b->header.byte_length = static_cast<uint64_t>(bytes);
  char *base = reinterpret_cast<char *>(b);
  // The arrays are addresses inside this same block: a byte copy of the buffer would still point
  // into the old one, and none of them is released by itself. Without plants they stay null from
  // the clearing.
  if (plants >= 1) {
    b->plant_numbers = reinterpret_cast<int32_t *>(base + l.plant_numbers);
    b->plant_nodes = reinterpret_cast<int32_t *>(base + l.plant_nodes);
    b->node_numbers = reinterpret_cast<int32_t *>(base + l.node_numbers);
    b->reached = reinterpret_cast<int32_t *>(base + l.reached);
    b->weights = reinterpret_cast<double *>(base + l.weights);
  }
  b->node_capacity = nodes;
  b->plant_capacity = plants >= 1 ? plants : 0;
  b->max_leaves = leaves;
  b->fold = kNoFold;
  // Positions count from 1, and a value is read at position - 1; -1 means that the variable is
  // absent, which is why later tests ask for > 0.
  b->frequency_position = b->role6_position = b->target_position = b->derived_position = -1;
  b->model_kind = KEL_KIND_UNSET;
  if (ctx == nullptr) return 0;
  b->model_kind = g->model_kind;
  KelVariableSet *set = ctx->variable_set;
  // The target must be found: a return of 1 is an error here, while for the roles 4, 6 and 17
  // below it leaves the position at -1.
  if ((rc = kel653(set, 2, &b->target_position)) != 0) return traced(rc);
  rc = kel653(set, 4, &b->frequency_position);
  if (rc == 1) b->frequency_position = -1;
  else if (rc != 0) return traced(rc);
  if (bagging(b->model_kind) && b->frequency_position > 0 && kel672(set, b->frequency_position) & kUnitFrequency)
    b->flags |= SYL_PB_UNIT_FREQUENCY;
  if (b->model_kind == KEL_KIND_BOOST && g->trees_per_iteration >= 2) b->flags |= SYL_PB_BOXES;
  if (g->flag_word2 & kCrossValidation) {
    // A failed or empty lookup is no error: the fold flag stays clear and no observation is held
    // out.
    void *record = nullptr;
    if (kel183(ctx->tree, KEL_SLOT_CV_RECORD, &record) == 0 && record != nullptr) {
      b->folds = record;
      b->flags |= SYL_PB_FOLDS;
    }
  }
  if (b->model_kind == KEL_KIND_BOOST || b->model_kind == KEL_KIND_GATM) {
    rc = kel653(set, 6, &b->role6_position);
    if (rc == 1) b->role6_position = -1;
    else if (rc != 0) return traced(rc);
  }
  // An uplift tree's derived target, once the root's treatment statistics filled it.
  rc = kel653(set, 17, &b->derived_position);
  if (rc == 1) b->derived_position = -1;
  else if (rc != 0) return traced(rc);
  double *derived = nullptr;
  // Negative returns alone are failures here, unlike the lookups above.
  if ((rc = syl_deriv_values(ctx, b->derived_position, &b->derived_count, &derived)) < 0) return traced(rc);
  b->derived = derived;
  if (bagging(b->model_kind) || b->model_kind == KEL_KIND_BOOST) {
    // Without a sampler the pointer stays null, and the sampling steps of SylDbu1InitObs and
    // SylDbu1GetNodes are passed over.
    void *sampler = nullptr;
    if (kel183(ctx->tree, KEL_SLOT_SAMPLER, &sampler) == 0 && sampler != nullptr) b->sampler = sampler;
    if (b->model_kind == KEL_KIND_BOOST) {
      void *model = nullptr;
      if (kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &model) == 0) b->boost_model = model;
    }
  }
  return 0;
}

}  // namespace

SylPassBuffer *syl_dbu1_get_ptr(void *p) {
  auto *b = static_cast<SylPassBuffer *>(p);
  if (b == nullptr || b->header.type_tag != SYL_PASS_BUFFER_TAG) {
    dsup_raise(390, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return b;
}

// Runs the same sizing as SylDbu1Init, so a block of this size passes its check as long as the
// arguments and the model's leaf counts are the same.
int SylDbu1BytesNeeded(KelContext *ctx, int32_t first, int32_t plants, int32_t nodes, int64_t *bytes) {
  return init_struct(nullptr, 0, ctx, first, plants, nodes, bytes);
}

// The size for one plant and 50 nodes without a context, hence with 1000 leaves: 8 + 8 + 200 +
// 4000 + 8000 = 12216 bytes after the struct.
int SylDbu1BytesInPool(int64_t *bytes) { return init_struct(nullptr, 0, nullptr, 0, 1, 50, bytes); }

int SylDbu1Init(SylPassBuffer *b, int64_t bytes, KelContext *ctx, int32_t first, int32_t plants, int32_t nodes,
                int64_t passes) {
  int rc = init_struct(b, bytes, ctx, first, plants, nodes, nullptr);
  if (rc != 0) return rc;
  // Set after init_struct, which clears the whole buffer.
  b->passes = passes;
  if (zbugi("syldbu1")) b->flags |= SYL_PB_DEBUG;
  return 0;
}

// Takes parallel arrays of node ids and plants, skipping negative ids. The entries are brought
// into plant order, each node is looked up for its walk number, and the numbers are stored as one
// run per plant, ascending within the run.
int SylDbu1SetNeededNodes(SylPassBuffer *p, KelContext *ctx, int32_t count, const int32_t *ids, const int32_t *plants,
                          KelContext *pool) {
  SylPassBuffer *b = syl_dbu1_get_ptr(p);
  if (b == nullptr) return DSUP_TRACE(-390);
  b->flags |= SYL_PB_NODES_SET;
  // Cleared before the early return: with no node kept, plant_count 0 makes SylDbu1GetNodes find
  // no plant and return 1.
  b->node_count = b->plant_count = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) kept += ids[i] >= 0 ? 1 : 0;
  if (kept == 0) return 0;
  if (kept > b->node_capacity) return DSUP_RAISE(387);
  // From here on errors go into rc instead of returning, so that both arrays reach the give-back
  // at the end.
  auto *positions = static_cast<int32_t *>(syl_rday_take(pool, 4 * int64_t{kept}));
  auto *numbers = static_cast<int32_t *>(syl_rday_take(pool, 4 * int64_t{kept}));
  int rc = 0;
  if (positions == nullptr || numbers == nullptr) rc = -374;
  bool ascending = true;
  if (rc == 0) {
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (ids[i] < 0) continue;
      positions[k] = i;
      numbers[k] = plants[i];
      if (k > 0 && numbers[k] < numbers[k - 1]) ascending = false;
      ++k;
    }
    // Equal plants must be neighbours for the grouping below, and the plants must ascend for the
    // forward walk of SylDbu1GetNodes. The positions move with the numbers, since they lead back
    // to the caller's entries; a list already in order skips the sort.
    if (!ascending && (rc = kel803(kept, numbers, positions)) != 0) rc = traced(rc);
  }
  for (int32_t k = 0; rc == 0 && k < kept; ++k) {
    void *capsule = nullptr;
    KelNgen *s = nullptr;
    const int32_t i = positions[k];
    if ((rc = KelTreeGetCapPtr(ctx->tree, ids[i], plants[i], &capsule)) != 0 ||
        (rc = kel160(static_cast<KelNode *>(capsule), &s)) != 0) {
      rc = traced(rc);
      break;
    }
    b->node_numbers[k] = s->walk_number;
    // A change of plant opens a new entry: sorted plants 2, 2, 5 give plant_numbers 2, 5 and
    // plant_nodes 2, 1.
    if (b->plant_count == 0 || b->plant_numbers[b->plant_count - 1] != numbers[k]) {
      if (b->plant_count >= b->plant_capacity) {
        rc = DSUP_RAISE(387);
        break;
      }
      b->plant_numbers[b->plant_count] = numbers[k];
      b->plant_nodes[b->plant_count] = 0;
      ++b->plant_count;
    }
    ++b->plant_nodes[b->plant_count - 1];
  }
  if (rc == 0) {
    b->node_count = kept;
    int32_t at = 0;
    for (int32_t e = 0; e < b->plant_count; ++e) {
      int32_t *run = b->node_numbers + at;
      const int32_t n = b->plant_nodes[e];
      for (int32_t x = 1; x < n; ++x) {  // a plant's few numbers: insertion sort
        const int32_t v = run[x];
        int32_t y = x - 1;
        while (y >= 0 && run[y] > v) {
          run[y + 1] = run[y];
          --y;
        }
        run[y + 1] = v;
      }
      at += n;
    }
  }
  syl_rday_give(pool, numbers);
  syl_rday_give(pool, positions);
  return rc;
}

// Starts an observation and must come before its SylDbu1GetNodes calls, one per plant. Returns 1
// when the boosting sample leaves the observation out; asking for its nodes after that raises an
// error.
int SylDbu1InitObs(SylPassBuffer *p, KelContext *, int64_t observation, int32_t, double *values) {
  SylPassBuffer *b = syl_dbu1_get_ptr(p);
  if (b == nullptr) return DSUP_TRACE(-390);
  b->observation = observation;
  // The row's own value of the derived target (missing past the values made).
  if (b->derived != nullptr)
    values[b->derived_position - 1] =
        observation >= 0 && observation < b->derived_count ? b->derived[observation] : dsup_missing();
  b->flags &= ~SYL_PB_OUT_OF_SAMPLE;
  b->fold = kNoFold;
  // The walk over the plants moves forward alone, so each observation has to start it again at the
  // first entry.
  b->walk_entry = b->walk_first = 0;
  if (b->model_kind == KEL_KIND_BOOST) {
    if (b->sampler != nullptr) {
      const double stratum = b->role6_position > 0 ? values[b->role6_position - 1] : 0;
      int32_t frequency = 0;
      int rc = KelSallGetSampleFreq(static_cast<KelForestSampler *>(b->sampler), -1, observation, stratum, &frequency);
      if (rc != 0) return traced(rc);
      if (frequency == 0) {
        b->flags |= SYL_PB_OUT_OF_SAMPLE;
        return 1;
      }
    }
  } else if (bagging(b->model_kind)) {
    // Kept aside because SylDbu1GetNodes overwrites the row's frequency for each plant.
    if (b->frequency_position > 0)
      b->own_frequency = (b->flags & SYL_PB_UNIT_FREQUENCY) ? 1.0 : values[b->frequency_position - 1];
  } else if (b->flags & SYL_PB_FOLDS) {
    int rc = syl451(b->folds, observation, &b->fold);
    if (rc != 0) return traced(rc);
  }
  return 0;
}

// Returns 0 with the nodes reached in the current plant, 1 when there is nothing to feed, and
// other codes for errors. The nodes and weights handed out are the buffer's own arrays,
// overwritten by the next call.
int SylDbu1GetNodes(SylPassBuffer *p, KelContext *ctx, double *values, int32_t *count, int32_t **nodes,
                    double **weights) {
  SylPassBuffer *b = syl_dbu1_get_ptr(p);
  if (b == nullptr) return DSUP_TRACE(-390);
  *count = 0;
  *nodes = nullptr;
  *weights = nullptr;
  if (b->flags & SYL_PB_OUT_OF_SAMPLE) return DSUP_RAISE(387);
  KelTrov *overview = nullptr;
  int rc = kel198(ctx->tree, &overview);
  if (rc != 0) return traced(rc);
  const int32_t plant = overview->overview_plant;
  // An observation is kept out of its own fold's tree in every repetition: fold f is held out of
  // the plants f, f + K, f + 2K, ... (plant 0, the main tree, holds no fold).
  if (b->fold != kNoFold && plant >= 1) {
    const int32_t k = syl_cv_fold_count(b->folds);
    // Maps a plant to its fold: with 5 folds the plants 3, 8 and 13 all give 3, as (8 - 1) % 5 + 1
    // = 3.
    if (k >= 1 && (plant - 1) % k + 1 == b->fold) return 1;
  }
  int32_t bag = 1;
  if (bagging(b->model_kind) && b->sampler != nullptr) {
    const double target = b->target_position > 0 ? values[b->target_position - 1] : 0;
    rc = KelSallGetSampleFreq(static_cast<KelForestSampler *>(b->sampler), plant, b->observation, target, &bag);
    if (rc != 0) return traced(rc);
    if (bag == 0) return 1;
    // Multiplies the kept frequency, not the one in the row, so that draws do not pile up over the
    // plants: an own frequency of 2 drawn 3 times gives 6, and drawn once in the next plant gives
    // 2 again.
    if (b->frequency_position > 0) values[b->frequency_position - 1] = b->own_frequency * bag;
  }
  // Passes over the plants below the current one while adding up their nodes: with plant_nodes 2,
  // 1, 4, reaching the third entry leaves walk_first at 3, where its run begins. Plants must
  // therefore be asked for in ascending order within an observation.
  while (b->walk_entry < b->plant_count && b->plant_numbers[b->walk_entry] < plant) {
    b->walk_first += b->plant_nodes[b->walk_entry];
    ++b->walk_entry;
  }
  if (b->walk_entry >= b->plant_count || b->plant_numbers[b->walk_entry] != plant) return 1;
  double factor = 1.0;
  if (b->model_kind == KEL_KIND_GATM && ctx->score_context != nullptr) {
    // Uses reached and weights as working room before kel878 fills them for the current plant; its
    // factor is applied to the final weights further down.
    rc = syl_rday_gatm_case(ctx, values, b->target_position, b->role6_position, b->max_leaves, b->reached, b->weights,
                            &factor);
    if (rc == 1) return 1;
    if (rc != 0) return traced(rc);
  }
  int32_t reached = 0;
  // The nodes an observation reaches in training get its whole weight under every option rule:
  // an option's children would otherwise hold fewer weight than rows, which their samples are
  // sized by.
  const uint32_t kept_flags = ctx->run_flags;
  ctx->run_flags |= KEL_RUN_OPTION_WHOLE;
  rc = kel878(ctx, values, b->plant_nodes[b->walk_entry], b->node_numbers + b->walk_first, b->max_leaves, b->reached,
              b->weights, &reached);
  // Restored before rc is looked at, so that a failed walk does not leave the option rule switched
  // on for the rest of the run.
  ctx->run_flags = kept_flags;
  if (rc != 0) return traced(rc);
  if (reached == 0) return 1;
  // Without a frequency variable an observation drawn more than once into the bag counts that often.
  if (bag != 1 && b->frequency_position <= 0)
    for (int32_t i = 0; i < reached; ++i) b->weights[i] *= bag;
  // Comes on top of the bag's count where that was applied.
  if (factor != 1.0)
    for (int32_t i = 0; i < reached; ++i) b->weights[i] *= factor;
  // Left until a node is known to be reached, so rows that feed nothing skip the model's work; the
  // error is already traced inside.
  if ((rc = syl_dbu1_working_target(b, ctx, values)) != 0) return rc;
  *count = reached;
  *nodes = b->reached;
  *weights = b->weights;
  return 0;
}

// Does nothing for models other than boosting, or when no boosting model was found at set-up, so
// callers need not test first.
int syl_dbu1_working_target(SylPassBuffer *b, KelContext *ctx, double *values) {
  if (b->model_kind != KEL_KIND_BOOST || b->boost_model == nullptr) return 0;
  const int rc = kel380(ctx, static_cast<KelBoostModel *>(b->boost_model), values, b->observation);
  return rc != 0 ? traced(rc) : 0;
}

// Puts back the frequency that SylDbu1GetNodes multiplied by the bag's count, once the
// observation's plants are done. Under the unit flag own_frequency is 1 and not the row's value,
// so it is not written.
int SylDbu1FinishObs(SylPassBuffer *p, double *values) {
  SylPassBuffer *b = syl_dbu1_get_ptr(p);
  if (b == nullptr) return DSUP_TRACE(-390);
  if (bagging(b->model_kind) && !(b->flags & SYL_PB_UNIT_FREQUENCY) && b->frequency_position > 0)
    values[b->frequency_position - 1] = b->own_frequency;
  return 0;
}
