// The tree store: creation, layout, special slots, per-plant records, node area, growth and the
// second store of the cross-validation plants.
#define DSUP_MODULE "keltree"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltreei.h"
#include "kel/tree/keltrov.h"

using namespace keltree;

namespace {

// Kinds that get a target and a sequence record for each plant in the main layout; other kinds get
// these tables only with the second store.
bool per_plant_kind(int32_t kind) { return kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST; }

// Resizes the store of the context; the old block stays valid on failure.  Re-bases the new one.
int resize(KelContext *ctx, int64_t bytes) {
  VekPool *pool = v_global_gcb_anchor->proc_pool;
  KelTree *old = ctx->tree;
  void *nb = xmrealc(pool, old, static_cast<int64_t>(old->header.byte_length), bytes, VEK_PROC_POOL_FLAGS);
  if (nb == nullptr) return DSUP_NOMEM(bytes);
  // The context takes the new block only after success. From here on a KelTree pointer read
  // earlier may be stale, so callers read ctx->tree again; kel192 corrects the head pointers
  // inside the block.
  ctx->tree = static_cast<KelTree *>(nb);
  return kel192(ctx->tree, bytes);
}

void init_record(KelTreeRecord *r, int32_t id, int32_t plant) {
  r->record_id = id;
  r->record_plant = plant;
  r->next_index = KEL_TREE_CHAIN_END;
  r->zero_word = 0;
  r->record_capsule = nullptr;
}

// Plants that the node area hashes: 1 for single trees, else the requested plant count (for a gatm
// model two more: its start tree and the scratch tree of its refits); never fewer than the plants
// the per-plant records were laid out for.
int node_plants(const KelTree *t, const KelTgen *g) {
  // A gatm model with 3 requested plants gives 5. A requested count of 0 is not raised by 2, but
  // becomes 1 in the next step.
  int32_t plants = (g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE)
                       ? 1 : g->requested_plant_count;
  if (g->model_kind == KEL_KIND_GATM && plants >= 1) plants += 2;
  if (plants < 1) plants = 1;
  if ((t->tree_flags & KEL_TREE_PLANTS_SET) && t->plant_count > plants) plants = t->plant_count;
  return plants;
}

// Plants and kind that the per-plant tables of the main layout use.
void table_shape(const KelTree *t, const KelTgen *g, int32_t plants, int32_t *tplants, int32_t *tkind) {
  // Once the plants are set, their recorded shape is used again, so that a later layout computes
  // the same table offsets and the records already in them stay where they are.
  if (t->tree_flags & KEL_TREE_PLANTS_SET) {
    *tplants = t->plant_count;
    *tkind = t->tree_model_kind;
  } else {
    *tplants = plants;
    *tkind = g->model_kind;
  }
}

// Shape of a node area: buckets per plant, hashed plants, the plants and kind of the per-plant
// tables, the record capacity and the bytes of layout steps 1-6.
struct NodeArea {
  int32_t buckets = 0, plants = 0, table_plants = 0, table_kind = 0, capacity = 0;
  int64_t bytes = 0;
};

// Sizes the node area of the context's store for a capacity (below 1: 4 records per bucket).
int size_node_area(KelContext *ctx, const KelTree *t, int32_t capacity, NodeArea *a) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_tree_init_n_hash_per_plant(ctx, &a->buckets);
  if (rc != 0) return DSUP_TRACE(rc);
  a->plants = node_plants(t, g);
  table_shape(t, g, a->plants, &a->table_plants, &a->table_kind);
  // With 4 buckets and one plant the default capacity is 16 records.
  a->capacity = capacity < 1 ? 4 * a->buckets * a->plants : capacity;
  return kel_tree_init_nodes_struct(nullptr, a->table_plants, a->table_kind, a->plants * a->buckets, a->capacity,
                                    &a->bytes);
}

int init_nodes(KelTree *t, int32_t plants, int32_t kind, int32_t buckets, int32_t capacity) {
  int64_t bytes = 0;
  // The plant tables lie before the node area and are set up first; this also moves the capsules
  // of plant 0 into them.
  if (!(t->tree_flags & KEL_TREE_PLANTS_SET)) {
    int rc = KelTreeInitPlants(t, plants, kind);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  kel_tree_init_nodes_struct(t, t->plant_count, t->tree_model_kind, plants * buckets, capacity, &bytes);
  t->main_buckets = buckets;
  t->main_head_count = plants * buckets;
  t->main_capacity = capacity;
  t->current_plant = 0;
  t->main_heads = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->main_heads_offset);
  // The added bytes of a resized block hold nothing defined, so each head is set to the end mark
  // before a lookup reads it. The records need no such step, since only those below main_used are
  // read.
  for (int32_t i = 0; i < t->main_head_count; ++i) t->main_heads[i] = KEL_TREE_CHAIN_END;
  return 0;
}

}  // namespace

