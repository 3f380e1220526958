// Entries of the split search whose subsystems are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "kelsearch"
#include "dsup/cond.h"
#include "kel/grow/kelmbud.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

