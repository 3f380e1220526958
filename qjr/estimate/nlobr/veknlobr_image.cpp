// The entry point of the optimisation server image: *out holds the connection block, whose
// routine vector it fills.
#include "qjr/estimate/qjrnlosrv.h"

namespace {
// One BY group's use ends; nothing the next group needs is given up.
int releaseGroup(QjrNloServer *server) {
  ++server->groups;
  return 0;
}
}  // namespace

extern "C" int vek_image_entry(void **out, void *, void *) {
  if (out == nullptr || *out == nullptr) return -1;
  auto *server = static_cast<QjrNloServer *>(*out);
  if (server->state != 1) return -1;
  server->technique = qjrnlotech;
  server->workSize = qjrnlowork;
  server->run = qjrnlorun;
  server->release = releaseGroup;
  server->groups = 0;
  return 0;
}
