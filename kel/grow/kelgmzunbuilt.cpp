// The decision library's evaluation of one row of a node model is not in this build yet.  Kept in a
// file of its own so that tests of node-model statistics can put a decision rule of their own there.
#define DSUP_MODULE "kelmnod"
#include "kel/grow/kelmnod.h"

int kel_mnod_zdeccal(DecisionMatrix *, int32_t, const double *, int32_t, const double *, int32_t *, double *, double *) { return dsup_raise(387, "zdeccal", __LINE__); }  // unbuilt: zdeccal
