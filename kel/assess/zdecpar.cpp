// The DECISION statement taken into a decision matrix: the decision table, the decision variables,
// the prior and old-prior variables, and the cost list when the table's type is REVENUE.
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "dsup/vekparse.h"
#include "kel/assess/zdec.h"

namespace {

// Returned, after a message, when an option does not fit the statement; kError covers the table,
// the memory and a cost count that differs from the decision count.
constexpr int kStatementError = 2000;
constexpr int kError = 1012;
constexpr int kSet = 676;

// Slots of the DECISION record.
constexpr int kSlotCostEntries = 1;  // int32 per entry: -1 a variable name, else a constant's place
constexpr int kSlotCostNames = 2;    // the names of the variable entries, in order
constexpr int kSlotCostNumbers = 3;  // the constants
constexpr int kSlotTable = 4;        // DECDATA=
constexpr int kSlotDecvars = 6;      // DECVARS
constexpr int kSlotPriorvar = 7;     // PRIORVAR
constexpr int kSlotOldpriorvar = 8;  // OLDPRIORVAR

// A slot beyond the end of the record counts as not given, so callers need not tell a short record
// from an omitted option.
const VekSlot *given(const VekStmtRecord *r, int k) {
  if (r == nullptr || k >= r->slot_count) return nullptr;
  const VekSlot *s = vek_slot(r, k);
  return s->kind == VEK_SLOT_ABSENT ? nullptr : s;
}

// A one-variable option: a pointer to its variable number, null when not given.
int32_t *variable_of(const VekStmtRecord *r, int k) {
  const VekSlot *s = given(r, k);
  if (s == nullptr || s->kind != VEK_SLOT_INTLIST || s->value.count < 1) return nullptr;
  // The pointer leads into the record's own data, so the matrix can use it only while the record
  // lives.
  return static_cast<int32_t *>(s->ptr);
}

int32_t trimmed(const char *text, int32_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// The cost list from the statement's entries, names and constants (layout in zdec.h).
int build_cost_list(DecisionMatrix *m, const VekStmtRecord *r, VekPool *pool) {
  // No null test is needed here: zdecpar calls this only after finding the entries to be an
  // integer list.
  const VekSlot *entries = given(r, kSlotCostEntries);
  const int32_t n = entries->value.count;
  const auto *kind = static_cast<const int32_t *>(entries->ptr);
  const VekSlot *names = given(r, kSlotCostNames);
  const VekSlot *numbers = given(r, kSlotCostNumbers);
  const auto *constants = numbers != nullptr ? static_cast<const double *>(numbers->ptr) : nullptr;
  const int32_t nconst = numbers != nullptr ? numbers->value.count : 0;
  int32_t variables = 0;
  // Variables are counted first because both the block size and the start of the constants depend
  // on them. Entries {-1, 0, 1} hold one variable, which with 34 bytes a name gives 4 + 3 + 34 + 2
  // * 8 = 57 bytes.
  for (int32_t i = 0; i < n; ++i) variables += kind[i] == -1;
  const int64_t bytes = 4 + static_cast<int64_t>(n) + static_cast<int64_t>(kDecisionCostNameBytes) * variables +
                        8 * static_cast<int64_t>(n - variables);
  auto *list = static_cast<unsigned char *>(vmalcp_handler(pool, bytes, 8196));
  if (list == nullptr) {
    xmemmsg(bytes);
    return kError;
  }
  std::memset(list, 0, static_cast<size_t>(bytes));
  std::memcpy(list, &n, 4);
  unsigned char *flags = list + 4;
  unsigned char *entry = flags + n;
  unsigned char *constant = entry + static_cast<int64_t>(kDecisionCostNameBytes) * variables;
  int32_t j = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (kind[i] == -1) {
      flags[i] = 1;
      const char *name = nullptr;
      int32_t length = 0;
      // Blanks go in before the lookup, so an entry whose name cannot be found ends up with length
      // 0 and blank text.
      std::memset(entry + 2, ' ', 32);
      // j counts variable entries, not decisions, because the names slot lists names alone.
      if (names != nullptr && zgetnmr(names->ptr, j++, &name, &length) == 0 && name != nullptr) {
        if (length > 32) length = 32;
        const int16_t l16 = static_cast<int16_t>(length);
        std::memcpy(entry, &l16, 2);
        std::memcpy(entry + 2, name, static_cast<size_t>(length));
      }
      entry += kDecisionCostNameBytes;
    } else {
      // The entry is an index into the constants: with constants {5, 7}, entry 1 gives 7, while
      // entry 2 lies outside and gives 0.
      const double v = constants != nullptr && kind[i] >= 0 && kind[i] < nconst ? constants[kind[i]] : 0.0;
      // Copied bytewise, since the constants need not start on an eight-byte boundary.
      std::memcpy(constant, &v, 8);
      constant += 8;
    }
  }
  // The block belongs to the pool, so the list lasts only as long as the pool does.
  m->cost_spec = list;
  m->ncost = n;
  return 0;
}

}  // namespace

