// Node general statistics: size, initial values, checked access, copy with re-basing of the two
// assessment arrays, and the choice of the statistics layout of a run.
#define DSUP_MODULE "kelngen"
#include "kel/tree/kelngen.h"

#include <cstring>
#include <initializer_list>

#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"

namespace {

// Keeps a node's statistics in one block: the fixed part, then the training array, then the
// validation array, both of the same length. kel311 gives the size for a run, and kel316
// initialises a block of at least that size; both take the slot count from
// kel_ngen_stat_dimension, so the run's settings must not change between the two calls. The array
// pointers are absolute, which is why copying a record ends with re-basing them. Separately,
// kel314 and kel315 turn the run's settings into a statistics layout number.
constexpr uint64_t INTERVAL_TARGET = 0x1000;  // KelContext::model_flags

int64_t fixed_bytes() { return static_cast<int64_t>(kel731(sizeof(KelNgen))); }

// Needs stat_slot_count to be set already, because the validation array starts that many doubles
// after the training array: with 5 slots, 40 bytes further on.
void rebase(KelNgen *g) {
  g->train_stats = reinterpret_cast<double *>(reinterpret_cast<char *>(g) + fixed_bytes());
  g->valid_stats = g->train_stats + g->stat_slot_count;
}

}  // namespace

// The interval test comes first, so the prior flags matter only for other targets. A bagging run
// gets 7 slots, for example, but 11 when its target is not interval and it has explicit priors.
int kel_ngen_stat_dimension(KelContext *ctx, int32_t *n) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  bool seven = g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_OPTION_TREE;
  int32_t v;
  if (ctx->model_flags & INTERVAL_TARGET) v = seven ? 7 : 4;
  else if (g->flag_word3 & (KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT)) v = 11;
  else v = seven ? 7 : 5;
  if (n != nullptr) *n = v;
  return 0;
}

int kel311(KelContext *ctx, int64_t *bytes) {
  int32_t n = 0;
  int rc = kel_ngen_stat_dimension(ctx, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = fixed_bytes() + 2 * static_cast<int64_t>(n) * 8;
  return 0;
}

int kel316(KelNgen *g, KelContext *ctx, int64_t length) {
  int32_t n = 0;
  int rc = kel_ngen_stat_dimension(ctx, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  // A block that is too short is refused before anything is written; a longer one is accepted and
  // cleared over its full length.
  if (g == nullptr || length < fixed_bytes() + 2 * static_cast<int64_t>(n) * 8) return DSUP_RAISE(323);
  std::memset(g, 0, static_cast<size_t>(length));
  rc = kel901(g, KEL_NGEN_TAG);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  g->header.byte_length = static_cast<uint64_t>(length);
  const double missing = dsup_missing();
  g->node_id = -1;
  g->parent_id = -1;
  g->first_child_id = -1;
  g->leaf_number = -1;
  g->child_count = -1;
  g->plant = -1;
  // train_rows, the two spare fields and boost_work are not in this list, so they keep the zero
  // from the clearing above.
  for (double *d : {&g->split_worth, &g->train_count, &g->train_weight, &g->train_prediction, &g->train_profit,
                    &g->train_total, &g->train_extra, &g->valid_count, &g->valid_weight, &g->valid_prediction,
                    &g->valid_profit, &g->valid_total, &g->valid_extra, &g->gamma, &g->node_share,
                    &g->adjusted_share, &g->width, &g->boost_newton, &g->boost_weight, &g->boost_positive,
                    &g->boost_negative})
    *d = missing;
  g->train_decision = KEL_NGEN_NO_DECISION;
  g->valid_decision = KEL_NGEN_NO_DECISION;
  g->walk_cursor = KEL_WALK_IDLE;
  g->leaf_group = INT32_MIN;
  g->walk_number = -32768;
  g->walk_last = -32768;
  g->sequence_number = INT32_MIN;
  g->depth = -1;
  g->predicted_class = INT32_MIN + 1;
  g->stat_slot_count = static_cast<int16_t>(n);
  rebase(g);
  // The two arrays are adjacent, so one pass of 2 * n values from train_stats on fills both.
  for (int32_t i = 0; i < 2 * n; ++i) g->train_stats[i] = missing;
  return 0;
}

int kel313(void *capsule, KelNgen **out) {
  if (out != nullptr) *out = nullptr;
  if (capsule == nullptr || static_cast<KelCapsuleHeader *>(capsule)->type_tag != KEL_NGEN_TAG)
    return DSUP_RAISE(323);
  if (out != nullptr) *out = static_cast<KelNgen *>(capsule);
  return 0;
}

int kel312(const KelNgen *source, KelNgen *destination) {
  KelNgen *s = nullptr, *d = nullptr;
  int rc = kel313(const_cast<KelNgen *>(source), &s);
  if (rc == 0) rc = kel313(destination, &d);
  if (rc != 0) return DSUP_TRACE(rc);
  if (s == d) return 0;
  // The engine's node stack links the records themselves: the copy keeps the destination's place.
  KelNgen *previous = d->stack_previous, *next = d->stack_next;
  const uint32_t on_stack = d->ngen_flags & KEL_NGEN_ON_STACK;
  std::memcpy(d, s, static_cast<size_t>(s->header.byte_length));
  // The copied pointers still lead into the source's arrays; without this step, writing through
  // the copy would change the source.
  rebase(d);
  d->stack_previous = previous;
  d->stack_next = next;
  d->ngen_flags = (d->ngen_flags & ~static_cast<uint32_t>(KEL_NGEN_ON_STACK)) | on_stack;
  return 0;
}

int kel_ngen_stat_align(KelNgen *capsule) {
  rebase(capsule);
  return 0;
}

// The order of the tests decides. Measure 9 with priors gives 7, but criterion 3 is tested earlier
// and turns the same run into layout 1. On an error the output is not written.
int kel314(KelTgen *block, int32_t *layout) {
  KelTgen *g = nullptr;
  int rc = kel550(block, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v;
  int32_t m = g->assessment_measure;
  bool priors = (g->flag_word1 & KEL_F1_SEQ_PRIORS) != 0;
  if ((g->flag_word5 & KEL_F5_STATS_LAYOUT5) && g->model_kind == KEL_KIND_OPTION_TREE) {
    v = 5;
  } else if (m == 2 || m == 3) {
    if (!(g->flag_word1 & KEL_F1_DECISION_BITS)) return DSUP_RAISE(394);
    v = 2;
  } else if (g->criterion == 3 || g->criterion == 7 || g->criterion == 9) {
    v = 1;
  } else if (m == 9) {
    v = priors ? 7 : 0;
  } else if (m == 6) {
    v = priors ? 9 : 3;
  } else {
    v = priors ? 8 : 1;
  }
  if (layout != nullptr) *layout = v;
  return 0;
}

int kel315(KelTgen *block, int32_t measure, int32_t flag, int32_t *layout) {
  KelTgen *g = nullptr;
  int rc = kel550(block, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Measure 10 stands for the run's own assessment measure, so it is replaced before the
  // comparison with 8.
  if (measure == 10) measure = g->assessment_measure;
  int32_t v;
  if (measure == 8) v = 2;
  else if (g->criterion == 3 || g->criterion == 7 || g->criterion == 9) v = 3;
  else v = flag != 0 ? 10 : 4;
  if (layout != nullptr) *layout = v;
  return 0;
}
