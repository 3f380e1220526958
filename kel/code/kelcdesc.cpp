// Plain-language rules: for each node of a list, the conditions that lead to it from the root in
// readable English, then the node's statistics.
#define DSUP_MODULE "kelcode"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Writes the rules for a list of nodes through one code writer. The entry point kel79f opens the
// writer, sizes one set of scratch arrays for the longest path, and calls describe for the ids in
// turn. For a node, describe loads the path into the parallel arrays of Work, where index i means
// the same condition throughout, writes an IF or AND line per entry, then THEN and the statistics.
// The next node overwrites the arrays. An error ends the loop and marks the output for discarding,
// but the memory is still freed and the writer still closed.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
void put(const char *text) { xps("%s", text); }

// The pointers start null so that release can run after only some allocations succeeded. It frees
// without resetting them, so it may run only once.
struct Work {
  int32_t *variables = nullptr, *kinds = nullptr, *policies = nullptr, *reach = nullptr, *branches = nullptr;
  double *lower = nullptr, *upper = nullptr;
  KelRule **rules = nullptr;
  void *node_text = nullptr;
  void release() {
    void *blocks[] = {variables, kinds, policies, reach, branches, lower, upper, rules, node_text};
    for (void *b : blocks)
      if (b != nullptr) dsup_free(b);
  }
};

// Gives the caller n zeroed elements. A count below one is raised to one, so a null pointer can
// only mean that memory ran out, not that nothing was asked for.
template <typename T>
int take(T **out, int64_t n) {
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1)));
  *out = static_cast<T *>(dsup_alloc(bytes));
  if (*out == nullptr) return DSUP_NOMEM(bytes);
  std::memset(*out, 0, static_cast<size_t>(bytes));
  return 0;
}

// A text of a category or level: on a new line when it does not fit here but does on a fresh one.
void place_text(KelScoreCodeState *s, const char *text, int32_t length, int32_t need, int32_t indent_need) {
  CodeWriter *w = s->writer;
  // With a line size of 80, depth 0 and 75 columns used, a need of 12 exceeds the 5 left but fits
  // a fresh line, so the line is ended first. A text too long even for a fresh line stays where it
  // is, since breaking would gain nothing.
  const int32_t free = w->line->size - w->line->used;
  const int32_t fresh = w->line->size - 2 * s->depth;
  if (free < need && fresh >= need) {
    kel_code_end_line(s);
    if (fresh >= indent_need) put("   ");
  }
  xps("%*s", length, text);
}

// Formats a split bound with the variable's own format when that has category 1, else with the
// writer's width and precision. The caller must use the returned length: the formatted branch
// copies bytes without a terminating null.
int bound_text(KelContext *ctx, CodeWriter *w, int32_t v, double x, char *out, int32_t *length) {
  KelFormatDescriptor d{};
  int32_t width = w->width, precision = w->precision;
  char name[33];
  int32_t nl = 0;
  int rc = kel650(ctx->variable_set, v, 32, name, &nl);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && wzstrip(name, nl) > 0 && kel69a(ctx->variable_set, v, &d) == 0 && d.handle != 0) {
    const auto *info = reinterpret_cast<const VekFormatInfo *>(static_cast<uintptr_t>(d.handle));
    if (info->category == 1) {
      width = d.width > 0 ? d.width : info->default_width;
      precision = info->id + (d.decimals > 0 ? d.decimals : 0);
    }
  }
  char buf[64];
  // A width outside 1 to 40, or a failed formatting, falls back to 17 significant digits, which is
  // enough to tell any two doubles apart. The limit of 40 also keeps the result inside buf and the
  // caller's 64 bytes.
  if (width < 1 || width > 40 || xpfmtf(x, width, precision, buf) != 0) {
    *length = std::snprintf(out, 40, "%.17g", x);
    return 0;
  }
  int32_t a = 0;
  while (a < width && buf[a] == ' ') ++a;
  std::memcpy(out, buf + a, static_cast<size_t>(width - a));
  *length = width - a;
  return 0;
}

// A positive code from kel611 is not an error here: it yields length 0, which the nominal branch
// of describe prints as .MISSING.
int level_text(KelLevelTable *t, int32_t level, char *buf, int32_t *length) {
  int rc = kel611(t, level, 256, buf, length);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) *length = 0;
  *length = wzstrip(buf, *length);
  return 0;
}

