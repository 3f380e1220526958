// Prior probabilities and decision costs of the class target: the prior mode, the PRIORS statement,
// per-decision constant costs and cost variables, the level texts a variable must hold, and, for the
// validation assessment, the prior-adjustment factors of the root and each node's adjusted share.
#define DSUP_MODULE "kelinit"
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsup/vekparse.h"
#include "kel/frame/kelgrm.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;
// kel706 clears these four bits together before it enters a new mode, so a later mode replaces the
// earlier one.
constexpr uint32_t kF3PriorModes = 0xF0;
constexpr uint32_t kF3CostVariables = 0x2000;
constexpr int32_t kRoleNone = 0;
constexpr int32_t kRoleDecision = 1;
constexpr int32_t kRoleTarget = 2;
constexpr int32_t kLevelInterval = 2;
// A class count below this is treated as zero in kel729, which keeps the division by the count
// from producing huge factors.
constexpr double kCountFloor = 1.0536712127723509e-08;  // 2^-26.5

// PRIORS on the PROC record.
constexpr int kFlagEqual = 20;
// kel_grm_priors tests the equal flag first, so equal priors win when both flags are set.
constexpr int kFlagProportional = 21;
// The two slots are parallel lists: text i of this one names the level that receives probability i
// of the next one.
constexpr int kSlotLevels = 52;
constexpr int kSlotProbabilities = 53;

// A null context is handed on as a null block, so kel550 decides the result; callers use g after a
// 0 alone.
int fetch(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx != nullptr ? ctx->tgen : nullptr, g);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The class-target descriptor of tree slot -3: 0 and the descriptor, 1 when the slot is empty.
int class_target(KelContext *ctx, KelClassTarget **out) {
  *out = nullptr;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive result and a null pointer both become 1. kel706 accepts that as "no descriptor
  // yet", while the other callers turn it into error 390.
  if (rc != 0 || cap == nullptr) return 1;
  *out = static_cast<KelClassTarget *>(cap);
  return 0;
}

// The level table of the variable holding a role: 0, or 1 when there is none.
int role_table(KelContext *ctx, int32_t role, int32_t *position, KelLevelTable **table) {
  *table = nullptr;
  *position = -1;
  int rc = kel653(ctx->variable_set, role, position);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return 1;
  void *block = nullptr;
  rc = kel647(ctx->variable_set, *position, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(block);
  // The position stays filled in when just the table is absent. kel_grm_priors relies on this to
  // tell a target without levels from no target at all.
  return block == nullptr ? 1 : 0;
}

// The decision whose level text is the given one, among the levels of the decision variable.  An
// unknown text is refused rather than entered as a new level, and the index must fit the array.
int decision_by_text(KelContext *ctx, int32_t length, const char *text, int32_t count, int32_t *d) {
  int32_t v = -1;
  KelLevelTable *table = nullptr;
  int rc = role_table(ctx, kRoleDecision, &v, &table);
  if (rc < 0) return rc;
  if (rc == 1) return DSUP_RAISE(325);
  double code = -1;
  rc = kel613(table, text, length, &code);
  if (rc < 0) return DSUP_TRACE(rc);
  // Codes are zero-based, so with a count of 3 the codes 0 to 2 pass and 3 is refused; the cast
  // below is then within the array.
  if (rc != 0 || code < 0 || code >= count) return DSUP_RAISE(325);
  *d = static_cast<int32_t>(code);
  return 0;
}

// Exactly one of the low four bits must be set: 4 passes, 3 and 0 do not. Higher bits are ignored,
// so 0x18 passes as 8.
bool valid_mode(int32_t mode) {
  const int32_t low = mode & 0xF;
  return low == 1 || low == 2 || low == 4 || low == 8;
}

// Call this after valid_mode: the default branch then means 8, whereas an unchecked 0 or 3 would
// also come out as explicit.
uint32_t mode_bits(int32_t mode) {
  switch (mode & 0xF) {
    case 1: return KEL_F3_PRIORS_EQUAL;
    case 2: case 4: return KEL_F3_PRIORS_PROPORTIONAL;
    default: return KEL_F3_PRIORS_EXPLICIT;
  }
}

}  // namespace

