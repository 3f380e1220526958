// Variables and levels: the variable set with its name hash, the level tables of class variables,
// the variable coder and the new-variable record.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "kel/kel.h"

// ----- variable set (module kelvset) ---------------------------------------------------------------
constexpr uint32_t KEL_VSET_TAG = 32329;
constexpr int64_t KEL_VSET_HEADER_BYTES = 2800;
constexpr int64_t KEL_VSET_ENTRY_BYTES = 616;
constexpr int KEL_VSET_BUCKETS = 317;
constexpr int KEL_VSET_SUBSLOTS = 37;
constexpr int KEL_VSET_SLOTS = 7;

// Entry flags.
enum : uint32_t {
  KEL_VAR_SPLIT_INPUT = 0x10,
  KEL_VAR_MODEL_INPUT = 0x20,
  KEL_VAR_INPUT = 0x30,
  KEL_VAR_SPLIT_AT_VALUES = 0x40,
  KEL_VAR_SPLIT_BETWEEN = 0x80,
  KEL_VAR_HAS_MISSING = 0x100,
  KEL_VAR_PSEUDO = 0x200,
  KEL_VAR_PSEUDO_ALLELE = 0x400,
  KEL_VAR_IMPUTE = 0x800,
  KEL_VAR_MEAN = 0x1000,
  KEL_VAR_BINARY = 0x2000,  // the statements declared it LEVEL=BINARY (a nominal variable of two levels)
};

// Header flags.
enum : uint16_t {
  KEL_VSET_DEBUG = 0x1,
  KEL_VSET_RANKED = 0x2,
  KEL_VSET_DEBUG2 = 0x4,
  KEL_VSET_PRICE_GROUPS = 0x8,
  KEL_VSET_MAXBRANCH_CACHED = 0x100,
  KEL_VSET_POLICIES_RESOLVED = 0x200,
  KEL_VSET_ROLES_SAVED = 0x400,  // every entry's savedRole holds its role from before a node-model search
};

struct KelVsetBucket {
  int32_t count;
  int32_t head;
};

struct KelVariableSet {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t variableCount;
  int32_t slotCount[KEL_VSET_SLOTS];
  int32_t rolePosition[9];  // roles 1, 2, 4, 6, 11, 8, 9, 17, 10
  int32_t firstAlleleVariable;
  int32_t rolePosition2[3];  // roles 21, 23, 20
  int32_t countedVariableTotal;
  int32_t reservedCount;
  int32_t decisionVariableCount;
  int32_t alleleVariableCount;
  int32_t role12Count;
  int32_t pricedVariableCount;
  int32_t inputCount;
  int32_t splitInputCount;
  int32_t modelInputCount;
  int32_t untypedCount;
  int32_t nominalInputCount;
  int32_t ordinalInputCount;
  int32_t rejectedCount;
  int32_t maxNominalLevels;
  int32_t maxOrdinalLevels;
  int32_t targetLevelCount;
  int32_t maxRole12Levels;
  int32_t highestUsedVariable;
  int32_t maxBranchesOverInputs;
  int32_t groupHead[8];
  int16_t maxPriceGroup;
  double defaultPrice;
  double priceSpan;
  double halfMinPriceGap;
  uint64_t entryAreaOffset;
  uint64_t entrySize;
  int32_t nextSubtableBase;
  KelVsetBucket bucket[KEL_VSET_BUCKETS];
};
static_assert(sizeof(KelVariableSet) <= KEL_VSET_HEADER_BYTES);

struct KelVariableEntry {
  uint32_t flags;
  int32_t level;
  int32_t role;
  int32_t slotPosition[KEL_VSET_SLOTS];
  int32_t slotRawLength[KEL_VSET_SLOTS];
  int32_t slotFormattedWidth[KEL_VSET_SLOTS];
  int32_t auxIndex;
  int32_t nameLength;
  int32_t labelLength;
  char name[32];
  char label[256];
  char formatText[40];
  char secondFormatText[40];
  int32_t formatTextLength;
  int32_t secondFormatTextLength;
  int32_t missingPolicy;
  double imputeValue;
  int32_t binVariable;
  int32_t priceGroup;
  int32_t priceRank;
  int32_t nextInGroup;
  double price;
  int32_t primarySplitCount;
  double intervalMin;
  double intervalMax;
  int64_t statCount;
  double statWeight;
  double statMean;
  int32_t changeCount;
  int32_t minCategorySize;
  int32_t parameter80;
  int32_t splitPrecision;
  int32_t splitPrecisionCode;
  int32_t maxBranches;
  void *levelTable;
  int32_t hashNext;
  int32_t subBucketCount;
  int32_t subBucketHead;
  int32_t savedRole;  // role kept by kel644 while a node-model search changes roles; kel646 puts it back
};
static_assert(sizeof(KelVariableEntry) == KEL_VSET_ENTRY_BYTES);

