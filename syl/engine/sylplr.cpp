// The penalised logistic-regression model (model kind 10): which inputs and two-way interactions
// enter it is chosen by a forward pass and then a backward pass of bake-offs.  Every candidate model
// of a round is laid out as a capsule and queued to the engine; one set of data passes fits them
// all and the candidate with the best criterion (Schwarz: deviance + df ln n) wins.  The final
// model is kept in a store with every model that lacks one of its terms, from which the inputs are
// ranked.  CVLAMBDA runs the whole selection once per penalty value of a grid.
#define DSUP_MODULE "sylplr"
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "syl/tasks/syltrul.h"
#include "kel/assess/kelvrnk.h"
#include "kel/data/kelsort.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelplr.h"
#include "kel/rules/kelmemr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylplr.h"
#include "syl/engine/syltq.h"

namespace {

constexpr double kLowestStart = -1.3407807929943e154;  // the maximising bake-off's first best
constexpr double kUnsetLambda = -123.0;                 // read back as unset by the getter
constexpr double kImprovement = 0.9999;                 // a later penalty must beat the best by this
constexpr double kSmallestImportance = 1e-12;
constexpr uint32_t kOverviewRanked = 0x10;
constexpr uint64_t kIntervalTarget = 0x1000;  // KelContext::model_flags

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

template <typename T>
T *take(int64_t n) {
  return static_cast<T *>(dsup_alloc(static_cast<int64_t>(sizeof(T)) * (n > 0 ? n : 1)));
}

// A parameter of the tree-generation block as an integer: its value or default, the largest int
// when it is not a number or too large.
int int_parameter(KelContext *ctx, int32_t id, int32_t *out) {
  double v = 0;
  const int rc = kel439(ctx, id, &v);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  *out = wzmis(v) || std::isnan(v) || v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int32_t>(v);
  return 0;
}

int criterion(KelPlrCapsule *cap, double *value) {
  const int rc = KelPlrCapGetFit(cap, nullptr, nullptr, nullptr, nullptr, value);
  return rc != 0 ? traced(rc) : 0;
}

}  // namespace

