// Line-at-a-time print output and its routing: the line records of the log and of the print
// output, and the routing of the print output to the file of a file reference or to a catalog
// entry (the code writers' destinations).  Also the option setter, the name check and the file
// names that the code writers use.
#include <cctype>
#include <cstring>
#include <vector>

#include "dsup/vekds.h"
#include "host/hs_data.h"
#include "host/host.h"

namespace vekhost {
namespace {

struct LineClaim {
  VekLineRecord record{};
  bool claimed = false;
};
LineClaim g_lines[2];  // 0 the log, 1 the print output

struct Route {
  std::string name;  // as given to xnprint
  int mode = 0;      // 0 the listing, 1 a file reference, 3 a catalog entry
  VekFile *file = nullptr;
  VekLibrary *library = nullptr;
  VekMember *member = nullptr;
  bool failed = false;
};
// Routings in force: the last is where the print output goes; a reset gives the one before back.
std::vector<Route> g_routes;
Route g_none;
bool g_hook = false;

Route &current() { return g_routes.empty() ? g_none : g_routes.back(); }

int index_of(int channel) { return channel == -1 ? 0 : channel == -2 ? 1 : -1; }

void reset_record(VekLineRecord *r, int64_t size) {
  std::memset(r, 0, sizeof *r);
  r->size = static_cast<int32_t>(size < 1 ? 78 : size > VEK_LINE_CAPACITY ? VEK_LINE_CAPACITY : size);
  r->margin = 1;
  r->continuation = 0;
}

// One finished line to the channel's destination.
void emit(int idx, const std::string &line) {
  if (idx == 0) {
    write_line(Channel::Log, line);
    return;
  }
  Route &r = current();
  if (r.mode == 1 && r.file != nullptr) {
    if (host_xxrwrit(r.file, line.data(), static_cast<int>(line.size())) != 0) r.failed = true;
    return;
  }
  if (r.mode == 3 && r.member != nullptr) {
    VekRecordRequest rq{};
    rq.data = const_cast<char *>(line.data());
    rq.length = static_cast<int64_t>(line.size());
    if (host_xlmwrit(r.member, &rq) != 0) r.failed = true;
    return;
  }
  write_line(Channel::Listing, line);
}

void flush_line(int idx) {
  VekLineRecord &r = g_lines[idx].record;
  int32_t used = r.used < 0 ? 0 : r.used > VEK_LINE_CAPACITY ? VEK_LINE_CAPACITY : r.used;
  int32_t margin = r.margin < 1 ? 1 : r.margin > VEK_LINE_CAPACITY ? VEK_LINE_CAPACITY : r.margin;
  std::string line(static_cast<size_t>(margin - 1), ' ');
  line.append(r.buffer, static_cast<size_t>(used));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  emit(idx, line);
  r.used = 0;
}

// Adds text to the current line; a line that overflows is broken after its last blank (or where it
// is full when it has none) and continued on the next line.
void append(int idx, const std::string &text) {
  VekLineRecord &r = g_lines[idx].record;
  for (char c : text) {
    if (c == '\n') {
      flush_line(idx);
      continue;
    }
    // The writers keep their lines within the line size themselves; the host breaks only a line
    // that fills the record.
    if (r.used >= VEK_LINE_CAPACITY) {
      int32_t cut = r.used;
      while (cut > 0 && r.buffer[cut - 1] != ' ') --cut;
      if (cut == 0) cut = r.used;
      std::string rest(r.buffer + cut, static_cast<size_t>(r.used - cut));
      r.used = cut;
      const int32_t margin = r.margin;
      flush_line(idx);
      int32_t more = r.continuation > 0 ? r.continuation : 0;
      if (r.margin + more > r.size / 2) more = 0;
      r.margin = margin + more;
      for (char k : rest) r.buffer[r.used++] = k;
      r.margin = margin;
      // The continuation's indentation stands as blanks in the line itself.
      if (more > 0) {
        std::memmove(r.buffer + more, r.buffer, static_cast<size_t>(r.used));
        std::memset(r.buffer, ' ', static_cast<size_t>(more));
        r.used += more;
      }
    }
    r.buffer[r.used++] = c;
  }
}

// Ends the last routing; false when writing its output failed.
bool close_route(bool keep) {
  if (g_routes.empty()) return true;
  Route r = g_routes.back();
  g_routes.pop_back();
  phase_mark("route-end", r.name);
  bool ok = !r.failed;
  if (r.file != nullptr) {
    if (keep && ok) ok = host_xxrclos(r.file) == 0;
    else host_xxrdisc(r.file);
  }
  if (r.member != nullptr) {
    if (host_xlmclos(r.member, keep && ok ? 0 : 4) != 0) ok = false;
  }
  if (r.library != nullptr) host_xlclose(r.library, 0);
  return ok;
}

void add_hook() {
  if (g_hook) return;
  g_hook = true;
  add_step_end_hook([] {
    // Output left routed by a step is not kept: the step did not finish it.
    while (!g_routes.empty()) {
      write_line(Channel::Log, "WARNING: The print output was left routed to " + g_routes.back().name +
                                   " by the step and was not kept.");
      close_route(false);
    }
    for (LineClaim &c : g_lines) c.claimed = false;
  });
}

int open_member(Route *route, const std::string &name, const char *desc, int desclen) {
  // lib.cat.entry.type
  std::string parts[4];
  int n = 0;
  for (char c : name) {
    if (c == '.') {
      if (++n > 3) return VEK_DS_BAD_REQUEST;
      continue;
    }
    parts[n] += c;
  }
  if (n != 3 || parts[0].size() > 8 || parts[1].size() > 32 || parts[2].size() > 32 || parts[3].size() > 8)
    return VEK_DS_BAD_REQUEST;
  VekLibRequest lr{};
  std::memset(lr.libref, ' ', 8);
  std::memcpy(lr.libref, parts[0].data(), parts[0].size());
  lr.catalog_length = static_cast<uint16_t>(parts[1].size());
  std::memcpy(lr.catalog, parts[1].data(), parts[1].size());
  lr.mode = 2;
  int st = host_xlopen(&lr, &route->library);
  if (st != 0) return st;
  VekMemberRequest mr{};
  mr.library = route->library;
  mr.name_length = static_cast<uint16_t>(parts[2].size());
  std::memcpy(mr.name, parts[2].data(), parts[2].size());
  std::memset(mr.type, ' ', 8);
  std::memcpy(mr.type, parts[3].data(), parts[3].size());
  mr.mode = 2;
  if (desc != nullptr && desclen > 0) {
    mr.description_length = static_cast<uint16_t>(desclen > 256 ? 256 : desclen);
    std::memcpy(mr.description, desc, mr.description_length);
  }
  st = host_xlmopen(&mr, &route->member);
  if (st != 0) {
    host_xlclose(route->library, 0);
    route->library = nullptr;
  }
  return st;
}

}  // namespace

bool line_claimed(int channel) {
  int idx = index_of(channel == 0 ? -1 : channel);
  return idx >= 0 && g_lines[idx].claimed;
}

bool line_append(int channel, const std::string &text) {
  int idx = index_of(channel == 0 ? -1 : channel);
  if (idx < 0 || !g_lines[idx].claimed) return false;
  append(idx, text);
  return true;
}

bool line_flush(int channel) {
  int idx = index_of(channel == 0 ? -1 : channel);
  if (idx < 0 || !g_lines[idx].claimed) return false;
  flush_line(idx);
  return true;
}

bool print_routed_line(const std::string &line) {
  int idx = 1;
  if (g_lines[idx].claimed && g_lines[idx].record.used > 0) flush_line(idx);
  emit(idx, line);
  return !current().failed;
}

void line_release_all() {
  for (int i = 0; i < 2; ++i) {
    if (g_lines[i].claimed && g_lines[i].record.used > 0) flush_line(i);
    g_lines[i].claimed = false;
  }
}

}  // namespace vekhost

