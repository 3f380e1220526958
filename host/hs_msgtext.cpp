// Catalogue messages as texts for the modules: formatted into a buffer (xpmstr) or read as they
// stand (wkread), for labels and titles that a module stores rather than prints.
#include <cstdarg>
#include <cstring>
#include <string>

#include "host/host.h"

using namespace vekhost;

int host_xpmstr(char *buffer, int buflen, int set, int number, va_list ap) {
  std::string text = message_text(set, number);
  if (text.empty()) return VEK_STATUS_NO_MESSAGE;
  std::string s = format_directives(text.c_str(), ap);
  if (buffer == nullptr || buflen <= 0) return static_cast<int>(s.size());
  size_t n = s.size() < static_cast<size_t>(buflen - 1) ? s.size() : static_cast<size_t>(buflen - 1);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int host_wkread(int set, int number, char *buffer, int buflen, int *length) {
  std::string text = message_text(set, number);
  if (text.empty()) return VEK_STATUS_NO_MESSAGE;
  if (buflen < 0) buflen = 0;
  size_t n = text.size() < static_cast<size_t>(buflen) ? text.size() : static_cast<size_t>(buflen);
  if (buffer != nullptr) {
    std::memset(buffer, ' ', static_cast<size_t>(buflen));
    std::memcpy(buffer, text.data(), n);
  }
  if (length != nullptr) *length = static_cast<int>(n);
  return n < text.size() ? 1 : 0;
}
