// Finishing a model: the assessment settings of a statement applied, the model validated (or
// assessed out of bag), the subtree sequence of a plain tree rebuilt and evaluated, the best
// iteration of a boosted model picked, and the notes on the model's size (syl580, syl583); and the
// start of the interactive mode on a grown tree, with the subtree it starts from (syl581).
#define DSUP_MODULE "sylmin"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/keleval.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelqjdb.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

// Negative codes and 1 to 3 go through DSUP_TRACE; 0 and anything above 3 come back untouched. So
// -387 is traced, while a status such as 197 reaches the caller as it is.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Holds back the xpmlog notes; the counts behind them are still worked out, so a failure there is
// reported either way.
bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

// The validation data set named by the context cannot be opened: the warning (into *warning, or
// printed), the names cleared, and the model marked as holding no validation figures.
void drop_validation(KelContext *ctx, KelTrov *ov, int code, int32_t *warning) {
  if (warning != nullptr) {
    *warning = code;
  } else {
    ++ctx->warning_count;
    const uint32_t cond = SYL_WARNING_BASE + static_cast<uint32_t>(code);
    wradle(cond);
    wrmksub(1, ctx->validation_libref.text, static_cast<int>(ctx->validation_libref.length));
    if (code == SYL_WARN_NO_MEMBER)
      wrmksub(1, ctx->validation_member.text, static_cast<int>(ctx->validation_member.length));
    xprrlog(0, cond);
  }
  // Blank text with length 0 is the unnamed state: validate returns at once on a zero member
  // length, so the next finishing does not try the same data set again.
  std::memset(ctx->validation_libref.text, ' ', sizeof ctx->validation_libref.text);
  ctx->validation_libref.length = 0;
  std::memset(ctx->validation_member.text, ' ', sizeof ctx->validation_member.text);
  ctx->validation_member.length = 0;
  ov->valid_count = dsup_missing();
  ov->overview_flags &= ~KEL_TROV_VALID_COUNTS;
  ctx->model_flags &= ~SYL_MODEL_VALIDATED;
}

// Step 6 of the finishing: validation on the named data set, when it is due.
int validate(KelContext *ctx, const KelTgen *g, KelTrov *ov, int32_t *warning) {
  if (ctx->validation_member.length <= 0) return 0;
  const SylRunExtension *x = syl_run_extension(ctx);
  const int32_t validated_at = x != nullptr ? x->validated_node_counter : 0;
  const bool again = (ctx->run_flags & SYL_RUN_VALIDATE_AGAIN) != 0;
  // Node ids grow with the tree, so a counter behind largest_id means nodes were added since. With
  // largest_id 7, a counter of 7 skips the pass and 6 runs it; SYL_RUN_VALIDATE_AGAIN runs it
  // regardless.
  if (!again && !(validated_at < g->largest_id)) return 0;
  // The mark is withdrawn before the new pass, so a failure on the way does not leave the old
  // figures marked as current. With a counter of 0 and no forced repeat it is left as found.
  if (again || (validated_at > 0 && validated_at < g->largest_id)) ctx->model_flags &= ~SYL_MODEL_VALIDATED;
  int rc;
  if (ctx->validation_table == nullptr) {
    char libref[8];
    std::memset(libref, ' ', sizeof libref);
    const int16_t lib_length = ctx->validation_libref.length;
    std::memcpy(libref, ctx->validation_libref.text, static_cast<size_t>(lib_length < 8 ? lib_length : 8));
    char member[34];
    std::memcpy(member, &ctx->validation_member.length, 2);
    std::memcpy(member + 2, ctx->validation_member.text, 32);
    int status = 0;
    if ((rc = kel893(ctx, libref, member, &ctx->validation_table, &status)) != 0) return traced(rc);
    // The mask keeps the sign bit and the low 22 bits, so bits 22 to 30 of the status play no part
    // in the comparisons.
    const uint32_t masked = static_cast<uint32_t>(status) & 0x803fffffu;
    if (masked == static_cast<uint32_t>(VEK_DS_LIBRARY_MISSING)) {
      drop_validation(ctx, ov, SYL_WARN_NO_LIBRARY, warning);
      return 0;
    }
    if (masked == static_cast<uint32_t>(VEK_DS_MEMBER_MISSING) || masked == 0x3809u) {
      drop_validation(ctx, ov, SYL_WARN_NO_MEMBER, warning);
      return 0;
    }
    if (status < 0) return DSUP_HOSTFAIL(status);
    if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
    if (ctx->validation_table == nullptr) return DSUP_RAISE(298);
  }
  // The validation pass closes the table and forgets it, whatever it answers.
  rc = kel081(ctx, 1);
  if (ctx->validation_table != nullptr) {
    xoclose(ctx->validation_table, 0);
    ctx->validation_table = nullptr;
    ctx->validation_get_list = nullptr;
  }
  return traced(rc);
}

