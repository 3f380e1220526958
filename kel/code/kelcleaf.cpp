// Leaf score assignments: the values of the score variables at a leaf, as the scoring pass
// computes them for the node.
#define DSUP_MODULE "kelcode"
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/score/kelscore.h"
#include "kel/tree/keltgen.h"

namespace {
// Traces negative codes and 1 to 3; 0 and larger codes pass through unchanged.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
}  // namespace

// A number in the writer's format, without the blanks that right-justify it.
void kel_code_number(CodeWriter *w, double x) {
  char buf[64];
  // A width outside 1 to 40 or a failed conversion falls back to 17 significant digits, so a
  // number is written in either case.
  if (w->width < 1 || w->width > 40 || xpfmtf(x, w->width, w->precision, buf) != 0) {
    std::snprintf(buf, sizeof buf, "%.17g", x);
    xps("%s", buf);
    return;
  }
  // With width 12 and "0.5" right-justified, a stops at 9 and the last 3 characters are printed.
  int32_t a = 0;
  while (a < w->width && buf[a] == ' ') ++a;
  xps("%*s", w->width - a, buf + a);
}

int kel_code_score(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t single) {
  const int32_t flag = (s->model_kind == KEL_KIND_BAGGING || s->model_kind == KEL_KIND_FOREST) ? 0 : 1;
  // Has to come first: the values read below through kel868 and kel873 are taken from the score
  // context for this node.
  int rc = kel86c(ctx, node, nullptr, nullptr, flag);
  if (rc != 0) return pass(rc);
  KelScoreContext *sc = ctx->score_context;
  CodeWriter *w = s->writer;
  for (int32_t k = 0; k < s->kind_count; ++k) {
    const int32_t kind = s->kinds[k];
    if (kind == KEL_SK_LEAF_DUMMY) continue;
    // With single 0 these two kinds are left out at the leaf; kel79j has the INTO variable written
    // after the last tree.
    if (single == 0 && (kind == KEL_SK_INTO || kind == KEL_SK_UNNORMALIZED)) continue;
    int32_t count = 0, length = 0, leaf = 0, target = 0;
    if ((rc = kel870(sc, kind, &count, &length, &leaf, &target)) != 0) return DSUP_TRACE(rc);
    if (!leaf || target || count < 1) continue;
    for (int32_t j = 1; j <= count; ++j) {
      char name[33], label[257];
      int32_t nl = 0, ll = 0;
      if ((rc = kel872(ctx, kind, j, 32, name, &nl, 256, label, &ll)) != 0) return pass(rc);
      kel_code_name(name, nl, s->name_width);
      xps(" = ");
      if (length > 0) {
        char text[264];
        int32_t tl = 0;
        if ((rc = kel868(sc, kind, j, 263, text, &tl)) != 0) return DSUP_TRACE(rc);
        tl = wzstrip(text, tl);
        // The 3 allows for two quotes and the semicolon. The line is broken only if the text then
        // fits whole.
        if (tl + 3 > zcod_free(w) && tl + 3 <= w->line->size - 2 * s->depth) kel_code_end_line(s);
        zcodqs(w, text, tl, ZCOD_STRIP);
      } else {
        double v = 0;
        if ((rc = kel873(sc, kind, j, &v)) != 0) return DSUP_TRACE(rc);
        kel_code_number(w, v);
      }
      xps(";");
      kel_code_end_line(s);
    }
  }
  if (w->dummy == 1 && s->dummy_count > 0) {
    for (int32_t i = 1; i <= s->dummy_count; ++i) {
      double v = 0;
      if ((rc = kel873(sc, KEL_SK_LEAF_DUMMY, i, &v)) != 0) return DSUP_TRACE(rc);
      // The header has already set every dummy to 0, so only the others need a statement.
      if (v == 0) continue;
      char name[33], label[257];
      int32_t nl = 0, ll = 0;
      if ((rc = kel872(ctx, KEL_SK_LEAF_DUMMY, i, 32, name, &nl, 256, label, &ll)) != 0) return pass(rc);
      kel_code_name(name, nl, s->name_width);
      xps(" = 1.0;");
      kel_code_end_line(s);
    }
  }
  return 0;
}
