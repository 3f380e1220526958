// Format texts of variables: stored texts, writing a format description as text and parsing a
// text back into a description with the host's format handle.
#define DSUP_MODULE "kelvset"
#include <climits>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvset_int.h"

using namespace kelvset_detail;

namespace {

// Moves variable formats between three forms: the blank-padded text in a variable's entry, the
// descriptor and the written text. The stored texts, first and second, are read and set through
// get_text and set_text. kel673 writes a descriptor as text. kel693 goes the other way and asks
// the host for the handle of the name, and kel69a applies it to a variable's stored text and fills
// in a missing width. In these texts a blank ends the format.
constexpr int kFormatTextBytes = 40;

// A negative stored length means that no text was ever set: the result is 1, the buffer is blank
// and the length is not written. A stored length of 0 is an empty text and gives 0.
int get_text(KelVariableSet *set, int32_t v, bool second, int32_t width, char *buffer, int32_t *length) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (width > 0 && buffer == nullptr) return DSUP_RAISE(323);
  if (width > 0) std::memset(buffer, ' ', static_cast<size_t>(width));
  int32_t len = second ? e->secondFormatTextLength : e->formatTextLength;
  const char *text = second ? e->secondFormatText : e->formatText;
  if (len < 0) return 1;
  // A short buffer is refused, not filled in part. This also covers a null buffer with width 0, so
  // the copy below never reaches one.
  if (width < len) return DSUP_RAISE(379);
  if (len > 0) std::memcpy(buffer, text, static_cast<size_t>(len));
  if (length) *length = len;
  return 0;
}

// Takes the text up to its first blank or n characters, so "BEST12. X" is stored as "BEST12." with
// length 7. A null text stores length 0. A text over 40 characters is refused before the field is
// touched, so the old one stays.
int set_text(KelVariableSet *set, int32_t v, bool second, int32_t n, const char *text) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  int32_t len = 0;
  if (text != nullptr)
    while (len < n && text[len] != ' ') ++len;
  if (len > kFormatTextBytes) return DSUP_RAISE(323);
  char *field = second ? e->secondFormatText : e->formatText;
  std::memset(field, ' ', kFormatTextBytes);
  if (len > 0) std::memcpy(field, text, static_cast<size_t>(len));
  (second ? e->secondFormatTextLength : e->formatTextLength) = len;
  return 0;
}

// The cast keeps characters above 127 from becoming a negative index into the class table.
bool is_digit(char c) { return (v_global_gcb_anchor->char_class[static_cast<unsigned char>(c)] & VEK_CC_DIGIT) != 0; }

// Reads a whole field of digits as a non-negative integer below 0x7FFFFFFF.
int read_number(const char *text, int len, int32_t *out) {
  int64_t value = 0;
  int used = 0;
  // The conversion must use up the whole field, and the upper limit keeps the cast to 32 bits
  // exact.
  if (wzrlchr(text, len, &value, &used) != 0 || used != len || value < 0 || value >= 0x7FFFFFFF) return -1;
  *out = static_cast<int32_t>(value);
  return 0;
}

// The host's handle of a format name: a refusal is raised with condition 298; a warning is
// printed and parsing goes on.
int ask_host_format(const char *name, int len, int64_t *handle) {
  int status = xfrname(v_global_gcb_anchor->task_handle, name, len, VEK_FMT_REQUEST, 0, handle);
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

}  // namespace

int kel650(KelVariableSet *set, int32_t v, int32_t width, char *buffer, int32_t *length) {
  return get_text(set, v, false, width, buffer, length);
}
int kel654(KelVariableSet *set, int32_t v, int32_t width, char *buffer, int32_t *length) {
  return get_text(set, v, true, width, buffer, length);
}
int kel677(KelVariableSet *set, int32_t v, int32_t n, const char *text) { return set_text(set, v, false, n, text); }
int kel679(KelVariableSet *set, int32_t v, int32_t n, const char *text) { return set_text(set, v, true, n, text); }

