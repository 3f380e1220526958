// Log and listing channels, the host's print directives and the message catalogue.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host.h"

extern const char *vekhost_builtin_messages;  // messages.txt, compiled in

namespace vekhost {
namespace {
FILE *g_log = stderr;
FILE *g_list = stdout;
bool g_capture = false;
std::string g_cap_log, g_cap_list;
std::map<std::pair<int, int>, std::string> *g_catalogue = nullptr;
int g_selected = 0;  // 0 log, other values: listing

void parse_catalogue(std::istream &in) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int set = 0, number = 0;
    if (!(ls >> set >> number)) continue;
    std::string text;
    std::getline(ls, text);
    size_t b = text.find_first_not_of(' ');
    text = b == std::string::npos ? "" : text.substr(b);
    (*g_catalogue)[{set, number}] = text;
  }
}

void ensure_catalogue() {
  if (g_catalogue != nullptr) return;
  g_catalogue = new std::map<std::pair<int, int>, std::string>();
  std::istringstream in(vekhost_builtin_messages);
  parse_catalogue(in);
}

bool plain_name(const std::string &s) {
  if (s.empty()) return false;
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  if (!(std::isalpha(c0) || c0 == '_')) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_')) return false;
  return true;
}

// %w...%w: a name as it stands when it is plain, else as a name literal ('a b'n, quotes doubled;
// a control character, which no literal can hold, becomes a blank).  Blanks that pad the name to
// a column width stay after it.
std::string name_literal(const std::string &padded) {
  size_t n = padded.size();
  while (n > 0 && padded[n - 1] == ' ') --n;
  std::string s = padded.substr(0, n);
  std::string out;
  if (plain_name(s)) {
    out = s;
  } else {
    out = "'";
    for (char c : s) {
      const unsigned char u = static_cast<unsigned char>(c);
      out += u < 0x20 || u == 0x7F ? ' ' : c;
      if (c == '\'') out += '\'';
    }
    out += "'n";
  }
  if (out.size() < padded.size()) out.append(padded.size() - out.size(), ' ');
  return out;
}
}  // namespace

void set_channel_file(Channel ch, FILE *f) { (ch == Channel::Log ? g_log : g_list) = f; }
void set_capture(bool on) { g_capture = on; }
std::string captured_log() { return g_cap_log; }
std::string captured_listing() { return g_cap_list; }
void clear_captured() {
  g_cap_log.clear();
  g_cap_list.clear();
}

void write_line(Channel ch, const std::string &text) {
  std::string t = text;
  if (t.empty() || t.back() != '\n') t += '\n';
  if (g_capture) {
    (ch == Channel::Log ? g_cap_log : g_cap_list) += t;
    return;
  }
  FILE *f = ch == Channel::Log ? g_log : g_list;
  std::fwrite(t.data(), 1, t.size(), f);
  if (ch == Channel::Log) std::fflush(f);
}

std::string message_text(int set, int number) {
  ensure_catalogue();
  auto it = g_catalogue->find({set, number});
  return it == g_catalogue->end() ? std::string() : it->second;
}

void load_message_catalogue(const std::string &path) {
  ensure_catalogue();
  std::ifstream in(path);
  parse_catalogue(in);
}

