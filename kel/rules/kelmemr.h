// The candidate-rule memory: a fixed block of rule slots with a ranked list over them.  A split
// search reserves a slot, builds a rule there and has it ranked; the rule either takes its place
// (pushing the weakest out when the list is full) or is rejected and its slot freed.  Rules never
// move: only the 24-byte rank entries are relinked.  Header, entries and slots are reached by
// offsets, so the block can be copied or moved whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"
#include "kel/rules/kelrule.h"

constexpr uint32_t KEL_MEMR_TAG = 7983;
constexpr int64_t KEL_MEMR_HEADER_BYTES = 144;
constexpr int64_t KEL_MEMR_ENTRY_STRIDE = 24;

// Flags.
enum : uint16_t {
  KEL_MEMR_PVALUE = 0x01,
  KEL_MEMR_INPUTS_ADJUSTED = 0x02,
  KEL_MEMR_NO_WORTH_LIMIT = 0x04,
  KEL_MEMR_SURROGATE = 0x08,
  KEL_MEMR_DIVIDED = 0x10,
  KEL_MEMR_WORTH_RATIO = 0x20,
  KEL_MEMR_PRIMARY_FACTOR = 0x40,
};

// The adjustment bits are the p-value adjustments of the split search (KEL_ADJ_*).

struct KelMemrEntry {
  double ranking_worth;
  double worth;
  int16_t rank;
  int16_t next;
  int32_t input;
};
static_assert(sizeof(KelMemrEntry) == KEL_MEMR_ENTRY_STRIDE);

struct KelMemr {
  KelCapsuleHeader header;
  int32_t adjust_bits;
  uint16_t flags;
  int16_t slot_count;
  int16_t rule_limit;
  int16_t allocated_limit;
  int16_t surrogate_limit;
  int16_t branch_capacity;
  int16_t ranked;
  int16_t saved;
  int16_t offered;
  int16_t head;
  int16_t pending;
  int32_t caller1;
  int32_t caller2;
  int32_t nominal_cap;
  int32_t ordinal_cap;
  double worth_limit;
  double worth_ratio;
  double best_ranking_worth;
  double depth_offset;
  double primary_factor;
  int32_t criterion;
  uint64_t slot_size;
  uint64_t entries_offset;
  uint64_t entry_stride;
  uint64_t rules_offset;
};
static_assert(sizeof(KelMemr) == KEL_MEMR_HEADER_BYTES);
static_assert(offsetof(KelMemr, adjust_bits) == 16 && offsetof(KelMemr, worth_limit) == 64);

// Sizing and initialisation.
int kel_memr_rule_bytes(KelContext *ctx, int32_t branches, int32_t nominal_cap, int32_t ordinal_cap,
                        int64_t *slot_size);
int kel971(KelContext *ctx, int32_t branches, int32_t limit, int32_t nominal_cap, int32_t ordinal_cap,
           int64_t *bytes);
int kel979(void *block, KelContext *ctx, int32_t branches, int32_t limit, int32_t surrogate_limit,
           int32_t no_worth_limit, int32_t caller1, int32_t caller2, int32_t nominal_cap, int32_t ordinal_cap,
           int64_t length);
int kel980(KelMemr *memr, KelContext *ctx, int32_t limit, double depth_factor, int32_t caller1, int32_t caller2);
int kel982(KelMemr *memr, KelContext *ctx, double minimum_agreement, int32_t caller1, int32_t caller2);
int kel988(KelMemr *memr, double depth_factor);

// Reading.
int kel972(const KelMemr *memr, int32_t *ranked, int32_t *pending, int32_t *saved, int32_t *limit,
           int32_t *branches);
int kel977(KelMemr *memr, int32_t n, KelRule **rule, double *worth);
int kel978(const KelMemr *memr, int32_t n, int32_t *input, double *worth, double *ranking_worth);
int kel975(const KelMemr *memr, int32_t input, int32_t *rank);
int KelMemrGetRulePtrGivenX(KelMemr *memr, int32_t input, KelRule **rule, double *worth, int32_t *rank);
int kel973(const KelMemr *memr, int32_t *total);
int kel974(const KelMemr *memr, int32_t *branches);
int kel976(const KelMemr *memr, int64_t *total);
int KelMemrGetMaxCats(const KelMemr *memr, int32_t *largest, int32_t *ordinal_cap);

// Building and ranking.
int kel981(KelMemr *memr, int32_t kind, int32_t policy, int32_t categories, KelRule **rule);
// Lays out in `block` (`capacity` bytes) the empty rule that kel981 would lay out in a free slot,
// without taking one: a search on a worker thread builds its rule there, and kel_memr_offer_built
// later takes the slot and copies it in (its byte length in *bytes).  1: it would not fit a slot.
int kel_memr_rule_block(const KelMemr *memr, int32_t kind, int32_t policy, int32_t categories, void *block,
                        int64_t capacity, int64_t *bytes);
// kel981 with the rule built in `built` (laid out by kel_memr_rule_block) copied into the slot.
int kel_memr_offer_built(KelMemr *memr, int32_t kind, int32_t policy, int32_t categories, const KelRule *built);
int kel984(KelMemr *memr);
int kel986(KelContext *ctx, KelMemr *memr, int32_t a, int32_t b, int32_t c, double d, double divisor,
           int32_t *rank);
int kel970(KelMemr *memr, int32_t saved, double ranking_worth);
int kel987(KelMemr *memr);
int kel983(KelMemr *memr, int32_t n);
int KelMemrPurgeUnSaved(KelMemr *memr);
int kel985(KelMemr *memr, double factor, int32_t count);
int kel_memr_change_rank(KelMemr *memr, int32_t input, int32_t to_saved_end);
int KelMemrSaveGivenX(KelMemr *memr, int32_t input);
int kel989(KelMemr *memr, int32_t input);
