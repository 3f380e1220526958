// SETRULE and SPLIT on the models of one tree per input (grouping forests, WOE groups): the input
// chooses the tree, which is planted when the input has none and otherwise cut back to its root, so
// that the user's rule splits the root.
#define DSUP_MODULE "sylgrm"
#include "kel/assess/kelv2p.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylgrpf.h"
#include "syl/front/sylsplit.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

}  // namespace

int syl_grm_setrule_node_given_var(KelContext *ctx, int32_t variable, int32_t *node) {
  *node = 0;
  KelModelVariableMap *map = nullptr;
  int rc = syl425(ctx, &map);
  if (rc != 0) return traced(rc);
  int32_t plant = -1;
  if ((rc = kelv05(map, variable, &plant, nullptr)) != 0) return traced(rc);
  if (plant < 0 && (rc = kel55a(ctx, &plant)) != 0) return traced(rc);
  if ((rc = syl_rday_cut_to_root(ctx, plant)) != 0) return rc;
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  ov->plant_variable = variable;
  int32_t recorded = -1;
  if ((rc = kelv05(map, variable, &recorded, nullptr)) != 0) return traced(rc);
  if (recorded != plant && (rc = kelv13(map, variable, plant)) != 0) return traced(rc);
  *node = ov->root_id;
  return 0;
}
