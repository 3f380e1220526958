// The saved-model reader: a stream of rows (an id, two numbers, a 16-character label) read back
// into the run context's model.  The loop recognises each record group by the id of its first row
// and hands it to the group's reader, which reads the rest of the group from the same row source;
// the reader state carries what must survive from one group, or one call, to the next.
#pragma once

#include <cstdint>

#include "kel/data/kelin.h"
#include "kel/kel.h"

struct KelLevelTable;

constexpr uint32_t KEL_READ_STATE_TAG = 4368;

// Reader state flags.
enum : uint16_t {
  KEL_MIN_INITIALISED = 0x01,
  KEL_MIN_COMPLETED = 0x02,
  KEL_MIN_NODES_ALLOCATED = 0x04,
  KEL_MIN_BOOST_PARAMS = 0x08,
  KEL_MIN_BOOST_ITERATIONS = 0x10,
  KEL_MIN_BOOST_FIT = 0x20,
};

// Format-version bits of the run context's first flag word (streams of versions 2, 3 and 4).
enum : uint32_t {
  KEL_RUN_VERSION2 = 0x200000,
  KEL_RUN_VERSION3 = 0x400000,
  KEL_RUN_VERSION4 = 0x800000,
};
// The run context's second flag word: parameters conformed; model read from a stream.
constexpr uint64_t KEL_MODEL_CONFORMED = 0x2;
constexpr uint64_t KEL_MODEL_READ = 0x40000;

struct KelModelReadState {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t version;
  int32_t high_node_id;
  int32_t rule_context;
  int32_t first_rule_value;
  int32_t primary_first;
  int32_t primary_count;
  int32_t surrogate_first;
  int32_t surrogate_count;
  int32_t wing_first;
  int32_t wing_count;
  int32_t current_node;
  int32_t current_plant;
  int32_t conform_pending;
  int32_t setup_pending;
  void *leaf_store;
  int32_t leaf_store_count;
  int32_t leaf_store_used;
  int32_t reserved[4];
};
static_assert(sizeof(KelModelReadState) == 112);

// The largest stream version this reader knows.
constexpr int32_t KEL_MIN_NEWEST_VERSION = 10;

int kel299(int64_t *bytes);
int kel307(void *ignored, void *block, int64_t bytes);
int KelMinSetVersion(KelModelReadState *s, int32_t version);
int kel305(KelModelReadState *s, int32_t *node, int32_t *plant);
KelModelReadState *kel_min_get_ptr(void *p);
int kel298(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source);
int kel_min_wrap_sub(KelContext *ctx, VekDataSet *table, int mode, int32_t bound, int32_t graft_node,
                     int32_t *out1, int32_t *out2, int32_t from = 0);

// The rows of a whole model read from a table: its parameters there, and a grown tree's
// subtree sequence; -302 when the rows ended between two groups.
int kel_min_whole(KelContext *ctx, KelModelReadState *s);
// Subtree import: the splits of a saved tree replayed under the leaf `target` of plant 0 with fresh
// ids (bound: a saved node id after which the import ends at the first node it cannot place, 0 for
// none); the splits replayed and the nodes of the grafted subtree are passed out.  307 (stop) for
// a saved model of a kind whose subtrees cannot be imported.
int KelMinClade(KelContext *ctx, VekDataSet *table, int32_t bound, int32_t target, int32_t *splits, int32_t *nodes);
// The same for the subtree below the saved node `from` (0: the saved root): that node takes the
// place of the leaf, and the saved nodes outside its subtree are passed over; a node that the saved
// tree does not hold fails with -292.
int KelMinCladeFrom(KelContext *ctx, VekDataSet *table, int32_t from, int32_t target, int32_t *splits, int32_t *nodes);
int kel_min_clade_main(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, int32_t bound, int32_t target,
                       int32_t *splits, int32_t *nodes, int32_t from = 0);
int kel_min_clade_param(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t version,
                        int32_t *root, int32_t *high);
int kel_min_clade_node(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t id,
                       int32_t *first_child, int32_t *children, int32_t *first_rule, KelModelReadState *s);
// Completion of a read model.
int kel304(KelContext *ctx, KelModelReadState *s);
int kel303(KelContext *ctx, KelModelReadState *s);
// The node decisions of every plant recomputed from their statistics.
int kel_min_v2_fix(KelContext *ctx);

// Texts, missing-value policies and identifiers taken from the current row (row: id, x, y).
int kel302(KelDataSetReader *source, double *row, char *label, int32_t buffer_length, char *buffer,
           int32_t *length);
int kel_min_char_value(KelDataSetReader *source, double *row, char *label, KelContext *ctx, int32_t v,
                       KelLevelTable **table, int32_t *level);
int kel_min_miss(const char *label, int32_t *code);
int kel_min_high_id(void *, void *, const double *row, int32_t *id);
int kel_min_version(KelContext *ctx, void *, const double *row, int32_t *version);

// The next row of a group: a row, or -302 when the rows end inside the group (a cut table must not
// read as a smaller model), or the row source's error.
int kel_min_next(KelDataSetReader *source, double *row, char *label);
// True when the label begins with the literal (compared over the literal's length).
bool kel_min_label_is(const char *label, const char *literal);
