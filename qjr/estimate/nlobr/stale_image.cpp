// Test images of the optimisation server.  By default one of another layout: it fills every
// routine but leaves its option block without this layout's stamp, as an image built for an
// older block would; the procedure must refuse it.  With QJR_REFUSING_IMAGE, one of this layout
// that refuses every problem in its preparation.
#include "qjr/estimate/qjrnlosrv.h"

namespace {
QjrNloProblem problem;
QjrNloState state;
int32_t technique;
int nothing(QjrNloServer *) { return 0; }
int refuse(QjrNloServer *) { return 1; }
}  // namespace

extern "C" int vek_image_entry(void **out, void *, void *) {
  auto *server = static_cast<QjrNloServer *>(*out);
  for (int slot = 0; slot < QJR_NLO_SLOTS; ++slot) qjr_nlo_install(server, slot, nothing);
  problem.state = &state;
  problem.technique = &technique;
  server->problem = &problem;
#ifdef QJR_REFUSING_IMAGE
  qjr_nlo_install(server, QJR_NLO_PREPARE, refuse);
  server->options->layout = QJR_NLO_LAYOUT;
#else
  (void)refuse;
  server->options->layout = 19840101;
#endif
  return 0;
}
