// The fit-statistics accumulator: the fit statistics of a model on training, validation or test
// rows, filled from a subtree's leaves or from scored rows, with optional group records.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelContext;
struct DecisionMatrix;
struct KelVariableSet;
struct KelVariableList;
struct KelClassNodeStats;
struct KelIntervalNodeStats;
struct KelNgen;

constexpr uint16_t KEL_FIT_TAG = 3863;
constexpr int32_t KEL_FIT_STATS = 29;
constexpr int32_t KEL_FIT_NO_GROUPS = static_cast<int32_t>(0x80000000u);
constexpr int32_t KEL_FIT_UNSET = static_cast<int32_t>(0x80000001u);
constexpr int32_t KEL_FIT_KIND_NAMES = -12345;
// A row whose frequency or weight is at most this is not counted.
constexpr double KEL_FIT_LEAST_WEIGHT = 1.0536712127723509e-08;
// The relative margin by which a later class's posterior must exceed the best so far to be predicted.
constexpr double KEL_FIT_TIE = 4096.0 / 9007199254740992.0;  // 4096 x 2^-53

// The predicted class of c posteriors q: the first index of the largest positive entry, a later one
// replacing it only when larger by more than the relative tie; -1 when no entry is positive.
inline int32_t kel_fit_predicted_class(const double *q, int32_t c) {
  int32_t best = -1;
  for (int32_t j = 0; j < c; ++j) {
    if (wzmis(q[j]) || q[j] <= 0) continue;
    if (best < 0 || q[j] - q[best] > q[best] * KEL_FIT_TIE) best = j;
  }
  return best;
}

// Statistic indices of a record.
enum : int32_t {
  KEL_FIT_A4E = 0, KEL_FIT_A6E = 1, KEL_FIT_APROF = 2, KEL_FIT_ASE = 3, KEL_FIT_DFT = 7, KEL_FIT_DIV = 8,
  KEL_FIT_MAX = 14, KEL_FIT_MISC = 15, KEL_FIT_NOBS = 18, KEL_FIT_NW = 19, KEL_FIT_PMISC = 20,
  KEL_FIT_PROF = 21, KEL_FIT_RASE = 22, KEL_FIT_SSE = 23, KEL_FIT_SUMW = 24, KEL_FIT_PASE = 25,
  KEL_FIT_OOB_APROF = 27, KEL_FIT_OOB_PROF = 28,
};

// Accumulator flag bits.
enum : uint32_t {
  KEL_FIT_LISTS = 0x1, KEL_FIT_TRAIN_DONE = 0x2, KEL_FIT_VALID_DONE = 0x4, KEL_FIT_TEST_DONE = 0x8,
  KEL_FIT_INTERVAL = 0x10, KEL_FIT_CLASS = 0x20, KEL_FIT_TRAIN_PASS = 0x40, KEL_FIT_VALID_PASS = 0x80,
  KEL_FIT_TEST_PASS = 0x100, KEL_FIT_OPEN = 0x200, KEL_FIT_COLUMNS_SETTLED = 0x400,
  KEL_FIT_OUT_TEST = 0x800, KEL_FIT_OUT_TRAIN = 0x1000, KEL_FIT_OUT_VALID = 0x2000,
  KEL_FIT_COLUMNS_DECLARED = 0x4000, KEL_FIT_LOSSES = 0x10000, KEL_FIT_PROFITS = 0x20000,
  KEL_FIT_WITH_OOB = 0x40000, KEL_FIT_GROUPS_DONE = 0x80000, KEL_FIT_SUBTRACTED = 0x100000,
};

struct KelFitStatRecord {
  double value[KEL_FIT_STATS];
};

struct VekPutList;
struct KelFitStatAccumulator {
  KelCapsuleHeader header;
  uint32_t flags;
  VekDataSet *outfit;
  VekPutList *put_list;
  uint8_t write_request[96];
  DecisionMatrix *decisions;
  int16_t decision_label_length;
  char decision_label[256];
  void *target;
  void *level_table;
  int32_t model_kind;
  int32_t classes;
  double *prior_weights;
  KelFitStatRecord train, valid, test;
  int32_t group_count;
  int32_t group_doubles;
  double *groups;
  int32_t group_name_count;
  char *group_names;
  int32_t train_count, valid_count, test_count, column_count, train_count_oob, train_count_base;
  int32_t lists[3][KEL_FIT_STATS];
  int32_t selection;
  double *group_class[3];  // class frequencies, misclassified frequencies, decision sums
  int64_t tail[5];         // class, misclassified, decision sums, validation class, validation misclassified
};