// The no-price sentinel and the interval sentinels (bits 0xDFF0000000000087 and 0x5FF0000000000087).
double kel_vset_no_price();
double kel_vset_high_sentinel();

// Construction and capacity.
int kel640(int64_t n, int64_t *out_bytes);
int kel670(void *block, int64_t bytes);
int kel690(KelVariableSet *set, int64_t *capacity, int64_t *used, int64_t *free_entries);
int kel692(KelVariableSet *set, int64_t bytes);
int kel691(KelVariableSet *set, int64_t bytes);
int kel_vset_size_up_down(KelVariableSet *set, int64_t bytes);
KelVariableSet *kel_vset_get_ptr(const void *p);
int kel_vset_dump_hash_tables(KelVariableSet *set);
// Registration and lookup by name.
int kel674(KelVariableSet *set, int32_t len, const char *name, int32_t *out);
int kel651(KelVariableSet *set, int32_t len, const char *name, int32_t *out);
int KelVsetGetIdOrRegister(KelContext *ctx, int32_t len, const char *name, int pseudo, int32_t *out);
int kel_vset_hash_name(int32_t len, const char *name, int kind);
int kel_vset_alloc_var(KelVariableSet *set, int32_t *out);
// Lookup by role and position.
int kel653(KelVariableSet *set, int32_t role, int32_t *out);
int kel652(KelVariableSet *set, int32_t role, int32_t k, int32_t *out);
int kel669(KelVariableSet *set, int32_t v, int32_t slot, int32_t *out);
int kel655(KelVariableSet *set, int32_t v, int32_t slot, int32_t *raw_length, int32_t *formatted_width, int32_t *aux);
int kel656(KelVariableSet *set, int32_t v, int32_t *raw_length, int32_t *formatted_width);
int kel657(KelVariableSet *set, int32_t role, int32_t slot, int32_t *raw_length, int32_t *formatted_width);
int kel660(KelVariableSet *set, int32_t k, int32_t *out);
int kel663(KelVariableSet *set, int32_t v, int32_t name_width, int32_t *name_length, char *name,
           int32_t label_width, int32_t *label_length, char *label);
// Header counts.
int kel661(KelVariableSet *set, int32_t *nominal_inputs, int32_t *ordinal_inputs, int32_t *max_nominal_levels,
           int32_t *max_ordinal_levels, int32_t *target_levels, int32_t *role12_count, int32_t *max_role12_levels);
// The fifth output is the number of role-15 inputs (split and model inputs at once).
int kel662(KelVariableSet *set, int32_t *inputs, int32_t *max_branches, int32_t *decision_variables,
           int32_t *split_inputs, int32_t *inputs_less_split_model, int32_t *model_inputs, int32_t *highest_used,
           int32_t *reserved);
int kel666(KelVariableSet *set, int32_t *max_price_group, double *default_price, double *price_span,
           double *half_min_price_gap);
