// Role resolution, recount, screening of inputs, data-set slots and pseudo alleles of the variable
// set.
#define DSUP_MODULE "kelvset"
#include <initializer_list>

#include "kel/vars/kelvars.h"
#include "kel/vars/kelvset_int.h"

using namespace kelvset_detail;

// Fills in what is still open: entries at role 24 get the given role and entries at level 3 the
// given level. It then recounts the class inputs, checks the indexes of the role-0 variables and
// ranks by price. Returns 0 or a negative code.
int kel643(KelVariableSet *set, int32_t role, int32_t level) {
  KELVSET_SET(s, set);
  s->nominalInputCount = 0;
  s->ordinalInputCount = 0;
  int32_t largest_alt = -1;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (e->role == 24) {
      e->role = role;
      apply_input_role(s, e, role, true);
    }
    if (e->level == 3) e->level = level;
    if (is_input(e)) {
      if (e->level == 0) ++s->nominalInputCount;
      else if (e->level == 1) ++s->ordinalInputCount;
    } else if (e->role == 0 && e->auxIndex > largest_alt) {
      // New entries carry index -1, so a set without indexed role-0 variables leaves largest_alt
      // at -1 and skips the check below.
      largest_alt = e->auxIndex;
    }
  }
  s->untypedCount = 0;
  if (largest_alt >= 0) {
    for (int32_t j = 0; j <= largest_alt; ++j) {
      // Two role-0 variables may not share an index, but gaps are allowed: 0, 2, 3 passes, while
      // 0, 2, 2 fails at j = 2 on the second hit.
      int found = 0;
      for (int32_t v = 1; v <= s->variableCount; ++v) {
        KelVariableEntry *e = entry(s, v);
        if (e->role == 0 && e->auxIndex == j && ++found > 1) {
          DSUP_RAISE(309);
          return DSUP_TRACE(-309);
        }
      }
    }
  }
  int rc = kel_vset_rank_by_price(s);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Rebuilds the header counts from the entries in one pass. Returns 1 when a class variable that
// has to be measured has no level table yet; the other counts are still stored then.
int kel641(KelVariableSet *set) {
  KELVSET_SET(s, set);
  s->targetLevelCount = -1;
  s->nominalInputCount = 0;
  s->ordinalInputCount = 0;
  s->alleleVariableCount = 0;
  s->untypedCount = 0;
  // The total starts at one, so an empty set reports 1.
  s->countedVariableTotal = 1;
  int32_t max_nominal = 0, max_ordinal = 0, max_role12 = 0, highest = 0;
  int result = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    bool input = is_input(e);
    bool pseudo = (e->flags & KEL_VAR_PSEUDO) != 0;
    if (input) {
      if (v > highest) highest = v;
      if (!pseudo) ++s->countedVariableTotal;
    } else if (e->role == 0 || e->role == 3) {
      if (v > highest) highest = v;
      if (pseudo) {
        // The continue below skips the common test of level 3, so a pseudo variable must be
        // counted as untyped here.
        if (e->level == 3) ++s->untypedCount;
        continue;
      }
      ++s->countedVariableTotal;
    }
    if (e->role == 4 || e->role == 9 || e->role == 20 || e->role == 21 || e->role == 23) ++s->countedVariableTotal;
    if (e->role == 22) {
      ++s->alleleVariableCount;
      ++s->countedVariableTotal;
    }
    if (e->level == 3) ++s->untypedCount;
    if (e->level == 0 || e->level == 1) {
      bool measure;
      if (input) {
        // A rejected variable can still pass is_input, because kel645 leaves its input flags; it
        // must not enter the class input counts.
        if (e->role == 3) continue;
        if (e->level == 0) ++s->nominalInputCount;
        else ++s->ordinalInputCount;
        measure = true;
      } else {
        measure = e->role == 2 || e->role == 12;
      }
      if (!measure) continue;
      if (e->levelTable == nullptr) {
        result = 1;
        continue;
      }
      int32_t levels = 0;
      int rc = kel619(static_cast<KelLevelTable *>(e->levelTable), &levels, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (input) {
        int32_t &m = e->level == 0 ? max_nominal : max_ordinal;
        if (levels > m) m = levels;
      } else if (e->role == 12) {
        if (levels > max_role12) max_role12 = levels;
      } else if (levels > s->targetLevelCount) {
        s->targetLevelCount = levels;
      }
    } else if (e->role == 2) {
      // Zero tells a role-2 variable without class levels from -1, which means that the set has no
      // role-2 variable.
      s->targetLevelCount = 0;
    }
  }
  s->maxNominalLevels = max_nominal;
  s->maxOrdinalLevels = max_ordinal;
  s->maxRole12Levels = max_role12;
  // An unset cell holds -1 and cannot win. As highest starts at 0, the stored result is not
  // negative, which is how kel662 knows that the count has run.
  for (int idx : {1, 2, 6}) {  // header cells of roles 2, 4 and 9
    if (s->rolePosition[idx] > highest) highest = s->rolePosition[idx];
  }
  s->highestUsedVariable = highest;
  return result;
}

