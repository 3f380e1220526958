// Scoring forests and bagging: every observation of a table descends every tree of the model (or
// the trees listed), and the trees' posteriors, votes or predictions are averaged.  On the training
// data the trees whose bag holds the observation are passed over (out of bag); SCORE then reads
// the data twice in one go, first with every tree for the "TRAIN" fit statistics, then out of bag
// for the scored rows and the "OOB" statistics.  Grouping forests go through the same pass, each
// observation given its groups (sylscgrp.cpp); they have target statistics only from a fitted GLM
// over their leaves.  The penalised-regression model (model kind 10)
// goes through the same pass, each observation scored by its model (sylscplr.cpp).
#define DSUP_MODULE "sylsco"
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "dsup/vekds.h"
#include "kel/assess/kelfit.h"
#include "kel/data/kelpar.h"
#include "kel/data/kelsall.h"
#include "kel/grow/kelclat.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelnode.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"
#include "syl/front/sylscbag.h"
#include "syl/front/sylscwoe.h"
#include "syl/front/sylscore.h"

namespace {

constexpr int32_t kNone = INT32_MIN;
constexpr double kFirstBest = -9.0;            // the search for the largest value starts below any
constexpr double kTinyTotal = 1e-12;           // a total at most this is not renormalised
constexpr int32_t kLeavesAtOnce = 8;           // trees whose table walks go down together
constexpr int32_t kRowsATree = 256;            // rows read ahead that walk one tree before the next
constexpr int64_t kAheadCells = int64_t{1} << 20;  // rows x trees of a block read ahead
// A frequency at most this drops the row from the training data (as the training input does), so
// such a row is not a training row for the out-of-bag numbering either.
constexpr double kSmallestFrequency = 1.053671212772351e-08;
constexpr uint32_t kSingleGroups = 0x8000000 | 0x10000000;  // KelContext::run_flags (PARTIALDEP)

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool bad_weight(double w) { return wzmis(w) || w == 0; }

// The class target of the model as it was before the trees were grown (slot -11, else -3).
int class_target(KelContext *ctx, KelClassTarget **ct) {
  *ct = nullptr;
  void *p = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &p);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || p == nullptr) {
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &p);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  if (rc == 0) *ct = static_cast<KelClassTarget *>(p);
  return 0;
}

// Class-target settings: event, priors (the training proportions when the priors follow the
// data), the prior ratios when the priors are in force, and the class with the largest prior.
int class_settings(KelContext *ctx, SylScoreContext *sc) {
  KelClassTarget *ct = nullptr;
  int rc = class_target(ctx, &ct);
  if (rc != 0) return rc;
  if (ct == nullptr) return DSUP_RAISE(388);
  int32_t event = 0;
  if ((rc = kel503(ct, &event)) < 0) return DSUP_TRACE(rc);
  sc->event_index = rc == 0 && event >= 0 && event < sc->classes ? event : kNone;
  int32_t n = 0;
  double *priors = nullptr, *factors = nullptr, *valid_factors = nullptr;
  uint32_t mode = 0;
  rc = kel506(ct, &n, &priors, nullptr, &factors, &valid_factors, &mode);
  if (rc < 0) return DSUP_TRACE(rc);
  const bool follow_data = (mode & (KEL_CLAT_MODE_DATA | KEL_CLAT_MODE_TRAINING)) != 0;
  sc->priors_given = rc == 0 && (mode & KEL_CLAT_MODE_EXPLICIT) != 0;
  if (rc == 0 && !follow_data && (mode & (KEL_CLAT_PRIORS_IN_FORCE | KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT))) {
    sc->prior_ratios = factors;
    sc->second_prior_ratios = valid_factors;
  }
  if (rc != 0 || follow_data || priors == nullptr) {
    double *training = nullptr;
    if ((rc = kel476(ct, &n, &training, nullptr)) < 0) return DSUP_TRACE(rc);
    priors = rc == 0 ? training : nullptr;
  }
  if (priors == nullptr || n < sc->classes) return DSUP_RAISE(388);
  sc->priors = priors;
  double best = kFirstBest;
  sc->largest_prior_class = kNone;
  for (int32_t l = 0; l < sc->classes; ++l)
    if (priors[l] > best) {
      best = priors[l];
      sc->largest_prior_class = l;
    }
  return 0;
}

// The largest leaf count over the trees (the current plant restored).
int leaf_capacity(KelContext *ctx, const KelTgen *g, int32_t *leaves) {
  *leaves = 0;
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelTrov *ov = nullptr;
    if ((rc = kel559(ctx, p)) == 0 && (rc = kel198(ctx->tree, &ov)) == 0 && ov->leaf_count > *leaves)
      *leaves = ov->leaf_count;
  }
  const int back = kel55d(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  if (back != 0) return DSUP_TRACE(back);
  if (g->largest_rule_branches > *leaves) *leaves = g->largest_rule_branches;
  return 0;
}

double *take(int64_t n) { return static_cast<double *>(dsup_alloc(8 * (n > 0 ? n : 1))); }

