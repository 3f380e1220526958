// Variable importance: the record's layout and reset, the contribution of one plant's splitting
// and surrogate rules, and the ranking of the variables.
#define DSUP_MODULE "kelvrnk"
#include "kel/assess/kelvrnk.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kel/assess/kelgood.h"
#include "kel/assess/kelwork.h"
#include "kel/data/kelsort.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Adds up, plant by plant, the gains that rules bring to the variables they test, then turns the
// sums into relative importances sorted from strongest to weakest. kel791 drives this: it sets the
// flags, resets the vectors, steps through the plants that count and calls kel_vrnk_compute_plant,
// which walks the nodes and passes the split ones to examine_node. The shared state is the record
// in the tree's KEL_SLOT_IMPORTANCE slot, which must exist beforehand. While gains accumulate, the
// vectors are indexed by variable number minus one; after the final sort they are indexed by rank,
// and rank_var tells which variable stands where.
constexpr uint32_t TROV_CV_TREE = 0x400;
constexpr uint32_t F5_CV_ASSESS = 0x4;
constexpr uint64_t VALIDATION_STATS = 0x10000000;  // KelContext::model_flags

// Offsets count bytes from the start of the record, so a pointer obtained here goes stale if the
// record is moved or freed.
template <typename T>
T *vec(KelVariableImportance *r, int64_t offset) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(r) + offset);
}


int record_of(KelTree *t, KelVariableImportance **out) {
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_IMPORTANCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(374);
  *out = kel_vrnk_get_ptr(cap);
  return *out == nullptr ? DSUP_RAISE(342) : 0;
}

int parameters(KelTree *t, KelTgen **g) {
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_TGEN, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(387);
  return KEL_PASS(kel550(static_cast<KelTgen *>(cap), g));
}

