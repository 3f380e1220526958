// Tree store access: lookup, insertion, removal, capsule pointers and iteration in storage order.
#define DSUP_MODULE "keltree"
#include <cstring>

#include "kel/tree/kelneigh.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltreei.h"
#include "kel/tree/keltrov.h"

using namespace keltree;

namespace {

// What a lookup found. For a special slot only the flag and the offset are set; index, prev and
// pos stay at -1, so code that unlinks or follows a chain must first make sure that it has a node
// id.
struct Hit {
  bool special = false;
  bool second = false;   // the record lies in the second store
  int32_t index = -1;    // node record index
  int32_t prev = -1;     // index of the record before it in its chain, -1 when first
  int32_t pos = -1;      // bucket position in the head array of its area
  int64_t offset = 0;    // byte offset of the record
};

// Walks the chain of id in plant p.  0 found, 1 absent.  An index outside the valid range of the
// area is reported in the log and ends the walk: the id then counts as absent.
int walk(KelTree *t, int32_t id, int32_t p, int32_t first, Hit *h) {
  bool second = in_second(t, p);
  int32_t pos = bucket_position(t, id, p);
  // Only the id is compared along the chain; the plant enters through the bucket position. Both
  // stores share one index range: main records come first and second-store records follow from
  // main_used on.
  int32_t idx = heads(t, second)[pos];
  int32_t prev = -1;
  while (idx != KEL_TREE_CHAIN_END) {
    // The check comes before node() is used, so a damaged link is not followed to a record outside
    // the area.
    if (!index_valid(t, second, idx)) {
      int32_t limit = second ? t->main_used + t->second_used : t->main_used;
      xpslog("tree get offse: idx= %i, idx_limit_i=%i plant=%i id=%i key=%i first=%i", idx, limit, p, id, pos,
             first);
      if (prev >= 0) {
        KelTreeRecord *pr = node(t, prev);
        xpslog("     prev t->id = %i t->plant=%i t->idx=%i", pr->record_id, pr->record_plant, pr->next_index);
      }
      return 1;
    }
    KelTreeRecord *r = node(t, idx);
    if (r->record_id == id) {
      h->special = false;
      h->second = second;
      h->index = idx;
      h->prev = prev;
      h->pos = pos;
      h->offset = node_offset(t, idx);
      return 0;
    }
    prev = idx;
    idx = r->next_index;
  }
  return 1;
}

// The plant a thread's lookups start in instead of the current one (-1: the current one).
thread_local int32_t t_lookup_plant = -1;

// Looks id up in the current plant (plant >= 0 names it for this call; a thread may name its own,
// kel_tree_lookup_plant) and, with search, in the following plants.  0 found, 1 absent, negative:
// a plant outside the store.  Nothing of the store is written but the count of the notes of ids
// missing from their first plant: lookups on several threads read it together.
int lookup(KelTree *t, int32_t id, int32_t plant, bool search, Hit *h) {
  // A thread's own plant counts only while it lies inside the store; if the plant count has shrunk
  // below it, the lookup falls back to the current plant.
  int32_t current = t_lookup_plant >= 0 && t_lookup_plant < t->plant_count ? t_lookup_plant : t->current_plant;
  if (plant >= 0 && plant != current) {
    if (plant >= t->plant_count) return DSUP_RAISE(387);
    current = plant;
  }
  int result = 1;
  if (id < 0) {
    if (id >= -KEL_TREE_SPECIALS) {
      // Slot -1 becomes index 0, slot -2 index 1 and so on. Ids below -KEL_TREE_SPECIALS skip this
      // block and count as absent.
      int k = -id - 1;
      int64_t table = table_offset(t, id);
      h->special = true;
      // A slot with a per-plant table is read from the record of the plant. The exception is plant
      // 0 of a KEL_KIND_TREE model, whose structures stay in the special records even while the
      // second store is there.
      if (t->slot_per_plant[k] && table != 0 && !(current == 0 && t->tree_model_kind == KEL_KIND_TREE)) {
        h->offset = table + current * t->record_bytes;
      } else {
        h->offset = t->special_records_offset + k * t->record_bytes;
      }
      // A special slot counts as found even when it is empty, so callers have to test the capsule
      // and not just the result.
      result = 0;
    }
  } else if (node_area(t)) {
    int32_t start = current;
    bool first_second = in_second(t, start);
    int32_t first_pos = bucket_position(t, id, start);
    // The search only goes forward: with current plant 2 of 5 it tries plants 2, 3 and 4, and a
    // node that exists only in plant 0 or 1 is not found.
    for (int32_t p = start;; ++p) {
      if (walk(t, id, p, p == start ? KEL_TREE_ALL_PLANTS : first_pos, h) == 0) {
        result = 0;
        break;
      }
      if (!search || t->plant_count < 2) break;
      // The note is written only for the plant the search started in, and at most 100 times per
      // store, so that a long run does not flood the log.
      if (p == start && id > 0 && t->plant_miss_notes < 100) {
        xpslog("tree offset node %5i not in plant %4i", id, p);
        ++t->plant_miss_notes;
      }
      if (p + 1 >= t->plant_count) break;
      // The search ends when it would come back to the bucket it started in (same head array).
      if (in_second(t, p + 1) == first_second && bucket_position(t, id, p + 1) == first_pos) break;
    }
  }
  return result;
}

// The pointer is worked out from an offset into the store block, so it must not be kept across a
// call that can resize the store.
KelTreeRecord *hit_record(KelTree *t, const Hit &h) { return at(t, h.offset); }

}  // namespace