// ----- layout -----------------------------------------------------------------------------------

int kel_tree_init_struct(KelTree *header, int64_t *bytes) {
  KelTree scratch;
  // Without a header the offsets go to a scratch copy and only the size is of use. Sizing and
  // layout thus run the same code and cannot drift apart; the next two layout functions do the
  // same.
  KelTree *h = header != nullptr ? header : &scratch;
  h->header_bytes = header_bytes();
  h->record_bytes = record_bytes();
  h->special_records_offset = h->header_bytes;
  int64_t end = h->special_records_offset + static_cast<int64_t>(kel731(KEL_TREE_SPECIALS * h->record_bytes));
  // Until a node area is laid out, this offset marks the end of the parts in use; kel191 reports
  // it as the end of such a store.
  h->main_heads_offset = end;
  if (bytes != nullptr) *bytes = end;
  return 0;
}

int kel_tree_init_plants_struct(KelTree *header, int32_t plants, int32_t kind, int64_t *bytes) {
  KelTree scratch;
  KelTree *h = header != nullptr ? header : &scratch;
  int64_t end = 0;
  kel_tree_init_struct(h, &end);
  int64_t table = static_cast<int64_t>(kel731(static_cast<uint64_t>(plants) * h->record_bytes));
  // An offset of 0 means that the table does not exist. Three forest plants get all three tables
  // with 3 records each; a single forest plant gets a target and a sequence table but no overview
  // table.
  h->overview_table_offset = 0;
  h->target_table_offset = 0;
  h->sequence_table_offset = 0;
  if (plants > 1) {
    h->overview_table_offset = end;
    end += table;
  }
  if (per_plant_kind(kind)) {
    h->target_table_offset = end;
    end += table;
    h->sequence_table_offset = end;
    end += table;
  }
  h->main_heads_offset = end;
  if (bytes != nullptr) *bytes = end;
  return 0;
}

int kel_tree_init_nodes_struct(KelTree *header, int32_t plants, int32_t kind, int32_t head_count,
                               int32_t capacity, int64_t *bytes) {
  KelTree scratch;
  KelTree *h = header != nullptr ? header : &scratch;
  int64_t end = 0;
  kel_tree_init_plants_struct(h, plants, kind, &end);
  // The order is heads, then records. The records come last so that the main area can grow at the
  // end of the block without moving anything before them.
  h->main_heads_offset = end;
  end += static_cast<int64_t>(kel731(static_cast<uint64_t>(head_count) * sizeof(int32_t)));
  h->main_records_offset = end;
  end += static_cast<int64_t>(kel731(static_cast<uint64_t>(capacity) * h->record_bytes));
  h->main_end_offset = end;
  if (bytes != nullptr) *bytes = end;
  return 0;
}

int kel_tree_init_cv_struct(KelTree *header, int32_t capacity, int32_t n, int32_t buckets, int64_t *bytes) {
  // This layout needs a real header, because it starts at main_end_offset and uses the record size
  // stored there.
  if (header == nullptr) return DSUP_RAISE(388);
  KelTree *h = header;
  int64_t rb = h->record_bytes;
  // The tables have n + 1 records, for plants 0 to n, but the heads below cover only n plants: the
  // nodes of plant 0 stay in the main area.
  int64_t table = static_cast<int64_t>(kel731(static_cast<uint64_t>(n + 1) * rb));
  int64_t end = h->main_end_offset;
  h->overview_table_offset = end;
  end += table;
  h->target_table_offset = end;
  end += table;
  h->sequence_table_offset = end;
  end += table;
  h->second_heads_offset = end;
  end += static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * buckets * sizeof(int32_t)));
  h->second_records_offset = end;
  end += static_cast<int64_t>(kel731(static_cast<uint64_t>(capacity) * rb));
  if (bytes != nullptr) *bytes = end;
  return 0;
}

int KelTreeBytesNeeded(int64_t *bytes) { return kel_tree_init_struct(nullptr, bytes); }