// A rule's variable, checked against the record.
int rule_variable(const KelVariableImportance *r, const void *rule, int32_t *v, int32_t *branches) {
  int rc = kel103(static_cast<const KelRule *>(rule), nullptr, nullptr, v, branches, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (*v < 1 || *v > r->varcount) return DSUP_RAISE(318);
  return 0;
}

// Where one plant's figures go. ncompete and nsurrogate are set only for the main tree, so
// main_tree must be tested before they are touched; valid is null when validation gains are not
// collected.
struct Targets {
  int32_t *nsplit, *ncompete, *nsurrogate;
  double *gain, *valid;
  bool main_tree;
};

// The gains of splitting rule j of a node: from the node's cache when it has at most one rule
// entry, else computed.  1 when the split cannot be assessed.
int rule_gains(KelTree *t, KelNode *node, KelTgen *g, KelNgen *x, int32_t j, bool cached, bool want_valid,
               KelVariableImportance *r, double *train, double *valid) {
  double *tc = x->stat_slot_count > 0 ? &x->train_stats[0] : nullptr;
  double *vc = x->stat_slot_count > 0 && x->valid_stats != nullptr ? &x->valid_stats[0] : nullptr;
  // A missing value marks a cache slot that is not filled yet. The node has one slot for its gain,
  // so it can stand for a rule only when cached says that there is at most one entry.
  const bool have_train = cached && tc != nullptr && !wzmis(*tc);
  const bool have_valid = !want_valid || (cached && vc != nullptr && !wzmis(*vc));
  if (have_train) *train = *tc;
  if (want_valid && have_valid) *valid = *vc;
  if (have_train && have_valid) return 0;
  double t_gain = 0, v_gain = 0;
  int rc = KelGoodRssGivenRuleId(t, node, g, x, j, &t_gain, want_valid ? &v_gain : nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return 1;
  // One call yields both gains, but a value already taken from the cache is kept and only the
  // absent one is replaced.
  if (!have_train) {
    if (t_gain < 0) {
      xpslog("PROC KEL internal error: kelvrnk node %i, value=%g%n", x->node_id, t_gain);
      t_gain = 0;
    }
    *train = t_gain;
    if (tc != nullptr) *tc = t_gain;
  }
  if (want_valid && !have_valid) {
    if (wzmis(v_gain)) {
      // One missing validation gain switches validation off for the whole record, so later nodes
      // and plants stop collecting it. examine_node therefore reads the flag again after this
      // call.
      r->flags &= static_cast<uint16_t>(~KEL_VRNK_VALIDATION);
      *valid = 0;
    } else {
      if (v_gain < 0) v_gain = 0;
      *valid = v_gain;
      if (vc != nullptr) *vc = v_gain;
    }
  }
  return 0;
}

// Credits each rule of one node to its variable. Returns 0 when done, a negative code on error,
// and 1 for a surrogate with unset agreement, which makes kel_vrnk_compute_plant undo the plant.
int examine_node(KelTree *t, KelTgen *g, KelVariableImportance *r, const Targets &to, KelNode *node, KelNgen *x) {
  int32_t rules = 0, entries = 0;
  int rc = kel154(node, KEL_SUB_RULES, &rules);
  if (rc == 0) rc = kel159(node, &entries, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool cached = entries <= 1;
  int32_t position = 1;
  for (int32_t j = 0; j < rules; ++j) {
    void *rule = nullptr;
    rc = kel155(node, KEL_SUB_RULES, j, &rule);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || rule == nullptr) break;
    int32_t v = 0, branches = 0;
    if ((rc = rule_variable(r, rule, &v, &branches)) != 0) return rc;
    // position is the 1-based number of the rule's first branch among the branches of the node's
    // rules. Rules with 2 and 3 branches start at 1 and 3, and a third rule would start at 6. It
    // must advance before any continue, or later rules would be looked up at the wrong branch.
    const int32_t at = position;
    position += branches > 0 ? branches : 0;
    bool splitting = j < entries;
    // A sole rule within the entries is taken as splitting without asking; with several rules,
    // kel284 must return 0 for the rule's first branch.
    if (splitting && rules > 1) {
      rc = kel284(node, at);
      if (rc < 0) return DSUP_TRACE(rc);
      splitting = rc == 0;
    }
    if (!splitting) {
      if (to.main_tree) ++to.ncompete[v - 1];
      continue;
    }
    ++to.nsplit[v - 1];
    const bool want_valid = to.valid != nullptr && (r->flags & KEL_VRNK_VALIDATION);
    double train = 0, valid = 0;
    rc = rule_gains(t, node, g, x, j, cached, want_valid, r, &train, &valid);
    if (rc < 0) return rc;
    // The split stays counted in nsplit although no gain could be assessed for it.
    if (rc == 1) continue;
    to.gain[v - 1] += train;
    const bool add_valid = to.valid != nullptr && (r->flags & KEL_VRNK_VALIDATION);
    if (add_valid) to.valid[v - 1] += valid;
    // Surrogates are credited for the main tree only; for a cross-validation tree nsurrogate is
    // null.
    if (!to.main_tree) continue;
    int32_t first = 0, count = 0;
    rc = kel162(node, j, &first, &count);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) continue;
    for (int32_t k = first; k < first + count; ++k) {
      void *s = nullptr;
      rc = kel155(node, KEL_SUB_SURROGATES, k, &s);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0 || s == nullptr) continue;
      int32_t w = 0, sb = 0;
      if ((rc = rule_variable(r, s, &w, &sb)) != 0) return rc;
      double agreement = 0;
      if ((rc = kel102(static_cast<const KelRule *>(s), &agreement)) != 0) return DSUP_TRACE(rc);
      if (wzmis(agreement) || agreement < 0) return DSUP_TRACE(1);  // an unset agreement
      ++to.nsurrogate[w - 1];
      // A surrogate earns the primary rule's gain scaled by its agreement: a gain of 9 with
      // agreement 0.5 adds 4.5 to the surrogate's variable.
      to.gain[w - 1] += agreement * train;
      if (add_valid) to.valid[w - 1] += agreement * valid;
    }
  }
  return 0;
}

