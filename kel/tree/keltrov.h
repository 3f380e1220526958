// The tree overview of a plant: its number and root, node and leaf counts, observation counts and
// the model-wide epsilon and lambda.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_TROV_TAG = 31495;

// overview_flags bits.
enum : uint32_t {
  KEL_TROV_WALK_NUMBERED = 0x2,
  KEL_TROV_SELECTION_SEEN = 0x10,
  KEL_TROV_SUBTREE_SELECTED = 0x20,
  KEL_TROV_EPSILON_LAMBDA = 0x100,
  KEL_TROV_VALID_COUNTS = 0x1000,
  KEL_TROV_NUMBERING_STALE = 0x40000,
};

struct KelTrov {
  KelCapsuleHeader header;
  uint32_t overview_flags;
  int32_t overview_word;
  int32_t overview_plant;
  int32_t root_id;
  int32_t plant_variable;
  int32_t node_count;
  int32_t leaf_count;
  int32_t selected_leaves;
  int32_t numbered_nodes;
  double train_count;
  double valid_count;
  double train_weight;
  double valid_weight;
  double plant_factor;
  void *overview_array_a;
  double epsilon;
  double lambda;
  void *overview_array_b;
  double overview_limit;
};

int kel960(int64_t *bytes);
int kel964(KelTrov *block, int64_t length);
int kel963(void *pointer, KelTrov **out);
KelTrov *kel_trov_get_ptr_local(void *pointer);
int KelTrovDestruct(KelTrov *overview);
// The training data's rows and total frequency into a plant's overview.  A forest's or bagging
// model's plant that already holds counts keeps them: they are its bag's, and the trees are not grown
// again on the rows just read (a saved model read with its data).
void kel_trov_take_data_totals(KelTrov *overview, int32_t model_kind, double rows, double frequency);

struct KelNode;
// Numbering of the current plant in walking order and its counts (the selected subtree's when one
// is selected).
int kel962(KelContext *ctx, int32_t *nodes, int32_t *leaves);
// The n-th leaf (from 1) of the current plant in walking order; 292 when there is none.
int KEL_TROV_GET_NODE_GIVEN_LEAF(KelContext *ctx, int32_t n, int32_t *id, KelNode **node);
int kel965(KelContext *ctx, int32_t selected_leaves);
int kel961(KelContext *ctx);
int kel_trov_epsilon_lambda_f(int32_t n, const double *w, double t, double x, double *g, double *g1, double *g2);
// Numbers the current plant's view in walking order (no overview bookkeeping) and gives its counts.
int kel_trov_number(KelTree *tree, int32_t *nodes, int32_t *leaves);