// Note 600/65 of a forest or bagged model: trees, nodes, leaves and leaves per tree.
int forest_note(KelContext *ctx, const KelTgen *g) {
  const int32_t trees = g->plant_count;
  int32_t nodes = 0, leaves = 0;
  // Each split of a binary tree turns one leaf into two, so a tree of n nodes has (n + 1) / 2
  // leaves, and the sum over the trees is (trees + nodes) / 2: 3 trees with 7 nodes have 5 leaves.
  // largest_id serves as the node count.
  if (g->maximum_branches == 2) {
    nodes = g->largest_id;
    leaves = (trees + nodes) / 2;
  } else {
    int rc = kel55c(ctx);
    if (rc != 0) return traced(rc);
    for (int32_t p = 0; p < trees && rc == 0; ++p) {
      KelTrov *ov = nullptr;
      if ((rc = kel559(ctx, p)) == 0 && (rc = kel198(ctx->tree, &ov)) == 0) {
        nodes += ov->node_count;
        leaves += ov->leaf_count;
      }
    }
    // kel55d pairs with kel55c and runs even when the loop stopped on an error; the loop's code
    // then takes precedence over its own.
    const int popped = kel55d(ctx);
    if (rc != 0) return traced(rc);
    if (popped != 0) return traced(popped);
  }
  // The division is done on integers before the cast, so 5 leaves in 3 trees give 1, not 1.67; no
  // trees give 0.
  const double per_tree = trees > 0 ? static_cast<double>(leaves / trees) : 0.0;
  if (!generic(ctx)) xpmlog(600, 65, trees, nodes, leaves, per_tree);
  return 0;
}

}  // namespace

int syl583(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  switch (g->model_kind) {
    case KEL_KIND_BAGGING: case KEL_KIND_FOREST: return forest_note(ctx, g);
    case KEL_KIND_BOOST: {
      int32_t plants = 0, boxes = 0;
      if ((rc = KelTgenGetNPlantsAndBoxes(ctx, &plants, &boxes)) != 0 && rc != 1) return traced(rc);  // 1: no box
      if (generic(ctx)) return 0;
      if (boxes == plants) xpmlog(600, 63, plants);
      else xpmlog(600, 64, boxes, plants);
      return 0;
    }
    case KEL_KIND_OPTION_TREE: case KEL_KIND_TREE: {
      int32_t nodes = 0, leaves = 0;
      if ((rc = kel962(ctx, &nodes, &leaves)) != 0) return traced(rc);
      if (!generic(ctx)) xpmlog(600, 62, nodes, leaves);
      return 0;
    }
    default: return 0;
  }
}

