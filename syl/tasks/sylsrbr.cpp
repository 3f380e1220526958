// Sizes of a search on a node sample.  The leaf size and the split size count observations of the
// node; when the sample holds only part of the node (its rows were drawn by the sampling policy),
// every sampled row stands for several of the node's observations.  The checks and the minimum
// branch size are therefore applied at the node's scale.  Applied to the sample's own rows, a node
// sampled down to the split size (twice the leaf size) could only be cut at its median, and a single
// missing input value in the sample left it too small to search at all.
#define DSUP_MODULE "syltsmp"
#include <cmath>

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "syl/engine/syltask.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

}  // namespace

int syl_tsmp_node_scale(KelContext *ctx, SylSampleTask *sample, double *scale) {
  *scale = 1.0;
  if (ctx == nullptr || sample == nullptr) return 0;
  int32_t id = -1;
  int64_t stored = 0;
  uint32_t flags = 0;
  int rc = syl487(sample, &id, nullptr, nullptr, &stored, &flags);
  if (rc != 0) return traced(rc);
  if (!(flags & SYL_TSMP_CALLER) || id < 0 || stored < 1) return 0;
  void *cap = nullptr;
  rc = kel183(ctx->tree, id, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 0;
  double n = 0;
  if ((rc = syl205(ctx, static_cast<KelNode *>(cap), &n, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  // The weight the sample holds: every stored row, those a sort moved behind included.
  const double held = syl_tsmp_stored_weight(sample);
  if (n > held && held > 0) *scale = n / held;
  return 0;
}

int syl_srch_sample_branch_size(KelContext *ctx, SylSampleTask *sample, int32_t leaf, int32_t *out) {
  *out = leaf;
  if (leaf <= 1) return 0;
  double scale = 1.0;
  const int rc = syl_tsmp_node_scale(ctx, sample, &scale);
  if (rc != 0) return rc;
  if (scale <= 1.0) return 0;
  const double scaled = std::ceil(static_cast<double>(leaf) / scale - 1e-9);
  *out = scaled < 1.0 ? 1 : static_cast<int32_t>(scaled);
  return 0;
}
