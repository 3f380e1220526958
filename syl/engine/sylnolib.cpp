// Entries of the tree library that this deliverable does not carry: the multi-pass engine does their
// work in its own way (the batch training driver and data budget, the org-chart and path writers,
// the release of the batch run's training data, the wing-regression rule counts).  Library code
// that is carried still names them.
//
// An entry whose caller goes on as if it had done nothing answers 0.  Two entries hand back results
// that their callers go on to use (a rule made for a node; the rule counts of a rule memory): these
// answer "not available" with empty outputs, so that nothing goes on with a rule or a count that
// was never made.
#define DSUP_MODULE "sylnolib"
#include "kel/grow/kelmbud.h"
#include "kel/grow/kelmnod.h"
#include "kel/grow/kelwing.h"
#include "kel/score/keluqds.h"
#include "syl/engine/sylengine.h"

int kel852(KelContext *, VekDataSet *, int32_t, int32_t, int32_t *, int32_t *node_count) {
  if (node_count != nullptr) *node_count = 0;
  return 0;
}

int kel853(KelContext *, VekDataSet *, int32_t, int32_t, const int32_t *, int32_t, int32_t, int32_t *,
           int32_t *node_count) {
  if (node_count != nullptr) *node_count = 0;
  return 0;
}

int kel085(KelContext *) { return 0; }

int kel086(KelContext *, int32_t, int32_t, void *) { return 0; }

int kel088(KelContext *) { return 0; }

int kel749(KelContext *) { return 0; }

int kel565(KelTree *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, KelRule **rule) {
  if (rule != nullptr) *rule = nullptr;
  return dsup_raise(387, "kel565", __LINE__);
}

int kel148(KelMemr *, KelNode *, int32_t, int32_t *count, int32_t *total, int32_t, int32_t *, int32_t *, int32_t *) {
  if (count != nullptr) *count = 0;
  if (total != nullptr) *total = 0;
  return dsup_raise(387, "kel148", __LINE__);
}