// The contribution of the current plant; 1 when it adds nothing (one node, or a surrogate without
// agreement, after which the plant's partial contribution is taken back).
int kel_vrnk_compute_plant(KelContext *ctx, int32_t *nodes) {
  *nodes = 0;
  KelTree *t = ctx->tree;
  KelVariableImportance *r = nullptr;
  int rc = record_of(t, &r);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = parameters(t, &g)) != 0) return rc;
  KelTrov *v = nullptr;
  if ((rc = kel198(t, &v)) != 0) return DSUP_TRACE(rc);
  Targets to{};
  // The main tree and the cross-validation trees fill separate count and gain vectors.
  // valid_importance is the one they could share, so under KEL_F3_ALIGN_CV the main tree leaves it
  // to the cross-validation trees.
  to.main_tree = !(v->overview_flags & TROV_CV_TREE);
  if (to.main_tree) {
    to.nsplit = vec<int32_t>(r, r->nsplit);
    to.ncompete = vec<int32_t>(r, r->ncompete);
    to.nsurrogate = vec<int32_t>(r, r->nsurrogate);
    to.gain = vec<double>(r, r->importance);
    if ((r->flags & KEL_VRNK_VALIDATION) && !(g->flag_word3 & KEL_F3_ALIGN_CV))
      to.valid = vec<double>(r, r->valid_importance);
  } else {
    to.nsplit = vec<int32_t>(r, r->cv_nsplit);
    to.gain = vec<double>(r, r->cv_importance);
    if (r->flags & KEL_VRNK_VALIDATION) to.valid = vec<double>(r, r->valid_importance);
  }
  // The vectors as they stood, to take a partial contribution back.
  const int64_t begin = r->nsplit, end = r->valid_importance + 8LL * r->varcount;
  KelWork<char> saved;
  if ((rc = KEL_WORK_TAKE(saved, end - begin)) != 0) return rc;
  std::memcpy(saved.at, reinterpret_cast<char *>(r) + begin, static_cast<size_t>(end - begin));
  // The flags are saved too, because rule_gains may clear KEL_VRNK_VALIDATION before the plant is
  // taken back.
  const uint16_t saved_flags = r->flags;
  int32_t id = 0, count = 0;
  int result = 0;
  // id is both the position passed in and the node handed back; 0 starts the walk and also ends
  // it.
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(t, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    ++count;
    if (result != 0) continue;  // the walk runs to its end so that it leaves no cursor set
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    // Leaves and pruned nodes add no gain, yet they have already been counted, so count is the
    // number of nodes walked and not the number of splits.
    if (x->child_count == 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) continue;
    result = examine_node(t, g, r, to, node, x);
    if (result < 0) return result;
  }
  if (result == 1) {
    std::memcpy(reinterpret_cast<char *>(r) + begin, saved.at, static_cast<size_t>(end - begin));
    r->flags = saved_flags;
    return 1;
  }
  *nodes = count;
  // A root alone reports 1 like a plant taken back. kel791 goes on to the next plant in both cases
  // and settles these two flags again at its end.
  if (count == 1) {
    r->flags |= KEL_VRNK_ALL_ZERO | KEL_VRNK_NONE;
    return 1;
  }
  return 0;
}

}  // namespace

KelVariableImportance *kel_vrnk_get_ptr(void *block) {
  return static_cast<KelVariableImportance *>(kel_capsule_get_ptr(block, KEL_VRNK_TAG, DSUP_MODULE, __LINE__));
}

// Declares r in the calling function and returns from it on failure, so it can be used once per
// scope and only where an int is returned.
#define VRNK_OR_FAIL(p)                                   \
  KelVariableImportance *r = kel_vrnk_get_ptr(p);         \
  if (r == nullptr) return DSUP_RAISE(342)

// Returns the vectors to variable order with zero counts. Variables whose role is not ranked get
// KEL_VRNK_UNRANKED, and kel791 later recognises them by that negative value.
int KelVrnkInitVectors(KelVariableImportance *p) {
  VRNK_OR_FAIL(p);
  int32_t *rank = vec<int32_t>(r, r->rank_var);
  int32_t *counts[4] = {vec<int32_t>(r, r->nsplit), vec<int32_t>(r, r->cv_nsplit), vec<int32_t>(r, r->ncompete),
                        vec<int32_t>(r, r->nsurrogate)};
  double *values[3] = {vec<double>(r, r->importance), vec<double>(r, r->cv_importance),
                       vec<double>(r, r->valid_importance)};
  for (int32_t i = 0; i < r->varcount; ++i) {
    rank[i] = i + 1;
    for (int32_t *c : counts) c[i] = 0;
    int32_t role = 0;
    int rc = kel667(r->vset, i + 1, &role);
    if (rc != 0) return DSUP_TRACE(rc);
    for (double *d : values) d[i] = kel_vrnk_ranked_role(role) ? 0.0 : KEL_VRNK_UNRANKED;
  }
  return 0;
}

int kel792(KelVariableImportance *p) {
  VRNK_OR_FAIL(p);
  r->flags |= KEL_VRNK_VALIDATION;
  return 0;
}

