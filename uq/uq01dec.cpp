// Library 01's decisions: alternatives, priors, utilities, costs, bonus variables and cutoffs.
#define DSUP_MODULE "keluq01"
#include "uq/uq.h"

#define UQ_UNBUILT01(name) \
  int kel01_##name##_(UqCall *call, UqInstance *) { return uq_end(call, dsup_raise(387, #name, __LINE__)); }

UQ_UNBUILT01(GET_BONUS)                  // unbuilt: GET_BONUS
UQ_UNBUILT01(GET_DECISION_ALTERNATIVES)  // unbuilt: GET_DECISION_ALTERNATIVES
UQ_UNBUILT01(SET_BONUS)                  // unbuilt: SET_BONUS
UQ_UNBUILT01(SET_DECISION_ALTERNATIVES)  // unbuilt: SET_DECISION_ALTERNATIVES
UQ_UNBUILT01(SET_UTILITY)                // unbuilt: SET_UTILITY
UQ_UNBUILT01(SET_UTILITY_CUTOFF)         // unbuilt: SET_UTILITY_CUTOFF
UQ_UNBUILT01(SET_PRIOR_PROBABILITIES)    // unbuilt: SET_PRIOR_PROBABILITIES
UQ_UNBUILT01(SET_CONSTANT_CUTOFF)        // unbuilt: SET_CONSTANT_CUTOFF
UQ_UNBUILT01(SET_COST)                   // unbuilt: SET_COST
UQ_UNBUILT01(SET_UTILITY_NAME)           // unbuilt: SET_UTILITY_NAME

// Not available in this library.
int kel01_SET_UTILITY_ADJUSTMENT_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(387)); }
// Always succeeds and gives nothing.
int kel01_GET_UTILITY_CUTOFF_(UqCall *call, UqInstance *) { return uq_end(call, 0); }
