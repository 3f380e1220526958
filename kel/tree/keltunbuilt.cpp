// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.  They are
// weak definitions, so that a test may stand in for one with a definition of its own.
#define DSUP_MODULE "kelmain"
#include "kel/assess/zdec.h"
#include "kel/tree/kelneigh.h"
#include "kel/vars/kelvneigh.h"
#include "kel/grow/kelrmix.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
#define STANDIN __attribute__((weak))

