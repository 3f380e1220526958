// The planners of the task kinds whose modules are not in this build yet.  Each answers "not
// available" with its traceback entry; the pass planner counts such a kind at no bytes, since no
// task of it can be placed while its module is missing.  The work that builds a module removes its
// planner from here.
#define DSUP_MODULE "sylplan"
#include "syl/engine/syltask.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