// Enters the prior mode in the block's flag word and, where possible, in the class-target
// descriptor. An interval target is refused with 177. The new mode bits are written last, so a
// failing descriptor call leaves the earlier ones; an invalid mode clears them.
int kel706(KelContext *ctx, int32_t mode, int32_t levels) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (ctx->model_flags & kIntervalTarget) return DSUP_RAISE(177);
  if (!valid_mode(mode)) {
    g->flag_word3 &= ~kF3PriorModes;
    return DSUP_RAISE(323);
  }
  // Explicit priors need a level count, which goes to kel748. The other modes ignore the count,
  // which is why kel_grm_priors passes 0 for them.
  if (mode & KEL_CLAT_MODE_EXPLICIT) {
    if (levels < 1) return DSUP_RAISE(388);
    if ((rc = kel748(ctx, 0, levels)) != 0) return DSUP_TRACE(rc);
  } else {
    KelClassTarget *ct = nullptr;
    rc = class_target(ctx, &ct);
    if (rc < 0) return rc;
    // A missing descriptor (result 1) is not an error here: the mode is then kept in the flag word
    // alone.
    if (rc == 0 && (rc = kel515(ct, static_cast<uint32_t>(mode))) != 0) return DSUP_TRACE(rc);
  }
  g->flag_word3 = (g->flag_word3 & ~kF3PriorModes) | mode_bits(mode);
  return 0;
}

// Stores one constant cost. A decision index of 0 or more is used directly, and a negative one
// means that the level text selects the decision.
int kel708(KelContext *ctx, int32_t d, int32_t length, const char *text, double value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The array is requested on first use. The count that bounds d is read after this call, so the
  // order matters.
  if (g->constant_costs == nullptr && (rc = kel733(ctx, 0)) != 0) return DSUP_TRACE(rc);
  if (g->constant_costs == nullptr) return DSUP_RAISE(320);
  if (d < 0 && (rc = decision_by_text(ctx, length, text, g->constant_cost_count, &d)) != 0) return rc;
  if (d >= g->constant_cost_count) return DSUP_RAISE(325);
  g->flag_word3 |= KEL_F3_CONSTANT_COSTS;
  g->constant_costs[d] = value;
  return 0;
}

// Makes a variable the cost variable of one decision. An unknown name is added to the set with no
// role and interval level; a known variable is accepted when it holds no role, otherwise the
// result is 166. A negative d selects the decision by text, as in kel708.
int kel709(KelContext *ctx, int32_t name_length, const char *name, int32_t d, int32_t length, const char *text,
           int32_t *position) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (ctx->variable_set == nullptr) return DSUP_RAISE(393);
  int32_t v = -1;
  rc = kel651(ctx->variable_set, name_length, name, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) {
    rc = kel674(ctx->variable_set, name_length, name, &v);
    // On -374 kel760 is called with the decision count, but at least 10 (3 gives 10, 25 gives 25),
    // and the name is tried once more. A second failure is passed up.
    if (rc == -374) {
      if ((rc = kel760(ctx, std::max(g->constant_cost_count, 10))) != 0) return DSUP_TRACE(rc);
      rc = kel674(ctx->variable_set, name_length, name, &v);
    }
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = kel687(ctx->variable_set, v, kRoleNone)) < 0) return DSUP_TRACE(rc);
    if ((rc = kel688(ctx->variable_set, v, kLevelInterval)) < 0) return DSUP_TRACE(rc);
  } else {
    int32_t role = -1;
    if ((rc = kel667(ctx->variable_set, v, &role)) < 0) return DSUP_TRACE(rc);
    if (role != kRoleNone) return DSUP_RAISE(166);
  }
  if (g->cost_buffer == nullptr && (rc = kel733(ctx, 0)) != 0) return DSUP_TRACE(rc);
  if (g->cost_buffer == nullptr) return DSUP_RAISE(320);
  if (d < 0 && (rc = decision_by_text(ctx, length, text, g->constant_cost_count, &d)) != 0) return rc;
  if (d >= g->constant_cost_count) return DSUP_RAISE(325);
  g->flag_word3 |= kF3CostVariables;
  // The buffer holds variable positions indexed by decision, and is bounded by the same count as
  // the constant costs. The next call hands the pair to the variable set as well.
  static_cast<int32_t *>(g->cost_buffer)[d] = v;
  if ((rc = kel676(ctx->variable_set, v, d)) < 0) return DSUP_TRACE(rc);
  if (position != nullptr) *position = v;
  return 0;
}

