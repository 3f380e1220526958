// Raise and pass-up helpers shared by every module.
#include "dsup/cond.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"

void dsup_attach_site(const char *file, int line) {
  if (dsup_worker_note()) return;
  int32_t l = line;
  wrmksub(2, &l, 4, file, static_cast<int>(std::strlen(file)) + 1);
}

void dsup_attach_text(const char *text, int length) {
  if (dsup_worker_note()) return;
  char z[256];
  const int n = length < 0 ? 0 : length > 255 ? 255 : length;
  if (n > 0) std::memcpy(z, text, static_cast<size_t>(n));
  z[n] = '\0';
  wrmksub(1, z, n + 1);
}

int dsup_named(int code, const char *format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dsup_attach_text(text, n < 0 ? 0 : n > 255 ? 255 : n);
  return code;
}

int dsup_status(int n, const char *file, int line) {
  dsup_raise(n, file, line);
  return n;
}

int dsup_raise(int n, const char *file, int line) {
  if (dsup_worker_note()) return -n;
  wradle(VEK_COND_BASE + static_cast<uint32_t>(n & 0x7FF));
  dsup_attach_site(file, line);
  return -n;
}

int dsup_trace(int code, const char *file, int line) {
  if (code != 0 && code <= 3 && !dsup_worker_note()) {
    wradle(VEK_COND_TRACE);
    dsup_attach_site(file, line);
  }
  return code;
}

int dsup_hostfail(int status, const char *file, int line) {
  if (dsup_worker_note()) return -298;
  wradle(static_cast<uint32_t>(status));
  return dsup_raise(298, file, line);
}

int dsup_hostcheck(int status, const char *file, int line) {
  if (status < 0) return dsup_hostfail(status, file, line);
  if (status > 0 && !dsup_worker_note()) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

int dsup_nomem(int64_t bytes, const char *file, int line) {
  if (dsup_worker_note()) return -374;
  xmemmsg(bytes);
  return dsup_raise(374, file, line);
}
