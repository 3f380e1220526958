// Loading the optimisation server image and releasing it.
#include "qjr/estimate/qjrnlosrv.h"

#include "dsup/dsup.h"
#include "dsup/vekhost.h"

int qjr_nlo_open(QjrNloServer *server) {
  void *image = nullptr;
  if (wiloadv("VEKNLOBR", 3, 1, 0, nullptr, &image) != 0 || image == nullptr) return -1;
  void *entry = nullptr;
  int rc = viidb2g(image, &entry);
  if (rc == 0 && entry == nullptr) rc = -1;
  if (rc == 0) {
    void *block = server;
    rc = reinterpret_cast<int (*)(void **, void *, void *)>(entry)(&block, nullptr, image);
  }
  server->image = image;
  if (rc == 0 && (server->technique == nullptr || server->workSize == nullptr || server->run == nullptr ||
                  server->release == nullptr))
    rc = -1;
  if (rc != 0) {
    qjr_nlo_close(server);
    return -2;
  }
  return 0;
}

void qjr_nlo_close(QjrNloServer *server) {
  if (server == nullptr || server->image == nullptr) return;
  const int previous = wrholds(1);
  widelet(server->image);
  wrholds(previous);
  server->image = nullptr;
  server->run = nullptr;
  server->state = 0;
}
