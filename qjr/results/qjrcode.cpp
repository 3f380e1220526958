// Score code of the fitted regression model: the target section (warnings, level arrays, the
// observed level), the input checks and class lookups, the averages used for bad inputs, the
// linear predictors effect by effect, and the tail of least squares (prediction, error,
// residual) or of the likelihood models (posteriors, error function, residuals, predicted
// level), with the decision code of the run.
#define DSUP_MODULE "qjrcode"
#include "qjr/results/qjrcode.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/assess/zdec.h"
#include "kel/assess/zdmfmt.h"
#include "qjr/control/qjrctx.h"
#include "qjr/results/qjrpmml.h"
#include "qjr/results/qjrscore.h"
#include "subs/zcod.h"
#include "subs/zcodvar.h"
#include "subs/zpref.h"

namespace {

// Writes the last piece of an output line and ends the line. Pieces written earlier with xps alone
// belong to the same line, so a sequence of xps calls has to finish with LINE or xpoflsh.
#define LINE(...) (xps(__VA_ARGS__), xpoflsh())

// Room for a name of 32 characters and its terminator; kLabel likewise holds 256 and the
// terminator. Both are also the cell widths by which generated() steps through the base names and
// labels.
constexpr int kName = 33;
constexpr int kLabel = 257;
// Both writers refuse an effect with more class inputs than this with code 1012.
constexpr int kMaxClasses = 5;

// A generated variable's name and label. The texts are written by their lengths, so trailing
// blanks behind a name do not reach the code.
struct Text {
  char name[kName];
  int nameLength;
  char label[kLabel];
  int labelLength;
};

// The model's view that the code is written from.
struct Gen {
  // The context, writer and model are borrowed from qjrcode's caller, while the vectors and names
  // below belong to this object and last for one run of the writer.
  QjrContext *ctx;
  CodeWriter *w;
  ZlevModel *m;
  bool lik, glogit, noFit, classTarget;
  int t;            // the target's class index, -1 for an interval target
  int K;            // target levels
  // The number of _LP variables: K - 1 for a generalised logit and 1 for the other models, also
  // when the target has a single level.
  int n;            // linear predictors
  int shift;        // 1: the design columns follow an empty intercept slot (no intercept)
  int P;            // coefficient slots
  // Stored by slots, the n predictors of one slot side by side. Columns that the fit did not keep
  // stay 0.
  std::vector<double> coef;   // P x n
  std::vector<double> cuts;   // cumulative models: K - 1 intercepts
  std::vector<double> glIntercept;  // generalised logit: n intercepts
  // It has K entries. The place in the list is the fitted order, the value is the level's number
  // in the model's order, which is the number in _P0, _P1 and so on.
  std::vector<int> map;       // generalised logit: predictor -> level, the reference last
  // Marks by input number. A class input can be marked in coded and in full at once, when one
  // effect crosses it and another nests it, and then gets both sets of dummies.
  std::vector<char> coded, full, interval;
  // 2 if a class input is used plus 1 if an interval is used. At 0 the code has no input that can
  // be bad, so _QJ_BAD, the averages and their jump label are left out unless there is no fit.
  int kinds;
  char prefix[17];
  int prefixLength;
  Text target;                 // the target's own generated names: P_, E_, R_, I_, U_, F_
  Text tP, tE, tR, tI, tU, tF;
  std::vector<Text> levelP, levelR;
  // The names handed to the decision code (they live as long as the code is written).
  char decisionTarget[kName];
  std::vector<std::string> postNames;
  // The entries point at the characters of postNames, so postNames must not change once they are
  // filled.
  std::vector<DecisionNameEntry> postEntries;
  bool pendingLabel;  // the label that the averages jump to is still to be written