int KelTreeBytesPlants(int32_t plants, int32_t kind, int64_t *bytes) {
  return kel_tree_init_plants_struct(nullptr, plants, kind, bytes);
}

int KelTreeBytesNodes(KelContext *ctx, int32_t capacity, int64_t *bytes) {
  KelTree *t = ctx->tree;
  TREE_CHECK(t);
  NodeArea a;
  int rc = size_node_area(ctx, t, capacity, &a);
  if (rc != 0) return rc;
  if (bytes != nullptr) *bytes = a.bytes;
  return 0;
}

int KelTreeBytesCV(KelTree *tree, int32_t capacity, int32_t n, int64_t *bytes) {
  TREE_CHECK(tree);
  // The layout writes offsets into its header, so sizing works on a copy and the live store stays
  // unchanged.
  KelTree h = *tree;
  // KelTreeInitCV uses the same formula, and the two must stay equal or its length check compares
  // different layouts. Capacity 10 gives 2 buckets per plant.
  int32_t buckets = std::max(1, capacity / 4);
  return kel_tree_init_cv_struct(&h, capacity, n, buckets, bytes);
}

// ----- re-basing ---------------------------------------------------------------------------------

int kel192(KelTree *t, int64_t length) {
  TREE_CHECK(t);
  t->header.byte_length = static_cast<uint64_t>(length);
  // New room belongs to whichever area lies last in the block: the second store if there is one,
  // else the main records. A remainder too short for a whole record is dropped by the division.
  if (t->tree_flags & KEL_TREE_HAS_CV) {
    t->second_capacity = static_cast<int32_t>((length - t->second_records_offset) / t->record_bytes);
  } else if (node_area(t) && t->main_records_offset != 0 && !(t->tree_flags & KEL_TREE_MAIN_FIXED)) {
    t->main_end_offset = length;
    t->main_capacity = static_cast<int32_t>((length - t->main_records_offset) / t->record_bytes);
  }
  // The head arrays are kept as addresses, which are wrong after the block has moved, so both are
  // worked out again from their offsets.
  if (t->main_heads != nullptr)
    t->main_heads = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->main_heads_offset);
  if (t->second_heads != nullptr)
    t->second_heads = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->second_heads_offset);
  return 0;
}

int kel193(KelTree *tree, int64_t length) { return KEL_PASS(kel192(tree, length)); }
int kel_tree_size_up_down(KelTree *tree, int64_t length) { return KEL_PASS(kel192(tree, length)); }

int KelTreeSizeCV(KelTree *tree, int64_t length) {
  TREE_CHECK(tree);
  // The flag must be set before kel192 runs. Without it the bytes meant for the second store would
  // be added to the main capacity, and main_end_offset would move to the end of the block.
  tree->tree_flags |= KEL_TREE_MAIN_FIXED;
  return KEL_PASS(kel192(tree, length));
}

// ----- creation ----------------------------------------------------------------------------------

