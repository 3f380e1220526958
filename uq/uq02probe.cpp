// Library 02's probe texts: the lines shown when the user points at a node, one list per node with
// NODEID and TEXT items: what the node holds (its statistics lines and its splitting variable), and
// how the data reached it (the branch of its parent's primary rule that defines it).
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kel/score/kelout.h"
#include "kel/kel.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr int32_t kStatsWidth = 64;
constexpr int32_t kNameWidth = 7;      // the splitting variable's name in the SPLIT line
// Ten columns of heading plus the kNameWidth columns of the name; change the two together.
constexpr int32_t kSplitLine = 17;     // "SPLIT   : " and the name
constexpr int32_t kTextWidth = 23;     // an input's name or label, a level's text
// With the 7-character prefix and one blank, a category of 22 fills a line to exactly kValueLine,
// so the first category of a line fits without a check.
constexpr int32_t kCategoryWidth = 22; // the longest category text shown
constexpr size_t kValueLine = 30;      // the longest line of categories
constexpr int kValueLines = 5;
enum : int32_t { kNominal = 0, kOrdinal = 1, kInterval = 2 };

int put_line(StringList *sub, const std::string &line) {
  return kel02_put_text(sub, "TEXT", line.data(), static_cast<int32_t>(line.size()));
}

// The frame of both methods: the result list cleared, the selection walked, a list per node.
template <typename F>
int each_node(UqCall *call, UqInstance *inst, F per_node) {
  StringList *result = nullptr, *selection = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_list(&result), uq_list(&selection)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && result == nullptr) rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, result);
  // Called once for the whole request; the loop over nodes is in walk. uq_end is left to the
  // method, which can then release its own memory first.
  if (rc == 0) rc = per_node(ctx, result, selection);
  return rc;
}

template <typename F>
int walk(KelContext *ctx, StringList *result, StringList *selection, F fill) {
  return kel02_each_node(ctx, result, selection,
                         [&](StringList *sub, int32_t id, KelNode *, KelNgen *x) { return fill(sub, id, x); });
}

// Trailing blanks go before the width is applied, so they don't use up the columns.
std::string cut(const char *text, int32_t length, int32_t width) {
  length = wzstrip(text, length);
  return std::string(text, static_cast<size_t>(length < width ? length : width));
}

// The number is left-justified in at least 7 columns with six significant digits: 2.5 is followed
// by four blanks, and 1234567 becomes 1.23457e+06.
std::string number_line(const char *prefix, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%-7g", prefix, value);
  return text;
}

int level_text(KelLevelTable *table, double code, std::string *out) {
  const char *text = nullptr;
  int32_t length = 0;
  int rc = kel612(table, code, &text, &length);
  if (rc != 0) return DSUP_TRACE(rc);
  *out = cut(text, length, kTextWidth);
  return 0;
}

// The category lines of branch w (from 1) of a nominal rule; complete is false when a category was
// left out for its length or for want of room.
int category_lines(KelLevelTable *table, const KelRule *rule, int32_t w, StringList *sub, bool *any, bool *complete) {
  int32_t branches = 0, first = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  int rc = DSUP_TRACE(kel112(rule, &branches, &first, &counts, &codes));
  if (rc != 0) return rc;
  int32_t at = 0;
  // The codes of all branches lie end to end, so the counts of the earlier branches give the
  // start. With counts 2, 3, 1 and w = 3, at becomes 5 and n is 1. A w beyond the last branch gets
  // n = 0, hence no categories.
  for (int32_t b = 0; b + 1 < w && b < branches; ++b) at += counts[b];
  const int32_t n = w <= branches ? counts[w - 1] : 0;
  *any = n > 0;
  *complete = true;
  std::string line = "VALUE: ";
  bool used = false;
  int lines = 0;
  for (int32_t k = 0; k < n && rc == 0; ++k) {
    const char *text = nullptr;
    int32_t length = 0;
    if ((rc = kel612(table, codes[at + k], &text, &length)) != 0) return DSUP_TRACE(rc);
    length = wzstrip(text, length);
    // The loop goes on after a category that is too long, since later, shorter ones may still fit.
    if (length > kCategoryWidth || lines == kValueLines) {
      *complete = false;
      continue;
    }
    if (used && line.size() + 1 + static_cast<size_t>(length) > kValueLine) {
      rc = put_line(sub, line);
      line = "     : ";
      used = false;
      // After the fifth line the category in hand is dropped too. With used false, nothing is left
      // over to be written after the loop.
      if (++lines == kValueLines) {
        *complete = false;
        continue;
      }
    }
    line += ' ';
    line.append(text, static_cast<size_t>(length));
    used = true;
  }
  if (rc == 0 && used) rc = put_line(sub, line);
  return rc;
}

