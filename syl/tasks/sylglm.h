// The GLM leaf model: a binary logistic model over the leaves of the plants of a grouping model
// (one plant per input).  Kind 5 codes every leaf but the last of each plant as an indicator; kind 7
// (weight-of-evidence plants) gives each plant one regressor, the weight of evidence of the branch
// an observation reaches.  The object lives in tree special slot -14; TRAINGLM fits it through the
// optimisation image, one data pass per evaluation, the object itself being the pass's task of
// kind 7 (sylglmt.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"
#include "syl/tasks/sylglmif.h"

struct KelModelVariableMap;
struct QjrNloServer;
struct KelMemr;
struct SylGlmDesignCache;

constexpr uint16_t SYL_GLM_TAG = 49424;
constexpr int32_t SYL_GLM_SLOT = -14;

enum : uint32_t {
  SYL_GLM_LISTED = 0x1,      // plant list set
  SYL_GLM_LEAF_DUMMIES = 0x4,  // model kind 5
  SYL_GLM_WOE = 0x8,         // model kind 7
  SYL_GLM_IN_PASS = 0x10,    // initialised for a data pass
  SYL_GLM_FITTED = 0x20,     // fitted by the optimiser
  SYL_GLM_BRIDGE = 0x40,     // optimisation image loaded
  SYL_GLM_LS_AREA = 0x80,    // least-squares area allocated
  SYL_GLM_PREPARED = 0x100,  // leaf positions and model variables built
  SYL_GLM_BY_VARIABLE = 0x200,  // the pass delivers observations indexed by variable position - 1
};

// Pass modes.
enum : int32_t { SYL_GLM_LEAST_SQUARES = 0, SYL_GLM_OBJECTIVE = 1, SYL_GLM_GRADIENT = 2, SYL_GLM_HESSIAN = 3,
                 SYL_GLM_IDLE = 4 };

// The optimiser's server record: interface vector, option block, a word not used here, the image
// handle and the server object (the records the image hands out, see qjr/estimate/qjrnlosrv.h).
struct SylGlmServer {
  void **vector;
  void *options;
  void *unused;
  void *image;
  void *server_object;
};

struct SylGlmLeafModel {
  KelCapsuleHeader header;  // tag 49424; the length counts the tail arrays
  KelContext *ctx;
  uint32_t flags;
  int32_t plant_count;
  int32_t largest_plant;  // -1 with an empty list
  int32_t plant_capacity;
  int32_t model_variable_count;
  int32_t variable_capacity;
  int32_t target_position;
  int32_t target_slot;  // INT32_MIN until set
  int32_t target_levels;
  int32_t event_index;
  KelModelVariableMap *map;  // slot -12, kinds 5 and 7
  SylGlmServer server;
  int32_t pass_mode;
  int32_t parameter_count;  // INT32_MIN while not computed
  double *parameters;
  int32_t leaf_position_count;
  int32_t *leaf_ids;
  double *leaf_values;       // kind 7: weight of evidence per leaf position
  double *leaf_rule_values;  // kind 7: the root rule's branch value per leaf position
  int32_t position_map_size;
  int32_t *position_map;  // plant number -> position in the plant list
  double *design;         // pass work
  double *observation;    // pass work, by variable position - 1
  int32_t largest_leaf_count;
  int32_t *leaf_buffer;   // pass work: leaves reached in one plant
  double *weight_buffer;  //   and their weights
  int32_t observation_count;
  void *ls_work;
  int64_t ls_area_size;
  void *ls_area;
  KelMemr *regroup_rules;
  int32_t chosen_plant;
  double objective;
  const double *point;
  double *gradient;
  double *hessian;
  int64_t plant_list_offset, leaves_offset, variables_offset, slots_offset, summary_offset;
  KelContext *pool_account;  // the context whose training pool is charged for pass work
  int64_t passes;            // data passes of the last fit
  SylGlmDesignCache *design_cache;  // the rows' leaves, kept over the passes of one fit (sylglmt.cpp)
};

// Tail arrays.
inline int32_t *syl_glm_plants(SylGlmLeafModel *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->plant_list_offset);
}
inline int32_t *syl_glm_leaves(SylGlmLeafModel *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->leaves_offset);
}
inline int32_t *syl_glm_variables(SylGlmLeafModel *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->variables_offset);
}
inline int32_t *syl_glm_slots(SylGlmLeafModel *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->slots_offset);
}
inline double *syl_glm_summaries(SylGlmLeafModel *m) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(m) + m->summary_offset);
}

