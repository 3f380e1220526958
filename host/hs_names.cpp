// The host's name rule for generated variable names under the option VALIDVARNAME.
#include <cctype>
#include <cstring>

#include "host/host.h"

// Rewrites a blank-padded name in place to letters, digits and underscores with no leading digit;
// under ANY it stays as it is.
int host_zname(int, char *name, int length) {
  std::string v = vekhost::get_option("VALIDVARNAME");
  for (char &c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (v == "ANY" || length <= 0) return 0;
  int n = length;
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n == 0) return 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_') name[i] = '_';
  }
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    // A full field drops its last character to make room: with length 4, "1abc" becomes "_1ab",
    // while "1a" keeps both characters as "_1a".
    const int keep = n < length ? n : length - 1;
    std::memmove(name + 1, name, static_cast<size_t>(keep));
    name[0] = '_';
  }
  return 0;
}
