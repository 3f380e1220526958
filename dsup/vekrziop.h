// The run-time toolkit's paged files (extension "rziop") and its utility extension ("rzeutil"),
// loaded by name through the kernel record of dsup/vekrz.h.  A paged file holds numbered pages
// of one fixed size (page 1 first); one thread writes it and, after it was opened again for
// reading, one thread reads it in page order.  The file lives in the folder given to it (the
// option UTILPATH) or in the host's WORK folder, and is removed when it is released or at the
// latest when the step ends.
#pragma once

#include <cstddef>
#include <cstdint>

struct RzPagedFile;

// A page asked for: the page number (from 1) and the address of its buffer, which the call fills.
struct RzPageRequest {
  int64_t page;
  void *address;
  int64_t host[2];
};
static_assert(sizeof(RzPageRequest) == 32);

struct RzPagedInfo {
  int64_t page_size;          // bytes of a page now (0 before one was set)
  int64_t default_page_size;  // the toolkit's own page size
  int64_t pages;              // pages written
};

// Modes of set_mode: writing from the start, reading from page 1.
constexpr int RZ_IOP_WRITE[3] = {2, 0, 1};
constexpr int RZ_IOP_READ[3] = {1, 1, 0};
// The status of a page write that found no room left on its device.
constexpr uint32_t RZ_IOP_NO_SPACE = 0x803fc80fu;

// The routines of a paged file; every status is 0 on success.
struct RzPagedFileRoutines {
  int (*set_directory)(RzPagedFile *file, const char *folder, int length);
  int (*default_directory)(RzPagedFile *file);  // the host's WORK folder
  int (*info)(RzPagedFile *file, RzPagedInfo *info);
  int (*set_page_size)(RzPagedFile *file, int64_t bytes);
  int (*set_mode)(RzPagedFile *file, int mode, int first, int second);
  int (*set_buffers)(RzPagedFile *file, int64_t count);
  int (*open)(RzPagedFile *file);
  int (*close)(RzPagedFile *file);
  // Writing: a cleared buffer for page request->page; then write_page stores it (a host status).
  int (*get_page)(RzPagedFile *file, RzPageRequest *request, int flags);
  uint32_t (*write_page)(RzPagedFile *file, RzPageRequest *request, int flags);
  // Reading: page request->page into a buffer; release_page gives the buffer back.
  int (*read_page)(RzPagedFile *file, RzPageRequest *request, int flags);
  int (*release_page)(RzPagedFile *file, void *address, int flags);
  // Closes the file, removes it and frees the object.
  int (*release)(RzPagedFile *file);
};

struct RzPagedFile {
  const RzPagedFileRoutines *routines;
};

struct RzIopExtension {
  int (*file_new)(RzIopExtension *extension, RzPagedFile **file);
};

struct RzEutilExtension {
  // A host option's text: 0 with the value (NUL-terminated, cut to size - 1), 1 when not set.
  int (*option)(RzEutilExtension *extension, const char *name, char *value, int size);
};
