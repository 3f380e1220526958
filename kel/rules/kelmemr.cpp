// The candidate-rule memory: sizing, initialisation, reading, and the ranking of candidates.
#define DSUP_MODULE "kelmemr"
#include "kel/rules/kelmemr.h"

#include <cmath>
#include <cstring>

#include "kel/frame/kelparm.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Goes into both worths of a free entry, below every other finite double. A slot counts as free by
// its rank of -1, not by this value.
constexpr double LOWEST = -1.7976931348623157e308;
// Doubles hold every whole number up to this one exactly, so a byte count at or below it converts
// to int64_t without loss.
constexpr double TWO53 = 9007199254740992.0;

// 128 times the double with the bits 0x3CA0000000000002 (2^-53 and two units in the last place).
double tie_unit() {
  uint64_t bits = 0x3CA0000000000002ULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  // Scaling by a power of two is exact. The result is a relative tolerance of about 2^-46, or
  // 1.4e-14, which kel986 multiplies by the ranking worth.
  return 128 * d;
}

// The module's checked access: the capsule condition, then 342 at the caller's site.
KelMemr *get_ptr(const void *p, int line) {
  auto *m = static_cast<KelMemr *>(kel_capsule_get_ptr(p, KEL_MEMR_TAG, DSUP_MODULE, line));
  if (m == nullptr) dsup_raise(342, DSUP_MODULE, line);
  return m;
}
// Declares m and leaves the enclosing function with -342 on failure, so it fits only functions
// that return int. __LINE__ expands where the macro is used, which makes the condition name the
// caller.
#define MEMR_GET(m, p)                     \
  KelMemr *m = get_ptr((p), __LINE__);     \
  if (m == nullptr) return -342

// The slot must lie in 0 to slot_count - 1, as nothing is checked here. With entries at offset 144
// and a stride of 24, slot 2 is at byte 192. The cast lets readers of a const memory share this
// function.
KelMemrEntry *entry(const KelMemr *m, int32_t slot) {
  auto *base = reinterpret_cast<char *>(const_cast<KelMemr *>(m));
  return reinterpret_cast<KelMemrEntry *>(base + m->entries_offset + static_cast<uint64_t>(slot) * m->entry_stride);
}

// A rule and its entry share one slot number, and that is their only link. Relinking entries
// therefore never moves rule bytes.
KelRule *rule_at(const KelMemr *m, int32_t slot) {
  auto *base = reinterpret_cast<char *>(const_cast<KelMemr *>(m));
  return reinterpret_cast<KelRule *>(base + m->rules_offset + static_cast<uint64_t>(slot) * m->slot_size);
}

// Rank -1 is what makes the slot available to kel981 and invisible to the readers that scan slots.
// The rule's bytes stay until the slot is laid out again.
void set_free(KelMemrEntry *e) {
  e->ranking_worth = e->worth = LOWEST;
  e->rank = e->next = -1;
  e->input = -1;
}

// Slot of list position p (0 = head), or -1.
int32_t slot_at(const KelMemr *m, int32_t p) {
  int32_t s = m->head;
  while (s >= 0 && p-- > 0) s = entry(m, s)->next;
  // The count drops to -1 only when the walk stops at the wanted position. If the list ends first,
  // p is still 0 or more: position 2 of a two-rule list leaves p at 0 and gives -1.
  return p < 0 ? s : -1;
}

// Links slot s in at list position p (0 <= p <= list length).
void link_at(KelMemr *m, int32_t s, int32_t p) {
  if (p == 0) {
    entry(m, s)->next = m->head;
    m->head = static_cast<int16_t>(s);
    return;
  }
  KelMemrEntry *prev = entry(m, slot_at(m, p - 1));
  entry(m, s)->next = prev->next;
  prev->next = static_cast<int16_t>(s);
}

// Unlinks the entry at list position p and gives its slot.
int32_t unlink_at(KelMemr *m, int32_t p) {
  // Position p must exist. The entry keeps its old rank, so callers either free it or link it in
  // again and then renumber.
  int32_t s;
  if (p == 0) {
    s = m->head;
    m->head = entry(m, s)->next;
  } else {
    KelMemrEntry *prev = entry(m, slot_at(m, p - 1));
    s = prev->next;
    prev->next = entry(m, s)->next;
  }
  entry(m, s)->next = -1;
  return s;
}

