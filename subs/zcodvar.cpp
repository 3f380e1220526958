// Score code of one input from its transformation record: completion and checks of the record,
// the class-input lookup (a frequency-ordered chain, a select, a bisection or a three-way search
// over the sorted level texts), the normalisation of the formatted value, the level arrays and
// the interval-input code (missing-value check, replacement, standardisation, indicator).
#define DSUP_MODULE "zcodvar"
#include "subs/zcodvar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "subs/zpw.h"
#include "subs/zpwelem.h"
#include "subs/zpwfmt.h"

namespace {

// A comma expression counts as a single statement, so LINE may be the body of an if or else
// without braces. Code built by several xps calls shares one output line until a LINE or xpoflsh
// ends it.
#define LINE(...) (xps(__VA_ARGS__), xpoflsh())

constexpr char kAbort[] = "ABORT; ***************************************;";

bool isMissing(double v) { return std::isnan(v); }

// A number in the writer's format; the host's missing value is written ".".
void number(const CodeWriter *w, double v) {
  // Both forms are left-aligned to the writer's width. A precision above 30, such as the writer's
  // default 99, becomes 17 here, enough significant digits to read a double back.
  if (isMissing(v)) xps("%-*s", w->width, ".");
  else xps("%-*.*f", w->width, w->precision > 30 ? 17 : w->precision, v);
}

// A view of text owned elsewhere, not necessarily terminated, so the length must travel with the
// pointer in every output call.
struct Name {
  const char *text;
  int length;
};

// A record without a name yields an empty text rather than a null pointer, so the result can be
// passed to the writer as it is.
Name inputName(const ZIPVAR *zv) { return {zv->name.data ? zv->name.data : "", zstripx(&zv->name)}; }

// A level of the lookup: neither the catalog's missing level nor flagged empty.
bool counts(const ZIPVAR *zv, int r) { return r != zv->levmiss && !(zv->empty != nullptr && zv->empty[r]); }

void *take(int64_t bytes) {
  return vmalcp_handler(v_global_gcb_anchor->proc_pool, bytes < 8 ? 8 : bytes, 0x2000);
}
void give(void *p) {
  // Null is accepted, which lets an error path hand back a group of blocks without asking which of
  // them were obtained.
  if (p != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, p, -1, 0);
}

// The format must hold one name item that takes a length and then a text. The writer's own comment
// marks are used if set, otherwise the default pair.
void comment(const CodeWriter *w, const char *fmt, Name n) {
  xps("%s ", w->comment_begin ? w->comment_begin : zcodcombegvek);
  xps(fmt, n.length, n.text);
  LINE(" %s", w->comment_end ? w->comment_end : zcodcomendvek);
}

// ----- the class lookup ---------------------------------------------------------------------------
enum : int { kIf = 1, kWhen = 2, kThen = 3, kElse = 4, kOtherwise = 5, kNoHead = 6, kInitial = 7 };
// Both are negative, so a test of level >= 0 separates real catalog levels from these two special
// cases.
constexpr int kMissingCase = -1, kUnrecCase = -2;

// The working state for one input while zcodlook writes its lookup. It owns nothing: the name
// arrays come from the pool and are given back by zcodlook, and the texts belong to the record and
// the catalog.
struct Look {
  CodeWriter *w;
  ZIPVAR *zv;
  const ZipCatalog *cat;
  int mode;
  Name input;
  Name key;
  char (*names)[33];
  int *nameLengths;
  bool sparse;
  bool search;   // the bisection and three-way searches keep _qj_find
  int stepIndent;

  Name out(int c) const { return {names[c], nameLengths[c]}; }
  Name levelText(int r) const {
    return {cat->formatted[r], zstripl(cat->formatted[r], cat->formattedLength)};
  }

  // One case of the lookup.
  void dummies(int level, int head) {
    // Writes the head, a do block with one assignment for each column, the requested flags and the
    // closing end. The case kInitial writes bare assignments with neither block nor flags.
    const ZIPVAR &z = *zv;
    switch (head) {
      case kIf:
        if (level >= 0) {
          xps("if %w%*v%w = ", key.length, key.text);
          const Name t = levelText(level);
          zcodqs(w, t.text, t.length, 0);
          xps("then ");
        } else {
          // The missing test reads the input itself and not the key, because without an external
          // key name the key is computed later, inside the else branch.
          xps("if missing( %w%*v%w ) then ", input.length, input.text);
        }
        break;
      case kWhen: {
        xps("when (");
        const Name t = levelText(level);
        zcodqs(w, t.text, t.length, 0);
        xps(") ");
        break;
      }
      case kThen: xps("then "); break;
      case kElse: xps("else "); break;
      case kOtherwise: xps("otherwise "); break;
      default: break;
    }
    if (head != kInitial) {
      LINE("do;");
      zcodind(w, 3);
    }
    const double *row = nullptr;
    bool bad = false;
    if (level >= 0) {
      // The table is stored level by level with dim values each: with dim 3, level 2 starts at
      // element 6. The product is formed in 64 bits so that a large table does not overflow an
      // int.
      row = z.value + static_cast<int64_t>(level) * z.dim;
    } else if (level == kMissingCase) {
      // Codes above 2 supply a replacement row. Otherwise row stays null, which makes every output
      // missing, and code 1 additionally marks the case as bad. Unrecognised levels follow the
      // same scheme.
      if (z.miss > 2) row = z.missv;
      bad = z.miss == 1;
    } else if (level == kUnrecCase) {
      if (z.unrec > 2) row = z.unrecv;
      bad = z.unrec == 1;
    }
    if ((mode & ZCOD_M_DELETE) && level < 0 && bad) {
      LINE("delete;");
    } else {
      for (int c = 0; c < z.dim; ++c) {
        const double v = head == kInitial ? 0.0 : row != nullptr ? row[c] : std::nan("");
        // The zeros were already written by the initial pass. A missing value compares unequal to
        // 0 and is therefore still written.
        if (sparse && v == 0.0 && head != kInitial) continue;
        const Name o = out(c);
        xps("%w%*v%w = ", o.length, o.text);
        number(w, v);
        LINE(";");
      }
    }
    // A case that has a replacement row counts as handled, so the warning, the bad mark and the
    // count are written just where the outputs were left without values.
    if (level < 0 && row == nullptr && head != kInitial) {
      if (mode & ZCOD_M_WARN) LINE(level == kMissingCase ? "substr(_warn_,1,1) = 'M';" : "substr(_warn_,2,1) = 'U';");
      if ((mode & ZCOD_M_BAD) && bad) LINE("_QJ_BAD = 1;");
      if (mode & ZCOD_M_COUNT) LINE("_qj_miss + 1;");
    }
    if (head != kInitial) {
      if (mode & ZCOD_M_FIND) LINE("_qj_find%i = %i;", z.varnum, level == kUnrecCase ? 0 : 1);
      // The general flag records that some equality test matched. The unrecognised case must leave
      // it alone, as that case is chosen by the flag being 0.
      if (search && level != kUnrecCase) LINE("_qj_find = 1;");
      zcodind(w, -3);
      LINE("end;");
    }
  }