int kel_tree_get_offset(KelTree *tree, int32_t id, int32_t plant, int search, int64_t *offset,
                        int64_t *previous) {
  TREE_CHECK(tree);
  Hit h;
  int rc = lookup(tree, id, plant, search != 0, &h);
  if (rc < 0) return DSUP_TRACE(rc);
  if (offset != nullptr) *offset = rc == 0 ? h.offset : 0;
  if (previous != nullptr) {
    // 0 can stand for "no previous record" because the block begins with its header and no record
    // has offset 0. Special slots are in no chain and get their own marker.
    if (rc != 0) *previous = 0;
    else if (h.special) *previous = KEL_TREE_SPECIAL_PREV;
    else *previous = h.prev < 0 ? 0 : node_offset(tree, h.prev);
  }
  return rc;
}

int kel189(KelTree *t, int32_t id) {
  TREE_CHECK(t);
  // Id 0 is refused because a record_id of 0 marks a free record.
  if (id == 0 || id < -KEL_TREE_SPECIALS) return DSUP_RAISE(323);
  Hit h;
  // Only one plant is searched, so the same node id may exist once in each plant.
  int rc = lookup(t, id, -1, false, &h);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    // A special slot has its record from the start. Claiming an empty one only raises the id
    // count, while a filled slot or a node id already present is a duplicate.
    if (id > 0 || hit_record(t, h)->record_capsule != nullptr) return DSUP_RAISE(316);
    ++t->id_count;
    return 0;
  }
  if (!node_area(t)) return -374;  // no room yet: the caller grows the store and tries again
  int32_t p = t->current_plant;
  bool second = in_second(t, p);
  int32_t idx = -1;
  if (!second) {
    // Fewer live records than used ones means that kel181 or kel195 left a gap. The scan runs only
    // then and takes the first free record; otherwise the next fresh one is used.
    if (t->main_live < t->main_used) {
      for (int32_t i = 0; i < t->main_used; ++i) {
        if (node(t, i)->record_id == 0) {
          idx = i;
          break;
        }
      }
    }
    if (idx < 0) {
      if (t->tree_flags & KEL_TREE_HAS_CV) {
        // With the second store behind it the main area cannot take fresh records: their indexes
        // would overlap those of the second store.
        return DSUP_RAISE(387);
      }
      if (t->main_used >= t->main_capacity) return -374;
      idx = t->main_used++;
    }
    ++t->main_live;
  } else {
    if (t->second_live < t->second_used) {
      for (int32_t i = t->main_used; i < t->main_used + t->second_used; ++i) {
        if (node(t, i)->record_id == 0) {
          idx = i;
          break;
        }
      }
    }
    if (idx < 0) {
      if (t->second_used >= t->second_capacity) return -374;
      // Indexes of the second store continue behind the main records: with main_used 5 and
      // second_used 2 the new record gets index 7, and second_used becomes 3.
      idx = t->main_used + t->second_used++;
    }
    ++t->second_live;
  }
  KelTreeRecord *r = node(t, idx);
  int32_t pos = bucket_position(t, id, p);
  int32_t *hd = heads(t, second);
  r->record_id = id;
  r->record_plant = p;
  r->zero_word = 0;
  r->record_capsule = nullptr;
  // The record goes in at the head of its chain, so a walk meets the newest id of a bucket first.
  // Every error return lies above, so a failed call leaves counts and chains as they were.
  r->next_index = hd[pos];
  hd[pos] = idx;
  ++t->id_count;
  return 0;
}