// Ranks 0, 1, ... along the list; the first limit entries stay, the rest are freed; the ranked
// count follows.  An empty list has head -1.
void renumber(KelMemr *m, int32_t limit) {
  // The saved count is not touched here, so callers that remove or move rules must correct it
  // themselves.
  int32_t p = 0;
  int32_t prev = -1;
  for (int32_t s = m->head; s >= 0;) {
    KelMemrEntry *e = entry(m, s);
    // The successor has to be read first, because set_free overwrites next with -1.
    int32_t next = e->next;
    if (p >= limit) {
      set_free(e);
      // prev stays on the last entry kept, so its link ends the list there. With a limit of 0
      // nothing is kept and the head itself becomes -1.
      if (prev >= 0) entry(m, prev)->next = -1;
      else m->head = -1;
    } else {
      e->rank = static_cast<int16_t>(p++);
      prev = s;
    }
    s = next;
  }
  if (m->head < 0) m->head = -1;
  m->ranked = static_cast<int16_t>(p);
}

// Releases the pending slot: its entry is free and nothing is listed there.
void release_pending(KelMemr *m) {
  if (m->pending >= 0) set_free(entry(m, m->pending));
  m->pending = -1;
}

int read_tgen(KelContext *ctx, KelTgen **g) {
  if (ctx == nullptr) return DSUP_RAISE(388);
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? KEL_PASS(rc) : 0;
}

// The rule of the pending slot, checked to have a branch count.
int pending_rule_with_branches(KelMemr *m, KelRule **rule, int32_t *input, double *worth) {
  // The branch count is asked for alone so that an answer of 1 can only concern it, and that is an
  // error here. For the input and the worth only negative answers fail. On any failure the slot
  // stays pending.
  if (m->pending < 0) return DSUP_RAISE(316);
  KelRule *r = rule_at(m, m->pending);
  int32_t B = 0;
  int rc = kel103(r, nullptr, nullptr, nullptr, &B, nullptr, nullptr);
  if (rc < 0) return KEL_PASS(rc);
  if (rc == 1) return DSUP_RAISE(387);
  rc = kel103(r, nullptr, nullptr, input, nullptr, nullptr, nullptr);
  if (rc < 0) return KEL_PASS(rc);
  rc = kel106(r, worth, KEL_RULE_STAT_WORTH);
  if (rc < 0) return KEL_PASS(rc);
  *rule = r;
  return 0;
}

}  // namespace

// ----- sizing and initialisation ---------------------------------------------------------------------

int kel_memr_rule_bytes(KelContext *ctx, int32_t B, int32_t nominal_cap, int32_t ordinal_cap, int64_t *slot_size) {
  // Finds the largest rule any slot may have to hold, since all slots have one size and a slot is
  // reused for rules of different kinds.
  KelTgen *g = nullptr;
  int rc = read_tgen(ctx, &g);
  if (rc != 0) return rc;
  int32_t A = 0, O = 0;
  if (ctx->variable_set != nullptr) {
    // Counts not established yet (answer 1) are negative and size nothing.
    rc = kel661(ctx->variable_set, nullptr, nullptr, &A, &O, nullptr, nullptr, nullptr);
    if (rc < 0) return KEL_PASS(rc);
  }
  // A negative cap means no cap. With 4 branches and 20 nominal levels the nominal rule needs 216
  // bytes and sets the size; capped at 5 levels, the 192 bytes of the interval rule are larger.
  if (nominal_cap >= 0 && A > nominal_cap) A = nominal_cap;
  if (ordinal_cap >= 0 && O > ordinal_cap) O = ordinal_cap;
  const bool surrogates = g->surrogate_count > 0;
  int64_t largest = 0;
  auto ask = [&](int32_t kind, int32_t n) {
    // With surrogates in use both forms are measured, because kel982 turns the same block into a
    // surrogate memory without resizing it.
    for (int32_t sur = 0; sur <= (surrogates ? 1 : 0); ++sur) {
      int64_t bytes = 0;
      kel097(B, kind, KEL_MV_USE_IN_SEARCH, n, sur, &bytes);
      if (bytes > largest) largest = bytes;
    }
  };
  if (A > 0) ask(KEL_RULE_NOMINAL, A);
  if (O > 0) ask(KEL_RULE_ORDINAL, O);
  // Asked unconditionally, so a slot can hold an interval rule even when there are no variables
  // yet.
  ask(KEL_RULE_INTERVAL, 0);
  if (slot_size != nullptr) *slot_size = largest;
  return 0;
}

int kel971(KelContext *ctx, int32_t B, int32_t L, int32_t nominal_cap, int32_t ordinal_cap, int64_t *bytes) {
  int64_t slot = 0;
  int rc = kel_memr_rule_bytes(ctx, B, nominal_cap, ordinal_cap, &slot);
  if (rc != 0) return KEL_PASS(rc);
  // There is one slot more than the limit, so a candidate can be built while the list is full. The
  // sum is formed in double so that a huge limit reaches the check below instead of overflowing.
  // For L = 3 and 192-byte slots it is 144 + 4 * (192 + 144) = 1488.
  const double n = static_cast<double>(KEL_MEMR_HEADER_BYTES) +
                   (static_cast<double>(L) + 1) * (static_cast<double>(slot) + KEL_MEMR_HEADER_BYTES);
  if (n > TWO53) return DSUP_RAISE(287);
  if (bytes != nullptr) *bytes = static_cast<int64_t>(n);
  return 0;
}

