// A rule of a given shape made for a node and attached to it (the reading of a catalog split tree).
#define DSUP_MODULE "kelmnod"
#include "kel/grow/kelmnod.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"

int kel565(KelTree *tree, int32_t id, int32_t branches, int32_t kind, int32_t shape, int32_t categories,
           int32_t sub_kind, KelRule **rule) {
  if (rule != nullptr) *rule = nullptr;
  void *capsule = nullptr;
  int rc = kel183(tree, id, &capsule);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t bytes = 0;
  rc = kel097(branches, kind, shape, categories, 0, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = kel107(block, bytes, kind, shape, branches, 0);
  if (rc == 0) rc = kel170(static_cast<KelNode *>(capsule), sub_kind, block, branches, nullptr);
  if (rc != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  if (rule != nullptr) *rule = static_cast<KelRule *>(block);
  return 0;
}