// Each setting has a value that leaves the model's own in force: 10 for measure, missing for
// value, below 1 for option_bits, negative for ties and event. Settings go in before validation
// and the subtree sequence, which work on the model as it then stands.
int syl580(KelContext *ctx, int32_t measure, double value, int32_t option_bits, int32_t ties, int32_t event,
           int32_t *warning) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  bool out_of_bag = false;
  // Bits that overlap ones already set are skipped, and out_of_bag then stays false, so the call
  // takes the validate path.
  if (option_bits >= 1 && !(g->flag_word1 & static_cast<uint32_t>(option_bits))) {
    if ((rc = kel717(ctx, static_cast<uint32_t>(option_bits))) != 0) return traced(rc);
    // The derived marks fall with the change, so figures worked out under the former flags are not
    // taken as current.
    ov->overview_flags &= ~KEL_TROV_DERIVED_MASK;
    out_of_bag = (static_cast<uint32_t>(option_bits) & KEL_F1_SEQ_THIRD) != 0;
  }
  if ((g->flag_word2 & SYL_F2_TIES_APPLY) && ties >= 0) {
    rc = ties >= 1 ? kel717(ctx, KEL_F1_SEQ_PRIORS) : kel718(ctx, KEL_F1_SEQ_PRIORS);
    if (rc != 0) return traced(rc);
    ov->overview_flags &= ~KEL_TROV_DERIVED_MASK;
  }
  if (g->flag_word2 & SYL_F2_TRAINED_MASK) ov->overview_flags &= ~KEL_TROV_DERIVED_MASK;
  if (!(ctx->model_flags & SYL_MODEL_INTERVAL_TARGET) && event >= 0) {
    void *target = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target)) != 0) return traced(rc);
    if ((rc = kel512(static_cast<KelClassTarget *>(target), event)) != 0) return traced(rc);
  }
  if (measure != 10 && (rc = kel707(ctx, measure)) != 0) return traced(rc);
  if (!wzmis(value) && (rc = kel716(ctx, 18, value)) != 0) return traced(rc);
  if (warning != nullptr) *warning = 0;
  if (out_of_bag) {
    if ((rc = SylRdayBagOobEveryNode(ctx)) != 0) return traced(rc);
  } else if ((rc = validate(ctx, g, ov, warning)) != 0) {
    return rc;
  }
  if (g->model_kind == KEL_KIND_TREE) {
    if ((rc = kel075(ctx, 10, dsup_missing(), nullptr, 0)) != 0) return traced(rc);
    if (g->flag_word5 & KEL_F5_CV) {
      rc = syl183(ctx);
      if (rc != 0 && rc != 1) return traced(rc);
    }
  } else if (g->model_kind == KEL_KIND_BOOST) {
    if ((rc = KelTgenPickModelBest(ctx)) != 0) return traced(rc);
  }
  // Reached only on success: after an error the trained marks stay, and the next call drops the
  // derived marks again.
  g->flag_word2 &= ~SYL_F2_TRAINED_MASK;
  return traced(syl583(ctx));
}

// The leaves argument counts just for SYL_SUBTREE_LEAVES. The editing flag is set before anything
// can fail and is not taken back on an error.
int syl581(KelContext *ctx, int32_t method, int32_t leaves) {
  ctx->run_flags |= SYL_RUN_EDITING;
  int rc = kel736(ctx);
  if (rc != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if ((g->flag_word2 & SYL_F2_CV_DONE) || (g->flag_word5 & KEL_F5_CV)) {
    if ((rc = syl453(ctx)) != 0) return traced(rc);
    if ((rc = kel71b(ctx, KEL_F5_CV)) != 0) return traced(rc);
    if (!generic(ctx)) xpmlog(600, 75);
  }
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  switch (method) {
    case SYL_SUBTREE_BEST: case SYL_SUBTREE_LARGEST: rc = kel723(ctx, method, -1.0); break;
    case SYL_SUBTREE_LEAVES: rc = kel723(ctx, method, static_cast<double>(leaves)); break;
    // Another method is accepted for a tree that is still just its root, where there is no subtree
    // to choose; with more nodes the answer is 197.
    default:
      if (ov->node_count > 1) return DSUP_STATUS(197);
      break;
  }
  if (rc != 0) return traced(rc);
  SylRunExtension *x = syl_run_extension(ctx);
  // validate compares this counter with largest_id later: recorded at 9, a tree grown to 11 is
  // validated again. It is 0 when no validation cases were counted, and the missing value is ruled
  // out before the comparison.
  if (x != nullptr)
    x->validated_node_counter = !wzmis(ov->valid_count) && ov->valid_count > 0 && g->largest_id > 0 ? g->largest_id : 0;
  if (ov->overview_flags & KEL_TROV_SEQUENCE_DONE) {
    if ((rc = kel552(ctx)) != 0) return traced(rc);
    if (method != SYL_SUBTREE_BEST) {
      rc = kel536(ctx);
      if (rc != 0 && rc != 1) return traced(rc);
    }
  }
  return traced(kel554(ctx));
}
