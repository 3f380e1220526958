// The hooks of the tree library that each front end supplies, in the batch procedure's form: the
// saved-model reader hands every history row to them, and the batch procedure knows none of them.
#define DSUP_MODULE "kelmain"
#include "kel/kel.h"

int kel308(KelContext *, void *, int64_t) { return DSUP_RAISE(387); }
int kel309(KelContext *, void *, int64_t) { return DSUP_RAISE(387); }