  // A missing value is written as a period. A precision above 30 stands for no explicit choice and
  // gives 17 decimals: with width 20, 12.5 becomes 12.50000000000000000, which fills the width
  // exactly.
  void number(double v) const {
    if (std::isnan(v)) xps("%*s", w->width, ".");
    else xps("%*.*f", w->width, w->precision > 30 ? 17 : w->precision, v);
  }
  // With n = 2, slot 3 of predictor 1 is coef[7].
  double &slot(int z, int i) { return coef[static_cast<size_t>(z) * n + i]; }
};

// A generated name: the kind's prefix over the base piece j of the name server (0 the target).
void generated(const QjrContext *ctx, int kind, int j, Text *out) {
  // The base names lie in cells of fixed width, so piece j starts kName * j characters in. Piece 0
  // is the target itself and piece 1 + i is level i of a class target.
  const QjrScoreState &s = ctx->score;
  const char *bn = s.baseNames + static_cast<int64_t>(kName) * j;
  const char *bl = s.baseLabels + static_cast<int64_t>(kLabel) * j;
  char piece[kName];
  std::snprintf(piece, sizeof piece, "%s", bn);
  VekText base{static_cast<uint16_t>(std::strlen(piece)), static_cast<uint16_t>(std::strlen(piece)), piece};
  VekText baseLabel{static_cast<uint16_t>(std::strlen(bl)), static_cast<uint16_t>(std::strlen(bl)), const_cast<char *>(bl)};
  VekText name{kName - 1, 0, out->name};
  VekText label{kLabel - 1, 0, out->label};
  zprefix(kind, &base, &baseLabel, &name, &label, 0);
  // The length returned by zprefix may cover trailing blanks, which wzstrip takes off; the label
  // keeps its length.
  out->nameLength = wzstrip(out->name, name.length);
  out->labelLength = label.length;
}

// The label that the averages jump to.  It is written after the heading comment of its block,
// right before a statement, since a comment cannot follow a statement label in every reader of
// the code.
void dr1(Gen &g) {
  // The tail functions call this at every place where the jump may have to land, and the first
  // call that finds the label pending writes it. Clearing the mark keeps the label from appearing
  // twice in one program.
  if (!g.pendingLabel) return;
  g.pendingLabel = false;
  LINE("%*sDR1:", g.prefixLength, g.prefix);
}

DecisionNameEntry entry(char *text, int length) {
  // The entry keeps the pointer and not a copy, so the text must outlive the decision code that
  // reads it.
  DecisionNameEntry e{};
  e.allocated = static_cast<uint16_t>(length);
  e.length = static_cast<uint16_t>(length);
  e.text = text;
  return e;
}

void label(const Gen &g, const Text &t) {
  zcodlab(g.w, t.name, t.nameLength, t.label, t.labelLength);
  xpoflsh();
}

// The catalog view of a class input of the design.
struct ClassCatalog {
  // cat points into the vectors beside it. A filled ClassCatalog must therefore not be copied, and
  // must stay in scope until zcodvar has returned.
  ZipCatalog cat{};
  std::vector<double> freq, numeric;
  std::vector<const char *> raw;
  std::vector<std::string> rawText;
  std::vector<std::string> upper;
  std::vector<const char *> upperPtr;
  char format[40];
};

// With `normalised`, the level texts are those the environment's normalisation gives (capitals),
// so that the normalised value of an observation finds its level.
void classCatalog(const QjrContext *ctx, int v, ClassCatalog *c, bool normalised = false) {
  // Fills the catalog from class input v of the design. The level order is kept, so level l here
  // is level l in the coefficients and in the generated arrays.
  const ZlevClassInput &k = ctx->model.classes[v];
  const ZlevVariable &var = *k.var;
  ZipCatalog &cat = c->cat;
  cat.name = var.name;
  cat.nameLength = wzstrip(var.name, var.name_length);
  cat.type = var.type;
  cat.levels = k.level_count;
  cat.rawLength = var.length > 0 ? var.length : 8;
  cat.formattedLength = k.formatted_length;
  cat.missingIndex = ZIP_NO_MISSING_LEVEL;
  cat.formatted = k.levels;
  if (normalised) {
    // For a width of 7, the level "  East " becomes "EAST   ": leading blanks go, the text is cut
    // to 32, padded back to the formatted width and put in capitals. An all-blank level stays
    // blank.
    for (int l = 0; l < k.level_count; ++l) {
      // Left-aligned, in capitals and cut to 32 characters, as the environment normalises values.
      std::string t(k.levels[l], static_cast<size_t>(k.formatted_length));
      const size_t lead = t.find_first_not_of(' ');
      t = lead == std::string::npos ? std::string() : t.substr(lead);
      if (t.size() > 32) t.resize(32);
      t.resize(static_cast<size_t>(k.formatted_length), ' ');
      for (char &ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      c->upper.push_back(t);
    }
    // Pointers are taken in a second loop, after the last push_back, because a growing vector
    // moves its strings and would leave earlier pointers dangling. The raw texts further down are
    // handled in the same way.
    for (auto &u : c->upper) c->upperPtr.push_back(u.c_str());
    cat.formatted = c->upperPtr.data();
  }
  c->freq.assign(static_cast<size_t>(k.level_count), 0.0);
  c->numeric.assign(static_cast<size_t>(k.level_count), 0.0);
  c->rawText.resize(static_cast<size_t>(k.level_count));
  for (int l = 0; l < k.level_count; ++l) {
    // Input frequencies share one array, in which input v begins at levelFreqStart[v]; the target
    // has an array of its own. Without these counts the frequencies stay 0.
    if (ctx->levelFreq != nullptr && ctx->levelFreqStart != nullptr && v != ctx->targetIndex)
      c->freq[static_cast<size_t>(l)] = ctx->levelFreq[ctx->levelFreqStart[v] + l];
    else if (v == ctx->targetIndex && ctx->targetFreq != nullptr)
      c->freq[static_cast<size_t>(l)] = ctx->targetFreq[l];
    const ZlevLevelValue &lv = k.values[l];
    c->numeric[static_cast<size_t>(l)] = lv.value;
    // A raw text always has rawLength characters: a shorter value is padded with blanks and a
    // longer one cut. A level without bytes stays blank.
    std::string t(static_cast<size_t>(cat.rawLength), ' ');
    if (lv.bytes != nullptr) std::memcpy(t.data(), lv.bytes, static_cast<size_t>(std::min(lv.length, cat.rawLength)));
    c->rawText[static_cast<size_t>(l)] = t;
  }
  for (auto &s : c->rawText) c->raw.push_back(s.c_str());
  cat.numeric = c->numeric.data();
  cat.raw = c->raw.data();
  cat.freq = c->freq.data();
  // The display format, as the design formats the values it looks up.
  int32_t fl = 0;
  std::memset(c->format, ' ', sizeof c->format);
  const int nameLength = static_cast<int>(std::strlen(var.format));
  // fl receives the length of the display format. For a character variable without a named format,
  // or when zdmfmts returns 0, the text is replaced below by its plain width, such as $8. for 8
  // bytes.
  const int needs = zdmfmts(c->format, &fl, var.type, var.format_width, 0, var.length, var.format, nameLength);
  if (var.type == VEK_TYPE_CHAR && (nameLength == 0 || needs == 0)) {
    // A character value is written through its own $w. format, so that every reader of the code
    // knows the variable is character.
    fl = std::snprintf(c->format, sizeof c->format, "$%d.", cat.rawLength);
  }
  cat.displayFormat = c->format;
  cat.displayFormatLength = fl;
  cat.formatName = var.format;
  cat.formatWidth = var.format_width;
  cat.formatDecimals = 0;
}

// ----- inputs -------------------------------------------------------------------------------------
void usage(Gen &g) {
  // Finds out which inputs the code has to read and in which form. It must run before the inputs
  // are written, since kinds, coded, full and interval decide what is written and how the tails
  // begin.
  ZlevModel &m = *g.m;
  g.coded.assign(static_cast<size_t>(m.class_count), 0);
  g.full.assign(static_cast<size_t>(m.class_count), 0);
  g.interval.assign(static_cast<size_t>(m.interval_count), 0);
  const bool cells = !(m.flags & ZLEV_PARAMETERISED);
  for (int e = 0; e < m.effect_count; ++e) {
    if (!qjr_effect_in(g.ctx, e)) continue;  // left out by the selection: its inputs are not read
    const ZlevEffect &f = m.effects[e];
    // Without an intercept the first effect's first crossed class spans the constant, so it has a
    // column for every level.
    const bool fullFirst = e == 0 && (m.flags & ZLEV_NOINT);
    for (int j = 0; j < f.interval_count; ++j) g.interval[static_cast<size_t>(f.interval[j])] = 1;
    for (int k = 0; k < f.class_count; ++k) {
      const int v = f.class_list[k];
      // Full indicators go to the inputs of a cell design, to nested inputs and to the leading
      // class without an intercept. In debt(job) job is nested and marked full; in job*region with
      // an intercept both are marked coded.
      const bool isFull = cells || k >= f.crossed_count || (k == 0 && fullFirst);
      (isFull ? g.full : g.coded)[static_cast<size_t>(v)] = 1;
    }
  }
  const bool anyClass = std::find(g.coded.begin(), g.coded.end(), 1) != g.coded.end() ||
                        std::find(g.full.begin(), g.full.end(), 1) != g.full.end();
  const bool anyInterval = std::find(g.interval.begin(), g.interval.end(), 1) != g.interval.end();
  g.kinds = (anyClass ? 2 : 0) + (anyInterval ? 1 : 0);
}

int intervalInput(Gen &g, int i) {
  // Writes the check of one interval input. The mode asks for the warning and for the bad-input
  // mark, which the averages block tests afterwards.
  const ZlevVariable &var = *g.m->intervals[i].var;
  ZIPVAR zv{};
  zv.name.data = var.name;
  zv.name.curlen = static_cast<int16_t>(std::min(32, wzstrip(var.name, var.name_length)));
  zv.encode = 1;
  zv.miss = 1;
  zv.trans = 1;
  return zcodvar(g.w, &zv, nullptr, ZCOD_M_WARN | ZCOD_M_BAD);
}

// One class input: its dummies in the model's coding (the coded group) or one indicator per
// level (the full-indicator group).
int classInput(Gen &g, int v, bool isFull) {
  const ZlevClassInput &k = g.m->classes[v];
  ClassCatalog cc;
  // Score code compares normalised values; a PMML document maps the formatted values themselves.
  classCatalog(g.ctx, v, &cc, !g.w->pmml);
  const int L = k.level_count;
  const int dims = isFull ? L : L - 1;
  // A coded class with a single level has no columns, so there is nothing to look up and no dummy
  // to write.
  if (dims <= 0) return 0;
  // One row per level and one column per dummy. A full input gets the identity matrix. For effect
  // coding of three levels with the last as reference the rows are (1, 0), (0, 1) and (-1, -1).
  std::vector<double> table(static_cast<size_t>(L) * dims, 0.0);
  for (int l = 0; l < L; ++l) {
    if (isFull) table[static_cast<size_t>(l) * dims + l] = 1.0;
    else zlevflr(&k, table.data() + static_cast<size_t>(l) * dims, l, dims, 1.0);
  }
  // Marks levels that no counted observation had. The list is handed over only if at least one
  // level is marked; otherwise zv.empty stays null.
  std::vector<int16_t> empty(static_cast<size_t>(L), 0);
  bool anyEmpty = false;
  if (g.ctx->levelFreq != nullptr && g.ctx->levelFreqStart != nullptr)
    for (int l = 0; l < L; ++l)
      if (g.ctx->levelFreq[g.ctx->levelFreqStart[v] + l] == 0) empty[static_cast<size_t>(l)] = anyEmpty = 1;
  std::vector<std::string> names(static_cast<size_t>(dims));
  std::vector<ZipDesc> namex(static_cast<size_t>(dims));
  for (int c = 0; c < dims; ++c) {
    char b[40];
    // These names are a contract with oneEffect, which writes the same pattern into the predictor:
    // column 0 of class input 2 is _2_0 when coded and _n2_0 when full. The n keeps the two sets
    // apart for an input that has both.
    std::snprintf(b, sizeof b, isFull ? "_n%d_%d" : "_%d_%d", v, c);
    names[static_cast<size_t>(c)] = b;
  }
  for (int c = 0; c < dims; ++c)
    namex[static_cast<size_t>(c)] = {0, static_cast<int16_t>(names[static_cast<size_t>(c)].size()),
                                      names[static_cast<size_t>(c)].c_str()};
  ZIPVAR zv{};
  zv.name.data = cc.cat.name;
  zv.name.curlen = static_cast<int16_t>(std::min(32, cc.cat.nameLength));
  zv.level = 1;
  zv.encode = isFull ? 9 : 6;
  zv.cats = L;
  zv.dums = dims;
  // A blank value that the design keeps as a level is looked up like any other.
  zv.miss = k.missing_level ? 3 : 1;
  zv.levmiss = k.missing_level ? -1 : ZIP_NO_MISSING_LEVEL;
  zv.varnum = v;
  zv.value = table.data();
  zv.namex = namex.data();
  zv.empty = anyEmpty ? empty.data() : nullptr;
  // The descriptors borrow the names, the table and the catalog from this function, so zcodvar has
  // to be done with them when it returns.
  return zcodvar(g.w, &zv, &cc.cat, ZCOD_M_WARN | ZCOD_M_BAD);
}

// ----- the target section ----------------------------------------------------------------------------
int responseVar(Gen &g) {
  // Writes what the tail relies on later: the length of _WARN_, the arrays of level texts, and _Y,
  // the observed target. A result above 4 makes WriteCode stop.
  CodeWriter *w = g.w;
  LINE("length _WARN_ $%i;", 4);
  char text[260];
  if (xpmstr(text, sizeof text, 675, 596) < 0) std::snprintf(text, sizeof text, "Warnings");
  zcodlab(w, "_WARN_", 6, text, static_cast<int>(std::strlen(text)));
  xpoflsh();
  // An interval target needs no level arrays. _Y is a plain copy of the target and is written only
  // when the error or the residual will use it.
  if (!g.classTarget) {
    if (w->error || w->residual) {
      const ZlevVariable &tv = g.ctx->targetRecord;
      LINE("drop _Y;");
      LINE("_Y = %w%*v%w ;", wzstrip(tv.name, tv.name_length), tv.name);
    }
    return 0;
  }
  const ZlevClassInput &tg = g.m->classes[g.t];
  ClassCatalog cc;
  classCatalog(g.ctx, g.t, &cc);
  const ZipCatalog &cat = cc.cat;
  LINE("length %w%*v%w $ %i;", g.tI.nameLength, g.tI.name, cat.formattedLength);
  label(g, g.tI);
  LINE("*** Target Values;");
  // Levels in the model's order (DESCENDING already applied by the design).
  {
    char name[40];
    // With the prefix _ this is the array _DRF of formatted level texts. scoreLog reads it by _IY,
    // which counts from 1.
    const int nl = std::snprintf(name, sizeof name, "%.*sDRF", g.prefixLength, g.prefix);
    zcodvcl(w, name, nl, &cat, -1, 4);
  }
  label(g, g.tU);
  if (cat.displayFormatLength > 0) LINE("format %w%*v%w %*s;", g.tU.nameLength, g.tU.name, cat.displayFormatLength, cat.displayFormat);
  const int lineSize = w->line_size > 0 ? w->line_size : 78;
  if (cat.type == 1) {
    LINE("*** Unnormalized target values;");
    xps("ARRAY %*sDRU[%i]  _TEMPORARY_ (", g.prefixLength, g.prefix, tg.level_count);
    for (int l = 0; l < tg.level_count; ++l) {
      xps("%-*.*f ", w->width, w->precision > 30 ? 17 : w->precision, cat.numeric[l]);
      // Starts a new output line when the next number and its blank would no longer fit, so that
      // no number is split between lines.
      if (zcod_free(w) < w->width + 2) xpoflsh();
    }
    LINE("%s", ");");
  } else {
    LINE("length %w%*v%w $ %i;", g.tU.nameLength, g.tU.name, cat.rawLength);
    // Long character values are not put into an array. At a line size of 78 the limit is (78 - 5)
    // / 2 = 36, so values of up to 35 bytes get one. unformattedLevel makes the same test and must
    // change together with this one.
    if (cat.rawLength < (lineSize - 5) / 2) {
      LINE("*** Unnormalized target values;");
      xps("array %*sDRU[%i] $ %i _temporary_ (", g.prefixLength, g.prefix, tg.level_count, cat.rawLength);
      for (int l = 0; l < tg.level_count; ++l) {
        zcodqs(w, cat.raw[l], cat.rawLength, ZCOD_STRIP);
        xps(" ");
      }
      LINE("%s", ");");
    }
  }
  int rc = 0;
  if (w->error || w->residual) {
    std::vector<double> codes(static_cast<size_t>(tg.level_count));
    // _Y becomes the level's number counted from 0, which the select statements of scoreLog
    // compare with the numbers in _P0, _P1 and so on.
    for (int l = 0; l < tg.level_count; ++l) codes[static_cast<size_t>(l)] = l;
    ZipDesc y{0, 2, "_Y"};
    ZIPVAR zv{};
    zv.name.data = cat.name;
    zv.name.curlen = static_cast<int16_t>(std::min(32, cat.nameLength));
    zv.level = 1;
    zv.encode = 3;
    zv.cats = tg.level_count;
    zv.dums = 1;
    zv.miss = tg.missing_level ? 3 : 1;
    zv.levmiss = tg.missing_level ? -1 : ZIP_NO_MISSING_LEVEL;
    zv.varnum = g.t;
    zv.value = codes.data();
    zv.namex = &y;
    ZipDesc from{0, static_cast<int16_t>(g.tF.nameLength), g.tF.name};
    ZipDesc fromLabel{0, static_cast<int16_t>(g.tF.labelLength), g.tF.label};
    int mode = 0;
    // For residuals the lookup is also given the name and label of the F_ variable, which the
    // decision code then takes as the observed target.
    if (w->residual) {
      zv.xname = &from;
      zv.labelroot = &fromLabel;
      mode = ZCOD_M_XNAME;
    }
    ClassCatalog normal;
    // A second catalog with normalised texts is needed, because the lookup compares normalised
    // values while the arrays above show the formatted ones.
    classCatalog(g.ctx, g.t, &normal, true);
    rc = zcodvar(w, &zv, &normal.cat, mode);
  }
  DecisionMatrix *dm = g.ctx->decision;
  if (dm != nullptr) {
    const Text &last = w->residual ? g.tF : g.tU;
    const int n = std::min(32, last.nameLength);
    // The name is copied into g because the decision matrix keeps just a pointer, and cut to 32
    // characters so that the terminator still fits.
    std::memcpy(g.decisionTarget, last.name, static_cast<size_t>(n));
    g.decisionTarget[n] = '\0';
    dm->code_target = entry(g.decisionTarget, n);
  }
  xpoflsh();
  return rc;
}

// ----- the linear predictors --------------------------------------------------------------------------
// The dummy of class input `var` (its place in the effect's list) that column `col` of effect e
// multiplies: its column among the input's coded columns, or the level of an indicator of every
// level (isFull).  Columns: nested combinations outermost, then the crossed inputs with the
// first slowest.
int columnDummy(const Gen &g, int e, int col, int var, bool *isFull) {
  const ZlevModel &m = *g.m;
  const ZlevEffect &f = m.effects[e];
  // A cell design lists the levels of its observed cells, class_count per column, so no arithmetic
  // is needed. A column without a cell answers -1.
  if (!(m.flags & ZLEV_PARAMETERISED)) {
    *isFull = true;
    return f.cells == nullptr || col >= f.cell_count ? -1 : f.cells[static_cast<int64_t>(col) * f.class_count + var];
  }
  const bool fullFirst = e == 0 && (m.flags & ZLEV_NOINT);
  // o is the number of columns of one nested combination, the product over the crossed inputs. For
  // A(B) with 3 levels of A, o = 2, so column 3 lies in block 3 / 2 = 1, level 1 of B, at place 3
  // % 2 = 1, the second dummy of A.
  int64_t o = 1;
  for (int k = 0; k < f.crossed_count; ++k) {
    const int L = m.classes[f.classes[k]].level_count;
    o *= (k == 0 && fullFirst) ? L : L - 1;
  }
  if (o <= 0) return -1;
  int64_t rest = var >= f.crossed_count ? col / o : col % o;
  if (var >= f.crossed_count) {
    *isFull = true;
    // The last nested input changes fastest, so the loop runs backwards and divides each input's
    // levels off until it reaches the one asked for.
    for (int k = f.nested_count - 1; k >= 0; --k) {
      const int L = m.classes[f.nested[k]].level_count;
      if (f.crossed_count + k == var) return static_cast<int>(rest % L);
      rest /= L;
    }
    return -1;
  }
  *isFull = var == 0 && fullFirst;
  // The same division for the crossed inputs, by their column counts. For job*region with 4 and 3
  // columns, column 7 gives region 7 % 3 = 1 and job 7 / 3 = 2.
  for (int k = f.crossed_count - 1; k >= 0; --k) {
    const int L = m.classes[f.classes[k]].level_count;
    const int cols = (k == 0 && fullFirst) ? L : L - 1;
    if (k == var) return static_cast<int>(rest % cols);
    rest /= cols;
  }
  return -1;
}

int oneEffect(Gen &g, int e) {
  CodeWriter *w = g.w;
  const ZlevModel &m = *g.m;
  const ZlevEffect &f = m.effects[e];
  xps("%s ", w->comment_begin != nullptr ? w->comment_begin : zcodcombegvek);
  xps(" Effect: %*s", f.name != nullptr ? static_cast<int>(std::strlen(f.name)) : 0, f.name);
  LINE(" %s", w->comment_end != nullptr ? w->comment_end : zcodcomendvek);
  // _TEMP is the product of the effect's intervals and 1 without one, so the statements for class
  // effects have the same form in both cases.
  if (f.interval_count == 0) {
    LINE("_TEMP = 1;");
  } else {
    for (int j = 0; j < f.interval_count; ++j) {
      const ZlevVariable &v = *m.intervals[f.interval[j]].var;
      xps(j == 0 ? "_TEMP = %w%*v%w " : " * %w%*v%w ", wzstrip(v.name, v.name_length), v.name);
    }
    LINE(";");
  }
  // The heading has already been written by now. The code 1012 travels up through LinearPredictor
  // and WriteCode to qjrcode, which then marks the output as discarded.
  if (f.class_count > kMaxClasses) {
    xpmlog(675, 823, static_cast<int>(std::strlen(f.name)), f.name);
    xpmlog(675, 825);
    return 1012;
  }
  for (int c = 0; c < f.column_count; ++c) {
    // The slot of the column in coef. Without an intercept the shift of 1 steps over the empty
    // slot 0.
    const int z = g.shift + f.first_column + c;
    for (int i = 0; i < g.n; ++i) {
      const double b = g.slot(z, i);
      // An effect of intervals alone has one product per coefficient, so the whole statement is
      // finished here and the search for dummies is skipped.
      if (f.class_count == 0) {
        xps("_LP%i = _LP%i + (", i, i);
        g.number(b);
        LINE(" * _TEMP);");
        continue;
      }
      xps("_LP%i = _LP%i + (", i, i);
      g.number(b);
      xps(") * _TEMP");
      // The full-indicator inputs first, then the coded ones, each in the effect's order.
      for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < f.class_count; ++k) {
          bool isFull = false;
          const int level = columnDummy(g, e, c, k, &isFull);
          // Pass 0 lets full indicators through and pass 1 the coded dummies. Column 2 of
          // debt(job), with job as class input 0, becomes the coefficient in parentheses, then *
          // _TEMP * _n0_2.
          if (isFull != (pass == 0)) continue;
          xps(isFull ? " * _n%i_%i" : " * _%i_%i", f.class_list[k], level);
        }
      LINE(";");
    }
  }
  return 0;
}

int LinearPredictor(Gen &g) {
  const ZlevModel &m = *g.m;
  LINE("*** Compute Linear Predictor;");
  // Besides the effects, the logit branch of scoreLog uses _TEMP as a work variable, so it is
  // dropped there even if no input is read.
  if (g.kinds != 0 || (g.lik && g.ctx->modelCode == QJR_LOGIT)) LINE("drop _TEMP;");
  if (g.glogit) {
    xps("drop _LP0");
    for (int i = 1; i < g.n; ++i) xps(" _LP%i", i);
    LINE(";");
    // The predictors start at 0 because the effects add to them one by one, for every observation
    // anew.
    for (int i = 0; i < g.n; ++i) LINE("_LP%i = 0;", i);
  } else {
    LINE("drop _LP0;");
    LINE("_LP0 = 0;");
  }
  // With an intercept, effect 0 is the intercept itself. It is left to the tails, which take it
  // from slot 0, from cuts or from glIntercept, so writing it here would count it twice.
  const int first = (m.flags & ZLEV_NOINT) ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e)
    if (qjr_effect_in(g.ctx, e) && oneEffect(g, e) != 0) return 1;
  return 0;
}