  // The levels of the lookup, in catalog order.
  int levelList(int *out) const {
    int n = 0;
    for (int r = 0; r < zv->cats; ++r)
      if (counts(zv, r)) out[n++] = r;
    return n;
  }

  void findClear() {
    // The flag has to be cleared before each search, or a match from the previous observation
    // would hide an unrecognised level. With ZCOD_M_FIND the flag carries the input's number and
    // its drop statement is written earlier by zcodlook.
    if (mode & ZCOD_M_FIND) LINE("_qj_find%i = 0;", zv->varnum);
    else LINE("_qj_find = 0; drop _qj_find;");
  }
  void findTest(const char *tail) {
    if (mode & ZCOD_M_FIND) xps("if not _qj_find%i %s", zv->varnum, tail);
    else xps("if not _qj_find %s", tail);
  }

  // Bisection over the sorted levels [a, b].
  void bisect(const int *sorted, int a, int b, int *ranges) {
    // Needs a <= b. With five levels the first test is <= level 2; the left side 0 to 2 splits
    // again after level 1, and the right side 3 to 4 is a leaf. A leaf still tests for equality,
    // because a text unknown to the catalog also lands in some range and must not be taken for its
    // nearest level.
    ++*ranges;
    const int mid = (a + b) / 2;
    // The middle equals the lower end when one or two levels remain, which ends the recursion.
    if (mid == a) {
      dummies(sorted[a], kIf);
      if (b > a) {
        LINE("else do;");
        zcodind(w, stepIndent);
        dummies(sorted[b], kIf);
        zcodind(w, -stepIndent);
        LINE("end;");
      }
      return;
    }
    xps("if %w%*v%w <= ", key.length, key.text);
    const Name t = levelText(sorted[mid]);
    zcodqs(w, t.text, t.length, 0);
    LINE("then do;");
    zcodind(w, stepIndent);
    bisect(sorted, a, mid, ranges);
    zcodind(w, -stepIndent);
    LINE("end;");
    LINE("else do;");
    zcodind(w, stepIndent);
    // The middle level belongs to the lower half because the test was <=, so the upper half starts
    // one further on.
    bisect(sorted, mid + 1, b, ranges);
    zcodind(w, -stepIndent);
    LINE("end;");
  }

