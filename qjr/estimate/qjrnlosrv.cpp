// Loading the optimisation server image and releasing it.
#include "qjr/estimate/qjrnlosrv.h"

#include <initializer_list>

#include "dsup/dsup.h"
#include "dsup/vekhost.h"

int qjr_nlo_open(QjrNloServer *server) {
  void *image = nullptr;
  if (wiloadv("VEKNLOBR", 3, 1, 0, nullptr, &image) != 0 || image == nullptr) return -1;
  void *entry = nullptr;
  int rc = viidb2g(image, &entry);
  if (rc == 0 && entry == nullptr) rc = -1;
  server->vector = server->routines;
  for (void *&r : server->routines) r = nullptr;
  if (rc == 0) {
    void *block = server;
    rc = reinterpret_cast<int (*)(void **, void *, void *)>(entry)(&block, nullptr, image);
  }
  server->image = image;
  // Every routine the procedure calls, and a block of this layout.
  for (int slot : {QJR_NLO_RELEASE_RUN, QJR_NLO_RELEASE_GROUP, QJR_NLO_PARSE_OPTIONS, QJR_NLO_PREPARE,
                   QJR_NLO_OWN_TERM, QJR_NLO_REPORT, QJR_NLO_RUN})
    if (rc == 0 && qjr_nlo_slot(server, slot) == nullptr) rc = -1;
  if (rc == 0 && (server->options == nullptr || server->options->layout != QJR_NLO_LAYOUT ||
                  server->problem == nullptr))
    rc = -1;
  if (rc != 0) {
    qjr_nlo_close(server);
    return -2;
  }
  return 0;
}

void qjr_nlo_close(QjrNloServer *server) {
  if (server == nullptr || server->image == nullptr) return;
  // The server gives up what a run left before the image goes.
  if (QjrNloRoutine release = qjr_nlo_slot(server, QJR_NLO_RELEASE_GROUP)) release(server);
  const int previous = wrholds(1);
  widelet(server->image);
  wrholds(previous);
  server->image = nullptr;
  server->problem = nullptr;
  for (void *&r : server->routines) r = nullptr;
}