// ----- the tails -------------------------------------------------------------------------------------
void unformattedLevel(Gen &g) {
  const ZlevClassInput &tg = g.m->classes[g.t];
  const int lineSize = g.w->line_size > 0 ? g.w->line_size : 78;
  const int rawLength = tg.var->length > 0 ? tg.var->length : 8;
  // The same condition under which responseVar wrote the DRU array. If the two differed, the code
  // would read an array that was not declared.
  if (tg.var->type != VEK_TYPE_CHAR || rawLength < (lineSize - 5) / 2) {
    LINE("%w%*v%w = %*sDRU[_IY];", g.tU.nameLength, g.tU.name, g.prefixLength, g.prefix);
    return;
  }
  // Long texts are assigned level by level instead. The cases run from 1, like _IY, while the
  // levels here count from 0.
  LINE("select( _IY );");
  for (int l = 0; l < tg.level_count; ++l) {
    xps("   when (%i)  %w%*v%w = ", l + 1, g.tU.nameLength, g.tU.name);
    std::string t(static_cast<size_t>(rawLength), ' ');
    const ZlevLevelValue &v = tg.values[l];
    if (v.bytes != nullptr) std::memcpy(t.data(), v.bytes, static_cast<size_t>(std::min(v.length, rawLength)));
    zcodqs(g.w, t.data(), rawLength, ZCOD_STRIP);
    LINE(";");
  }
  LINE("end;");
}