// What the library's prediction of one leaf reached with weight 1 (kel863) leaves in the scoring
// context, kept per leaf while a pass scores: a leaf without a node model predicts the same for
// every row, and a forest's rows meet the same leaves again and again.  Read back, the values are
// the ones kel863 would write; a leaf with a node model, several leaves reached, node dummies or
// other scoring settings go through kel863 each time.  An entry's pieces (posteriors, raw
// proportions, validation ones) lie apart from its values, a cache line an entry when they fit one:
// a row reads the pieces of every tree's leaf and the values of the last one only (Pending).
struct LeafValues {
  uint32_t settings = 0;      // the library context's flags the kept values were made under
  int32_t levels = 0;
  int32_t id_count = 0;       // node ids 0 .. id_count - 1
  int32_t *entry_of = nullptr;  // per node id: the entry, kUnknown, or kGeneral
  double *entries = nullptr;  // width values an entry
  double *pieces = nullptr;   // piece_width doubles an entry, from a cache-line boundary of piece_block
  void *piece_block = nullptr;
  int32_t width = 0, piece_width = 0, used = 0, capacity = 0;
  // Per plant, the target descriptor kel863 takes for a row of that plant (slot -3 of the plant),
  // looked up once a pass: kUnlooked until then.
  void **targets = nullptr;
  int32_t target_count = 0;
  ~LeafValues() {
    dsup_free(entry_of);
    dsup_free(entries);
    dsup_free(piece_block);
    dsup_free(targets);
  }
};

// The values of the kept entry a tree's leaf last read, written to the scoring context when
// something may read them there (the pieces are written at once): each tree's writes them over
// the last one's.
struct Pending {
  const double *values = nullptr;
  int32_t count = 0;
};

void write_pending(KelScoreContext *s, Pending *pending);

constexpr int32_t kUnknown = -1, kGeneral = -2;
void *const kUnlooked = reinterpret_cast<void *>(~uintptr_t{0});
constexpr uint32_t kValidationResults = KEL_SC_VALIDATION_COUNTS | KEL_SC_VALIDATION_RUN;
constexpr uint32_t kEveryRow = KEL_SC_DUMMIES | KEL_SC_SHRINK_TO_VALIDATION;
// The values kel863 sets, the last four only with validation results.
constexpr int32_t kLeafValues[] = {KEL_SV_NODE, KEL_SV_LEAF, KEL_SV_EXPECTED, KEL_SV_PREDICTED, KEL_SV_N,
                                   KEL_SV_NPRIORS, KEL_SV_RASE, KEL_SV_VN, KEL_SV_VNPRIORS, KEL_SV_VALIDATED,
                                   KEL_SV_VRASE};
constexpr int32_t kPlainValues = 7;

void drop_leaf_values(SylScoreContext *sc) {
  delete static_cast<LeafValues *>(sc->leaf_values);
  sc->leaf_values = nullptr;
}

// The pieces of the scoring context kel863 writes (class targets): posteriors, raw proportions and
// the validation ones when present.
int leaf_pieces(KelScoreContext *s, double *piece[3]) {
  const bool one = (s->flags & KEL_SC_ONE_PREDICTION) != 0;
  piece[0] = one ? nullptr : kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  piece[1] = one ? nullptr : kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  piece[2] = one ? nullptr : kel_score_piece<double>(s, KEL_ST_VALIDATION);
  return one ? 0 : s->level_count;
}

// The set of kept leaf values for the current settings (a fresh one when they changed), or null
// when the settings give every row its own prediction or there is no room.
// The values pending from the set dropped are written first.
LeafValues *leaf_values_for(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, Pending *pending) {
  if (s->flags & kEveryRow) return nullptr;
  auto *m = static_cast<LeafValues *>(sc->leaf_values);
  const int32_t levels = (s->flags & KEL_SC_ONE_PREDICTION) ? 0 : s->level_count;
  if (m != nullptr && m->settings == s->flags && m->levels == levels) return m;
  write_pending(s, pending);
  drop_leaf_values(sc);
  const int32_t ids = ctx->tgen != nullptr ? ctx->tgen->largest_id + 1 : 0;
  if (ids < 2 || levels < 0) return nullptr;
  m = new (std::nothrow) LeafValues;
  if (m == nullptr) return nullptr;
  m->settings = s->flags;
  m->levels = levels;
  m->id_count = ids;
  m->width = static_cast<int32_t>(std::size(kLeafValues));
  m->piece_width = 3 * levels > 0 && 3 * levels <= 8 ? 8 : 3 * levels;
  if ((m->entry_of = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(ids)))) == nullptr) {
    delete m;
    return nullptr;
  }
  std::fill(m->entry_of, m->entry_of + ids, kUnknown);
  // Without room for the descriptors each plant's is looked up every time.
  const int32_t plants = ctx->tgen->plant_count;
  if (plants > 0 && (m->targets = static_cast<void **>(dsup_alloc(8 * static_cast<int64_t>(plants)))) != nullptr) {
    std::fill(m->targets, m->targets + plants, kUnlooked);
    m->target_count = plants;
  }
  sc->leaf_values = m;
  return m;
}

// Whether the leaf's prediction reads the row: a node model of the node whose statistics it uses.
int reads_the_row(KelContext *ctx, int32_t id, bool *reads) {
  *reads = true;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 0;
  KelNode *used = nullptr;
  void *stats = nullptr;
  if ((rc = kel_score_used_stats(ctx->tree, static_cast<KelNode *>(cap), &used, &stats)) != 0) return rc;
  int32_t models = 0;
  rc = kel154(used, KEL_SUB_MODEL, &models);
  if (rc < 0) return DSUP_TRACE(rc);
  *reads = rc == 0 && models > 0;
  return 0;
}