// Every refusal of a limit or length comes before the first write, so a memory being
// re-initialised survives it intact. The arguments are passed by value, which lets kel980 and
// kel982 hand over fields of the header that is about to be cleared.
int kel979(void *block, KelContext *ctx, int32_t B, int32_t L, int32_t surrogate_limit, int32_t no_worth_limit,
           int32_t caller1, int32_t caller2, int32_t nominal_cap, int32_t ordinal_cap, int64_t length) {
  KelTgen *g = nullptr;
  int rc = read_tgen(ctx, &g);
  if (rc != 0) return rc;
  int64_t slot = 0;
  rc = kel_memr_rule_bytes(ctx, B, nominal_cap, ordinal_cap, &slot);
  if (rc != 0) return KEL_PASS(rc);
  // The layout must lie inside the block: a limit or a slot larger than the block was sized for
  // would lay the memory out past its end.
  if (block == nullptr || L < 0 || L > 32766 || B < 0 || B > 32767 || surrogate_limit < 0 ||
      surrogate_limit > 32766)
    return DSUP_RAISE(323);
  // Entries for L + 1 slots come first, then the rules. For L = 3 the rules begin at 144 + 4 * 24
  // = 240.
  const int64_t rules_offset = KEL_MEMR_HEADER_BYTES + (static_cast<int64_t>(L) + 1) * KEL_MEMR_ENTRY_STRIDE;
  if (rules_offset + (static_cast<int64_t>(L) + 1) * slot > length) return DSUP_RAISE(323);
  auto *m = static_cast<KelMemr *>(block);
  // Clears the header only, which also sets the ranked, saved and offered counts and the flags to
  // zero.
  std::memset(m, 0, sizeof *m);
  rc = kel901(m, KEL_MEMR_TAG);
  if (rc != 0) return KEL_PASS(rc);
  const double missing = dsup_missing();
  m->header.byte_length = static_cast<uint64_t>(length);
  m->slot_count = static_cast<int16_t>(L + 1);
  m->rule_limit = m->allocated_limit = static_cast<int16_t>(L);
  m->surrogate_limit = static_cast<int16_t>(surrogate_limit);
  m->branch_capacity = static_cast<int16_t>(B);
  m->head = m->pending = -1;
  m->caller1 = caller1;
  m->caller2 = caller2;
  m->nominal_cap = nominal_cap;
  m->ordinal_cap = ordinal_cap;
  m->best_ranking_worth = missing;
  m->depth_offset = 0;
  m->criterion = g->criterion;
  m->worth_ratio = missing;
  if (no_worth_limit) {
    m->flags |= KEL_MEMR_NO_WORTH_LIMIT;
    m->worth_limit = missing;
  } else {
    m->worth_limit = g->worth_limit;
    // The worth ratio is set up only for memories that also have a worth limit.
    if (g->model_kind == KEL_KIND_OPTION_TREE) {
      m->flags |= KEL_MEMR_WORTH_RATIO;
      m->worth_ratio = g->option_tree_34;
    }
  }
  // Without the p-value flag adjust_bits stays 0, and kel986 then takes each rule's worth as it is
  // stored.
  if (g->flag_word3 & KEL_F3_PVALUE) {
    m->flags |= KEL_MEMR_PVALUE;
    m->adjust_bits = static_cast<int32_t>(g->flag_word1 & 0xFF);
  }
  // "PRICE HANDICAP": ranking worths are divided by the divisor the ranking's caller passes.
  if (g->price_option == 2) m->flags |= KEL_MEMR_DIVIDED;
  // The variable reuse factor applies to inputs that already split some node.
  const double f = g->variable_reuse_limit;
  if (f > 0 && f != 1.0) {
    m->flags |= KEL_MEMR_PRIMARY_FACTOR;
    m->primary_factor = f;
  } else {
    m->primary_factor = missing;
  }
  m->slot_size = static_cast<uint64_t>(slot);
  m->entries_offset = KEL_MEMR_HEADER_BYTES;
  m->entry_stride = KEL_MEMR_ENTRY_STRIDE;
  m->rules_offset = static_cast<uint64_t>(rules_offset);
  // The entries lie beyond the cleared header and may hold old ranks. Any rank of 0 or more would
  // make a slot look occupied.
  for (int32_t s = 0; s <= L; ++s) set_free(entry(m, s));
  return 0;
}

