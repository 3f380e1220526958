// Raising errors and passing codes up with traceback entries.
//
// A source file defines DSUP_MODULE (its module base name, e.g. "kelmain") before including this
// header.  DSUP_RAISE(n) raises module condition n at this line and yields -n.  DSUP_TRACE(c) adds a
// traceback entry when c is not 0 and c <= 3 (errors, 1, 2 and 3) and yields c unchanged.  DSUP_HOSTFAIL(s) passes a host service's
// negative status on and raises 298.  DSUP_NOMEM(bytes) prints the out-of-memory message and
// raises 374.
#pragma once
#include <cstdint>

#include "dsup/vekhost.h"

int dsup_raise(int n, const char *file, int line);
int dsup_trace(int code, const char *file, int line);
int dsup_hostfail(int status, const char *file, int line);
// A host service's status checked: 0 when it is not negative (a positive one, a warning, is
// printed), else as dsup_hostfail.
int dsup_hostcheck(int status, const char *file, int line);
int dsup_nomem(int64_t bytes, const char *file, int line);
// Attaches the standard pair (line, file) to the condition raised last.
void dsup_attach_site(const char *file, int line);
// Attaches a text of length bytes (blank padding allowed) to the condition raised last, as a value
// that its message names; the text is given to the host with a closing NUL.
void dsup_attach_text(const char *text, int length);
// Attaches a text formatted as by printf (at most 255 bytes) to the condition raised last, as
// dsup_attach_text does, and yields code: `return dsup_named(DSUP_RAISE(166), "MAXTREES=%d", n);`.
int dsup_named(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A status code n (above 165, passed up without traceback entries and printed once at the end)
// whose message names things: raises condition n at this place to carry them, and yields n.  The
// values are attached after it.
int dsup_status(int n, const char *file, int line);

#define DSUP_RAISE(n) dsup_raise((n), DSUP_MODULE, __LINE__)
#define DSUP_TRACE(c) dsup_trace((c), DSUP_MODULE, __LINE__)
#define DSUP_HOSTFAIL(s) dsup_hostfail((s), DSUP_MODULE, __LINE__)
// True when status s failed, with the code (-298) in *rc; a warning is printed and gives false.
#define DSUP_HOSTCHECK(s) dsup_hostcheck((s), DSUP_MODULE, __LINE__)
#define DSUP_HOST_FAILED(s, rc) ((*(rc) = dsup_hostcheck((s), DSUP_MODULE, __LINE__)) != 0)
#define DSUP_NOMEM(b) dsup_nomem((b), DSUP_MODULE, __LINE__)
#define DSUP_STATUS(n) dsup_status((n), DSUP_MODULE, __LINE__)