int kel820(KelContext *ctx, int64_t *bytes);
int kel828(void *block, int64_t bytes, KelContext *ctx);
int kel_fit_init_stat_list(KelFitStatAccumulator *a, KelContext *ctx);
int kel838(KelFitStatAccumulator *a);
int kel830(KelFitStatAccumulator *a);
int kel834(KelContext *ctx, int32_t kind, int32_t groups, int32_t names);
int kel832(KelFitStatAccumulator *a, double y, double f, double w, int32_t compared, const double *classification,
           const double *posterior, double decision, int32_t group);
int kel833(KelFitStatAccumulator *a, double y, double f, double w, double predicted, double decision, int32_t group);
int kel835(KelFitStatAccumulator *a);
int kel_fit_score_class_begin(KelContext *ctx, KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t p);
int kel_fit_score_class_finish(KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t p);
// Single-record variants: the interval pass start and finish, and the class finish without priors
// (-318 on the first record without a positive SUMW).
int kel_fit_score_anova_begin(KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t kind);
int kel_fit_anova_finish(KelFitStatAccumulator *a, KelFitStatRecord *r);
int kel_fit_class_finish(KelFitStatAccumulator *a, KelFitStatRecord *r, int32_t k);
int KelFitClearGroup(KelFitStatAccumulator *a);
int KelFitGroupSubtraction(KelFitStatAccumulator *a, void *ignored, const int32_t *first, const int32_t *second);
int KelFitGroupToBuffer(KelFitStatAccumulator *a, int32_t group, KelVariableSet *set, KelVariableList *list);
int KelFitExcludeOob(KelContext *ctx);
KelFitStatAccumulator *kel_fit_get_ptr(void *block);
// A per-class array of the accumulator's tail (0 class frequencies, 1 misclassified frequencies,
// 2 decision sums, 3 and 4 the validation class and misclassified frequencies); null when not placed.
inline double *kel_fit_tail(KelFitStatAccumulator *a, int i) {
  return a->tail[i] == 0 ? nullptr : reinterpret_cast<double *>(reinterpret_cast<char *>(a) + a->tail[i]);
}

// Fit statistics of the current subtree of the current plant from its leaves (the training record
// and, when the nodes hold validation figures, the validation record).
int kel821(KelContext *ctx, void *ignored = nullptr);
int kel_fit_compute_loop(KelContext *ctx, KelFitStatAccumulator *a, KelFitStatRecord *t, KelFitStatRecord *v);
int kel_fit_class_accum(KelFitStatAccumulator *a, KelClassNodeStats *s, const KelNgen *x, KelFitStatRecord *t,
                        KelFitStatRecord *v);
int kel_fit_anova_accum(KelIntervalNodeStats *s, KelFitStatRecord *t, KelFitStatRecord *v);

// Lists and names of the statistics.  The list operations give the count and the list of a kind
// and answer 1 when its statistics are not computed; the name operations fill blank-padded
// buffers (no terminator) with the name, label (with the decision label after a closing "for ")
// and format of an index, and give its current value (value may be null).
int kel824(KelFitStatAccumulator *a, int32_t *count, int32_t **list);  // training
int kel826(KelFitStatAccumulator *a, int32_t *count, int32_t **list);  // validation
int kel822(KelFitStatAccumulator *a, int32_t *count, int32_t **list);  // test
int kel825(KelFitStatAccumulator *a, int32_t index, int32_t name_length, char *name, int32_t label_length, char *label,
           int32_t format_length, char *format, double *value);
int kel827(KelFitStatAccumulator *a, int32_t index, int32_t name_length, char *name, int32_t label_length, char *label,
           int32_t format_length, char *format, double *value);
int kel823(KelFitStatAccumulator *a, int32_t index, int32_t name_length, char *name, int32_t label_length, char *label,
           int32_t format_length, char *format, double *value);
// The OUTFIT table: the column count by the output selection, the declarations (a number >= 0
// is appended to every statistic name), and one row per kel829 call (the first call declares the
// columns); kel_fit_xv_wrap declares without writing.
int kel836(KelFitStatAccumulator *a, int32_t *columns);
int kel837(KelFitStatAccumulator *a, VekPutList *list, int32_t columns, int32_t number);
int kel829(KelFitStatAccumulator *a, VekDataSet *table, VekPutList **list);
int kel_fit_xv_wrap(KelFitStatAccumulator *a, VekDataSet *table, VekPutList **list);

// The record of the current pass (training, validation, test), null when no pass bit is set.
KelFitStatRecord *kel_fit_pass_record(KelFitStatAccumulator *a);