// Empties the memory for another search in the same block, with its size and caps unchanged. A
// negative limit stands for the allocated one.
int kel980(KelMemr *memr, KelContext *ctx, int32_t limit, double depth_factor, int32_t caller1, int32_t caller2) {
  MEMR_GET(m, memr);
  const int16_t allocated = m->allocated_limit;
  if (limit < 0) limit = allocated;
  int rc = kel979(m, ctx, m->branch_capacity, limit, m->surrogate_limit,
                  (m->flags & KEL_MEMR_NO_WORTH_LIMIT) ? 1 : 0, caller1, caller2, m->nominal_cap, m->ordinal_cap,
                  static_cast<int64_t>(m->header.byte_length));
  if (rc != 0) return KEL_PASS(rc);
  // A factor of 100 gives an offset of -2, so a worth of 5 becomes 3 in kel986. A missing factor
  // leaves the offset at 0.
  if (!wzmis(depth_factor)) m->depth_offset = -std::log10(depth_factor);
  // kel979 recorded the limit of this use as the allocated one. Putting the old value back lets a
  // later call return to it, for example to 4 after a surrogate use with a limit of 2.
  m->allocated_limit = allocated;
  return 0;
}

int kel982(KelMemr *memr, KelContext *ctx, double minimum_agreement, int32_t caller1, int32_t caller2) {
  MEMR_GET(m, memr);
  const int16_t allocated = m->allocated_limit;
  int rc = kel979(m, ctx, m->branch_capacity, m->surrogate_limit, m->surrogate_limit,
                  (m->flags & KEL_MEMR_NO_WORTH_LIMIT) ? 1 : 0, caller1, caller2, m->nominal_cap, m->ordinal_cap,
                  static_cast<int64_t>(m->header.byte_length));
  if (rc != 0) return KEL_PASS(rc);
  // Must follow kel979, which filled in the tree's own worth limit. Unless the memory has no worth
  // limit, kel986 now rejects agreements at or below this minimum.
  m->worth_limit = minimum_agreement;
  m->adjust_bits = 0;
  // The surrogate flag makes kel986 rank by agreement and skip the divisor, the reuse factor and
  // the worth ratio, even if their flags are still set.
  m->flags = static_cast<uint16_t>((m->flags & ~KEL_MEMR_PVALUE) | KEL_MEMR_SURROGATE);
  m->allocated_limit = allocated;
  return 0;
}

int kel988(KelMemr *memr, double depth_factor) {
  // Does not use MEMR_GET because failure here is reported as 390 instead of 342. The answer 1
  // below means depth adjustment is off and nothing was changed.
  auto *m = static_cast<KelMemr *>(kel_capsule_get_ptr(memr, KEL_MEMR_TAG, DSUP_MODULE, __LINE__));
  if (m == nullptr) return DSUP_RAISE(390);
  if (!(m->adjust_bits & KEL_ADJ_DEPTH)) return 1;
  m->depth_offset = -std::log10(depth_factor);
  return 0;
}

// ----- reading -----------------------------------------------------------------------------------------

int kel972(const KelMemr *memr, int32_t *ranked, int32_t *pending, int32_t *saved, int32_t *limit,
           int32_t *branches) {
  MEMR_GET(m, memr);
  if (ranked != nullptr) *ranked = m->ranked;
  if (pending != nullptr) *pending = m->pending >= 0 ? 1 : 0;
  if (saved != nullptr) *saved = m->saved;
  if (limit != nullptr) *limit = m->rule_limit;
  if (branches != nullptr) *branches = m->branch_capacity;
  return 0;
}

int kel977(KelMemr *memr, int32_t n, KelRule **rule, double *worth) {
  MEMR_GET(m, memr);
  // A negative n asks for the pending rule, which has no rank yet; worth is then left untouched.
  if (n < 0) {
    if (m->pending < 0) return DSUP_RAISE(316);
    if (rule != nullptr) *rule = rule_at(m, m->pending);
    return 0;
  }
  if (n >= m->ranked) return DSUP_RAISE(323);
  const int32_t s = slot_at(m, n);
  if (rule != nullptr) *rule = rule_at(m, s);
  if (worth != nullptr) *worth = entry(m, s)->worth;
  return 0;
}

int kel978(const KelMemr *memr, int32_t n, int32_t *input, double *worth, double *ranking_worth) {
  MEMR_GET(m, memr);
  // Past the end is an ordinary answer here, unlike in kel977, so a caller can step n upward until
  // it gets 1.
  if (n < 0 || n >= m->ranked) {
    if (worth != nullptr) *worth = 0;
    return 1;
  }
  const KelMemrEntry *e = entry(m, slot_at(m, n));
  if (input != nullptr) *input = e->input;
  if (worth != nullptr) *worth = e->worth;
  if (ranking_worth != nullptr) *ranking_worth = e->ranking_worth;
  return 0;
}