// The split lines of node id, a child of parent x's primary rule.
int split_lines(KelContext *ctx, StringList *sub, int32_t id, const KelNgen *parent, KelNode *parent_node) {
  void *r = nullptr;
  int rc = DSUP_TRACE(kel155(parent_node, KEL_SUB_RULES, 0, &r));
  const auto *rule = static_cast<const KelRule *>(r);
  int32_t kind = 0, variable = 0, branches = 0;
  if (rc == 0) rc = DSUP_TRACE(kel103(rule, &kind, nullptr, &variable, &branches, nullptr, nullptr));
  // The children of a node have consecutive ids, so the distance from the first child gives the
  // branch: with first child 4, node 6 is branch 3.
  const int32_t w = id - parent->first_child_id + 1;
  char name[256], label[256];
  int32_t name_length = 0, label_length = 0;
  if (rc == 0)
    rc = DSUP_TRACE(kel663(ctx->variable_set, variable, sizeof name, &name_length, name, sizeof label, &label_length,
                           label));
  if (rc == 0) {
    // The label is preferred; one that is blank or empty gives way to the variable's name.
    const bool labelled = wzstrip(label, label_length) > 0;
    rc = put_line(sub, "INPUT: " + (labelled ? cut(label, label_length, kTextWidth) : cut(name, name_length, kTextWidth)));
  }
  if (rc != 0) return rc;
  // Only the nominal case can clear this; interval and ordinal branches are described in full by
  // their bounds.
  bool complete = true;
  auto alone = [&](const char *line) { return put_line(sub, line); };
  if (kind == kInterval || kind == kOrdinal) {
    int32_t n = 0;
    const double *cuts = nullptr;
    if ((rc = DSUP_TRACE(kel118(rule, &n, &cuts, nullptr))) != 0) return rc;
    // c(k) for k from 1; beyond the cut points it reads as missing.
    auto c = [&](int32_t k) { return k >= 1 && k <= n ? cuts[k - 1] : dsup_missing(); };
    KelLevelTable *table = nullptr;
    if (kind == kInterval) {
      char relation[8] = {};
      int32_t relation_length = 0;
      if ((rc = DSUP_TRACE(kel117(rule, nullptr, relation, &relation_length, 0, nullptr, nullptr))) != 0) return rc;
      // This relation marks a split on missingness alone: branch 1 takes every value present, and
      // the cut points are not looked at.
      if (relation_length > 0 && relation[0] == '*')
        return alone(w == 1 ? "VALUE: ALL EXCEPT MISSING" : "VALUE: MISSING ONLY");
    } else {
      void *t = nullptr;
      if ((rc = DSUP_TRACE(kel647(ctx->variable_set, variable, &t))) != 0) return rc;
      table = static_cast<KelLevelTable *>(t);
      // For an ordinal input, a missing first cut point marks the same split on missingness.
      if (w == 1 && wzmis(c(1))) return alone("VALUE: ALL EXCEPT MISSING");
    }
    // A missing cut point below the last branch means that this branch holds nothing but missing
    // values. This must come before the FROM line, which would otherwise print the missing cut
    // point as a bound.
    if (w == branches && wzmis(c(w - 1))) return alone("VALUE: MISSING ONLY");
    std::string text;
    if (w == 1) {
      rc = put_line(sub, "FROM : (No lower bound)");
    } else if (kind == kInterval) {
      rc = put_line(sub, number_line("FROM : ", c(w - 1)));
    } else if ((rc = level_text(table, c(w - 1), &text)) == 0) {
      rc = put_line(sub, "FROM : " + text);
    }
    if (rc != 0) return rc;
    // The last but one branch is also open above when the last takes only missing values. With
    // three branches and cut points 10 and missing, branch 1 ends at 10, branch 2 runs from 10
    // with no upper bound, and branch 3 has already returned as missing only.
    if (w == branches || (w == branches - 1 && wzmis(c(w)))) {
      rc = put_line(sub, "TO   : (No upper bound)");
    } else if (kind == kInterval) {
      rc = put_line(sub, number_line("TO   : ", c(w)));
    } else if ((rc = level_text(table, c(w) - 1, &text)) == 0) {
      // An ordinal cut point is the code of the first level of the next branch, so the level
      // before it closes this one: a cut at 3 shows level 2 as TO here and level 3 as FROM in the
      // next branch. Interval branches show the cut point itself on both sides.
      rc = put_line(sub, "TO   : " + text);
    }
  } else if (kind == kNominal) {
    void *t = nullptr;
    if ((rc = DSUP_TRACE(kel647(ctx->variable_set, variable, &t))) != 0) return rc;
    bool any = false;
    rc = category_lines(static_cast<KelLevelTable *>(t), rule, w, sub, &any, &complete);
    // A nominal branch without a single category can only receive missing values; returning here
    // keeps the ALSO line from repeating that.
    if (rc == 0 && !any) return alone("VALUE: MISSING ONLY");
  } else {
    // For any other kind of rule the INPUT line stands alone.
    return 0;
  }
  if (rc != 0) return rc;
  // The branch of the missing values says so.
  int32_t missing_branch = 0;
  if ((rc = kel101(rule, &missing_branch)) != 0) return DSUP_TRACE(rc);
  // Reached only by branches that also take values present, since the missing-only cases returned
  // earlier. "AND OTHERS" tells the user that some categories of the branch were not listed.
  if (w == missing_branch) rc = put_line(sub, complete ? "ALSO : MISSING VALUES" : "ALSO : MISSING VALUES AND OTHERS");
  return rc;
}

}  // namespace

