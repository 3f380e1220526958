// The tree store: one capsule in the procedure pool that maps identifiers to capsules.  Positive
// identifiers are nodes, hashed per plant; -1 .. -18 are the special slots of model-wide
// structures.  Everything inside refers to records by index or byte offset, so that the block
// may move when it grows; only the two hash-head addresses are absolute and are re-derived after
// every move.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNgen;

constexpr uint32_t KEL_TREE_TAG = 23589;
constexpr int KEL_TREE_SPECIALS = 18;
constexpr int32_t KEL_TREE_CHAIN_END = -32767;
constexpr int32_t KEL_TREE_ALL_PLANTS = -32000;
constexpr int64_t KEL_TREE_SPECIAL_PREV = -2147483648LL;

// tree_flags bits.
enum : uint32_t {
  KEL_TREE_PLANTS_SET = 0x1,
  KEL_TREE_HAS_CV = 0x2,
  KEL_TREE_MAIN_FIXED = 0x40,
};

// Special slots.
enum : int32_t {
  KEL_SLOT_SEQUENCE = -1,
  KEL_SLOT_IMPORTANCE = -2,
  KEL_SLOT_TARGET = -3,
  KEL_SLOT_TGEN = -4,
  KEL_SLOT_BOOST_STORE = -5,
  KEL_SLOT_PROFIT = -7,
  KEL_SLOT_CV_RECORD = -8,
  KEL_SLOT_OVERVIEW = -9,
  KEL_SLOT_SAMPLER = -10,
  KEL_SLOT_REAL_TARGET = -11,
  KEL_SLOT_VARIABLE_MAP = -12,
  KEL_SLOT_BOOST_MODEL = -15,
  KEL_SLOT_VARIABLE_LIST = -17,
  KEL_SLOT_PLR = -18,
};

struct KelTreeRecord {
  int32_t record_id;
  int32_t record_plant;
  int32_t next_index;
  int32_t zero_word;
  void *record_capsule;
};
static_assert(sizeof(KelTreeRecord) == 24);

struct KelTree {
  KelCapsuleHeader header;
  uint32_t tree_flags;
  int32_t main_used;
  int32_t second_used;
  int32_t main_live;
  int32_t id_count;
  int32_t second_live;
  int32_t plant_miss_notes;
  int32_t tree_model_kind;
  int32_t plant_count;
  int32_t main_buckets;
  int32_t second_buckets;
  int32_t main_head_count;
  int32_t main_capacity;
  int32_t second_head_count;
  int32_t second_capacity;
  int32_t current_plant;
  int32_t iteration_plant;
  int32_t *main_heads;
  int32_t *second_heads;
  uint8_t slot_per_plant[KEL_TREE_SPECIALS];
  int64_t special_records_offset;
  int64_t overview_table_offset;
  int64_t target_table_offset;
  int64_t sequence_table_offset;
  int64_t main_heads_offset;
  int64_t main_records_offset;
  int64_t second_heads_offset;
  int64_t second_records_offset;
  int64_t main_end_offset;
  int64_t header_bytes;
  int64_t record_bytes;
};

// ----- creation, layout, growth ----------------------------------------------------------------
int KelTreeAllocAndInit(KelContext *ctx);
int KelTreeAllocPlants(KelContext *ctx, int32_t plants, int32_t kind);
int KelTreeAllocNodes(KelContext *ctx);
int KelTreeAllocMoreNodes(KelContext *ctx, int32_t minimum, int32_t extra);
int KelTreeAllocCV(KelContext *ctx, int32_t n, int32_t capacity);
int KelTreeDeleteCV(KelTree *tree);
int KelTreeInitNodes(KelTree *tree, KelContext *ctx, int32_t capacity);
int KelTreeInitPlants(KelTree *tree, int32_t plants, int32_t kind);
int KelTreeInitCV(KelTree *tree, int32_t capacity, int32_t n);
int KelTreeGuessMaxNodes(KelContext *ctx, int64_t *nodes, int64_t *leaves, int64_t *leaf_bound);
int kel_tree_init_n_hash_per_plant(KelContext *ctx, int32_t *buckets);
int KelTreeBytesNeeded(int64_t *bytes);
int KelTreeBytesPlants(int32_t plants, int32_t kind, int64_t *bytes);
int KelTreeBytesNodes(KelContext *ctx, int32_t capacity, int64_t *bytes);
int KelTreeBytesCV(KelTree *tree, int32_t capacity, int32_t n, int64_t *bytes);
// Layout: fill the offsets of the layout steps into a header (a scratch one when null) and give
// the byte count.
int kel_tree_init_struct(KelTree *header, int64_t *bytes);
int kel_tree_init_plants_struct(KelTree *header, int32_t plants, int32_t kind, int64_t *bytes);
int kel_tree_init_nodes_struct(KelTree *header, int32_t plants, int32_t kind, int32_t head_count,
                               int32_t capacity, int64_t *bytes);
int kel_tree_init_cv_struct(KelTree *header, int32_t capacity, int32_t n, int32_t buckets, int64_t *bytes);
// Re-basing after the block moved or changed length.
int kel192(KelTree *tree, int64_t length);
int kel193(KelTree *tree, int64_t length);
int kel_tree_size_up_down(KelTree *tree, int64_t length);
int KelTreeSizeCV(KelTree *tree, int64_t length);
int kel186(void *block, int64_t length);
int kel_tree_init_plants_0_2_0(KelTree *tree, int32_t slot);

// ----- access ----------------------------------------------------------------------------------
int kel_tree_get_offset(KelTree *tree, int32_t id, int32_t plant, int search, int64_t *offset,
                        int64_t *previous);
int kel189(KelTree *tree, int32_t id);
int kel190(KelTree *tree, int32_t id, void *capsule);
int kel183(KelTree *tree, int32_t id, void **capsule);
// The plant this thread's lookups (kel183, KelTreeGetCapPtr, kel196, kel185 and the like) start in
// instead of the current plant, for a worker that reads the nodes of one plant while the step's
// thread makes others current; -1 gives the current plant back.
void kel_tree_lookup_plant(int32_t plant);
int KelTreeGetCapPtr(KelTree *tree, int32_t id, int32_t plant, void **capsule);
int kel196(KelTree *tree, int32_t id, void **capsule);
int kel185(KelTree *tree, int32_t id, int32_t plant, int32_t *flag);
int kel197(KelTree *tree, int32_t id, KelNgen **statistics);
int kel198(KelTree *tree, KelTrov **overview);
int kel181(KelTree *tree, int32_t id);
int kel195(KelTree *tree, int32_t *main_live, int32_t *second_live);
int kel179(KelTree *tree, int32_t plant);
int kel184(KelTree *tree, int32_t *ids, int32_t *main_live, int32_t *second_live, int32_t *plants);
int kel191(KelTree *tree, int64_t *length, int64_t *end);
int kel_tree_next_sub(KelTree *tree, int32_t after, int32_t plant, int32_t *id, void **capsule);
int kel187(KelTree *tree, int32_t after, int32_t *id, void **capsule);
int kel188(KelTree *tree, int32_t after, int32_t *id, void **capsule);
int kel18a(KelTree *tree, int32_t after, int32_t plant, int32_t *id, void **capsule);
KelTree *kel_tree_get_ptr(void *pointer);
int kel182();
