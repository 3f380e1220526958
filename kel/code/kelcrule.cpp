// Node rules in score code: the condition of one branch of a splitting rule, the lists of
// categories that do not belong to a branch, and the code that decides _BRANCH_ from the primary
// rule, its surrogates and its missing-value branch.
#define DSUP_MODULE "kelcode"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Codes 1 to 3 and negative codes are traced here. A code above 3 goes up unchanged, as does 0.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

void put(const char *text) { xps("%s", text); }

// What the writers below need to know of one rule and its input, read in a single call to
// facts_of. The same struct serves a primary rule and a surrogate, so kel_code_surrogate holds one
// for each at the same time.
struct RuleFacts {
  int32_t kind = 0, policy = 0, input = 0, branches = 0, own = 0, surrogate = 0;
  char name[33] = {0};
  int32_t name_length = 0;
  int32_t order = 0;     // level order of an ordinal input
  int32_t character = 0; // a character input
  int32_t fmt = 0;       // formatted length: the number of its temporary
};

int facts_of(KelContext *ctx, const KelRule *rule, RuleFacts *f) {
  int rc = kel103(rule, &f->kind, &f->policy, &f->input, &f->branches, &f->own, &f->surrogate);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return DSUP_TRACE(1);
  KelVariableSet *set = ctx->variable_set;
  if ((rc = kel663(set, f->input, 32, &f->name_length, f->name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  f->name_length = wzstrip(f->name, f->name_length);
  int32_t raw = 0;
  if ((rc = kel655(set, f->input, 4, &raw, nullptr, &f->order)) != 0) return DSUP_TRACE(rc);
  f->character = raw > 0 ? 1 : 0;
  // An interval rule is tested on the raw number, so it has no formatted temporary and fmt stays
  // 0. The other kinds compare _SYLFMT_ followed by this number, which kel_code_format must have
  // computed earlier in the score code.
  if (f->kind != KEL_RULE_INTERVAL && (rc = kel_code_get_fmt_length(ctx, f->input, &f->fmt)) != 0) return rc;
  return 0;
}

void var(const RuleFacts &f) { xps("%w%*v%w ", f.name_length, f.name); }

// A value of a list (IN, NOTIN): a literal kept whole, on a new line when it does not fit here but
// does on a fresh one.
void list_literal(KelScoreCodeState *s, const char *text, int32_t length) {
  CodeWriter *w = s->writer;
  length = wzstrip(text, length);
  // An empty value is written as one quoted blank, so it takes the room of a one-character
  // literal.
  const int32_t L = length == 0 ? 1 : length;
  const int32_t free = w->line->size - w->line->used;
  // The 3 covers two quotes and one character after them, a comma or the closing bracket: a value
  // of 5 characters asks for 8 columns. The line is broken only when a fresh line, less two
  // columns of indent per level, can hold that much; otherwise a break would gain nothing.
  if (free < L + 3 && w->line->size - 2 * s->depth >= L + 3) kel_code_end_line(s);
  if (length == 0) zcodqs(w, " ", 1, ZCOD_WHOLE);
  else zcodqs(w, text, length, ZCOD_STRIP | ZCOD_WHOLE);
}

void close_list_then(KelScoreCodeState *s) {
  CodeWriter *w = s->writer;
  put(")");
  // The text " THEN DO;" is 9 characters long, so 8 free columns are too few. As with a literal,
  // the break is made only if the 9 fit after the indent.
  if (w->line->size - w->line->used <= 8 && w->line->size - 2 * s->depth >= 9) kel_code_end_line(s);
  put(" THEN DO;");
  kel_code_end_line(s);
}

int level_table(KelContext *ctx, int32_t v, KelLevelTable **t, int32_t *levels) {
  void *p = nullptr;
  int rc = kel647(ctx->variable_set, v, &p);
  if (rc != 0) return pass(rc);
  *t = static_cast<KelLevelTable *>(p);
  if ((rc = kel619(*t, levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// The position of a branch among the intervals: through the rule's branch map when it has one.
int interval_position(const KelRule *rule, int32_t branch, int32_t branches, int32_t *j) {
  int32_t count = 0;
  const double *cuts = nullptr, *map = nullptr;
  int rc = kel118(rule, &count, &cuts, &map);
  if (rc != 0) return DSUP_TRACE(rc);
  if (map == nullptr) {
    *j = branch;
    return branch >= 1 && branch <= branches ? 0 : 1;
  }
  for (int32_t i = 1; i <= branches; ++i)
    if (static_cast<int32_t>(map[i - 1]) == branch) {
      *j = i;
      return 0;
    }
  return 1;
}

// True when interval j is the last real one (the last, or the one before a trailing missing marker).
bool last_interval(const double *cuts, int32_t count, int32_t branches, int32_t j) {
  if (j >= branches) return true;
  return j == branches - 1 && count >= 1 && wzmis(cuts[count - 1]);
}

void write_number(KelScoreCodeState *s, double x, int32_t width, int32_t precision) {
  char buf[64];
  // The width limit keeps the formatted text well inside buf. When the width is out of range or
  // the formatting fails, 17 significant digits are written instead, enough to give back the same
  // double.
  if (width < 1 || width > 40 || xpfmtf(x, width, precision, buf) != 0) {
    std::snprintf(buf, sizeof buf, "%.17g", x);
    put(buf);
    return;
  }
  // A number shorter than its width is padded on the left, and the padding is skipped so that it
  // does not reach the score code.
  int32_t a = 0;
  while (a < width && buf[a] == ' ') ++a;
  xps("%*s", width - a, buf + a);
  (void)s;
}

// The flag stored picks which of the level table's two texts is written: kel_code_rule asks for
// the stored one in >= and <= tests and for the other in IN lists. A level without text becomes a
// quoted blank here, not an error.
int write_level(KelContext *ctx, KelScoreCodeState *s, KelLevelTable *t, int32_t level, bool stored) {
  const char *text = nullptr;
  int32_t len = 0;
  int rc = stored ? kel610(t, level, &text, &len) : kel612(t, level, &text, &len);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || text == nullptr) len = 0;
  list_literal(s, text, len);
  (void)ctx;
  return 0;
}

}  // namespace

// Turns the cuts of an ordinal rule into the inclusive range of level codes that belongs to a
// branch. With 3 branches, 7 levels and the cuts 2.5 and 4, the ranges are 1 to 2, 3 to 3 and 4 to
// 6. Code 0 is outside them, since the first interval starts at 1. If no code lies between two
// cuts, as with 2.2 and 2.8, first comes out above last (3 and 2) and the call still returns 0, so
// the caller has to compare them.
int kel_code_ord_low_high_code(const KelRule *rule, int32_t branch, KelLevelTable *t, int32_t *first, int32_t *last,
                               int32_t *position) {
  int32_t kind = 0, branches = 0;
  int rc = kel103(rule, &kind, nullptr, nullptr, &branches, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  int32_t j = 0;
  if ((rc = interval_position(rule, branch, branches, &j)) != 0) return rc;
  int32_t count = 0;
  const double *cuts = nullptr;
  if ((rc = kel118(rule, &count, &cuts, nullptr)) != 0) return DSUP_TRACE(rc);
  int32_t levels = 0;
  if ((rc = kel619(t, &levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  // A cut may fall between two level codes (27.5): the branch starts at the first code not below it.
  const int32_t lo = j == 1 ? 1 : static_cast<int32_t>(std::ceil(cuts[j - 2]));
  const int32_t hi =
      last_interval(cuts, count, branches, j) ? levels - 1 : static_cast<int32_t>(std::ceil(cuts[j - 1])) - 1;
  if (first != nullptr) *first = lo;
  if (last != nullptr) *last = hi;
  if (position != nullptr) *position = j;
  return 0;
}

// Writes the condition that follows an IF already begun by the caller, up to and including THEN
// DO, and the caller must write the matching END. A return of 1 means the branch has nothing to
// test. It has to come before any line is ended, because kel_code_surrogate takes back only the
// current line.
int kel_code_rule(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule, int32_t branch) {
  RuleFacts f;
  int rc = facts_of(ctx, rule, &f);
  if (rc != 0) return rc;
  CodeWriter *w = s->writer;
  if (f.kind == KEL_RULE_INTERVAL || f.kind == KEL_RULE_ORDINAL) {
    char op[4] = {0};
    int32_t oplen = 0;
    rc = kel117(rule, nullptr, op, &oplen, 0, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    // The operator "*" stands for a rule that accepts every value that is not missing. The cuts
    // and the branch number are then not looked at.
    const bool all = oplen == 1 && op[0] == '*';
    if (f.kind == KEL_RULE_INTERVAL) {
      if (all) {
        put(" NOT MISSING(");
        var(f);
        put(") THEN DO;");
        kel_code_end_line(s);
        return 0;
      }
      int32_t width = w->width, precision = w->precision;
      int32_t mark = 0;
      rc = kel11a(rule, &mark);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && mark >= 0) {
        width = 12;
        precision = VEK_FMT_BEST;
      }
      int32_t j = 0;
      if ((rc = interval_position(rule, branch, f.branches, &j)) != 0) return rc;
      int32_t count = 0;
      const double *cuts = nullptr;
      if ((rc = kel118(rule, &count, &cuts, nullptr)) != 0) return DSUP_TRACE(rc);
      // The missing test comes first because a missing number ranks below every other number in
      // DATA step comparisons, and would otherwise satisfy a test such as x < 10.
      put(" NOT MISSING(");
      var(f);
      put(") AND ");
      kel_code_end_line(s);
      // The rule sends a value to the first interval whose cut it passes by its operator: with "<"
      // interval j is c(j-1) <= x < cj; with ">" (cuts falling) it is cj < x <= c(j-1).
      const char *prev_op = " <= ", *cur_op = " < ";
      if (oplen == 2 && op[0] == '<') prev_op = " < ", cur_op = " <= ";
      else if (oplen == 1 && op[0] == '>') prev_op = " >= ", cur_op = " > ";
      else if (oplen == 2 && op[0] == '>') prev_op = " > ", cur_op = " >= ";
      const bool last = last_interval(cuts, count, f.branches, j);
      // With the cuts 10 and 20 and the operator "<", interval 1 gives x < 10, interval 2 gives 10
      // <= x AND x < 20, and interval 3 gives 20 <= x. The lower bound is written with the number
      // on the left, which is why prev_op points the same way as cur_op.
      if (j > 1) {
        write_number(s, cuts[j - 2], width, precision);
        put(prev_op);
        var(f);
        if (!last) {
          put(" AND");
          kel_code_end_line(s);
        }
      }
      if (!last) {
        var(f);
        put(cur_op);
        write_number(s, cuts[j - 1], width, precision);
      }
      put(" THEN DO;");
      kel_code_end_line(s);
      return 0;
    }
    // Ordinal.
    if (all) {
      if (f.character) {
        var(f);
        put(" NE \" \" ");
      } else {
        put(" NOT MISSING( ");
        var(f);
        put(" ) ");
      }
      put(" THEN DO;");
      kel_code_end_line(s);
      return 0;
    }
    KelLevelTable *t = nullptr;
    int32_t levels = 0;
    if ((rc = level_table(ctx, f.input, &t, &levels)) != 0) return rc;
    int32_t lo = 0, hi = 0, j = 0;
    if ((rc = kel_code_ord_low_high_code(rule, branch, t, &lo, &hi, &j)) != 0) return rc;
    // These orders name each level of the range in an IN list. The remaining orders compare the
    // formatted value with the two end levels instead. An empty range is refused before anything
    // is written.
    if (f.order == 0 || f.order == 2 || f.order == 4) {
      if (lo > hi) return 1;
      xps("_SYLFMT_%i IN (", f.fmt);
      for (int32_t l = lo; l <= hi; ++l) {
        if (l > lo) put(",");
        if ((rc = write_level(ctx, s, t, l, false)) != 0) return rc;
      }
      close_list_then(s);
      return 0;
    }
    if (f.character) {
      var(f);
      put(" NE \" \" AND");
    } else {
      put(" NOT MISSING( ");
      var(f);
      put(") AND");
    }
    kel_code_end_line(s);
    // Without cuts, last_interval can only compare j with the number of branches. The trailing
    // missing marker is caught by the second test, since the range then already ends at levels -
    // 1. That test also drops an upper bound that would exclude no level.
    const bool last = last_interval(nullptr, 0, f.branches, j) || hi >= levels - 1;
    if (j > 1) {
      xps("_SYLFMT_%i", f.fmt);
      // Under order 1 the texts rise with the level codes, so the low code is the lower bound.
      // Under the other orders that get here they fall as the codes rise, and both operators are
      // turned round.
      put(f.order == 1 ? " >= " : " <= ");
      if ((rc = write_level(ctx, s, t, lo, true)) != 0) return rc;
      if (!last) {
        put(" AND");
        kel_code_end_line(s);
      }
    }
    if (!last) {
      xps("_SYLFMT_%i", f.fmt);
      put(f.order == 1 ? " <= " : " >= ");
      if ((rc = write_level(ctx, s, t, hi, true)) != 0) return rc;
    }
    put(" THEN DO;");
    kel_code_end_line(s);
    return 0;
  }
  // Nominal.
  int32_t branches = 0, categories = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  if ((rc = kel112(rule, &branches, &categories, &counts, &codes)) != 0) return DSUP_TRACE(rc);
  if (branch < 1 || branch > branches || counts[branch - 1] <= 0) return 1;
  KelLevelTable *t = nullptr;
  int32_t levels = 0;
  if ((rc = level_table(ctx, f.input, &t, &levels)) != 0) return rc;
  // The codes of all branches lie end to end in one array. With the counts 2, 1, 3, branch 3
  // starts at offset 3 and takes codes[3] to codes[5].
  int32_t at = 0;
  for (int32_t b = 1; b < branch; ++b) at += counts[b - 1];
  xps("_SYLFMT_%i IN (", f.fmt);
  for (int32_t i = 0; i < counts[branch - 1]; ++i) {
    if (i > 0) put(",");
    if ((rc = write_level(ctx, s, t, codes[at + i], false)) != 0) return rc;
  }
  close_list_then(s);
  return 0;
}

// Writes only the items and their commas; the caller supplies the brackets. A positive branch
// lists the categories outside it. Zero or a negative branch lists all that the rule knows, which
// kel_code_surrogate uses to detect a category the primary rule has no branch for.
int kel_code_rule_other_cat(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule, int32_t branch) {
  RuleFacts f;
  int rc = facts_of(ctx, rule, &f);
  if (rc != 0) return rc;
  KelLevelTable *t = nullptr;
  int32_t levels = 0;
  if ((rc = level_table(ctx, f.input, &t, &levels)) != 0) return rc;
  bool first = true;
  auto entry = [&](int32_t level) -> int {
    const char *text = nullptr;
    int32_t len = 0;
    int r = kel612(t, level, &text, &len);
    if (r < 0) return DSUP_TRACE(r);
    // A level without text is left out here, whereas write_level would write a blank. For this
    // reason the comma depends on the flag first and not on the loop index.
    if (r != 0 || text == nullptr) return 0;
    if (!first) put(",");
    first = false;
    list_literal(s, text, len);
    return 0;
  };
  if (f.kind == KEL_RULE_ORDINAL) {
    if (branch > 0) {
      int32_t lo = 0, hi = 0;
      rc = kel_code_ord_low_high_code(rule, branch, t, &lo, &hi, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
      // With a range of 3 to 4 and 7 levels this lists 1, 2, 5 and 6. Code 0 is listed only by the
      // loop for a branch of zero or less.
      for (int32_t l = 1; l < lo; ++l)
        if ((rc = entry(l)) != 0) return rc;
      for (int32_t l = hi + 1; l <= levels - 1; ++l)
        if ((rc = entry(l)) != 0) return rc;
    } else {
      for (int32_t l = 0; l <= levels - 1; ++l)
        if ((rc = entry(l)) != 0) return rc;
    }
    return 0;
  }
  int32_t branches = 0, categories = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  if ((rc = kel112(rule, &branches, &categories, &counts, &codes)) != 0) return DSUP_TRACE(rc);
  int32_t at = 0;
  for (int32_t b = 1; b <= branches; ++b) {
    for (int32_t i = 0; i < counts[b - 1]; ++i)
      if ((branch <= 0 || b != branch) && (rc = entry(codes[at + i])) != 0) return rc;
    at += counts[b - 1];
  }
  return 0;
}

// The argument rules counts the primary as rule 0, so surrogates start at 1. A branch of 1 or more
// asks only whether a case goes to that branch; otherwise every branch is tested. In the score
// code, _BRANCH_ is -1 while undecided, and 0 when a surrogate has sent the case to some other
// branch than the one asked for.
int kel_code_surrogate(KelContext *ctx, KelScoreCodeState *s, int32_t rules, KelNode *node, const KelRule *primary,
                       int32_t branch) {
  RuleFacts pf;
  int rc = facts_of(ctx, primary, &pf);
  if (rc != 0) return rc;
  const bool single = branch >= 1;
  kel_code_end_line(s);
  // The flags live in the shared state, so each DROP statement is written once, however many nodes
  // pass through here.
  if (!(s->flags & KEL_CODE_BRANCH_DROPPED)) {
    put(" DROP _BRANCH_;");
    kel_code_end_line(s);
    s->flags |= KEL_CODE_BRANCH_DROPPED;
  }
  put("_BRANCH_ = -1;");
  kel_code_end_line(s);
  if (pf.policy == KEL_MV_DISTRIBUTE) {
    if (!(s->flags & KEL_CODE_PBRANCH_DROPPED)) {
      put(" DROP _SYL_PBRANCH_;");
      kel_code_end_line(s);
      s->flags |= KEL_CODE_PBRANCH_DROPPED;
    }
    put("_SYL_PBRANCH_ = 1;");
    kel_code_end_line(s);
  }
  if (rules > 1 && single && pf.kind == KEL_RULE_NOMINAL && !(s->flags & KEL_CODE_SURR_DROPPED)) {
    put(" DROP _SYL_SURR_;");
    kel_code_end_line(s);
    s->flags |= KEL_CODE_SURR_DROPPED;
  }
  for (int32_t r = 0; r < rules; ++r) {
    const KelRule *rule = primary;
    if (r > 0) {
      void *block = nullptr;
      rc = kel155(node, KEL_SUB_SURROGATES, r, &block);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0 || block == nullptr) continue;
      rule = static_cast<const KelRule *>(block);
    }
    RuleFacts f;
    if ((rc = facts_of(ctx, rule, &f)) != 0) return rc;
    // When one branch is tested, -1 after the primary rule may mean a missing input or simply
    // another branch. Surrogates may act only in the first case, so their code is wrapped in a
    // test of the primary input. When every branch is tested, _BRANCH_ below 0 is enough to tell.
    if (r == 1 && single) {
      if (pf.kind != KEL_RULE_NOMINAL) {
        put(" IF MISSING(");
        var(pf);
        put(") THEN DO; ");
        kel_code_end_line(s);
      } else {
        // A nominal primary is also unusable when its value is a category found in none of its
        // branches. _SYL_SURR_ gathers both reasons, since the NOTIN test needs a formatted value
        // that must be computed first.
        put("_SYL_SURR_ = 0; ");
        kel_code_end_line(s);
        put(" IF MISSING(");
        var(pf);
        put(") THEN _SYL_SURR_ = 1; ");
        kel_code_end_line(s);
        if ((rc = kel_code_format(ctx, s, primary)) != 0) return rc;
        xps("IF _SYLFMT_%i NOTIN (", pf.fmt);
        kel_code_end_line(s);
        kel_code_open_level(s);
        if ((rc = kel_code_rule_other_cat(ctx, s, primary, -1)) != 0) return rc;
        kel_code_end_line(s);
        put(") THEN _SYL_SURR_ = 1; ");
        kel_code_end_line(s);
        kel_code_close_level(s);
        put("IF _SYL_SURR_ NE 0 THEN DO; ");
        kel_code_end_line(s);
      }
      kel_code_open_level(s);
    }
    if (r >= 1) {
      // A surrogate is tried only while no earlier rule has decided and its own input is present,
      // so the order of the surrogates is their priority.
      put("IF _BRANCH_ LT 0 AND NOT MISSING(");
      var(f);
      put(") THEN DO;");
      kel_code_end_line(s);
      kel_code_open_level(s);
    }
    const int32_t from = single ? branch : 1;
    const int32_t to = single ? branch : f.branches;
    // This stays true until a branch has really been written, so an ELSE IF always has an IF
    // before it. It also keeps the format statement ahead of the chain, as a statement between END
    // and ELSE would break it.
    bool first = true;
    for (int32_t b = from; b <= to; ++b) {
      // A surrogate's own branch numbers are the primary's: its map sends each interval there.
      if (first && (rc = kel_code_format(ctx, s, rule)) != 0) return rc;
      const int32_t depth0 = s->depth, excess0 = s->excess;
      put(first ? "IF " : "ELSE IF ");
      kel_code_open_level(s);
      rc = kel_code_rule(ctx, s, rule, b);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc > 1) return rc;
      // The used count is reset to drop the pending IF, and levels are closed until depth and
      // excess are back at their saved values, so the next branch starts with the same indent.
      if (rc == 1) {
        // Nothing to test for this branch: the words begun are taken back.
        s->writer->line->used = 0;
        while (s->depth > depth0 || s->excess > excess0) kel_code_close_level(s);
        if (single) break;
        continue;
      }
      xps(" _BRANCH_ = %4i; ", b);
      kel_code_end_line(s);
      put("END; ");
      kel_code_end_line(s);
      // The 0 is needed to stop later surrogates, which run only below 0. The primary rule gets no
      // such ELSE, because its -1 must stay for the surrogates to act on.
      if (r >= 1 && single) {
        put("ELSE _BRANCH_ = 0;");
        kel_code_end_line(s);
      }
      kel_code_close_level(s);
      first = false;
    }
    if (r >= 1) {
      kel_code_close_level(s);
      put("END;");
      kel_code_end_line(s);
      // A formatted value computed inside the block may not have been computed at all: later
      // code computes it again.
      if (s->cache != nullptr) std::memset(s->cache, 0, sizeof(int32_t) * static_cast<size_t>(s->cache_size));
    }
  }
  if (single && rules > 1) {
    kel_code_close_level(s);
    put("END;");
    kel_code_end_line(s);
  }
  if (!single) {
    int32_t mb = -1;
    rc = kel101(primary, &mb);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) return DSUP_TRACE(1);
    // Whatever is still undecided after the last rule, including an unknown category, goes to the
    // missing-value branch. When one branch is tested, the -1 or 0 is left as it is.
    xps("IF _BRANCH_ LT 0 THEN _BRANCH_ = %4i; ", mb);
    kel_code_end_line(s);
    kel_code_end_line(s);
  }
  return 0;
}

// Opens a DO block that skips the tree's code once _SYL_BADF_ or its array element is set. The
// block and its indent level are still open on return, and the flag prevents a second one from
// being nested inside.
int kel_code_badf_ifnot(KelContext *, KelScoreCodeState *s, int32_t, KelNode *node) {
  if (s->model_kind != KEL_KIND_BOOST || (s->flags & KEL_CODE_GUARD_OPEN)) return 0;
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (s->badf_vec_length < 1 || s->trees_per_iteration < 2) {
    put("IF _SYL_BADF_ EQ 0 THEN DO; ");
  } else {
    // Trees take the array elements in turn, counted from 1: with 3 trees per iteration, plant 7
    // uses element 2.
    xps("IF %*s[%i] EQ 0 THEN DO; ", s->badf_vec_length, s->badf_vec, x->plant % s->trees_per_iteration + 1);
  }
  kel_code_end_line(s);
  kel_code_open_level(s);
  s->flags |= KEL_CODE_GUARD_OPEN;
  return 0;
}
