// Readers of the model-wide groups of a saved model: the PARAMETERS group (-5), the plants (-10),
// the subtree sequence (-7) and the variable importance (-3).
#define DSUP_MODULE "kelminp"
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelvrnk.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelmbud.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Below 2 to the power 53 a double holds each whole number exactly, so a seed under this limit
// reads back without rounding.
constexpr double kTwo53 = 9007199254740992.0;
// Bits of flag_word1. The assessment measures 2 and 3 are kept only when at least one of them is
// set.
constexpr uint32_t kDecisionBits = 0x8F00;
constexpr uint64_t kIntervalTarget = 0x1000;
// Bit of overview_flags saying that the tree has variable importance, which is held in slot -2.
constexpr uint32_t kTrovImportance = 0x10;

bool present(double x) { return !wzmis(x); }
// Traces codes up to 3, negative ones included, and returns higher ones as they are: 302 comes
// back as 302 with no further trace.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Reads one row after another, each label test passing the same row on when it does not match.
using Rows = KelMinRows;

// A setter of the parameter block: a present value only.
int set_parameter(KelContext *ctx, int id, double value) {
  // A missing value is no error: the parameter keeps what it had.
  if (!present(value)) return 0;
  return pass(kel716(ctx, id, value));
}

bool class_target(const KelContext *ctx) { return !(ctx->model_flags & kIntervalTarget); }

// The older assessment measures, converted as the stream's version says.
int32_t convert_measure(const KelContext *ctx, const KelTgen *g, int32_t m) {
  // In an old stream 3 becomes 5 for a class target and 6 otherwise, while 1 becomes 3 when
  // decision bits are set. The else keeps that new 3 from being converted again. In streams of all
  // versions 0 becomes 5, and 4 becomes 5 or 6 by the target.
  const bool old = (ctx->run_flags & (KEL_RUN_VERSION3 | KEL_RUN_VERSION4)) != 0;
  if (old) {
    if (m == 3) m = class_target(ctx) ? 5 : 6;
    else if (m == 1 && (g->flag_word1 & kDecisionBits)) m = 3;
  }
  if (m == 0) m = 5;
  if (m == 4) m = class_target(ctx) ? 5 : 6;
  return m;
}

// Recognises the model kind by its label, checks and stores the values of that row, then takes the
// extra rows some kinds carry. On success the reader stands on the first row that is not part of
// the kind.
int kind_row(KelContext *ctx, KelTgen *g, Rows &r) {
  static const struct {
    const char *label;
    int32_t kind;
  } kKinds[] = {{"BAGGING", 0}, {"FOREST", 8}, {"GROUPING FOREST", 5}, {"GATM", 6},          {"GRADIENT BOOST", 1},
                {"PLR", 10},    {"RULE INDUCTION", 2}, {"WOE GROUPING", 7}, {"OPTION TREE", 3}};
  g->model_kind = KEL_KIND_TREE;
  int32_t kind = -1;
  for (const auto &k : kKinds)
    if (r.is(k.label)) {
      kind = k.kind;
      break;
    }
  // No kind matched: the model stays a plain tree and the row is not consumed, so the caller tests
  // the same row against its next label.
  if (kind < 0) return 0;
  int rc = 0;
  switch (kind) {
    case 6:
      if (!present(r.x())) return DSUP_RAISE(302);
      g->gatm_parameter = r.x();
      break;
    case 1:
      // The shrinkage must lie above 0 and at most at 1. The selected iteration may be -1, and its
      // upper bound fits the 16-bit field.
      if (!present(r.x()) || !(r.x() > 0 && r.x() <= 1) || !present(r.y()) || !(r.y() >= -1 && r.y() <= 32767))
        return DSUP_RAISE(302);
      g->shrinkage = r.x();
      g->selected_iteration = static_cast<int16_t>(r.y());
      break;
    case 10:
      if ((rc = set_parameter(ctx, 97, r.x())) != 0 || (rc = set_parameter(ctx, 96, r.y())) != 0) return rc;
      break;
    case 2:
      if (!present(r.x()) || !(r.x() > 0) || !present(r.y()) || !(r.y() > 0)) return DSUP_RAISE(302);
      g->rule_induction_58 = r.x();
      g->rule_induction_57 = r.y();
      break;
    case 3:
      if (!present(r.y()) || !(r.y() > 0)) return DSUP_RAISE(302);
      if ((rc = set_parameter(ctx, 32, r.y())) != 0) return rc;
      break;
    default: break;
  }
  // Set after the row's values have passed, so a refused row leaves the kind at plain tree.
  g->model_kind = kind;
  if ((rc = r.next()) != 0) return rc;
  if (kind == 10) {
    // The iterations row is required for this kind, while the NWAY row after it may be absent.
    if (!r.is("PLR ITERATIONS")) return DSUP_RAISE(302);
    if ((rc = set_parameter(ctx, 91, r.x())) != 0 || (rc = set_parameter(ctx, 98, r.y())) != 0) return rc;
    if ((rc = r.next()) != 0) return rc;
    if (r.is("PLR NWAY")) {
      if ((rc = set_parameter(ctx, 100, r.x())) != 0 || (rc = r.next()) != 0) return rc;
    }
  } else if (kind == 2 && r.is("RIP NONEVENT")) {
    if (!present(r.x()) || !(r.x() > 0)) return DSUP_RAISE(302);
    g->rule_induction_59 = r.x();
    if ((rc = r.next()) != 0) return rc;
  } else if (kind == 3) {
    if (!r.is("OPTION WORTH") || !present(r.x()) || !(r.x() >= 0)) return DSUP_RAISE(302);
    if ((rc = set_parameter(ctx, 34, r.x())) != 0 || (rc = r.next()) != 0) return rc;
    if (r.is("OPTION MAXRULES")) {
      const double n = r.x();
      // The limit of 6 is the size of the entries array below.
      if (!present(n) || !(n > 0) || n > 6) return DSUP_RAISE(302);
      const int32_t count = static_cast<int32_t>(n);
      double entries[6] = {0, 0, 0, 0, 0, 0};
      int32_t filled = 0;
      entries[filled++] = r.y();
      if ((rc = r.next()) != 0) return rc;
      // The first row gives the count and entry 0, later rows up to two entries each. For a count
      // of 4 the second row gives entries 1 and 2, and the third gives entry 3 in X, its Y being
      // left alone. A missing Y adds nothing and the next row goes on.
      while (r.is("OPTION MAXRULES") && filled < count) {
        if (!present(r.x()) || !(r.x() > 0 && r.x() <= kIdLimit)) return DSUP_RAISE(302);
        entries[filled++] = r.x();
        if (filled < count && present(r.y())) {
          if (!(r.y() > 0 && r.y() <= kIdLimit)) return DSUP_RAISE(302);
          entries[filled++] = r.y();
        }
        if ((rc = r.next()) != 0) return rc;
      }
      // A run cut before its entries are filled is no vector.
      if (filled < count) return DSUP_RAISE(302);
      if ((rc = KelInitSetNumericVector(ctx, 401, count, entries)) != 0) return pass(rc);
    }
  }
  return 0;
}