  // Three-way search over the sorted levels [a, b].
  void threeWay(const int *sorted, int a, int b, int *ranges) {
    // Tests the middle level for equality first, then goes to the smaller or the larger texts.
    // Five levels give level 2 at the top, with 0 to 1 and 3 to 4 below it. The middle is excluded
    // from both sides, and an empty side is skipped, so the recursion is entered with a <= b.
    ++*ranges;
    const int mid = (a + b) / 2;
    dummies(sorted[mid], kIf);
    const Name t = levelText(sorted[mid]);
    bool lower = false;
    if (mid > a) {
      xps("else if %w%*v%w < ", key.length, key.text);
      zcodqs(w, t.text, t.length, 0);
      LINE("then do;");
      zcodind(w, stepIndent);
      threeWay(sorted, a, mid - 1, ranges);
      zcodind(w, -stepIndent);
      LINE("end;");
      lower = true;
    }
    if (mid < b) {
      if (lower) {
        // Once equal and smaller are ruled out, just larger remains and needs no test. Without a
        // lower side, as with two levels, the comparison has to be written, or smaller unknown
        // texts would enter this branch.
        LINE("else do;");
      } else {
        xps("else if %w%*v%w > ", key.length, key.text);
        zcodqs(w, t.text, t.length, 0);
        LINE("then do;");
      }
      zcodind(w, stepIndent);
      threeWay(sorted, mid + 1, b, ranges);
      zcodind(w, -stepIndent);
      LINE("end;");
    }
  }
};

// Ascending formatted texts; equal texts keep the catalog order.
struct TextOrder {
  const ZipCatalog *cat;
  bool operator()(int a, int b) const {
    // The comparison covers the full padded width in unsigned byte order. The index breaks ties,
    // so the result is a strict ordering as the sort requires.
    const int c = std::memcmp(cat->formatted[a], cat->formatted[b], static_cast<size_t>(cat->formattedLength));
    return c != 0 ? c < 0 : a < b;
  }
};

// ----- PMML ---------------------------------------------------------------------------------------
enum : int32_t {
  V_CATEGORICAL = 6, V_ORDINAL = 7, V_CONTINUOUS = 8, V_STRING = 9, V_DOUBLE = 12, V_ACTIVE = 20, V_PREDICTED = 21,
  V_SUPPLEMENTARY = 22, V_OUTLIERS_AS_IS = 24, V_AS_IS = 27, V_AS_MEAN = 28, V_AS_MODE = 29, V_AS_MEDIAN = 30,
  V_AS_VALUE = 31, V_INDICATOR = 120, V_THERMOMETER = 121,
};

// A role other than 0 or 1 is reported as supplementary, just as a level other than 1 or 2 is
// reported as continuous below.
int usageOf(const ZIPVAR *zv) { return zv->role == 0 ? V_ACTIVE : zv->role == 1 ? V_PREDICTED : V_SUPPLEMENTARY; }
int optypeOf(const ZIPVAR *zv) { return zv->level == 1 ? V_CATEGORICAL : zv->level == 2 ? V_ORDINAL : V_CONTINUOUS; }

// A writer result other than 0 on closing an element: an internal note with the variable's name.
void closed(int rc, Name n) {
  // A failed close is noted and the generation goes on; the callers do not turn it into a return
  // code.
  if (rc != 0) xebug("zcodvar: a PMML element of %.*s could not be closed (%d)", n.length, n.text);
}

// The class input as PMML: its formatting field and one mapped-value field per column.
int pmmlLook(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *cat, int mode, char (*names)[33], const int *lengths) {
  // The mode bits select one kind of element for each call. Neural outputs and mining fields
  // return at once; otherwise the formatting field is written and then one mapped field per
  // column, unless ZCOD_M_FMTONLY stops in between.
  PmmlObject *o = w->pmml_document;
  const Name in = inputName(zv);
  if (o == nullptr) return 0;
  if (zv->miss == 3) {
    zpwmsg(o, 1, "Cannot generate PMML for the variable %.*s because PMML does not support the MISSING=CATEGORY option.",
           in.length, in.text);
    return 0;
  }
  if (mode & ZCOD_M_NOUT) {
    int c = 0;
    // The column moves on just with a counted level, so skipped levels leave no gap, and the loop
    // ends when the columns are used up.
    for (int r = 0; r < zv->cats && c < zv->dim; ++r) {
      if (!counts(zv, r)) continue;
      PW_openNeuralOutputElem(o, names[c], lengths[c]);
      PW_openDerivedFieldElem(o, nullptr, 0, nullptr, 0, V_CATEGORICAL, V_STRING);
      const int tl = zstripl(cat->formatted[r], cat->formattedLength);
      PW_openNormDiscreteElem(o, in.text, in.length, zv->level == 2 ? V_THERMOMETER : V_INDICATOR, cat->formatted[r], tl);
      closed(PW_closeNormDiscreteElem(o), in);
      closed(PW_closeDerivedFieldElem(o), in);
      closed(PW_closeNeuralOutputElem(o), in);
      ++c;
    }
    return 0;
  }
  if (mode & ZCOD_M_MINING) {
    PW_openMiningFieldElem(o, in.text, in.length, usageOf(zv), optypeOf(zv), V_OUTLIERS_AS_IS, pw_absent(), pw_absent(),
                           nullptr, 0, V_AS_IS);
    closed(PW_closeMiningFieldElem(o), in);
    return 0;
  }
  char field[40];
  // The formatted value gets a field name of its own, the input name followed by "+", and the map
  // below looks values up under that name. With ZCOD_M_NIN the field is not written here although
  // the map still refers to it, so it has to come from another call.
  const int fl = std::snprintf(field, sizeof field, "%.*s+", in.length, in.text);
  if (!(mode & ZCOD_M_NIN)) {
    PW_openDerivedFieldElem(o, field, fl, nullptr, 0, V_CATEGORICAL, V_STRING);
    const int nl = cat->formatName != nullptr ? zstrips(cat->formatName, static_cast<int>(std::strlen(cat->formatName))) : 0;
    if (nl > 0 || cat->type == 1)
      zpwfmt(o, in.text, in.length, cat->type, cat->formatName != nullptr ? cat->formatName : "", nl, cat->formatWidth,
             cat->formatDecimals, cat->formattedLength);
    else
      PW_addFieldRefElem(o, in.text, in.length);
    closed(PW_closeDerivedFieldElem(o), in);
  }
  if (mode & ZCOD_M_FMTONLY) return 0;
  for (int c = 0; c < zv->dim; ++c) {
    char def[40] = "", mis[40] = "";
    int dl = 0, ml = 0;
    const bool hasDefault = zv->unrec > 2 && zv->unrecv != nullptr;
    // The number is padded to 20 columns, and the zstrips call below removes the padding: 0.25
    // becomes a text of length 4. A length of 0 then stands for an absent value.
    if (hasDefault) dl = std::snprintf(def, sizeof def, "%-20g", zv->unrecv[c]);
    if (zv->miss > 3 && zv->missv != nullptr) ml = std::snprintf(mis, sizeof mis, "%-20g", zv->missv[c]);
    dl = zstrips(def, dl);
    ml = zstrips(mis, ml);
    const Name out{names[c], lengths[c]};
    if (mode & ZCOD_M_NIN) PW_openNeuralInputElem(o, out.text, out.length);
    PW_openDerivedFieldElem(o, out.text, out.length, nullptr, 0, V_CONTINUOUS, V_DOUBLE);
    PW_openMapValuesElem(o, "To", 2, hasDefault ? def : nullptr, dl, ml > 0 ? mis : nullptr, ml);
    PW_addFieldColumnPairElem(o, field, fl, "From", 4);
    PW_openInlineTableElem(o);
    for (int r = 0; r < zv->cats; ++r) {
      if (!counts(zv, r)) continue;
      const double v = zv->value[static_cast<int64_t>(r) * zv->dim + c];
      // A level whose value equals the default needs no row, since the map returns that default
      // for anything it does not list.
      if (hasDefault && !isMissing(v) && v == zv->unrecv[c]) continue;
      const char *t = cat->formatted[r];
      // Leading blanks are left out as well as trailing ones: "  12 " is written from position 2
      // with length 2.
      int b = 0, e = zstripl(t, cat->formattedLength);
      while (b < e && t[b] == ' ') ++b;
      PW_openrowElem(o);
      PW_addFromElemStr(o, t + b, e - b);
      PW_addToElemDbl(o, v);
      closed(PW_closerowElem(o), in);
    }
    closed(PW_closeInlineTableElem(o), in);
    closed(PW_closeMapValuesElem(o), in);
    closed(PW_closeDerivedFieldElem(o), in);
    if (mode & ZCOD_M_NIN) closed(PW_closeNeuralInputElem(o), in);
  }
  return 0;
}

// The interval input as PMML.
int pmmlMisc(CodeWriter *w, ZIPVAR *zv, int mode, Name out) {
  PmmlObject *o = w->pmml_document;
  const Name in = inputName(zv);
  if (o == nullptr || (mode & ZCOD_M_FMTONLY)) return 0;
  if (mode & ZCOD_M_MINING) {
    // Indexed by the missing-value code. The entries for 0 and 3 are placeholders, because the
    // check below returns before those codes reach the table.
    static const int treatment[10] = {0, V_AS_IS, V_AS_IS, 0, V_AS_MEAN, V_AS_VALUE, V_AS_MODE, V_AS_MEDIAN, V_AS_VALUE, V_AS_VALUE};
    if (zv->miss < 1 || zv->miss > 9 || zv->miss == 3) {
      zpwmsg(o, 1, "Cannot generate PMML for the variable, %.*s, because the PMML standards do not support MISSING=%s.",
             in.length, in.text, zv->miss == 3 ? "Category" : "???");
      return 0;
    }
    char rep[40];
    int rl = 0;
    if (zv->miss >= 4 && zv->missv != nullptr && !isMissing(zv->missv[0])) {
      double v = zv->missv[0];
      // The replacement is held on the standardised scale, whereas a mining field describes the
      // raw input, so the scaling is undone. With location 50, factor 0.1 and replacement 0.5 the
      // field gets 55. A factor of 0 cannot be divided by, and the location is used.
      if (zv->std != 0 && zv->location != nullptr && zv->stdize != nullptr)
        v = zv->stdize[0] != 0 ? v / zv->stdize[0] + zv->location[0] : zv->location[0];
      rl = zstrips(rep, std::snprintf(rep, sizeof rep, "%-20g", v));
    }
    PW_openMiningFieldElem(o, in.text, in.length, usageOf(zv), optypeOf(zv), 0, pw_absent(), pw_absent(),
                           rl > 0 ? rep : nullptr, rl, treatment[zv->miss]);
    closed(PW_closeMiningFieldElem(o), in);
    return 0;
  }
  const bool nout = (mode & ZCOD_M_NOUT) != 0, nin = (mode & ZCOD_M_NIN) != 0;
  if (!nout && !nin && zv->std == 0) return 0;
  if (nout) PW_openNeuralOutputElem(o, out.text, out.length);
  if (nin) PW_openNeuralInputElem(o, out.text, out.length);
  // Inside a neural output the derived field has no name, because the enclosing element already
  // carries it.
  PW_openDerivedFieldElem(o, nout ? nullptr : out.text, nout ? 0 : out.length, nullptr, 0, V_CONTINUOUS, V_DOUBLE);
  if (zv->std != 0 && zv->location != nullptr && zv->stdize != nullptr) {
    PW_openNormContinuousElem(o, in.text, in.length);
    // Two points fix the line (x - location) * factor: with location 50 and factor 0.1 they are 50
    // to 0 and 51 to 0.1.
    PW_addLinearNormElem(o, zv->location[0], 0);
    PW_addLinearNormElem(o, zv->location[0] + 1, zv->stdize[0]);
    closed(PW_closeNormContinuousElem(o), in);
  } else {
    PW_addFieldRefElem(o, in.text, in.length);
  }
  closed(PW_closeDerivedFieldElem(o), in);
  if (nin) closed(PW_closeNeuralInputElem(o), in);
  if (nout) closed(PW_closeNeuralOutputElem(o), in);
  return 0;
}

}  // namespace

