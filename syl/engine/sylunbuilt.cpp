// Engine entries whose work is not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

