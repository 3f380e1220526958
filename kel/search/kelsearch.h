// Split search and worth: the worth criteria that score partitions of a node's rows, the
// Bonferroni multipliers and adjusted logworth, the worth of a cut between ordered groups and the
// monotone cut tree of an input.
//
// Tables are arrays of rows of w doubles.  Class target with c classes: w = 2c, column 2k the count
// of observations of class k and column 2k+1 its weighted frequency (the criteria read only the
// weighted frequencies, multiplied by per-class factors).  Interval target: w = 4, the count, the
// sum of weights, the weighted sum of the target and the weighted sum of its squares.  The
// weight-of-evidence criterion reads columns 1 and 3 of rows of 4 (class 0 and class 1).
#pragma once

#include <cstdint>

#include "kel/kel.h"

// ----- constants shared by the criteria ----------------------------------------------------------
constexpr double KEL_EPS = 1.110223024625157e-16;       // 2^-53
constexpr double KEL_SMALL = 1.053671212772351e-08;     // weights not above this count as none
constexpr double KEL_EQUAL = 2048 * KEL_EPS;         // two sorted values within |a| x this are one
constexpr double KEL_PICK_FLOOR = 1e-12;             // a worth not above this is never picked
constexpr double KEL_CAP = 1.3407807929943e+154;        // a statistic or logworth too large to evaluate
constexpr double KEL_NOT_SET = -1.3407807929943e+154;   // a double not yet set
constexpr double KEL_LOG_DBL_MAX = 709.78271289339;     // ln of the largest double

// Criterion codes of the tree parameters.
enum KelCriterion : int32_t {
  KEL_CRIT_CHISQ = 0,
  KEL_CRIT_ENTROPY = 1,
  KEL_CRIT_ERATIO = 2,
  KEL_CRIT_F = 3,
  KEL_CRIT_GINI = 4,
  KEL_CRIT_GRATIO = 5,
  KEL_CRIT_MISCLASS = 6,
  KEL_CRIT_VARIANCE = 7,
  KEL_CRIT_PCHISQ = 8,
  KEL_CRIT_PF = 9,
  KEL_CRIT_PROFITDIFF = 10,
  KEL_CRIT_RAWDIFF = 11,
  KEL_CRIT_REGRESSION = 12,
  KEL_CRIT_WOE = 13,
  KEL_CRIT_KS = 14,
};

// ----- impurity criteria: ENTROPY, ERATIO, GINI, GRATIO, MISCLASS ------------------------------
constexpr uint32_t KEL_TAG_IMPURITY = 31813;
enum KelImpurityFlags : int32_t {
  KEL_IMP_MATRIX = 1,     // a decision matrix is held
  KEL_IMP_DECIDES = 2,    // rows are given decisions (MISCLASS, or a matrix)
  KEL_IMP_ALWAYS = 4,
};
struct KelImpurityWorkBlock {
  KelCapsuleHeader header;
  int32_t criterion;
  int32_t flags;
  int32_t classes;
  int32_t pad;
  double node_total;       // sum over classes of factor k x the class's weighted frequency
  int64_t factors;         // offsets from the block's start: c training factors,
  int64_t factors2;        // c validation factors (every one -DBL_MAX when none were given),
  int64_t work;            // 3c doubles of work area,
  int64_t matrix;          // the c x c decision matrix (row = decision), or 0
};
static_assert(sizeof(KelImpurityWorkBlock) == 72);

int kel404(int32_t classes, int32_t has_matrix, int64_t *bytes);
int kel406(void *block, int32_t criterion, int64_t bytes, int32_t classes, int32_t rows, const double *table,
           const double *factors, const double *factors2, const double *matrix);
int kel403(void *block, int32_t w, int32_t atom, const double *atoms, int32_t first, int32_t last,
           const double *branches, int32_t *branch);
int kel405(void *block, int32_t w, const double *table, int32_t a, int32_t b, double *cost);
int kel407(void *block, int32_t w, int32_t branch_count, const double *branches, const double *validation,
           double *worth);

// ----- chi-square criteria: CHISQ, PCHISQ -------------------------------------------------------
constexpr uint32_t KEL_TAG_CHISQ = 29005;
struct KelChiSquareWorkBlock {
  KelCapsuleHeader header;
  int32_t classes;
  int32_t pad;
  int64_t class_work;      // c doubles: class totals, then class shares
  int64_t factors;         // c training factors
  int64_t factors2;        // c validation factors (every one -DBL_MAX when none were given)
  int64_t row_work;        // one double per row of the largest table: row totals, then row shares
};
static_assert(sizeof(KelChiSquareWorkBlock) == 56);