// ----- lengths ------------------------------------------------------------------------------------
int zstrips(const char *text, int length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  // Trailing NUL characters are cut as well as blanks, and a negative length counts as empty.
  return length < 0 ? 0 : length;
}

int zstripl(const char *text, int length) {
  // Whole blocks of eight blanks first, then the last characters one by one.
  static const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (length >= 8 && std::memcmp(text + length - 8, blanks, 8) == 0) length -= 8;
  // The block loop leaves fewer than eight trailing blanks, or a tail that holds NULs, for
  // zstrips. A five-character text in a field of 20 goes from 20 to 12 by one block and then to 5
  // singly.
  return zstrips(text, length);
}

int zstripx(const ZipDesc *name) {
  if (name == nullptr || name->data == nullptr || name->curlen <= 0) return 0;
  return name->curlen <= 16 ? zstrips(name->data, name->curlen) : zstripl(name->data, name->curlen);
}

// ----- completion and checks ------------------------------------------------------------------------
int zipfix(ZIPVAR *zv, const ZipCatalog *cat) {
  // The sign of cats selects the path: positive means a record already completed, negative a class
  // input to be filled in from the catalog, and 0 an interval input. The result is 0, 4 after a
  // setting was changed with a message, or 2000 when the input cannot be coded.
  int rc = 0;
  if (zv->miss == 0) zv->miss = 1;
  if (zv->unrec == 0) zv->unrec = 1;
  if (zv->miv != 0 && (zv->miss == 1 || zv->miss == 3)) {
    xpslog(zv->miss == 1 ? "%2zSince MISSING=OMITCASE was specified, MISSINGNESSINDICATORVARIABLE will be ignored."
                         : "%2zSince MISSING=CATEGORY was specified, MISSINGNESSINDICATORVARIABLE will be ignored.");
    zv->miv = 0;
    rc = 4;
  }
  // A completed record passes through with its settings kept, so calling this again, as zcodvar
  // does for each input, does not derive the columns a second time.
  if (zv->cats > 0) {
    if (zv->dim == 0) zv->dim = zv->off ? 0 : zv->dums + zv->trans;
    return rc;
  }
  const bool noName = zv->name.data == nullptr || zv->name.curlen <= 0;
  if (noName && cat != nullptr) {
    // The name is borrowed from the catalog, which must therefore outlive the record's use.
    zv->name.data = cat->name;
    zv->name.curlen = static_cast<int16_t>(cat->nameLength);
  }
  const Name nm = inputName(zv);
  const bool numeric = cat == nullptr || cat->type == 1;
  if (zv->cats < 0) {
    if (cat == nullptr) return 2000;
    zv->cats = cat->levels;
    zv->levmiss = cat->missingIndex;
    const bool hasMiss = zv->levmiss >= 0 && zv->levmiss < zv->cats;
    if (zv->miss == 9) {
      xpslog("%1zMISSING=number cannot be used with a CLASS variable.");
      return 2000;
    }
    if (zv->miss == 3) {
      if (!hasMiss) {
        xpmlog(678, 240, nm.length, nm.text);
        zv->miss = 1;
        rc = std::max(rc, 4);
      } else {
        // With MISSING=CATEGORY the missing level becomes an ordinary one. Clearing its index
        // makes counts() accept it, so it gets columns and a test like the others.
        zv->levmiss = -1;
      }
    } else if (!hasMiss) {
      zv->miss = 1;
    }
    // Counted after levmiss is settled, because that decides whether the missing level takes part.
    // Four catalog levels, one of them missing, give 3, or 4 under MISSING=CATEGORY.
    int n = 0;
    for (int r = 0; r < zv->cats; ++r)
      if (counts(zv, r)) ++n;
    if (zv->level == 0) zv->level = 1;
    if (zv->encode != 0) {
      if (zv->level == 3 && !numeric) {
        xpmlog(678, 242, nm.length, nm.text);
        return 2000;
      }
      // The encoding fixes the number of columns: code 9 gives one per counted level, codes 6, 7
      // and 10 to 12 one fewer, and the rest a fixed 1 or 2. An unlisted code gives a negative
      // number, so zcodvar finds dim below 1 and writes no lookup.
      switch (zv->encode) {
        case 2: case 8: zv->dums = 2; break;
        case 3: case 4: case 5: zv->dums = 1; break;
        case 6: case 7: case 10: case 11: case 12: zv->dums = n > 0 ? n - 1 : 0; break;
        case 9: zv->dums = n; break;
        case 1: zv->dums = 1; break;
        default: zv->dums = -666; break;
      }
    } else if (zv->level == 1) {
      zv->encode = 9;
      zv->dums = n;
    } else if (zv->level == 2) {
      zv->encode = 5;
      zv->dums = 1;
    } else {
      if (!numeric) {
        xpmlog(678, 242, nm.length, nm.text);
        return 2000;
      }
      zv->encode = 1;
      zv->dums = 1;
    }
    // The indicator follows the level columns, so its zero-based position equals their number.
    // With three level columns it is column 3 and dim becomes 4.
    if (zv->miv != 0) zv->mivx = zv->dums;
    zv->dim = zv->off ? 0 : zv->dums + (zv->miv != 0 ? 1 : 0);
    return rc;
  }
  // An interval input.
  if (zv->level == 1 || zv->level == 2) {
    xpmlog(678, 232, nm.length, nm.text, "VAR", zv->level == 1 ? "NOMINAL" : "ORDINAL");
    return 2000;
  }
  if (zv->level == 0) zv->level = 3;
  if (zv->encode < 1) zv->encode = 1;
  // An interval input has neither a category for missing values nor a mode here, so both requests
  // end with a message and 2000.
  if (zv->miss == 3 || zv->miss == 6) {
    xpmlog(678, 241, nm.length, nm.text, zv->miss == 3 ? "CATEGORY" : "MODE");
    return 2000;
  }
  if (zv->off) {
    zv->trans = zv->dim = 0;
    zv->miv = 0;
  } else {
    zv->trans = 1;
    zv->dim = zv->miv != 0 ? 2 : 1;
    // Column 0 is the value itself and column 1 its missing indicator.
    if (zv->miv != 0) zv->mivx = 1;
  }
  return rc;
}