int scoreOls(Gen &g) {
  CodeWriter *w = g.w;
  // Must be the condition under which WriteCode writes the averages, since their goto needs this
  // label and no other place of the least-squares code provides it.
  g.pendingLabel = g.kinds != 0 || g.noFit;
  // The intercept is added ahead of the jump label. An observation with bad inputs arrives behind
  // this statement, so its _LP0 is the response mean and nothing is added to it.
  if (!(g.m->flags & ZLEV_NOINT) && !g.noFit) {
    LINE("*--- Intercept ---*;");
    xps("_LP0 = _LP0 + (");
    g.number(g.slot(0, 0));
    LINE(");");
  }
  if (w->error && w->residual) LINE("*** Predicted Value, Error, and Residual;");
  else if (w->error) LINE("*** Predicted Value and Error;");
  else if (w->residual) LINE("*** Predicted Value and Residual;");
  else LINE("*** Predicted Value;");
  dr1(g);
  label(g, g.tP);
  LINE("%w%*v%w = _LP0;", g.tP.nameLength, g.tP.name);
  int rc = 0;
  if (g.ctx->decision != nullptr) {
    DecisionMatrix *dm = g.ctx->decision;
    // The decision code gets the predicted value's name through a pointer into g. code_post is
    // cleared so that the matrix describes one kind of prediction at a time.
    g.postEntries.assign(1, entry(g.tP.name, std::min(32, g.tP.nameLength)));
    dm->code_pred = g.postEntries.data();
    dm->code_post = nullptr;
    rc = zdeccod(dm, w, 0);
  }
  xpoflsh();
  if (w->error || w->residual) {
    LINE("drop _R;");
    // A missing target gives a missing error and residual instead of numbers computed from it.
    // Otherwise _Y = 5 and _LP0 = 3 give the residual 2 and the error 4.
    LINE("if _Y = . then do;");
    if (w->error) LINE("   %w%*v%w = .;", g.tE.nameLength, g.tE.name);
    if (w->residual) LINE("   %w%*v%w = .;", g.tR.nameLength, g.tR.name);
    LINE("end;");
    LINE("else do;");
    LINE("   _R = _Y - _LP0;");
    if (w->error) {
      xps("    ");
      label(g, g.tE);
      LINE("   %w%*v%w = _R * _R;", g.tE.nameLength, g.tE.name);
    }
    if (w->residual) {
      xps("    ");
      label(g, g.tR);
      LINE("   %w%*v%w = _R;", g.tR.nameLength, g.tR.name);
    }
    LINE("end;");
  }
  return rc;
}

