// The name server's start routine, for the image's entry and for tests that wrap it.
#pragma once
#include "dsup/veknmsrv.h"

// Installs the routines and the request block in a connection block whose state is 1: 0, or -1
// when the block is not one to start (or out of memory).
int veknmsrv_start(VekNameServer *conn);