int kel412(int32_t largest_rows, int32_t classes, int64_t *bytes);
int kel414(void *block, int64_t bytes, int32_t unused, int32_t classes, const double *factors,
           const double *factors2);
int kel411(void *block, int32_t w, int32_t atom, const double *atoms, int32_t first, int32_t last,
           const double *branches, int32_t *branch);
int kel413(void *block, int32_t w, const double *table, int32_t a, int32_t b, double *cost);
int kel418(void *block, int32_t w, int32_t branch_count, const double *branches, int32_t second_factors,
           double *worth);
int kel416(int32_t rows, int32_t columns, double stat, double *out);
int kel_hchd_unpack_capsule(void *block, int32_t second, double **class_work, double **row_work,
                            double **factors);

// ----- least-squares criteria: F, VARIANCE, PF ---------------------------------------------------
constexpr uint32_t KEL_TAG_LSQ = 4671;
struct KelLeastSquaresWorkBlock {
  KelCapsuleHeader header;
  int32_t criterion;
  int32_t pad;
  double node_mean;
  double node_count;       // N, count of observations
  double node_weight;      // W, sum of weights
  double node_ss;          // corrected sum of squares of the training rows
  double node_ss2;         // that of the validation rows, or the training one again
};
static_assert(sizeof(KelLeastSquaresWorkBlock) == 64);

int kel422(int64_t *bytes);
int kel424(void *block, int64_t bytes, int32_t criterion, double count, double weight, double mean, double ss,
           double ss2);
int kel421(void *block, int32_t w, int32_t atom, const double *atoms, int32_t first, int32_t last,
           const double *branches, int32_t *branch);
int kel423(void *block, int32_t w, const double *table, int32_t a, int32_t b, double *cost);
int kel428(void *block, int32_t w, int32_t branch_count, const double *branches, const double *validation,
           double *worth);
int kel426(int32_t branches, double count, double stat, double *out);

// ----- weight of evidence: WOE ------------------------------------------------------------------
constexpr uint32_t KEL_TAG_WOE = 4366;
struct KelWoeWorkBlock {
  KelCapsuleHeader header;
  double adjustment;       // added to both classes of a row with an empty class
  double total0;           // class-0 weight of the rows given at initialisation (factored)
  double total1;
  double factor0;
  double factor1;
};
static_assert(sizeof(KelWoeWorkBlock) == 56);

int kel291(int64_t *bytes);
int kel293(void *block, int64_t bytes, int32_t unused, int32_t rows, const double *table, const double *factors,
           double adjustment);
int kel290(void *block, int32_t atom, const double *atoms, int32_t first, int32_t last, const double *branches,
           int32_t *branch);
int kel292(void *block, const double *table, int32_t a, int32_t b, double *cost);
int kel294(void *block, int32_t branch_count, const double *branches, double *worth);

// ----- Bonferroni multipliers and adjusted logworth ----------------------------------------------
enum KelAdjustFlags : int32_t {
  KEL_ADJ_KASS = 0x2,          // KASSBEFORE
  KEL_ADJ_DEVILLE = 0x4,       // whole-search adjustment
  KEL_ADJ_DEPTH = 0x8,
  KEL_ADJ_INPUTS = 0x10,
  KEL_ADJ_KASS_AFTER = 0x20,   // KASSAFTER
  KEL_ADJ_UNBOUNDED = 0x40,    // Kass without the bound by the unmerged table
};

int kel807(int32_t c, int32_t bmax, double *work, double *out);
int kel809(int32_t c, int32_t bmax, int32_t has_missing, double *out);
int kel806(int32_t c, int32_t unused, double *work, double *out);
int kel808(int32_t c, double *out, double *out2);
int kel_bonf_inner_nom(int32_t b, int32_t c, const double *log_factorials, double *out);
int kel401(double stat, int32_t flags, int32_t criterion, int32_t input_kind, int32_t branches,
           int32_t class_count, int32_t level_count, int32_t has_missing, double total_weight, double multiplier,
           double logworth, double *out);