int kel66a(KelVariableSet *set, int32_t *out);
int KelVsetGetNTypeEnd(KelVariableSet *set, int32_t *out);
int kelv48(KelVariableSet *set, int32_t *out);
// Role and level.
int kel687(KelVariableSet *set, int32_t v, int32_t role);
int kel688(KelVariableSet *set, int32_t v, int32_t level);
int kel667(KelVariableSet *set, int32_t v, int32_t *out);
int kel668(KelVariableSet *set, int32_t v, int32_t *out);
// Entry accessors.
int kel647(KelVariableSet *set, int32_t v, void **out);
int kel675(KelVariableSet *set, int32_t v, void *table);
int kel65a(KelVariableSet *set, int32_t v, int32_t *out);
int kel67b(KelVariableSet *set, int32_t v, int32_t bin_variable);
int kel672(KelVariableSet *set, int32_t v);
int kel67a(KelVariableSet *set, int32_t v, int32_t *out);
int kel68a(KelVariableSet *set, int32_t v);
int kel68b(KelVariableSet *set, int32_t v);
int kel659(KelVariableSet *set, int32_t v, int32_t *policy, int32_t *has_missing);
int kel684(KelVariableSet *set, int32_t v, int32_t policy);
int kel694(KelVariableSet *set, int32_t v);
int kelv41(KelVariableSet *set, int32_t v, int32_t *out);
int kelv42(KelVariableSet *set, int32_t v, int32_t *out);
int kelv43(KelVariableSet *set, int32_t v, int32_t *out);
int kelv46(KelVariableSet *set, int32_t v, int32_t *out);
int kelv47(KelVariableSet *set, int32_t v, int32_t *out);
int kelv49(KelVariableSet *set, int32_t v, int32_t *out);
int kelv51(KelVariableSet *set, int32_t v, int32_t value);
int kelv52(KelVariableSet *set, int32_t v, int32_t value);
int kelv53(KelVariableSet *set, int32_t v, int32_t value);
int kelv56(KelVariableSet *set, int32_t v, int32_t value);
int kelv57(KelVariableSet *set, int32_t v, int32_t value);
int kelv58(KelVariableSet *set, int32_t v);
// LEVEL=BINARY: marks the variable; after the levels are counted, a warning names each marked
// variable that has more than two levels (it is used as the nominal variable it is).
int kel_vset_mark_binary(KelVariableSet *set, int32_t v);
int kel_vset_warn_binary(KelContext *ctx);
int kel681(KelVariableSet *set, int32_t v, int32_t slot, int32_t raw_length);
int kel682(KelVariableSet *set, int32_t v, int32_t slot, int32_t formatted_width);
int kel676(KelVariableSet *set, int32_t v, int32_t aux);
int KelVsetGetNPrimary(KelVariableSet *set, int32_t v, int32_t *out);
int KelVsetSetNPrimary(KelVariableSet *set, int32_t v, int32_t count);
int KelVsetAccumNPrimary(KelVariableSet *set, int32_t v, int32_t amount);
int kel680(KelVariableSet *set, int32_t v, int32_t len, const char *label);
// Saving every variable's role before a node-model search changes roles, and putting them back after
// it: -316 when roles are already saved (kel644) or were never saved (kel646).
int kel644(KelVariableSet *set);
int kel646(KelVariableSet *set);

// Role resolution, recount and data-set slots.
int kel643(KelVariableSet *set, int32_t role, int32_t level);
int kel641(KelVariableSet *set);
int kel645(KelVariableSet *set);
int kel67r(KelVariableSet *set, int32_t policy);
int kel689(KelVariableSet *set, int32_t v, int32_t slot, int32_t position);
int kel671(KelVariableSet *set, int32_t slot);
int kel642(KelVariableSet *set, int32_t slot);
int KelVsetRegisterPseudoAllele(KelVariableSet *set, int32_t len, const char *name, int32_t gene);
int KelVsetGetAlleleGivenGene(KelVariableSet *set, int32_t gene, int32_t *out);
int KelVsetGetGeneCount(KelVariableSet *set, int32_t *out);

