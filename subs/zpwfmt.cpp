// Host formats as PMML expressions: the format tables, their search, and the Apply elements that
// give a field its formatted text.
#include "subs/zpwfmt.h"

#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekhost.h"
#include "subs/zpw.h"

namespace {

// The index into a pattern array is the text width minus the entry's min_width, so an array needs
// default_width - min_width + 1 elements. For DATE that is 9 - 5 + 1 = 5, and repeated patterns
// fill widths that add no further part.
constexpr const char *kDatePatterns[] = {"%d%b", "%d%b", "%d%b%y", "%d%b%y", "%d%b%Y"};
constexpr const char *kDateTimePatterns[] = {"%d%b%y", "%d%b%y", "%d%b%Y", "%d%b%y:%H", "%d%b%y:%H",
                                             "%d%b%y:%H", "%d%b%y:%H:%M", "%d%b%y:%H:%M", "%d%b%y:%H:%M",
                                             "%d%b%y:%H:%M:%S"};
constexpr const char *kMonthPatterns[] = {"%o"};
constexpr const char *kTimePatterns[] = {"%k:%M", "%k:%M", "%k:%M", "%k:%M:%S"};
constexpr const char *kYearPatterns[] = {"%y", "%y", "%Y"};

// Names must stay in ascending byte order, since find_format does a binary search. The empty name
// comes first and gives a variable without a format the BESTw function.
const PmmlFormatEntry kNumeric[] = {
    {"", "BESTw", 0, 1, PW_FORMAT_PLAIN, 0, nullptr},
    {"BEST", "BESTw", 0, 1, PW_FORMAT_PLAIN, 0, nullptr},
    {"DATE", "DATEp", 5, 9, PW_FORMAT_PLAIN, 1, kDatePatterns},
    {"DATETIME", "DATETIMEp", 7, 16, PW_FORMAT_PLAIN, 1, kDateTimePatterns},
    {"DOWNAME", "DOWNAMEw", 0, 0, PW_FORMAT_PLAIN, 1, nullptr},
    {"HOUR", "HOURp", 2, 2, PW_FORMAT_HOUR, 1, nullptr},
    {"MONNAME", "MONNAMEw", 0, 0, PW_FORMAT_PLAIN, 1, nullptr},
    {"MONTH", "MONTHp", 1, 1, PW_FORMAT_PLAIN, 1, kMonthPatterns},
    {"MONYY", "MONYYw", 0, 5, PW_FORMAT_PLAIN, 0, nullptr},
    {"QTR", "QTR", 0, 1, PW_FORMAT_QUARTER, 0, nullptr},
    {"TIME", "TIMEp", 5, 8, PW_FORMAT_TIME, 1, kTimePatterns},
    {"WEEKDAY", "WEEKDAY", 0, 1, PW_FORMAT_WEEKDAY, 0, nullptr},
    {"YEAR", "YEARp", 2, 4, PW_FORMAT_PLAIN, 1, kYearPatterns},
    {"YYQ", "YYQp", 4, 6, PW_FORMAT_PLAIN, 1, kYearPatterns},
};
const PmmlFormatEntry kCharacter[] = {
    {"", "$CHARw", 0, 0, PW_FORMAT_PLAIN, 1, nullptr},
    {"$", "$CHARw", 0, 0, PW_FORMAT_PLAIN, 1, nullptr},
    {"$CHAR", "$CHARw", 0, 0, PW_FORMAT_PLAIN, 1, nullptr},
};

constexpr char kNormalize[] = "VEK-QX-String-Normalize";
constexpr char kCharW[] = "VEK-FORMAT-$CHARw";

int len(const char *t) { return static_cast<int>(std::strlen(t)); }

}  // namespace