// Recounts the inputs by role, then rejects class inputs of roles 14 to 16 with fewer than two
// levels, since they offer nothing to split on. Their level tables must exist by now. Returns 1
// when no input is left.
int kel645(KelVariableSet *set) {
  KELVSET_SET(s, set);
  s->rejectedCount = 0;
  s->inputCount = 0;
  s->splitInputCount = 0;
  s->modelInputCount = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (e->role == 3) ++s->rejectedCount;
    step_input_counts(s, e->role, 1);
  }
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (e->role < 14 || e->role > 16 || (e->level != 0 && e->level != 1)) continue;
    if (e->levelTable == nullptr) {
      DSUP_RAISE(316);
      return DSUP_TRACE(-316);
    }
    int32_t levels = 0;
    int rc = kel619(static_cast<KelLevelTable *>(e->levelTable), &levels, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (levels >= 2) continue;
    // The counts are stepped back by the old role, so this has to come before the role becomes 3.
    step_input_counts(s, e->role, -1);  // the input flags stay
    e->role = 3;
    ++s->rejectedCount;
    if (e->level == 0) --s->nominalInputCount;
    else --s->ordinalInputCount;
  }
  return s->inputCount == 0 ? 1 : 0;
}

// Settles the missing policy of each input once; later calls return at the flag. Policy 9, or an
// unset 10 when the default is 9, becomes 8 if missing values were marked and 4 if not. So kelv58
// has to run first.
int kel67r(KelVariableSet *set, int32_t policy) {
  KELVSET_SET(s, set);
  if (s->flags & KEL_VSET_POLICIES_RESOLVED) return 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (!is_input(e)) continue;
    if (e->missingPolicy == 9 || (e->missingPolicy == 10 && policy == 9))
      e->missingPolicy = (e->flags & KEL_VAR_HAS_MISSING) ? 8 : 4;
  }
  s->flags |= KEL_VSET_POLICIES_RESOLVED;
  return 0;
}

// Changes a slot position and keeps slotCount equal to the number of variables placed: going from
// -1 to 3 adds one, 3 to 5 changes nothing, 5 to -1 takes one off.
int kel689(KelVariableSet *set, int32_t v, int32_t slot, int32_t position) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (position < -1 || !valid_slot(slot)) return DSUP_RAISE(323);
  int32_t old = e->slotPosition[slot];
  if (old < 0 && position >= 0) ++s->slotCount[slot];
  if (old >= 0 && position < 0) --s->slotCount[slot];
  e->slotPosition[slot] = position;
  return 0;
}

int kel671(KelVariableSet *set, int32_t slot) {
  KELVSET_SET(s, set);
  if (!valid_slot(slot)) return DSUP_RAISE(323);
  s->slotCount[slot] = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    e->slotPosition[slot] = -1;
    e->slotRawLength[slot] = 0;
    e->slotFormattedWidth[slot] = 0;
  }
  return 0;
}

// Makes the slot a copy of slot 4, with positions, lengths and the count together, so that
// slotCount still agrees with the entries.
int kel642(KelVariableSet *set, int32_t slot) {
  KELVSET_SET(s, set);
  if (!valid_slot(slot)) return DSUP_RAISE(323);
  s->slotCount[slot] = s->slotCount[4];
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    e->slotPosition[slot] = e->slotPosition[4];
    e->slotRawLength[slot] = e->slotRawLength[4];
    e->slotFormattedWidth[slot] = e->slotFormattedWidth[4];
  }
  return 0;
}

int KelVsetRegisterPseudoAllele(KelVariableSet *set, int32_t len, const char *name, int32_t gene) {
  KELVSET_SET(s, set);
  int32_t v = 0;
  int rc = kel674(s, len, name, &v);
  // A full set is reported without a trace and before anything is changed, so the caller can
  // enlarge the set and call again.
  if (rc == -374) return rc;
  if (rc != 0) return DSUP_TRACE(rc);
  // Zero from the cleared header means that none is registered yet; the first index is the base
  // for KelVsetGetAlleleGivenGene.
  if (s->firstAlleleVariable < 1) s->firstAlleleVariable = v;
  rc = kel687(s, v, 16);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel688(s, v, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  KelVariableEntry *e = entry(s, v);
  e->flags |= KEL_VAR_PSEUDO | KEL_VAR_PSEUDO_ALLELE;
  e->auxIndex = gene;
  return 0;
}

// The number of gene variables: the pseudo-allele variables registered, one per gene.
int KelVsetGetGeneCount(KelVariableSet *set, int32_t *out) {
  KELVSET_SET(s, set);
  int32_t n = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v)
    if (entry(s, v)->flags & KEL_VAR_PSEUDO_ALLELE) ++n;
  if (out) *out = n;
  return 0;
}

// Genes count from 1: with the first allele variable at 12, gene 3 is variable 14. This holds
// while the pseudo alleles are registered one after another in gene order; the gene number is not
// checked.
int KelVsetGetAlleleGivenGene(KelVariableSet *set, int32_t gene, int32_t *out) {
  KELVSET_SET(s, set);
  if (out) *out = s->firstAlleleVariable + gene - 1;
  return 0;
}
