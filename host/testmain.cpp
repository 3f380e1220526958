// Main of the unit tests: the host is set up before the tests run, with the log and listing kept
// in memory and pools that move every block they resize.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/host.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vekhost::set_capture(true);
  vekhost::pool_set_moving(true);
  if (std::getenv("VEK_MODULE_DIR") == nullptr) vekhost::set_module_dir(VEK_TEST_MODULE_DIR);
  vekhost::init();
  // The modules are linked in: their anchors are set as the connector would set them.
  v_global_gcb_anchor = vekhost::gcb();
  v_global_pidb_anchor = vekhost::pidb();
  Exported_RZHandle = vekhost::gcb()->rz_handle;
  int rc = RUN_ALL_TESTS();
  vekhost::step_end();
  vekhost::shutdown();
  return rc;
}
