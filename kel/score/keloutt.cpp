// Node text lines: a node described in short fixed-width lines (its identifier, its number of
// observations, a percentage per target level or the average, standard deviation and average
// profit or loss), their labels, and the name of the input that splits the node.
#define DSUP_MODULE "keloutc"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelout.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint64_t INTERVAL_TARGET = 0x1000;
// One set bit of DECISION_VALUES in flag_word1 is enough to add the profit line; LOSSES is tested
// in flag_word3 and changes only that line's label.
constexpr uint32_t DECISION_VALUES = 0x8d00, LOSSES = 0x200000;
constexpr int32_t LABEL_WIDTH = 8;

// The factors are fetched through kel506 only when asked for; kel813 passes null and needs the
// level count alone.
int class_count(KelContext *ctx, int32_t *levels, double **factors) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *ct = static_cast<KelClassTarget *>(cap);
  if (factors == nullptr) {
    rc = kel505(ct, levels, nullptr, nullptr);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  rc = kel506(ct, levels, nullptr, nullptr, factors, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int parameters(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Copies at most length characters and writes no terminator. The caller has blanked the
// destination, so PROFIT in a field of 8 gives 6 copied characters, two blanks behind them and a
// written count of 6.
void copy_cut(const char *text, int32_t length, char *destination, int32_t *written) {
  const int32_t n = std::min(static_cast<int32_t>(std::strlen(text)), length);
  std::memcpy(destination, text, static_cast<size_t>(n));
  if (written != nullptr) *written = n;
}

// A number in "%7g" or another format; a missing value as ".".
int number_text(char *out, size_t room, const char *format, double x) {
  if (wzmis(x)) return std::snprintf(out, room, " %7s", ".");
  return std::snprintf(out, room, format, x);
}

}  // namespace

int kel813(KelContext *ctx, int32_t *lines, int32_t *second) {
  if (second != nullptr) *second = 1;
  if (lines == nullptr) return 0;
  int rc = 0;
  if (ctx->model_flags & INTERVAL_TARGET) {
    KelTgen *g = nullptr;
    if ((rc = parameters(ctx, &g)) != 0) return rc;
    *lines = (g->flag_word1 & DECISION_VALUES) ? 5 : 4;
    return 0;
  }
  int32_t levels = 0;
  if ((rc = class_count(ctx, &levels, nullptr)) != 0) return rc;
  *lines = 2 + levels;
  return 0;
}

// Fills stats so that entry i belongs to line i, which is how kel812 reads it. Capacity counts
// doubles and is checked against kel813 before the first write, so a short array fails with 379
// and stays untouched.
int kel815(KelContext *ctx, int32_t id, int32_t capacity, int32_t *count, double *stats) {
  int32_t lines = 0;
  int rc = kel813(ctx, &lines, nullptr);
  if (rc != 0) return rc;
  if (capacity < lines) return DSUP_RAISE(379);
  void *cap = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap)) != 0) return DSUP_TRACE(rc);
  auto *node = static_cast<KelNode *>(cap);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  void *stats_cap = nullptr;
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats_cap)) != 0) return DSUP_TRACE(rc);
  stats[0] = x->node_id;
  stats[1] = x->train_count;
  if (ctx->model_flags & INTERVAL_TARGET) {
    double mean = 0, msd = 0;
    rc = kel340(static_cast<KelIntervalNodeStats *>(stats_cap), nullptr, &mean, &msd, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    stats[2] = mean;
    // msd is a squared quantity, so its root goes on the line: 6.25 becomes 2.5. A missing or zero
    // value is passed on as it is.
    stats[3] = !wzmis(msd) && msd > 0 ? std::sqrt(msd) : msd;
    *count = 4;
    if (lines == 5) {
      stats[4] = x->train_profit;
      *count = 5;
    }
    return 0;
  }
  int32_t levels = 0;
  double *factors = nullptr;
  if ((rc = class_count(ctx, &levels, &factors)) != 0) return rc;
  double *counts = nullptr;
  if ((rc = kel493(static_cast<KelClassNodeStats *>(stats_cap), &counts, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  for (int32_t k = 0; k < levels; ++k) stats[2 + k] = counts[k] * factors[k];
  *count = levels + 2;
  return 0;
}

int kel814(KelContext *ctx, int32_t line, int32_t short_length, char *short_text, int32_t *short_written,
           int32_t long_length, char *long_text, int32_t *long_written) {
  // Blanking both fields first means that a return before the copies leaves blanks, not old text.
  if (short_text != nullptr) std::memset(short_text, ' ', static_cast<size_t>(std::max(short_length, 0)));
  if (long_text != nullptr) std::memset(long_text, ' ', static_cast<size_t>(std::max(long_length, 0)));
  const char *brief = nullptr, *full = nullptr;
  // Declared outside the branches because brief and full may point into it until the copies at the
  // end.
  char level[256];
  if (line == 0) {
    brief = "NODE";
    full = "Node ID";
  } else if (line == 1) {
    brief = "N";
    full = "N Observations";
  } else if (ctx->model_flags & INTERVAL_TARGET) {
    KelTgen *g = nullptr;
    int rc = parameters(ctx, &g);
    if (rc != 0) return rc;
    const bool loss = (g->flag_word3 & LOSSES) != 0;
    switch (line) {
      case 2: brief = "AVE", full = "Average"; break;
      case 3: brief = "SD", full = "Standard Deviation"; break;
      case 4: brief = loss ? "LOSS" : "PROFIT", full = loss ? "Average loss" : "Average profit"; break;
      default: return 0;
    }
  } else {
    int32_t v = 0;
    void *table = nullptr;
    int rc = kel653(ctx->variable_set, 2, &v);
    if (rc == 0) rc = kel647(ctx->variable_set, v, &table);
    if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
    std::memset(level, ' ', sizeof level);
    if ((rc = kel_score_level_text(static_cast<KelLevelTable *>(table), line - 2, sizeof level - 1, level)) != 0)
      return rc;
    level[wzstrip(level, sizeof level - 1)] = '\0';
    brief = full = level;
  }
  if (short_text != nullptr) copy_cut(brief, short_length, short_text, short_written);
  if (long_text != nullptr) copy_cut(full, long_length, long_text, long_written);
  return 0;
}

int kel812(KelContext *ctx, int32_t line, const double *stats, int32_t length, char *destination, int32_t *written) {
  std::memset(destination, ' ', static_cast<size_t>(std::max(length, 0)));
  char label[LABEL_WIDTH];
  int rc = kel814(ctx, line, LABEL_WIDTH, label, nullptr, 0, nullptr, nullptr);
  if (rc != 0) return rc;
  char text[64];
  int result = 0;
  if (line == 0) {
    const double id = stats[0];
    // A missing or NaN identifier has no defined conversion to an integer, so the largest long
    // long is printed in its place.
    const long long n = wzmis(id) || std::isnan(id) ? LLONG_MAX : static_cast<long long>(id);
    std::snprintf(text, sizeof text, " %7lli", n);
  } else if (line == 1) {
    number_text(text, sizeof text, " %7.0f", stats[1]);
  } else if (ctx->model_flags & INTERVAL_TARGET) {
    number_text(text, sizeof text, " %7g", stats[line]);
  } else {
    const double n = stats[1];
    double percent = 0;
    // The negated test also catches NaN. A node with fewer than 0.5 observations shows 0.0% and
    // the call returns 1, but the line is still written, so 1 is not a failure here.
    if (!(n >= 0.5)) result = 1;
    else percent = 100 * stats[line] / n;
    std::snprintf(text, sizeof text, "  %5.1f%%", percent);
  }
  std::string_view t(text);
  const int32_t total = LABEL_WIDTH + 1 + static_cast<int32_t>(t.size());
  std::string out(label, LABEL_WIDTH);
  out += ":";
  out += t;
  const int32_t n = std::min(total, length);
  std::memcpy(destination, out.data(), static_cast<size_t>(std::max(n, 0)));
  if (written != nullptr) *written = n;
  return result;
}

// A node without children has no split to name: the field stays blank, written stays 0 and the
// call succeeds. The name's length goes to a local first, so written also stays 0 on an error.
int kel811(KelContext *ctx, int32_t id, int32_t length, char *destination, int32_t *written) {
  std::memset(destination, ' ', static_cast<size_t>(std::max(length, 0)));
  if (written != nullptr) *written = 0;
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *node = static_cast<KelNode *>(cap);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  if (x->child_count <= 0) return 0;
  void *rule = nullptr;
  if ((rc = kel155(node, KEL_SUB_RULES, 0, &rule)) != 0) return DSUP_TRACE(rc);
  int32_t input = 0;
  if ((rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  int32_t n = 0;
  if ((rc = kel663(ctx->variable_set, input, length, &n, destination, 0, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  if (written != nullptr) *written = n;
  return 0;
}
