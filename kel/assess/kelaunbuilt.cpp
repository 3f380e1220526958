// Assessment entries that are not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"
#include "kel/assess/kelevals.h"
#include "kel/frame/kelresult.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

