// Task-kind entries whose work is not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "syltasks"
#include "dsup/cond.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/sylworth.h"
#include "syl/engine/syltfsmp.h"
#include "syl/engine/sylplr.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