// Room for `more` entries of kept values: false when there is none (the leaf stays unkept).
bool entry_room(LeafValues *m, int32_t more) {
  constexpr int64_t kLine = 64;
  auto *values = static_cast<double *>(dsup_alloc(8 * static_cast<int64_t>(more) * m->width));
  void *block = m->piece_width > 0 ? dsup_alloc(8 * static_cast<int64_t>(more) * m->piece_width + kLine) : nullptr;
  if (values == nullptr || (m->piece_width > 0 && block == nullptr)) {
    dsup_free(values);
    dsup_free(block);
    return false;
  }
  double *pieces = nullptr;
  if (block != nullptr) {
    const auto at = reinterpret_cast<uintptr_t>(block);
    pieces = reinterpret_cast<double *>((at + kLine - 1) & ~static_cast<uintptr_t>(kLine - 1));
  }
  if (m->used > 0) {
    std::memcpy(values, m->entries, 8 * static_cast<size_t>(m->used) * static_cast<size_t>(m->width));
    if (pieces != nullptr)
      std::memcpy(pieces, m->pieces, 8 * static_cast<size_t>(m->used) * static_cast<size_t>(m->piece_width));
  }
  dsup_free(m->entries);
  dsup_free(m->piece_block);
  m->entries = values;
  m->pieces = pieces;
  m->piece_block = block;
  m->capacity = more;
  return true;
}

void write_pending(KelScoreContext *s, Pending *pending) {
  for (int32_t k = 0; k < pending->count; ++k) s->values[kLeafValues[k]] = pending->values[k];
  pending->values = nullptr;
  pending->count = 0;
}

// kel863 for the leaves a row reached in the current tree, or its kept values (their pieces written,
// the other values left pending).
int leaf_prediction(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v, int32_t reached,
                    Pending *pending) {
  const int32_t id = sc->leaf_ids[0];
  LeafValues *m = reached == 1 && sc->leaf_weights[0] == 1.0 ? leaf_values_for(ctx, sc, s, pending) : nullptr;
  if (m == nullptr || id < 0 || id >= m->id_count || m->entry_of[id] == kGeneral) {
    write_pending(s, pending);
    return kel863(ctx, v, reached, sc->leaf_ids, sc->leaf_weights);
  }
  double *piece[3];
  const int32_t L = leaf_pieces(s, piece);
  const int32_t values = (s->flags & kValidationResults) ? static_cast<int32_t>(std::size(kLeafValues)) : kPlainValues;
  const int32_t at = m->entry_of[id];
  if (at >= 0) {
    // As kel863 does first: the target descriptor of the current plant (the plants do not change
    // while the pass scores: each one's is kept).
    KelTgen *g = ctx->tgen;
    if ((s->flags & KEL_SC_PLANTS) && s->descriptor_plant != g->current_plant) {
      const int32_t plant = g->current_plant;
      void **kept = m->targets != nullptr && plant >= 0 && plant < m->target_count ? &m->targets[plant] : nullptr;
      if (kept == nullptr || *kept == kUnlooked) {
        void *ct = nullptr;
        const int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &ct);
        if (rc < 0) return DSUP_TRACE(rc);
        s->class_target = rc == 0 ? ct : nullptr;
        if (kept != nullptr) *kept = s->class_target;
      } else {
        s->class_target = *kept;
      }
      s->descriptor_plant = plant;
    }
    pending->values = m->entries + static_cast<int64_t>(at) * m->width;
    pending->count = values;
    // A few values a piece: copied in place (a call to the C library's copy cost more than they do).
    const double *e = m->pieces + static_cast<int64_t>(at) * m->piece_width;
    for (int32_t q = 0; q < 3; ++q, e += L)
      if (piece[q] != nullptr)
        for (int32_t l = 0; l < L; ++l) piece[q][l] = e[l];
    return 0;
  }
  write_pending(s, pending);
  int rc = kel863(ctx, v, reached, sc->leaf_ids, sc->leaf_weights);
  if (rc != 0) return rc;
  bool reads = true;
  if ((rc = reads_the_row(ctx, id, &reads)) != 0) return rc;
  if (reads) {
    m->entry_of[id] = kGeneral;
    return 0;
  }
  if (m->used == m->capacity && !entry_room(m, std::max(2 * m->capacity, 256))) return 0;  // no room: unkept
  double *e = m->entries + static_cast<int64_t>(m->used) * m->width;
  for (size_t k = 0; k < std::size(kLeafValues); ++k) e[k] = s->values[kLeafValues[k]];
  e = m->pieces + static_cast<int64_t>(m->used) * m->piece_width;
  for (int32_t q = 0; q < 3; ++q, e += L)
    if (piece[q] != nullptr && L > 0) std::memcpy(e, piece[q], 8 * static_cast<size_t>(L));
  m->entry_of[id] = m->used++;
  return 0;
}

}  // namespace

int64_t syl_score_ahead_rows = 8192;
int64_t syl_score_rows_found_ahead = 0;