using namespace vekhost;

VekLineRecord *host_xplrec(int channel) {
  int idx = index_of(channel);
  if (idx < 0) return nullptr;
  add_hook();
  LineClaim &c = g_lines[idx];
  if (!c.claimed) {
    int64_t size = 0;
    if (idx == 0) size = host_xplogl(0);
    else host_xpoutl(nullptr, &size);
    reset_record(&c.record, size);
    c.claimed = true;
  }
  return &c.record;
}

int host_xnprint(const char *name, int namelen, int mode, const char *description, int desclen) {
  add_hook();
  if (g_lines[1].claimed && g_lines[1].record.used > 0) flush_line(1);
  if (mode == 0 || mode == 4) {
    if (g_routes.empty()) return 0;
    return close_route(mode == 0) ? 0 : VEK_DS_WRITE_FAILED;
  }
  // Mode 5 routes to a file reference as mode 1 does, its file keeping what it holds: the output
  // is added after it.
  const bool keep = mode == 5;
  if (keep) mode = 1;
  if ((mode != 1 && mode != 3) || name == nullptr || namelen < 1) return VEK_DS_BAD_REQUEST;
  std::string n(name, static_cast<size_t>(namelen));
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  if (n.empty() || n.find('\0') != std::string::npos) return VEK_DS_BAD_REQUEST;
  // Routing again to where the output goes now changes nothing.
  if (!g_routes.empty() && g_routes.back().mode == mode && g_routes.back().name == upper(n)) return 0;
  Route r;
  int st;
  if (mode == 1) {
    VekFileOpenBlock b{};
    b.mode = keep ? 0x112 : 0x12;
    b.replace = 1;
    st = host_xxropen(&r.file, n.c_str(), nullptr, &b);
  } else {
    st = open_member(&r, n, description, desclen);
  }
  if (st != 0) return st;
  r.name = upper(n);
  r.mode = mode;
  g_routes.push_back(r);
  phase_mark("route-start", r.name);
  return 0;
}