int kel190(KelTree *t, int32_t id, void *capsule) {
  TREE_CHECK(t);
  Hit h;
  // The search goes on to later plants, so an id missing from the current plant has its capsule
  // set in the first following plant that holds it. The old pointer is overwritten, not freed.
  int rc = lookup(t, id, -1, true, &h);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(323);
  hit_record(t, h)->record_capsule = capsule;
  return 0;
}

namespace {

int get_capsule(KelTree *t, int32_t id, int32_t plant, bool fallback, void **capsule) {
  if (capsule != nullptr) *capsule = nullptr;
  Hit h;
  // Naming a plant confines the lookup to it; only a negative plant lets the search go on to the
  // following ones.
  bool search = plant < 0;
  int rc = lookup(t, id, plant, search, &h);
  if (rc < 0) return DSUP_TRACE(rc);
  void *c = rc == 0 ? hit_record(t, h)->record_capsule : nullptr;
  // An empty real target slot is answered with the capsule of the target slot. kel196 turns this
  // off for callers that must know whether the slot itself is filled.
  if (c == nullptr && fallback && id == KEL_SLOT_REAL_TARGET) {
    rc = lookup(t, KEL_SLOT_TARGET, plant, search, &h);
    if (rc < 0) return DSUP_TRACE(rc);
    c = rc == 0 ? hit_record(t, h)->record_capsule : nullptr;
  }
  if (c == nullptr) return 1;
  if (capsule != nullptr) *capsule = c;
  return 0;
}

}  // namespace

// The setting holds for the calling thread until it is changed; pass -1 to go back to the current
// plant of the store.
void kel_tree_lookup_plant(int32_t plant) { t_lookup_plant = plant; }

int kel183(KelTree *t, int32_t id, void **capsule) {
  TREE_CHECK(t);
  return get_capsule(t, id, -1, true, capsule);
}

int KelTreeGetCapPtr(KelTree *t, int32_t id, int32_t plant, void **capsule) {
  TREE_CHECK(t);
  return get_capsule(t, id, plant, true, capsule);
}

int kel196(KelTree *t, int32_t id, void **capsule) {
  TREE_CHECK(t);
  return get_capsule(t, id, -1, false, capsule);
}

// Tells a missing id (result 1) from a known id without a capsule (result 0, flag 0); the capsule
// getters return 1 for both.
int kel185(KelTree *t, int32_t id, int32_t plant, int32_t *flag) {
  TREE_CHECK(t);
  if (flag != nullptr) *flag = 0;
  Hit h;
  int rc = lookup(t, id, plant, plant < 0, &h);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 1;
  if (flag != nullptr) *flag = hit_record(t, h)->record_capsule != nullptr ? 1 : 0;
  return 0;
}