// CUTOFF rows: the level count, then the cutoffs two to a row (one in Y for version 2).
int cutoff_rows(KelContext *ctx, KelTgen *g, Rows &r, int32_t version) {
  const double n = r.x();
  if (!present(n) || !(n > 0 && n <= 32767)) return DSUP_RAISE(302);
  const int32_t count = static_cast<int32_t>(n);
  int rc = kel734(ctx, count);
  if (rc != 0) return pass(rc);
  // The cutoffs are written straight into the array of the parameter block, so its presence and
  // size are tested after kel734 and before the first write.
  if (g->level_values == nullptr || g->level_value_count < count) return DSUP_RAISE(302);
  double *c = g->level_values;
  bool any = false;
  auto put = [&](int32_t i, double v) {
    c[i] = v;
    if (present(v)) any = true;
  };
  // In version 2 each row, the first included, gives one cutoff in Y, so three cutoffs take three
  // rows.
  if (version == 2) {
    for (int32_t i = 0; i < count; ++i) {
      if (!r.is("CUTOFF")) return DSUP_RAISE(302);
      put(i, r.y());
      if ((rc = r.next()) != 0) return rc;
    }
  } else {
    // Y of the count row is already the first cutoff. Four cutoffs take three rows: the count with
    // cutoff 0, then cutoffs 1 and 2, then cutoff 3 in X.
    put(0, r.y());
    if ((rc = r.next()) != 0) return rc;
    for (int32_t i = 1; i < count;) {
      if (!r.is("CUTOFF")) return DSUP_RAISE(302);
      put(i++, r.x());
      if (i < count) put(i++, r.y());
      if ((rc = r.next()) != 0) return rc;
    }
  }
  // The bit says that at least one cutoff is present. It is cleared when all are missing, so an
  // earlier setting does not survive.
  if (any) g->flag_word3 |= 0x8;
  else g->flag_word3 &= ~0x8u;
  return 0;
}

}  // namespace