int syl_score_alloc_and_init(KelContext *ctx, SylScoreContext *sc) {
  std::memset(sc, 0, sizeof *sc);
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  sc->header.type_tag = SYL_SCORE_TAG;
  sc->header.byte_length = sizeof *sc;
  sc->model_kind = g->model_kind;
  sc->flags = SYL_SC_TARGET_STATS;
  sc->target_index = s->target_variable > 0 ? s->target_variable - 1 : -1;
  sc->frequency_index = (s->flags & KEL_SC_WEIGHTED) && s->weight_variable > 0 ? s->weight_variable - 1 : -1;
  sc->tree_total = g->plant_count;
  sc->event_index = sc->largest_prior_class = kNone;
  sc->classes = (s->flags & KEL_SC_ONE_PREDICTION) ? 0 : s->level_count;
  // The interval prediction when no tree is used: the training mean, as the model without a split
  // predicts (the row's own target would leak into its out-of-bag fit).
  sc->fallback_value = g->data_totals[KEL_TOTAL_TARGET_MEAN];
  if ((g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) &&
      (rc = syl_score_grouping_init(ctx, sc)) != 0)
    return rc;
  if (sc->classes > 0 && (sc->flags & SYL_SC_TARGET_STATS)) {
    if ((rc = class_settings(ctx, sc)) != 0) return rc;
    const int64_t L = sc->classes;
    if ((sc->sum1 = take(L)) == nullptr || (sc->sum2 = take(L)) == nullptr || (sc->sum3 = take(L)) == nullptr ||
        (sc->vote_sum = take(L)) == nullptr)
      return DSUP_NOMEM(8 * L);
  }
  if (g->flag_word4 & SYL_TGEN_COEFFICIENTS_READ) {
    sc->flags |= SYL_SC_COEFFICIENTS;
    sc->intercept = wzmis(g->initial_value) ? 0 : g->initial_value;
    sc->intercepts = g->class_initial_values;
    bool nonzero = sc->intercept != 0;
    if (sc->classes > 2) {
      nonzero = false;
      for (int32_t l = 0; sc->intercepts != nullptr && l < sc->classes; ++l)
        nonzero = nonzero || (!wzmis(sc->intercepts[l]) && sc->intercepts[l] != 0);
    }
    if (nonzero) sc->flags |= SYL_SC_INITIAL_VALUES;
  }
  if ((rc = leaf_capacity(ctx, g, &sc->leaf_capacity)) != 0) return rc;
  if (g->model_kind == KEL_KIND_PLR) {
    if ((rc = syl_score_plr_model(ctx, &sc->plr_model)) != 0) return rc;
    sc->leaf_capacity = std::max(sc->leaf_capacity, 1);  // the model has no leaves to hold
  }
  if (sc->leaf_capacity < 1) return DSUP_RAISE(388);
  const int64_t cap = sc->leaf_capacity;
  if ((sc->leaf_ids = static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(kel731(4ULL * cap))))) == nullptr)
    return DSUP_NOMEM(4 * cap);
  if ((sc->leaf_weights = take(cap)) == nullptr) return DSUP_NOMEM(8 * cap);
  return 0;
}

namespace {

// The sums start at the intercepts (coefficients read in with a non-zero intercept) or at 0.
void start_sums(SylScoreContext *sc, double *interval_sum) {
  const bool from_intercept = (sc->flags & SYL_SC_INITIAL_VALUES) != 0;
  *interval_sum = from_intercept ? sc->intercept : 0;
  for (int32_t l = 0; l < sc->classes; ++l) {
    double start = 0;
    if (from_intercept) {
      if (sc->classes <= 2) start = sc->intercept;
      else if (sc->intercepts != nullptr && !wzmis(sc->intercepts[l])) start = sc->intercepts[l];
    }
    sc->sum1[l] = sc->sum2[l] = sc->sum3[l] = start;
    sc->vote_sum[l] = 0;
  }
}

// Whether tree p (current) is passed over for this observation.
int passed_over(KelContext *ctx, SylScoreContext *sc, int32_t p, const double *v, bool *skip, double *tree_weight,
                const double **class_weights) {
  *skip = false;
  *tree_weight = 1.0;
  *class_weights = nullptr;
  int rc = 0;
  // A row the training did not use (its target missing, say) lies outside every bag: every tree
  // scores it.
  if ((sc->flags & SYL_SC_OOB_PASS) && (sc->flags & SYL_SC_TRAINING_ROW)) {
    if (sc->sampler == nullptr) {
      *skip = true;
      return 0;
    }
    const double stratum = sc->target_index >= 0 ? v[sc->target_index] : 0;
    int32_t frequency = 0;
    if ((rc = KelSallGetSampleFreq(sc->sampler, p, sc->training_rows, stratum, &frequency)) != 0) return traced(rc);
    if (frequency != 0) {
      *skip = true;
      return 0;
    }
  }
  if (sc->flags & SYL_SC_COEFFICIENTS) {
    KelTrov *ov = nullptr;
    if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
    if (sc->classes <= 2) {
      *tree_weight = ov->plant_factor;
      *skip = bad_weight(*tree_weight);
    } else {
      const auto *w = static_cast<const double *>(ov->overview_array_b);
      bool any = false;
      for (int32_t l = 0; w != nullptr && l < sc->classes; ++l) any = any || !bad_weight(w[l]);
      *skip = !any;
      *class_weights = w;
    }
  }
  return 0;
}

// Multiplies an array by the ratios and renormalises it when its total is above the tiny total.
void adjust(double *a, const double *ratios, int32_t L) {
  if (a == nullptr || ratios == nullptr) return;
  double total = 0;
  for (int32_t l = 0; l < L; ++l) total += a[l] *= ratios[l];
  if (total > kTinyTotal)
    for (int32_t l = 0; l < L; ++l) a[l] /= total;
}

int voted_text(KelScoreContext *s, int32_t level) { return traced(kel_score_voted_text(s, level)); }

// No tree used, or no vote counted: the class with the largest prior, the priors as posteriors.
int priors_instead(SylScoreContext *sc, KelScoreContext *s, double *post, double *post2, double *votes) {
  for (int32_t l = 0; l < sc->classes; ++l) {
    if (votes != nullptr) votes[l] = sc->priors[l];
    post[l] = sc->priors[l];
    if (post2 != nullptr) post2[l] = sc->priors[l];
  }
  return voted_text(s, sc->largest_prior_class == kNone ? -1 : sc->largest_prior_class);
}

// One tree's posteriors of a row added to its sums, each class weighted by w or by its own
// coefficient in cw (a class whose coefficient is bad is left out), and the tree's vote given to
// its largest class.
inline void add_tree(SylScoreContext *sc, int32_t L, const double *post, const double *post2, const double *post3,
                     double w, const double *cw) {
  for (int32_t l = 0; l < L; ++l) {
    double wl = w;
    if (cw != nullptr) {
      if (bad_weight(cw[l])) continue;
      wl = cw[l];
    }
    sc->sum1[l] += post[l] * wl;
    if (post2 != nullptr) sc->sum2[l] += post2[l] * wl;
    if (post3 != nullptr) sc->sum3[l] += post3[l] * wl;
  }
  double best = kFirstBest;
  int32_t best_class = -1;
  for (int32_t l = 0; l < L; ++l)
    if (post[l] > best) {
      best = post[l];
      best_class = l;
    }
  if (best_class >= 0) sc->vote_sum[best_class] += 1;
}

// A row whose leaves the tables found ahead, every one a single leaf whose values are kept, and
// whose trees are all taken with weight 1 (no out-of-bag skipping, no coefficients): its pass over
// the trees in their order as the loop of syl_score_bag_do takes it, without making each tree's
// plant current in turn or writing each tree's pieces to the scoring context (the pieces are
// written over by the averages afterwards; the last tree's values, its leaf id and its plant's
// target descriptor are left as that loop leaves them).  False, with nothing changed, when the row
// does not qualify.
bool kept_leaves_pass(SylScoreContext *sc, KelScoreContext *s, const double *post2, const double *post3,
                      int32_t *used) {
  const int32_t n = sc->tree_total, L = sc->classes;
  const int32_t *ids = sc->row_leaves;
  if (ids == nullptr || sc->tree_count > 0 || n < 1 || L < 1 || (sc->flags & SYL_SC_COEFFICIENTS) ||
      ((sc->flags & SYL_SC_OOB_PASS) && (sc->flags & SYL_SC_TRAINING_ROW)) || (s->flags & kEveryRow) ||
      (s->flags & KEL_SC_ONE_PREDICTION) || s->level_count != L)
    return false;
  const auto *m = static_cast<const LeafValues *>(sc->leaf_values);
  if (m == nullptr || m->settings != s->flags || m->levels != L || m->pieces == nullptr) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = ids[i];
    if (id < 1 || id >= m->id_count || m->entry_of[id] < 0) return false;
  }
  // The last tree's target descriptor, as the loop would have set it (kept from an earlier row).
  const int32_t last = n - 1;
  void *descriptor = nullptr;
  const bool plants = (s->flags & KEL_SC_PLANTS) != 0;
  if (plants) {
    if (m->targets == nullptr || last >= m->target_count || m->targets[last] == kUnlooked) return false;
    descriptor = m->targets[last];
  }
  for (int32_t i = 0; i < n && i < kLeavesAtOnce; ++i)
    __builtin_prefetch(m->pieces + static_cast<int64_t>(m->entry_of[ids[i]]) * m->piece_width);
  for (int32_t i = 0; i < n; ++i) {
    if (i + kLeavesAtOnce < n)
      __builtin_prefetch(m->pieces + static_cast<int64_t>(m->entry_of[ids[i + kLeavesAtOnce]]) * m->piece_width);
    const double *e = m->pieces + static_cast<int64_t>(m->entry_of[ids[i]]) * m->piece_width;
    add_tree(sc, L, e, post2 != nullptr ? e + L : nullptr, post3 != nullptr ? e + 2 * L : nullptr, 1.0, nullptr);
  }
  *used = n;
  if (plants && s->descriptor_plant != last) {
    s->class_target = descriptor;
    s->descriptor_plant = last;
  }
  sc->leaf_ids[0] = ids[last];
  sc->leaf_weights[0] = 1.0;
  Pending pending{m->entries + static_cast<int64_t>(m->entry_of[ids[last]]) * m->width,
                  (s->flags & kValidationResults) ? static_cast<int32_t>(std::size(kLeafValues)) : kPlainValues};
  write_pending(s, &pending);
  return true;
}

}  // namespace