int scoreLog(Gen &g) {
  CodeWriter *w = g.w;
  const int K = g.K, k = K - 1;
  // Steps in order: linear predictors to posteriors, error and residuals, decisions, then the
  // predicted level. Observations with bad inputs skip the first step, as the averages have set
  // _P0, _P1 and so on already.
  LINE("*** Naive Posterior Probabilities;");
  xps("drop _MAXP _IY");
  if (w->error) xps(" _PY");
  for (int i = 0; i < K; ++i) xps(" _P%i", i);
  LINE(";");
  if (!g.noFit) {
    if (g.glogit) {
      LINE("drop _LPMAX;");
      // The reference level's predictor is 0 by definition, so the search for the maximum starts
      // there. After subtracting the maximum no exponent is positive, and exp cannot overflow.
      LINE("_LPMAX= 0;");
    }
    // A single level has probability 1 and no predictor to compute.
    if (K == 1) LINE("_P0 = 1;");
    for (int i = 0; i < k && K > 1; ++i) {
      if (g.glogit) {
        xps("_LP%i = ", i);
        g.number(g.glIntercept[static_cast<size_t>(i)]);
        LINE(" + _LP%i;", i);
        LINE("if _LPMAX < _LP%i then _LPMAX = _LP%i;", i, i);
      } else if (g.ctx->modelCode == QJR_PROBIT) {
        // The cumulative models fill _P0 to _P(K-2) with cumulative probabilities first, one
        // intercept per level over the shared _LP0; they are turned into level probabilities
        // further down.
        xps("_P%i = probnorm((", i);
        g.number(g.cuts[static_cast<size_t>(i)]);
        LINE(") + _LP0);");
      } else if (g.ctx->modelCode == QJR_CLOGLOG) {
        xps("_P%i = 1 - exp(-exp((", i);
        g.number(g.cuts[static_cast<size_t>(i)]);
        LINE(") + _LP0));");
      } else {
        xps("_TEMP = ");
        g.number(g.cuts[static_cast<size_t>(i)]);
        LINE(" + _LP0;");
        // Two equal forms of the logistic function, chosen by sign so that exp gets no positive
        // argument: for 800, exp(800) would overflow, while 1 / (1 + exp(-800)) is 1.
        LINE("if (_TEMP < 0) then do;");
        LINE("   _TEMP = exp(_TEMP);");
        LINE("   _P%i = _TEMP / (1 + _TEMP);", i);
        LINE("end;");
        LINE("else _P%i = 1 / (1 + exp(-_TEMP));", i);
      }
    }
    if (g.glogit && K > 1) {
      const int ref = g.map[static_cast<size_t>(k)];
      for (int i = 0; i < k; ++i) LINE("_LP%i = exp(_LP%i - _LPMAX);", i, i);
      LINE("_LPMAX = exp(-_LPMAX);");
      // _P of the reference serves as the reciprocal of the sum for now. For predictors 1 and 2
      // the terms are 0.368, 1 and, for the reference, 0.135; the sum 1.503 gives 0.245, 0.665 and
      // 0.090.
      xps("_P%i = 1 / (_LPMAX", ref);
      for (int i = 0; i < k; ++i) xps(" + _LP%i", i);
      LINE(");");
      for (int i = 0; i < k; ++i) LINE("_P%i = _LP%i * _P%i;", g.map[static_cast<size_t>(i)], i, ref);
      // Has to come last, because the statements before it still need the reciprocal that this one
      // overwrites.
      LINE("_P%i = _LPMAX * _P%i;", ref, ref);
    } else if (K > 1) {
      LINE("_P%i = 1.0 - _P%i;", k, k - 1);
      // Runs downwards so that _P(i-1) is still cumulative when it is subtracted. Cumulative 0.2
      // and 0.7 give _P2 = 0.3, then _P1 = 0.5, and _P0 stays 0.2; upwards, _P2 would be taken
      // from a changed _P1.
      for (int i = k - 1; i >= 1; --i) LINE("_P%i = _P%i - _P%i;", i, i, i - 1);
    }
  }
  // Set after the posterior statements, so that the label lands behind them and the averages are
  // not overwritten. Which of the next three blocks writes it depends on the outputs asked for.
  g.pendingLabel = g.kinds != 0 || g.noFit;
  if (w->error || w->residual) {
    LINE(w->error && w->residual ? "*** Error Function and Residuals;" : w->error ? "*** Error Function;" : "*** Residuals;");
    dr1(g);
    LINE("if (_Y = .) then do;");
    if (w->error) LINE("   %w%*v%w = .;", g.tE.nameLength, g.tE.name);
    if (w->residual)
      for (int i = 0; i < K; ++i) LINE("   %w%*v%w = .;", g.levelR[static_cast<size_t>(i)].nameLength, g.levelR[static_cast<size_t>(i)].name);
    LINE("end;");
    LINE("else do;");
    if (w->error) {
      xps("    ");
      label(g, g.tE);
      LINE("   select( _Y );");
      for (int i = 0; i < K; ++i) LINE("      when (%i)  _PY = _P%i;", i, i);
      LINE("   end;");
      // Below 1e-10 the logarithm is replaced by its tangent at that point, which keeps the error
      // finite: both give 23.03 at 1e-10, and the line reaches 24.03 at probability 0.
      LINE("   if (_PY < 1e-10) then %w%*v%w  = 1 + 10*LOG(10) - 1E10*_PY; ", g.tE.nameLength, g.tE.name);
      LINE("   else %w%*v%w = -LOG(_PY);", g.tE.nameLength, g.tE.name);
    }
    if (w->residual) {
      for (int i = 0; i < K; ++i) {
        xps("    ");
        label(g, g.levelR[static_cast<size_t>(i)]);
      }
      // A residual is the observed indicator minus the posterior. It is written as -_P for all
      // levels first, and the observed level then gets 1 added: a posterior of 0.7 leaves 0.3
      // there.
      for (int i = 0; i < K; ++i)
        LINE("   %w%*v%w = - _P%i;", g.levelR[static_cast<size_t>(i)].nameLength, g.levelR[static_cast<size_t>(i)].name, i);
      LINE("   select( _Y );");
      for (int i = 0; i < K; ++i) {
        const Text &r = g.levelR[static_cast<size_t>(i)];
        LINE("      when (%i)  %w%*v%w = %w%*v%w + 1;", i, r.nameLength, r.name, r.nameLength, r.name);
      }
      LINE("   end;");
    }
    LINE("end;");
  }
  int rc = 0;
  if (g.ctx->decision != nullptr) {
    // Without an error or residual block the label is still pending, and it must come before the
    // decisions, which read the posteriors. The assignment gives the label a statement to stand
    // on; _IY is set again further down.
    if (g.pendingLabel) {
      dr1(g);
      LINE("_IY = 1;");
    }
    DecisionMatrix *dm = g.ctx->decision;
    // In the order of the decision table's levels: the posterior of the target level of the same
    // text (compared as the scoring pass compares them), 0 for a level the target does not have.
    g.postNames.assign(static_cast<size_t>(dm->nlevel), std::string("0"));
    g.postEntries.assign(static_cast<size_t>(dm->nlevel), DecisionNameEntry{});
    const ZlevClassInput &tg = g.m->classes[g.t];
    for (int i = 0; i < K; ++i) {
      const char *a = tg.levels[i];
      // Blanks at both ends of the target level are left out of the comparison, so right-aligned
      // formatted numbers can match the decision table's texts.
      int al = wzstrip(a, tg.formatted_length), ab = 0;
      while (ab < al && a[ab] == ' ') ++ab;
      for (int j = 0; j < dm->nlevel; ++j) {
        const char *b = dm->levels + static_cast<int64_t>(j) * dm->level_width;
        const int bl = wzstrip(b, dm->level_width);
        if (bl == al - ab && wzstcmn(a + ab, al - ab, b, bl, 1) == 0) {
          // The first target level with this text keeps its place; a later one with the same text
          // does not replace it.
          if (g.postNames[static_cast<size_t>(j)] == "0") g.postNames[static_cast<size_t>(j)] = "_P" + std::to_string(i);
          break;
        }
      }
    }
    // A separate loop, since an entry points at the characters of its string and the assignment
    // above may move them.
    for (int i = 0; i < dm->nlevel; ++i) {
      g.postEntries[static_cast<size_t>(i)] =
          entry(g.postNames[static_cast<size_t>(i)].data(), static_cast<int>(g.postNames[static_cast<size_t>(i)].size()));
    }
    dm->code_post = g.postEntries.data();
    dm->code_pred = nullptr;
    rc = zdeccod(dm, w, 0);
    xpoflsh();
  }
  LINE("*** Posterior Probabilities and Predicted Level;");
  dr1(g);
  for (int i = 0; i < K; ++i) label(g, g.levelP[static_cast<size_t>(i)]);
  LINE("%w%*v%w = _P0;", g.levelP[0].nameLength, g.levelP[0].name);
  LINE("_MAXP = _P0;");
  // _IY and _MAXP start with the first level, and a later level takes over only if it is greater
  // by more than 1e-8. Ties therefore go to the earlier level and do not hang on rounding.
  LINE("_IY = 1;");
  for (int i = 1; i < K; ++i) {
    LINE("%w%*v%w = _P%i;", g.levelP[static_cast<size_t>(i)].nameLength, g.levelP[static_cast<size_t>(i)].name, i);
    LINE("if (_P%i - _MAXP > 1e-8) then do;", i);
    LINE("   _MAXP = _P%i;", i);
    LINE("   _IY = %i;", i + 1);
    LINE("end;");
  }
  LINE("%w%*v%w = %*sDRF[_IY];", g.tI.nameLength, g.tI.name, g.prefixLength, g.prefix);
  unformattedLevel(g);
  return rc;
}