// Walks the rows in one fixed order. An optional row is taken if its label matches, otherwise the
// same row goes on to the next test. A row that is unknown or out of order therefore passes the
// optional tests and fails at the next required label, at the latest at END. A new row kind must
// be placed where the saved model has it.
int kel_min_param(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t version,
                  int32_t *high_id) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  Rows r{source, row, label};
  const double nodes = r.x(), leaves = r.y();
  // A bad node count has a code of its own, 316; the leaf count beside it gives 302.
  if (!present(nodes) || !(nodes >= 0) || !(nodes < kIdLimit)) return DSUP_RAISE(316);
  if (!present(leaves) || !(leaves >= 0) || !(leaves < kIdLimit)) return DSUP_RAISE(302);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
  overview->node_count = static_cast<int32_t>(nodes);
  overview->leaf_count = static_cast<int32_t>(leaves);
  if ((rc = r.next()) != 0) return rc;
  if (r.is("APP GROUPING")) {
    if ((rc = kel70b(ctx, 1)) != 0) return pass(rc);
    if ((rc = r.next()) != 0) return rc;
  }
  if ((rc = kind_row(ctx, g, r)) != 0) return rc;
  if (r.is("STOCHASTIC")) {
    if (!present(r.y()) || !(r.y() >= 0 && r.y() < kTwo53)) return DSUP_RAISE(302);
    if ((rc = set_parameter(ctx, 76, r.x())) != 0) return rc;
    // The range test above comes first because converting a negative double to an unsigned integer
    // is undefined.
    g->random_seed = static_cast<uint64_t>(r.y());
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("MORE FLAGS")) {
    if (!present(r.x()) || !(r.x() >= 0 && r.x() < kIdLimit) || !present(r.y()) || !(r.y() >= 0 && r.y() < kIdLimit))
      return DSUP_RAISE(302);
    g->flag_word2 = static_cast<uint32_t>(r.x());
    g->flag_word5 = static_cast<uint32_t>(r.y());
    if ((rc = r.next()) != 0) return rc;
  }
  // ROOTID: the root of plant 0 and the highest node id.
  if (!r.is("ROOTID") || !present(r.x()) || !(r.x() > -32768 && r.x() < kIdLimit) || !present(r.y()) ||
      !(r.y() < kIdLimit) || (nodes > 0 && !(r.y() > 0)))
    return DSUP_RAISE(302);
  overview->root_id = static_cast<int32_t>(r.x());
  // With a node count above 0 the highest id must be positive; a model without nodes may carry 0
  // here.
  g->largest_id = static_cast<int32_t>(r.y());
  if (high_id != nullptr) *high_id = g->largest_id;
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("MINSIZE")) return DSUP_RAISE(302);
  // A missing or nonpositive size is accepted and leaves the leaf size as it was.
  if (present(r.x()) && r.x() > 0) {
    if (r.x() > kIdLimit) return DSUP_RAISE(302);
    g->leaf_size = static_cast<int32_t>(r.x());
  }
  if (present(r.y()) && r.y() > 0) {
    if (!(r.y() < kIdLimit)) return DSUP_RAISE(302);
    if ((rc = set_parameter(ctx, 61, r.y())) != 0) return rc;
  }
  if ((rc = r.next()) != 0) return rc;
  // Missing passes this test, so each use below asks for presence before it stores. The upper
  // bound keeps the casts to 16 bits in range.
  auto small = [](double v) { return !present(v) || (v >= 0 && v < 32767); };
  if (!r.is("MAXDEPTH") || !small(r.x()) || !small(r.y())) return DSUP_RAISE(302);
  if (present(r.x())) g->maximum_depth = static_cast<int16_t>(r.x());
  if (present(r.y())) g->maximum_branches = static_cast<int16_t>(r.y());
  if ((rc = r.next()) != 0) return rc;
  // Either label sets the same parameter, 72.
  if (r.is("MAXGENERATIONS") || r.is("MAXNEWDEPTH")) {
    if ((rc = set_parameter(ctx, 72, r.x())) != 0 || (rc = r.next()) != 0) return rc;
  }
  if (!r.is("MAXSPLITS") || !small(r.x()) || !small(r.y())) return DSUP_RAISE(302);
  // Stored less one: a saved 5 becomes 4, and a saved 0 becomes -1.
  if (present(r.x())) g->rule_count_less_one = static_cast<int16_t>(r.x() - 1);
  if (present(r.y())) g->surrogate_count = static_cast<int16_t>(r.y());
  if ((rc = r.next()) != 0) return rc;
  if (r.is("WORTH")) {
    if (present(r.x())) {
      if (!(r.x() >= 0 && r.x() < kTwo53)) return DSUP_RAISE(302);
      g->worth = r.x();
    }
    // kel716 is called directly so that a missing Y reaches it too; set_parameter would drop it.
    if ((rc = pass(kel716(ctx, 9, r.y()))) != 0) return rc;
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("ALPHA")) {
    // Missing is allowed for both values and is stored as missing, unlike the WORTH row, where a
    // missing X changes nothing.
    if (present(r.x()) && !(r.x() >= 0 && r.x() <= 1)) return DSUP_RAISE(302);
    if (present(r.y()) && !(r.y() >= 0 && r.y() <= kTwo53)) return DSUP_RAISE(302);
    g->alpha = r.x();
    g->minimum_worth = r.y();
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("MISS")) {
    // Policy 10 means that there is nothing to set, so the setter is skipped; 5 is refused.
    int32_t policy = 10;
    kel_min_miss(label, &policy);
    if (policy == 5) return DSUP_RAISE(302);
    if (policy != 10 && (rc = kel715(ctx, policy)) != 0) return pass(rc);
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("PRICE")) {
    // The row matched PRICE, but the word after it must be one of these three; another word is
    // refused, not ignored.
    const int32_t price = r.is("PRICE CHEAPEST") ? 1 : r.is("PRICE HANDICAP") ? 2 : r.is("PRICE IGNORE") ? 3 : 0;
    if (price == 0) return DSUP_RAISE(302);
    if ((rc = kel720(ctx, price)) != 0) return pass(rc);
    if (present(r.x()) && r.x() > 0 && (rc = set_parameter(ctx, 73, r.x())) != 0) return rc;
    if ((rc = set_parameter(ctx, 51, r.y())) != 0) return rc;
    if ((rc = r.next()) != 0) return rc;
  }
  // The longer label is tested first, because the plain NODESAMPLE test would match this row too.
  if (r.is("NODESAMPLE ALL")) {
    if ((rc = kel717(ctx, 0x40000000)) != 0) return pass(rc);
    if ((rc = set_parameter(ctx, 6, r.y())) != 0 || (rc = r.next()) != 0) return rc;
  } else if (r.is("NODESAMPLE")) {
    if ((rc = set_parameter(ctx, 27, r.x())) != 0 || (rc = set_parameter(ctx, 6, r.y())) != 0 || (rc = r.next()) != 0)
      return rc;
  }
  if (r.is("NODEVSAMPLE")) {
    if ((rc = set_parameter(ctx, 29, r.x())) != 0 || (rc = set_parameter(ctx, 28, r.y())) != 0 || (rc = r.next()) != 0)
      return rc;
  }
  if (r.is("MINCATSIZE")) {
    if ((rc = set_parameter(ctx, 24, r.x())) != 0 || (rc = set_parameter(ctx, 79, r.y())) != 0 || (rc = r.next()) != 0)
      return rc;
  }
  if (r.is("REUSEVAR")) {
    if ((rc = set_parameter(ctx, 95, r.x())) != 0 || (rc = r.next()) != 0) return rc;
  }
  if (r.is("SPLITPRECISION")) {
    if ((rc = set_parameter(ctx, 81, r.x())) != 0 || (rc = r.next()) != 0) return rc;
  }
  if (r.is("GROUP METHOD")) {
    // Methods are small codes: anything else is no method.
    auto method = [](double v) { return present(v) && v >= 0 && v <= 6 && v == std::floor(v); };
    if (!method(r.x()) || !method(r.y())) return DSUP_RAISE(302);
    // Code 6 is accepted but not passed to the setter, so that method stays as it is. X goes to
    // selector 2 and Y to selector 1.
    if (r.x() != 6 && (rc = kel71g(ctx, 2, static_cast<int32_t>(r.x()))) != 0) return pass(rc);
    if (r.y() != 6 && (rc = kel71g(ctx, 1, static_cast<int32_t>(r.y()))) != 0) return pass(rc);
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("WOE ADJ")) {
    if ((rc = set_parameter(ctx, 82, r.x())) != 0 || (rc = r.next()) != 0) return rc;
  }
  // Streams of versions 0 to 6 must have both the counts and the weights. From version 7, or with
  // a negative version, either row may be absent, but weights are looked for only after counts.
  if (r.is("TOTALNOBS")) {
    auto total = [](double v) { return !present(v) || (v > 0 && v < kTwo53); };
    if (!total(r.x()) || !total(r.y())) return DSUP_RAISE(302);
    overview->train_count = r.x();
    overview->valid_count = r.y();
    if ((rc = r.next()) != 0) return rc;
    if (r.is("TOTALSUMW")) {
      if ((present(r.x()) && !(r.x() > 0)) || (present(r.y()) && !(r.y() > 0))) return DSUP_RAISE(302);
      overview->train_weight = r.x();
      overview->valid_weight = r.y();
      if ((rc = r.next()) != 0) return rc;
    } else if (version >= 0 && version < 7) {
      return DSUP_RAISE(302);
    }
  } else if (version >= 0 && version < 7) {
    return DSUP_RAISE(302);
  }
  // Seven bytes are compared, so whatever follows them in the label does not matter.
  if (label[0] == 'S' && std::memcmp(label, "SEQ GOO", 7) == 0) {
    if (!present(r.x()) || !(r.x() >= 0 && r.x() <= 10)) return DSUP_RAISE(302);
    g->assessment_measure = convert_measure(ctx, g, static_cast<int32_t>(r.x()));
    g->lift_depth = r.y();
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("SUBTREE")) {
    if (present(r.y()) && !(std::fabs(r.y()) <= kIdLimit)) return DSUP_RAISE(302);
    // The flags are a 32-bit word that may have been saved as a negative number. Going through
    // int64_t keeps its bits, as a negative double cannot be converted to unsigned directly: -1
    // gives 0xFFFFFFFF.
    uint32_t f = present(r.y()) ? static_cast<uint32_t>(static_cast<int64_t>(r.y())) : 0;
    // In version 2 the bit 0x8000 stands for measure 5, and the four bits 0xF000 are replaced by
    // 0x1000: 0x9001 becomes 0x1001.
    if (version == 2 && (f & 0x8000)) {
      g->assessment_measure = 5;
      f = (f & ~0xF000u) | 0x1000u;
    }
    // Versions 3 and 4 end up with exactly one of 0x20000 and 0x40000: the field is cleared, then
    // bit 0x40000000 moves to 0x40000, or 0x20000 is set in its absence. 0x40000005 becomes
    // 0x40005.
    if (version == 3 || version == 4) {
      f &= ~0x70000u;
      if (f & 0x40000000u) f = (f & ~0x40000000u) | 0x40000u;
      else f |= 0x20000u;
    }
    // These two bits are dropped for streams before version 6, so the loop below does not pass
    // them on.
    if (version >= 0 && version < 6) f &= ~(0x2000000u | 0x100000u);
    if ((rc = kel723(ctx, static_cast<int32_t>(f), present(r.x()) ? r.x() : 0)) != 0) return pass(rc);
    // The setter gets one bit at a time, and only bits that are set; a clear bit makes no call.
    for (uint32_t bit : {0x10000000u, 0x8000000u, 0x4000000u, 0x200000u, 0x20000000u, 0x100000u, 0x2000000u,
                         0x20000u, 0x40000u, 0x1000000u})
      if ((f & bit) && (rc = kel717(ctx, bit)) != 0) return pass(rc);
    // Replaces the decision bits alone and keeps the rest of the word. It must come before the
    // profit test below, which reads them.
    g->flag_word1 = (g->flag_word1 & ~kDecisionBits) | (f & kDecisionBits);
    if ((rc = r.next()) != 0) return rc;
  }
  // A profit measure without decisions: there is nothing to measure.
  if ((g->assessment_measure == 2 || g->assessment_measure == 3) && !(g->flag_word1 & kDecisionBits)) {
    // The model is still read: the measure falls back to 10, and the change is logged and counted
    // as a warning.
    xpmlog(600, 150, "PROFIT");
    ++ctx->warning_count;
    g->assessment_measure = 10;
  }
  if (r.is("SEQ B VALID")) {
    const double x = r.x();
    if (!present(x) || !(x == 1 || x == 2 || x == 4)) return DSUP_RAISE(302);
    g->validation_sequence_mode = static_cast<int32_t>(x);
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("STEP")) {
    if (!present(r.x()) || !(r.x() >= 0 && r.x() < 3)) return DSUP_RAISE(302);
    if ((rc = kel722(ctx, static_cast<int32_t>(r.x()))) != 0) return pass(rc);
    if ((rc = set_parameter(ctx, 70, r.y())) != 0 || (rc = r.next()) != 0) return rc;
  }
  if (r.is("MAXATOMS")) {
    if (!present(r.x())) return DSUP_RAISE(302);
    if ((rc = set_parameter(ctx, 19, r.x())) != 0 || (rc = r.next()) != 0) return rc;
  }
  if (r.is("DISCRETE")) {
    if (!present(r.x())) return DSUP_RAISE(302);
    if ((rc = set_parameter(ctx, 7, r.x())) != 0 || (rc = r.next()) != 0) return rc;
  }
  if (r.is("WING")) {
    auto setting = [](double v) { return present(v) && v >= 0 && v <= kIdLimit; };
    // The letter after "WING " tells the kind. A WING SIZE row has S there, so it is refused
    // unless it follows a kind row.
    const char c = label[5];
    // The setter takes the statement's codes for the kinds 0, 2, 5 and 4.
    const int32_t type = c == 'B' ? 40 : c == 'L' ? 41 : c == 'R' ? 42 : c == 'W' ? 43 : -1;
    if (type < 0 || !setting(r.x()) || !setting(r.y())) return DSUP_RAISE(302);
    // The kind is set first, then Y and X under their own selectors.
    if ((rc = kel726(ctx, 4, type)) != 0 || (rc = kel726(ctx, 2, static_cast<int32_t>(r.y()))) != 0 ||
        (rc = kel726(ctx, 5, static_cast<int32_t>(r.x()))) != 0)
      return pass(rc);
    if ((rc = r.next()) != 0) return rc;
    if (r.is("WING SIZE")) {
      if (!setting(r.x()) || !setting(r.y())) return DSUP_RAISE(302);
      if ((rc = kel726(ctx, 3, static_cast<int32_t>(r.x()))) != 0 ||
          (rc = kel726(ctx, 6, static_cast<int32_t>(r.y()))) != 0)
        return pass(rc);
      if ((rc = r.next()) != 0) return rc;
    }
  }
  if (r.is("PADJUST")) {
    if (present(r.x()) && !(r.x() >= -1 && r.x() < kIdLimit)) return DSUP_RAISE(302);
    if (present(r.y()) && !(r.y() >= 0 && r.y() < kTwo53)) return DSUP_RAISE(302);
    const int32_t flags = present(r.y()) ? static_cast<int32_t>(static_cast<int64_t>(r.y())) : 0;
    // A missing X is passed on as -32768, which lies outside the range allowed to a present one.
    const int32_t depth = present(r.x()) ? static_cast<int32_t>(r.x()) : -32768;
    if ((rc = kel721(ctx, flags, depth)) != 0) return pass(rc);
    // The setter marks an input count of -1 in the flags; the saved flags already say it.
    if (version >= 10) g->flag_word1 = (g->flag_word1 & ~0xFFu) | (static_cast<uint32_t>(flags) & 0xFFu);
    if ((rc = r.next()) != 0) return rc;
  }
  if (version == 2 && r.is("UADJUST")) {
    if (!present(r.y()) || !(r.y() >= 0 && r.y() < kIdLimit)) return DSUP_RAISE(302);
    const int32_t y = static_cast<int32_t>(r.y());
    // Both bits are needed: 0x600 sets the flag, 0x200 alone does not.
    if ((y & 0x200) && (y & 0x400)) g->flag_word1 |= 0x100;
    if ((rc = r.next()) != 0) return rc;
  }
  if (r.is("CUTOFF") && (rc = cutoff_rows(ctx, g, r, version)) != 0) return rc;
  if (r.is("CONSTANT COST")) {
    const double n = r.x();
    if (!present(n) || !(n > 0 && n <= 32767)) return DSUP_RAISE(302);
    const int32_t count = static_cast<int32_t>(n);
    if ((rc = kel733(ctx, count)) != 0) return pass(rc);
    if ((rc = r.next()) != 0) return rc;
    // The first row gave the count; each row here gives a place from 1 in X and its cost in Y. The
    // loop ends at the first other label, so fewer rows than the count are accepted and the
    // remaining places get no call.
    for (int32_t i = 0; i < count && r.is("CONSTANT COST"); ++i) {
      if (!present(r.x()) || !(r.x() >= 1 && r.x() <= count)) return DSUP_RAISE(302);
      if ((rc = kel708(ctx, static_cast<int32_t>(r.x()) - 1, 0, nullptr, r.y())) != 0) return pass(rc);
      if ((rc = r.next()) != 0) return rc;
    }
  }
  if (!r.is("END")) return DSUP_RAISE(302);
  // Runs after all parameter rows have been stored. Without nodes, a plant count that is still
  // negative is turned into a single plant with plant 0 current.
  if (nodes > 0) {
    if ((rc = kel555(ctx)) != 0) return pass(rc);
  } else if (g->plant_count < 0) {
    g->plant_count = 1;
    g->current_plant = 0;
  }
  if ((ctx->model_flags & KEL_MODEL_CONFORMED) && (rc = kel399(ctx)) != 0) return pass(rc);
  return 0;
}

