// The host's threaded reader of a table, an extension of the run-time toolkit ("rzotrd", loaded by
// name through the kernel record of dsup/vekrz.h), and the data-set information items that tell
// whether a table can be read with it.
//
// xotinit (request, flags) prepares a reading of the rows of the table's current BY group (every
// row without BY groups) on several threads: the request names the fields wanted, in order, and
// the threads asked for; the host gives the place and length of each field in the rows it
// delivers (a numeric variable is a double of 8 bytes, a character variable its length of bytes),
// the stride of the rows, the number of rows and the threads granted.  xotget (request) cuts the
// rows into blocks and calls the routine once per block, block b on thread b mod threads with that
// thread's descriptor, and returns when every thread is done: 0, or nonzero when a block could not
// be delivered or the routine refused one (the rows are then not all read).  xotterm (request)
// ends the reading.  The threads share nothing of the host's; a routine must write only what its
// descriptor owns.
#pragma once

#include <cstdint>

#include "dsup/vekhost.h"
#include "dsup/vekrz.h"

// xoinfo items.  92: int32, 1 when xotget can read the table (an input whose rows the host holds),
// else 0.  93: int32 in and out, the threads asked for in, the threads xotinit would grant out (0:
// none).
constexpr int VEK_INFO_THREADED = 92;
constexpr int VEK_INFO_THREADS = 93;
constexpr int VEK_THREAD_READ_FLAG = 0x20;

struct VekRowBlock {
  const char *first;  // the first row
  int64_t count;      // its rows
  int64_t stride;     // bytes from a row to the next
  int64_t row;        // the place of the first row among the rows of the reading (from 0)
};
typedef int (*VekBlockRoutine)(void *descriptor, const VekRowBlock *block);

struct VekThreadRead {
  VekDataSet *data_set;
  int32_t threads;           // asked for; granted after xotinit
  int32_t field_count;
  const int32_t *variables;  // field_count variable numbers (from 1)
  int32_t *offsets;          // out: the place of each field in a row
  int32_t *lengths;          // out: its length in bytes
  int64_t stride;            // out: bytes of a row
  int64_t rows;              // out: the rows of the reading
  VekBlockRoutine routine;   // xotget: the block routine ...
  void **descriptors;        // ... and one descriptor per granted thread
  void *host;                // the host's (null before xotinit and after xotterm)
};

struct RzThreadReadExtension {
  int (*init)(VekThreadRead *request, int flags);
  int (*get)(VekThreadRead *request);
  int (*term)(VekThreadRead *request);
};

// The reader's entries: each loads the extension, calls it and releases it; a nonzero status when
// the toolkit has no such extension.
template <class Call>
inline int vek_thread_reader_call(Call call) {
  RzKernel *kernel = rz_kernel(Exported_RZHandle);
  void *ext = nullptr;
  if (kernel == nullptr || kernel->extension_load(kernel, U"rzotrd", 6, &ext) != 0) return 1;
  const int rc = call(static_cast<RzThreadReadExtension *>(ext));
  kernel->extension_release(kernel, ext);
  return rc;
}
inline int xotinit(VekThreadRead *request, int flags) {
  return vek_thread_reader_call([&](RzThreadReadExtension *e) { return e->init(request, flags); });
}
inline int xotget(VekThreadRead *request) {
  return vek_thread_reader_call([&](RzThreadReadExtension *e) { return e->get(request); });
}
inline int xotterm(VekThreadRead *request) {
  return vek_thread_reader_call([&](RzThreadReadExtension *e) { return e->term(request); });
}
