// Assessment of the grown tree is not in this build yet: the growing step ends here with "not
// available".  Kept in a file of its own so that the in-process growing tests can end the step
// with their own reading of the tree.
#define DSUP_MODULE "kelregt"
#include "kel/grow/kelmbud.h"

int kel075(KelContext *, int32_t, double, void *, int32_t) { return dsup_raise(387, "kel075", __LINE__); }  // unbuilt: kel075