// ----- worth of a cut between ordered groups -----------------------------------------------------
// One side of a cut of a class target: the weight of each class (class factors applied) and the
// side's total.
struct KelCutSide {
  const double *w;   // K class weights
  double total;
};
// Interval target: B = (W_L S_R - W_R S_L)^2 / (W_L W_R).  Sums may be taken around any common shift.
// Inline: the scans value every boundary with it.
inline double kel_cut_worth_interval(double wl, double sl, double wr, double sr) {
  if (!(wl > 0) || !(wr > 0)) return 0;
  const double d = wl * sr - wr * sl;
  return d * d / (wl * wr);
}
// The same with the pooled dispersion of two windows; q are the weighted sums of squares around the
// same shift as s.
double kel_cut_worth_interval_window(double wl, double sl, double ql, double wr, double sr, double qr);
// Class target, the sorted-values form: the stored value of the cut for the criterion (impurity
// criteria: I + 1, to be turned round by kel_cut_worth_invert after the scan).
double kel_cut_worth_class(int32_t criterion, int32_t classes, KelCutSide left, KelCutSide right,
                           const double *matrix, double woe_adjustment);
// Binary target, the categories form: the weight of class v and the total of each side.
double kel_cut_worth_binary(int32_t criterion, double vl, double wl, double vr, double wr, const double *matrix,
                            double woe_adjustment);
// After a scan of impurity values: every value v above 0 becomes M + 1 - v (M the largest); with
// floor_small set a result below 2^-53 becomes 0.
void kel_cut_worth_invert(int64_t n, double *values, int32_t floor_small);
// The largest of start and the n values above it (a NaN is never above).  The largest of a set does
// not depend on the order it is sought in: four running maxima let the comparisons overlap.
inline double kel_largest_above(int64_t n, const double *v, double start) {
  double a[4] = {start, start, start, start};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) a[k] = v[i + k] > a[k] ? v[i + k] : a[k];
  for (; i < n; ++i) a[0] = v[i] > a[0] ? v[i] : a[0];
  double m = a[0];
  for (int k = 1; k < 4; ++k) m = a[k] > m ? a[k] : m;
  return m;
}
bool kel_cut_is_impurity(int32_t criterion);
// Window mode over n ordered groups with weights g (groups of weight 0 or less are empty): for the
// boundary after group i (0 <= i < n-1), the left window is groups left_start[i] .. i and the right
// window i+1 .. right_end[i].  half = the window fraction x the total weight x 0.5.
void kel_cut_windows(int64_t n, const double *g, double half, int64_t *left_start, int64_t *right_end);

// ----- monotone cut tree -------------------------------------------------------------------------
constexpr uint32_t KEL_TAG_ATOM_SET = 42871;
struct KelAtomCandidate {
  double worth;
  double left_weight;
  double left_sum;
  int64_t position;
  int32_t parent, left, right;
  int32_t pad;
};
static_assert(sizeof(KelAtomCandidate) == 48);
struct KelAtomCut {
  int64_t position;
  int32_t candidate;
  int32_t pad;
  double left_weight, left_sum;    // the segment on its left
  double right_weight, right_sum;  // the segment on its right
  int32_t parent, left, right;
  int32_t pad2;
};
static_assert(sizeof(KelAtomCut) == 64);
struct KelAtomSet {
  KelCapsuleHeader header;
  int32_t input_level;
  int32_t event_class;
  int32_t flags;
  int32_t pad0;
  double missing;
  int8_t direction;
  int8_t pad1[7];
  double total_weight;
  double total_sum;
  int32_t candidate_slots;
  int32_t candidate_count;
  double least_worth;
  int32_t weakest;
  int32_t candidate_root;
  int32_t candidate_slots2;
  int32_t pad2;
  KelAtomCandidate *candidates;
  int32_t cut_limit;
  int32_t cut_count;
  int32_t cut_root;
  int32_t cut_capacity;
  KelAtomCut *cuts;
};
static_assert(sizeof(KelAtomSet) == 128);

int64_t kel_atom_mono_bytes_needed(int32_t candidate_slots, int32_t cut_limit);
int kel226(void *block, int64_t bytes, int32_t candidate_slots, int32_t cut_limit, int32_t input_level,
           int32_t event_class, int32_t flags);
KelAtomSet *kel_atom_mono_get_struct_ptr(void *block);
int kel_atom_mono_init_n(KelAtomSet *set, double total_weight, double total_sum);
int kel_atom_mono_accum(KelAtomSet *set, int64_t position, double worth, double left_weight, double left_sum);
int kel_atom_mono_pick_prune(KelAtomSet *set, int32_t cut_limit, int64_t n, const double *x, int32_t leaf_size,
                             int32_t interval_bins, int32_t split_precision);
