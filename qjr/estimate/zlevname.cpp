// Names and labels of the design columns under the VALIDVARNAME rules: prefixes of the input
// names, level texts or the codings' own suffixes, sanitised numeric level texts, and numeric
// suffixes that make every name unique.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/estimate/zlevname.h"
#include "subs/ztree.h"

namespace {
// Widths of the blank-padded name and label fields. These fields carry no NUL, so their length is
// found by stripping trailing blanks.
constexpr int kName = 32, kLabel = 256;
const char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz0123456789";

struct NameRules {
  int length;     // 8 under V6, else 32
  bool sanitise;  // numeric level texts are sanitised unless ANY
};

// Reads the option afresh on each call. A missing or blank option gives 32 characters with
// sanitising; V6 changes just the length and ANY just the sanitising.
NameRules nameRules() {
  int len = 0;
  const char *v = xoptcgt("VALIDVARNAME", &len);
  const int l = v != nullptr ? wzstrip(v, len) : 0;
  NameRules r{kName, true};
  if (l > 0 && wzstcmn(v, l, "V6", 2, 0) == 0) r.length = 8;
  if (l > 0 && wzstcmn(v, l, "ANY", 3, 0) == 0) r.sanitise = false;
  return r;
}

// Length of a blank-padded field up to its first NUL, without trailing blanks.
int textLength(const char *field, int width) {
  int n = 0;
  while (n < width && field[n] != '\0') ++n;
  return wzstrip(field, n);
}

// Left-justifies a field and blanks it from its first NUL.
void justify(char *field, int width) {
  int n = 0;
  while (n < width && field[n] != '\0') ++n;
  std::memset(field + n, ' ', static_cast<size_t>(width - n));
  int len = 0, pos = 0;
  wzstjls(field, width, 'L', &len, &pos);
}

// Judges by characters alone, not by whether the text parses as a number: "1-2" passes as well as
// "1E+10". Empty text and text starting with E fail.
bool numericText(const char *t, int n) {
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i) {
    // strchr also finds the terminator of its string, so a NUL in the text needs its own test.
    if (std::strchr("1234567890.-+E", t[i]) == nullptr || t[i] == '\0') return false;
    if (t[i] == 'E' && i == 0) return false;
  }
  return true;
}

// Left-justifies the field in every case, then rewrites it only if the rules ask for it and the
// whole text looks numeric. "-1.5" becomes "N1D5" and "1E+10" becomes "1EP10", while "Low-1" stays
// as it is.
void sanitise(char *field, int width, const NameRules &rules) {
  justify(field, width);
  const int n = wzstrip(field, width);
  if (!rules.sanitise || !numericText(field, n)) return;
  for (int i = 0; i < n; ++i)
    if (std::strchr(kNameChars, field[i]) == nullptr) field[i] = field[i] == '+' ? 'P' : field[i] == '-' ? 'N' : field[i] == '.' ? 'D' : '_';
}

void setText(char *field, int width, const char *text, int n) { wzstmov(text, n, field, width); }

// Appends text to a blank-padded field of the given width (with a separator when both are
// non-empty), cut at the width.
void append(char *field, int width, const char *text, int n, const char *sep, int sepLength) {
  zmnlcon(field, text, width, n, sep, sepLength);
}

// Number of characters of the input's name that go into a column name, never more than the name
// has. With cprefix -1 it leaves room for the level text: nfl characters, or 2 when nfl is 2 or
// less. Under V6 an 11-character name with nfl 0 gives 8 - 2 = 6, and with nfl 6 it gives 2.
int prefixLength(const ZmnVarInfo &v, const NameRules &rules) {
  int start = rules.length;
  if (v.name_limit > 0 && v.name_limit < start) start = v.name_limit;
  int p;
  if (v.cprefix == -1)
    p = v.nfl > 2 ? (v.nfl >= start ? 0 : start - v.nfl) : (start < 3 ? 0 : start - 2);
  else
    p = v.cprefix;
  const int nl = wzstrip(v.name, kName);
  return p != 0 && p > nl ? nl : p;
}