int zcodvar(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *cat, int mode) {
  int rc = zipfix(zv, cat);
  // An input with no columns, for example one switched off, writes nothing and keeps the code from
  // the completion step.
  if (rc <= 4 && zv->dim >= 1) {
    // An encoding outside the table falls back to entry 0, which keeps the index in range. The
    // entry decides between the class lookup and the interval code.
    const int e = zv->encode >= 0 && zv->encode <= 12 ? zv->encode : 0;
    const int r = zipxlook[e] ? zcodlook(w, zv, cat, mode) : zcodmisc(w, zv, cat, mode);
    rc = std::max(rc, r);
  }
  // Code for this input may be incomplete at this point, so a statement that stops the step is
  // written after it. A PMML document takes no program statements.
  if (rc > 4 && !w->pmml) LINE("%s", kAbort);
  return rc;
}

// ----- level choices --------------------------------------------------------------------------------
int zcod_lookup_method(const ZIPVAR *zv, const ZipCatalog *cat) {
  // Returns 3 for the chain ordered by frequency or 4 for the bisection. Fewer than five levels
  // gain little from a search tree.
  if (zv->cats < 5) return 3;
  double top = -1, total = 0;
  for (int r = 0; r < zv->cats; ++r) {
    if (!counts(zv, r)) continue;
    const double f = cat->freq != nullptr ? cat->freq[r] : 0.0;
    top = std::max(top, f);
    total += f;
  }
  // When one level holds more than half of all observations, a chain finds it with its first test:
  // frequencies 60, 20, 10, 5, 5 give 60 > 50. Without frequencies both sides are 0 and the
  // decision passes to the texts.
  if (top > 0.5 * total) return 3;
  bool digits = false, letters = false;
  for (int r = 0; r < zv->cats; ++r) {
    if (!counts(zv, r)) continue;
    for (int i = 0; i < cat->formattedLength; ++i) {
      const unsigned char c = static_cast<unsigned char>(cat->formatted[r][i]);
      // Bisection relies on the generated comparisons following the order used for sorting here.
      // It is chosen when the texts hold just digits or just letters, with blank, hyphen and point
      // ignored; a mixture or another character selects the chain.
      if (c == ' ' || c == '-' || c == '.') continue;
      if (std::isdigit(c)) digits = true;
      else if (std::isalpha(c)) letters = true;
      else return 3;
    }
  }
  return digits && letters ? 3 : 4;
}

// ----- normalisation and arrays -----------------------------------------------------------------------
void zcodnorm(CodeWriter *, const ZipCatalog *cat, const char *key, int keyLength, int varnum) {
  char temp[40];
  // Without a key the variable _qj and the input number is created and dropped from the output.
  // zcodlook builds the same name for its tests, so the two places must agree. A key passed by the
  // caller is not dropped.
  if (key == nullptr) {
    std::snprintf(temp, sizeof temp, "_qj%d", varnum);
    key = temp;
    keyLength = static_cast<int>(std::strlen(temp));
    LINE("length %w%*v%w $ %i; drop %w%*v%w ;", keyLength, key, cat->formattedLength, keyLength, key);
  } else {
    LINE("length %w%*v%w $ %i;", keyLength, key, cat->formattedLength);
  }
  const int fmtLength = cat->displayFormat != nullptr ? zstrips(cat->displayFormat, cat->displayFormatLength) : 0;
  const char *fmt = cat->displayFormat;
  const bool realFormat = fmtLength > 0;
  if (realFormat) {
    // With equal lengths the formatted value fits the key and is normalised in place. Otherwise it
    // goes through a temporary as long as the larger of the two, so nothing is cut before
    // normalisation: lengths 12 and 8 give a temporary of 12.
    if (cat->rawLength == cat->formattedLength) {
      LINE("%w%*v%w = put( %w%*v%w , %*s );", keyLength, key, cat->nameLength, cat->name, fmtLength, fmt);
      LINE("%%QJNORMIP( %w%*v%w );", keyLength, key);
    } else {
      const int n = std::max(cat->rawLength, cat->formattedLength);
      LINE("length _qjt%i $ %i; drop _qjt%i;", varnum, n, varnum);
      LINE("_qjt%i = put( %w%*v%w , %*s );", varnum, cat->nameLength, cat->name, fmtLength, fmt);
      LINE("%%QJNORMCP( _qjt%i, %w%*v%w );", varnum, keyLength, key);
    }
  } else {
    LINE("%%QJNORMCP( %w%*v%w , %w%*v%w );", cat->nameLength, cat->name, keyLength, key);
  }
}

