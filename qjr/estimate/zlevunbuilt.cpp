// Entries of the regression design that are not in this build yet.  Each answers "not available"
// with its traceback entry; the work that builds an entry removes it from here.
#include "dsup/cond.h"
#include "qjr/estimate/zlev.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int ParmName(ZlevDesign *) { return UNBUILT(ParmName); }  // unbuilt: ParmName
int UniqDups(ZlevModel *) { return UNBUILT(UniqDups); }  // unbuilt: UniqDups
