// Conditions and the pending traceback.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace vekhost {
namespace {
std::vector<Condition> g_pending;
int g_hold = 0;
}  // namespace

namespace {
// A module's file base name as a raise attaches it (or the name of an entry not built yet):
// letters, digits and "_", then one NUL.
bool is_file_name(const std::string &v) {
  if (v.size() < 2 || v.back() != '\0') return false;
  for (size_t i = 0; i + 1 < v.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(v[i])) && v[i] != '_') return false;
  return true;
}
}  // namespace

bool Condition::has_place() const { return subs.size() >= 2 && subs[0].size() == 4 && is_file_name(subs[1]); }

int Condition::line() const {
  if (!has_place()) return -1;
  int32_t v;
  std::memcpy(&v, subs[0].data(), 4);
  return v;
}

std::string Condition::file() const { return has_place() ? std::string(subs[1].c_str()) : std::string(); }

std::vector<std::string> Condition::values() const {
  return has_place() ? std::vector<std::string>(subs.begin() + 2, subs.end()) : subs;
}

const std::vector<Condition> &pending_conditions() { return g_pending; }
void clear_conditions() { g_pending.clear(); }

namespace {
// A value read as text: its bytes up to a closing NUL, every one printable (bytes above 127 are
// taken as parts of characters); trailing blanks dropped.  False for a value that is not a text
// (a number, or bytes after the NUL).
bool value_text(const std::string &v, std::string *out) {
  size_t n = v.size();
  if (n > 0 && v[n - 1] == '\0') --n;
  for (size_t i = 0; i < n; ++i) {
    const auto ch = static_cast<unsigned char>(v[i]);
    if (ch < 0x20 || ch == 0x7F) return false;
  }
  std::string t = v.substr(0, n);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  *out = t;
  return true;
}

// One value by its directive: s a text, d a 4- or 8-byte integer, g an 8-byte double (missing
// values print as "."). False when the value is absent or not of that kind.
bool value_as(const std::vector<std::string> &values, size_t k, char kind, std::string *out) {
  if (k >= values.size()) return false;
  const std::string &v = values[k];
  char buf[40];
  switch (kind) {
    case 's':
      return value_text(v, out);
    case 'd':
      // Three printable characters and a NUL are a short name, not a number.
      if (!v.empty() && v.back() == '\0' && value_text(v, out)) return false;
      if (v.size() == 4) {
        int32_t i;
        std::memcpy(&i, v.data(), 4);
        *out = std::to_string(i);
        return true;
      }
      if (v.size() == 8) {
        int64_t i;
        std::memcpy(&i, v.data(), 8);
        *out = std::to_string(i);
        return true;
      }
      return false;
    case 'g': {
      if (v.size() != 8) return false;
      double d;
      std::memcpy(&d, v.data(), 8);
      if (std::isnan(d)) {
        *out = ".";
      } else {
        std::snprintf(buf, sizeof buf, "%.15g", d);
        *out = buf;
      }
      return true;
    }
  }
  return false;
}

bool is_directive(const std::string &text, size_t i) {
  return i + 2 < text.size() && text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9' &&
         (text[i + 2] == 's' || text[i + 2] == 'd' || text[i + 2] == 'g');
}

// Fills %1s .. %9s (texts), %1d .. (integers) and %1g .. (doubles) from the values; a value that
// is not there, or not of that kind, reads "?".  Text between %[ and %] is kept only when every
// value it names is there and of its kind, so that a message can name things that only some of
// its raise sites know.  *complete tells whether every value was.
std::string fill_part(const std::string &text, const std::vector<std::string> &values, bool *complete) {
  std::string out;
  *complete = true;
  for (size_t i = 0; i < text.size();) {
    if (!is_directive(text, i)) {
      out += text[i++];
      continue;
    }
    std::string v;
    if (!value_as(values, static_cast<size_t>(text[i + 1] - '1'), text[i + 2], &v)) {
      *complete = false;
      v = "?";
    }
    out += v;
    i += 3;
  }
  return out;
}

std::string fill(const std::string &text, const std::vector<std::string> &values) {
  std::string out;
  bool complete = true;
  for (size_t i = 0; i < text.size();) {
    const size_t open = text.find("%[", i);
    if (open == std::string::npos) {
      out += fill_part(text.substr(i), values, &complete);
      break;
    }
    const size_t close = text.find("%]", open + 2);
    if (close == std::string::npos) {  // an unclosed segment is plain text
      out += fill_part(text.substr(i), values, &complete);
      break;
    }
    out += fill_part(text.substr(i, open - i), values, &complete);
    const std::string inner = fill_part(text.substr(open + 2, close - open - 2), values, &complete);
    if (complete) out += inner;
    complete = true;
    i = close + 2;
  }
  return out;
}
// The log line of module message n: where it was raised (or nothing) and its text filled from
// the values.
std::string module_line(int n, const std::string &where, const std::vector<std::string> &values) {
  const std::string text = fill(message_text(1, n), values);
  return "ERROR: Module error " + std::to_string(n) + where + (text.empty() ? "." : ": " + text);
}
// A module status that only reports (an option that leaves nothing to do): its text as a note.
std::string module_note(int n, const std::vector<std::string> &values) {
  const std::string text = fill(message_text(1, n), values);
  return "NOTE: " + (text.empty() ? "Module status " + std::to_string(n) + "." : text);
}
}  // namespace