// Interval statistics and imputation values.
int KelVsetIntStatBegin(KelVariableSet *set);
int KelVsetIntStatAccum(KelVariableSet *set, int32_t v, double weight, double value);
// A variable's entry, for a pass that adds many values to its interval statistics: the set and the
// number are checked once (-390, -317), and the entry stays where it is while no variable is added.
int KelVsetIntStatEntry(KelVariableSet *set, int32_t v, KelVariableEntry **out);
// Adds one value to the interval statistics of an entry so taken (what KelVsetIntStatAccum does).
inline void KelVsetIntStatAdd(KelVariableEntry *e, double weight, double value) {
  if (e->level != 2) return;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits >> 48) == 0xFFFFu) {  // a missing value only marks the variable
    e->flags |= KEL_VAR_HAS_MISSING;
    return;
  }
  if (e->statCount == 0) {
    e->intervalMin = e->intervalMax = value;
  } else {
    if (value > e->intervalMax) e->intervalMax = value;
    if (value < e->intervalMin) e->intervalMin = value;
  }
  ++e->statCount;
  e->statWeight += weight;
  e->statMean += weight * value;
}
int KelVsetIntStatEnd(KelVariableSet *set);
int KelVsetIntStatImputeAverage(KelVariableSet *set);
int KelVsetIntStatGet(KelVariableSet *set, int32_t v, int64_t *count, double *weight, double *mean);
int KelVsetIntStatSet(KelVariableSet *set, int32_t v, int64_t count, double weight, double mean);
int KelVsetGetImputeValue(KelVariableSet *set, int32_t v, double *out);
int KelVsetSetImputeValue(KelVariableSet *set, int32_t v, double value);
int kel658(KelVariableSet *set, int32_t v, double *minimum, double *maximum);
int kel683(KelVariableSet *set, int32_t v, double minimum, double maximum);
int KelVsetGetMaxRange(KelVariableSet *set, double *out);

// Prices and ranking by price.
int kel685(KelVariableSet *set, int32_t v, double price);
int kel686(KelVariableSet *set, double price);
int kel695(KelVariableSet *set, int32_t v);
int kel665(KelVariableSet *set, int32_t v, double *price, int32_t *group);
int kel678(KelVariableSet *set, int32_t v, int32_t group);
int kel_vset_rank_by_price(KelVariableSet *set);
int kel648(KelVariableSet *set, int32_t group, double level, int32_t *out);
int kel664(KelVariableSet *set, int32_t v, int32_t *out);
// The price-chain member after v (kel664 answers a member with itself): -1 at the end of the chain.
int kel_vset_chain_next(KelVariableSet *set, int32_t v, int32_t *out);

// Format texts.
struct KelFormatDescriptor {
  int32_t kind;  // 1 numeric, 2 character
  char name[32];
  int32_t nameLength;
  int32_t width;
  int32_t decimals;
  int64_t handle;
};
int kel650(KelVariableSet *set, int32_t v, int32_t width, char *buffer, int32_t *length);
int kel654(KelVariableSet *set, int32_t v, int32_t width, char *buffer, int32_t *length);
int kel677(KelVariableSet *set, int32_t v, int32_t n, const char *text);
int kel679(KelVariableSet *set, int32_t v, int32_t n, const char *text);
int kel673(const KelFormatDescriptor *d, int32_t width, char *buffer, int32_t *length);
int kel693(int32_t len, const char *text, KelFormatDescriptor *d);
int kel69a(KelVariableSet *set, int32_t v, KelFormatDescriptor *d);
int kel696(KelVariableSet *set, int32_t v, VekDataSet *ds, int32_t *position);

// ----- level table (module kelvchr) -----------------------------------------------------------------
constexpr uint32_t KEL_VCHR_TAG = 29654;
enum : uint32_t {
  KEL_VCHR_COUNTS = 0x0001,
  KEL_VCHR_MISSING_LEVEL = 0x0002,
  KEL_VCHR_NO_ENTER = 0x0004,
  KEL_VCHR_TRANSLATION = 0x0008,
  KEL_VCHR_ORDER = 0x0010,
  KEL_VCHR_ORDER_IN_FORCE = 0x0020,
  KEL_VCHR_UNFORMATTED_NUMBER = 0x0040,
  KEL_VCHR_UNFORMATTED_TEXT = 0x0080,
  KEL_VCHR_NORMALISE = 0x0100,
  KEL_VCHR_VERBATIM = 0x0200,
  KEL_VCHR_FINAL = 0x0400,
  KEL_VCHR_ORDER_FROZEN = 0x0800,
  KEL_VCHR_WEIGHT_ORDER_VALID = 0x1000,
};
constexpr int KEL_VCHR_BUCKETS = 61;
constexpr int32_t KEL_VCHR_MAX_LEVELS = 32766;

