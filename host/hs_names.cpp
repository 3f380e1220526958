// The host's name rule for generated variable names under the option VALIDVARNAME.
#include <cctype>
#include <algorithm>
#include <cstring>
#include <string>

#include "dsup/vekds.h"
#include "host/host.h"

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
    const int keep = n < length ? n : length - 1;
    std::memmove(name + 1, name, static_cast<size_t>(keep));
    name[0] = '_';
  }
  return 0;
}

// A new name in the 32-character field: the start of the old name, cut so that the prefix and the
// count fit, then the prefix and the count ("income" with "_DUP" and 2 gives "income_DUP2").
int host_znamfix(int, const char *prefix, int prefix_length, int count, int, char *name) {
  if (name == nullptr || prefix == nullptr || prefix_length < 0 || prefix_length > 16 || count < 0)
    return VEK_DS_BAD_REQUEST;
  int n = 32;
  while (n > 0 && name[n - 1] == ' ') --n;
  const std::string tail = std::string(prefix, static_cast<size_t>(prefix_length)) + std::to_string(count);
  const int keep = std::min(n, 32 - static_cast<int>(tail.size()));
  std::string out = std::string(name, static_cast<size_t>(keep)) + tail;
  out.resize(32, ' ');
  std::memcpy(name, out.data(), 32);
  return 0;
}