// Reads plant after plant until END: root, node and leaf counts, training totals, then optionally
// validation totals and a variable name. The values go into the overview of the plant selected in
// the tree, so selecting the plant comes first in each round.
int kel_min_plants_sub(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t first) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  Rows r{source, row, label};
  // The plant number the next root row must carry. Rows that skip, repeat or reorder plants are
  // refused.
  int32_t e = first;
  int32_t named = 0;
  for (;;) {
    if (r.is("END")) {
      // Plant 0 is selected for the parameter block too: planting the later plants made the last
      // one its current plant, which a later save and restore of the current plant would bring back.
      if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
      g->current_plant = 0;
      (void)named;
      return 0;
    }
    if (!r.is("TROVE ROOT") || !present(r.x()) || r.x() != e || !present(r.y()) || !(r.y() > 0 && r.y() < kIdLimit))
      return DSUP_RAISE(302);
    const int32_t root = static_cast<int32_t>(r.y());
    // Plants are counted 16-bit: a plant number past that is no plant.
    if (e >= 32767) return DSUP_RAISE(302);
    // A plant not there yet is made with its root; an existing one is just selected. With one
    // plant present, number 0 is selected and number 1 is made.
    if (g->plant_count < e + 1) {
      if ((rc = kel55b(ctx, root)) != 0) return pass(rc);
    } else if ((rc = kel179(ctx->tree, e)) != 0) {
      return DSUP_TRACE(rc);
    }
    KelTrov *overview = nullptr;
    if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
    // Guards the writes below: had another plant been selected, its counts would be overwritten.
    if (overview->overview_plant != e) return DSUP_RAISE(302);
    // A root id below 1 means not yet known and is filled in. One already known must agree with
    // the row.
    if (overview->root_id < 1) overview->root_id = root;
    else if (overview->root_id != root) return DSUP_RAISE(302);
    if ((rc = r.next()) != 0) return rc;
    auto positive = [](double v) { return present(v) && v > 0 && v < kIdLimit; };
    if (!r.is("NODES AND LEAVES") || !positive(r.x()) || !positive(r.y())) return DSUP_RAISE(302);
    // A later plant that already counts more than one node must match the row. Plant 0 takes the
    // saved count in any case.
    if (overview->node_count > 1 && e + 1 > 1) {
      if (overview->node_count != static_cast<int32_t>(r.x())) return DSUP_RAISE(302);
    } else {
      overview->node_count = static_cast<int32_t>(r.x());
    }
    overview->leaf_count = static_cast<int32_t>(r.y());
    if ((rc = r.next()) != 0) return rc;
    if (!r.is("NOBS TRAIN") || !present(r.x()) || !(r.x() > 0) || !present(r.y()) || !(r.y() > 0))
      return DSUP_RAISE(302);
    overview->train_count = r.x();
    overview->train_weight = r.y();
    if ((rc = r.next()) != 0) return rc;
    if (r.is("NOBS VALID")) {
      // A row with missing X carries no validation data: the counts stay and the flag is not set.
      // fold_sequences later reads the flag to decide whether to assess the plant's validation
      // side.
      if (present(r.x())) {
        if (!(r.x() > 0) || !present(r.y()) || !(r.y() > 0)) return DSUP_RAISE(302);
        overview->valid_count = r.x();
        overview->valid_weight = r.y();
        overview->overview_flags |= KEL_TROV_VALID_COUNTS;
      }
      if ((rc = r.next()) != 0) return rc;
    }
    ++e;
    // X of -1 marks a name row, since a root row has its plant number there, counted from 0 by
    // kel_min_plants. The name's text begins in this same row.
    if (r.x() == -1) {
      char name[32];
      int32_t length = 0;
      if (!present(r.y()) || r.y() == 0 || r.y() > 32) return DSUP_RAISE(302);
      if ((rc = kel302(source, row, label, 32, name, &length)) != 0) return DSUP_TRACE(rc);
      if (length < 1) return DSUP_RAISE(302);
      int32_t v = -1;
      if ((rc = kel651(ctx->variable_set, length, name, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
      overview->plant_variable = v;
      if (v > 0) ++named;
      if ((rc = r.next()) != 0) return rc;
    }
  }
}

int kel_min_plants(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  Rows r{source, row, label};
  const double x = r.x();
  if (!present(x) || !(x > 0) || !(x < 32767)) return DSUP_RAISE(302);
  g->requested_plant_count = static_cast<int16_t>(x);
  // Room for several plants is made before kel_min_plants_sub starts planting them; a single plant
  // needs no such call.
  if (x > 1 && (rc = KelTreeAllocPlants(ctx, static_cast<int32_t>(x), g->model_kind)) != 0) return pass(rc);
  // Such a group is complete with this row, so no further row is read.
  if (r.is("ATRIUM")) return 0;
  if ((rc = r.next()) != 0) return rc;
  // Stores a count and its weight when both are positive, then moves to the next row, so each
  // optional totals row is consumed exactly once.
  auto totals = [&](double *count, double *weight) {
    if (!present(r.x()) || !(r.x() > 0) || !present(r.y()) || !(r.y() > 0)) return DSUP_RAISE(302);
    *count = r.x();
    *weight = r.y();
    return r.next();
  };
  if (r.is("ALL NOBS TRAIN") && (rc = totals(&g->training_observations, &g->data_totals[KEL_TOTAL_FREQUENCY])) != 0)
    return rc;
  if (r.is("ALL NOBS VALID") && (rc = totals(&g->valid_rows, &g->valid_weight)) != 0) return rc;
  return kel_min_plants_sub(ctx, source, row, label, 0);
}

namespace {

// The stored cross-validation trees (plants 1 on) get their sequences back from the statistics
// of their nodes as read, training and held-out fold: a subtree chosen on the main tree is matched
// in each of them, and the saved model carries only the main tree's sequence.  Plant 0 is current
// before and after.
int fold_sequences(KelContext *ctx, KelTgen *g) {
  if (!(g->flag_word3 & KEL_F3_ALIGN_CV) || g->plant_count < 2) return 0;
  int rc = 0;
  for (int32_t p = 1; p < g->plant_count && rc == 0; ++p) {
    // The plant must be current before the calls below, which take no plant number and work on the
    // tree as selected.
    if ((rc = kel559(ctx, p)) != 0) break;
    if ((rc = kel076(ctx)) != 0) break;
    KelTrov *v = nullptr;
    if ((rc = kel198(ctx->tree, &v)) != 0) break;
    if (v->overview_flags & KEL_TROV_VALID_COUNTS) rc = kel889(ctx->tree);
  }
  // Plant 0 is made current again even after a failure in the loop, and the loop's error is
  // reported before one from this call.
  const int back = kel559(ctx, 0);
  if (rc != 0) return pass(rc);
  return back != 0 ? DSUP_TRACE(back) : 0;
}

}  // namespace

// Checks the head of the group, rebuilds the sequence with kel075 and then skips the saved
// sequence rows up to END. The nodes and the parameters must have been read before, as the rebuild
// works from them.
int kel_min_seq(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  Rows r{source, row, label};
  if (!present(r.x()) || !(r.x() > 0) || !(r.x() < kIdLimit)) return DSUP_RAISE(302);
  // Stays -1 when Y is missing, and then no subtree is selected by its leaf count after the
  // rebuild.
  int32_t leaves = -1;
  if (present(r.y())) {
    if (!(r.y() < kIdLimit) || !(r.y() >= 1)) return DSUP_RAISE(302);
    leaves = static_cast<int32_t>(r.y());
  }
  if ((rc = r.next()) != 0) return rc;
  // Without a GOOD row the measure from the parameter group is used, with no proportion.
  int32_t measure = g->assessment_measure;
  double proportion = dsup_missing();
  if (r.is("GOOD")) {
    if (!present(r.x()) || !(r.x() >= 0 && r.x() <= 10)) return DSUP_RAISE(302);
    measure = convert_measure(ctx, g, static_cast<int32_t>(r.x()));
    proportion = r.y();
    // The same fallback to 10 as in kel_min_param, but without a warning; the proportion is
    // dropped with the measure.
    if ((measure == 2 || measure == 3) && !(g->flag_word1 & kDecisionBits)) {
      measure = 10;
      proportion = dsup_missing();
    }
    if ((rc = r.next()) != 0) return rc;
  }
  // The sequence is the main tree's (plant 0): the node rows before it may have left a later
  // plant current (the stored cross-validation trees).
  if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
  g->current_plant = 0;
  // Must come before the main rebuild: it moves through the other plants and leaves plant 0
  // current for kel075.
  if ((rc = fold_sequences(ctx, g)) != 0) return rc;
  // The sequence is rebuilt from the tree as read; the importance read with the model stays the
  // model's.
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
  void *importance = nullptr, *kept = nullptr;
  int64_t kept_bytes = 0;
  if ((overview->overview_flags & kTrovImportance) && kel_save_slot(ctx->tree, -2, &importance) == 0 &&
      importance != nullptr) {
    // The capsule states its own length, which is what gets copied and later compared.
    kept_bytes = static_cast<int64_t>(static_cast<KelCapsuleHeader *>(importance)->byte_length);
    kept = dsup_alloc(kept_bytes);
    if (kept == nullptr) return DSUP_NOMEM(kept_bytes);
    std::memcpy(kept, importance, static_cast<size_t>(kept_bytes));
  }
  rc = kel075(ctx, measure, proportion, nullptr, 0);
  if (rc == 0 && leaves > 0) rc = kel551(ctx, leaves);
  if (rc == 0 && kept != nullptr) {
    // The slot is asked again, since the earlier pointer may no longer be good after the rebuild.
    // The copy goes back only into a block of the same length, so it cannot run past the end.
    void *now = nullptr;
    if (kel_save_slot(ctx->tree, -2, &now) == 0 && now != nullptr &&
        static_cast<int64_t>(static_cast<KelCapsuleHeader *>(now)->byte_length) == kept_bytes)
      std::memcpy(now, kept, static_cast<size_t>(kept_bytes));
    if ((rc = kel198(ctx->tree, &overview)) == 0) overview->overview_flags |= kTrovImportance;
  }
  // Freed before the result is tested, so the failure path releases it too.
  dsup_free(kept);
  if (rc != 0) return pass(rc);
  // An END label alone does not stop the loop: the row id must be present and X must be 0. A read
  // that fails, or runs out of rows, does stop it with an error.
  while (!(present(r.row[0]) && r.x() == 0 && r.is("END")))
    if ((rc = r.next()) != 0) return rc;
  return 0;
}

// Builds the importance block for the whole variable set, fills the saved entries in their saved
// order, then adds the remaining rankable variables with zeros.
int kel_min_importance(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  KelVariableSet *set = ctx->variable_set;
  if (set == nullptr) return DSUP_RAISE(302);
  Rows r{source, row, label};
  const double n = r.x();
  if (!present(n) || !(n > 0) || !(n < kIdLimit)) return DSUP_RAISE(302);
  int32_t variables = 0;
  int rc = kel660(set, 7, &variables);
  if (rc != 0) return DSUP_TRACE(rc);
  // More entries than variables cannot be: the structure holds one entry per variable.
  if (n > variables) return DSUP_RAISE(302);
  int64_t bytes = 0;
  if ((rc = kel790(set, &bytes)) != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = kel794(block, set, bytes, (ctx->model_flags & kIntervalTarget) ? 0 : 1)) != 0) return DSUP_TRACE(rc);
  // From here the context's slot holds the block. The arrays fetched below point into it, so the
  // entries are written in place and the block is not freed on later errors.
  if ((rc = kel_ctx_store_in_slot(ctx, -2, block)) != 0) return DSUP_TRACE(rc);
  auto *vi = static_cast<KelVariableImportance *>(block);
  int32_t count = 0;
  int32_t *ranked = nullptr, *splits = nullptr, *competing = nullptr, *surrogates = nullptr;
  double *importance = nullptr, *valid = nullptr;
  rc = kel793(vi, &count, &ranked, &splits, &competing, &surrogates, &importance, &valid);
  // A result of 1 is accepted here. Some of the arrays may be null, hence the tests before most of
  // the writes.
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  const bool old = (ctx->run_flags & (KEL_RUN_VERSION2 | KEL_RUN_VERSION3)) != 0;
  const int32_t entries = static_cast<int32_t>(n);
  if (count < entries) return DSUP_RAISE(302);
  // One more than the variables, because variables are numbered from 1 and index the array
  // directly.
  bool *seen = static_cast<bool *>(dsup_alloc(variables + 1));
  if (seen == nullptr) return DSUP_NOMEM(variables + 1);
  std::memset(seen, 0, static_cast<size_t>(variables) + 1);
  double first_valid = dsup_missing();
  // Errors leave the loop by break, not by return, so that the seen array is freed below.
  for (int32_t k = 0; k < entries && rc >= 0; ++k) {
    if ((rc = r.next()) != 0) break;
    if (r.row[0] != -3 || !present(r.x()) || !(r.x() >= 0 && r.x() < kIdLimit)) {
      rc = DSUP_RAISE(302);
      break;
    }
    const int32_t rules = static_cast<int32_t>(r.x());
    char name[32];
    int32_t length = 0;
    // A validation value of -1 stands for none; entries of the old form keep it, as they carry no
    // such value.
    double value = 0, valid_value = -1;
    int32_t surrogate_count = 0;
    if (old) {
      // In the old form an entry is one row: the name is the label up to its first blank, at most
      // 16 bytes, and the importance is in Y.
      length = 0;
      while (length < 16 && label[length] != ' ') ++length;
      std::memcpy(name, label, static_cast<size_t>(length));
      value = r.y();
    } else {
      if (!present(r.y()) || r.y() > 32 || r.y() == 0) {
        rc = DSUP_RAISE(302);
        break;
      }
      // In the newer form the name's text rows come first, then an optional surrogate count, then
      // the value row, which is required.
      if ((rc = kel302(source, row, label, 32, name, &length)) != 0 || (rc = r.next()) != 0) break;
      if (r.is("N SURRS")) {
        if (!present(r.x()) || !(r.x() >= 0 && r.x() < kIdLimit)) {
          rc = DSUP_RAISE(302);
          break;
        }
        surrogate_count = static_cast<int32_t>(r.x());
        if ((rc = r.next()) != 0) break;
      }
      // The bound lies slightly above 1, so a relative importance that rounding has pushed just
      // over 1 is still read.
      if (!r.is("I VALUE") || !present(r.x()) || !(r.x() >= 0 && r.x() <= 1.0001)) {
        rc = DSUP_RAISE(302);
        break;
      }
      value = r.x();
      valid_value = r.y();
    }
    int32_t v = -1;
    if ((rc = kel651(set, length, name, &v)) != 0) {
      rc = rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
      break;
    }
    // A variable listed twice would take two entries of one variable.
    if (v < 1 || v > variables || seen[v]) {
      rc = DSUP_RAISE(302);
      break;
    }
    seen[v] = true;
    ranked[k] = v;
    if (splits != nullptr) splits[k] = rules;
    if (surrogates != nullptr) surrogates[k] = surrogate_count;
    if (importance != nullptr) importance[k] = value;
    if (valid != nullptr) valid[k] = valid_value;
    if (k == 0) first_valid = valid_value;
  }
  // The first entry alone decides: kel792 runs if its validation value is present and positive, so
  // neither -1 nor a missing value starts it.
  if (rc == 0 && present(first_valid) && first_valid > 0) rc = kel792(vi);
  if (rc == 0) {
    KelTrov *overview = nullptr;
    if ((rc = kel198(ctx->tree, &overview)) == 0) overview->overview_flags |= kTrovImportance;
  }
  int32_t filled = entries;
  // Variables without a saved entry are placed behind the saved ones if their role is ranked. With
  // three saved entries the first such variable gets index 3. The test against count keeps the
  // writes inside the arrays.
  for (int32_t v = 1; rc == 0 && v <= variables && filled < count; ++v) {
    if (seen[v]) continue;
    int32_t role = 0;
    if ((rc = kel667(set, v, &role)) != 0) break;
    if (!kel_vrnk_ranked_role(role)) continue;
    ranked[filled] = v;
    if (splits != nullptr) splits[filled] = 0;
    if (surrogates != nullptr) surrogates[filled] = 0;
    if (importance != nullptr) importance[filled] = 0;
    if (valid != nullptr) valid[filled] = -1;
    ++filled;
  }
  // Freed ahead of the result test, which covers errors from both loops.
  dsup_free(seen);
  if (rc != 0) return rc;
  // Counts the saved and the added entries together, and is set only when all of them are in
  // place.
  vi->rankcount = filled;
  if ((rc = r.next()) != 0) return rc;
  return r.is("END") ? 0 : DSUP_RAISE(302);
}