namespace {
// The slot of the ranked rule on an input (slot order), or -1.
int32_t slot_of_input(const KelMemr *m, int32_t input) {
  // The search follows slots, not ranks, so if an input had two ranked rules the one in the lower
  // slot would be found. The pending rule has rank -1 and is passed over.
  for (int32_t s = 0; s < m->slot_count; ++s) {
    const KelMemrEntry *e = entry(m, s);
    if (e->rank >= 0 && e->input == input) return s;
  }
  return -1;
}
}  // namespace

int kel975(const KelMemr *memr, int32_t input, int32_t *rank) {
  MEMR_GET(m, memr);
  const int32_t s = slot_of_input(m, input);
  if (rank != nullptr) *rank = s < 0 ? -1 : entry(m, s)->rank;
  return s < 0 ? 1 : 0;
}

int KelMemrGetRulePtrGivenX(KelMemr *memr, int32_t input, KelRule **rule, double *worth, int32_t *rank) {
  MEMR_GET(m, memr);
  const int32_t s = slot_of_input(m, input);
  // A miss fills every output with a marker: no rule, a worth of -KEL_CAP and rank INT32_MIN,
  // where kel975 reports rank -1.
  if (rule != nullptr) *rule = s < 0 ? nullptr : rule_at(m, s);
  if (worth != nullptr) *worth = s < 0 ? -KEL_CAP : entry(m, s)->worth;
  if (rank != nullptr) *rank = s < 0 ? INT32_MIN : entry(m, s)->rank;
  return s < 0 ? 1 : 0;
}

int kel973(const KelMemr *memr, int32_t *total) {
  MEMR_GET(m, memr);
  int32_t sum = 0;
  for (int32_t s = 0; s < m->slot_count; ++s) {
    if (entry(m, s)->rank < 0) continue;
    int32_t B = 0;
    int rc = kel103(rule_at(m, s), nullptr, nullptr, nullptr, &B, nullptr, nullptr);
    if (rc < 0) return KEL_PASS(rc);
    // A rule without a branch count adds nothing. Two ranked rules of two branches each give 4.
    if (rc == 0) sum += B;
  }
  if (total != nullptr) *total = sum;
  return 0;
}

int kel974(const KelMemr *memr, int32_t *branches) {
  MEMR_GET(m, memr);
  int32_t B = 0;
  if (m->head >= 0) {
    int rc = kel103(rule_at(m, m->head), nullptr, nullptr, nullptr, &B, nullptr, nullptr);
    if (rc < 0) return KEL_PASS(rc);
    if (rc == 1) B = 0;
  }
  if (branches != nullptr) *branches = B;
  return 0;
}

int kel976(const KelMemr *memr, int64_t *total) {
  MEMR_GET(m, memr);
  int64_t sum = 0;
  for (int32_t s = 0; s < m->slot_count; ++s) {
    if (entry(m, s)->rank < 0) continue;
    const KelRule *r = rule_at(m, s);
    // The tag is checked before the length in the same header is used. The sum counts the rules'
    // own lengths, not the slot size.
    if (r->header.type_tag != KEL_RULE_TAG) return DSUP_RAISE(318);
    sum += static_cast<int64_t>(r->header.byte_length);
  }
  if (total != nullptr) *total = sum;
  return 0;
}

int KelMemrGetMaxCats(const KelMemr *memr, int32_t *largest, int32_t *ordinal_cap) {
  MEMR_GET(m, memr);
  int32_t most = 0;
  for (int32_t s = 0; s < m->slot_count; ++s) {
    if (entry(m, s)->rank < 0) continue;
    const KelRule *r = rule_at(m, s);
    // Only nominal rules count, so the result is 0 when none is ranked. The ordinal cap is the
    // setting the memory was initialised with, not a measured value.
    if (r->kind != KEL_RULE_NOMINAL) continue;
    int32_t n = 0;
    int rc = kel111(r, &n);
    if (rc != 0) return KEL_PASS(rc);
    if (n > most) most = n;
  }
  if (largest != nullptr) *largest = most;
  if (ordinal_cap != nullptr) *ordinal_cap = m->ordinal_cap;
  return 0;
}

// ----- building and ranking ------------------------------------------------------------------------------

namespace {
// The empty rule of a slot laid out in `block` (`capacity` bytes); its length in *bytes.
int lay_out_rule(const KelMemr *m, int32_t kind, int32_t policy, int32_t categories, void *block, int64_t capacity,
                 int64_t *bytes) {
  const int32_t sur = (m->flags & KEL_MEMR_SURROGATE) ? 1 : 0;
  // The size is computed before anything is written, so a refused rule leaves the block untouched.
  int rc = kel097(m->branch_capacity, kind, policy, categories, sur, bytes);
  if (rc != 0) return KEL_PASS(rc);
  // A rule larger than the slot would run into the next one.
  if (*bytes > capacity) return DSUP_RAISE(389);
  rc = kel107(block, *bytes, kind, policy, m->branch_capacity, sur);
  return rc != 0 ? KEL_PASS(rc) : 0;
}
}  // namespace