struct KelLevelTable {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t capacity;
  int32_t levelCount;
  int32_t longestVerbatim;
  int32_t longestKey;
  double totalWeight;
  int64_t bucketOffset;
  int64_t chainOffset;
  int64_t keyLengthOffset;
  int64_t keyOffsetOffset;
  int64_t verbatimLengthOffset;
  int64_t verbatimOffsetOffset;
  int64_t unformattedLengthOffset;
  int64_t unformattedOffsetOffset;
  int64_t codeOfSlotOffset;
  int64_t slotOfCodeOffset;
  int64_t unformattedNumberOffset;
  int64_t frequencyOffset;
  int64_t weightOffset;
  int64_t weightOrderOffset;
  int64_t translationOffset;
  int64_t poolOffset;
  int64_t poolSize;
  int64_t poolUsed;
};
static_assert(sizeof(KelLevelTable) == 192);

// A memo of one level table's lookups (kel613): the codes of texts found, by the text's bytes, so
// that a text met again is neither normalised nor hashed again.  Texts of 1 to KEL_VCHR_MEMO_TEXT
// bytes; longer ones, and every text of a table with an order in force, are looked up each time.
// A memo holds for one table while its block, flags and level count stay as they were, and starts
// again when one of them changes; a zero-filled memo is empty.  It serves one pass over the rows:
// it must be cleared before a table it knows may be freed.  The memo finds what kel613 finds, with
// the same result.
constexpr int32_t KEL_VCHR_MEMO_TEXT = 16;
constexpr int KEL_VCHR_MEMO_BITS = 6;
struct KelLevelMemo {
  const KelLevelTable *table;
  uint32_t flags;
  int32_t levels;
  struct Entry {
    uint64_t head, tail;  // the text's first 16 bytes, zero filled
    double code;
    int32_t length;       // 0: the entry is empty
    int32_t unused;
  } entries[1 << KEL_VCHR_MEMO_BITS];
};
void kel_vchr_memo_clear(KelLevelMemo *memo);
int kel_vchr_memo_find(KelLevelMemo *memo, KelLevelTable *table, const char *text, int32_t len, double *code);
// The memo's key of a text of 1 to KEL_VCHR_MEMO_TEXT bytes: its first 16 bytes, zero filled, as
// two words (least significant byte first), read in at most two loads each, some of whose bytes
// overlap and are shifted out.
inline void kel_vchr_memo_key(const char *text, int32_t len, uint64_t *head, uint64_t *tail) {
  static_assert(std::endian::native == std::endian::little);
  auto load8 = [](const char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return uint64_t{v};
  };
  if (len >= 8) {
    *head = load8(text);
    *tail = len > 8 ? load8(text + len - 8) >> (8 * (16 - len)) : 0;
  } else if (len >= 4) {
    *head = load4(text) | ((load4(text + len - 4) >> (8 * (8 - len))) << 32);
    *tail = 0;
  } else {
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    uint64_t h = u[0];
    if (len > 1) h |= uint64_t{u[1]} << 8;
    if (len > 2) h |= uint64_t{u[2]} << 16;
    *head = h;
    *tail = 0;
  }
}
// The memo's two places for a key.
inline uint64_t kel_vchr_memo_place(uint64_t head, uint64_t tail, int32_t len) {
  const uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ static_cast<uint64_t>(len);
  return (h * 0x9E3779B97F4A7C15ull) >> (64 - KEL_VCHR_MEMO_BITS);
}
// The code the memo holds for a text (true), as kel_vchr_memo_find gives it from the memo; false
// when the memo does not hold it, and nothing is changed: kel_vchr_memo_find then looks it up.
// Inline, for the passes that look up a value of every row.
inline bool kel_vchr_memo_known(const KelLevelMemo *memo, const KelLevelTable *table, const char *text, int32_t len,
                                double *code) {
  if (text == nullptr || len <= 0 || len > KEL_VCHR_MEMO_TEXT) return false;
  if (memo->table != table || memo->flags != table->flags || memo->levels != table->levelCount) return false;
  uint64_t head = 0, tail = 0;
  kel_vchr_memo_key(text, len, &head, &tail);
  const uint64_t i = kel_vchr_memo_place(head, tail, len);
  const KelLevelMemo::Entry *k = &memo->entries[i];
  if (!(k->length == len && k->head == head && k->tail == tail)) {
    k = &memo->entries[i ^ 1];
    if (!(k->length == len && k->head == head && k->tail == tail)) return false;
  }
  *code = k->code;
  return true;
}