// The averages that bad inputs take.
void averages(Gen &g) {
  // Writes the block for observations with bad inputs. It stands before the linear predictor and
  // jumps over it, so the values set here reach the tail unchanged.
  LINE("*** If missing inputs, use averages;");
  LINE("if _QJ_BAD > 0 then do;");
  if (!g.lik) {
    xps("   _LP0 = ");
    g.number(g.ctx->responseMean);
    LINE(";");
  } else {
    for (int i = 0; i < g.K; ++i) {
      // Without stored proportions the levels share equally: for K = 4 each posterior is 0.25.
      const double p = g.ctx->levelProportion != nullptr ? g.ctx->levelProportion[i] : 1.0 / g.K;
      xps("   _P%i = ", i);
      g.number(p);
      LINE(";");
    }
  }
  // The target of this goto is written by dr1, with the same prefix, in whichever tail follows.
  LINE("   goto %*sDR1;", g.prefixLength, g.prefix);
  LINE("end;");
}

// The model's coefficients over the scored columns, as the scoring pass uses them.
bool coefficients(Gen &g) {
  // Brings the estimates into the layout of slot(). It needs K, n, shift and lik in g, so qjrcode
  // sets those first. A false result means that the score model could not be had.
  QjrContext *ctx = g.ctx;
  QjrScoreModel model;
  if (qjr_score_model(ctx, &model) != 0) return false;
  g.P = g.shift + g.m->total_columns;
  g.coef.assign(static_cast<size_t>(g.P) * g.n, 0.0);
  const double *b = model.estimates;
  // Without estimates the coefficients stay 0 and the code falls back to the averages for each
  // observation.
  if (b == nullptr) {
    g.noFit = true;
    return true;
  }
  // A missing estimate counts as 0, so its column adds nothing instead of making the whole
  // prediction missing.
  auto value = [](double v) { return std::isnan(v) ? 0.0 : v; };
  if (!g.lik) {
    for (int z = 0; z < std::min(g.P, model.parameterCount); ++z) g.slot(z, 0) = value(b[z]);
    return true;
  }
  const int k = g.K - 1, s = ctx->fitSlopeCount, lead = ctx->fitInterceptCount;
  if (g.glogit) {
    g.glIntercept.assign(static_cast<size_t>(k), 0.0);
    g.map.assign(static_cast<size_t>(g.K), 0);
    for (int l = 0; l < g.K; ++l) {
      // glogitMap leads from level to fitted place and is turned round here. For K = 3 and {2, 0,
      // 1} map becomes {1, 2, 0}, so level 0 is the reference. Without a map the order stays and
      // the last level is the reference.
      const int f = ctx->glogitMap != nullptr ? ctx->glogitMap[l] : (l < g.K - 1 ? l : g.K - 1);
      if (f >= 0 && f <= k) g.map[static_cast<size_t>(f)] = l;
    }
    const bool noint = ctx->noIntercept != 0;
    for (int j = 0; j < k; ++j) g.glIntercept[static_cast<size_t>(j)] = noint ? 0.0 : value(b[j]);
    // The k intercepts lead the estimates, so the slopes start behind them, or at once if there is
    // no intercept.
    const double *slopes = noint ? b : b + k;
    // Slopes are stored with the k predictors of one kept column side by side. keptColumn gives
    // the slot, and slots that it does not name remain 0.
    for (int mm = 0; mm < s; ++mm)
      for (int j = 0; j < k; ++j) g.slot(ctx->keptColumn[mm], j) = value(slopes[static_cast<int64_t>(mm) * k + j]);
    return true;
  }
  g.cuts.assign(static_cast<size_t>(std::max(k, 0)), 0.0);
  for (int j = 0; j < k; ++j) g.cuts[static_cast<size_t>(j)] = ctx->noIntercept ? 0.0 : value(b[j]);
  // The cumulative models have one set of slopes, placed behind the lead intercepts.
  for (int j = 0; j < s; ++j) g.slot(ctx->keptColumn[j], 0) = value(b[lead + j]);
  return true;
}