int syl_plr_wrap_init_struct(KelContext *ctx, SylPlrSelection *s) {
  int rc = 0;
  KelVariableSet *set = ctx->variable_set;
  double branches = 0;
  rc = kel439(ctx, 20, &branches);
  if (rc < 0) return DSUP_TRACE(rc);
  s->maximum_branches =
      rc != 0 || wzmis(branches) || !(branches < static_cast<double>(INT_MAX)) ? INT_MAX : static_cast<int32_t>(branches);
  int32_t variables = 0;
  if ((rc = kel660(set, 7, &variables)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel662(set, &s->input_count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  if (variables < 0 || variables == INT_MAX) return DSUP_RAISE(388);
  s->slot_count = variables + 1;
  // A model needs an input to choose from: without one there is nothing to select.
  if (s->input_count < 1) return DSUP_RAISE(169);
  // The fit is a logistic regression of one level against the rest: a class target of more than
  // two levels would be scored as two classes.
  int32_t levels = 0;
  if ((rc = kel661(set, nullptr, nullptr, nullptr, nullptr, &levels, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (!(ctx->model_flags & kIntervalTarget) && levels > 2)
    return dsup_named(DSUP_RAISE(316), "the penalised regression needs a target of two levels, not %d", levels);
  if ((s->variable_flags = take<uint8_t>(s->slot_count)) == nullptr) return DSUP_NOMEM(s->slot_count);
  std::memset(s->variable_flags, 0, static_cast<size_t>(s->slot_count));
  s->largest_nominal = s->largest_ordinal = INT_MIN;
  for (int32_t i = 0; i < s->input_count; ++i) {
    int32_t v = 0;
    if ((rc = kel652(set, 7, i, &v)) != 0) return DSUP_TRACE(rc);
    if (v < 1 || v >= s->slot_count) return DSUP_RAISE(388);
    s->variable_flags[v] |= SYL_PLR_INPUT;
    int32_t level = 0;
    if ((rc = kel668(set, v, &level)) != 0) return DSUP_TRACE(rc);
    if (level == 2) continue;
    void *table = nullptr;
    rc = kel647(set, v, &table);
    if (rc == 1) continue;
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t levels = 0;
    if ((rc = kel619(static_cast<KelLevelTable *>(table), &levels, nullptr, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    // The input's categories (the table's first entry is the missing level): as many design
    // columns as the model would give it without a grouping rule.
    const int32_t categories = levels - 1;
    if (categories <= s->maximum_branches) continue;
    s->variable_flags[v] |= SYL_PLR_MANY_LEVELS;
    ++s->many_level_count;
    int32_t &largest = level == 0 ? s->largest_nominal : s->largest_ordinal;
    largest = std::max(largest, categories);
  }
  if ((rc = int_parameter(ctx, 92, &s->maximum_terms)) != 0) return rc;
  double nway = 0;
  rc = kel439(ctx, 100, &nway);
  if (rc < 0) return DSUP_TRACE(rc);
  if (!wzmis(nway) && nway > 1.0) s->flags |= SYL_PLR_INTERACTIONS;
  if (!(s->flags & SYL_PLR_INTERACTIONS)) s->maximum_terms = std::min(s->maximum_terms, s->input_count);
  if (s->maximum_terms <= 0) return DSUP_RAISE(388);
  // Each interaction holds two members; the starts one entry more.
  if (s->maximum_terms > INT_MAX / 2 - 1) return DSUP_RAISE(388);
  const int32_t T = s->maximum_terms;
  if ((s->main_effects = take<int32_t>(T)) == nullptr) return DSUP_NOMEM(4LL * T);
  for (int32_t i = 0; i < T; ++i) s->main_effects[i] = INT_MIN;
  if (s->flags & SYL_PLR_INTERACTIONS) {
    if ((s->interaction_starts = take<int32_t>(T + 1)) == nullptr) return DSUP_NOMEM(4LL * (T + 1));
    if ((s->interaction_members = take<int32_t>(2 * T)) == nullptr) return DSUP_NOMEM(8LL * T);
    s->interaction_starts[0] = 0;
    s->member_capacity = 2 * T;
  }
  if ((rc = syl424(ctx, &s->task_queue)) != 0) return traced(rc);
  if (s->many_level_count > 0) {
    int64_t bytes = 0;
    if ((rc = kel971(ctx, s->maximum_branches, s->many_level_count, s->largest_nominal, s->largest_ordinal, &bytes)) !=
        0)
      return DSUP_TRACE(rc);
    void *block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
    rc = kel979(block, ctx, s->maximum_branches, s->many_level_count, 0, 1, INT_MIN, INT_MIN, s->largest_nominal,
                s->largest_ordinal, bytes);
    if (rc != 0) {
      dsup_free(block);
      return DSUP_TRACE(rc);
    }
    s->grouping_rules = static_cast<KelMemr *>(block);
  }
  return 0;
}

namespace {

// The working lists become those of the model (empty without one).
int load_lists(SylPlrSelection *s) {
  s->main_count = s->interaction_count = s->member_count = 0;
  if (s->interaction_starts != nullptr) s->interaction_starts[0] = 0;
  if (s->model == nullptr) return 0;
  int32_t e = 0, *terms = nullptr;
  int rc = KelPlrCapGetPtrX(s->model, &e, &terms);
  if (rc != 0) return traced(rc);
  if (e > s->maximum_terms) return DSUP_RAISE(388);
  std::copy(terms, terms + e, s->main_effects);
  s->main_count = e;
  if (!(s->flags & SYL_PLR_INTERACTIONS)) return 0;
  int32_t q = 0, m = 0, *starts = nullptr, *members = nullptr;
  if ((rc = KelPlrCapGetPtrIact(s->model, &q, &starts, &m, &members)) != 0) return traced(rc);
  if (q + e > s->maximum_terms || m > s->member_capacity) return DSUP_RAISE(388);
  if (q > 0) std::copy(starts, starts + q + 1, s->interaction_starts);
  if (m > 0) std::copy(members, members + m, s->interaction_members);
  s->interaction_count = q;
  s->member_count = m;
  return 0;
}

// Lays out one candidate from the given counts of the working lists and queues it.  1: the model
// cannot code one of its inputs (no grouping rule for it): the candidate is not offered.
int queue_candidate(KelContext *ctx, SylPlrSelection *s, int32_t mains, int32_t interactions, int32_t members,
                    int32_t count, int32_t a, int32_t b) {
  KelPlrCapsule *cap = nullptr;
  int rc = KelPlrAlloc(ctx, mains, s->main_effects, interactions, s->interaction_starts, members,
                       s->interaction_members, s->maximum_branches, s->grouping_rules, &cap);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  auto *entry = take<SylPlrCandidate>(1);
  if (entry == nullptr) {
    dsup_free(cap);
    return DSUP_NOMEM(static_cast<int64_t>(sizeof(SylPlrCandidate)));
  }
  *entry = SylPlrCandidate{};
  entry->capsule = cap;
  entry->variable_count = count;
  entry->variables[0] = a;
  entry->variables[1] = b;
  entry->previous = s->last;
  if (s->last != nullptr) s->last->next = entry;
  else s->first = entry;
  s->last = entry;
  if ((rc = syl749(s->task_queue, cap)) != 0) {
    // Not queued: the capsule stays with its entry and goes with the list.
    return traced(rc);
  }
  entry->queued = 1;
  return 0;
}

// Releases every entry and every capsule still attached to one (a capsule the engine's queue still
// holds stays with the queue).
void release_candidates(SylPlrSelection *s) {
  for (SylPlrCandidate *e = s->first; e != nullptr;) {
    SylPlrCandidate *next = e->next;
    if (e->capsule != nullptr && e->fitted) dsup_free(e->capsule);
    dsup_free(e);
    e = next;
  }
  s->first = s->last = nullptr;
}

// Fits the queued candidates: one set of data passes serves them all.
int fit_candidates(KelContext *ctx, SylPlrSelection *s) {
  int rc = syl188(ctx, 0, 1, nullptr, nullptr);
  if (rc != 0 && rc != 1) return traced(rc);
  for (SylPlrCandidate *e = s->first; e != nullptr; e = e->next)
    if (e->queued) e->fitted = 1;
  return 0;
}

bool in_interactions(const SylPlrSelection *s, int32_t v) {
  for (int32_t j = 0; j < s->member_count; ++j)
    if (s->interaction_members[j] == v) return true;
  return false;
}

bool pair_present(const SylPlrSelection *s, int32_t a, int32_t b) {
  for (int32_t k = 0; k < s->interaction_count; ++k) {
    const int32_t x = s->interaction_members[2 * k], y = s->interaction_members[2 * k + 1];
    if ((x == a || x == b) && (y == a || y == b)) return true;
  }
  return false;
}

// The grouping rules of a forward round: for the pending main effect when it has many levels, else
// for every input with many levels not yet in the model; then the passes that build them.
int queue_rules(KelContext *ctx, SylPlrSelection *s, int32_t pending) {
  if (s->grouping_rules == nullptr || s->many_level_count <= 0) return 0;
  int rc = 0;
  if (pending > 0) {
    if (!(s->variable_flags[pending] & SYL_PLR_MANY_LEVELS)) return 0;
    if ((rc = SylTrulQueue(pending, s->grouping_rules, s->task_queue)) != 0) return traced(rc);
  } else {
    for (int32_t v = 1; v < s->slot_count; ++v)
      if ((s->variable_flags[v] & 7) == (SYL_PLR_INPUT | SYL_PLR_MANY_LEVELS) &&
          (rc = SylTrulQueue(v, s->grouping_rules, s->task_queue)) != 0)
        return traced(rc);
  }
  rc = syl188(ctx, 0, 1, nullptr, nullptr);
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}

int keep_rule(SylPlrSelection *s, int32_t v) {
  if (!(s->variable_flags[v] & SYL_PLR_MANY_LEVELS) || s->grouping_rules == nullptr) return 0;
  const int rc = KelMemrSaveGivenX(s->grouping_rules, v);
  if (rc == 1) return DSUP_RAISE(387);
  return rc != 0 ? traced(rc) : 0;
}

// Candidates that each leave one term of the working lists out: main effects from the last to the
// first (passing over the members of an interaction when asked), then interactions from the last to
// the first.  The term is moved last and the lists are cut before it.
int queue_without_one(KelContext *ctx, SylPlrSelection *s, bool skip_members) {
  const int32_t e = s->main_count, q = s->interaction_count, m = s->member_count;
  int32_t *mains = s->main_effects, *members = s->interaction_members;
  int rc = 0;
  for (int32_t i = e - 1; i >= 0 && rc == 0; --i) {
    const int32_t v = mains[i];
    if (skip_members && in_interactions(s, v)) continue;
    std::swap(mains[i], mains[e - 1]);
    rc = queue_candidate(ctx, s, e - 1, q, m, 1, v, 0);
    std::swap(mains[i], mains[e - 1]);
  }
  for (int32_t k = q - 1; k >= 0 && rc == 0; --k) {
    const int32_t a = members[2 * k], b = members[2 * k + 1];
    std::swap(members[2 * k], members[2 * (q - 1)]);
    std::swap(members[2 * k + 1], members[2 * (q - 1) + 1]);
    rc = queue_candidate(ctx, s, e, q - 1, m - 2, 2, a, b);
    std::swap(members[2 * k], members[2 * (q - 1)]);
    std::swap(members[2 * k + 1], members[2 * (q - 1) + 1]);
  }
  return rc;
}

}  // namespace

int syl_plr_wrap_fit_list_bakeoff(KelContext *, SylPlrSelection *s, int32_t direction, KelPlrCapsule **out,
                                  int32_t *count, int32_t *variables, double *best) {
  *out = nullptr;
  *count = INT_MIN;
  *best = direction > 0 ? DBL_MAX : kLowestStart;
  int rc = 0;
  KelPlrCapsule *winner = nullptr;
  for (SylPlrCandidate *e = s->first; e != nullptr && rc == 0; e = e->next) {
    double value = 0;
    if ((rc = criterion(e->capsule, &value)) != 0) break;
    // Strictly better only: ties keep the earlier candidate, a value that does not compare loses.
    const bool better = direction > 0 ? value < *best : value > *best;
    if (!better) continue;
    if (winner != nullptr) dsup_free(winner);
    winner = e->capsule;
    e->capsule = nullptr;
    *best = value;
    *count = e->variable_count;
    for (int32_t k = 0; k < 3; ++k) variables[k] = e->variables[k];
  }
  release_candidates(s);
  if (rc != 0) {
    if (winner != nullptr) dsup_free(winner);
    *count = INT_MIN;
    return rc;
  }
  *out = winner;
  return 0;
}

namespace {

// One round: the queued candidates fitted in one set of passes, and the bake-off.  A count of 0 or
// less: no candidate, or none won.
int fit_round(KelContext *ctx, SylPlrSelection *s, int32_t direction, KelPlrCapsule **winner, int32_t *count,
              int32_t *variables, double *best) {
  *winner = nullptr;
  *count = INT_MIN;
  if (s->first == nullptr) return 0;
  const int rc = fit_candidates(ctx, s);
  if (rc != 0) return rc;
  return syl_plr_wrap_fit_list_bakeoff(ctx, s, direction, winner, count, variables, best);
}

}  // namespace

int syl_plr_wrap_forward(KelContext *ctx, SylPlrSelection *s) {
  int32_t pending = 0;  // a partner of a winning interaction that is not a main effect yet
  const bool pairs = (s->flags & SYL_PLR_INTERACTIONS) != 0;
  for (;;) {
    int rc = load_lists(s);
    if (rc != 0) return rc;
    const int32_t e = s->main_count, q = s->interaction_count, m = s->member_count;
    if (static_cast<int64_t>(e) + q + 1 > s->maximum_terms) return 0;
    if ((rc = queue_rules(ctx, s, pending)) != 0) return rc;
    if (pending > 0) {
      s->main_effects[e] = pending;
      if ((rc = queue_candidate(ctx, s, e + 1, q, m, 1, pending, 0)) != 0) return rc;
    } else {
      if (pairs && e > 0) {
        s->interaction_starts[q + 1] = s->interaction_starts[q] + 2;
        for (int32_t i = 0; i < e && rc == 0; ++i) {
          const int32_t P = s->main_effects[i];
          for (int32_t c = 1; c < s->slot_count && rc == 0; ++c) {
            const uint8_t f = s->variable_flags[c];
            if (!(f & SYL_PLR_INPUT) || ((f & SYL_PLR_MAIN_EFFECT) && c <= P) || pair_present(s, P, c)) continue;
            s->interaction_members[m] = P;
            s->interaction_members[m + 1] = c;
            rc = queue_candidate(ctx, s, e, q + 1, m + 2, 2, P, c);
          }
        }
        if (rc != 0) return rc;
      }
      for (int32_t v = 1; v < s->slot_count && rc == 0; ++v) {
        if ((s->variable_flags[v] & 3) != SYL_PLR_INPUT) continue;
        s->main_effects[e] = v;
        rc = queue_candidate(ctx, s, e + 1, q, m, 1, v, 0);
      }
      if (rc != 0) return rc;
    }
    KelPlrCapsule *winner = nullptr;
    int32_t count = 0, vars[3] = {};
    double best = 0;
    if ((rc = fit_round(ctx, s, 1, &winner, &count, vars, &best)) != 0) return rc;
    if (count <= 0 || winner == nullptr) return 0;
    pending = 0;
    if (count == 1) {
      s->variable_flags[vars[0]] |= SYL_PLR_MAIN_EFFECT;
      rc = keep_rule(s, vars[0]);
    } else {
      for (int32_t k = 0; k < 2 && rc == 0; ++k) {
        if ((rc = keep_rule(s, vars[k])) != 0) break;
        if (!(s->variable_flags[vars[k]] & SYL_PLR_MAIN_EFFECT)) {
          pending = vars[k];
          break;
        }
      }
    }
    if (rc != 0) {
      dsup_free(winner);
      return rc;
    }
    if (s->model != nullptr) dsup_free(s->model);
    s->model = winner;
    if (s->grouping_rules != nullptr && (rc = KelMemrPurgeUnSaved(s->grouping_rules)) != 0) return traced(rc);
  }
}

int syl_plr_wrap_backward(KelContext *ctx, SylPlrSelection *s) {
  int rc = load_lists(s);
  if (rc != 0) return rc;
  double entered = 0;  // the criterion of the model that entered the pass: the reference throughout
  if ((rc = criterion(s->model, &entered)) != 0) return rc;
  const bool pairs = (s->flags & SYL_PLR_INTERACTIONS) != 0;
  for (;;) {
    int32_t &e = s->main_count, &q = s->interaction_count, &m = s->member_count;
    if (e + q <= 1) return 0;
    int32_t *mains = s->main_effects, *members = s->interaction_members;
    if ((rc = queue_without_one(ctx, s, pairs)) != 0) return rc;
    KelPlrCapsule *winner = nullptr;
    int32_t count = 0, vars[3] = {};
    double best = 0;
    if ((rc = fit_round(ctx, s, -1, &winner, &count, vars, &best)) != 0) return rc;
    if (count <= 0 || winner == nullptr) return 0;
    if (count == 1) {
      s->variable_flags[vars[0]] &= static_cast<uint8_t>(~SYL_PLR_MAIN_EFFECT);
      for (int32_t i = 0; i < e; ++i)
        if (mains[i] == vars[0]) {
          mains[i] = mains[e - 1];
          break;
        }
      --e;
    } else {
      for (int32_t k = 0; k < q; ++k)
        if (members[2 * k] == vars[0] && members[2 * k + 1] == vars[1]) {
          members[2 * k] = members[2 * (q - 1)];
          members[2 * k + 1] = members[2 * (q - 1) + 1];
          break;
        }
      --q;
      m -= 2;
      s->interaction_starts[q] = m;
    }
    // The winner replaces the model only when it does not do worse than the model that entered the
    // pass; its term stays out of the lists either way.
    if (!(best > entered)) {
      dsup_free(s->model);
      s->model = winner;
    } else {
      dsup_free(winner);
    }
  }
}

int syl_plr_wrap_remove_one(KelContext *ctx, SylPlrSelection *s) {
  int rc = load_lists(s);
  if (rc != 0) return rc;
  // No membership test here: a main effect that belongs to an interaction is left out too.
  rc = queue_without_one(ctx, s, false);
  if (rc == 0 && s->first != nullptr) rc = fit_candidates(ctx, s);
  for (SylPlrCandidate *c = s->first; c != nullptr && rc == 0; c = c->next) {
    if ((rc = KelPlrStoreRegister(s->store, c->variable_count, c->variables, c->capsule)) != 0) {
      rc = traced(rc);
      break;
    }
    KelPlrCapsule *filed = c->capsule;
    c->capsule = nullptr;  // the store's now
    double value = 0;
    rc = criterion(filed, &value);
  }
  release_candidates(s);
  return rc;
}

int syl_plr_wrap_vrnk(KelContext *ctx, KelPlrStore *store) {
  int rc = kel762(ctx);
  if (rc < 0) return DSUP_TRACE(rc);
  void *block = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &block)) != 0) return traced(rc == 1 ? -387 : rc);
  KelVariableImportance *record = kel_vrnk_get_ptr(block);
  if (record == nullptr) return DSUP_RAISE(390);
  if ((rc = KelVrnkInitVectors(record)) != 0) return traced(rc);
  int32_t count = 0, *rank = nullptr, *used = nullptr, *competing = nullptr, *surrogates = nullptr;
  double *importance = nullptr, *valid = nullptr;
  // 1: no validation importance (its vector is there all the same).
  rc = kel793(record, &count, &rank, &used, &competing, &surrogates, &importance, &valid);
  if (rc != 0 && rc != 1) return traced(rc);
  int32_t variables = 0;
  if ((rc = kel660(ctx->variable_set, 7, &variables)) != 0) return DSUP_TRACE(rc);
  // The vectors hold one entry per variable.
  const int32_t n = std::min(record->varcount, variables);
  int32_t slot = 0;
  KelPlrCapsule *full = nullptr;
  if ((rc = KelPlrStoreGet(store, 0, nullptr, &slot, &full)) != 0) return traced(rc == 1 ? -387 : rc);
  double D = 0;
  if ((rc = KelPlrCapGetFit(full, nullptr, &D, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  double largest = -1;
  for (int32_t at = -1;;) {
    int32_t key_length = 0, *key = nullptr;
    KelPlrCapsule *cap = nullptr;
    rc = KelPlrStoreGetNext(store, at, &at, &key_length, &key, &cap);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    if (key_length != 1 || key[0] < 1 || key[0] > n) continue;
    double deviance = 0;
    if ((rc = KelPlrCapGetFit(cap, nullptr, &deviance, nullptr, nullptr, nullptr)) != 0) return traced(rc);
    const int32_t v = key[0] - 1;
    used[v] = 1;
    importance[v] = std::max(0.0, deviance - D);
    largest = std::max(largest, importance[v]);
  }
  if (largest > kSmallestImportance) {
    // Sorted by decreasing importance, scaled to a largest value of 1.
    for (int32_t i = 0; i < n; ++i) importance[i] /= -largest;
    if ((rc = kel802(n, importance, valid, rank, used, competing, surrogates)) != 0) return traced(rc);
    // Variables that take no part in the ranking sort last and keep their mark.
    for (int32_t i = 0; i < n; ++i) importance[i] = importance[i] > 0 ? KEL_VRNK_UNRANKED : -importance[i];
  }
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return traced(rc);
  overview->overview_flags |= kOverviewRanked;
  return 0;
}

namespace {

void release_selection(SylPlrSelection *s) {
  release_candidates(s);
  dsup_free(s->variable_flags);
  dsup_free(s->main_effects);
  dsup_free(s->interaction_starts);
  dsup_free(s->interaction_members);
  s->variable_flags = nullptr;
  s->main_effects = s->interaction_starts = s->interaction_members = nullptr;
}

}  // namespace

int syl_plr_wrap_store(KelContext *ctx, SylPlrSelection *s) {
  int32_t n = 0, q = 0;
  int rc = KelPlrCapGetPtrX(s->model, &n, nullptr);
  if (rc == 0) rc = KelPlrCapGetPtrIact(s->model, &q, nullptr, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  // The store holds the model and one model per term; its table (three slots per expected model)
  // is made large enough for all of them.
  const int32_t expected = std::max(n, (n + q + 3) / 3);
  if ((rc = KelPlrStoreAlloc(ctx, expected, &s->store)) != 0) return traced(rc);
  if (s->grouping_rules != nullptr && (rc = KelPlrStoreSetMemr(s->store, s->maximum_branches, s->grouping_rules)) != 0)
    return traced(rc);
  if ((rc = KelPlrStoreRegister(s->store, 0, nullptr, s->model)) != 0) return traced(rc);
  rc = syl_plr_wrap_remove_one(ctx, s);
  s->model = nullptr;  // the store's now
  if (rc != 0) return rc;
  return syl_plr_wrap_vrnk(ctx, s->store);
}

int SylPlrWrap(KelContext *ctx, int32_t store, KelPlrCapsule **out) {
  if (out != nullptr) *out = nullptr;
  SylPlrSelection s{};
  int rc = syl_plr_wrap_init_struct(ctx, &s);
  if (rc == 0) rc = syl_plr_wrap_forward(ctx, &s);
  if (rc == 0 && s.grouping_rules != nullptr) {
    // Rules of inputs that were not selected go; a memory left without rules goes too.
    int32_t held = 0;
    if ((rc = KelMemrPurgeUnSaved(s.grouping_rules)) != 0 ||
        (rc = kel972(s.grouping_rules, &held, nullptr, nullptr, nullptr, nullptr)) != 0) {
      rc = traced(rc);
    } else if (held == 0) {
      dsup_free(s.grouping_rules);
      s.grouping_rules = nullptr;
    }
  }
  // Nothing could be selected (no input gave a model): there is no fit to go on with.
  if (rc == 0 && s.model == nullptr) rc = DSUP_RAISE(169);
  if (rc == 0) rc = syl_plr_wrap_backward(ctx, &s);
  if (rc == 0 && store) {
    KelPlrCapsule *final_model = s.model;
    rc = syl_plr_wrap_store(ctx, &s);
    // The store holds the final model; the caller may look at it there.
    if (rc == 0 && out != nullptr) *out = final_model;
  } else if (rc == 0) {
    if (out != nullptr) *out = s.model;
    else dsup_free(s.model);
    s.model = nullptr;
  }
  if (rc != 0 && s.model != nullptr) dsup_free(s.model);
  release_selection(&s);
  return rc;
}

int syl_plr_cv_init_struct(KelContext *ctx, SylPlrLambdaGrid *grid) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  *grid = SylPlrLambdaGrid{};
  grid->flags = g->plr_cv_log_scale == 1 ? 1u : 0u;
  grid->values = g->plr_cv_values;
  grid->upper = g->plr_cv_upper;
  grid->lower = g->plr_cv_lower;
  grid->count = g->plr_cv_count;
  if (grid->count <= 1) return dsup_named(DSUP_RAISE(166), "CVLAMBDA needs at least two values");
  if (grid->values == nullptr) {
    if (wzmis(grid->lower) || wzmis(grid->upper) || !(grid->lower < grid->upper))
      return dsup_named(DSUP_RAISE(166), "CVLAMBDA bounds");
    if (!(grid->flags & 1) && grid->lower < 0) return dsup_named(DSUP_RAISE(166), "CVLAMBDA lower bound below 0");
    grid->step = (grid->upper - grid->lower) / (grid->count - 1);
  }
  return 0;
}

int SylPlrCVLambda(KelContext *ctx, double *best_value) {
  *best_value = dsup_missing();
  SylPlrLambdaGrid grid{};
  int rc = syl_plr_cv_init_struct(ctx, &grid);
  if (rc != 0) return rc;
  double saved = 0;
  rc = kel439(ctx, 97, &saved);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) saved = kUnsetLambda;
  double best = DBL_MAX;
  rc = 0;
  for (int32_t i = 0; i < grid.count && rc == 0; ++i) {
    double value = grid.values != nullptr ? grid.values[i] : grid.lower + grid.step * i;
    if (grid.flags & 1) value = std::pow(10.0, value);
    if ((rc = kel716(ctx, 97, value)) != 0) {
      rc = traced(rc);
      break;
    }
    KelPlrCapsule *model = nullptr;
    if ((rc = SylPlrWrap(ctx, 0, &model)) != 0) break;
    double c = 0;
    rc = criterion(model, &c);
    dsup_free(model);
    if (rc != 0) break;
    if (!(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 89, value, c);
    if (c < kImprovement * best) {
      best = c;
      *best_value = value;
    }
  }
  // The penalty in force before the search comes back, whatever the search did.
  const int restored = kel716(ctx, 97, saved);
  if (rc != 0) return rc;
  return restored != 0 ? traced(restored) : 0;
}