int describe(KelContext *ctx, KelScoreCodeState *s, Work &wk, int32_t capacity, int32_t lines, int32_t id) {
  CodeWriter *w = s->writer;
  KelVariableSet *set = ctx->variable_set;
  kel_code_end_line(s);
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return pass(rc);
  int32_t count = 0;
  // The call receives capacity as the room in the arrays and sets count to the entries in use;
  // only entries below count are read afterwards.
  rc = kel544(ctx, static_cast<KelNode *>(cap), capacity, &count, wk.variables, wk.kinds, wk.policies, wk.reach,
              wk.lower, wk.upper, wk.branches, wk.rules);
  if (rc != 0) return pass(rc);
  // A missing value reaches the leaf only when every rule of its path on that input lets it pass.
  if ((rc = kel_tgen_missing_reaches(ctx, static_cast<KelNode *>(cap), count, wk.variables, wk.reach)) != 0)
    return pass(rc);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = wk.variables[i];
    put(i == 0 ? "IF  " : "AND ");
    char name[33], label[257];
    int32_t nl = 0, ll = 0;
    if ((rc = kel663(set, v, 32, &nl, name, 256, &ll, label)) != 0) return DSUP_TRACE(rc);
    nl = wzstrip(name, nl);
    // The label is trimmed at both ends, as lb skips leading blanks and le drops trailing ones. A
    // blank or empty label gives le <= lb, and the variable name is shown in its place.
    int32_t lb = 0;
    while (lb < ll && label[lb] == ' ') ++lb;
    const int32_t le = wzstrip(label, ll);
    auto show_variable = [&]() {
      if (le > lb) xps("%*s", le - lb, label + lb);
      else kel_code_name(name, nl, 0);
    };
    const int32_t kind = wk.kinds[i];
    const bool has_lo = !wzmis(wk.lower[i]), has_hi = !wzmis(wk.upper[i]);
    bool missing_written = false;
    // Without any bound the condition restricts nothing but missingness, so it is worded as not
    // missing.
    if (kind != KEL_RULE_NOMINAL && !has_lo && !has_hi) {
      show_variable();
      put(" IS NOT MISSING ");
      missing_written = true;
    } else if (kind != KEL_RULE_NOMINAL && has_lo && has_hi && wk.lower[i] > wk.upper[i]) {
      // A lower bound above the upper one is a range no value can meet, which stands for a branch
      // that takes missing values only.
      show_variable();
      put(" IS MISSING ");
      missing_written = true;
    } else if (kind == KEL_RULE_INTERVAL) {
      // The lower bound is inclusive and the upper one strict, so bounds 2 and 7 read as 2 <= X <
      // 7. An absent bound drops its side of the text.
      if (has_lo) {
        char b[64];
        int32_t bl = 0;
        if ((rc = bound_text(ctx, w, v, wk.lower[i], b, &bl)) != 0) return rc;
        xps("%*s <= ", bl, b);
      }
      show_variable();
      if (has_hi) {
        char b[64];
        int32_t bl = 0;
        if ((rc = bound_text(ctx, w, v, wk.upper[i], b, &bl)) != 0) return rc;
        put(" < ");
        place_text(s, b, bl, w->width + 3, w->width + 6);
      }
    } else {
      void *lt = nullptr;
      if ((rc = kel647(set, v, &lt)) != 0) return pass(rc);
      auto *t = static_cast<KelLevelTable *>(lt);
      int32_t levels = 0;
      if ((rc = kel619(t, &levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
      char buf[257];
      int32_t len = 0;
      if (kind == KEL_RULE_NOMINAL) {
        show_variable();
        int32_t nb = 0, cats = 0;
        const int16_t *counts = nullptr, *codes = nullptr;
        if ((rc = kel112(wk.rules[i], &nb, &cats, &counts, &codes)) != 0) return DSUP_TRACE(rc);
        const int32_t b = wk.branches[i];
        // Branch numbers start at 1. A number outside 1 to nb counts as a branch without
        // categories, and so reads as missing.
        const int32_t mine = b >= 1 && b <= nb ? counts[b - 1] : 0;
        if (mine == 0) {
          put(" IS MISSING ");
          missing_written = true;
        } else if (nb == 2 && counts[2 - b] == 0) {
          // With two branches, counts[2 - b] is the other one: index 1 for b = 1, index 0 for b =
          // 2. If it has no categories, this branch holds them all and listing them would say
          // nothing.
          put(" IS NOT MISSING ");
          missing_written = true;
        } else {
          put(mine == 1 ? " EQUALS " : " IS ONE OF: ");
          // The codes of all branches lie end to end, so this branch starts after the counts of
          // those before it. With counts 2 and 3, branch 2 starts at 2 and uses codes[2] to
          // codes[4].
          int32_t at = 0;
          for (int32_t k = 1; k < b; ++k) at += counts[k - 1];
          for (int32_t k = 0; k < mine; ++k) {
            if ((rc = level_text(t, codes[at + k], buf, &len)) != 0) return rc;
            if (len == 0) place_text(s, ".MISSING.", 9, 12, 15);
            else place_text(s, buf, len, len + 3, len + 6);
            put(" ");
          }
        }
      } else {
        int32_t order = 0;
        if ((rc = kel655(set, v, 0, nullptr, nullptr, &order)) != 0) return DSUP_TRACE(rc);
        // Bounds may fall between two level codes: the first code not below each.
        const int32_t first = has_lo ? static_cast<int32_t>(std::ceil(wk.lower[i])) : 1;
        const int32_t last = has_hi ? static_cast<int32_t>(std::ceil(wk.upper[i])) - 1 : levels - 1;
        if (order == 0 || order == 2 || order == 4) {
          show_variable();
          put(first == last ? " EQUALS " : " IS ONE OF: ");
          for (int32_t l = first; l <= last; ++l) {
            if ((rc = level_text(t, l, buf, &len)) != 0) return rc;
            place_text(s, buf, len, len + 3, len + 6);
            put(" ");
          }
        } else {
          // These orders are written as a range between two level texts, with the operator turned
          // round when order is not 1. An end that already lies at the first or last level is left
          // out.
          const char *op = order == 1 ? " <= " : " >= ";
          if (first > 1) {
            if ((rc = level_text(t, first, buf, &len)) != 0) return rc;
            place_text(s, buf, len, len + 5, len + 8);
            put(op);
          }
          show_variable();
          if (last < levels - 1) {
            if ((rc = level_text(t, last, buf, &len)) != 0) return rc;
            put(op);
            place_text(s, buf, len, len + 5, len + 8);
          }
        }
      }
    }
    // The path also takes an observation whose value is missing here.
    if (!missing_written && wk.reach[i]) put(" OR MISSING");
    kel_code_end_line(s);
  }
  put("THEN");
  kel_code_end_line(s);
  kel_code_open_level(s);
  int32_t values = 0;
  double *stats = static_cast<double *>(wk.node_text);
  // kel815 must run before the loop, since kel812 turns what it left in stats into one text line
  // per call.
  if ((rc = kel815(ctx, id, lines, &values, stats)) != 0) return pass(rc);
  for (int32_t l = 0; l < lines; ++l) {
    char text[512];
    int32_t len = 0;
    rc = kel812(ctx, l, stats, static_cast<int32_t>(sizeof text), text, &len);
    if (rc < 0) return DSUP_TRACE(rc);
    // Code 1 skips this statistics line without leaving a blank one.
    if (rc == 1) continue;
    xps("%*s", wzstrip(text, len), text);
    kel_code_end_line(s);
  }
  kel_code_close_level(s);
  return 0;
}

}  // namespace

int kel79f(KelContext *ctx, CodeWriter *source, int32_t count, const int32_t *ids) {
  KelScoreCodeState state;
  int rc = kel_code_open(&state, source);
  KelScoreCodeState *s = &state;
  Work wk;
  int32_t capacity = 0, lines = 0, variables = 0;
  if (rc == 0) {
    KelTgen *g = nullptr;
    rc = kel550(ctx->tgen, &g);
    if (rc != 0) rc = DSUP_TRACE(rc);
    // Every variable of the path has an entry: as many as the tree is deep at most.
    if (rc == 0) capacity = g->maximum_depth > g->deepest_depth ? g->maximum_depth : g->deepest_depth;
    // Without a positive depth there is no room for even one condition, so the run stops before
    // allocating.
    if (rc == 0 && capacity < 1) rc = DSUP_RAISE(388);
  }
  if (rc == 0) rc = take(&wk.variables, capacity);
  if (rc == 0) rc = take(&wk.kinds, capacity);
  if (rc == 0) rc = take(&wk.policies, capacity);
  if (rc == 0) rc = take(&wk.reach, capacity);
  if (rc == 0) rc = take(&wk.branches, capacity);
  if (rc == 0) rc = take(&wk.lower, capacity);
  if (rc == 0) rc = take(&wk.upper, capacity);
  if (rc == 0) rc = take(&wk.rules, capacity);
  if (rc == 0) {
    rc = kel813(ctx, &lines, &variables);
    if (rc != 0) rc = pass(rc);
    else if (lines < 1) rc = DSUP_RAISE(388);
  }
  // The block is measured in bytes, hence the cast to a char pointer; 512 bytes are reserved per
  // statistics line plus one spare.
  if (rc == 0) rc = take(reinterpret_cast<char **>(&wk.node_text), 512 * static_cast<int64_t>(lines + 1));
  for (int32_t i = 0; i < count && rc == 0; ++i) rc = describe(ctx, s, wk, capacity, lines, ids[i]);
  wk.release();
  // The discard mark must be set before the writer is closed in the next step. Closing happens on
  // failure too, but its own error is reported only when nothing failed earlier.
  if (rc != 0) source->discard = 1;
  const int closed = zcodcls(source);
  if (rc == 0 && closed != 0) rc = closed;
  return pass(rc);
}
