// Raise and pass-up helpers shared by every module.
#include "dsup/cond.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/dsupwork.h"

namespace {
// What a worker thread keeps (dsup_worker_keep) of each routine below.
enum : int { kSite = 1, kText, kRaise, kTrace, kHostFail, kHostPrint, kNoMem };
}  // namespace

void dsup_attach_site(const char *file, int line) {
  if (dsup_worker_keep(kSite, 0, file, line)) return;
  int32_t l = line;
  wrmksub(2, &l, 4, file, static_cast<int>(std::strlen(file)) + 1);
}

void dsup_attach_text(const char *text, int length) {
  if (dsup_worker_keep(kText, 0, nullptr, 0, text, length < 0 ? 0 : length > 255 ? 255 : length)) return;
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
  if (dsup_worker_keep(kRaise, n, file, line)) return -n;
  wradle(VEK_COND_BASE + static_cast<uint32_t>(n & 0x7FF));
  dsup_attach_site(file, line);
  return -n;
}

int dsup_trace(int code, const char *file, int line) {
  if (code != 0 && code <= 3 && !dsup_worker_keep(kTrace, code, file, line)) {
    wradle(VEK_COND_TRACE);
    dsup_attach_site(file, line);
  }
  return code;
}

int dsup_hostfail(int status, const char *file, int line) {
  if (dsup_worker_keep(kHostFail, status, file, line)) return -298;
  wradle(static_cast<uint32_t>(status));
  return dsup_raise(298, file, line);
}

int dsup_hostcheck(int status, const char *file, int line) {
  if (status < 0) return dsup_hostfail(status, file, line);
  if (status > 0 && !dsup_worker_keep(kHostPrint, status, file, line)) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

int dsup_nomem(int64_t bytes, const char *file, int line) {
  if (dsup_worker_keep(kNoMem, bytes, file, line)) return -374;
  xmemmsg(bytes);
  return dsup_raise(374, file, line);
}

void dsup_worker_replay(const DsupWorkerEvents &events) {
  for (const DsupWorkerEvents::Event &e : events.events) {
    switch (e.kind) {
      case kSite: dsup_attach_site(e.file, e.line); break;
      case kText: dsup_attach_text(e.text.data(), static_cast<int>(e.text.size())); break;
      case kRaise: dsup_raise(static_cast<int>(e.value), e.file, e.line); break;
      case kTrace: dsup_trace(static_cast<int>(e.value), e.file, e.line); break;
      case kHostFail: dsup_hostfail(static_cast<int>(e.value), e.file, e.line); break;
      case kHostPrint: dsup_hostcheck(static_cast<int>(e.value), e.file, e.line); break;
      case kNoMem: dsup_nomem(e.value, e.file, e.line); break;
      default: break;
    }
  }
}