// The dummy label of one text: label prefix, separator, text, fitted into 256 characters.
void dummyLabel(const ZmnVarInfo &v, const char *text, int tl, char *out) {
  int ll = wzstrip(v.label, kLabel);
  // A negative lprefix takes the whole label. An empty prefix also drops the separator, so the
  // text does not start with one.
  int p = v.lprefix >= 0 ? (v.lprefix < ll ? v.lprefix : ll) : ll;
  const char *sep = v.sepnv != nullptr ? v.sepnv : " ";
  int sl = v.sepnv != nullptr ? v.sepnv_length : 1;
  if (p == 0) sl = 0;
  if (p + sl + tl > kLabel) {
    // Automatic prefix: a text that fits in half the field is kept whole and the prefix is cut.
    // With a one-character separator, a prefix of 200 and a text of 100 give a prefix of 256 - 100
    // - 1 = 155. A text of 200 would cut the prefix to 128 and the text to 127.
    if (v.lprefix < 0) {
      if (tl > 128 - sl) {
        p = p <= 128 ? p : 128;
        tl = kLabel - p - sl;
      } else {
        p = kLabel - tl - sl;
      }
    } else {
      // Explicit prefix: the longer of prefix and text loses a character per round, and both do
      // when they are equal, but neither goes below 8. A prefix and a text of 200 each, with a
      // one-character separator, both end at 127.
      while (p + sl + tl > kLabel) {
        if (p >= tl) {
          if (p > 8) --p;
          if (tl >= p && tl > 8) --tl;
        } else if (tl > 8) {
          --tl;
        }
        if (sl > 8 && sl > p && sl > tl) --sl;
        if (p <= 8 && tl <= 8 && sl <= 8) break;
      }
    }
  }
  char buf[kLabel * 2 + 16];
  int n = 0;
  std::memcpy(buf, v.label, static_cast<size_t>(p));
  n += p;
  std::memcpy(buf + n, sep, static_cast<size_t>(sl));
  n += sl;
  std::memcpy(buf + n, text, static_cast<size_t>(tl));
  n += tl;
  setText(out, kLabel, buf, n < kLabel ? n : kLabel);
}

// UniqDups' tree node: counter at 20, the name at 28.
struct UniqNode {
  ZtreNode *left;
  ZtreNode *right;
  int16_t balance;
  int16_t pad;
  int32_t counter;
  int32_t pad2;
  char name[kName + 1];
};
// UniqDups passes 28 to the tree calls as the key's offset and clcmp adds it to the node address,
// so moving name means changing those calls too. The offsets assume 8-byte pointers.
static_assert(offsetof(UniqNode, counter) == 20 && offsetof(UniqNode, name) == 28);
}  // namespace