// Bit 1 of flags allows PRIORVAR and bit 2 allows OLDPRIORVAR. Fields are filled as the checks go,
// so after an error the matrix may be partly set.
int zdecpar(DecisionMatrix *m, int32_t flags, VekStmtRecord *r, VekPool *pool) {
  const VekSlot *table = given(r, kSlotTable);
  m->decdata = table != nullptr && table->kind == VEK_SLOT_TABLE ? table->value.table : nullptr;
  m->priorvar = variable_of(r, kSlotPriorvar);
  if (m->priorvar != nullptr && (flags & 1) == 0) {
    xpmlog(kSet, 12);
    return kStatementError;
  }
  m->oldpriorvar = variable_of(r, kSlotOldpriorvar);
  if (m->oldpriorvar != nullptr && (flags & 2) == 0) {
    xpmlog(kSet, 14);
    return kStatementError;
  }
  const VekSlot *decvars = given(r, kSlotDecvars);
  m->ndec = decvars != nullptr && decvars->kind == VEK_SLOT_INTLIST ? decvars->value.count : 0;
  // Without decision variables the statement can still serve to give new priors; an old prior
  // alone is not enough. The table's type and the costs are then not looked at.
  if (m->ndec == 0) {
    if (m->priorvar == nullptr) {
      xpmlog(kSet, 16);
      return kStatementError;
    }
    return 0;
  }
  m->decvar_num = static_cast<int32_t *>(decvars->ptr);
  if (m->decdata == nullptr) return kError;
  char type[8];
  std::memset(type, ' ', sizeof type);
  const int status = xoinfo(m->decdata, VEK_INFO_TYPE, type);
  if (status < 0) {
    xprrlog(0, static_cast<uint32_t>(status));
    return kError;
  }
  if (trimmed(type, 8) == 0) {
    xpmlog(kSet, 18);
    // The default lives in this local copy only and serves the comparisons below; zdecrea asks the
    // table for its type again.
    std::memcpy(type, "PROFIT  ", 8);
  }
  const VekSlot *entries = given(r, kSlotCostEntries);
  const bool costs = entries != nullptr && entries->kind == VEK_SLOT_INTLIST;
  if (std::memcmp(type, "REVENUE ", 8) == 0) {
    if (!costs) {
      xpmlog(kSet, 20);
      // REVENUE without costs is accepted with a message. ncost is left as it was, and zdecrea
      // treats a count of 0 as having no costs.
      return 0;
    }
    if (build_cost_list(m, r, pool) != 0) return kError;
    // Each decision needs exactly one cost, so 2 costs for 3 decisions fail. The count can be
    // compared only after the list is built, which is where ncost is set.
    if (m->ncost != m->ndec) {
      xpmlog(kSet, 22, m->ncost, m->ndec);
      return kError;
    }
    return 0;
  }
  // Other types take no costs; an empty list is let through.
  if (costs && entries->value.count > 0) {
    xpmlog(kSet, 24, trimmed(type, 8), type);
    return kStatementError;
  }
  return 0;
}
