// The node statistics task (kinds 1 and 2) and the recompute of node statistics.
#define DSUP_MODULE "syltn"
#include "syl/tasks/syltn.h"