SylScoreContext *syl_score_get_s_ptr(void *p) {
  auto *sc = static_cast<SylScoreContext *>(p);
  if (sc == nullptr) {
    dsup_raise(390, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  if (sc->header.type_tag != SYL_SCORE_TAG) {
    dsup_raise(323, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return sc;
}

void syl_score_destruct(SylScoreContext *sc) {
  if (sc == nullptr) return;
  for (double **a : {&sc->sum1, &sc->sum2, &sc->sum3, &sc->vote_sum, &sc->leaf_weights}) {
    dsup_free(*a);
    *a = nullptr;
  }
  dsup_free(sc->leaf_ids);
  sc->leaf_ids = nullptr;
  sc->leaf_capacity = 0;
  kel_flat_close(&sc->flat);
  drop_leaf_values(sc);
}

int syl_score_bag_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v) {
  const int32_t L = sc->classes;
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *post2 = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  double *post3 = kel_score_piece<double>(s, KEL_ST_VALIDATION);
  double *votes = kel_score_piece<double>(s, KEL_ST_VOTES);
  if (L > 0 && post == nullptr) return DSUP_RAISE(388);
  double interval_sum = 0;
  start_sums(sc, &interval_sum);
  int32_t used = 0;
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t n = sc->tree_count > 0 ? sc->tree_count : sc->tree_total;
  // Every tree in its order: the leaves the tables of the pass route the row to, a few trees' walks
  // taken together (kel_flat_leaf_value's checks); a tree without a table, or a row its table
  // cannot route alone, descends as kel_flat_descend has it.
  const bool tables = sc->flat != nullptr && sc->tree_count <= 0 && ctx->restricted_inputs == nullptr &&
                      ctx->gene_buffer == nullptr;
  int32_t table_ids[kLeavesAtOnce];
  double table_values[kLeavesAtOnce], table_factors[kLeavesAtOnce];
  int32_t table_first = 0, table_found = 0;
  Pending pending;
  // A row all of whose leaves have kept values takes them without the general steps.
  const int32_t start = tables && kept_leaves_pass(sc, s, post2, post3, &used) ? n : 0;
  for (int32_t i = start; i < n && rc == 0; ++i) {
    const int32_t p = sc->tree_count > 0 ? sc->tree_list[i] - 1 : i;
    if (p < 0 || p >= sc->tree_total) {
      rc = DSUP_RAISE(292);
      break;
    }
    if ((rc = kel559(ctx, p)) != 0) {
      rc = DSUP_TRACE(rc);
      break;
    }
    bool skip = false;
    double w = 1.0;
    const double *cw = nullptr;
    if ((rc = passed_over(ctx, sc, p, v, &skip, &w, &cw)) != 0 || skip) continue;
    int32_t reached = 0;
    if (tables && i - table_first >= table_found) {
      table_first = i;
      table_found = std::min(kLeavesAtOnce, n - i);
      if (sc->row_leaves != nullptr)
        std::memcpy(table_ids, sc->row_leaves + i, sizeof(int32_t) * static_cast<size_t>(table_found));
      else
        kel_flat_table_leaves(sc->flat, i, table_found, 1, v, table_ids, table_values, table_factors);
      // The kept pieces of the leaves found, asked for before the first is read: each tree's
      // prediction is long enough that one tree's read would not start before the last one's ended.
      if (const auto *m = static_cast<const LeafValues *>(sc->leaf_values); m != nullptr && m->pieces != nullptr)
        for (int32_t k = 0; k < table_found; ++k) {
          const int32_t id = table_ids[k];
          const int32_t at = id >= 1 && id < m->id_count ? m->entry_of[id] : kUnknown;
          if (at >= 0) __builtin_prefetch(m->pieces + static_cast<int64_t>(at) * m->piece_width);
        }
    }
    if (tables && table_ids[i - table_first] >= 1) {
      sc->leaf_ids[0] = table_ids[i - table_first];
      sc->leaf_weights[0] = 1.0;
      reached = 1;
    } else {
      write_pending(s, &pending);
      if ((rc = kel_flat_descend(ctx, sc->flat, p, v, sc->leaf_capacity, sc->leaf_ids, sc->leaf_weights, &reached)) !=
          0) {
        rc = traced(rc);
        break;
      }
    }
    if (reached < 1) continue;
    if ((rc = leaf_prediction(ctx, sc, s, v, reached, &pending)) != 0) {
      rc = traced(rc);
      break;
    }
    ++used;
    if (L == 0) {
      write_pending(s, &pending);
      interval_sum += s->values[KEL_SV_PREDICTED] * w;
      continue;
    }
    add_tree(sc, L, post, post2, post3, w, cw);
  }
  write_pending(s, &pending);
  const int back = kel55d(ctx);
  if (rc != 0) return rc;
  if (back != 0) return DSUP_TRACE(back);
  s->values[KEL_SV_N] = s->values[KEL_SV_NPRIORS] = used;
  const bool coefficients = (sc->flags & SYL_SC_COEFFICIENTS) != 0;
  if (L == 0) {
    s->values[KEL_SV_PREDICTED] = used == 0 ? sc->fallback_value : interval_sum / (coefficients ? 1.0 : used);
    return 0;
  }
  if (used == 0) return priors_instead(sc, s, post, post2, votes);
  const double divisor = coefficients ? 1.0 : used;
  if (coefficients && L == 2 && sc->event_index != kNone) {
    const int32_t e = sc->event_index, other = 1 - e;
    for (double *sum : {sc->sum1, sc->sum2, sc->sum3}) {
      const double x = sum[e] < 0 ? 0 : sum[e] > 1 ? 1 : sum[e];
      sum[e] = x;
      sum[other] = 1 - x;
    }
  }
  for (int32_t l = 0; l < L; ++l) {
    post[l] = sc->sum1[l] / divisor;
    if (post2 != nullptr) post2[l] = sc->sum2[l] / divisor;
    if (post3 != nullptr) post3[l] = sc->sum3[l] / divisor;
  }
  adjust(post, sc->prior_ratios, L);
  adjust(post2, sc->prior_ratios, L);
  adjust(post3, sc->second_prior_ratios, L);
  double *vs = sc->vote_sum;
  if (sc->prior_ratios != nullptr)
    for (int32_t l = 0; l < L; ++l) vs[l] *= sc->prior_ratios[l];
  double best = kFirstBest, total = 0;
  int32_t best_class = -1;
  for (int32_t l = 0; l < L; ++l) {
    total += vs[l];
    if (vs[l] > best) {
      best = vs[l];
      best_class = l;
    }
  }
  if (!(total > kTinyTotal)) return priors_instead(sc, s, post, post2, votes);
  if (votes != nullptr)
    for (int32_t l = 0; l < L; ++l) votes[l] = vs[l] / total;
  return voted_text(s, best_class);
}

namespace {

struct Pass {
  KelContext *ctx = nullptr;
  KelScoreContext *s = nullptr;
  SylScoreContext sc{};
  VekPutList *put = nullptr;
  VekReadRequest read{};
  VekReadRequest write{};
  bool vfit_open = false;
  ~Pass() {
    syl_score_destruct(&sc);
    if (vfit_open) (void)KelScoreVfitClose(ctx);
  }
};

int fit_add(KelContext *ctx, Pass &w, const double *v, int32_t group) {
  if (ctx->fit_stats == nullptr) return 0;
  KelScoreContext *s = w.s;
  const double y = w.sc.target_index >= 0 ? v[w.sc.target_index] : dsup_missing();
  const double weight = w.sc.frequency_index >= 0 ? v[w.sc.frequency_index] : 1.0;
  int rc;
  if (w.sc.classes == 0) {
    rc = kel833(ctx->fit_stats, y, 1.0, weight, s->values[KEL_SV_PREDICTED], s->values[KEL_SV_COMPUTED], group);
  } else {
    double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
    double *post2 = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
    rc = kel832(ctx->fit_stats, y, 1.0, weight, w.sc.classes, post, post2 != nullptr ? post2 : post,
                s->values[KEL_SV_COMPUTED], group);
  }
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Steps 3 to 6 of one observation: model, decisions and output values, the row, the fit sums.
int score_once(KelContext *ctx, Pass &w, KelValueBuffer *buffer, const double *v, VekDataSet *out, bool write,
               int32_t group) {
  int rc = 0;
  if (!(w.s->flags & KEL_SC_NO_MODEL)) {
    if (w.sc.model_kind == KEL_KIND_WOE_GROUPING) rc = syl_score_woegroup_do(ctx, &w.sc, w.s, v);
    else if (w.sc.model_kind == KEL_KIND_PLR) rc = syl_score_plr_do(ctx, &w.sc, w.s, v);
    else
      rc = (w.sc.flags & SYL_SC_GROUPING) ? syl_score_grouping_do(ctx, &w.sc, w.s, v) : syl_score_bag_do(ctx, &w.sc, w.s, v);
    if (rc != 0) return rc;
  }
  const bool statistics = (w.sc.flags & SYL_SC_TARGET_STATS) != 0;
  if (statistics && (rc = kel86g(ctx, v, buffer)) != 0) return traced(rc);
  if (write && out != nullptr && (rc = kel_score_put_row(out, w.put, &w.write)) != 0) return traced(rc);
  return statistics ? fit_add(ctx, w, v, group) : 0;
}

// The importance repetitions: each variable (pair) of the list in turn, then the names cleared.
int repetitions(KelContext *ctx, Pass &w, KelValueBuffer *buffer, const double *v, VekDataSet *out) {
  KelScoreContext *s = w.s;
  if (s->pair_count <= 0 || (ctx->run_flags & kSingleGroups)) return 0;
  s->current_pair = kNone;
  for (;;) {
    int rc = kel_score_next_pair(ctx, s);
    if (rc == 1) return 0;
    if (rc != 0) return traced(rc);
    if ((rc = score_once(ctx, w, buffer, v, out, true, s->current_pair)) != 0) return rc;
  }
}

int wrap_obs(KelContext *ctx, Pass &w, KelValueBuffer *buffer, const double *v, VekDataSet *out) {
  SylScoreContext &sc = w.sc;
  sc.flags &= ~SYL_SC_TRAINING_ROW;
  if (sc.source == 1 || sc.source == 2) {
    const double y = sc.target_index >= 0 ? v[sc.target_index] : dsup_missing();
    const double f = sc.frequency_index >= 0 ? v[sc.frequency_index] : 1.0;
    // As the training input takes its rows: a level whose given prior is 0 has none there.
    const bool excluded = sc.classes > 0 && sc.priors_given && !wzmis(y) && y >= 0 && y < sc.classes &&
                          sc.priors[static_cast<int32_t>(y)] == 0;
    if (!wzmis(y) && !wzmis(f) && f > kSmallestFrequency && !excluded) sc.flags |= SYL_SC_TRAINING_ROW;
  }
  int rc = 0;
  if (sc.flags & SYL_SC_TRAIN_THEN_OOB) {
    sc.flags &= ~SYL_SC_OOB_PASS;
    if ((rc = score_once(ctx, w, buffer, v, out, false, -1)) != 0) return rc;
    sc.flags |= SYL_SC_OOB_PASS;
    rc = score_once(ctx, w, buffer, v, out, true, 0);
  } else {
    rc = score_once(ctx, w, buffer, v, out, true, -1);
  }
  if (rc == 0) rc = repetitions(ctx, w, buffer, v, out);
  ++sc.rows_read;
  if (sc.flags & SYL_SC_TRAINING_ROW) ++sc.training_rows;
  return rc;
}

int bag_pass(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *out, int32_t source,
             KelValueBuffer *buffer, int32_t tree_count, const int32_t *trees, int32_t role, int leaf_ids,
             int predictions, int dummies, int decisions, int32_t mode) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  Pass w;
  w.ctx = ctx;
  if ((w.s = kel_score_get_ptr(ctx->score_context)) == nullptr) return DSUP_RAISE(342);
  for (int32_t i = 0; i < tree_count; ++i)
    if (trees == nullptr || trees[i] < 1 || trees[i] > g->plant_count) return DSUP_RAISE(292);
  if ((rc = syl_score_alloc_and_init(ctx, &w.sc)) != 0) return rc;
  // The trees do not change while the pass scores: each is described once for its rows' descents.
  if ((rc = kel_flat_open(ctx, &w.sc.flat)) != 0 || (rc = kel_flat_make_all(ctx, w.sc.flat)) != 0) return rc;
  w.sc.tree_count = tree_count;
  w.sc.tree_list = trees;
  w.sc.source = source;
  const int32_t fit_role = role == 7 ? 2 : role;
  // Without target statistics (the groups of a grouping model) nothing is predicted or decided.
  const bool statistics = (w.sc.flags & SYL_SC_TARGET_STATS) != 0;
  if (!statistics) role = 7, predictions = 0, decisions = 0;
  if ((rc = kel875(ctx, 0, nullptr, role, leaf_ids, predictions, 0, dummies, decisions, predictions || decisions, 0, 0,
                   mode == 1)) != 0)
    return DSUP_TRACE(rc);
  if (source == 2 && !(w.sc.flags & SYL_SC_GROUPING) && g->model_kind != KEL_KIND_PLR) {
    if ((rc = KelSallAllocAndInitIfNeeded(ctx, &w.sc.sampler)) != 0 && rc != 1) return traced(rc);
    w.sc.flags |= mode == 0 ? SYL_SC_TRAIN_THEN_OOB : SYL_SC_OOB_ONLY | SYL_SC_OOB_PASS;
  }
  if (statistics && (mode != 0 || (w.sc.flags & SYL_SC_TRAIN_THEN_OOB))) {
    if ((rc = KelScoreVfitOpen(ctx, (w.sc.flags & SYL_SC_TRAIN_THEN_OOB) ? KEL_FIT_KIND_NAMES : 0)) != 0)
      return DSUP_TRACE(rc);
    w.vfit_open = true;
  }
  if (out != nullptr && (rc = kel87b(ctx, input, out, &w.put)) != 0) return DSUP_TRACE(rc);
  w.write.data_set = out;
  if (buffer != nullptr && (rc = kel636(ctx, buffer, 7, 0)) != 0) return DSUP_TRACE(rc);
  if ((w.s->flags & KEL_SC_NO_MODEL) && (rc = KelScoreNoModel(ctx, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  if (statistics && ctx->fit_stats != nullptr) {
    if (w.sc.flags & SYL_SC_TRAIN_THEN_OOB) {
      rc = kel834(ctx, fit_role, 1, KEL_FIT_KIND_NAMES);
    } else {
      const int32_t layout = w.s->pair_count <= 0 ? 0 : w.s->pair_second == nullptr ? 1 : 2;
      rc = kel834(ctx, fit_role, w.s->pair_count, layout);
    }
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (input != nullptr) {
    struct Row {
      KelContext *ctx;
      Pass *w;
      KelValueBuffer *buffer;
      VekDataSet *out;
      int32_t *leaves;  // block row i, tree j at i x trees + j
    } row{ctx, &w, buffer, out, nullptr};
    bool taken = false;
    // A forest's or bagging model's rows read a block ahead, every tree's leaf found by the tables
    // (on several threads when there are), a share of rows walking one tree before the next; each
    // row is then scored in its order with the leaves found.
    const int32_t threads = kel_par_threads(16);
    const int32_t trees = w.sc.tree_total;
    if (syl_score_ahead_rows > 0 && trees > 0 && (g->model_kind == KEL_KIND_FOREST || g->model_kind == KEL_KIND_BAGGING) &&
        !(w.sc.flags & SYL_SC_GROUPING) && !(w.s->flags & KEL_SC_NO_MODEL) && w.sc.flat != nullptr &&
        w.sc.tree_count <= 0 && ctx->restricted_inputs == nullptr && ctx->gene_buffer == nullptr) {
      const int32_t block = static_cast<int32_t>(std::clamp<int64_t>(kAheadCells / trees, 1, syl_score_ahead_rows));
      row.leaves = static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(block) * trees))));
      if (row.leaves != nullptr) {
        KelScoreAhead ahead{block, threads,
                            [](void *arg, const double *rows, int32_t width, int32_t first, int32_t end) {
                              const auto *r = static_cast<const Row *>(arg);
                              const int32_t n = r->w->sc.tree_total;
                              // A few rows walk each tree in turn, the tree's table near while they do.
                              for (int32_t i = first; i < end; i += kRowsATree) {
                                const int32_t m = std::min(kRowsATree, end - i);
                                for (int32_t j = 0; j < n; ++j)
                                  kel_flat_table_block(r->w->sc.flat, j, rows + static_cast<int64_t>(i) * width, width,
                                                       m, r->leaves + static_cast<int64_t>(i) * n + j, n);
                              }
                            },
                            [](void *arg, const double *v, int32_t index) {
                              auto *r = static_cast<Row *>(arg);
                              r->w->sc.row_leaves = r->leaves + static_cast<int64_t>(index) * r->w->sc.tree_total;
                              ++syl_score_rows_found_ahead;
                              const int back = wrap_obs(r->ctx, *r->w, r->buffer, v, r->out);
                              r->w->sc.row_leaves = nullptr;
                              return back;
                            },
                            &row};
        rc = kel_score_rows_ahead(ctx, &w.read, input, variable_map, buffer, ahead, &taken);
        dsup_free(row.leaves);
      }
    }
    if (!taken)
      rc = kel_score_rows(ctx, &w.read, input, variable_map, buffer, &row, [](void *arg, const double *v) {
        auto *r = static_cast<Row *>(arg);
        return wrap_obs(r->ctx, *r->w, r->buffer, v, r->out);
      });
    if (rc != 0) return rc;
  }
  if (statistics && ctx->fit_stats != nullptr && (rc = kel835(ctx->fit_stats)) != 0) return DSUP_TRACE(rc);
  return 0;
}

}  // namespace

int syl_score_own_pass(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *scored_output,
                       int32_t source, KelValueBuffer *value_buffer, int32_t tree_count, const int32_t *trees,
                       int32_t role, int leaf_ids, int predictions, int dummies, int decisions, int32_t mode) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_BAGGING && g->model_kind != KEL_KIND_FOREST && g->model_kind != KEL_KIND_GROUPING_FOREST &&
      g->model_kind != KEL_KIND_WOE_GROUPING && g->model_kind != KEL_KIND_PLR)
    return DSUP_RAISE(387);  // a model kind this pass does not score
  return bag_pass(ctx, input, variable_map, scored_output, source, value_buffer, tree_count, trees, role, leaf_ids,
                  predictions, dummies, decisions, mode);
}
