// The prediction of one leaf from its own training statistics (or its nearest ancestor's when it
// has no training weight).
#define DSUP_MODULE "kelscor"
#include "dsup/dsup.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"

// Climbs by parent_id until a node has a nonmissing training weight above 0 or no parent, so the
// root is taken even when its own weight is 0. used may be null, stats may not. A chosen node
// without statistics ends in error 387.
int kel_score_used_stats(KelTree *tree, KelNode *node, KelNode **used, void **stats) {
  KelNode *n = node;
  for (;;) {
    KelNgen *x = nullptr;
    int rc = kel160(n, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    const bool weighted = !wzmis(x->train_weight) && x->train_weight > 0;
    if (weighted || x->parent_id < 1) break;
    void *cap = nullptr;
    if ((rc = kel183(tree, x->parent_id, &cap)) != 0) return DSUP_TRACE(rc);
    n = static_cast<KelNode *>(cap);
  }
  if (used != nullptr) *used = n;
  int rc = kel155(n, KEL_SUB_TARGET_STATS, 0, stats);
  if (rc != 0) return DSUP_TRACE(rc);
  return *stats == nullptr ? DSUP_RAISE(387) : 0;
}

// A levels of 0 or less means an interval target: only out[0] is written and total gets the count.
// Otherwise out needs room for levels values. Weights {1, 3} with factors {3, 1} become {3, 3}, so
// out is {0.5, 0.5} and total is 6.
int kel877(KelTree *tree, KelNode *node, int32_t levels, const double *factors, double *out, double *total) {
  void *stats = nullptr;
  int rc = kel_score_used_stats(tree, node, nullptr, &stats);
  if (rc != 0) return rc;
  if (levels <= 0) {
    double count = 0, mean = 0;
    if ((rc = kel339(static_cast<KelIntervalNodeStats *>(stats), &count, &mean, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    out[0] = mean;
    if (total != nullptr) *total = count;
    return 0;
  }
  double *weights = nullptr;
  if ((rc = kel493(static_cast<KelClassNodeStats *>(stats), &weights, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (weights == nullptr) return DSUP_RAISE(387);
  double sum = 0;
  for (int32_t j = 0; j < levels; ++j) {
    out[j] = weights[j] * (factors != nullptr ? factors[j] : 1.0);
    sum += out[j];
  }
  // The negated test also refuses a NaN sum, before anything is divided by it.
  if (!(sum > 0)) return DSUP_RAISE(318);
  for (int32_t j = 0; j < levels; ++j) out[j] /= sum;
  if (total != nullptr) *total = sum;
  return 0;
}