// Hands out pointers into the record, not copies. count is the number of ranked variables, while
// the vectors hold varcount elements. A return of 1 means that validation importance was asked for
// but not computed; the pointers are set even then.
int kel793(KelVariableImportance *p, int32_t *count, int32_t **rank_var, int32_t **nsplit, int32_t **ncompete,
           int32_t **nsurrogate, double **importance, double **valid_importance) {
  VRNK_OR_FAIL(p);
  if (count != nullptr) *count = r->rankcount;
  if (rank_var != nullptr) *rank_var = vec<int32_t>(r, r->rank_var);
  if (nsplit != nullptr) *nsplit = vec<int32_t>(r, r->nsplit);
  if (ncompete != nullptr) *ncompete = vec<int32_t>(r, r->ncompete);
  if (nsurrogate != nullptr) *nsurrogate = vec<int32_t>(r, r->nsurrogate);
  if (importance != nullptr) *importance = vec<double>(r, r->importance);
  if (valid_importance != nullptr) *valid_importance = vec<double>(r, r->valid_importance);
  return valid_importance != nullptr && !(r->flags & KEL_VRNK_VALIDATION) ? 1 : 0;
}

int KelVrnkGetCVPtr(KelVariableImportance *p, int32_t *count, int32_t **cv_nsplit, double **cv_importance) {
  VRNK_OR_FAIL(p);
  if (count != nullptr) *count = r->rankcount;
  if (cv_nsplit != nullptr) *cv_nsplit = vec<int32_t>(r, r->cv_nsplit);
  if (cv_importance != nullptr) *cv_importance = vec<double>(r, r->cv_importance);
  return (r->flags & KEL_VRNK_CV) ? 0 : 1;
}