// Name "BEST" with width 12 and 2 decimals gives "BEST12.2"; kind 2 with name "$CHAR" and width 8
// gives "$CHAR8.". A width or decimals of 0 or less is left out, but the dot is always written. On
// 379 the buffer holds the part that fitted and the length is not set.
int kel673(const KelFormatDescriptor *d, int32_t width, char *buffer, int32_t *length) {
  if (d == nullptr || (width > 0 && buffer == nullptr)) return DSUP_RAISE(323);
  if (width > 0) std::memset(buffer, ' ', static_cast<size_t>(width));
  int32_t pos = 0;
  auto put = [&](const char *text, int n) -> bool {
    for (int i = 0; i < n; ++i) {
      if (pos >= width) return false;
      buffer[pos++] = text[i];
    }
    return true;
  };
  auto put_number = [&](int32_t value) -> bool {
    char field[8];
    // The number is converted in a field of 8 and its leading blanks are dropped, so it joins
    // directly to the name or the dot.
    wzclchr(value, field, 8);
    int first = 0;
    while (first < 8 && field[first] == ' ') ++first;
    return put(field + first, 8 - first);
  };
  if (d->kind == 2 && !put("$", 1)) return DSUP_RAISE(379);
  if (d->nameLength <= 0) {
    if (d->kind == 1 && !put("BEST", 4)) return DSUP_RAISE(379);
  } else {
    int start = 0;
    // The dollar sign was already written for kind 2, so the one in the name is skipped. A name
    // with a dollar sign contradicts kind 1 and is refused.
    if (d->name[0] == '$') {
      if (d->kind == 1) return DSUP_RAISE(316);
      start = 1;
    }
    int end = start;
    int limit = d->nameLength < 32 ? d->nameLength : 32;
    while (end < limit && d->name[end] != ' ') ++end;
    if (!put(d->name + start, end - start)) return DSUP_RAISE(379);
  }
  if (d->width > 0 && !put_number(d->width)) return DSUP_RAISE(379);
  if (!put(".", 1)) return DSUP_RAISE(379);
  if (d->decimals > 0 && !put_number(d->decimals)) return DSUP_RAISE(379);
  if (length) *length = pos;
  return 0;
}

// For "dollar12.2" the last dot is at 8, the digits before it start at 6, and the result is name
// DOLLAR, width 12, decimals 2. Returns 0 with a width and 1 without one or without a text. The
// kind is left as the caller had it.
int kel693(int32_t len, const char *text, KelFormatDescriptor *d) {
  if (d == nullptr) return DSUP_RAISE(323);
  std::memset(d->name, ' ', sizeof d->name);
  if (len < 1 || text == nullptr || text[0] == ' ') {
    d->nameLength = 0;
    d->width = -1;
    d->decimals = 0;
    d->handle = -1;
    return 1;
  }
  int end = 0;
  while (end < len && text[end] != ' ') ++end;
  int dot = end - 1;
  while (dot >= 0 && text[dot] != '.') --dot;
  // Refuses a text without a dot (-1) and one that starts with it (0), so something always stands
  // before the dot.
  if (dot <= 0) return DSUP_RAISE(166);
  int32_t decimals = 0;
  if (dot < end - 1 && read_number(text + dot + 1, end - dot - 1, &decimals) != 0) return DSUP_RAISE(166);
  int digits = dot;
  while (digits > 0 && is_digit(text[digits - 1])) --digits;
  // A text without a width, such as "BEST.", keeps this mark and gives the result 1.
  int32_t width = INT32_MIN;
  bool has_width = digits < dot;
  if (has_width && read_number(text + digits, dot - digits, &width) != 0) return DSUP_RAISE(166);
  // Has to come before the copy, which would otherwise run past the name field.
  if (digits > static_cast<int>(sizeof d->name)) return DSUP_RAISE(166);
  const uint8_t *upper = v_global_gcb_anchor->fold_upper;
  for (int i = 0; i < digits; ++i) d->name[i] = static_cast<char>(upper[static_cast<unsigned char>(text[i])]);
  d->nameLength = digits;
  d->width = width;
  d->decimals = decimals;
  int64_t handle = -1;
  int rc = ask_host_format(d->name, digits, &handle);
  if (rc != 0) return DSUP_TRACE(rc);
  // The handle is stored only once the host has accepted the name. After a refusal the other
  // fields are already filled in.
  d->handle = handle;
  return has_width ? 0 : 1;
}

int kel69a(KelVariableSet *set, int32_t v, KelFormatDescriptor *d) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  int rc = kel693(e->formatTextLength, e->formatText, d);
  if (rc != 1) return rc == 0 ? 0 : DSUP_TRACE(rc);
  // The format names no width, so the largest formatted width of the variable's slots is used:
  // slots of 8, 12 and 5 give 12. It stays -1 when no slot has a width of 0 or more.
  int32_t w = -1;
  for (int k = 0; k < KEL_VSET_SLOTS; ++k)
    if (e->slotFormattedWidth[k] > w) w = e->slotFormattedWidth[k];
  d->width = w;
  // A text that parses without a width has at least one name character, so an empty name here
  // means that there was no text.
  return d->nameLength == 0 ? 1 : 0;
}

int kel696(KelVariableSet *set, int32_t v, VekDataSet *ds, int32_t *position) {
  KELVSET_SET(s, set);
  char name[32];
  int32_t len = 0;
  int rc = kel663(s, v, 32, &len, name, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  int varnum = 0;
  int status = xvfind(ds, name, len, &varnum);
  if (status < 0) return DSUP_HOSTFAIL(status);
  // A warning is only printed. The position found is still handed back.
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  if (position) *position = varnum;
  return 0;
}