std::string condition_text(const Condition &c) {
  char buf[64];
  std::string where;
  if (c.line() >= 0) where = " (" + c.file() + " line " + std::to_string(c.line()) + ")";
  if (c.code == VEK_COND_TRACE)
    return "       Traceback: " + (c.line() >= 0 ? c.file() + " line " + std::to_string(c.line()) : std::string("?"));
  if ((c.code & 0xFFFFF800u) == VEK_COND_BASE) return module_line(static_cast<int>(c.code & 0x7FF), where, c.values());
  std::snprintf(buf, sizeof buf, "ERROR: Host status 0x%08X", c.code);
  std::string text = message_text(2, static_cast<int>(c.code & 0x7FFFFFFF));
  return std::string(buf) + where + (text.empty() ? "." : ": " + text);
}

}  // namespace vekhost

using namespace vekhost;

void host_wradle(uint32_t cond) {
  if (g_hold) return;
  Condition c;
  c.code = cond;
  g_pending.push_back(c);
}

int host_wrmksub(int count, va_list ap) {
  if (g_hold || g_pending.empty()) {
    for (int i = 0; i < count; ++i) {
      (void)va_arg(ap, const void *);
      (void)va_arg(ap, int);
    }
    return 0;
  }
  Condition &c = g_pending.back();
  for (int i = 0; i < count; ++i) {
    const char *addr = va_arg(ap, const char *);
    int len = va_arg(ap, int);
    c.subs.emplace_back(addr ? std::string(addr, static_cast<size_t>(len < 0 ? 0 : len)) : std::string());
  }
  return 0;
}

int host_wrholds(int hold) {
  int previous = g_hold;
  g_hold = hold;
  return previous;
}

// The statuses of module warnings (0x4412C000 plus the warning's number).
constexpr uint32_t kModuleWarning = 0x4412C000u;

// The first argument is the message class: 0 prints a status as it stands, 3 prints a module's
// status as a note (the module reports it and goes on).
int host_xprrlog(int cls, uint32_t code) {
  if (code == VEK_COND_TRACE) {
    for (const Condition &c : g_pending) write_line(Channel::Log, condition_text(c));
    g_pending.clear();
    return 0;
  }
  if ((code & 0xFFFFF800u) == VEK_COND_BASE) {
    // The message of a status code names what the last condition of that code named, else what
    // the last condition raised only to name things named (a dropped variable's name travels on a
    // condition of the code that dropped it).  Its place is not the status's.
    const Condition *named = nullptr;
    for (auto it = g_pending.rbegin(); it != g_pending.rend() && named == nullptr; ++it)
      if (it->code == code && !it->values().empty()) named = &*it;
    for (auto it = g_pending.rbegin(); it != g_pending.rend() && named == nullptr; ++it)
      if (!it->has_place() && !it->subs.empty()) named = &*it;
    const std::vector<std::string> values = named != nullptr ? named->values() : std::vector<std::string>{};
    write_line(Channel::Log, cls == 3 ? module_note(static_cast<int>(code & 0x7FF), values)
                                      : module_line(static_cast<int>(code & 0x7FF), "", values));
    return 0;
  }
  // A status raised as a condition to carry the values its message names: filled from them, and
  // printed here in its place rather than again with a later traceback.
  std::vector<std::string> values;
  for (auto it = g_pending.rbegin(); it != g_pending.rend(); ++it) {
    if (it->code != code || it->has_place()) continue;
    values = it->values();
    g_pending.erase(std::next(it).base());
    break;
  }
  std::string text = fill(message_text(2, static_cast<int>(code & 0x7FFFFFFF)), values);
  // A module's warning status with a text of its own reads as a warning, without the number.
  if ((code & 0xFFFFF800u) == kModuleWarning && !text.empty()) {
    write_line(Channel::Log, "WARNING: " + text);
    return 0;
  }
  char buf[64];
  if (static_cast<int32_t>(code) > 0) {
    std::snprintf(buf, sizeof buf, "WARNING: Host status %d", static_cast<int32_t>(code));
  } else {
    std::snprintf(buf, sizeof buf, "ERROR: Host status 0x%08X", code);
  }
  write_line(Channel::Log, std::string(buf) + (text.empty() ? "." : ": " + text));
  return 0;
}
