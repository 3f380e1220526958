// Services of the PMML writer that the decision score code uses and that are not in this build
// yet.  Each answers "not available" with its traceback entry; the work that builds one removes it
// from here.  They are weak definitions, so that a test may stand in for one.
#define DSUP_MODULE "zdecode"
#include <cstdint>

#include "dsup/cond.h"
#include "dsup/dsup.h"

struct PmmlObject;

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
#define STANDIN __attribute__((weak))

STANDIN PmmlObject *zpwGetPmmlObj(int64_t, void *) {
  UNBUILT(zpwGetPmmlObj);  // unbuilt: zpwGetPmmlObj
  return nullptr;
}
STANDIN void zpwmsg(PmmlObject *, int, const char *, ...) { UNBUILT(zpwmsg); }  // unbuilt: zpwmsg