int WriteCode(Gen &g) {
  QjrContext *ctx = g.ctx;
  // Must come first, as the checks on g.kinds and the input loops below read what it finds.
  usage(g);
  LINE("*************************************;");
  LINE("*** begin scoring code for regression;");
  LINE("*************************************;");
  int rc = responseVar(g);
  if (rc > 4) return rc;
  if (g.noFit) {
    LINE("drop _QJ_BAD;");
    // With the mark fixed at 1, the condition in the averages block holds for each observation,
    // and the inputs are not read at all.
    LINE("_QJ_BAD=1;");
    // No model: every observation takes the averages (which need the prediction's slot).
    if (!g.lik) LINE("drop _LP0;");
    averages(g);
  } else {
    if (g.kinds != 0) {
      LINE("drop _QJ_BAD;");
      LINE("_QJ_BAD=0;");
    }
    for (int i = 0; i < g.m->interval_count; ++i)
      if (g.interval[static_cast<size_t>(i)]) rc = std::max(rc, intervalInput(g, i));
    // Coded dummies are written before full indicators; an input marked in both passes gets both
    // sets. The target is a class of the model too and is left out here.
    for (int pass = 0; pass < 2; ++pass)
      for (int v = 0; v < g.m->class_count; ++v)
        if (v != g.t && (pass == 0 ? g.coded : g.full)[static_cast<size_t>(v)]) rc = std::max(rc, classInput(g, v, pass == 1));
    xpoflsh();
    // After the input checks, which can set _QJ_BAD, and before the predictor, which the jump
    // skips.
    if (g.kinds != 0) averages(g);
    if (LinearPredictor(g) != 0) return 1012;
  }
  const int tail = g.lik ? scoreLog(g) : scoreOls(g);
  // The worst result of the parts is kept, so a warning from one input is not lost when the later
  // ones succeed.
  rc = std::max(rc, tail);
  LINE("*************************************;");
  LINE("***** end scoring code for regression;");
  LINE("*************************************;");
  (void)ctx;
  return rc;
}

// The class inputs' fields of the document's local transformations.
int pmmlInputs(const void *gen) {
  // The callback gets its state as a const pointer, but classInput takes a changeable Gen. The
  // cast is sound because writePmml passes the address of a Gen that is not const.
  Gen &g = *const_cast<Gen *>(static_cast<const Gen *>(gen));
  int rc = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int v = 0; v < g.m->class_count; ++v)
      if (v != g.t && (pass == 0 ? g.coded : g.full)[static_cast<size_t>(v)]) rc = std::max(rc, classInput(g, v, pass == 1));
  return rc;
}

// Lets the PMML writer use the column arithmetic of the score code, so that both outputs give a
// coefficient to the same dummies.
int dummyOf(const void *gen, int e, int c, int k, bool *isFull) {
  return columnDummy(*static_cast<const Gen *>(gen), e, c, k, isFull);
}

