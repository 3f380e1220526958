// Request routines of the component whose work is not in this build yet.  Each answers "not
// available" with its traceback entry (the client sees status 0xC012C00C); the work that builds
// a routine removes it from here.
#define DSUP_MODULE "sylrImpl"
#include "dsup/cond.h"
#include "sylr/sylr.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