void zcodvcl(CodeWriter *w, const char *name, int nameLength, const ZipCatalog *cat, int skipLevel, int which) {
  const bool skip = skipLevel >= 0 && skipLevel < cat->levels;
  const int size = cat->levels - (skip ? 1 : 0);
  const int savedMargin = w->line != nullptr ? w->line->margin : 1;
  // Each bit of which writes one array: 4 takes the formatted texts, 1 and 2 the raw ones. For a
  // numeric variable bit 1 writes numbers instead of text.
  for (int bit = 1; bit <= 4; bit <<= 1) {
    if (!(which & bit)) continue;
    const bool numericRaw = bit == 1 && cat->type == 1;
    const int length = bit == 4 ? cat->formattedLength : cat->rawLength;
    bool lower = bit != 1;
    // Raw texts start at column one when fewer than two of them would fit side by side. With size
    // 78 and margin 5 half the room is 35, so a length of 40 moves the array out.
    if (bit == 1 && !numericRaw && w->line != nullptr)
      lower = (w->line->size - w->line->margin - 2) / 2 < length;
    if (lower && w->line != nullptr) w->line->margin = 1;
    if (numericRaw) xps("array %w%*v%w [%i] _temporary_ (", nameLength, name, size);
    else xps("array %w%*v%w [%i] $%i _temporary_ (", nameLength, name, size, length);
    for (int r = 0; r < cat->levels; ++r) {
      if (skip && r == skipLevel) continue;
      if (numericRaw) {
        xps(" %-20g", cat->numeric[r]);
      } else {
        const char *t = bit == 4 ? cat->formatted[r] : cat->raw[r];
        xps(" ");
        // Flag 9 combines 1, which cuts trailing blanks, with 8, which keeps the literal whole. An
        // initial list takes constants, so a text split and joined by || could not stand there.
        zcodqs(w, t, length, 9);
      }
    }
    LINE(");");
    if (w->line != nullptr) w->line->margin = savedMargin;
  }
}

