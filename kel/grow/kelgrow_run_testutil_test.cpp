// In-process growing runs: the host's program runner with the batch procedure linked in.
#define DSUP_MODULE "kelregt"
#include <cstdlib>
#include <regex>

#include "host/host.h"
#include "host/program.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/grow/kelmbud.h"
#include "kel/kel.h"
#include "kel/tree/keltree.h"

namespace {
const std::function<void(KelContext *)> *g_on_grown = nullptr;
int g_grown = 0;
}  // namespace

// The end of growing: the test reads the tree, then the step ends as it does while assessment
// is not in the build.
int kel075(KelContext *ctx, int32_t, double, void *, int32_t) {
  ++g_grown;
  if (g_on_grown != nullptr && *g_on_grown) (*g_on_grown)(ctx);
  return dsup_raise(387, "kel075", __LINE__);
}

GrowRun kel_grow_run(const std::string &program, const std::function<void(KelContext *)> &on_grown) {
  GrowRun r;
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::set_capture(true);
  vekhost::clear_captured();
  g_on_grown = &on_grown;
  g_grown = 0;
  vekhost::ProgramResult pr = vekhost::run_program(program, "grow.vek");
  g_on_grown = nullptr;
  r.status = pr.last_status;
  r.grown = g_grown;
  r.log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::set_capture(false);
  vekhost::register_procedure("vekkel", nullptr);
  std::smatch m;
  static const std::regex ended("ended with status (\\d+) and count (-?\\d+)\\.");
  for (auto it = std::sregex_iterator(r.log.begin(), r.log.end(), ended); it != std::sregex_iterator(); ++it)
    r.count = std::strtoll((*it)[2].str().c_str(), nullptr, 10);
  return r;
}

KelTrov *kel_grow_overview(KelContext *ctx) {
  KelTrov *v = nullptr;
  return kel198(ctx->tree, &v) == 0 ? v : nullptr;
}

KelNode *kel_grow_node(KelContext *ctx, int32_t id) {
  void *cap = nullptr;
  return kel183(ctx->tree, id, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
}

KelNgen *kel_grow_ngen(KelContext *ctx, int32_t id) {
  KelNgen *s = nullptr;
  KelNode *n = kel_grow_node(ctx, id);
  return n != nullptr && kel160(n, &s) == 0 ? s : nullptr;
}