int kel_atom_mono_pick_populate(KelAtomSet *set, int64_t *positions, int32_t *count);
int kel_atom_mono_pick(void *block, int32_t cut_limit, int64_t n, const double *x, int32_t leaf_size,
                       int32_t interval_bins, int32_t split_precision, int64_t *positions, int32_t *count);
int kel_atom_mono_traverse_accum(const KelAtomSet *set, int32_t index, int32_t *out);
int kel_atom_mono_traverse_cut(const KelAtomSet *set, int32_t index, int32_t *out);

// ----- atom limits and scratch sizes -------------------------------------------------------------
int kel224(KelContext *ctx, int32_t requested, int32_t target_classes, int32_t flag, int32_t variable,
           int32_t *out);
int kel227(KelContext *ctx, int64_t *bytes);
// Doubles of node scratch for one input by table layout kind (0 nominal/class, 1 ordered/class,
// 2 nominal/interval, 3 ordered/interval), rows, input levels L, target classes K and distinct
// targets F.
int64_t kel_atom_scratch_sub(int32_t kind, int64_t rows, int32_t levels, int32_t classes, int32_t distinct);

// ----- atoms of an input -------------------------------------------------------------------------
struct KelCrossTable;

// Option bits of the tree read by atom forming.
enum KelAtomOptions : int32_t {
  KEL_ATOM_THIN_BITS = 0x2 | 0x4 | 0x20,  // force the thinning of candidate cuts
  KEL_ATOM_WINDOWS = 0x10000,             // the window fraction is in force
};

// Sizes for one input's table: the atom map capacity, the node scratch in doubles and, when asked
// for, the candidate slots and bytes of a monotone cut tree for cut limit c.
int kel228(KelCrossTable *table, int32_t cut_limit, int32_t *map_capacity, int64_t *scratch_doubles,
           int32_t *candidate_slots, int64_t *atom_set_bytes);

// Reduces the input held in the table's raw rows to at most atom_limit atoms.  Nominal inputs
// (layout kinds 0 and 2): atom_map[level] = the atom of each level, -1 for none; ordered inputs
// (kinds 1 and 3): the ascending cut positions in the sorted rows.  *atom_count = atoms (nominal)
// or cuts (ordered); 0 when the input cannot split.  atom_set is a KelAtomSet or null.
int kel221(KelCrossTable *table, int64_t scratch_count, double *scratch, int32_t map_capacity, int32_t atom_limit,
           int64_t *atom_map, int32_t *atom_count, const double *class_factors, const double *matrix,
           int32_t leaf_size, int32_t min_cat_size, int32_t interval_bins, int32_t split_precision,
           double window_fraction, int32_t option_flags, int32_t criterion, double woe_adjustment, void *atom_set);
// Coalesces near-equal sorted values (a later value within |a| x 2048 x 2^-53 of the last distinct
// value a is overwritten with a) and counts the distinct values from extra + 1; the count is
// recorded in the table when one is given.
int kel222(KelCrossTable *table, int64_t n, double *sorted, int32_t extra, int32_t *count);
// Orders the categories of a binary or interval target held in the scratch (score, weight, share or
// mean, level order, second moment; row counts of the levels in atom_map), values each boundary and
// writes the atom map.  classes = 0 for an interval target.
int kel223(int32_t levels, int32_t classes, int32_t distinct_targets, int64_t scratch_count, double *scratch,
           int32_t atom_limit, int64_t *atom_map, int32_t *atom_count, int32_t leaf_size, double window_fraction,
           int32_t option_flags, int32_t criterion, double woe_adjustment, const double *matrix);