// ----- the class lookup ---------------------------------------------------------------------------------
int zcodlook(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *cat, int mode) {
  if (zv->cats == 0 || zv->dim == 0) return 0;
  Look lk{};
  lk.w = w;
  lk.zv = zv;
  lk.cat = cat;
  lk.mode = mode;
  lk.input = inputName(zv);
  if (!w->pmml) comment(w, "Generate dummy variables for %w%*v%w", lk.input);
  int rc = 0;
  // The value table is built on first use and kept in the record. Statistics must come before
  // zipmiss, which fills in the replacement values from them.
  if (zv->value == nullptr) {
    VekPool *pool = v_global_gcb_anchor->proc_pool;
    rc = zipenco(zv, pool);
    if (rc <= 4 && (zv->miss >= 4 || zv->std != 0)) {
      rc = std::max(rc, zipstat(zv, pool));
      if (rc <= 4) rc = std::max(rc, zipmiss(zv, pool));
    }
    if (rc > 4) return rc;
  }
  // PMML overrides everything; then the writer's choice goes before the input's own, and the
  // automatic choice comes last.
  const int method = w->pmml ? 6 : w->lookup > 0 ? w->lookup : zv->lookup > 0 ? zv->lookup : zcod_lookup_method(zv, cat);
  // Output names.
  auto *names = static_cast<char(*)[33]>(take(33LL * zv->dim));
  auto *lengths = static_cast<int *>(take(4LL * zv->dim));
  auto *order = static_cast<int *>(take(8LL * (zv->cats + 1)));
  if (names == nullptr || lengths == nullptr || order == nullptr) {
    give(names);
    give(lengths);
    give(order);
    return 1016;
  }
  for (int c = 0; c < zv->dim; ++c) {
    // Names given by the caller are cut to 32 characters and copied without a terminator, so later
    // uses pass the length. Otherwise input 3 gets _3_0, _3_1 and so on.
    if (zv->namex != nullptr && zv->namex[c].data != nullptr && zv->namex[c].curlen > 0) {
      lengths[c] = std::min(32, zstripx(&zv->namex[c]));
      std::memcpy(names[c], zv->namex[c].data, static_cast<size_t>(lengths[c]));
    } else {
      lengths[c] = std::snprintf(names[c], 33, "_%d_%d", zv->varnum, c);
    }
  }
  lk.names = names;
  lk.nameLengths = lengths;
  if (method == 6) {
    pmmlLook(w, zv, cat, mode, names, lengths);
    give(names);
    give(lengths);
    give(order);
    return rc;
  }
  // An output that shares the input's name must not appear in the drop statement, which would
  // remove the input from the result, and it keeps its own label.
  auto sameAsInput = [&](int c) {
    return lengths[c] == lk.input.length && std::memcmp(names[c], lk.input.text, static_cast<size_t>(lengths[c])) == 0;
  };
  if (w->dummy) {
    for (int c = 0; c < zv->dim; ++c)
      if (!sameAsInput(c) && zv->labelx != nullptr && zv->labelx[c].data != nullptr) {
        zcodlab(w, names[c], lengths[c], zv->labelx[c].data, zv->labelx[c].curlen);
        xpoflsh();
      }
  } else {
    bool any = false;
    for (int c = 0; c < zv->dim; ++c)
      if (!sameAsInput(c)) {
        if (!any) xps("drop ");
        any = true;
        xps("%w%*v%w ", lengths[c], names[c]);
      }
    if (any) LINE(";");
  }
  if (mode & ZCOD_M_FIND) LINE("drop _qj_find%i;", zv->varnum);
  // The key.
  char keyBuf[40];
  // An external key is computed here, ahead of the missing test, so it has a value for missing
  // inputs too. The internal key is computed later, inside the else branch.
  if ((mode & ZCOD_M_XNAME) && zv->xname != nullptr) {
    lk.key = {zv->xname->data, zstripx(zv->xname)};
    if (zv->labelroot != nullptr && zv->labelroot->data != nullptr) {
      zcodlab(w, lk.key.text, lk.key.length, zv->labelroot->data, zv->labelroot->curlen);
      xpoflsh();
    }
    zcodnorm(w, cat, lk.key.text, lk.key.length, zv->varnum);
  } else {
    const int n = std::snprintf(keyBuf, sizeof keyBuf, "_qj%d", zv->varnum);
    lk.key = {keyBuf, n};
  }
  // Sparse tables start from zero.
  int64_t zeros = 0, entries = 0;
  for (int r = 0; r < zv->cats; ++r) {
    if (!counts(zv, r)) continue;
    for (int c = 0; c < zv->dim; ++c, ++entries)
      if (zv->value[static_cast<int64_t>(r) * zv->dim + c] == 0.0) ++zeros;
  }
  for (const double *row : {zv->missv, zv->unrecv}) {
    if (row == nullptr) continue;
    entries += zv->dim;
    for (int c = 0; c < zv->dim; ++c)
      if (row[c] == 0.0) ++zeros;
  }
  // Initialising pays when more than half the entries are zero. Four levels with one column each
  // have 12 zeros among 16 entries, and 24 > 16; two levels have 2 among 4 and stay in the full
  // form.
  if (2 * zeros > entries) {
    LINE("*** encoding is sparse, initialize to zero;");
    lk.dummies(0, kInitial);
    lk.sparse = true;
  }
  // Except under MISSING=CATEGORY, the missing case is handled first and the whole lookup goes
  // into its else branch, closed at the end of this function.
  const bool missingApart = zv->miss > 0 && zv->miss != 3;
  if (missingApart) {
    lk.dummies(kMissingCase, kIf);
    LINE("else do;");
    zcodind(w, 3);
  }
  if (!((mode & ZCOD_M_XNAME) && zv->xname != nullptr)) zcodnorm(w, cat, nullptr, 0, zv->varnum);
  const int n = lk.levelList(order);
  switch (method) {
    case 1:
      LINE("select( %w%*v%w );", lk.key.length, lk.key.text);
      zcodind(w, 3);
      for (int i = 0; i < n; ++i) lk.dummies(order[i], kWhen);
      lk.dummies(kUnrecCase, kOtherwise);
      zcodind(w, -3);
      LINE("end;");
      break;
    case 2:
    case 3: {
      if (method == 3) {
        // Most frequent first; equal frequencies keep the catalog order.
        std::stable_sort(order, order + n, [&](int a, int b) {
          const double fa = cat->freq != nullptr ? cat->freq[a] : 0.0, fb = cat->freq != nullptr ? cat->freq[b] : 0.0;
          return fa > fb;
        });
      }
      for (int i = 0; i < n; ++i) {
        if (i > 0) xps("else ");
        lk.dummies(order[i], kIf);
      }
      // With no level tested there is no if for an else to belong to, so the unrecognised block is
      // written without a head.
      lk.dummies(kUnrecCase, n > 0 ? kElse : kNoHead);
      break;
    }
    case 4:
    case 5: {
      // Both searches need the texts in ascending order, since each comparison discards one side
      // of the list.
      std::stable_sort(order, order + n, TextOrder{cat});
      // With ZCOD_M_FIND the numbered flag already records a match, so the general one is not
      // written.
      lk.search = !(mode & ZCOD_M_FIND);
      lk.findClear();
      // Deeper trees get narrower steps so that the nested blocks stay on the line: 20 levels use
      // 3 columns, 40 use 2, and 256 or more use 1.
      lk.stepIndent = n < 32 ? 3 : n < 256 ? 2 : 1;
      int ranges = 0;
      if (n > 0) {
        if (method == 4) lk.bisect(order, 0, n - 1, &ranges);
        else lk.threeWay(order, 0, n - 1, &ranges);
      }
      if (method == 4) {
        // The unrecognised case follows the whole search because an unknown text can fall through
        // at any leaf. Here the word "then" comes from the head kThen; the three-way form writes
        // it in the test itself.
        lk.findTest("");
        lk.dummies(kUnrecCase, kThen);
      } else {
        lk.findTest("then ");
        LINE("do;");
        zcodind(w, 3);
        lk.dummies(kUnrecCase, kNoHead);
        zcodind(w, -3);
        LINE("end;");
      }
      break;
    }
    default:
      xebug("zcodlook: lookup method %d is not known", method);
      break;
  }
  if (missingApart) {
    zcodind(w, -3);
    LINE("end;");
  }
  give(names);
  give(lengths);
  give(order);
  return rc;
}