int host_xnquery(int request, char *name, int capacity, int *mode) {
  if (request != 1 || name == nullptr || capacity < 1 || mode == nullptr) return VEK_DS_BAD_REQUEST;
  if (g_routes.empty()) {
    name[0] = '\0';
    *mode = -99;
    return 1;
  }
  const Route &r = g_routes.back();
  size_t n = r.name.size() < static_cast<size_t>(capacity - 1) ? r.name.size() : static_cast<size_t>(capacity - 1);
  std::memcpy(name, r.name.data(), n);
  name[n] = '\0';
  *mode = r.mode;
  return 0;
}

int host_xyrcset(const char *name, const char *value, int len) {
  if (name == nullptr || (len > 0 && value == nullptr) || len < 0) return VEK_DS_BAD_REQUEST;
  std::string v(value ? value : "", static_cast<size_t>(len));
  std::string error;
  if (!check_option(name, v, &error)) return VEK_DS_BAD_REQUEST;
  set_option(name, v);
  return 0;
}

int host_znamver(int rule, const char *name, int length) {
  if (name == nullptr || length < 1) return 1;
  int n = length;
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n == 0 || n > 32) return 1;
  if (rule == 4) {
    for (int i = 0; i < n; ++i)
      if (name[i] == '\0') return 1;
    return 0;
  }
  if (rule == 1 && n > 8) return 1;
  const unsigned char c0 = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(c0) || c0 == '_')) return 1;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(std::isalnum(c) || c == '_')) return 1;
  }
  return 0;
}

int host_xxname(const char *name, int len, const char *ext8, char *path, int capacity) {
  if (name == nullptr || len < 1 || path == nullptr || capacity < 2) return VEK_DS_BAD_REQUEST;
  std::string n(name, static_cast<size_t>(len));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  std::string e = ext8 != nullptr ? std::string(ext8, 8) : std::string();
  while (!e.empty() && (e.back() == ' ' || e.back() == '\0')) e.pop_back();
  // A plain name only: it names a file in the current folder, never a path.
  if (n.empty() || n.find_first_of("/\\") != std::string::npos || n.find('\0') != std::string::npos || n[0] == '.' ||
      e.find_first_of("/\\.") != std::string::npos || e.find('\0') != std::string::npos)
    return VEK_DS_BAD_REQUEST;
  std::string p = e.empty() ? n : n + "." + e;
  if (p.size() + 1 > static_cast<size_t>(capacity)) return VEK_DS_BAD_REQUEST;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return 0;
}
