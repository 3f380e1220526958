// What a fuzz target with the modules linked in does once, before its first input: the host
// started with its output captured, and the modules' anchors set as the connector sets them.
#pragma once

#include "dsup/vekhost.h"
#include "host/host.h"

inline void fuzz_start_host() {
  vekhost::set_capture(true);
  vekhost::init();
  v_global_gcb_anchor = vekhost::gcb();
  v_global_pidb_anchor = vekhost::pidb();
  Exported_RZHandle = vekhost::gcb()->rz_handle;
}