// Tree comparison: the key lies offset bytes into each node and must end in a NUL, since strlen
// measures it. Two names are duplicates exactly when wzstcom returns 0 for them; the result is
// reduced to -1, 0 or 1.
int clcmp(const void *a, const void *b, int, int offset) {
  const char *x = static_cast<const char *>(a) + offset, *y = static_cast<const char *>(b) + offset;
  const int c = wzstcom(x, static_cast<int>(std::strlen(x)), y, static_cast<int>(std::strlen(y)));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Returns the zero-based position of the first character not in the set, or -1 if there is none,
// which includes empty text. "A1-B" checked against letters and digits gives 2.
int wzstver(const char *text, int length, const char *set, int setLength) {
  for (int i = 0; i < length; ++i)
    if (std::memchr(set, text[i], static_cast<size_t>(setLength)) == nullptr) return i;
  return -1;
}

// Returns count records with blank text fields and automatic prefixes; what is not set here stays
// zero. A count of 0 still yields one zeroed record, so null means the pool has no room.
ZmnVarInfo *zmnalcl(int count, VekPool *pool) {
  auto *r = static_cast<ZmnVarInfo *>(zlev_pool_alloc(pool, static_cast<int64_t>(sizeof(ZmnVarInfo)) * (count > 0 ? count : 1)));
  if (r == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    std::memset(r[i].name, ' ', kName);
    std::memset(r[i].reserved, ' ', kName);
    std::memset(r[i].work, ' ', kLabel);
    std::memset(r[i].label, ' ', kLabel);
    r[i].cprefix = r[i].lprefix = -1;
  }
  return r;
}

// With hostRule the host's zname does the work and rule picks its mode. Otherwise rule is ignored
// and the name is sanitised whatever VALIDVARNAME says, even under ANY.
void zmzname(int rule, char *name, int length, int hostRule) {
  if (hostRule) {
    zname(rule, name, length);
    return;
  }
  sanitise(name, length, NameRules{kName, true});
}

// Joins a and b without any of their blanks, inner ones included: "A B" and " C" into 5 characters
// give "ABC" and two blanks. dest must not overlap b, because it is written before b is read.
void zmncomp(char *dest, const char *a, const char *b, int dl, int la, int lb) {
  int n = 0;
  for (int i = 0; i < la && n < dl; ++i)
    if (a[i] != ' ') dest[n++] = a[i];
  for (int i = 0; i < lb && n < dl; ++i)
    if (b[i] != ' ') dest[n++] = b[i];
  std::memset(dest + n, ' ', static_cast<size_t>(dl - n));
}

// Unlike zmncomp, this drops only trailing blanks and keeps the inner ones. The join is built in
// buf first, so dest may be a or b; the two stripped texts together must fit in its 514 bytes.
void zmnconc(char *dest, const char *a, const char *b, int dl, int la, int lb) {
  char buf[2 * kLabel + 2];
  const int na = wzstrip(a, la), nb = wzstrip(b, lb);
  std::memcpy(buf, a, static_cast<size_t>(na));
  std::memcpy(buf + na, b, static_cast<size_t>(nb));
  setText(dest, dl, buf, na + nb);
}

// Appends in place within nl characters. Nothing is padded afterwards, so name must arrive
// blank-filled to its full width. "A" in a field of 8, with "BC" and separator "*", becomes
// "A*BC"; if either text is empty the separator is left out.
void zmnlcon(char *name, const char *text, int nl, int tl, const char *sep, int sepLength) {
  int n = wzstrip(name, nl);
  const int t = wzstrip(text, tl);
  if (n > 0 && t > 0)
    for (int i = 0; i < sepLength && n < nl; ++i) name[n++] = sep[i];
  for (int i = 0; i < t && n < nl; ++i) name[n++] = text[i];
}

// Both fields are 32 characters wide. Leading blanks are dropped, copying ends at the first NUL,
// and the rest of dest is blanked.
void zmnjust(const char *source, char *dest) {
  int i = 0;
  while (i < kName && source[i] == ' ') ++i;
  int n = 0;
  while (i < kName && source[i] != '\0') dest[n++] = source[i++];
  std::memset(dest + n, ' ', static_cast<size_t>(kName - n));
}

void zmnsuff(ZmnColumnName *cols, int count, int maximum, const char *suffix, int sl, int overwrite) {
  // A maximum outside 1 to 32 falls back to the length VALIDVARNAME allows.
  if (maximum < 1 || maximum > kName) maximum = nameRules().length;
  for (int c = 0; c < count; ++c) {
    char *n = cols[c].name;
    int len = wzstrip(n, kName);
    if (len > maximum) len = maximum;
    std::memset(n + len, ' ', static_cast<size_t>(kName - len));
    // The suffix follows the name if it fits, else it covers the last characters before the
    // maximum. With a maximum of 8 and "_1", "AGE" becomes "AGE_1" and "TEMPERAT" becomes
    // "TEMPER_1". overwrite selects the end position for short names too.
    const int at = (!overwrite && len + sl < maximum) ? len : (maximum - sl > 0 ? maximum - sl : 0);
    std::memcpy(n + at, suffix, static_cast<size_t>(sl < maximum ? sl : maximum));
  }
}

// Prepares the pieces zmname joins: dummy labels, sanitised suffixes and dummy names. The labels
// are rewritten in place with their prefix, so a second run over the same records would add the
// prefix again.
void zmnprcl(ZmnVarInfo *records, int count) {
  const NameRules rules = nameRules();
  for (int r = 0; r < count; ++r) {
    ZmnVarInfo &v = records[r];
    if (v.numeric) {
      // Numeric levels are often right-aligned, so the blanks that all labels of the input share
      // are removed. Labels with 2 and 1 leading blanks both lose 1, which keeps their alignment.
      // A common count still at 256 means no values or only blank labels, and nothing is shifted.
      int common = kLabel;
      for (ZmnClassValue *c = v.values; c != nullptr; c = c->next) {
        int lead = 0;
        while (lead < kLabel && c->label[lead] == ' ') ++lead;
        if (lead < common) common = lead;
      }
      for (ZmnClassValue *c = v.values; c != nullptr && common > 0 && common < kLabel; c = c->next) {
        std::memmove(c->label, c->label + common, static_cast<size_t>(kLabel - common));
        std::memset(c->label + kLabel - common, ' ', static_cast<size_t>(common));
      }
    }
    const int prefix = prefixLength(v, rules);
    for (ZmnClassValue *c = v.values; c != nullptr; c = c->next) {
      char text[kLabel];
      // The label is both source and target of dummyLabel, so the level text is copied out first.
      std::memcpy(text, c->label, kLabel);
      dummyLabel(v, text, textLength(text, kLabel), c->label);
      const int sl = textLength(c->label_suffix, kLabel);
      if (sl > 0) {
        std::memcpy(text, c->label_suffix, kLabel);
        dummyLabel(v, text, sl, c->label_suffix);
      }
      sanitise(c->name_suffix, kName, rules);
      // Sanitising works on a copy; cls keeps the level text as it was, and zmnduef logs it from
      // there.
      char level[kName];
      std::memcpy(level, c->cls, kName);
      sanitise(level, kName, rules);
      char buf[2 * kName];
      // Prefix plus level, cut to 32 characters and then passed to zname: input TRT with level
      // "-1" gives "TRTN1" when names are sanitised. buf holds both parts at their longest, 32
      // each.
      std::memcpy(buf, v.name, static_cast<size_t>(prefix));
      const int ll = wzstrip(level, kName);
      std::memcpy(buf + prefix, level, static_cast<size_t>(ll));
      setText(c->dummy_name, kName, buf, prefix + ll < kName ? prefix + ll : kName);
      zname(0, c->dummy_name, kName);
    }
  }
}

// Builds each column's name and label from its class values and interval inputs. zmnprcl must have
// run on the records first, because the suffixes and dummy names used here are its results.
// Returns count.
int zmname(ZmnColumnName *cols, int count) {
  const NameRules rules = nameRules();
  for (int c = 0; c < count; ++c) {
    ZmnColumnName &col = cols[c];
    char name[kName], label[kLabel], iname[kName], ilabel[kLabel];
    std::memset(name, ' ', kName);
    std::memset(label, ' ', kLabel);
    std::memset(iname, ' ', kName);
    std::memset(ilabel, ' ', kLabel);
    const char *sep = col.separator != nullptr ? col.separator : " * ";
    const int sepLength = col.separator != nullptr ? col.separator_length : 3;
    for (int k = 0; k < col.class_count; ++k) {
      const ZmnClassValue *v = col.values[k];
      // Crossed inputs contribute prefix plus name_suffix, which can be a coding's own text such
      // as "POLY3"; nested inputs contribute the dummy name, which holds the level text.
      if (k < col.crossed_count) {
        char piece[2 * kName];
        const int p = prefixLength(*v->owner, rules);
        std::memcpy(piece, v->owner->name, static_cast<size_t>(p));
        const int sl = wzstrip(v->name_suffix, kName);
        std::memcpy(piece + p, v->name_suffix, static_cast<size_t>(sl));
        append(name, kName, piece, p + sl < kName ? p + sl : kName, "", 0);
        append(label, kLabel, v->label_suffix, kLabel, sep, sepLength);
      } else {
        append(name, kName, v->dummy_name, kName, "", 0);
        append(label, kLabel, v->label, kLabel, sep, sepLength);
      }
    }
    const int classPart = wzstrip(name, kName);
    for (int k = 0; k < col.interval_count; ++k) {
      const ZmnIntervalName *in = col.intervals[k];
      const int used = classPart + wzstrip(iname, kName);
      // One character is held back for each interval input still to come, so a long name cannot
      // crowd out the later ones. With 20 characters used and two intervals, the first gets at
      // most 32 - 20 - 1 = 11 and the second at least 1.
      int room = kName - used - (col.interval_count - k - 1);
      const int nl = wzstrip(in->name, kName);
      if (room > nl) room = nl;
      if (room > 0) append(iname, kName, in->name, room, "", 0);
      // A blank interval label is replaced by the name when the column has other parts, so no term
      // goes missing. A lone interval input keeps its blank label.
      const bool useName = col.interval_count > 1 || col.class_count > 0;
      const bool blank = wzstrip(in->label, kLabel) == 0;
      append(ilabel, kLabel, blank && useName ? in->name : in->label, blank && useName ? kName : kLabel, sep, sepLength);
    }
    char fullName[2 * kName], fullLabel[2 * kLabel + 4];
    std::memset(fullLabel, ' ', sizeof fullLabel);
    // intervals_first swaps the two halves in name and label alike. ParmName leaves it and the
    // separator zero, so its columns put the class part first and use " * ".
    const char *firstN = col.intervals_first ? iname : name, *secondN = col.intervals_first ? name : iname;
    const char *firstL = col.intervals_first ? ilabel : label, *secondL = col.intervals_first ? label : ilabel;
    const int a = wzstrip(firstN, kName), b = wzstrip(secondN, kName);
    std::memcpy(fullName, firstN, static_cast<size_t>(a));
    std::memcpy(fullName + a, secondN, static_cast<size_t>(b));
    setText(col.name, kName, fullName, a + b < kName ? a + b : kName);
    std::memcpy(fullLabel, firstL, kLabel);
    append(fullLabel, kLabel, secondL, kLabel, sep, sepLength);
    std::memcpy(col.label, fullLabel, kLabel);
  }
  return count;
}

void zmnducl(const ZmnVarInfo *records, int count) {
  for (int r = 0; r < count; ++r) {
    const ZmnVarInfo &v = records[r];
    xpslog("name     = %*s.", kName, v.name);
    // zmnalcl leaves reflev zeroed rather than blank, so a leading NUL means it was not set.
    if (v.reflev[0] != '\0') xpslog("reflev   = %*s.", kName, v.reflev);
    xpslog("label    = %*s.", kLabel, v.label);
    xpslog("nfl      = %d.", v.nfl);
    xpslog("nflen    = %d.", v.nflen);
    xpslog("cprefix  = %d.", v.cprefix);
    xpslog("lprefix  = %d.", v.lprefix);
    xpslog("sepnv    = %*s.", v.sepnv != nullptr ? v.sepnv_length : 0, v.sepnv != nullptr ? v.sepnv : "");
    xpslog("order    = %c.", v.order != 0 ? v.order : ' ');
    xpslog("varnum   = %d.", v.varnum);
    xpslog("nclasses = %d.", v.nclasses);
    xpslog("classnum = %d.", v.classnum);
    xpslog("numeric  = %d.", v.numeric);
    for (const ZmnClassValue *c = v.values; c != nullptr; c = c->next) {
      xpslog("  class    = %*s.", kName, c->cls);
      xpslog("  label    = %*s.", kLabel, c->label);
      xpslog("  freq     = %g.", c->freq);
      xpslog("   addflag = %d.", c->addflag);
      xpslog("  next     = %p.", static_cast<const void *>(c->next));
    }
    xpslog("--------------------------------");
  }
}

// Logs each column with its inputs. It follows values to the owner record, so the columns must be
// filled and the pool that holds the records still alive.
void zmnduef(const ZmnColumnName *cols, int count) {
  xpslog("Name (func num,effect num,nways) -> vars -> levels");
  for (int c = 0; c < count; ++c) {
    const ZmnColumnName &col = cols[c];
    xpslog("%*s (%d,%d,%d)", kName, col.name, col.function, col.effect, col.class_count);
    for (int k = 0; k < col.class_count; ++k) xpslog("CLASS: %*s -> %*s", kName, col.values[k]->owner->name, kName, col.values[k]->cls);
    for (int k = 0; k < col.interval_count; ++k) xpslog("QUANT: %*s", kName, col.intervals[k]->name);
  }
  xpslog("sepint   = %*s.", 3, " * ");
}

// Builds names and labels for all the model's columns in a temporary pool, then copies the results
// to the source's pool. Level texts, reference indices, cells and the column layout of each effect
// must be ready. Returns 0 or ZLEV_OUT_OF_MEMORY.
int ParmName(ZlevDesign *d) {
  ZlevModel *m = d->model;
  const NameRules rules = nameRules();
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
  if (pool == nullptr) return ZLEV_OUT_OF_MEMORY;
  const int K = m->total_columns;
  ZmnVarInfo *vars = zmnalcl(m->class_count, pool);
  auto *inames = static_cast<ZmnIntervalName *>(zlev_pool_alloc(pool, static_cast<int64_t>(sizeof(ZmnIntervalName)) * (m->interval_count + 1)));
  auto *cols = static_cast<ZmnColumnName *>(zlev_pool_alloc(pool, static_cast<int64_t>(sizeof(ZmnColumnName)) * (K + 1)));
  auto **lists = static_cast<ZmnClassValue **>(zlev_pool_alloc(pool, 8LL * (m->class_count + 1)));
  // From here a failure only clears ok, which skips the remaining steps, so control still reaches
  // xmpoold and the temporary pool is released.
  bool ok = vars != nullptr && inames != nullptr && cols != nullptr && lists != nullptr;

  // Class records and their value lists: the levels without the reference, the reference last.
  for (int i = 0; ok && i < m->class_count; ++i) {
    const ZlevClassInput &k = m->classes[i];
    ZmnVarInfo &v = vars[i];
    setText(v.name, kName, k.var->name, k.var->name_length);
    if (k.var->label_length > 0)
      setText(v.label, kLabel, k.var->label, k.var->label_length);
    else
      setText(v.label, kLabel, k.var->name, k.var->name_length);
    // The length of the format's name, which prefixLength uses as the room to leave for the level
    // text.
    v.nfl = static_cast<int32_t>(std::strlen(k.var->format));
    // Any value not above 0, an explicit 0 included, becomes the automatic -1.
    v.cprefix = k.cprefix > 0 ? k.cprefix : -1;
    v.lprefix = k.lprefix > 0 ? k.lprefix : -1;
    v.numeric = k.var->type != VEK_TYPE_CHAR;
    lists[i] = static_cast<ZmnClassValue *>(zlev_pool_alloc(pool, static_cast<int64_t>(sizeof(ZmnClassValue)) * (k.level_count + 1)));
    ok = lists[i] != nullptr;
    for (int j = 0; ok && j < k.level_count; ++j) {
      // The reference moves to the end and the others keep their order: with 4 levels and
      // reference 1 the list runs 0, 2, 3, 1. The first L - 1 entries are thus the non-reference
      // levels.
      const int level = j < k.level_count - 1 ? (j < k.reference ? j : j + 1) : k.reference;
      ZmnClassValue &c = lists[i][j];
      // The blanks also cover the pointers and numbers, so next, owner, freq and addflag must be
      // set after this.
      std::memset(&c, ' ', sizeof c);
      c.next = j + 1 < k.level_count ? &lists[i][j + 1] : nullptr;
      c.owner = &v;
      c.freq = 0;
      c.addflag = 0;
      setText(c.cls, kName, k.levels[level], k.formatted_length);
      setText(c.label, kLabel, k.levels[level], k.formatted_length);
      // Indexed by the coding: null selects the level text as suffix, a pattern gets the entry's
      // number, and "" leaves the suffixes blank. The three codings tested by name below use the
      // level text whatever their entry says.
      static const char *const patterns[] = {nullptr, "OEFF", "", "OREF", "POLY", "OPOLY", "", "", "OORD", "", "OBATH"};
      const char *pat = k.coding >= 0 && k.coding <= 10 ? patterns[k.coding] : "";
      if (pat == nullptr || k.coding == ZLEV_CODE_REFERENCE || k.coding == ZLEV_CODE_THERMO || k.coding == ZLEV_CODE_BATH) {
        std::memcpy(c.name_suffix, c.cls, kName);
        std::memcpy(c.label_suffix, c.label, kLabel);
      } else if (*pat != '\0') {
        char buf[64];
        // The third entry under "POLY" gets the name suffix "POLY3" and the label suffix "POLY 3".
        const int n = std::snprintf(buf, sizeof buf, "%s%d", pat, j + 1);
        setText(c.name_suffix, kName, buf, n);
        const int nl = std::snprintf(buf, sizeof buf, "%s %d", pat, j + 1);
        setText(c.label_suffix, kLabel, buf, nl);
      }
    }
    v.values = ok && k.level_count > 0 ? lists[i] : nullptr;
  }
  for (int i = 0; ok && i < m->interval_count; ++i) {
    const ZlevVariable *var = m->intervals[i].var;
    setText(inames[i].name, kName, var->name, var->name_length);
    setText(inames[i].label, kLabel, var->label, var->label_length);
  }

  // One record per column: the value of each class input and the interval names of its effect.
  for (int e = 0; ok && e < m->effect_count; ++e) {
    const ZlevEffect &f = m->effects[e];
    for (int j = 0; ok && j < f.column_count; ++j) {
      ZmnColumnName &col = cols[f.first_column + j];
      std::memset(col.name, ' ', kName);
      std::memset(col.label, ' ', kLabel);
      col.class_count = f.class_count;
      col.crossed_count = f.crossed_count;
      col.interval_count = f.interval_count;
      col.effect = e;
      col.values = static_cast<ZmnClassValue **>(zlev_pool_alloc(pool, 8LL * (f.class_count + 1)));
      col.intervals = static_cast<ZmnIntervalName **>(zlev_pool_alloc(pool, 8LL * (f.interval_count + 1)));
      ok = col.values != nullptr && col.intervals != nullptr;
      if (!ok) break;
      for (int k = 0; k < f.interval_count; ++k) col.intervals[k] = &inames[f.interval[k]];
      if (m->flags & ZLEV_PARAMETERISED) {
        // The column number is split into one digit per class input, the last input varying
        // fastest. For A with 3 levels crossed with B with 4 the radices are 2 and 3, so column 4
        // gives B digit 4 % 3 = 1 and A digit 1.
        int64_t rest = j;
        for (int k = f.class_count - 1; k >= 0; --k) {
          const int idx = f.classes[k];
          const bool crossed = k < f.crossed_count;
          const int L = m->classes[idx].level_count;
          // Must agree with the factors in zlevedf, or columns would be named after the wrong
          // levels. A crossed input with one level has radix 0, and the tests below keep it out of
          // the division.
          const int radix = crossed ? ((k == 0 && e == 0 && (m->flags & ZLEV_NOINT)) ? L : L - 1) : L;
          const int digit = radix > 0 ? static_cast<int>(rest % radix) : 0;
          rest = radix > 0 ? rest / radix : 0;
          col.values[k] = &lists[idx][digit];
        }
      } else {
        // A cell holds level indices: their places in the value lists.
        for (int k = 0; k < f.class_count; ++k) {
          const int idx = f.classes[k];
          const int level = f.cells[static_cast<int64_t>(j) * f.class_count + k];
          const int r = m->classes[idx].reference, L = m->classes[idx].level_count;
          // Inverse of the reordering above: with 4 levels and reference 1, level 0 stays 0, level
          // 3 becomes 2 and level 1 becomes 3.
          col.values[k] = &lists[idx][level == r ? L - 1 : level < r ? level : level - 1];
        }
      }
    }
  }
  if (ok) {
    zmnprcl(vars, m->class_count);
    zmname(cols, K);
    // These arrays and the strings below come from the source's pool because they must outlive the
    // temporary one.
    m->names = static_cast<char **>(zlev_pool_alloc(d->source->pool, 8LL * (K + 1)));
    m->labels = static_cast<char **>(zlev_pool_alloc(d->source->pool, 8LL * (K + 1)));
    ok = m->names != nullptr && m->labels != nullptr;
  }
  for (int j = 0; ok && j < K; ++j) {
    // With an intercept, column 0 belongs to an effect without inputs, so its built name is blank
    // and the fixed text replaces it; the label repeats the name.
    const bool intercept = j == 0 && !(m->flags & ZLEV_NOINT);
    char name[kName + 1];
    std::memset(name, ' ', kName);
    if (intercept)
      std::memcpy(name, "Intercept", 9);
    else
      std::memcpy(name, cols[j].name, kName);
    zname(0, name, kName);
    const int nl = wzstrip(name, kName);
    const int ll = intercept ? nl : wzstrip(cols[j].label, kLabel);
    // The block is zeroed and one byte longer than the text, which supplies the NUL that UniqDups
    // relies on. It has no room to spare for a suffix.
    m->names[j] = static_cast<char *>(zlev_pool_alloc(d->source->pool, nl + 1));
    m->labels[j] = static_cast<char *>(zlev_pool_alloc(d->source->pool, ll + 1));
    ok = m->names[j] != nullptr && m->labels[j] != nullptr;
    if (!ok) break;
    std::memcpy(m->names[j], name, static_cast<size_t>(nl));
    std::memcpy(m->labels[j], intercept ? name : cols[j].label, static_cast<size_t>(ll));
  }
  (void)rules;
  xmpoold(pool);
  return ok ? 0 : ZLEV_OUT_OF_MEMORY;
}

// Makes the column names unique by adding numbers; it works on the names ParmName stored. Three
// columns named "AB" become "AB", "AB2" and "AB3", so the first holder keeps its name. Returns 0
// or ZLEV_OUT_OF_MEMORY.
int UniqDups(ZlevModel *m) {
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
  if (pool == nullptr) return ZLEV_OUT_OF_MEMORY;
  void *root = nullptr;
  int rc = 0;
  for (int j = 0; j < m->total_columns && rc == 0; ++j) {
    auto *node = static_cast<UniqNode *>(zlev_pool_alloc(pool, sizeof(UniqNode)));
    if (node == nullptr) {
      rc = ZLEV_OUT_OF_MEMORY;
      break;
    }
    const char *built = m->names[j];
    const int bl = static_cast<int>(std::strlen(built));
    std::memcpy(node->name, built, static_cast<size_t>(bl < kName ? bl : kName));
    // Getting the same node back means the name was new and is now in the tree; otherwise found is
    // the earlier holder.
    auto *found = static_cast<UniqNode *>(ztrebdf(&root, node, 0, 28, clcmp));
    if (found == node) {
      node->counter = 1;
      continue;
    }
    int k = 0;
    while (found != nullptr) {
      // The counter stays with the name already in the tree, so later duplicates go on from it. If
      // a candidate is taken too, its holder's counter supplies the next number: "AB", "AB2", "AB"
      // makes the third name "AB3".
      k = ++found->counter;
      const int digits = static_cast<int>(std::floor(std::log10(static_cast<double>(k)))) + 1;
      // The name gives up its last characters when the number would pass 32: 31 characters with
      // the number 12 keep 30, while short names are kept whole.
      int at = bl + digits > kName ? kName - digits : bl;
      std::memset(node->name, 0, sizeof node->name);
      std::memcpy(node->name, built, static_cast<size_t>(at));
      wzclchr(k, node->name + at, digits);
      found = static_cast<UniqNode *>(ztrefdf(&root, node, 0, 28, clcmp));
    }
    const int nl = static_cast<int>(std::strlen(node->name));
    // A longer name needs a new block, and this one comes from dsup_alloc, not from the pool of
    // the other names. At equal length, as with a full 32-character name, the old block is reused.
    if (nl > bl) {
      m->names[j] = static_cast<char *>(dsup_alloc(nl + 1));
      if (m->names[j] == nullptr) {
        rc = ZLEV_OUT_OF_MEMORY;
        break;
      }
    }
    std::memcpy(m->names[j], node->name, static_cast<size_t>(nl) + 1);
    // Set only when some name had to be changed.
    m->name_flags |= 0x80;
    node->counter = k;
    // The new name enters the tree as well, so a later column that is built with the same text is
    // caught.
    ztrebdf(&root, node, 0, 28, clcmp);
  }
  xmpoold(pool);
  return rc;
}