int kel197(KelTree *t, int32_t id, KelNgen **statistics) {
  TREE_CHECK(t);
  if (statistics != nullptr) *statistics = nullptr;
  void *cap = nullptr;
  int rc = get_capsule(t, id, -1, true, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  return DSUP_TRACE(kel160(static_cast<KelNode *>(cap), statistics));
}

int kel198(KelTree *t, KelTrov **overview) {
  TREE_CHECK(t);
  if (overview != nullptr) *overview = nullptr;
  void *cap = nullptr;
  int rc = get_capsule(t, KEL_SLOT_OVERVIEW, -1, false, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel963(cap, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (overview != nullptr) *overview = v;
  return 0;
}

int kel181(KelTree *t, int32_t id) {
  TREE_CHECK(t);
  Hit h;
  int rc = lookup(t, id, -1, true, &h);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(387);
  KelTreeRecord *r = hit_record(t, h);
  // The capsule must be detached first, with kel190 and a null pointer; removing the record would
  // otherwise lose the only pointer the store has to it.
  if (r->record_capsule != nullptr) return DSUP_RAISE(387);
  if (id > 0) {
    if (h.prev >= 0) node(t, h.prev)->next_index = r->next_index;
    else heads(t, h.second)[h.pos] = r->next_index;
    // The record stays below the used count, where kel189 can take it again. The other records
    // keep their indexes, and the chains that refer to them stay valid.
    r->record_id = 0;
    r->next_index = KEL_TREE_CHAIN_END;
    if (h.second) --t->second_live;
    else --t->main_live;
  }
  --t->id_count;
  return 0;
}

int kel195(KelTree *t, int32_t *main_live, int32_t *second_live) {
  TREE_CHECK(t);
  for (int area = 0; area < 2; ++area) {
    bool second = area == 1;
    if (second && !(t->tree_flags & KEL_TREE_HAS_CV)) break;
    int32_t *hd = heads(t, second);
    int32_t count = second ? t->second_head_count : t->main_head_count;
    if (hd == nullptr) continue;
    for (int32_t pos = 0; pos < count; ++pos) {
      int32_t prev = -1, idx = hd[pos];
      while (idx != KEL_TREE_CHAIN_END && index_valid(t, second, idx)) {
        KelTreeRecord *r = node(t, idx);
        // The link is read before the record is cleared, because clearing overwrites next_index
        // and the walk could not go on.
        int32_t next = r->next_index;
        if (r->record_id > 0 && r->record_capsule == nullptr) {
          if (prev >= 0) node(t, prev)->next_index = next;
          else hd[pos] = next;
          r->record_id = 0;
          r->next_index = KEL_TREE_CHAIN_END;
          --t->id_count;
          if (second) --t->second_live;
          else --t->main_live;
        } else {
          // prev moves only over records that stay, so several removals in a row all relink from
          // the last kept record or from the head.
          prev = idx;
        }
        idx = next;
      }
    }
  }
  if (main_live != nullptr) *main_live = t->main_live;
  if (second_live != nullptr) *second_live = t->second_live;
  return 0;
}

int kel179(KelTree *t, int32_t plant) {
  TREE_CHECK(t);
  if (plant < 0 || plant >= t->plant_count) return DSUP_RAISE(387);
  t->current_plant = plant;
  return 0;
}

int kel184(KelTree *t, int32_t *ids, int32_t *main_live, int32_t *second_live, int32_t *plants) {
  TREE_CHECK(t);
  if (ids != nullptr) *ids = t->id_count;
  if (main_live != nullptr) *main_live = t->main_live;
  // INT32_MIN tells a store without a second area from one whose second area is empty.
  if (second_live != nullptr)
    *second_live = (t->tree_flags & KEL_TREE_HAS_CV) ? t->second_live : INT32_MIN;
  if (plants != nullptr) *plants = t->plant_count;
  return 0;
}

int kel191(KelTree *t, int64_t *length, int64_t *end) {
  TREE_CHECK(t);
  if (length != nullptr) *length = static_cast<int64_t>(t->header.byte_length);
  // The end follows the used count, not the live count or the capacity, so freed records in
  // between are included and spare room behind is not.
  if (end != nullptr) {
    if (t->tree_flags & KEL_TREE_HAS_CV) *end = t->second_records_offset + t->second_used * t->record_bytes;
    else if (node_area(t)) *end = t->main_records_offset + t->main_used * t->record_bytes;
    else *end = t->main_heads_offset;
  }
  return 0;
}

int kel_tree_next_sub(KelTree *t, int32_t after, int32_t plant, int32_t *id, void **capsule) {
  TREE_CHECK(t);
  if (id != nullptr) *id = 0;
  if (capsule != nullptr) *capsule = nullptr;
  if (after < 0) return DSUP_RAISE(323);
  // Nothing to visit: no node at all (the second store counts too, its plants may hold nodes while
  // plant 0 is empty).
  int32_t live = t->main_live + ((t->tree_flags & KEL_TREE_HAS_CV) ? t->second_live : 0);
  if (live <= 0 || !node_area(t)) return 1;
  bool all = plant == KEL_TREE_ALL_PLANTS;
  // The current plant is changed for the walk, because in_second() and lookup() work from it, and
  // is put back before each later return.
  int32_t saved = t->current_plant;
  if (!all) {
    if (plant < 0) plant = saved;
    if (plant >= t->plant_count) return DSUP_RAISE(387);
    t->current_plant = plant;
  } else if (after != 0 && t->iteration_plant >= 0 && t->iteration_plant < t->plant_count) {
    // An id can occur in several plants, so a walk over all plants remembers where its last record
    // lay. The store has one such memory, so two of these walks must not be interleaved.
    t->current_plant = t->iteration_plant;
  }
  int32_t p = t->current_plant;
  bool second = in_second(t, p);
  int32_t lo, hi;
  if (!all) {
    int32_t b = bucket_count(t, second);
    // The second store has no buckets for plant 0, so its plants count from 1: with 8 buckets per
    // plant, plant 2 owns positions 8 to 15.
    lo = (second ? p - 1 : p) * b;
    hi = lo + b;
  } else {
    lo = 0;
    hi = second ? t->second_head_count : t->main_head_count;
  }
  int32_t bucket = lo - 1, cand = KEL_TREE_CHAIN_END;
  if (after != 0) {
    // The walk resumes from the record of the last id, so that id must still be present. A caller
    // that removes nodes has to fetch the next id before it removes the current one.
    Hit h;
    int rc = lookup(t, after, -1, false, &h);
    if (rc != 0) {
      t->current_plant = saved;
      return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(318);
    }
    cand = node(t, h.index)->next_index;
    bucket = h.pos;
  }
  int result = 1;
  for (;;) {
    while (cand == KEL_TREE_CHAIN_END) {
      if (++bucket >= hi) {
        if (all && !second && (t->tree_flags & KEL_TREE_HAS_CV)) {
          // When the main buckets run out, a walk over all plants goes on with the second store.
          // The bucket restarts at -1 so that the increment above lands on 0.
          second = true;
          t->current_plant = 1;
          lo = 0;
          hi = t->second_head_count;
          bucket = -1;
          continue;
        }
        break;
      }
      cand = heads(t, second)[bucket];
    }
    if (cand == KEL_TREE_CHAIN_END) break;
    if (!index_valid(t, second, cand)) {
      // A damaged chain: what lies beyond it cannot be reached safely.
      cand = KEL_TREE_CHAIN_END;
      continue;
    }
    KelTreeRecord *r = node(t, cand);
    // Records of another plant met in a chain are passed over, so a walk of one plant reports only
    // its own nodes.
    if (!all && r->record_plant != plant) {
      cand = r->next_index;
      continue;
    }
    if (id != nullptr) *id = r->record_id;
    if (capsule != nullptr) *capsule = r->record_capsule;
    if (all) t->iteration_plant = r->record_plant;
    result = 0;
    break;
  }
  t->current_plant = saved;
  return result;
}

// Visits the nodes of all plants; kel188 stays in the current plant and kel18a in a given one. In
// each, after = 0 starts the walk and a result of 1 ends it.
int kel187(KelTree *t, int32_t after, int32_t *id, void **capsule) {
  int rc = kel_tree_next_sub(t, after, KEL_TREE_ALL_PLANTS, id, capsule);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

int kel188(KelTree *t, int32_t after, int32_t *id, void **capsule) {
  int rc = kel_tree_next_sub(t, after, -1, id, capsule);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

int kel18a(KelTree *t, int32_t after, int32_t plant, int32_t *id, void **capsule) {
  int rc = kel_tree_next_sub(t, after, plant, id, capsule);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

KelTree *kel_tree_get_ptr(void *pointer) {
  return static_cast<KelTree *>(kel_capsule_get_ptr(pointer, KEL_TREE_TAG, DSUP_MODULE, __LINE__));
}

int kel182() { return 0; }
