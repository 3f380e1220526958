// A test image of another layout: it fills every routine but leaves its option block without
// this layout's stamp, as an image built for an older block would.  The procedure must refuse it.
#include "qjr/estimate/qjrnlosrv.h"

namespace {
QjrNloProblem problem;
int nothing(QjrNloServer *) { return 0; }
}  // namespace

extern "C" int vek_image_entry(void **out, void *, void *) {
  auto *server = static_cast<QjrNloServer *>(*out);
  for (int slot = 0; slot < QJR_NLO_SLOTS; ++slot) qjr_nlo_install(server, slot, nothing);
  server->problem = &problem;
  server->options->layout = 19840101;
  return 0;
}