int kel981(KelMemr *memr, int32_t kind, int32_t policy, int32_t categories, KelRule **rule) {
  MEMR_GET(m, memr);
  // One candidate is built at a time. As at most rule_limit of the rule_limit + 1 slots are
  // ranked, a slot is then free.
  if (m->pending >= 0) return DSUP_RAISE(316);
  int32_t s = 0;
  while (s < m->slot_count && entry(m, s)->rank >= 0) ++s;
  if (s == m->slot_count) return DSUP_RAISE(316);
  KelRule *r = rule_at(m, s);
  int64_t bytes = 0;
  int rc = lay_out_rule(m, kind, policy, categories, r, static_cast<int64_t>(m->slot_size), &bytes);
  if (rc != 0) return rc;
  // Reserved only after the layout succeeded, so a refused size leaves nothing pending.
  m->pending = static_cast<int16_t>(s);
  if (rule != nullptr) *rule = r;
  return 0;
}

int kel_memr_rule_block(const KelMemr *memr, int32_t kind, int32_t policy, int32_t categories, void *block,
                        int64_t capacity, int64_t *bytes) {
  MEMR_GET(m, memr);
  const int32_t sur = (m->flags & KEL_MEMR_SURROGATE) ? 1 : 0;
  int rc = kel097(m->branch_capacity, kind, policy, categories, sur, bytes);
  if (rc != 0) return KEL_PASS(rc);
  // Tested here so that a misfit answers 1 without raising the condition lay_out_rule would raise.
  // The needed length is already in *bytes, which must not be null.
  if (*bytes > static_cast<int64_t>(m->slot_size) || *bytes > capacity) return 1;
  return lay_out_rule(m, kind, policy, categories, block, capacity, bytes);
}

int kel_memr_offer_built(KelMemr *memr, int32_t kind, int32_t policy, int32_t categories, const KelRule *built) {
  KelRule *slot = nullptr;
  // Kind, policy and categories must be those the rule was built with, since the room in the slot
  // is checked for them and not for the length copied below.
  int rc = kel981(memr, kind, policy, categories, &slot);
  if (rc != 0) return KEL_PASS(rc);
  std::memcpy(slot, built, static_cast<size_t>(built->header.byte_length));
  return 0;
}

int kel984(KelMemr *memr) {
  MEMR_GET(m, memr);
  if (m->pending < 0) return 1;
  release_pending(m);
  return 0;
}