// ----- the object (sylglm.cpp; the entries the procedure's scoring, score code and grouping task
// call are declared in sylglmif.h) ---------------------------------------------------------------
SylGlmLeafModel *syl_glm_get_struct_ptr(void *p);
int syl763(KelContext *ctx, int32_t plant_capacity, SylGlmLeafModel **out);
int syl_glm_alloc_sub(KelContext *ctx, int32_t plant_capacity, SylGlmLeafModel **out);
int syl762(SylGlmLeafModel *m);
int syl765(int32_t plant_capacity, int32_t variable_capacity, int64_t *bytes);
int syl_glm_init_struct(void *block, int32_t plant_capacity, int32_t variable_capacity, int64_t *bytes);
int syl774(KelContext *ctx, void *block, int32_t plant_capacity, int32_t variable_capacity, int64_t bytes);
int syl779(KelContext *ctx, SylGlmLeafModel *m);
int syl777(SylGlmLeafModel *m, int32_t count);
int syl_glm_init_leaves_sub(KelContext *ctx, int32_t count, const int32_t *plants, int32_t *leaves, int32_t *total,
                            int32_t *largest);
int syl766(SylGlmLeafModel *m);
int syl770(SylGlmLeafModel *m, int32_t *capacity, int32_t *count, int32_t **plants);
int syl771(SylGlmLeafModel *m, int32_t *capacity, int32_t *count, int32_t **variables);
// Linear predictor of one observation (by variable position - 1); coefficients may be null, leave_out
// -1 for none; per_plant_leaf, design and eta are optional outputs.
int syl_glm_score_sub(SylGlmLeafModel *m, const double *obs, int32_t *leaf_ids, double *weights,
                      const double *coefficients, int32_t leave_out, int32_t *per_plant_leaf, double *design,
                      double *eta);
int syl776(SylGlmLeafModel *m, const double *obs, int32_t unused, int32_t *leaf_ids, double *weights,
           int32_t *per_plant_leaf, double *design, double *probability);
// The probability of a linear predictor, kept a tiny positive number far below zero.
double syl_glm_probability(double eta);

// ----- task kind 7 (sylglmt.cpp) ----------------------------------------------------------------
int syl781(SylGlmLeafModel *m, int64_t *fixed_bytes, int64_t *work_bytes);
int syl785(SylGlmLeafModel *m, int32_t by_variable);
int syl784(SylGlmLeafModel *m, int32_t capacity, int32_t *list, int32_t *count);
int syl780(SylGlmLeafModel *m, const double *delivered);
int syl783(SylGlmLeafModel *m);
int syl782(SylGlmLeafModel *m);
// One observation's terms of the negative log-likelihood: adds its objective term and, by the
// mode, its gradient and packed Hessian terms (design entry 0 is the intercept).
void syl_glm_add_observation(int32_t mode, int32_t n, const double *design, double eta, int event, double *objective,
                             double *gradient, double *hessian);
// The same terms from the design's non-zero entries only (indexes increasing, entry 0 first); the
// sums equal those of syl_glm_add_observation bit for bit.
void syl_glm_add_sparse(int32_t mode, int32_t count, const int32_t *index, const double *value, double eta, int event,
                        double *objective, double *gradient, double *hessian);
// The leaves each training row reaches do not change while one fit runs: the first pass of the
// fit records them, the later passes of the same fit read them back instead of descending every
// plant again, and give the same sums.  Rows that reach several leaves of a plant (missing values)
// are descended in every pass.  syl_glm_cache_open starts a fit's cache (0; without memory the
// passes descend every row, still 0); syl_glm_cache_close frees it.
int syl_glm_cache_open(SylGlmLeafModel *m);
void syl_glm_cache_close(SylGlmLeafModel *m);
// The rows a cache in use holds, and those of them descended in every pass; -1 while the first pass
// records or when there is no cache (none opened, or dropped because a pass saw other rows).
int64_t syl_glm_cache_rows(const SylGlmLeafModel *m, int64_t *descended);

// ----- fitting (sylglmfit.cpp) ------------------------------------------------------------------
int syl787(KelContext *ctx);
int syl767(SylGlmLeafModel *m);
int syl_glm_nlo_main(SylGlmLeafModel *m);
int syl_glm_nlo_function(QjrNloServer *handle);
int syl_glm_nlo_gradient(QjrNloServer *handle);
int syl_glm_nlo_hessian(QjrNloServer *handle);
int syl_glm_nlo_callback(SylGlmLeafModel *m, void *handle);
int syl_glm_ls_main(SylGlmLeafModel *m);
int syl_glm_ls_alloc_wreg(SylGlmLeafModel *m);
// The technique of a parameter count: 4 below 40, 10 up to 399, 13 from 400.
int32_t syl_glm_technique(int32_t parameters);

// ----- regrouping (sylglmgrp.cpp; the grouping task's residual and search in sylglmif.h) ---------
int syl_glm_grp_tq(SylGlmLeafModel *m);
int syl_glm_grp_main(SylGlmLeafModel *m);