std::string format_directives(const char *format, va_list ap) {
  std::string out;
  std::string *dst = &out;
  std::string bracket;  // text between a pair of %w
  bool in_bracket = false;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      *dst += *p;
      continue;
    }
    const char *start = p++;
    if (*p == '\0') break;
    if (*p == '%') {
      *dst += '%';
      continue;
    }
    if (*p == 'n') {
      *dst += '\n';
      continue;
    }
    if (*p == 'w') {
      if (!in_bracket) {
        in_bracket = true;
        bracket.clear();
        dst = &bracket;
      } else {
        in_bracket = false;
        dst = &out;
        out += name_literal(bracket);
      }
      continue;
    }
    // Flags, width, precision.
    std::string form = "%";
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') form += *p++;
    bool star_width = false;
    int width = 0;
    if (*p == '*') {
      star_width = true;
      width = va_arg(ap, int);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') form += *p++;
    }
    if (*p == 'z' && !star_width) {
      // %Nz: message-class prefix.
      int cls = std::atoi(form.c_str() + 1);
      *dst += cls == 1 ? "ERROR: " : cls == 2 ? "WARNING: " : cls == 3 ? "NOTE: " : "";
      continue;
    }
    if ((*p == 'v' || *p == 's') && star_width && form == "%") {
      // %*v and %*s: a text given by length and text.
      const char *text = va_arg(ap, const char *);
      if (text != nullptr && width > 0) dst->append(text, static_cast<size_t>(width));
      continue;
    }
    if (star_width) form += std::to_string(width);
    bool star_prec = false;
    if (*p == '.') {
      form += *p++;
      if (*p == '*') {
        star_prec = true;
        form += std::to_string(va_arg(ap, int));
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') form += *p++;
      }
    }
    (void)star_prec;
    std::string len;
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't') len += *p++;
    char conv = *p;
    if (conv == '\0') break;
    char buf[512];
    std::string f = form;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
        long long v;
        if (len == "l" || len == "ll" || len == "z" || len == "j" || len == "t") v = va_arg(ap, long long);
        else v = va_arg(ap, int);
        f += "ll";
        f += conv;
        if (conv == 'd' || conv == 'i') std::snprintf(buf, sizeof buf, f.c_str(), v);
        else if (len.empty() || len == "h" || len == "hh")
          std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(static_cast<unsigned>(v)));
        else std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(v));
        *dst += buf;
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        double v = va_arg(ap, double);
        f += conv;
        std::snprintf(buf, sizeof buf, f.c_str(), v);
        *dst += buf;
        break;
      }
      case 'c': {
        int v = va_arg(ap, int);
        f += 'c';
        std::snprintf(buf, sizeof buf, f.c_str(), v);
        *dst += buf;
        break;
      }
      case 's': {
        const char *v = va_arg(ap, const char *);
        f += 's';
        int n = std::snprintf(nullptr, 0, f.c_str(), v ? v : "");
        std::string tmp(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(tmp.data(), tmp.size(), f.c_str(), v ? v : "");
        tmp.resize(static_cast<size_t>(n));
        *dst += tmp;
        break;
      }
      case 'p': {
        void *v = va_arg(ap, void *);
        std::snprintf(buf, sizeof buf, "%p", v);
        *dst += buf;
        break;
      }
      default:
        dst->append(start, static_cast<size_t>(p - start + 1));
        break;
    }
  }
  if (in_bracket) out += name_literal(bracket);
  return out;
}

}  // namespace vekhost

using namespace vekhost;

int host_xpmlog(int set, int number, va_list ap) {
  std::string text = message_text(set, number);
  if (text.empty()) {
    write_line(g_selected == 0 ? Channel::Log : Channel::Listing,
               "NOTE: Message " + std::to_string(set) + "/" + std::to_string(number) + ".");
    return 0;
  }
  write_line(Channel::Log, format_directives(text.c_str(), ap));
  return 0;
}

int host_xpslog(const char *format, va_list ap) {
  write_line(Channel::Log, format_directives(format, ap));
  return 0;
}

int host_xps(const char *format, va_list ap) {
  std::string text = format_directives(format, ap);
  if (line_append(g_selected, text)) return 0;
  write_line(Channel::Listing, text);
  return 0;
}

int host_xpsout(const char *text, int len) {
  if (line_claimed(g_selected)) {
    line_append(g_selected, std::string(text, static_cast<size_t>(len < 0 ? std::strlen(text) : len)));
    return 0;
  }
  write_line(Channel::Listing, std::string(text, static_cast<size_t>(len < 0 ? std::strlen(text) : len)));
  return 0;
}

int host_xpsstr(char *buffer, int buflen, const char *format, va_list ap) {
  std::string s = format_directives(format, ap);
  if (buflen <= 0) return static_cast<int>(s.size());
  size_t n = s.size() < static_cast<size_t>(buflen - 1) ? s.size() : static_cast<size_t>(buflen - 1);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int host_xpoflsh(void) {
  if (line_flush(g_selected)) return 0;
  if (!g_capture) {
    std::fflush(g_log);
    std::fflush(g_list);
  }
  return 0;
}

int host_xppage(void) {
  // A channel written a line at a time has no pages.
  if (line_claimed(g_selected)) return 0;
  write_line(Channel::Listing, "\f");
  return 0;
}

int host_xpselec(void *, int channel) {
  if (channel == 0) line_release_all();
  g_selected = channel;
  return 0;
}

int host_xpopen(void *) { return 0; }

namespace {
int64_t option_int(const char *name, int64_t dflt) {
  bool found = false;
  std::string v = get_option(name, &found);
  if (!found || v.empty()) return dflt;
  long long n = std::atoll(v.c_str());
  return n > 0 ? n : dflt;
}
}  // namespace

int host_xpoutl(void *, int64_t *linesize) {
  if (linesize) *linesize = option_int("LINESIZE", 132);
  return 0;
}
int64_t host_xpprnl(int) { return option_int("PAGESIZE", 60); }
int64_t host_xplogl(int) { return option_int("LINESIZE", 132); }
int64_t host_xpmsgl(int) { return option_int("LINESIZE", 132); }
int host_xpopset(int, int, int) { return 0; }