// A rejected candidate is a success with rank -1 and a freed slot. A failing step instead leaves
// the slot pending, so the caller can complete the rule and offer it again, or drop it with
// kel984.
int kel986(KelContext *ctx, KelMemr *memr, int32_t a, int32_t b, int32_t c, double d, double divisor, int32_t *rank) {
  if (rank != nullptr) *rank = -1;
  MEMR_GET(m, memr);
  if (m->pending < 0) return DSUP_RAISE(316);
  KelRule *rule = rule_at(m, m->pending);
  int32_t kind = 0, input = 0, B = 0;
  int rc = kel103(rule, &kind, nullptr, &input, &B, nullptr, nullptr);
  if (rc < 0) return KEL_PASS(rc);
  if (rc == 1) {
    release_pending(m);
    return 0;
  }
  // Counts rejected candidates too, but not rules dropped above for having no branch count.
  ++m->offered;

  // The worth.
  double w = 0;
  const bool surrogate = (m->flags & KEL_MEMR_SURROGATE) != 0;
  if (surrogate) {
    rc = kel102(rule, &w);
  } else if (m->adjust_bits != 0) {
    double x = 0;
    rc = kel106(rule, &x, KEL_RULE_STAT_RAW_WORTH);
    // A raw worth at the cap is taken as the cap without adjustment, so the rule needs no test
    // statistic.
    if (rc == 0 && x >= KEL_CAP) {
      w = KEL_CAP;
    } else if (rc == 0 && (m->adjust_bits & (KEL_ADJ_KASS | KEL_ADJ_DEVILLE | KEL_ADJ_KASS_AFTER))) {
      double stat = 0;
      rc = kel106(rule, &stat, KEL_RULE_STAT_TEST);
      if (rc == 0)
        rc = kel401(stat, m->adjust_bits, m->criterion, kind, B, a, b, c, d, 1.7976931348623157e308, x, &w);
    } else if (rc == 0) {
      rc = kel106(rule, &w, KEL_RULE_STAT_WORTH);
    }
    if (rc == 0) {
      // The offset is applied before the floor at 0, and the result is written back so that the
      // rule and its entry carry the same worth.
      if (m->adjust_bits & KEL_ADJ_DEPTH) w += m->depth_offset;
      if (w < 0) w = 0;
      rc = kel127(rule, w, KEL_RULE_STAT_WORTH);
    }
  } else {
    rc = kel106(rule, &w, KEL_RULE_STAT_WORTH);
  }
  if (rc != 0) return KEL_PASS(rc);

  // Equality rejects: with a limit of 1.0 a worth of exactly 1.0 is dropped.
  if (!(m->flags & KEL_MEMR_NO_WORTH_LIMIT) && w <= m->worth_limit) {
    release_pending(m);
    return 0;
  }

  // The ranking worth.
  double r = w;
  if (!surrogate) {
    if (m->flags & KEL_MEMR_DIVIDED) {
      // Only the ranking changes; the entry keeps the plain worth. A worth of 6 over a divisor of
      // 3 ranks as 2, behind a worth of 3 over 1. When division is on, the reuse factor is not
      // applied.
      r = w / divisor;
    } else if ((m->flags & KEL_MEMR_PRIMARY_FACTOR) && m->primary_factor < KEL_CAP) {
      int32_t primary = 0;
      rc = KelVsetGetNPrimary(ctx->variable_set, input, &primary);
      if (rc != 0) return KEL_PASS(rc);
      // With a factor of 0.5, a worth of 6 on an input already in use ranks as 3, behind a fresh
      // input with 4.
      if (primary > 0) r = w * m->primary_factor;
    }
  }

  // Where it goes.
  int32_t p = 0;
  if (m->ranked > 0) {
    // With a ratio of 0.5 and a best of 10, a candidate of 4 is rejected because 0.4 is below the
    // ratio, while 6 stays.
    if ((m->flags & KEL_MEMR_WORTH_RATIO) && !surrogate && m->worth_ratio > r / m->best_ranking_worth) {
      release_pending(m);
      return 0;
    }
    // For r = 5 this is about 7e-14. A lead of 3.6e-14 over an older rule is then a tie, and one
    // of 1.4e-13 is not.
    const double tolerance = r * tie_unit();
    int32_t s = m->head;
    // Passes all saved rules whatever their worth, then every rule that is not clearly weaker, so
    // on a tie the older rule stays ahead.
    while (s >= 0 && (p < m->saved || !(entry(m, s)->ranking_worth - r < -tolerance))) {
      s = entry(m, s)->next;
      ++p;
    }
    // Reaching the end of a full list means nothing there is weaker. With room left, the candidate
    // is appended instead.
    if (s < 0 && m->ranked >= m->rule_limit) {
      release_pending(m);
      return 0;
    }
  } else if (m->rule_limit < 1) {
    release_pending(m);
    return 0;
  }

  const int32_t slot = m->pending;
  KelMemrEntry *e = entry(m, slot);
  e->ranking_worth = r;
  e->worth = w;
  e->input = input;
  m->pending = -1;
  link_at(m, slot, p);
  // A newcomer held behind saved rules does not change the value the worth ratio is measured
  // against, even if it is stronger.
  if (p == 0) m->best_ranking_worth = r;
  // The list may now be one too long, and this frees its last rule. With a limit of 3, inputs 3 1
  // 4 and a newcomer 5 at position 1 become 3 5 1.
  renumber(m, m->rule_limit);
  if (rank != nullptr) *rank = p;
  return 0;
}

int kel970(KelMemr *memr, int32_t saved, double ranking_worth) {
  MEMR_GET(m, memr);
  // A full list is an error here, as this path appends in the caller's order, without comparing
  // worths or pushing a rule out.
  if (m->pending < 0 || m->ranked >= m->rule_limit) return DSUP_RAISE(316);
  KelRule *r = nullptr;
  int32_t input = 0;
  double worth = 0;
  int rc = pending_rule_with_branches(m, &r, &input, &worth);
  if (rc != 0) return rc;
  const int32_t slot = m->pending;
  KelMemrEntry *e = entry(m, slot);
  e->worth = worth;
  e->ranking_worth = wzmis(ranking_worth) ? worth : ranking_worth;
  e->input = input;
  m->pending = -1;
  link_at(m, slot, m->ranked);
  renumber(m, m->rule_limit);
  // Saved rules are the first ranks of the list, held as a count. The appended rule is covered by
  // it only if all rules before it are saved.
  if (saved) ++m->saved;
  return 0;
}

