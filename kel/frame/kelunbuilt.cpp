// Entries of the batch run whose subsystems are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "kelmain"
#include "kel/kel.h"
#include "kel/vars/kelvneigh.h"
#include "kel/data/keldneigh.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

