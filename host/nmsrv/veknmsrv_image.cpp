// The entry point of the name server image: *out holds the connection block.
#include "host/nmsrv/veknmsrv.h"

extern "C" int vek_image_entry(void **out, void *, void *) {
  if (out == nullptr) return -1;
  return veknmsrv_start(static_cast<VekNameServer *>(*out));
}