int kel987(KelMemr *memr) {
  MEMR_GET(m, memr);
  KelRule *r = nullptr;
  int32_t input = 0;
  double worth = 0;
  int rc = pending_rule_with_branches(m, &r, &input, &worth);
  if (rc != 0) return rc;
  const int32_t slot = m->pending;
  KelMemrEntry *e = entry(m, slot);
  // The fixed worth goes into the entry only; the worth stored in the rule is left alone.
  e->worth = e->ranking_worth = 10.0;
  e->input = input;
  m->pending = -1;
  m->best_ranking_worth = 10.0;
  // Needed below to tell whether a removed rule was saved, since the count is raised before the
  // walk.
  const int32_t old_saved = m->saved;
  link_at(m, slot, 0);
  ++m->saved;
  // Walk on from the second rule: the one pushed to the limit is freed, or an older rule on the
  // same input is removed, whichever comes first.
  for (int32_t p = 1, s = e->next; s >= 0; ++p) {
    const int32_t next = entry(m, s)->next;
    if (p >= m->rule_limit) break;  // renumber frees it
    // Inputs of 0 or less are never matched, so such a rule replaces no older one.
    if (input > 0 && entry(m, s)->input == input) {
      set_free(entry(m, unlink_at(m, p)));
      // The new head shifted every rule by one, so position p was p - 1 before. Forcing input 9
      // onto 12 9 3, all saved, finds the old 9 at p = 2; 1 is below 3, so the count goes from 4
      // back to 3.
      if (p - 1 < old_saved) --m->saved;
      break;
    }
    s = next;
  }
  renumber(m, m->rule_limit);
  // If every rule was saved and the list was full, the rule pushed out was a saved one, and the
  // count must come down with it.
  if (m->saved > m->ranked) m->saved = m->ranked;
  return 0;
}

int kel983(KelMemr *memr, int32_t n) {
  MEMR_GET(m, memr);
  if (n < 0 || n >= m->ranked) return DSUP_RAISE(388);
  set_free(entry(m, unlink_at(m, n)));
  if (n < m->saved) --m->saved;
  renumber(m, m->rule_limit);
  return 0;
}

int KelMemrPurgeUnSaved(KelMemr *memr) {
  MEMR_GET(m, memr);
  // The saved rules are the first ranks, so cutting at their count frees exactly the others.
  renumber(m, m->saved);
  return 0;
}

int kel985(KelMemr *memr, double factor, int32_t count) {
  MEMR_GET(m, memr);
  // Returns without setting the adjusted flag when there is nothing to adjust by.
  if (!(m->adjust_bits & KEL_ADJ_INPUTS) || wzmis(factor) || count == 0) return 0;
  const double product = factor * count;
  // A product of 10 lowers every worth by 1. A product of 1 or less gives 0, so worths are never
  // raised.
  const double f = product > 1 ? -std::log10(product) : 0.0;
  int32_t p = 0;
  for (int32_t s = m->head; s >= 0; ++p) {
    KelMemrEntry *e = entry(m, s);
    double w = e->worth + f;
    // The first unsaved rule at or below the limit is freed with everything behind it. With a
    // limit of 1, worths 5, 3 and 1.5 lowered by 1 leave 4 and 2. Saved rules stay whatever their
    // worth.
    if (!(m->flags & KEL_MEMR_NO_WORTH_LIMIT) && p >= m->saved && w <= m->worth_limit) {
      renumber(m, p);
      break;
    }
    if (w < 0) w = 0;
    // The ranking worth is not lowered, so the order stands. A further call lowers the worths
    // again, as the flag set below is not tested here.
    e->worth = w;
    int rc = kel127(rule_at(m, s), w, KEL_RULE_STAT_WORTH);
    if (rc != 0) return KEL_PASS(rc);
    s = e->next;
  }
  m->flags |= KEL_MEMR_INPUTS_ADJUSTED;
  return 0;
}

int kel_memr_change_rank(KelMemr *memr, int32_t input, int32_t to_saved_end) {
  MEMR_GET(m, memr);
  if (input <= 0) return DSUP_RAISE(343);
  const int32_t s = slot_of_input(m, input);
  if (s < 0) return 1;
  const int32_t at = entry(m, s)->rank;
  int32_t to;
  if (to_saved_end) {
    // Already among the saved rules, so neither its place nor the count changes.
    if (at < m->saved) return 0;
    to = m->saved;
    ++m->saved;
  } else {
    to = 0;
    // Moving to the head also saves the rule. The count grows only if it was not saved before.
    if (at >= m->saved) ++m->saved;
  }
  // The target is never behind the old position, so it still exists after unlinking. Saving input
  // 1 in 3 5 1 with none saved moves it from 2 to 0 and gives 1 3 5.
  if (at != to) link_at(m, unlink_at(m, at), to);
  renumber(m, m->rule_limit);
  return 0;
}

// Places the rule last among the saved ones, while kel989 places it first; either way it ends up
// saved.
int KelMemrSaveGivenX(KelMemr *memr, int32_t input) { return KEL_PASS(kel_memr_change_rank(memr, input, 1)); }

int kel989(KelMemr *memr, int32_t input) { return KEL_PASS(kel_memr_change_rank(memr, input, 0)); }
