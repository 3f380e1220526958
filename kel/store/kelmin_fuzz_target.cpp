// libFuzzer target: saved models typed as text ("ID,X,Y,LABEL" lines) read as whole models; a model
// that reads is saved again, and imported by a procedure step that saves it and scores a small
// fixed table.  Every input must end in 0 or a code, never in a crash, a leak or undefined
// behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/host.h"
#include "host/fuzz/fuzz_start.h"
#include "kel/store/kelmin_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (std::getenv("VEK_MODULE_DIR") == nullptr) vekhost::set_module_dir(KELMIN_FUZZ_MODULE_DIR);
  fuzz_start_host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A saved model has at most a few thousand rows; longer inputs add no new paths.
  if (size > 65536) return 0;
  const auto rows = kelminfuzz::parse(reinterpret_cast<const char *>(data), size);
  if (kelminfuzz::read_and_save(rows) == 0) kelminfuzz::import_and_score(rows);
  vekhost::clear_captured();
  return 0;
}
