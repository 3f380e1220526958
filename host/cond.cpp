// Conditions and the pending traceback.
#include <cstring>

#include "host/host.h"

namespace vekhost {
namespace {
std::vector<Condition> g_pending;
int g_hold = 0;
}  // namespace

int Condition::line() const {
  if (subs.size() != 2 || subs[0].size() != 4) return -1;  // a place is a line and a file
  int32_t v;
  std::memcpy(&v, subs[0].data(), 4);
  return v;
}

std::string Condition::file() const {
  if (subs.size() < 2) return "";
  return std::string(subs[1].c_str());
}

const std::vector<Condition> &pending_conditions() { return g_pending; }
void clear_conditions() { g_pending.clear(); }

namespace {
// The substitution texts of a condition that names things (a variable, a level), not a place.
bool names_things(const Condition &c) { return c.line() < 0 && !c.subs.empty(); }

// A module message with %1s .. %9s filled from the substitution texts (without their closing NUL
// and trailing blanks); a text that is not there reads "?".
std::string fill(std::string text, const std::vector<std::string> &subs) {
  size_t i = 0;
  while (i + 2 < text.size()) {
    if (text[i] != '%' || text[i + 1] < '1' || text[i + 1] > '9' || text[i + 2] != 's') {
      ++i;
      continue;
    }
    const size_t k = static_cast<size_t>(text[i + 1] - '1');
    std::string v = k < subs.size() ? subs[k].c_str() : "?";
    while (!v.empty() && v.back() == ' ') v.pop_back();
    text.replace(i, 3, v);
    i += v.size();
  }
  return text;
}
}  // namespace

std::string condition_text(const Condition &c) {
  char buf[64];
  std::string where;
  if (c.line() >= 0) where = " (" + c.file() + " line " + std::to_string(c.line()) + ")";
  if (c.code == VEK_COND_TRACE)
    return "       Traceback: " + (c.line() >= 0 ? c.file() + " line " + std::to_string(c.line()) : std::string("?"));
  if ((c.code & 0xFFFFF800u) == VEK_COND_BASE) {
    int n = static_cast<int>(c.code & 0x7FF);
    std::string text = fill(message_text(1, n), names_things(c) ? c.subs : std::vector<std::string>{});
    std::snprintf(buf, sizeof buf, "ERROR: Module error %d", n);
    return std::string(buf) + where + (text.empty() ? "." : ": " + text);
  }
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

int host_xprrlog(int, uint32_t code) {
  if (code == VEK_COND_TRACE) {
    for (const Condition &c : g_pending) write_line(Channel::Log, condition_text(c));
    g_pending.clear();
    return 0;
  }
  Condition c;
  c.code = code;
  if ((code & 0xFFFFF800u) == VEK_COND_BASE) {
    // The message of a status code takes the names of the last condition that gave any.
    for (auto it = g_pending.rbegin(); it != g_pending.rend(); ++it)
      if (names_things(*it)) {
        c.subs = it->subs;
        break;
      }
    write_line(Channel::Log, condition_text(c));
    return 0;
  }
  std::string text = message_text(2, static_cast<int>(code & 0x7FFFFFFF));
  char buf[64];
  if (static_cast<int32_t>(code) > 0) {
    std::snprintf(buf, sizeof buf, "WARNING: Host status %d", static_cast<int32_t>(code));
  } else {
    std::snprintf(buf, sizeof buf, "ERROR: Host status 0x%08X", code);
  }
  write_line(Channel::Log, std::string(buf) + (text.empty() ? "." : ": " + text));
  return 0;
}
