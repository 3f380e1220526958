// The numeric values of the score variables of the current observation (kept apart from the rest of
// the score context so that a test may stand in for it).
#define DSUP_MODULE "kelscor"
#include "dsup/dsup.h"
#include "kel/score/kelscore.h"

// Gives one number of the observation scored last. Nothing is computed here: the scoring routines
// fill the context beforehand, and this function picks the place that belongs to the kind. Single
// values sit in the fixed slots, values per level or decision in pieces of the tail, group values
// in the group records. A refused kind or index leaves *out as it was.
int kel873(KelScoreContext *p, int32_t kind, int32_t index, double *out) {
  KEL_SCORE_GET(s, p);
  const int32_t L = s->level_count;
  auto slot = [&](int32_t v) {
    *out = s->values[v];
    return 0;
  };
  // A tail piece carries no length of its own, so the caller passes n and the index, counted from
  // 1, is held against it. With n = 0, as for a target without levels, every index is refused.
  auto entry = [&](int32_t piece, int32_t n) {
    const double *a = kel_score_piece<double>(s, piece);
    if (a == nullptr || index < 1 || index > n) return DSUP_RAISE(323);
    *out = a[index - 1];
    return 0;
  };
  switch (kind) {
    case KEL_SK_BEST_LOSS: case KEL_SK_BEST_PROFIT: return slot(KEL_SV_BEST);
    case KEL_SK_COMPUTED_LOSS: case KEL_SK_COMPUTED_PROFIT: return slot(KEL_SV_COMPUTED);
    case KEL_SK_EXPECTED_LOSS: case KEL_SK_EXPECTED_PROFIT: return slot(KEL_SV_EXPECTED);
    case KEL_SK_INVESTMENT: return slot(KEL_SV_INVESTMENT);
    case KEL_SK_ROI: return slot(KEL_SV_ROI);
    case KEL_SK_RESIDUAL: return slot(KEL_SV_RESIDUAL);
    case KEL_SK_DCODE: *out = s->decision_code; return 0;
    case KEL_SK_ICODE: *out = s->into_code; return 0;
    case KEL_SK_NODE_LEAF:
      if (index < 1 || index > 2) return DSUP_RAISE(323);
      return slot(index == 1 ? KEL_SV_NODE : KEL_SV_LEAF);
    case KEL_SK_PREDICTED:
      if (index < 1 || index > 2) return DSUP_RAISE(323);
      return slot(index == 1 ? KEL_SV_PREDICTED : KEL_SV_VALIDATED);
    case KEL_SK_RASE:
      if (index < 1 || index > 2) return DSUP_RAISE(323);
      return slot(index == 1 ? KEL_SV_RASE : KEL_SV_VRASE);
    case KEL_SK_COUNTS: {
      static const int32_t by_index[4] = {KEL_SV_N, KEL_SV_NPRIORS, KEL_SV_VN, KEL_SV_VNPRIORS};
      if (index < 1 || index > 4) return DSUP_RAISE(323);
      // Without levels the two counts in use are numbered 1 and 2, so index 2 means the validation
      // count. kel872 names index 2 "VN" for an interval target, and the two must agree.
      if (index == 2 && L == 0) return slot(KEL_SV_VN);
      return slot(by_index[index - 1]);
    }
    case KEL_SK_POSTERIORS: return entry(KEL_ST_POSTERIORS, L);
    case KEL_SK_RESIDUALS: return entry(KEL_ST_RESIDUALS, L);
    case KEL_SK_VALIDATION: return entry(KEL_ST_VALIDATION, L);
    case KEL_SK_VOTES: return entry(KEL_ST_VOTES, L);
    case KEL_SK_DECISION_VALUES: return entry(KEL_ST_DECISION_VALUES, s->decision_count);
    case KEL_SK_VALID_DECISION_VALUES: return entry(KEL_ST_VALID_DECISION_VALUES, s->decision_count);
    case KEL_SK_UNNORMALIZED: {
      const double *raw = kel_score_piece<double>(s, KEL_ST_RAW_INTO);
      // The piece is read as a double, so it is refused when the target is flagged as character.
      if (raw == nullptr || (s->flags & KEL_SC_CHARACTER_TARGET)) return DSUP_RAISE(323);
      *out = *raw;
      return 0;
    }
    case KEL_SK_LEAF_DUMMY: {
      const int32_t *map = kel_score_piece<int32_t>(s, KEL_ST_NODE_MAP);
      const double *d = kel_score_piece<double>(s, KEL_ST_NODE_DUMMIES);
      // The index counts just the nodes with a positive map entry, while the dummies are stored by
      // node position. With the map {0, 3, 0, 5}, index 2 gives d[3].
      for (int32_t i = 0, seen = 0; map != nullptr && i < s->node_count; ++i)
        if (map[i] > 0 && ++seen == index) {
          *out = d[i];
          return 0;
        }
      return DSUP_RAISE(323);
    }
    case KEL_SK_GROUP: case KEL_SK_WOE:
      if (index < 1 || index > s->group_count) return DSUP_RAISE(323);
      *out = kind == KEL_SK_GROUP ? s->groups[index - 1].group_value : s->groups[index - 1].woe;
      return 0;
    case KEL_SK_GROUP_DUMMY:
      // The index runs over the dummies of all groups in one array, not within one group.
      if (index < 1 || index > s->group_dummy_count) return DSUP_RAISE(323);
      *out = s->group_dummies[index - 1];
      return 0;
    default:
      return DSUP_RAISE(323);  // a text kind, or no kind
  }
}
