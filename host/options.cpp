// System options, numbered options and small text services of the supervisor.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/hs_data.h"

namespace vekhost {
namespace {
// Keeps the system options in one map keyed by upper-case name and serves them to the host and,
// through the host_ routines, as text or numbers. Storing and checking are separate: set_option
// takes any value, and a caller that wants it judged calls check_option itself, so the readers
// cope with values that do not parse. The rest are services that do not use the map: reading
// integers, finding and copying whole characters, comparing blank-padded text, and two clocks.
std::map<std::string, std::string> &options() {
  static std::map<std::string, std::string> m;
  return m;
}
}  // namespace

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 127 may be, hence the cast.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // For a text of blanks alone, substr would throw on this position.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void set_option(const std::string &name, const std::string &value) { options()[upper(name)] = value; }

// found tells an option set to an empty value from one never set; both return an empty string.
std::string get_option(const std::string &name, bool *found) {
  auto it = options().find(upper(name));
  if (found) *found = it != options().end();
  return it == options().end() ? std::string() : it->second;
}

std::string option_name_of_number(int number) {
  switch (number) {
    case VEK_OPT_DEBUG_SWITCHES: return "DEBUGSWITCHES";
    default: return "";
  }
}

// Takes digits and at most one unit letter: "512M" gives 512 << 20 = 536870912, while "512MB" is
// refused. *bytes is written only on success.
bool parse_memory_size(const std::string &text, int64_t *bytes) {
  size_t i = 0;
  int64_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Up to this bound, n * 10 + 9 still fits in 64 bits.
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (text[i++] - '0');
  }
  if (i == 0) return false;
  int shift = 0;
  if (i < text.size()) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    shift = u == 'K' ? 10 : u == 'M' ? 20 : u == 'G' ? 30 : u == 'T' ? 40 : -1;
    if (shift < 0 || i != text.size()) return false;
  }
  // Comparing with the shifted maximum avoids overflowing the shift itself; with T the largest
  // number accepted is 8388607.
  if (n == 0 || n > (INT64_MAX >> shift)) return false;
  *bytes = n << shift;
  return true;
}

// Read afresh at each call, so the pools follow a changed MEMSIZE at once. A value that does not
// parse counts as unset.
int64_t memory_size() {
  bool found = false;
  std::string v = get_option("MEMSIZE", &found);
  int64_t n;
  return found && parse_memory_size(v, &n) ? n : kDefaultMemorySize;
}

bool check_option(const std::string &name, const std::string &value, std::string *error) {
  int64_t n;
  if (!check_thread_option(upper(name), upper(value), error)) return false;
  if (upper(name) == "OBJLOGLEVEL" && !(value.size() == 1 && value[0] >= '0' && value[0] <= '3')) {
    *error = "The object log level OBJLOGLEVEL=" + value + " is not 0, 1, 2 or 3.";
    return false;
  }
  if (upper(name) == "MEMSIZE" && !parse_memory_size(value, &n)) {
    *error = "The memory size MEMSIZE=" + value + " is not a number of bytes (with K, M, G or T).";
    return false;
  }
  return true;
}

// Any non-empty value turns it on, even "0".
bool debug_mode() {
  bool found = false;
  std::string v = get_option("DEBUGSWITCHES", &found);
  return found && !v.empty();
}

}  // namespace vekhost

using namespace vekhost;

// Never returns null. The pointer leads into the stored option, so it must not be kept across a
// later set_option of the same name.
const char *host_xoptcgt(const char *name, int *len) {
  auto &m = options();
  auto it = m.find(upper(name ? name : ""));
  if (it == m.end() && upper(name ? name : "") == "WORK") {
    // The WORK folder, unless an option of that name was set.
    static std::string work;
    // Static so that the text outlives the call; the next such request for WORK overwrites it.
    work = library_folder("WORK");
    if (len) *len = static_cast<int>(work.size());
    return work.c_str();
  }
  if (it == m.end()) {
    if (len) *len = 0;
    return "";
  }
  if (len) *len = static_cast<int>(it->second.size());
  return it->second.c_str();
}

