// Feeds random score code to the translator's tokenizer and parser and, through them, to its C
// back end (both readings, the C written to the listing).  A crash, a leak, a stale pointer or a
// stack overflow shows under the sanitizers; mocode_fuzz_check.py compiles the C of the programs
// the fuzzer kept.
#include <cstdint>
#include <string>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/fuzz/fuzz_start.h"
#include "mocod/mcctx.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_start_host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  vekhost::step_begin();
  vekhost::StepSource &s = vekhost::step_source();
  s.proc = "MOCODE";
  s.file = "fuzz";
  s.line = 1;
  s.column = 1;
  vekhost::run_in_frame([&] {
    xinit();
    // Both forms of the score function: two vectors, and one parameter per variable.
    int st = mc_translate_text(text.data(), static_cast<int64_t>(text.size()), false);
    if (st != 0 && st != 1012 && st != 1016) __builtin_trap();
    st = mc_translate_text(text.data(), static_cast<int64_t>(text.size()), true);
    if (st != 0 && st != 1012 && st != 1016) __builtin_trap();
  });
  vekhost::clear_captured();
  vekhost::step_end();
  return 0;
}
