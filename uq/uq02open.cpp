// Opening a table by a name of one or two levels for the library-02 methods.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "dsup/vekds.h"
#include "dsup/vekparse.h"

// Accepts MEMBER or LIB.MEMBER and refuses any other shape with -323. The libref comes back
// blank-padded to 8 bytes without a terminator, so "A.B" gives "A" and seven blanks, while a bare
// "B" gets "WORK" and four blanks. Parts longer than 8 and 32 bytes are cut to fit, and
// member_length holds the length after the cut.
int kel02_split_name(const char *name, int32_t length, char libref[8], char member[32], int32_t *member_length) {
  VekNamePart parts[4];
  std::memset(parts, 0, sizeof parts);
  int levels = 0;
  int st = znamdiv(name, length, 3, parts, &levels);
  if (st != 0 || levels < 1 || levels > 2) return DSUP_RAISE(323);
  const VekNamePart &mem = levels == 2 ? parts[1] : parts[0];
  std::memset(libref, ' ', 8);
  if (levels == 2) std::memcpy(libref, parts[0].text, parts[0].length > 8 ? 8 : parts[0].length);
  else std::memcpy(libref, "WORK", 4);
  *member_length = mem.length > 32 ? 32 : mem.length;
  vzmp(mem.text, *member_length, member, 32);
  return 0;
}

// The handle is cleared first and set only on success, so after any failure the caller finds null
// and has nothing to close.
int kel02_xoopen(const char *name, int32_t length, uint32_t mode, int64_t request_word, VekDataSet **handle) {
  *handle = nullptr;
  char libref[8], member[32];
  int32_t member_length = 0;
  int rc = kel02_split_name(name, length, libref, member, &member_length);
  if (rc != 0) return rc;
  VekOpenRequest request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(request.libref, libref, 8);
  request.member_length = static_cast<uint16_t>(member_length);
  std::memcpy(request.member, member, 32);
  request.mode = mode;
  request.minus_one = -1;
  request.one = 1;
  request.buffer_size = request_word;
  request.flags504 = 0x80001;
  VekDataSet *ds = nullptr;
  int st = xoopen(&ds, &request);
  // A negative status ends the call. A positive one is only logged, so the null test after it is
  // what catches an open that yielded no table.
  if (st < 0) return DSUP_HOSTFAIL(st);
  if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  if (ds == nullptr) return DSUP_RAISE(298);
  *handle = ds;
  return 0;
}

int kel02_fetch_name(UqCall *call, UqInstance *inst, const char **name, int32_t *length, KelContext **ctx) {
  UqArgDescriptor desc[2] = {uq_out(), uq_char(name, length)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  if (rc == 0) rc = UQ_CONTEXT(inst, ctx);
  if (rc == 0 && *length == 0) rc = DSUP_RAISE(343);
  return rc;
}

// Each output is a 2-byte length followed by 32 bytes of text padded with blanks: "ABC" is stored
// as 3, then ABC and 29 blanks. The texts hold at most 8 and 32 bytes, so they fit.
int kel02_catalog_names(const char *name, int32_t length, char library[34], char entry[34]) {
  char libref[8], member[32];
  int32_t member_length = 0;
  int rc = DSUP_TRACE(kel02_split_name(name, length, libref, member, &member_length));
  if (rc != 0) return rc;
  auto put = [](char *to, const char *text, int32_t n) {
    const auto len = static_cast<int16_t>(n);
    std::memset(to, ' ', 34);
    std::memcpy(to, &len, 2);
    std::memcpy(to + 2, text, static_cast<size_t>(n));
  };
  put(library, libref, wzstrip(libref, 8));
  put(entry, member, member_length);
  return 0;
}

// On success the open table belongs to the caller, who must close it, as plot does.
int kel02_fetch_output(UqCall *call, UqInstance *inst, KelContext **ctx, VekDataSet **table) {
  const char *name = nullptr;
  int32_t length = 0;
  *table = nullptr;
  int rc = kel02_fetch_name(call, inst, &name, &length, ctx);
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_OUTPUT, UQ_OPEN_REQUEST_WORD, table));
  return rc;
}
