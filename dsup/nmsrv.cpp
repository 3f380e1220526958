// Connections to the name server image: loading and starting it, and ending it again.
#include "dsup/dsup.h"
#include "dsup/vekhost.h"
#include "dsup/veknmsrv.h"

// Gives -1 when nothing was loaded, and -2 when a loaded image could not be started and was ended
// again.
int vek_nmsrv_open(VekNameServer *conn) {
  void *image = nullptr;
  if (wiloadv("VEKNMSRV", 3, 1, 0, nullptr, &image) != 0 || image == nullptr) return -1;
  void *entry = nullptr;
  int rc = viidb2g(image, &entry);
  if (rc == 0 && entry == nullptr) rc = -1;
  if (rc == 0) {
    void *block = conn;
    rc = reinterpret_cast<int (*)(void **, void *, void *)>(entry)(&block, nullptr, image);
  }
  // A start that reports success but leaves no request routine counts as failed.
  if (rc == 0 && conn->request == nullptr) rc = -1;
  if (rc != 0) {
    // Set before closing, because vek_nmsrv_close unloads only what conn->image names.
    conn->image = image;
    vek_nmsrv_close(conn);
    return -2;
  }
  conn->image = image;
  if (conn->status_word != nullptr) conn->status = *conn->status_word;
  return 0;
}

void vek_nmsrv_close(VekNameServer *conn) {
  if (conn == nullptr) return;
  // Called while the image is still loaded.
  if (conn->end != nullptr) conn->end(conn);
  if (conn->image != nullptr) {
    const int previous = wrholds(1);
    widelet(conn->image);
    wrholds(previous);
    conn->image = nullptr;
  }
}
