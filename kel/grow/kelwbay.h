// The table-based node models: naive Bayes over a class target (type 0) and the weighted average of
// per-level target means over an interval target (type 4).  Each model variable is binned by its own
// rule (the node's model-variable rules); one relocatable capsule holds the level counts, variable
// numbers and the weight table (and, for an interval target, the target-sum table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelMemr;
struct KelNode;

constexpr uint32_t KEL_WBAY_TAG = 15265;

enum : uint16_t { KEL_WBAY_RESET = 1, KEL_WBAY_COMPLETE = 2 };

struct KelNaiveBayesModel {
  KelCapsuleHeader header;
  uint16_t state;
  int32_t type;        // 0 naive Bayes, 4 weighted average
  int32_t variables;   // n
  int32_t levels;      // K, the level counts added up
  int32_t classes;     // 0 for an interval target
  int32_t cells;       // h: classes, or 1
  int32_t table_size;  // h (K + 1)
  uint64_t levels_offset, variables_offset, weights_offset, sums_offset;
};
static_assert(offsetof(KelNaiveBayesModel, state) == 16 && offsetof(KelNaiveBayesModel, type) == 20);
static_assert(offsetof(KelNaiveBayesModel, levels_offset) == 48 && sizeof(KelNaiveBayesModel) == 80);

KelNaiveBayesModel *kel_wbay_get_ptr(void *block);

int kel260(KelMemr *memr, KelNode *node, int32_t classes, int64_t *bytes);
int kel261(int32_t variables, int32_t levels, int32_t classes, int64_t *bytes);
int kel265(void *block, KelMemr *memr, KelNode *node, int32_t type, int32_t classes, int64_t length);
int kel262(KelNaiveBayesModel *model);
int kel263(KelNaiveBayesModel *model, int32_t *type, int32_t *variables, int32_t *classes, int32_t *table_size,
           int32_t *complete);
int kel264(KelNaiveBayesModel *model, int32_t *variables, int32_t *table_size, int32_t **numbers, int32_t **levels,
           double **weights, double **sums);
int kel146(KelNaiveBayesModel *model);
int kel268(KelNaiveBayesModel *model, KelNode *node, int32_t n, const double *x, double target, double weight);
int kel269(KelNaiveBayesModel *model);
int kel266(KelNaiveBayesModel *model, KelNode *node, int32_t n, const double *values, int32_t target_levels,
           double *out);
int kel267(KelNaiveBayesModel *model, KelNode *node, int32_t n, const double *x, int32_t target_levels, double *out,
           int32_t *levels);
