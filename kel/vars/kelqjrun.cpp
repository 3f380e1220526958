// The tree import of a batch run: the catalog's variables registered and described, the tree
// parameters conformed, the target set up, the stored tree rebuilt, the catalog closed, the
// leaves re-evaluated and the branch shares set.  In: the run context holding a catalog handle
// loaded for import; out: a grown tree.
#define DSUP_MODULE "kelqjrun"
#include "dsup/dsup.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint32_t kNoTrainingStore = 0x80;  // run_flags
constexpr uint32_t kVariablesSetUp = 0x40;
constexpr int32_t kLibClose = 8;

int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

void close_catalog(KelCatalogHandle *h) {
  if (h->contents != nullptr) {
    if (h->contents->library != nullptr) h->library = h->contents->library;
    kel_qjdb_delete(h->contents);
    h->contents = nullptr;
  }
  if (h->library != nullptr) xlclose(h->library, kLibClose);
  h->library = nullptr;
  h->flags &= ~(KEL_QJDB_LOADED | KEL_QJDB_FLAG20);
}

}  // namespace

int kel786(KelContext *ctx) {
  KelCatalogHandle *h = kel_qjdb_get_ptr(ctx->catalog_handle);
  if (h == nullptr) return DSUP_RAISE(390);
  int rc;
  if ((rc = kel710(ctx, 0)) != 0) return pass(rc);
  if (ctx->training_data == nullptr) ctx->run_flags |= kNoTrainingStore;
  if ((rc = kel789(h, ctx)) != 0) return pass(rc);
  if ((rc = kel892(ctx, 1)) != 0) return pass(rc);
  if ((rc = kel433(ctx)) != 0) return pass(rc);
  if ((rc = kel641(ctx->variable_set)) != 0) return pass(rc);
  int32_t levels = 0;
  if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &levels, nullptr, nullptr)) != 0)
    return pass(rc);
  ctx->run_flags |= kVariablesSetUp;
  if ((rc = kel757(ctx, nullptr)) != 0) return pass(rc);
  if ((rc = kel748(ctx, 0, levels)) != 0) return pass(rc);
  if (h->contents == nullptr) return DSUP_RAISE(316);
  if ((rc = kel_qjdb_in_qjsplit_tree(ctx, h->contents, levels)) != 0) return pass(rc);
  close_catalog(h);
  if ((rc = kel088(ctx)) != 0) return pass(rc);
  return pass(kel_qjdb_in_qjsplit_proportion(ctx));
}