// The PMML document of the model.
int writePmml(Gen &g) {
  usage(g);
  QjrPmmlModel p{};
  p.ctx = g.ctx;
  p.w = g.w;
  p.target = g.t;
  p.K = g.K;
  // One table per intercept: the cumulative models repeat their slopes in each.
  p.n = g.lik ? std::max(g.K - 1, 1) : 1;
  p.stride = g.n;
  p.shift = g.shift;
  p.noFit = g.noFit;
  p.interval = g.interval.data();
  p.coded = g.coded.data();
  p.full = g.full.data();
  const Text *own[5] = {&g.tP, &g.tE, &g.tR, &g.tI, &g.tU};
  for (int i = 0; i < 5; ++i) p.names[i] = {own[i]->name, own[i]->nameLength, own[i]->label, own[i]->labelLength};
  // These lists, like the intercepts below, are lent to the model by pointer and stay in scope
  // until qjr_pmml_model has returned.
  std::vector<QjrPmmlName> lp, lr;
  for (int i = 0; i < static_cast<int>(g.levelP.size()); ++i) {
    const Text &a = g.levelP[static_cast<size_t>(i)], &b = g.levelR[static_cast<size_t>(i)];
    lp.push_back({a.name, a.nameLength, a.label, a.labelLength});
    lr.push_back({b.name, b.nameLength, b.label, b.labelLength});
  }
  p.levelP = lp.data();
  p.levelR = lr.data();
  const ZlevVariable &tv = g.lik ? *g.m->classes[g.t].var : g.ctx->targetRecord;
  p.targetName = tv.name;
  p.targetNameLength = wzstrip(tv.name, tv.name_length);
  p.coef = g.coef.data();
  std::vector<double> intercepts(static_cast<size_t>(p.n), 0.0);
  // The intercept per table comes from slot 0 for least squares, from glIntercept or from cuts.
  // With a single target level those two are empty, and the one table gets 0.
  for (int i = 0; i < p.n; ++i) {
    if (!g.lik) intercepts[static_cast<size_t>(i)] = (g.m->flags & ZLEV_NOINT) ? 0.0 : g.slot(0, 0);
    else if (g.glogit) intercepts[static_cast<size_t>(i)] = g.glIntercept.empty() ? 0.0 : g.glIntercept[static_cast<size_t>(i)];
    else intercepts[static_cast<size_t>(i)] = g.cuts.empty() ? 0.0 : g.cuts[static_cast<size_t>(i)];
  }
  p.intercepts = intercepts.data();
  p.map = g.map.data();
  p.dummyOf = dummyOf;
  p.inputs = pmmlInputs;
  p.gen = &g;
  // The limit on class inputs is tested before the document is begun, while the score code finds
  // it effect by effect.
  for (int e = 0; e < g.m->effect_count; ++e)
    if (qjr_effect_in(g.ctx, e) && g.m->effects[e].class_count > kMaxClasses) {
      xpmlog(675, 823, static_cast<int>(std::strlen(g.m->effects[e].name)), g.m->effects[e].name);
      xpmlog(675, 825);
      return 1012;
    }
  return qjr_pmml_model(p);
}

}  // namespace

int qjrcode(QjrContext *ctx, CodeWriter *w) {
  // The name server runs on the first call and its base names then stay in the context, so further
  // CODE statements use the same names.
  if (ctx->score.baseNames == nullptr && qjrnsrv(ctx) != 0) return 1012;
  Gen g{};
  g.ctx = ctx;
  g.w = w;
  g.m = &ctx->model;
  g.lik = !ctx->leastSquares;
  g.glogit = g.lik && ctx->glogit != 0;
  g.t = g.lik ? ctx->targetIndex : -1;
  g.classTarget = g.lik;
  g.K = g.lik ? ctx->model.classes[ctx->targetIndex].level_count : 1;
  g.n = g.glogit ? g.K - 1 : 1;
  if (g.n < 1) g.n = 1;
  g.shift = ctx->noIntercept ? 1 : 0;
  // A likelihood model in this state has no usable fit. coefficients() can set noFit as well, when
  // there are no estimates.
  g.noFit = g.lik && ctx->responseState >= 2;
  g.prefixLength = zcod_prefix_length(w);
  if (g.prefixLength <= 0) {
    // Without a prefix of its own the code uses an underscore, giving names such as _DRF and _DR1.
    g.prefix[0] = '_';
    g.prefixLength = 1;
  } else {
    std::memcpy(g.prefix, w->prefix, static_cast<size_t>(g.prefixLength));
  }
  g.prefix[g.prefixLength] = '\0';
  // Runs before the output is opened, so a failure here leaves no half-written code behind.
  if (!coefficients(g)) return 1016;
  generated(ctx, 9, 0, &g.tP);
  generated(ctx, 8, 0, &g.tE);
  generated(ctx, 7, 0, &g.tR);
  generated(ctx, 10, 0, &g.tI);
  generated(ctx, 28, 0, &g.tU);
  generated(ctx, 11, 0, &g.tF);
  // Only a class target has names per level. Base piece 0 is the target, hence 1 + i.
  for (int i = 0; g.lik && i < g.K; ++i) {
    Text p{}, r{};
    generated(ctx, 9, 1 + i, &p);
    generated(ctx, 7, 1 + i, &r);
    g.levelP.push_back(p);
    g.levelR.push_back(r);
  }
  char title[260];
  if (xpmstr(title, sizeof title, 675, 821) < 0) std::snprintf(title, sizeof title, "Regression score code");
  // The title is handed over as a 16-bit length followed by the characters, without a terminator,
  // and is cut to 256.
  unsigned char desc[2 + 256];
  const uint16_t tl = static_cast<uint16_t>(std::min<size_t>(256, std::strlen(title)));
  std::memcpy(desc, &tl, 2);
  std::memcpy(desc + 2, title, tl);
  int rc = zcodopn(w, desc);
  if (rc > 4) return rc;
  const int written = w->pmml ? writePmml(g) : WriteCode(g);
  // A code that stopped half-way is not kept.
  if (written > 4) w->discard = 1;
  // The output is closed even after a failure, with discard already set, so the writer can drop
  // what was written.
  const int closed = zcodcls(w);
  w->pmml_document = nullptr;
  // A 4 from opening counts as success and is not reported; the other results go into the maximum
  // as they are.
  return std::max({rc == 4 ? 0 : rc, written, closed, 0});
}

int p_code(QjrContext *, VekStmtRecord *node) {
  // Parses the statement into a writer that is thrown away, so just the return code matters here.
  // qjr_code_all parses the same statement again when the code is written.
  CodeWriter w{};
  return zcodpar(&w, node);
}

int qjr_code_all(QjrContext *ctx) {
  int worst = 0;
  for (VekStmtRecord *r = ctx->procNode != nullptr ? ctx->procNode->next : nullptr; r != nullptr; r = r->next) {
    // Keywords are compared over 8 characters, padded with blanks, so a longer keyword that begins
    // with CODE does not match.
    if (std::memcmp(r->keyword, "CODE    ", 8) != 0) continue;
    CodeWriter w{};
    // Defaults are set before zcodpar, so that options of the statement can replace them.
    // Precision 99 is above the limit of 30 in number() and so stands for 17 decimals.
    w.width = 20;
    w.precision = 99;
    w.line_size = 78;
    if (zcodpar(&w, r) != 0) {
      // A statement that does not parse raises the result to at least 2000, but the CODE
      // statements after it are still written.
      worst = std::max(worst, 2000);
      continue;
    }
    // Each BY group writes its own code: after the first group's, a file gets the next one's added.
    w.append = ctx->codeGroups > 0 ? 1 : 0;
    worst = std::max(worst, qjrcode(ctx, &w));
  }
  // Counted once per call and after the loop, so that the first group's CODE statements all start
  // their files anew, however many there are.
  ++ctx->codeGroups;
  return worst;
}
