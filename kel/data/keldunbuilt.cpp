// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "keldget"
#include "dsup/cond.h"
#include "kel/data/keldneigh.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

