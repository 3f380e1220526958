// Catalog entries read and written as streams of bytes: the step's temporary "UTILITY " entries.
// They are kept in memory and released when the step ends.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dsup/vekcat.h"
#include "host/host.h"

using vekhost::Channel;
using vekhost::write_line;

namespace vekhost {
bool injected_failure(const char *service);
}

namespace {
struct CatEntry {
  std::vector<char> bytes;
  int64_t position = 0;
};

std::set<CatEntry *> &entries() {
  static std::set<CatEntry *> open;
  return open;
}

CatEntry *entryOf(void *entry) {
  auto *e = static_cast<CatEntry *>(entry);
  return entries().count(e) != 0 ? e : nullptr;
}

int bad(const std::string &text) {
  write_line(Channel::Log, "ERROR: " + text);
  return VEK_CAT_BAD;
}
}  // namespace

int host_xcopen(const void *request, void **entry) {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    vekhost::add_step_end_hook([] {
      for (CatEntry *e : entries()) delete e;
      entries().clear();
    });
  }
  if (entry == nullptr) return bad("xcopen was given no place for the entry.");
  *entry = nullptr;
  if (request == nullptr) return bad("xcopen was given no request.");
  VekCatEntryRequest r;
  std::memcpy(&r, request, sizeof r);
  if (std::memcmp(r.type, "UTILITY ", 8) != 0 || r.mode != VEK_CAT_TEMPORARY || r.member_length != 0)
    return bad("Only new temporary UTILITY catalog entries can be opened as streams of bytes.");
  auto *e = new CatEntry();
  entries().insert(e);
  *entry = e;
  return 0;
}

int host_xcwrite(void *entry, const void *bytes, int64_t count) {
  if (vekhost::injected_failure("xcwrite")) return VEK_CAT_BAD;
  CatEntry *e = entryOf(entry);
  if (e == nullptr || count < 0 || (bytes == nullptr && count > 0)) return bad("xcwrite was given a bad request.");
  const auto end = static_cast<size_t>(e->position + count);
  if (end > e->bytes.size()) e->bytes.resize(end);
  if (count > 0) std::memcpy(e->bytes.data() + e->position, bytes, static_cast<size_t>(count));
  e->position += count;
  return 0;
}

int host_xcread(void *entry, void *bytes, int64_t count) {
  CatEntry *e = entryOf(entry);
  if (e == nullptr || count < 0 || (bytes == nullptr && count > 0)) return bad("xcread was given a bad request.");
  if (e->position + count > static_cast<int64_t>(e->bytes.size())) return VEK_CAT_END;
  if (count > 0) std::memcpy(bytes, e->bytes.data() + e->position, static_cast<size_t>(count));
  e->position += count;
  return 0;
}

int host_xcnote(void *entry, int64_t *position) {
  CatEntry *e = entryOf(entry);
  if (e == nullptr || position == nullptr) return bad("xcnote was given a bad request.");
  *position = e->position;
  return 0;
}

int host_xcpoint(void *entry, int64_t position) {
  CatEntry *e = entryOf(entry);
  if (e == nullptr) return bad("xcpoint was given a bad request.");
  if (position == VEK_CAT_START) position = 0;
  if (position < 0 || position > static_cast<int64_t>(e->bytes.size())) return bad("xcpoint was given a position outside the entry.");
  e->position = position;
  return 0;
}