int kel02_GET_PROBE_STATS_(UqCall *call, UqInstance *inst) {
  // Held outside the lambda so that the one release after the walk covers every way out of it,
  // including a node that fails halfway.
  double *stats = nullptr;
  int rc = each_node(call, inst, [&](KelContext *ctx, StringList *result, StringList *selection) {
    int32_t lines = 0;
    int r = kel813(ctx, &lines, nullptr);
    if (r != 0) return DSUP_TRACE(r);
    if (lines < 1) return DSUP_RAISE(388);
    const int64_t bytes = 8 * static_cast<int64_t>(lines);
    stats = static_cast<double *>(dsup_alloc(bytes));
    if (stats == nullptr) return DSUP_NOMEM(bytes);
    // One block of doubles, sized by the line count, serves all nodes: kel815 refills it for each
    // node before kel812 formats the lines from it.
    return walk(ctx, result, selection, [&](StringList *sub, int32_t id, const KelNgen *) {
      int32_t filled = 0;
      int q = kel815(ctx, id, lines, &filled, stats);
      if (q != 0) return DSUP_TRACE(q);
      char buffer[kStatsWidth];
      for (int32_t i = 0; i < lines; ++i) {
        int32_t written = 0;
        q = kel812(ctx, i, stats, kStatsWidth, buffer, &written);
        // A class line of a node of almost no rows is left out.
        if (q == 1) continue;
        if (q != 0) return DSUP_TRACE(q);
        if ((q = kel02_put_text(sub, "TEXT", buffer, written)) != 0) return q;
      }
      // The last statistics line is still in the buffer. Blanking it supplies the gaps in the
      // heading and the padding after the name, as the line is sent at its fixed width: AGE gives
      // "SPLIT   : AGE" and four blanks.
      std::memset(buffer, ' ', sizeof buffer);
      int32_t written = 0;
      if ((q = kel811(ctx, id, kNameWidth, buffer + 10, &written)) != 0) return DSUP_TRACE(q);
      // A node for which no name is written gets no SPLIT line.
      if (written <= 0) return 0;
      std::memcpy(buffer, "SPLIT", 5);
      buffer[8] = ':';
      return kel02_put_text(sub, "TEXT", buffer, kSplitLine);
    });
  });
  if (stats != nullptr) dsup_free(stats);
  return uq_end(call, rc);
}

int kel02_GET_PROBE_SPLITS_(UqCall *call, UqInstance *inst) {
  int rc = each_node(call, inst, [&](KelContext *ctx, StringList *result, StringList *selection) {
    return walk(ctx, result, selection, [&](StringList *sub, int32_t id, const KelNgen *x) {
      char line[66];
      std::snprintf(line, sizeof line, "NODE : %-8li", static_cast<long>(id));
      int q = put_line(sub, line);
      if (q != 0) return q;
      // The root has no parent rule to describe, so it must leave before the parent is looked up.
      if (x->parent_id == 0) return put_line(sub, "NODE CONTAINS ALL THE DATA");
      void *capsule = nullptr;
      KelNgen *p = nullptr;
      if ((q = DSUP_TRACE(kel183(ctx->tree, x->parent_id, &capsule))) != 0) return q;
      if ((q = DSUP_TRACE(kel160(static_cast<KelNode *>(capsule), &p))) != 0) return q;
      // Only the parent's split is described, not the whole path from the root; the capsule passed
      // on is the parent's, because the rule is stored there and not in the child.
      return split_lines(ctx, sub, id, p, static_cast<KelNode *>(capsule));
    });
  });
  return uq_end(call, rc);
}