// Indices of the at most k largest of m values above 1e-12, ascending; ties keep the earlier index.
// 1 (and *number 0) when no value is above 1e-12.
int kel_atom_pick(int64_t m, const double *values, int32_t k, int64_t *indices, int32_t *number);
// Sorts n keys (with up to three companion arrays of 8-byte entries, from the first on up to one
// not given) into the very order kel805 leaves them in, faster where the keys take few values.
int kel_atom_level_sort(int64_t n, double *keys, double *c1, double *c2, double *c3);
// The whole levels kel_atom_level_sort_counted counts: 0 .. KEL_COUNTED_LEVELS - 1.
constexpr int32_t KEL_COUNTED_LEVELS = 128;
// kel_atom_level_sort, and rows[l] = the rows of level l (l = 0 .. 127) with *counted true when
// every key was a whole level 0 .. 127 and none was -0 (the keys then hold their levels to the bit,
// so that the sorted keys take as many values as there are levels with rows); else *counted false
// and rows unset.
// With sums given (c1 an interval target, c2 its weights, c3 none), *counted true also means the
// sums of each level's rows taken in the pass that puts the target in order, row after row as they
// then lie: for a level l with rows, first[l] = its first row's target h, weight[l] = sum w,
// centred[l] = sum w (y - h), squares[l] = sum w (y - h) (y - h); and over all rows total_weight =
// sum w, total_centred = sum w (y - kel_dxs_totals_centre of the sorted target), each from +0.
struct KelLevelSums {
  double first[KEL_COUNTED_LEVELS], weight[KEL_COUNTED_LEVELS], centred[KEL_COUNTED_LEVELS],
      squares[KEL_COUNTED_LEVELS];
  double total_weight, total_centred;
};
int kel_atom_level_sort_counted(int64_t n, double *keys, double *c1, double *c2, double *c3, int64_t *rows,
                                bool *counted, KelLevelSums *sums = nullptr);

// Whether each of the n values names one of count levels or classes: at least 0 and below count
// (no NaN); its whole part is then the index.  Every value is tested, without a branch.
bool kel_atom_all_indices(int64_t n, const double *v, int32_t count);

// The ordered path as a whole (the cut limit is the atom limit - 1).
int kel_atom_oa(KelCrossTable *table, int64_t scratch_count, double *scratch, int32_t map_capacity,
                int32_t cut_limit, int64_t *atom_map, int32_t *atom_count, const double *class_factors,
                const double *matrix, int32_t leaf_size, int32_t min_cat_size, int32_t interval_bins,
                int32_t split_precision, double window_fraction, int32_t option_flags, int32_t criterion,
                double woe_adjustment, void *atom_set);
// Worth of every cut position of n sorted valid rows into scratch[0 .. n-1] (class target: then
// four arrays of K doubles, the scratch holding at least n + 4K).
int kel_atom_int_cat(int64_t scratch_count, int64_t n, int32_t classes, const double *x, const double *y,
                     const double *count, const double *weight, const double *class_factors, const double *matrix,
                     int32_t leaf_size, int32_t split_precision, double window_fraction, int32_t option_flags,
                     int32_t criterion, double woe_adjustment, KelAtomSet *atom_set, double *scratch);
// The two-class Gini worths are valued four cuts at a time with the processor's AVX2 instructions
// where it has them; 1 keeps to the base instructions (for tests: both give the same worths), 0 the
// default.  The mode before.
int32_t kel_atom_base_lanes(int32_t on);
// On 1 the single cut of an interval target's rows is always taken by the scan that serves the
// split precision and the larger samples, not by the passes for the rest (for tests: both give
// the same cut, values, counts and totals); 0 the default.  The setting before.
int32_t kel_atom_single_cut_scan(int32_t on);
// The same for the level sort's words: on 1 the keys are taken two at a time with the base vector
// instructions, on 0 as wide as the processor allows.  The previous setting.
int32_t kel_atom_level_base_lanes(int32_t on);
int kel_atom_int_int(int64_t n, const double *x, const double *y, const double *count, const double *weight,
                     int32_t leaf_size, int32_t split_precision, double window_fraction, int32_t option_flags,
                     KelAtomSet *atom_set, double *scratch);
// The worth of the single cut between two valid rows.
double kel_atom_int_2_obs(const double *x, const double *y, int32_t split_precision);
// Thins the candidate cut positions 0 .. n-2 (worths) to local maxima at least LEAFSIZE - 1
// positions and, for more rows than INTERVALBINS, one bin width apart; a cut leaving fewer than
// LEAFSIZE rows on a side is no candidate.  0 with *kept; 1 (kept -1) when there is nothing to thin.
int kel229(int64_t n, const double *x, const double *weights, int32_t leaf_size, int32_t interval_bins,
           int32_t split_precision, int64_t *kept, double *worths);
// The bin width (x[n-1] - x[0]) / (INTERVALBINS + 1) when INTERVALBINS < n: 0 and the width;
// otherwise the host missing value, flag -1.
double kel_atom_thin_thresh(int64_t n, const double *x, int32_t interval_bins, int32_t *flag);
