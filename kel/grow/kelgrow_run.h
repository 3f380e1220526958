// In-process growing runs for the tests: a program (LIBNAME, OPTIONS, PROC KEL steps) runs against
// the library linked into the test, and the grown tree is read from the run context when growing
// ends, before the step goes on to assessment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltrov.h"

struct GrowRun {
  int status = 0;      // exit status of the last step
  int64_t count = -1;  // its count (-1 when the step did not end)
  int grown = 0;       // steps that reached the end of growing
  std::string log;
};

// Runs the program; on_grown sees each step's context when its tree is grown.  The step then
// ends as it does without assessment.
GrowRun kel_grow_run(const std::string &program, const std::function<void(KelContext *)> &on_grown = {});

// Reading a grown tree.
KelTrov *kel_grow_overview(KelContext *ctx);
KelNode *kel_grow_node(KelContext *ctx, int32_t id);
KelNgen *kel_grow_ngen(KelContext *ctx, int32_t id);