// *len is the buffer's room on entry and the bytes copied on return. A longer value is cut without
// notice and no terminator is added.
int host_xyrcgef(int, int option, int, int, int, char **buffer, int *len, int, void *) {
  std::string name = option_name_of_number(option);
  if (name.empty() || buffer == nullptr || *buffer == nullptr || len == nullptr) return -1;
  std::string v = get_option(name);
  int n = static_cast<int>(v.size());
  if (n > *len) n = *len;
  std::memcpy(*buffer, v.data(), static_cast<size_t>(n));
  *len = n;
  return 0;
}

int host_xyrngef(const char *name, int namelen, double *value) {
  std::string n(name, static_cast<size_t>(namelen < 0 ? std::strlen(name) : namelen));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  bool found = false;
  std::string v = get_option(n, &found);
  *value = 0.0;
  // Thread options are tried first, even when unset.
  if (thread_option_value(upper(n), found, v, value)) return 0;
  if (!found || v.empty()) return 0;
  char *end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  // Only text with no leading number fails: "12abc" gives 12.
  if (end == v.c_str()) return 1;
  *value = d;
  return 0;
}

// "-42 x" gives -42 with *used 3. A sign without digits fails, with *used 0 and *value untouched.
int host_wzrlchr(const char *text, int len, int64_t *value, int *used) {
  int i = 0;
  bool neg = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  int digits = 0;
  int64_t v = 0;
  while (i < len && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i++] - '0');
    ++digits;
  }
  if (digits == 0) {
    if (used) *used = 0;
    return 1;
  }
  if (value) *value = neg ? -v : v;
  if (used) *used = i;
  return 0;
}

// ----- multi-byte text (UTF-8) -------------------------------------------------------------------
namespace {
int utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  // A stray continuation byte counts as one character, so a scan always moves on.
  return 1;
}
}  // namespace

// Writes each character's start and then the end, so max must exceed the character count by one.
// Three bytes holding a one-byte and a two-byte character give 0, 1, 3 and return 2.
int host_wzsxoff(const char *text, int len, int *offsets, int max) {
  // Under a single-byte locale every byte is a character; otherwise the text is UTF-8.
  bool multi = (gcb()->locale->flags & VEK_LOCALE_MBCS) != 0;
  int k = 0;
  int i = 0;
  while (i < len && k < max - 1) {
    offsets[k++] = i;
    i += multi ? utf8_len(static_cast<unsigned char>(text[i])) : 1;
    if (i > len) i = len;
  }
  if (k < max) offsets[k] = i < len ? i : len;
  return k;
}

// srcoff is a list as host_wzsxoff writes it. With offsets 0, 1, 3 and room for 2 bytes, only the
// first character is copied and 1 is returned.
int host_wzsxmov(const char *src, int srclen, const int *srcoff, char *dst, int dstlen) {
  // Whole characters only: find the last character boundary that fits.
  int n = 0;
  for (int k = 0;; ++k) {
    int end = srcoff[k + 1];
    if (srcoff[k] >= srclen || end > dstlen) break;
    n = end;
    if (end >= srclen) break;
  }
  std::memmove(dst, src, static_cast<size_t>(n));
  return n;
}

// The shorter text counts as padded with blanks, so "ab" equals "ab  ". Otherwise the result is
// the 1-based position of the first difference, negative when a sorts lower.
int host_wzsxcmn(const char *a, int la, const char *b, int lb, int) {
  const uint8_t *fold = gcb()->fold_upper;
  if (a == nullptr || la < 0) la = 0;
  if (b == nullptr || lb < 0) lb = 0;
  int n = la > lb ? la : lb;
  for (int i = 0; i < n; ++i) {
    unsigned ca = i < la ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned cb = i < lb ? static_cast<unsigned char>(b[i]) : ' ';
    ca = fold[ca];
    cb = fold[cb];
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  return 0;
}

// The timing clock: microseconds of a steady clock, which never goes back.
int64_t host_ztime(void) {
  using namespace std::chrono;
  // The starting point is arbitrary, so only differences between two readings mean anything.
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The host's date-time value: seconds since 1 January 1970, 00:00 UTC, with their fraction.
double host_wzdttme(void) {
  using namespace std::chrono;
  // This clock can be reset while the program runs; intervals belong to host_ztime.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}