int kel186(void *block, int64_t length) {
  int64_t bytes = 0;
  kel_tree_init_struct(nullptr, &bytes);
  if (block == nullptr || length < bytes) return DSUP_RAISE(323);
  // Zeroing gives null head pointers, zero counts and zero table offsets, which is the state of a
  // store without node area or per-plant tables.
  std::memset(block, 0, static_cast<size_t>(length));
  auto *t = static_cast<KelTree *>(block);
  int rc = kel901(t, KEL_TREE_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  t->header.byte_length = static_cast<uint64_t>(length);
  t->tree_flags = 0;
  t->plant_count = 1;
  t->tree_model_kind = KEL_KIND_UNSET;
  t->iteration_plant = KEL_INT_SENTINEL;
  kel_tree_init_struct(t, nullptr);
  // Index k holds slot -(k + 1), the reverse of the -id - 1 used by lookups.
  for (int k = 0; k < KEL_TREE_SPECIALS; ++k)
    init_record(at(t, t->special_records_offset + k * t->record_bytes), -(k + 1), 0);
  return 0;
}

int KelTreeAllocAndInit(KelContext *ctx) {
  if (ctx->tree != nullptr) return 0;
  int64_t bytes = 0;
  kel_tree_init_struct(nullptr, &bytes);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  int rc = kel186(block, bytes);
  if (rc != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  // From here the context holds the block, so a later error returns without freeing it.
  ctx->tree = static_cast<KelTree *>(block);
  rc = kel189(ctx->tree, KEL_SLOT_TGEN);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel190(ctx->tree, KEL_SLOT_TGEN, ctx->tgen);
  if (rc != 0) return DSUP_TRACE(rc);
  return 0;
}

int kel_tree_init_plants_0_2_0(KelTree *t, int32_t slot) {
  TREE_CHECK(t);
  // Lookups for this kind read plant 0 from the special records, so its capsules must stay there.
  if (t->tree_model_kind == KEL_KIND_TREE) return 0;
  int64_t table = table_offset(t, slot);
  if (table == 0 || slot < -KEL_TREE_SPECIALS || slot >= 0) return 0;
  KelTreeRecord *special = at(t, t->special_records_offset + (-slot - 1) * t->record_bytes);
  KelTreeRecord *first = at(t, table);
  first->record_capsule = special->record_capsule;
  // The capsule is moved, not copied: leaving it in the special record too would give one
  // structure two holders.
  special->record_capsule = nullptr;
  return 0;
}

int KelTreeInitPlants(KelTree *t, int32_t plants, int32_t kind) {
  TREE_CHECK(t);
  // The first shape stays; a later call with other plants or another kind changes nothing and
  // still returns 0.
  if (t->tree_flags & KEL_TREE_PLANTS_SET) return 0;
  if (plants < 1) return DSUP_RAISE(388);
  kel_tree_init_plants_struct(t, plants, kind, nullptr);
  t->plant_count = plants;
  // The kind has to be stored before the loop below, because the move of plant 0's capsules tests
  // it.
  t->tree_model_kind = kind;
  t->slot_per_plant[-KEL_SLOT_OVERVIEW - 1] = t->overview_table_offset != 0;
  t->slot_per_plant[-KEL_SLOT_TARGET - 1] = t->target_table_offset != 0;
  t->slot_per_plant[-KEL_SLOT_SEQUENCE - 1] = t->sequence_table_offset != 0;
  t->tree_flags |= KEL_TREE_PLANTS_SET;
  for (int32_t slot : {KEL_SLOT_TARGET, KEL_SLOT_OVERVIEW, KEL_SLOT_SEQUENCE}) {
    int64_t table = table_offset(t, slot);
    if (table == 0) continue;
    // All records of the table are set up before the capsule of plant 0 is moved in, since
    // init_record clears the capsule.
    for (int32_t p = 0; p < plants; ++p) init_record(at(t, table + p * t->record_bytes), slot, p);
    kel_tree_init_plants_0_2_0(t, slot);
  }
  return 0;
}

int KelTreeAllocPlants(KelContext *ctx, int32_t plants, int32_t kind) {
  KelTree *t = ctx->tree;
  TREE_CHECK(t);
  // A store with a node area returns here too, because init_nodes sets the plants first. The
  // tables are therefore not laid over node records.
  if (t->tree_flags & KEL_TREE_PLANTS_SET) return 0;
  if (plants < 1) return DSUP_RAISE(388);
  if (kind == KEL_KIND_GATM) plants += 2;  // as node_plants: the start and the scratch tree
  int64_t bytes = 0;
  kel_tree_init_plants_struct(nullptr, plants, kind, &bytes);
  int rc = resize(ctx, bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(KelTreeInitPlants(ctx->tree, plants, kind));
}

int KelTreeInitNodes(KelTree *t, KelContext *ctx, int32_t capacity) {
  TREE_CHECK(t);
  if (node_area(t)) return 0;
  NodeArea a;
  int rc = size_node_area(ctx, t, capacity, &a);
  if (rc != 0) return rc;
  // This variant does not allocate: the caller must have made the block long enough, while
  // KelTreeAllocNodes resizes it.
  if (static_cast<int64_t>(t->header.byte_length) < a.bytes) return DSUP_RAISE(323);
  return KEL_PASS(init_nodes(t, a.table_plants, a.table_kind, a.buckets, a.capacity));
}

int KelTreeAllocNodes(KelContext *ctx) {
  KelTree *t = ctx->tree;
  TREE_CHECK(t);
  if (node_area(t)) return 0;
  NodeArea a;
  int rc = size_node_area(ctx, t, 0, &a);
  if (rc != 0) return rc;
  // The block grows before init_nodes writes heads into the new part, and the old t may be stale
  // afterwards, which is why ctx->tree is passed on.
  rc = resize(ctx, a.bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(init_nodes(ctx->tree, a.table_plants, a.table_kind, a.buckets, a.capacity));
}

int KelTreeAllocMoreNodes(KelContext *ctx, int32_t minimum, int32_t extra) {
  KelTree *t = ctx->tree;
  TREE_CHECK(t);
  int rc;
  if (!node_area(t)) {
    // Room for nodes is asked for before any node exists: lay the node area out first.
    rc = KelTreeAllocNodes(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
    t = ctx->tree;
  }
  // With no extra asked for, the minimum is compared with the live nodes of the main area, also
  // when a second store exists.
  if (extra == 0 && t->main_live >= minimum) return 0;
  if (!(t->tree_flags & KEL_TREE_HAS_CV)) {
    // Live records are counted, not used ones, since kel189 fills gaps first: 10 live, 12 used and
    // 20 extra give room for 30, that is 2 gaps and 18 fresh records for the 20 new nodes.
    int64_t want = static_cast<int64_t>(t->main_live) + extra;
    // An empty area with no extra gets the default of 4 records per bucket.
    if (want < 1) want = 4LL * t->main_head_count;
    // Never below the records handed out: growth must not cut records off.
    want = std::max<int64_t>(want, t->main_used);
    if (want > INT32_MAX) return DSUP_NOMEM(want * t->record_bytes);
    int64_t bytes = t->main_records_offset + static_cast<int64_t>(kel731(static_cast<uint64_t>(want) * t->record_bytes));
    // If the block is already long enough, only the capacity is raised, and pointers into the
    // store stay valid.
    if (static_cast<int64_t>(t->header.byte_length) >= bytes) {
      t->main_capacity = std::max(static_cast<int32_t>(want), t->main_capacity);
      return 0;
    }
    rc = resize(ctx, bytes);
    if (rc != 0) return DSUP_TRACE(rc);
    t = ctx->tree;
    t->main_capacity = std::max(static_cast<int32_t>(want), t->main_capacity);
    return 0;
  }
  int64_t want = static_cast<int64_t>(extra) + t->second_live;
  // With nothing to go by, each plant of the second store gets room for as many nodes as the main
  // area has now.
  if (want < 1) want = static_cast<int64_t>(t->plant_count - 1) * t->main_live;
  // The records handed out in the second store stay: never size it below them.
  want = std::max<int64_t>(want, static_cast<int64_t>(t->second_used) + std::max(extra, 0));
  if (want > INT32_MAX) return DSUP_NOMEM(want * t->record_bytes);
  int64_t bytes = t->second_records_offset + static_cast<int64_t>(kel731(static_cast<uint64_t>(want) * t->record_bytes));
  // The second capacity is not set here: kel192 derives it from the new block length.
  rc = resize(ctx, bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  return 0;
}

// ----- the second store ----------------------------------------------------------------------------

int KelTreeInitCV(KelTree *t, int32_t capacity, int32_t n) {
  TREE_CHECK(t);
  if (n < 1 || capacity < 0 || !node_area(t)) return DSUP_RAISE(388);
  int32_t buckets = std::max(1, capacity / 4);
  // The old table offsets are kept because the capsules of plant 0 are fetched through them after
  // the new layout is known.
  int64_t old_tables[3] = {t->overview_table_offset, t->target_table_offset, t->sequence_table_offset};
  int64_t bytes = 0;
  // The new layout is worked out on a copy, so the store still has its old offsets if the block
  // proves too short.
  KelTree h = *t;
  kel_tree_init_cv_struct(&h, capacity, n, buckets, &bytes);
  if (static_cast<int64_t>(t->header.byte_length) < bytes) return DSUP_RAISE(323);
  const int32_t slots[3] = {KEL_SLOT_OVERVIEW, KEL_SLOT_TARGET, KEL_SLOT_SEQUENCE};
  const int64_t new_tables[3] = {h.overview_table_offset, h.target_table_offset, h.sequence_table_offset};
  for (int s = 0; s < 3; ++s) {
    int64_t table = new_tables[s];
    for (int32_t p = 1; p <= n; ++p) init_record(at(t, table + p * t->record_bytes), slots[s], p);
    // Plant 0 keeps what it had: its record of the old table, or, for a model that does not use the
    // special records in plant 0, the special record's capsule.
    KelTreeRecord *first = at(t, table);
    KelTreeRecord *special = at(t, t->special_records_offset + (-slots[s] - 1) * t->record_bytes);
    // The capsule is picked up before init_record clears the new record. For KEL_KIND_TREE without
    // an old table it stays in the special record, where lookups for plant 0 expect it.
    void *keep = nullptr;
    if (old_tables[s] != 0) {
      keep = at(t, old_tables[s])->record_capsule;
    } else if (t->tree_model_kind != KEL_KIND_TREE) {
      keep = special->record_capsule;
      special->record_capsule = nullptr;
    }
    init_record(first, slots[s], 0);
    first->record_capsule = keep;
    t->slot_per_plant[-slots[s] - 1] = 1;
  }
  t->overview_table_offset = h.overview_table_offset;
  t->target_table_offset = h.target_table_offset;
  t->sequence_table_offset = h.sequence_table_offset;
  t->second_heads_offset = h.second_heads_offset;
  t->second_records_offset = h.second_records_offset;
  // The n plants of the second store are numbered 1 to n, with plant 0 in the main area.
  t->plant_count = n + 1;
  t->second_used = 0;
  t->second_live = 0;
  t->second_capacity = capacity;
  t->second_buckets = buckets;
  t->second_head_count = n * buckets;
  t->second_heads = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->second_heads_offset);
  for (int32_t i = 0; i < t->second_head_count; ++i) t->second_heads[i] = KEL_TREE_CHAIN_END;
  // The flag comes last, when the offsets, counts and heads that other functions use on its word
  // are in place.
  t->tree_flags |= KEL_TREE_HAS_CV;
  return 0;
}

int KelTreeAllocCV(KelContext *ctx, int32_t n, int32_t capacity) {
  KelTree *t = ctx->tree;
  TREE_CHECK(t);
  if (t->tree_flags & KEL_TREE_HAS_CV) return 0;
  int rc;
  if (n < 1) {
    KelTgen *g = nullptr;
    rc = kel550(ctx->tgen, &g);
    if (rc != 0) return DSUP_TRACE(rc);
    // One of the requested plants is plant 0 in the main area, so 11 requested plants leave 10 for
    // the second store.
    n = g->requested_plant_count - 1;
  }
  if (n < 1) return DSUP_RAISE(388);
  if (!node_area(t)) {
    // The second store lies behind the main area, which must exist first.
    rc = KelTreeAllocNodes(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
    t = ctx->tree;
  }
  // The capacity is the total for all n plants: n = 10 with 7 live nodes gives 70 records. The
  // bucket count is per plant, 70 / 4 = 17, which makes 170 heads.
  if (capacity < 1) capacity = n * t->main_live;
  int64_t bytes = 0;
  rc = KelTreeBytesCV(t, capacity, n, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  if (static_cast<int64_t>(t->header.byte_length) < bytes) {
    VekPool *pool = v_global_gcb_anchor->proc_pool;
    // resize() is not used here because it would let kel192 give the new bytes to the main area.
    // KelTreeInitCV would then start the second store at the end of the block and fail its length
    // check.
    void *nb = xmrealc(pool, t, static_cast<int64_t>(t->header.byte_length), bytes, VEK_PROC_POOL_FLAGS);
    if (nb == nullptr) return DSUP_NOMEM(bytes);
    ctx->tree = t = static_cast<KelTree *>(nb);
    rc = KelTreeSizeCV(t, bytes);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return KEL_PASS(KelTreeInitCV(t, capacity, n));
}

int KelTreeDeleteCV(KelTree *t) {
  TREE_CHECK(t);
  // Nothing is freed here. The records of plants 1 to n can no longer be reached afterwards, so
  // capsules still held there must be dealt with before the call.
  if (!(t->tree_flags & KEL_TREE_HAS_CV)) return 0;
  // Plant 0's structures go back to the special records, where plant 0 finds them afterwards.
  for (int32_t slot : {KEL_SLOT_OVERVIEW, KEL_SLOT_TARGET, KEL_SLOT_SEQUENCE}) {
    KelTreeRecord *first = at(t, table_offset(t, slot));
    KelTreeRecord *special = at(t, t->special_records_offset + (-slot - 1) * t->record_bytes);
    // A special record that is already filled is kept, as with KEL_KIND_TREE, where plant 0 used
    // it all along.
    if (special->record_capsule == nullptr) {
      special->record_capsule = first->record_capsule;
      first->record_capsule = nullptr;
    }
    t->slot_per_plant[-slot - 1] = 0;
  }
  // Only the node ids of the second store leave the count. The block keeps its length, so a later
  // KelTreeAllocCV may fit without resizing.
  t->id_count -= t->second_live;
  t->plant_count = 1;
  if (t->current_plant != 0) t->current_plant = 0;
  t->tree_flags &= ~(KEL_TREE_HAS_CV | KEL_TREE_MAIN_FIXED);
  t->overview_table_offset = t->target_table_offset = t->sequence_table_offset = 0;
  t->second_used = t->second_head_count = t->second_capacity = t->second_live = 0;
  t->second_buckets = 0;
  t->second_heads = nullptr;
  t->second_heads_offset = t->second_records_offset = 0;
  return 0;
}

// ----- sizing --------------------------------------------------------------------------------------

namespace {

int read_parm(KelContext *ctx, int id, double *v) {
  int rc = kel_parm_get(ctx, id, v);
  // A result of 1 is accepted as well as 0. Where the difference matters, as for id 99 below, the
  // caller asks kel_parm_get directly.
  if (rc == 0 || rc == 1) return 0;
  return DSUP_TRACE(rc);
}

// Largest node count, leaf count and training count over the plants' overviews.
void largest_counts(KelContext *ctx, const KelTgen *g, double *nodes, double *leaves, double *obs) {
  *nodes = *leaves = *obs = -1.0;
  KelTree *t = ctx->tree;
  // Without a plant or a filled store the three results stay at -1, which loses against any real
  // count in the later maximum.
  if (g->plant_count < 1 || g->current_plant < 0 || t == nullptr || t->id_count <= 0) return;
  if (!(t->tree_flags & KEL_TREE_PLANTS_SET) && t->plant_count > 1) return;
  for (int32_t p = 0; p < t->plant_count; ++p) {
    void *cap = nullptr;
    int hold = wrholds(1);
    int rc = KelTreeGetCapPtr(t, KEL_SLOT_OVERVIEW, p, &cap);
    // The state returned by wrholds(1) is put back before the result is tested, so the early
    // continue cannot leave the hold in place.
    wrholds(hold);
    if (rc != 0 || cap == nullptr) continue;
    KelTrov *v = kel_trov_get_ptr_local(cap);
    if (v == nullptr) continue;
    *nodes = std::max(*nodes, static_cast<double>(v->node_count));
    *leaves = std::max(*leaves, static_cast<double>(v->leaf_count));
    if (!wzmis(v->train_count)) *obs = std::max(*obs, v->train_count);
  }
}

}  // namespace

int KelTreeGuessMaxNodes(KelContext *ctx, int64_t *nodes_out, int64_t *leaves_out, int64_t *bound_out) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  double max_nodes, max_leaves, max_obs;
  largest_counts(ctx, g, &max_nodes, &max_leaves, &max_obs);
  // The larger of the training counts and the context's own count is used, so either alone is
  // enough; with neither above 0 there is nothing to size by.
  double n = std::max(max_obs, static_cast<double>(ctx->observation_count));
  if (!(n > 0)) return DSUP_RAISE(387);
  if (n > 524287.0) n = 524287.0;
  int64_t N = static_cast<int64_t>(n);
  int32_t kind = g->model_kind;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) {
    // 100 observations count as 63 for these two kinds.
    N = static_cast<int64_t>(static_cast<double>(N) * 0.63);
  } else if (kind == KEL_KIND_BOOST) {
    double d = 0;
    rc = read_parm(ctx, 76, &d);
    if (rc != 0) return rc;
    if (d > 0) {
      // From 2 on the value is a number of observations, below 1 a share. With 100 observations,
      // 50 becomes 0.5 and N falls to 50; a result of 1 or more leaves N as it is.
      if (d >= 2.0) d = d / static_cast<double>(ctx->observation_count);
      if (d < 1.0) N = static_cast<int64_t>(static_cast<double>(N) * d);
    }
  }
  double bv = 0, dv = 0;
  if ((rc = read_parm(ctx, 20, &bv)) != 0) return rc;
  if ((rc = read_parm(ctx, 21, &dv)) != 0) return rc;
  int64_t b = static_cast<int64_t>(bv), D = static_cast<int64_t>(dv);
  int64_t m;
  double eff = 0;
  rc = kel_parm_get(ctx, 99, &eff);
  if (rc < 0 || rc > 1) return DSUP_TRACE(rc);
  // Result 0 means that id 99 gives the smallest leaf size directly. Otherwise it is the larger of
  // id 16, a count, and id 79, a share of N.
  if (rc == 0) {
    m = static_cast<int64_t>(eff);
  } else {
    double ls = 0, lf = 0;
    if ((rc = read_parm(ctx, 16, &ls)) != 0) return rc;
    if ((rc = read_parm(ctx, 79, &lf)) != 0) return rc;
    double f = std::min(536870911.0, lf * static_cast<double>(std::max<int64_t>(1, N)));
    m = std::max(static_cast<int64_t>(ls), static_cast<int64_t>(f));
  }
  if (m < 1) m = 1;
  // L is the most leaves the observations allow: 100 observations with at least 5 per leaf give
  // 20. Both inner limits keep it at 1 or more.
  int64_t L = std::max<int64_t>(1, std::max<int64_t>(1, N) / m);
  if (bound_out != nullptr) *bound_out = L;
  if (D == 1) {
    int64_t c = std::min(b, L);
    // A stump: the root and its branches, whatever the plants grown so far hold.
    if (nodes_out != nullptr) *nodes_out = c + 1;
    if (leaves_out != nullptr) *leaves_out = c;
    return 0;
  }
  double v[6] = {1, 1, 1, 1, 1, 1};
  if (kind == KEL_KIND_OPTION_TREE) kel_parm_rule_vector(ctx, 6, v);
  // C is the number of branches a split can have, E the number of nodes on a level if each node
  // splits fully, B the nodes on the last level counted and T the total including the root.
  double C = static_cast<double>(std::min(b, L));
  double E = 1, B = 1, T = 1, Ld = static_cast<double>(L);
  for (int64_t i = 1; i <= D; ++i) {
    double vi = kind == KEL_KIND_OPTION_TREE && i <= 5 ? v[i - 1] : 1.0;
    // With L = 20, C = 2 and D = 6 the levels hold 2, 4, 8 and 16 nodes. The next would have 32,
    // so it is cut to 20 and the loop ends with T = 51 and B = 20.
    if (E * C >= Ld) {
      // For option trees each node of the level gets at most floor(L / E) branches, multiplied by
      // the factor of that level; levels after the fifth use 1.
      if (kind == KEL_KIND_OPTION_TREE) B = B * std::floor(Ld / E) * vi;
      else B = Ld;
      T += B;
      break;
    }
    B = B * C * (kind == KEL_KIND_OPTION_TREE ? vi : 1.0);
    T += B;
    E *= C;
  }
  int result = 0;
  // The cap keeps the node count within a 32-bit integer. Result 1 reports that it was applied,
  // and the bucket sizing goes on with the capped value.
  if (T > 2147483647.0) {
    T = 2147483647.0;
    B = std::min(B, 1073741823.5);
    result = 1;
  }
  // The estimate is not allowed to fall below what the overviews of existing plants already
  // record.
  if (nodes_out != nullptr) *nodes_out = std::max(static_cast<int64_t>(max_nodes), static_cast<int64_t>(T));
  if (leaves_out != nullptr) *leaves_out = std::max(static_cast<int64_t>(max_leaves), static_cast<int64_t>(B));
  return result;
}

int kel_tree_init_n_hash_per_plant(KelContext *ctx, int32_t *buckets) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t nodes = 0;
  rc = KelTreeGuessMaxNodes(ctx, &nodes, nullptr, nullptr);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  int64_t b;
  int32_t kind = g->model_kind;
  if (kind == KEL_KIND_BOOST || kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING) {
    b = std::max<int64_t>(2, nodes / 4);
  } else {
    int64_t n = nodes;
    if (!(ctx->model_flags & 0x1000)) n /= 2;
    if (kind != KEL_KIND_BAGGING && kind != KEL_KIND_FOREST) n /= 2;
    // 51 nodes in a single tree without flag 0x1000 go to 25, then 12, then 3 buckets, raised to
    // 4. This sets chain length, not a limit on nodes, since KelTreeAllocMoreNodes can add
    // records.
    b = std::max<int64_t>(4, n / 4);
  }
  // The limit keeps 4 records per bucket within int32_t for one plant.
  if (b > INT32_MAX / 8) b = INT32_MAX / 8;
  if (buckets != nullptr) *buckets = static_cast<int32_t>(b);
  return 0;
}
