// Host-support toolkit compiled into every deliverable: blank-padded fields, missing values, pool
// adapters, host object methods, debug switches and procedure start-up.
#pragma once
#include <cstdint>

#include "dsup/vekhost.h"

// Blank-padded fields.  A negative length given to a routine that writes selects terminated mode.
int64_t wzstlen(const char *text);
int wzstrip(const char *field, int len);
int vzatl(int ch, const void *buffer, int len);
void vzmp(const char *src, int srclen, char *field, int fieldlen);
int wzstmov(const char *src, int srclen, char *field, int fieldlen);
const char *zkmove(const char *src, int srclen, char *field, int fieldlen);
int wzstcat(char *field, int fieldlen, int separator, int count, ...);
int wzstcom(const char *a, int la, const char *b, int lb);
int wzstcmn(const char *a, int la, const char *b, int lb, int extra);
int wzbcup(const char *a, const char *b, int count);
int wzstndx(const char *buffer, int buflen, const char *pattern, int patlen);
char *wzstjls(char *field, int len, int mode, int *content_len, int *content_pos);
int wzstsqz(char *text, int len, int ch);
int wztxxlt(int table, const char *src, char *dst, int len);
int wzclchr(int64_t value, char *field, int width);

// Missing values.  wzmis is asked of every value of many loops: it is inline.
inline int wzmis(double x) { return vek_is_missing_bits(__builtin_bit_cast(uint64_t, x)) ? 1 : 0; }
int wzmisn(const double *values, int count);
double dsup_missing();

// Name lists.
int zgetnmr(const void *list, int index, const char **text, int *len);

// Comparisons of the host toolkit (in a namespace of their own, beside the C library's).  fmax and
// fmin return the second argument when the comparison fails on a value that is not a number.
namespace vek {
int max(int a, int b);
int min(int a, int b);
double fmax(double x, double y);
double fmin(double x, double y);
}  // namespace vek

// Pool adapters.
void *vmalcp_handler(VekPool *pool, int64_t bytes, uint32_t flags);
void *vmalloc_handler(VekPool *pool, int64_t bytes, uint32_t flags);
void vmfree_handler(VekPool *pool, void *block, int64_t size, uint32_t flags);
// The procedure pool of the global control block with the library's flags (a worker's own pool
// on a worker thread).
void *dsup_alloc(int64_t bytes);
// A block whose bytes the caller writes before it reads them: not cleared.
void *dsup_alloc_unzeroed(int64_t bytes);
void dsup_free(void *block);

// Worker threads of a module.  Between dsup_worker_begin and dsup_worker_end the calling thread
// takes its blocks from its own pool, and raising, tracing and the out-of-memory message touch
// nothing of the host: the thread notes that it would have, and whoever runs the work there does
// it again on the step's thread, where conditions and the traceback are made as usual.
void dsup_worker_begin(VekPool *pool);
void dsup_worker_end();
// True on a worker thread, after noting that it was asked to raise, trace or print.
bool dsup_worker_note();
// Whether the worker thread noted anything since the last call; the note is cleared.
bool dsup_worker_take_note();
// The pool the calling thread takes its blocks from: its worker pool, else the procedure pool.
VekPool *dsup_pool();

// One read step of a table's engine (the request names the table): true when it gave a row, which
// is counted and becomes the table's current row; otherwise false, with *status the host's answer
// to the engine's result (xofprc; VEK_DS_END at the end of the rows).
bool dsup_read_row(VekReadRequest *req, int *status);

// Host object methods.
int wobmth(void *object, void *cls, uint32_t method, int argc, void *args);

// Debug switches and start-up.
int xinit();
int zbugi(const char *name);
int bxmlload(void *task, void **reader);

// The parse control of the step (kept by the host in the global control block).
inline unsigned char *dsup_parse_control() {
  return v_global_gcb_anchor && v_global_gcb_anchor->parse_control_loc
             ? static_cast<unsigned char *>(*v_global_gcb_anchor->parse_control_loc)
             : nullptr;
}