// Compares counted text with a zero-terminated name as unsigned bytes. A proper prefix sorts
// first: "DATE" against "DATETIME" gives -1, the reverse gives 1.
int zstrdif(const char *text, int length, const char *z) {
  for (int i = 0; i < length; ++i) {
    if (z[i] == '\0') return 1;
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(z[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return z[length] == '\0' ? 0 : -1;
}

// A null result is no error in itself: zpwfmt then tries the name as a user format.
const PmmlFormatEntry *find_format(const char *name, int length, const PmmlFormatEntry *table, int count) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = zstrdif(name, length, table[mid].name);
    if (c == 0) return &table[mid];
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return nullptr;
}

const PmmlFormatEntry *pw_format_table(int type, int *count) {
  if (type == 1) {
    *count = static_cast<int>(sizeof kNumeric / sizeof kNumeric[0]);
    return kNumeric;
  }
  *count = static_cast<int>(sizeof kCharacter / sizeof kCharacter[0]);
  return kCharacter;
}

// Writes the expression from the outside in: an optional normalising Apply, an optional $CHARw
// Apply, then the format's own Apply with its constants and the field. For $CHAR8. with
// normalise_width 8 this nests Normalize(8, $CHARw(8, field)). Returns 1 if the format or its
// width is unsupported, otherwise 0.
int zpwfmt(PmmlObject *o, const char *name, int name_length, int type, const char *format, int format_length,
           int width, int decimals, int normalise_width) {
  // Host format names are upper case; the name is looked up so, without trailing blanks.
  char fname[33];
  int flen = 0;
  for (int i = 0; i < format_length && flen < 32; ++i) {
    const char c = format[i];
    fname[flen++] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  while (flen > 0 && (fname[flen - 1] == ' ' || fname[flen - 1] == '\0')) --flen;
  fname[flen] = '\0';
  zpwmsg(o, 0, "VEK Format: %.*s%i.%i", flen, fname, width, decimals);
  int count = 0;
  const PmmlFormatEntry *table = pw_format_table(type, &count);
  const PmmlFormatEntry *entry = find_format(fname, flen, table, count);
  char function[64];
  bool normalising = false, char_width = false;
  if (entry != nullptr) {
    std::snprintf(function, sizeof function, "VEK-FORMAT-%s", entry->suffix);
    // BEST12. is normalised although its flag is 0, because 12 exceeds the default width of 1.
    normalising = normalise_width > 0 && (entry->normalise != 0 || width > entry->default_width);
  } else {
    int64_t handle = 0;
    void *task = v_global_gcb_anchor != nullptr ? v_global_gcb_anchor->task_handle : nullptr;
    const int st = xfrname(task, fname, flen, VEK_FMT_REQUEST, 0, &handle);
    const auto *info = reinterpret_cast<const VekFormatInfo *>(static_cast<intptr_t>(handle));
    // This exit comes before the first Apply is opened, so an unsupported format leaves no partial
    // element behind.
    if (st < 0 || info == nullptr || info->category != VEK_FMT_USER) {
      zpwmsg(o, 1, "The format \"%.*s\" for the variable %.*s is not supported in PMML.", flen, fname, name_length,
             name);
      return 1;
    }
    std::snprintf(function, sizeof function, "%s", fname);
    normalising = normalise_width > 0;
    // A user format's own Apply receives no width, so the width is applied by wrapping the result.
    char_width = width >= 1;
  }
  if (normalising) {
    PW_openApplyElem(o, kNormalize, len(kNormalize));
    PW_addConstantElemInt(o, normalise_width);
  }
  if (char_width) {
    PW_openApplyElem(o, kCharW, len(kCharW));
    PW_addConstantElemInt(o, width);
  }
  PW_openApplyElem(o, function, len(function));
  int result = 0;
  if (entry != nullptr) {
    // A format given without a width has its default width (for the formats whose text the
    // width chooses).
    const int w = width <= 0 && (entry->patterns != nullptr || entry->kind == PW_FORMAT_TIME) ? entry->default_width
                                                                                              : width;
    if (entry->kind == PW_FORMAT_HOUR) {
      char text[16];
      // The doubled percent sign stays literal, so 2 decimals produce the text "%.2f".
      std::snprintf(text, sizeof text, "%%.%if", decimals);
      PW_addConstantElemStr(o, text, len(text));
    } else if (entry->kind == PW_FORMAT_QUARTER || entry->kind == PW_FORMAT_WEEKDAY) {
      if (decimals > 0) PW_addConstantElemInt(o, decimals);
    } else if (entry->kind == PW_FORMAT_TIME && w < entry->min_width) {
      zpwmsg(o, 1,
             "The field width of the format \"%.*s%i.%i\" for the variable %.*s is less than the minimum field "
             "width, %i, supported for that format in PMML.",
             flen, fname, width, decimals, name_length, name, entry->min_width);
      result = 1;
    } else {
      if (entry->patterns != nullptr) {
        // The decimals and their point take part of the width. TIME11.2 leaves 11 - 3 = 8, hence
        // index 8 - 5 = 3 and "%k:%M:%S"; the 2 follows as a separate constant.
        int wanted = w - (decimals > 0 ? decimals + 1 : 0);
        if (wanted > entry->default_width) wanted = entry->default_width;
        int index = wanted - entry->min_width;
        // Widths below the minimum use the shortest pattern: DATE3. would give -2 and becomes 0.
        if (index < 0) index = 0;
        const char *pattern = entry->patterns[index];
        PW_addConstantElemStr(o, pattern, len(pattern));
      } else if (w >= 1) {
        PW_addConstantElemInt(o, w);
      }
      if (decimals > 0) PW_addConstantElemInt(o, decimals);
    }
  }
  // The field comes after the constants. It is written even when the width was rejected, so the
  // Apply stays complete and the closes below balance.
  PW_addFieldRefElem(o, name, name_length);
  PW_closeApplyElem(o);
  // The closes must repeat the conditions of the opens, innermost first.
  if (char_width) PW_closeApplyElem(o);
  if (normalising) PW_closeApplyElem(o);
  return result;
}

// Unpacks a variable's attributes for zpwfmt, limiting both names to 32 characters without
// trailing blanks.
int zpwfmt2(PmmlObject *o, const VekVarAttr *v, int options) {
  int name_length = v->name_length > 32 ? 32 : v->name_length;
  while (name_length > 0 && v->name[name_length - 1] == ' ') --name_length;
  int format_length = v->format_name_length > 32 ? 32 : v->format_name_length;
  while (format_length > 0 && v->format_name[format_length - 1] == ' ') --format_length;
  // Bit 0 of options requests normalising to the formatted width; otherwise 0 turns it off.
  return zpwfmt(o, v->name, name_length, v->type, v->format_name != nullptr ? v->format_name : "", format_length,
                v->format_width, v->format_decimals, (options & 1) != 0 ? v->formatted_width : 0);
}