int kel600(int32_t n, int32_t flags, int32_t width, int64_t *out_bytes);
int kel621(void *memory, int64_t bytes, int32_t flags, int32_t width);
int kel613(KelLevelTable *t, const char *text, int32_t len, double *code);
// A text's code in a table through its memo (null: the table itself), as kel613 finds it: the memo's
// code inline when it holds the text, else kel_vchr_memo_find.
inline int kel_vchr_memo_lookup(KelLevelMemo *memo, KelLevelTable *table, const char *text, int32_t len, double *code) {
  if (memo == nullptr) return kel613(table, text, len, code);
  if (kel_vchr_memo_known(memo, table, text, len, code)) return 0;
  return kel_vchr_memo_find(memo, table, text, len, code);
}
int kel601(KelLevelTable *t, const char *text, int32_t len, double *code);
int kel603(KelLevelTable *t, const char *text, int32_t len, double *code);
int kel609(KelLevelTable *t, double code, int32_t buflen, char *buffer, int32_t *length);
int kel611(KelLevelTable *t, double code, int32_t buflen, char *buffer, int32_t *length);
int kel610(KelLevelTable *t, double code, const char **text, int32_t *length);
int kel612(KelLevelTable *t, double code, const char **text, int32_t *length);
int kel618(KelLevelTable *t, double code, const char **text, int32_t *length);
int kel619(KelLevelTable *t, int32_t *level_count, double *total_weight, int32_t *longest_verbatim,
           int32_t *longest_key);
int kel615(KelLevelTable *t, int32_t *flags);
int kel620(KelLevelTable *t);
// The level table of the target (null when the target has none).
int kel_vars_target_levels(KelVariableSet *set, KelLevelTable **out);
// Internal operations of the module.
KelLevelTable *kel_vchr_get_ptr(const void *p);
int kel_vchr_char_find(KelLevelTable *t, const char *text, int32_t len, double *code);
int kel_vchr_char_enter(KelLevelTable *t, const char *text, int32_t len, double *code);
int kel_vchr_redimension(KelLevelTable *t, int32_t n);
int kel_vchr_hash(const char *key, int32_t len);
int kel_vchr_hash_char(int c);
int kel_vchr_get_size_coefficients(uint32_t flags, int64_t *fixed, int64_t *per_slot);
int kel_vchr_dimension(uint32_t flags, int64_t bytes, int32_t width, int32_t *capacity);
int kel_vchr_dimension_d(uint32_t flags, int64_t bytes, double width, int64_t *capacity);
int kel_vchr_increase_buffer_idx(KelLevelTable *t, int64_t d);
int kel_vchr_code_sub(KelLevelTable *t, const char *text, int32_t len, int strip, int enter, double *code);
int kel_vchr_decode_sub(KelLevelTable *t, double code, int32_t buflen, char *buffer, int32_t *length);
int kel_vchr_decode_ptr_sub(KelLevelTable *t, double code, int kind, const char **text, int32_t *length);
// Resizing.
int kel904(KelLevelTable *t, double *average);
int kel626(KelLevelTable *t, int64_t *byte_length, int64_t *bytes_needed, int32_t *width, int32_t *longest);
int kel628(KelLevelTable *t, int64_t new_length, double width);
int kel627(KelLevelTable *t, int64_t new_length, double width);
// Counts and weights.
int kel604(KelLevelTable *t, double code, double weight);
// kel604 for a table the caller has checked already (a pass that counts many values into it).
int kel_vchr_count_add(KelLevelTable *t, double code, double weight);
// kel_vchr_count_add, inline for a code among the levels of a table with counts and without an
// order in force (the call for any other).
inline int kel_vchr_count_add_inline(KelLevelTable *t, double code, double weight) {
  if ((t->flags & (KEL_VCHR_COUNTS | KEL_VCHR_ORDER_IN_FORCE)) != KEL_VCHR_COUNTS ||
      !(code >= 0 && code < static_cast<double>(t->levelCount)))  // a missing code (a NaN) is neither
    return kel_vchr_count_add(t, code, weight);
  const auto s = static_cast<int32_t>(code);
  char *base = reinterpret_cast<char *>(t);
  ++reinterpret_cast<int64_t *>(base + t->frequencyOffset)[s];
  reinterpret_cast<double *>(base + t->weightOffset)[s] += weight;
  t->flags &= static_cast<uint16_t>(~KEL_VCHR_WEIGHT_ORDER_VALID);
  t->totalWeight += weight;
  return 0;
}
int kel602(KelLevelTable *t, double weight, double *code);
int kel605(KelLevelTable *t);
int kel606(KelLevelTable *t, double code, int64_t *frequency, double *weight);
int kel607(KelLevelTable *t, int32_t *capacity, int32_t *level_count, int64_t **frequencies, double **weights,
           int32_t **weight_order);
