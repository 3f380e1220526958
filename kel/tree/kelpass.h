// Passing a callee's code up: a traceback entry for a failure (and for 1 .. 3), none for success.
#pragma once

#include "dsup/cond.h"

inline int kel_pass(int code, const char *module, int line) {
  return code == 0 ? 0 : dsup_trace(code, module, line);
}
#define KEL_PASS(c) kel_pass((c), DSUP_MODULE, __LINE__)
