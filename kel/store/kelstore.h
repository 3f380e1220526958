// The saved-model writer: a model leaves the library as rows of an id, two numbers and a
// 16-character label, through one writer whose sink is a data set or caller-supplied arrays; and
// the writers of the record groups that the whole-model save puts out.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct VekPutList;
struct KelVariableSet;
struct KelLevelTable;
struct KelName32;
struct KelName256;
struct KelRule;
struct KelNgen;

constexpr uint32_t KEL_WRITER_TAG = 23166;

// Sink flags.
enum : uint16_t {
  KEL_SINK_MEMORY = 0x01,
  KEL_SINK_CALLER_TABLE = 0x02,
  KEL_SINK_DECISION_COSTS = 0x04,  // the node statistics add one cost row per decision
  KEL_SINK_MUTED = 0x10,
  KEL_SINK_MIRROR = 0x20,
  KEL_SINK_OWN_TABLE = 0x40,
  KEL_SINK_XML = 0x80,
};
constexpr uint16_t KEL_SINK_BITS = KEL_SINK_MEMORY | KEL_SINK_CALLER_TABLE | KEL_SINK_MUTED | KEL_SINK_MIRROR |
                                   KEL_SINK_OWN_TABLE | KEL_SINK_XML;

// A missing X or Y in the memory arrays.
constexpr double KEL_ARRAY_MISSING = -29999.0;

struct KelModelWriter {
  KelCapsuleHeader header;
  double id;  // the current row: the four data-set variables are bound to these fields
  double x;
  double y;
  char label[16];
  uint16_t sink;
  int32_t next_id;  // INT32_MIN: not set yet
  int32_t row_count;
  VekPutList *put_list;
  VekDataSet *table;
  int32_t capacity;
  int32_t next_index;
  int32_t *ids;
  double *xs;
  double *ys;
  char **labels;
  char label_directive[32];
  void *code_writer;
  unsigned char write_request[96];
};
static_assert(sizeof(KelModelWriter) == 264);

// Construction, sinks and closing.
int kel926(int64_t *bytes);
int kel940(void *block, int64_t bytes, void *ignored, const char *libref, int32_t member_length, const char *member);
int kel941(void *block, int64_t bytes, VekDataSet *table, int32_t second);
int kel942(void *block, int64_t bytes);
int kel953(KelModelWriter *w, int32_t capacity, int32_t *ids, double *xs, double *ys, char **labels);
int kel957(KelModelWriter *w, int32_t *rows);
int kel937(KelModelWriter *w, int32_t *rows);
int kel930(KelContext *ctx, KelModelWriter *w);
int kel_save_xoopen(KelModelWriter *w, void *ignored, const char *libref, int32_t member_length, const char *member);
int kel_save_xvputd(KelModelWriter *w);
KelModelWriter *kel_save_get_ptr(const void *p);

// The XML sink (its code writer: a CodeWriter the caller filled), muting and the mirror data set.
int kel94a(void *block, int64_t bytes, void *code_writer);
int kel934(KelContext *ctx, KelModelWriter *w);
int kel933(KelModelWriter *w);
int kel944(KelModelWriter *w);
int kel943(KelModelWriter *w);

// Rows.
int kel950(KelModelWriter *w);
int kel929(KelModelWriter *w, int32_t length, const char *text);
int kel928(KelModelWriter *w, KelLevelTable *table, double level);
int kel95b(KelModelWriter *w, int32_t version);
int kel_save_end(KelModelWriter *w);
// Sets the current row (label blank padded) and emits it.
int kel_save_row(KelModelWriter *w, double id, double x, double y, const char *label);

// The record groups.
int kel959(KelContext *ctx, KelModelWriter *w);
int kel_save_var_one(KelContext *ctx, KelModelWriter *w, int32_t v, int32_t role, int32_t decision);
int kel923(KelContext *ctx, KelModelWriter *w, int32_t v);
int kel95a(KelContext *ctx, KelModelWriter *w, int32_t v, int32_t count, const int32_t *selection);
int kel931(KelContext *ctx, KelModelWriter *w, int32_t form);
int kel_save_data_name_train(KelContext *ctx, KelModelWriter *w);
int kel_save_var_sets(KelContext *ctx, KelModelWriter *w);
int kel947(KelContext *ctx, KelModelWriter *w);
int kel952(KelContext *ctx, KelModelWriter *w, void *sequence);
int kel939(KelContext *ctx, KelModelWriter *w);
int kel925(KelContext *ctx, KelModelWriter *w);
int kel_save_plants_sub(KelContext *ctx, KelModelWriter *w, int32_t first, int32_t last);
int kel938(KelContext *ctx, KelModelWriter *w, int32_t *next_id);
int kel951(KelContext *ctx, KelModelWriter *w, int32_t id, KelRule *rule, int32_t price_count,
           double price_worth);
int kel_save_node_interval(KelModelWriter *w, int32_t id, void *stats, int32_t role_count);
// The class statistics rows; the run context tells whether the statistics hold treatment counts.
int kel_save_node_nominal(KelContext *ctx, KelModelWriter *w, int32_t id, void *target, void *stats,
                          KelNgen *ngen, int32_t role_count);
int kel945(KelContext *ctx, KelModelWriter *w, int32_t node_id, void *node, int32_t mode, int32_t *next_id);
int kel948(KelContext *ctx, KelModelWriter *w, KelVariableSet *set, void *target, int32_t decisions,
           void *tgen);
int kel949(KelContext *ctx, KelModelWriter *w, KelVariableSet *set, void *target, void *tgen, int32_t layout);
int kel932(KelModelWriter *w, KelVariableSet *set, const KelName32 *name, const KelName256 *label);
int kel955(KelModelWriter *w, KelVariableSet *set);
int kel956(KelModelWriter *w, KelTree *tree);
int kel_save_cv(KelContext *ctx, KelModelWriter *w);
int kel_save_plr_store(KelContext *ctx, KelModelWriter *w);
int kel_save_plr_memr(KelContext *ctx, KelModelWriter *w, KelMemr *memr);
struct KelPlrCapsule;
int kel_save_plr_model(KelContext *ctx, KelModelWriter *w, KelPlrCapsule *cap);
int KelSaveParamBoost(KelContext *ctx, KelModelWriter *w);
int KelSaveGbmFit(KelContext *ctx, KelModelWriter *w);
// Single groups that a client exchanges: a node's validation statistics (-22), the end of the
// nodes (-21), a node's candidate or new rules (-15) and a rule edit (-20).
int kel924(KelContext *ctx, KelModelWriter *w, int32_t node_id);
int kel946(KelContext *ctx, KelModelWriter *w, int32_t node_id);
int kel927(KelContext *ctx, KelModelWriter *w, int32_t node_id, int32_t plant, int32_t candidates, int32_t *first_id,
           int32_t *rule_count, int32_t *surrogate_count);
int kel935(KelContext *ctx, KelModelWriter *w, int32_t node_id, int32_t plant);
// The iteration quantities of a boosted model (-11): written only on a caller's request.
int kel936(KelContext *ctx, KelModelWriter *w);
