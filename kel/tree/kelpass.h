// Passing a callee's code up: a traceback entry for a failure (and for 1 .. 3), none for success.
#pragma once

#include "dsup/cond.h"

#define KEL_PASS(c) DSUP_TRACE(c)
