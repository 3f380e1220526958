// Display text of a variable's format: in: the type, the format's name, width and decimals and the
// variable's length; out: the text (at most 40 characters) and whether the value must be formatted.
#define DSUP_MODULE "zdecode"
#include "kel/assess/zdmfmt.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "dsup/vekds.h"

namespace {

constexpr int kBuffer = 40;

// The name without trailing blanks.
int32_t trimmed(const char *name, int32_t len) {
  if (name == nullptr) return 0;
  while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == '\0')) --len;
  return len;
}

// "CHAR" ignoring case; the host spells character formats with their leading "$".
bool plain_char(const char *name, int32_t len) {
  if (len > 0 && name[0] == '$') ++name, --len;
  if (len != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "CHAR"[i]) return false;
  return true;
}

}  // namespace

int zdmfmts(char *buffer, int32_t *out_length, int32_t type, int32_t width, int32_t decimals, int32_t length,
            const char *name, int32_t name_length) {
  std::memset(buffer, ' ', kBuffer);
  if (out_length) *out_length = 0;
  int32_t nl = trimmed(name, name_length);
  if (nl > 32) nl = 32;
  char text[kBuffer + 32];
  int n;
  if (nl > 0 || width > 0) {
    if (width <= 0) n = std::snprintf(text, sizeof text, "%.*s.", nl, name);
    else if (decimals > 0) n = std::snprintf(text, sizeof text, "%.*s%d.%d", nl, name, width, decimals);
    else n = std::snprintf(text, sizeof text, "%.*s%d.", nl, name, width);
  } else if (type == 1) {
    n = std::snprintf(text, sizeof text, "BEST12.");
  } else {
    n = std::snprintf(text, sizeof text, "$%d.", length);
  }
  if (n > kBuffer) n = kBuffer;
  if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
  if (out_length) *out_length = n > 0 ? n : 0;
  if (type == 1 || width > 0) return 1;
  if (nl == 0) return 0;
  return plain_char(name, nl) ? 0 : 1;
}

int zdmfmt(char *buffer, int32_t *out_length, const VekVarAttr *a) {
  const int32_t name_length = a->format_name != nullptr ? std::min<int32_t>(a->format_name_length, 32) : 0;
  return zdmfmts(buffer, out_length, a->type, a->format_width, a->format_decimals, a->length, a->format_name,
                 name_length);
}