// Returns 0 when the variables were ranked, 1 when there was nothing to rank, and a negative code
// on error.
int kel791(KelContext *ctx) {
  KelTree *t = ctx->tree;
  KelVariableImportance *r = nullptr;
  int rc = record_of(t, &r);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = parameters(t, &g)) != 0) return rc;
  r->flags &= static_cast<uint16_t>(~KEL_VRNK_CV);
  if (ctx->model_flags & VALIDATION_STATS) {
    r->flags |= KEL_VRNK_VALIDATION;
    // Cross-validation importance needs both the validation statistics and KEL_F3_ALIGN_CV.
    if (g->flag_word3 & KEL_F3_ALIGN_CV) r->flags |= KEL_VRNK_CV;
  } else {
    r->flags &= static_cast<uint16_t>(~(KEL_VRNK_VALIDATION | KEL_VRNK_CV));
  }
  if ((rc = KelVrnkInitVectors(r)) != 0) return rc;
  int32_t plants = g->plant_count > 0 ? g->plant_count : 1;
  if (g->model_kind == KEL_KIND_BOOST) {
    if (g->selected_iteration >= 0) {
      // selected_iteration counts from 0, and a negative value keeps the full plant count.
      // Iteration 4 with 3 trees per iteration gives (4 + 1) * 3 = 15 plants.
      int32_t chosen = (g->selected_iteration + 1) * g->trees_per_iteration;
      if (chosen < plants) plants = chosen;
    }
  } else if (g->model_kind != KEL_KIND_BAGGING && g->model_kind != KEL_KIND_FOREST) {
    // Outside boosting, bagging and forests, plant 0 alone is examined, unless cross-validation
    // importance also needs the remaining plants.
    if (!(r->flags & KEL_VRNK_CV)) {
      plants = 1;
      if (g->flag_word5 & F5_CV_ASSESS) r->flags &= static_cast<uint16_t>(~KEL_VRNK_VALIDATION);
    }
  }
  // kel55c is matched by kel55d on each path below, also when the loop stops on an error, so no
  // return may be added between them.
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  if (plants <= 0) {
    kel55d(ctx);
    r->flags |= KEL_VRNK_ALL_ZERO | KEL_VRNK_NONE;
    return 1;
  }
  int32_t total = 0;
  for (int32_t p = 0; p < plants && rc == 0; ++p) {
    if ((rc = kel559(ctx, p)) != 0) break;
    int32_t nodes = 0;
    rc = kel_vrnk_compute_plant(ctx, &nodes);
    if (rc == 0) total += nodes;
    else if (rc == 1) rc = 0;
  }
  int popped = kel55d(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  if (popped != 0) return DSUP_TRACE(popped);
  if (total < 2) {
    r->flags |= KEL_VRNK_ALL_ZERO | KEL_VRNK_NONE;
    return 1;
  }
  r->flags &= static_cast<uint16_t>(~KEL_VRNK_NONE);
  const int32_t n = r->varcount;
  double *imp = vec<double>(r, r->importance), *cv = vec<double>(r, r->cv_importance);
  double *val = vec<double>(r, r->valid_importance);
  const bool with_cv = (r->flags & KEL_VRNK_CV) != 0, with_valid = (r->flags & KEL_VRNK_VALIDATION) != 0;
  double top = 0, cv_top = 0, val_top = 0;
  for (int32_t i = 0; i < n; ++i) {
    // A negative sum marks an unranked variable. It is left as it is, so that the key-building
    // loops below can still tell it apart.
    if (imp[i] < 0) continue;
    imp[i] = std::sqrt(imp[i]);
    if (imp[i] > top) top = imp[i];
    if (with_cv) {
      cv[i] = std::sqrt(cv[i] > 0 ? cv[i] : 0);
      if (cv[i] > cv_top) cv_top = cv[i];
    }
    if (with_valid) {
      val[i] = std::sqrt(val[i] > 0 ? val[i] : 0);
      if (val[i] > val_top) val_top = val[i];
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    // Unranked variables still hold a negative value here and become 0; the others are divided by
    // the largest, unless that is 0.
    if (with_cv) cv[i] = cv[i] < 0 ? 0 : cv_top > 0 ? cv[i] / cv_top : cv[i];
    if (with_valid) val[i] = val[i] < 0 ? 0 : val_top > 0 ? val[i] / val_top : val[i];
  }
  int32_t *nsplit = vec<int32_t>(r, r->nsplit);
  if (top > 0) {
    r->flags &= static_cast<uint16_t>(~KEL_VRNK_ALL_ZERO);
    for (int32_t i = 0; i < n; ++i) {
      if (imp[i] < 0) {
        // The sort is ascending, so importances are negated to put the largest first, and unranked
        // variables get a positive key that puts them last. Summed gains of 9, 4.5 and 4 have
        // roots 3, 2.121 and 2, and so keys -1, -0.707 and -0.667, while an unranked variable gets
        // 4096 / 3.
        imp[i] = 4096.0 / top;
        continue;
      }
      imp[i] = imp[i] / -top;
      // Variables that split with next to no gain are ordered by split count: two splits give
      // -2e-12, which sorts before a variable with none at 0.
      if (imp[i] > -1e-8 && nsplit[i] > 0) imp[i] = -1e-12 * nsplit[i];
    }
  } else {
    r->flags |= KEL_VRNK_ALL_ZERO;
    // Without any gain the split counts alone decide: two splits give -2, one gives -1, none gives
    // 0, and unranked variables go last with 4096.
    for (int32_t i = 0; i < n; ++i) imp[i] = imp[i] < 0 ? 4096.0 : -static_cast<double>(nsplit[i]);
  }
  int32_t *rank = vec<int32_t>(r, r->rank_var);
  rc = kel802(n, imp, val, rank, nsplit, vec<int32_t>(r, r->ncompete), vec<int32_t>(r, r->nsurrogate));
  if (rc != 0) return DSUP_TRACE(rc);
  // kel802 was not given the two cross-validation vectors, so they are put in the same order here.
  // rank[k] already names the variable at place k: if rank[0] is 2, place 0 takes the old element
  // 1.
  if (with_cv) {
    if (n < 1) return DSUP_RAISE(388);
    const int64_t bytes = static_cast<int64_t>(kel731(8ULL * static_cast<uint64_t>(n)));
    auto *scratch = static_cast<double *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, bytes, 8196));
    if (scratch == nullptr) return DSUP_NOMEM(bytes);
    int32_t *cv_split = vec<int32_t>(r, r->cv_nsplit);
    for (int32_t k = 0; k < n; ++k) scratch[k] = cv[rank[k] - 1];
    std::memcpy(cv, scratch, static_cast<size_t>(n) * 8);
    // The doubles in scratch hold 32-bit counts exactly, so one buffer serves both vectors.
    for (int32_t k = 0; k < n; ++k) scratch[k] = cv_split[rank[k] - 1];
    for (int32_t k = 0; k < n; ++k) cv_split[k] = static_cast<int32_t>(scratch[k]);
    vmfree_handler(v_global_gcb_anchor->proc_pool, scratch, -1, 4);
  }
  // Turns the sort keys back into importances. Tie-break keys below 1e-8 in size and the positive
  // keys of unranked variables become 0; when there was no gain at all, unranked variables return
  // to -4096 instead.
  for (int32_t k = 0; k < n; ++k) {
    if (top > 0) imp[k] = -imp[k] >= 1e-8 ? -imp[k] : 0;
    else imp[k] = imp[k] > 0 ? -imp[k] : 0;
  }
  return 0;
}