int kel608(KelLevelTable *t, int32_t *flag);
// Unformatted and translation values.
int kel617(KelLevelTable *t, int32_t *capacity, double **numbers);
int kel623(KelLevelTable *t, double code, const char *text, int32_t len);
int kel614(KelLevelTable *t, double code, const char **text, int32_t *length);
int kel903(KelLevelTable *t, int32_t flags, int32_t width, int32_t n);
int kel599(KelLevelTable *t, int32_t n);
int kel616(KelLevelTable *t, int32_t *capacity, double **translation);
int kel622(KelLevelTable *t, double outside_number, double *value);
// Level order.
int kel624(KelLevelTable *t, int32_t n, const int32_t *codes);
int kel625(KelLevelTable *t);
int kel629(KelLevelTable *t);
int kel596(KelLevelTable *t);
int kel597(KelLevelTable *t, int32_t code, int32_t *slot);
int kel598(KelLevelTable *t, int32_t n, void *items);

// ----- variable coder (module kelvcod) -------------------------------------------------------------
constexpr uint32_t KEL_VCOD_TAG = 27959;
enum : uint16_t {
  KEL_VCOD_WEIGHTS = 0x1,
  KEL_VCOD_MISSING_CODE = 0x2,
  KEL_VCOD_FROZEN = 0x4,
};
struct KelVariableCoder {
  KelCapsuleHeader header;
  uint16_t options;
  int16_t capacity;
  int16_t count;
  double totalWeight;
  int64_t codesOffset;
  int64_t sumsOffset;
  int64_t valuesOffset;
};
int kel040(int32_t n, int32_t options, int64_t *out_bytes);
int kel048(void *block, int64_t bytes, int32_t options);
int kel_vcod_dimension(int32_t options, int64_t bytes, int32_t *capacity);
int kel052(KelVariableCoder *c, int64_t *byte_length, int64_t *bytes_needed);
int kel041(KelVariableCoder *c, double x, double w, double *code);
int kel045(KelVariableCoder *c, double x, double *code);
int kel_vcod_do_code(KelVariableCoder *c, double x, double w, double *code, int find_only);
int kel043(KelVariableCoder *c, double code, double *value);
int kel047(const void *coder_or_table, int32_t *count, double *total_weight);
int kel050(KelVariableCoder *c);
int kel051(KelVariableCoder *c, int32_t e, double *array);
int kel053(KelVariableCoder *c, int64_t bytes);
int kelv80(KelVariableCoder *c, int64_t bytes);
KelVariableCoder *kel_vcod_get_ptr(const void *p);

// ----- new-variable record (module kelvnew) ------------------------------------------------------
constexpr uint32_t KEL_VNEW_TAG = 29155;
struct KelNewVariableRecord {
  KelCapsuleHeader header;
  int32_t flags;  // 0x1 filled
  int32_t reserved[3];
  int64_t capacity;
  int64_t filledCount;
  int64_t slotOffset;
};
int kelv20(int64_t n, int64_t *out_bytes);
int kelv25(void *block, int64_t n, int64_t bytes);
int kelv22(KelNewVariableRecord *r, int64_t *capacity, int64_t *filled, int32_t *reserved1, int32_t *reserved2,
           int32_t *reserved3);
int kelv24(KelNewVariableRecord *r, int64_t *capacity, double **slots);
int kelv29(KelNewVariableRecord *r, int64_t count);
int kelv21(KelNewVariableRecord *r);
int kelv23(KelNewVariableRecord *r, int64_t i, double *out);
KelNewVariableRecord *kel_vnew_get_struct_ptr(const void *p);