// Fills an empty level table from the texts, or checks that a filled one already holds each of
// them. The texts lie back to back, n fields of width characters, so text i starts at i * width.
int kel_grm_utility_vchr(KelContext *ctx, int32_t v, int32_t n, int32_t width, const char *texts) {
  void *block = nullptr;
  int rc = kel647(ctx->variable_set, v, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (block == nullptr) {
    int32_t made = v;
    if ((rc = kel756(ctx, 0, v, 0, n, width, &made)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel647(ctx->variable_set, v, &block)) != 0) return DSUP_TRACE(rc);
  }
  auto *table = static_cast<KelLevelTable *>(block);
  // Read once, before the loop. With an empty table and texts A and B, both are entered because
  // held stays 0; rereading it would make B a lookup that cannot succeed.
  int32_t held = 0;
  if ((rc = kel619(table, &held, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < n; ++i) {
    // The product is formed in 64 bits because i * width can exceed the 32-bit range.
    const char *text = texts + static_cast<int64_t>(i) * width;
    double code = 0;
    rc = held == 0 ? kel601(table, text, width, &code) : kel613(table, text, width, &code);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (held == 0) {
    int32_t levels = 0;
    if ((rc = kel758(ctx, v, &levels)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Applies PRIORS from the PROC record, trying equal, then proportional, then a list of levels with
// probabilities. Without a record or a list it returns 0 and leaves the priors as they are.
int kel_grm_priors(KelContext *ctx) {
  const VekStmtRecord *proc = kel_grm_proc_record();
  if (proc == nullptr) return 0;
  if (vek_flag(proc, kFlagEqual)) {
    int rc = kel706(ctx, KEL_CLAT_MODE_EQUAL, 0);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  if (vek_flag(proc, kFlagProportional)) {
    int rc = kel706(ctx, KEL_CLAT_MODE_TRAINING, 0);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  // The order of the tests matters: the slot must exist before its kind is read, and be a number
  // list before its count means anything.
  const bool listed = kSlotProbabilities < proc->slot_count &&
                      vek_slot(proc, kSlotProbabilities)->kind == VEK_SLOT_NUMLIST &&
                      vek_slot(proc, kSlotProbabilities)->value.count > 0;
  if (!listed) return 0;
  const VekSlot *probabilities = vek_slot(proc, kSlotProbabilities);
  const VekSlot *texts = vek_slot(proc, kSlotLevels);
  const int32_t n = probabilities->value.count;
  const auto *p = static_cast<const double *>(probabilities->ptr);

  // Must come before the descriptor is fetched, since the explicit branch prepares it for n
  // levels. The priors pointer obtained below is then filled in place.
  int rc = kel706(ctx, KEL_CLAT_MODE_EXPLICIT, n);
  if (rc != 0) return DSUP_TRACE(rc);
  KelClassTarget *ct = nullptr;
  if ((rc = class_target(ctx, &ct)) != 0) return rc < 0 ? rc : DSUP_RAISE(390);
  int32_t classes = 0;
  double *priors = nullptr;
  if ((rc = kel506(ct, &classes, &priors, nullptr, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  if (classes != n) return DSUP_RAISE(179);

  int32_t target = -1;
  KelLevelTable *table = nullptr;
  if ((rc = role_table(ctx, kRoleTarget, &target, &table)) < 0) return rc;
  if (table == nullptr) {
    if (target < 1) return DSUP_RAISE(168);
    // The new table must hold the longest text, with a width of at least 1. An unreadable text is
    // skipped here and refused with 388 when the levels are entered below.
    int32_t width = 1;
    for (int32_t i = 0; i < n; ++i) {
      int len = 0;
      if (zgetnmr(texts->ptr, i, nullptr, &len) == 0) width = std::max(width, len);
    }
    int32_t made = target;
    if ((rc = kel756(ctx, kRoleTarget, -1, 0, n, width, &made)) != 0) return DSUP_TRACE(rc);
    if ((rc = role_table(ctx, kRoleTarget, &target, &table)) != 0) return rc < 0 ? rc : DSUP_RAISE(390);
  }
  // -1 marks a level that has no probability yet. 0 cannot serve, because it is a probability that
  // may be given.
  for (int32_t j = 0; j < n; ++j) priors[j] = -1.0;
  for (int32_t i = 0; i < n; ++i) {
    const char *text = nullptr;
    int len = 0;
    if (zgetnmr(texts->ptr, i, &text, &len) != 0) return DSUP_RAISE(388);
    double code = -1;
    rc = kel601(table, text, len, &code);
    if (rc < 0) return DSUP_TRACE(rc);
    // A code of n or more means that the table has more levels than there are probabilities. With
    // n = 2, a text that becomes code 2 is refused by name.
    if (rc != 0 || code < 0 || code >= n)
      return dsup_named(DSUP_RAISE(178), "%.*s", static_cast<int>(std::min(len, 255)), text);
    // One level named twice leaves another without a probability: the repeated one is named.
    if (priors[static_cast<int32_t>(code)] >= 0)
      return dsup_named(DSUP_RAISE(180), "%.*s is given twice", static_cast<int>(std::min(len, 200)), text);
    priors[static_cast<int32_t>(code)] = p[i];
  }
  for (int32_t j = 0; j < n; ++j) {
    // A level still at -1 was not listed. A negative or NaN probability fails the same test, so it
    // is refused here too.
    if (priors[j] >= 0) continue;
    char level[256];
    int32_t length = 0;
    // At most 255 characters are requested, and the precision in the format bounds the output, so
    // no terminator is needed. If the text cannot be read, an empty name is shown.
    if (kel609(table, j, static_cast<int32_t>(sizeof level - 1), level, &length) != 0) length = 0;
    return dsup_named(DSUP_RAISE(180), "%.*s", static_cast<int>(std::clamp(length, 0, 255)), level);
  }
  // The explicit branch of kel706 does not set the descriptor's mode, so it is set here, once the
  // list is complete.
  if ((rc = kel515(ct, KEL_CLAT_MODE_EXPLICIT)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Computes the factor per class that turns root counts into counts matching the priors. Returns 1,
// with nothing computed, for an interval target or when there are no validation observations.
int kel729(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(391);
  if (ctx->model_flags & kIntervalTarget) return 1;
  KelTrov *trov = nullptr;
  int rc = kel198(ctx->tree, &trov);
  if (rc != 0) return DSUP_TRACE(rc);
  if (wzmis(trov->valid_count) || !(trov->valid_count > 0)) return 1;
  KelClassTarget *ct = nullptr;
  if ((rc = class_target(ctx, &ct)) != 0) return rc < 0 ? rc : DSUP_RAISE(390);
  int32_t k = 0;
  double *p = nullptr, *f = nullptr;
  uint32_t mode = 0;
  if ((rc = kel506(ct, &k, &p, nullptr, nullptr, &f, &mode)) < 0) return DSUP_TRACE(rc);
  // Priors taken from the training data need no adjustment, so each factor is 1.
  if (mode & KEL_CLAT_MODE_TRAINING) {
    for (int32_t j = 0; j < k; ++j) f[j] = 1.0;
  } else {
    KelNode *root = nullptr;
    KelNgen *stats = nullptr;
    if ((rc = kel_tgen_node(ctx->tree, trov->root_id, -1, &root, &stats)) != 0) return DSUP_TRACE(rc);
    void *block = nullptr;
    if ((rc = kel155(root, KEL_SUB_TARGET_STATS, 0, &block)) < 0) return DSUP_TRACE(rc);
    if (block == nullptr) return DSUP_RAISE(320);
    double *c = nullptr;
    rc = kel499(static_cast<KelClassNodeStats *>(block), &c, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) return DSUP_RAISE(320);
    double s = 0, t = 0;
    for (int32_t j = 0; j < k; ++j) s += c[j];
    for (int32_t j = 0; j < k; ++j) {
      if (c[j] < kCountFloor) {
        f[j] = 0;
      } else {
        // With root counts 80 and 20 and priors 0.5 and 0.5, the factors are 0.625 and 2.5; both
        // classes then weigh 50 and the total stays 100.
        f[j] = s * p[j] / c[j];
        t += p[j];
      }
    }
    // Classes absent from the root drop out, so the remaining factors are scaled up to keep the
    // total. Counts 60, 40, 0 with priors 0.4, 0.4, 0.2 give t = 0.8 and factors 0.833 and 1.25,
    // again 50 + 50. The test on 0 avoids a division by zero when no class remains.
    if (t < 1.0 && t > 0)
      for (int32_t j = 0; j < k; ++j) f[j] /= t;
  }
  // The valid bit is added after the factors are complete, and the existing mode bits are kept.
  if ((rc = kel516(ct, mode | KEL_CLAT_VPFACT_VALID)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Stores each visited node's share of the validation weight, skipping ghost nodes. For a class
// target it uses the factors that kel729 writes, so kel729 has to run first.
int kel728(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(391);
  KelTrov *trov = nullptr;
  int rc = kel198(ctx->tree, &trov);
  if (rc != 0) return DSUP_TRACE(rc);
  const double w = trov->valid_weight;
  if (wzmis(w) || !(w > 0)) return DSUP_RAISE(323);  // no validation weight to share
  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
  int32_t k = 0;
  double *f = nullptr;
  if (!interval) {
    KelClassTarget *ct = nullptr;
    if ((rc = class_target(ctx, &ct)) != 0) return rc < 0 ? rc : DSUP_RAISE(390);
    if ((rc = kel506(ct, &k, nullptr, nullptr, nullptr, &f, nullptr)) < 0) return DSUP_TRACE(rc);
  }
  int32_t at = 0;
  for (;;) {
    KelNode *node = nullptr;
    int32_t next = 0;
    rc = kel548(ctx->tree, at, &next, &node);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || next == 0) return 0;
    // Advance before any continue below, or a skipped node would be fetched again forever. The
    // walk starts from 0 and ends when the next identifier is 0.
    at = next;
    if (node == nullptr) continue;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    // The root is the whole by definition, so its share is set without reading statistics.
    if (next == trov->root_id) {
      x->adjusted_share = 1.0;
      continue;
    }
    void *block = nullptr;
    if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &block)) < 0) return DSUP_TRACE(rc);
    if (block == nullptr) return DSUP_RAISE(320);
    double share = 0;
    if (interval) {
      double valid = 0;
      if ((rc = kel333(static_cast<KelIntervalNodeStats *>(block), nullptr, nullptr, nullptr, &valid, nullptr)) < 0)
        return DSUP_TRACE(rc);
      // Priors do not apply to an interval target, so the share is the plain ratio of the node's
      // validation figure to the total.
      share = valid / w;
    } else {
      double *c = nullptr;
      if ((rc = kel499(static_cast<KelClassNodeStats *>(block), &c, nullptr)) < 0) return DSUP_TRACE(rc);
      if (rc != 0) return DSUP_RAISE(320);
      double sum = 0;
      for (int32_t j = 0; j < k; ++j) sum += f[j] * c[j];
      // With factors 0.625 and 2.5, node counts 40 and 5 give 25 + 12.5 = 37.5, a share of 0.375
      // of a weight of 100 rather than the raw 0.45. The cap keeps rounding from pushing a share
      // above 1.
      share = std::min(1.0, sum / w);
    }
    x->adjusted_share = share;
  }
}