// ----- interval inputs ---------------------------------------------------------------------------------
int zcodmisc(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *, int mode) {
  const Name in = inputName(zv);
  if (w->pmml && (mode & ZCOD_M_FMTONLY)) return 0;
  if (zv->dim == 0) {
    if (!w->pmml) comment(w, "The variable %w%*v%w is omitted from scoring", in);
    return 0;
  }
  const bool replace = zv->miss >= 4;
  const bool badFlag = zv->miss == 1 && (mode & ZCOD_M_BAD);
  int rc = 0;
  // Statistics are computed when a value needed below is absent, first the basic ones, then the
  // replacement and last the standardisation. An error above 4 returns before any code is written.
  if ((replace && zv->missv == nullptr) || (zv->std != 0 && (zv->location == nullptr || zv->stdize == nullptr))) {
    VekPool *pool = v_global_gcb_anchor->proc_pool;
    rc = zipstat(zv, pool);
    if (rc <= 4 && replace) rc = std::max(rc, zipmiss(zv, pool));
    if (rc <= 4 && zv->std != 0) {
      QjdbHeader header{};
      header.tolScale = 1.0;
      std::memcpy(header.vardef, "DF      ", 8);
      rc = std::max(rc, zipstd(zv, pool, &header, nullptr));
    }
    if (rc > 4) return rc;
  }
  // The output and indicator names.
  char outBuf[33], mivBuf[33];
  Name out = in, miv{nullptr, 0};
  if (zv->namex != nullptr && zv->namex[0].data != nullptr && zv->namex[0].curlen > 0) {
    out = {zv->namex[0].data, std::min(32, zstripx(&zv->namex[0]))};
  } else if (zv->std != 0) {
    // A standardised input gets a generated name such as _3_0, so the raw variable is not
    // overwritten. Without standardisation the output is the input itself unless a name was given.
    out = {outBuf, std::snprintf(outBuf, sizeof outBuf, "_%d_%d", zv->varnum, 0)};
  }
  const bool indicator = zv->miv != 0 && zv->dim > 1;
  if (indicator) {
    // A position outside the columns after the value falls back to 1, the place zipfix gives the
    // indicator of an interval input.
    const int c = zv->mivx > 0 && zv->mivx < zv->dim ? zv->mivx : 1;
    if (zv->namex != nullptr && zv->namex[c].data != nullptr && zv->namex[c].curlen > 0)
      miv = {zv->namex[c].data, std::min(32, zstripx(&zv->namex[c]))};
    else
      miv = {mivBuf, std::snprintf(mivBuf, sizeof mivBuf, "_%d_%d", zv->varnum, c)};
  }
  if (w->pmml) return std::max(rc, pmmlMisc(w, zv, mode, out));
  const bool outIsInput = out.length == in.length && std::memcmp(out.text, in.text, static_cast<size_t>(in.length)) == 0;
  const bool flags = (mode & (ZCOD_M_WARN | ZCOD_M_BAD | ZCOD_M_COUNT)) != 0;
  if (replace && zv->std != 0) comment(w, "Replace missing values and standardize %w%*v%w", in);
  else if (zv->std != 0) comment(w, "Standardize %w%*v%w", in);
  else if (replace) comment(w, "Replace missing values for %w%*v%w", in);
  else if (zv->miss > 0 && flags) comment(w, "Check %w%*v%w for missing values", in);
  else if (outIsInput && !indicator) {
    comment(w, "No transformation for %w%*v%w", in);
    return rc;
  } else {
    comment(w, "Identity transformation of %w%*v%w", in);
  }
  if (w->dummy) {
    if (zv->labelx != nullptr) {
      if (!outIsInput && zv->labelx[0].data != nullptr) {
        zcodlab(w, out.text, out.length, zv->labelx[0].data, zv->labelx[0].curlen);
        xpoflsh();
      }
      if (indicator && zv->labelx[zv->mivx].data != nullptr) {
        zcodlab(w, miv.text, miv.length, zv->labelx[zv->mivx].data, zv->labelx[zv->mivx].curlen);
        xpoflsh();
      }
    }
  } else if (!outIsInput || indicator) {
    // Outputs are dropped unless the caller asked to keep them. The input's own name is left out,
    // so that it stays in the result.
    xps("drop ");
    if (!outIsInput) xps("%w%*v%w ", out.length, out.text);
    if (indicator) xps("%w%*v%w ", miv.length, miv.text);
    LINE(";");
  }
  auto standardise = [&]() {
    xps("%w%*v%w = (%w%*v%w - ", out.length, out.text, in.length, in.text);
    number(w, zv->location[0]);
    xps(") * ");
    number(w, zv->stdize[0]);
    LINE(";");
  };
  // The replacement is already on the output scale, so it stands in the missing branch and the
  // standardisation in the else branch. Running them one after the other would scale the
  // replacement again whenever output and input share a name.
  if (replace) {
    xps("if missing( %w%*v%w ) then ", in.length, in.text);
    if (indicator) {
      LINE("do;");
      zcodind(w, 3);
    }
    xps("%w%*v%w = ", out.length, out.text);
    number(w, zv->missv != nullptr ? zv->missv[0] : std::nan(""));
    LINE(";");
    if (indicator) {
      LINE("%w%*v%w = 1;", miv.length, miv.text);
      zcodind(w, -3);
      LINE("end;");
    }
    xps("else ");
    if (indicator) {
      LINE("do;");
      zcodind(w, 3);
    }
    if (zv->std != 0) standardise();
    else LINE("%w%*v%w = %w%*v%w ;", out.length, out.text, in.length, in.text);
    if (indicator) {
      LINE("%w%*v%w = 0;", miv.length, miv.text);
      zcodind(w, -3);
      LINE("end;");
    }
    return rc;
  }
  // With nothing to check, scale or flag, one assignment is enough, and even that is left out when
  // it would assign a variable to itself.
  if (zv->std == 0 && !flags && !indicator) {
    if (!outIsInput) LINE("%w%*v%w = %w%*v%w ;", out.length, out.text, in.length, in.text);
    return rc;
  }
  if (zv->miss > 0) {
    xps("if missing( %w%*v%w ) then ", in.length, in.text);
    // A do block is needed once the missing branch may hold more than a single statement.
    const bool block = badFlag || (mode & (ZCOD_M_WARN | ZCOD_M_COUNT)) || indicator;
    if (block) {
      LINE("do;");
      zcodind(w, 3);
    }
    if (mode & ZCOD_M_WARN) LINE("substr(_warn_,1,1) = 'M';");
    if (badFlag) LINE("_QJ_BAD = 1;");
    if (mode & ZCOD_M_COUNT) LINE("_qj_miss + 1;");
    if (indicator) LINE("%w%*v%w = 1;", miv.length, miv.text);
    // The output is set to missing explicitly, so the standardising formula in the else branch is
    // computed just for values that are present.
    if (zv->std != 0) LINE("%w%*v%w = .;", out.length, out.text);
    if (block) {
      zcodind(w, -3);
      LINE("end;");
    } else {
      xpoflsh();
    }
    if (zv->std != 0 || indicator) {
      xps("else ");
      LINE("do;");
      zcodind(w, 3);
      if (zv->std != 0) standardise();
      // The indicator is written in both branches, 1 above and 0 here, so it does not depend on a
      // value left from another observation.
      if (indicator) LINE("%w%*v%w = 0;", miv.length, miv.text);
      zcodind(w, -3);
      LINE("end;");
    }
  }
  return rc;
}
