// Readers of the nodes of a saved model: the node rows (create or refresh) with the statistics
// rows that follow them, and the rule rows of a node's primary, surrogate and leaf-model lists.
#define DSUP_MODULE "kelminr"
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsup/vekds.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwbay.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Two to the power 53, the point above which a double no longer holds every whole number. A
// frequency at or beyond it is not taken as a row count in read_interval_stats.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kWorthCeiling = 1.3407807929943e+154;
// A mask over flag_word1. At least one of these bits must be set before a PROF row's values are
// kept in the node's statistics slots; otherwise the row is read past.
constexpr uint32_t kDecisionBits = 0x8F00;
// The bit of model_flags that sends a node's NOBS group to read_interval_stats. With the bit clear
// the group is read as class statistics, unless the model is of the boost kind.
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint64_t kModelValidation = 0x10000000;  // the nodes hold validation figures
// The width of the label column as far as a variable name is concerned in version 2 and 3 streams.
// It bounds the scan for the closing blank, so a name that fills the column ends at 16.
constexpr int32_t kLabel = 16;

bool present(double x) { return !wzmis(x); }
// Codes up to 3, negative ones included, are traced on their way out. Larger positive codes go
// back to the caller unchanged, and so does 0.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

using Rows = KelMinRows;

// A value that is the special missing value with letter I: the largest worth a rule keeps.
bool special_i(double x) {
  // The comparison is made on the bits because the letter of a special missing value lives in the
  // bit pattern; a numeric comparison cannot be relied on to tell one missing value from another.
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits == vek_special_missing_bits('I');
}

// Looks a node up by id and hands back both the node and its KelNgen part. A failed lookup and an
// id the tree does not hold both become 302, since to the readers each means rows that name a node
// which is not there. Nothing is written to the outputs in that case.
int node_of(KelContext *ctx, int32_t id, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(302);
  *node = static_cast<KelNode *>(cap);
  rc = kel160(*node, x);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Expects the NOBS row to be current and reads up to the END row. The order is fixed: NOBS, an
// optional IGNORING FREQ, SUMW, MAXERR, d AVERAGE rows, d ASE rows, then optional cost rows and
// optional SUMW DECISION rows. X is the training figure and Y the validation figure throughout.
// The node must already own a statistics block with the interval tag, because the values go
// straight into its arrays.
int read_interval_stats(KelContext *ctx, Rows &r, KelNode *node, KelNgen *x) {
  void *block = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (block == nullptr || !kel_save_tagged(block, KEL_REGN_TAG)) return DSUP_RAISE(302);
  auto *s = static_cast<KelIntervalNodeStats *>(block);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // Copied out now because next() moves on to another row, while kel336 and kel337 need these
  // counts together with the SUMW and MAXERR values that come later.
  const double nobs_x = r.x(), nobs_y = r.y();
  if ((rc = r.next()) != 0) return rc;
  // The third training value counts the rows that reached the node; without an ignored-frequency
  // row it is the node's observation count.
  double rows = nobs_x;
  if (r.is("IGNORING FREQ")) {
    if (present(r.x()) && r.x() >= 0 && r.x() < kTwo53) rows = r.x();
    if ((rc = r.next()) != 0) return rc;
  }
  if (!r.is("SUMW")) return DSUP_RAISE(302);
  x->train_weight = r.x();
  x->valid_weight = r.y();
  // The training total the leaf tables count by: an interval node's weight.
  x->train_total = r.x();
  const double sumw_x = r.x(), sumw_y = r.y();
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("MAXERR")) return DSUP_RAISE(302);
  if ((rc = kel336(s, nobs_x, sumw_x, rows, r.x())) != 0 || (rc = kel337(s, nobs_y, sumw_y, r.y())) != 0)
    return DSUP_TRACE(rc);
  // A validation count already read from the node rows wins. The NOBS figure fills in when the
  // node has none or one that is not above 0, and then only if it is itself positive.
  if ((!present(x->valid_count) || !(x->valid_count > 0)) && present(nobs_y) && nobs_y > 0)
    x->valid_count = nobs_y;
  int32_t d = 0;
  double *means = nullptr, *spreads = nullptr, *costs = nullptr, *weights = nullptr;
  double *vmeans = nullptr, *vspreads = nullptr, *vcosts = nullptr, *vweights = nullptr;
  if ((rc = kel343(s, &d, &means, &spreads, &costs, &weights)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel349(s, nullptr, &vmeans, &vspreads, &vcosts, &vweights)) < 0) return DSUP_TRACE(rc);
  // An array the statistics block does not provide comes back as null. Its values are dropped
  // while the rows are still read, so the position in the stream stays right.
  auto put = [](double *v, int32_t i, double value) {
    if (v != nullptr) v[i] = value;
  };
  // With d = 2 the rows are AVERAGE, AVERAGE, ASE, ASE. MAXERR is still the current row on entry,
  // so each turn advances before it looks. The second letter tells the two labels apart: V for
  // AVERAGE, S for ASE.
  for (const char *label : {"AVERAGE", "ASE"}) {
    for (int32_t i = 0; i < d; ++i) {
      if ((rc = r.next()) != 0) return rc;
      if (!r.is(label)) return DSUP_RAISE(302);
      const bool average = label[1] == 'V';
      put(average ? means : spreads, i, r.x());
      put(average ? vmeans : vspreads, i, r.y());
    }
  }
  if ((rc = r.next()) != 0) return rc;
  const bool v2 = (ctx->run_flags & KEL_RUN_VERSION2) != 0;
  // Version 2 streams label the cost rows BONUS, later ones begin the label with COSTVAR. The
  // first such row is already current, so the loop advances from the second one on, and the group
  // as a whole may be absent.
  if (v2 ? r.is("BONUS") : std::memcmp(r.label, "COSTVAR", 7) == 0) {
    for (int32_t i = 0; i < d; ++i) {
      if (i > 0 && (rc = r.next()) != 0) return rc;
      if (!(v2 ? r.is("BONUS") : r.is("COSTV"))) return DSUP_RAISE(302);
      put(costs, i, r.x());
      put(vcosts, i, r.y());
    }
    if ((rc = r.next()) != 0) return rc;
  }
  bool decision_weights = false;
  if (r.is("SUMW DECISION")) {
    // Missing arrays are an error here, unlike for the costs: decision weights that the node has
    // no room for mean that the rows and the model disagree.
    if (weights == nullptr || vweights == nullptr) return DSUP_RAISE(302);
    for (int32_t i = 0; i < d; ++i) {
      if (i > 0 && (rc = r.next()) != 0) return rc;
      if (!r.is("SUMW DECISION")) return DSUP_RAISE(302);
      weights[i] = r.x();
      vweights[i] = r.y();
    }
    decision_weights = true;
    if ((rc = r.next()) != 0) return rc;
  }
  if (!r.is("END")) return DSUP_RAISE(302);
  // Runs last, once every array is filled. The flag tells kel335 whether the decision weights came
  // from the rows.
  return DSUP_TRACE(kel335(s, decision_weights ? 1 : 0));
}

// A class count of a node is a number of rows (or their weight): one below 0 would route rows
// and shares as no tree can, so the model is refused, the row named.
int check_count(const Rows &r, int32_t node, const char *label) {
  // A missing count passes, so X = 12 with Y missing is accepted while Y = -1 is refused. When
  // both are negative the message shows the training one.
  const double tx = r.x(), vy = r.y();
  if (!(present(tx) && tx < 0) && !(present(vy) && vy < 0)) return 0;
  return dsup_named(DSUP_RAISE(302), "the %s row of node %d (row %lld of the model) holds the count %g, below 0",
                    label, static_cast<int>(node), static_cast<long long>(r.position()),
                    present(tx) && tx < 0 ? tx : vy);
}

// Expects the NOBS row to be current and reads up to END. The class counts come either as one
// COUNT row per class or, with a treatment variable, as one row per cell of a table. Figures
// needed later are held in locals, since the row buffer is overwritten by every next(). node_share
// must be set before the call: the training weight is derived from it.
int read_class_stats(KelContext *ctx, Rows &r, KelNode *node, KelNgen *x) {
  void *block = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (block == nullptr || !kel_save_tagged(block, KEL_CLAN_TAG)) return DSUP_RAISE(302);
  auto *s = static_cast<KelClassNodeStats *>(block);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
  const double nobs_x = r.x(), nobs_y = r.y();
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("SUMW")) return DSUP_RAISE(302);
  // Held back until the counts are read: kel486 takes it together with the ignored frequencies,
  // which stand further down in the rows.
  const double sumw_x = r.x();
  if ((rc = kel487(s, nobs_y, r.y())) != 0) return DSUP_TRACE(rc);
  if ((!present(x->valid_count) || !(x->valid_count > 0)) && present(nobs_y) && nobs_y > 0)
    x->valid_count = nobs_y;
  // The node's share times the tree's training weight: a share of 0.25 of a weight of 200 gives
  // 50. A SUMW PRIORS row replaces this value and the validation weight, but leaves train_total at
  // the product.
  x->train_weight = x->node_share * overview->train_weight;
  x->valid_weight = r.y();
  // The training total the leaf tables count by: the node's prior-adjusted weight, its share of
  // the tree's training weight.
  x->train_total = x->node_share * overview->train_weight;
  if ((rc = r.next()) != 0) return rc;
  if (r.is("SUMW PRIORS")) {
    x->train_weight = r.x();
    x->valid_weight = r.y();
    if ((rc = r.next()) != 0) return rc;
  }
  // An NCORRECT row announces BYDECISION rows near the end of the group, and tallies remembers
  // that. A MODEL F row after it cancels the announcement, because then the group carries the F
  // and SSE pair in place of tallies.
  bool tallies = false, valid_tallies = false;
  double hits_x = dsup_missing(), hits_y = dsup_missing();
  if (r.is("NCORRECT")) {
    hits_x = r.x();
    hits_y = r.y();
    if ((rc = kel485(s, hits_x, hits_y)) != 0) return DSUP_TRACE(rc);
    tallies = true;
    // The validation tallies are completed at the end only when the validation hits are present
    // and above 0.
    valid_tallies = present(hits_y) && hits_y > 0;
    if ((rc = r.next()) != 0) return rc;
    if (r.is("MODEL F")) {
      const double fx = r.x(), fy = r.y();
      if ((rc = r.next()) != 0) return rc;
      if (!r.is("MODEL SSE")) return DSUP_RAISE(302);
      if ((rc = kel48c(s, fx, fy, r.x(), r.y())) != 0) return DSUP_TRACE(rc);
      tallies = false;
      if ((rc = r.next()) != 0) return rc;
    }
  }
  int32_t n = 0;
  if ((rc = kel482(s, &n, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  double *counts = nullptr, *second = nullptr, *costs = nullptr, *vcounts = nullptr, *vcosts = nullptr;
  if ((rc = kel493(s, &counts, &second, &costs)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel499(s, &vcounts, &vcosts)) < 0) return DSUP_TRACE(rc);
  // Starts at -1 and is filled by the lookup of the variable in role 9. Only a return of 0 leads
  // to the treatment table; a positive return leaves cells at 0, and the plain COUNT rows are
  // expected instead.
  int32_t treatment = -1;
  rc = kel653(ctx->variable_set, 9, &treatment);
  if (rc < 0) return DSUP_TRACE(rc);
  int32_t cells = 0, vcells = 0;
  double *table = nullptr, *vtable = nullptr;
  if (rc == 0) {
    if ((rc = kel478(s, &cells, &table)) < 0 || (rc = kel477(s, &vcells, &vtable)) < 0) return DSUP_TRACE(rc);
  }
  // The table takes one row per cell in the order of its storage. The validation table has a size
  // of its own, so it is bounded separately by vcells.
  if (cells > 0 && table != nullptr) {
    for (int32_t i = 0; i < cells; ++i) {
      if (i > 0 && (rc = r.next()) != 0) return rc;
      if (!r.is("COUNT BY TREAT")) return DSUP_RAISE(302);
      if ((rc = check_count(r, x->node_id, "COUNT BY TREAT")) != 0) return rc;
      table[i] = r.x();
      if (vtable != nullptr && i < vcells) vtable[i] = r.y();
    }
    // Must follow the loop, since it works from the statistics block whose table has just been
    // filled. The per-class arrays are not written from the rows on this path.
    if ((rc = kel480(s)) != 0) return DSUP_TRACE(rc);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && (rc = r.next()) != 0) return rc;
      // The second test is needed because the label test for COUNT also accepts the longer COUNT
      // BY TREAT. Table rows in a model without the table would otherwise be taken for class
      // counts.
      if (!r.is("COUNT") || r.is("COUNT BY TREAT")) return DSUP_RAISE(302);
      if ((rc = check_count(r, x->node_id, "COUNT")) != 0) return rc;
      if (counts != nullptr) counts[i] = r.x();
      if (vcounts != nullptr) vcounts[i] = r.y();
    }
  }
  if ((rc = r.next()) != 0) return rc;
  // The sum over the classes, leaving missing values out. It stays 0 when the group has no
  // IGNORING FREQ rows, and kel486 is given that 0.
  double ignored = 0;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (r.is("IGNORING FREQ")) {
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && (rc = r.next()) != 0) return rc;
      if (!r.is("IGNORING FREQ")) return DSUP_RAISE(302);
      if (second != nullptr) second[i] = r.x();
      if (present(r.x())) ignored += r.x();
    }
    if ((rc = r.next()) != 0) return rc;
  }
  if ((rc = kel486(s, nobs_x, sumw_x, ignored)) != 0) return DSUP_TRACE(rc);
  // The number of decisions, taken from the tree's class target block. Without such a block d
  // stays 0, and the cost and tally loops below then take no rows.
  int32_t d = 0;
  void *target = nullptr;
  rc = kel_save_slot(ctx->tree, -3, &target);
  if (rc < 0) return DSUP_TRACE(rc);
  if (target != nullptr && kel_save_tagged(target, KEL_CLAT_TAG) &&
      (rc = kel505(static_cast<KelClassTarget *>(target), nullptr, &d, nullptr)) != 0)
    return DSUP_TRACE(rc);
  const bool v2 = (ctx->run_flags & KEL_RUN_VERSION2) != 0;
  if (v2 ? r.is("BONUS") : std::memcmp(r.label, "COSTVAR", 7) == 0) {
    for (int32_t i = 0; i < d; ++i) {
      if (i > 0 && (rc = r.next()) != 0) return rc;
      if (!(v2 ? r.is("BONUS") : r.is("COSTV"))) return DSUP_RAISE(302);
      if (costs != nullptr) costs[i] = r.x();
      if (vcosts != nullptr) vcosts[i] = r.y();
    }
    if ((rc = r.next()) != 0) return rc;
  }
  // The first BYDECISION row is already current, so this loop advances after each row, not before,
  // and leaves the row that should be END. A missing validation tally keeps what the array held.
  if (tallies) {
    double *t_tally = nullptr, *v_tally = nullptr;
    double assessed = 0, vassessed = 0;
    if ((rc = kel492(s, &assessed, nullptr, nullptr, &t_tally)) < 0) return DSUP_TRACE(rc);
    if ((rc = kel498(s, &vassessed, nullptr, nullptr, &v_tally)) < 0) return DSUP_TRACE(rc);
    for (int32_t i = 0; i < d; ++i) {
      if (!r.is("BYDECISION")) return DSUP_RAISE(302);
      if (t_tally != nullptr) t_tally[i] = r.x();
      if (v_tally != nullptr && present(r.y())) v_tally[i] = r.y();
      if ((rc = r.next()) != 0) return rc;
    }
    // The tallies are closed after all of them are stored, training before validation. Closing the
    // validation side is skipped when the NCORRECT row had no validation hits.
    if ((rc = kel491(s)) != 0) return pass(rc);
    if (valid_tallies && (rc = kel497(s)) != 0) return pass(rc);
  }
  if (!r.is("END")) return DSUP_RAISE(302);
  return 0;
}

// Two values a row under one label, the last row's Y missing when the count is odd.
int pairs(Rows &r, const char *label, double *values, int32_t count) {
  // Five values take three rows: values 0 and 1, then 2 and 3, then 4 alone. The row is advanced
  // at the top of each turn, so the caller enters with the row before the first pair current and
  // comes back with the last pair current.
  for (int32_t k = 0; k < count; k += 2) {
    int rc = r.next();
    if (rc != 0) return rc;
    if (!r.is(label) || !present(r.x())) return DSUP_RAISE(302);
    values[k] = r.x();
    if (k + 1 < count) {
      if (!present(r.y())) return DSUP_RAISE(302);
      values[k + 1] = r.y();
    }
  }
  return 0;
}

// Either bit marks a class target. The WING reader uses this to decide whether a row with the
// number of classes follows its first row.
bool class_target_flags(const KelContext *ctx) { return (ctx->model_flags & (0x2000 | 0x4000)) != 0; }

// The options of an option-tree node: their number, and the surrogates each owns (options are
// numbered from 1 in the rows).
int node_options(KelContext *ctx, Rows &r, int32_t id) {
  // The OPTION RULES row carries the number of options in X. The node's rules, and the surrogates
  // that are to be shared out, must already be attached, because both counts are checked against
  // what the node holds.
  if (!present(r.x()) || !(r.x() >= 1 && r.x() < 32767)) return DSUP_RAISE(302);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = node_of(ctx, id, &node, &x);
  if (rc != 0) return rc;
  const int32_t options = static_cast<int32_t>(r.x());
  // The options are the node's leading rules; their runs of branches together lead to its children.
  if (options > node->entry_counts[KEL_SUB_RULES]) return DSUP_RAISE(302);
  if ((rc = kel168(node, options)) != 0) return DSUP_TRACE(rc);
  int32_t branches = 0;
  if ((rc = kel161(node, &branches, nullptr)) != 0) return DSUP_TRACE(rc);
  if (x->child_count > 0 && branches != x->child_count) return DSUP_RAISE(302);
  // Surrogates are handed out in one running sequence. With three options, a row for option 1 with
  // 2 surrogates and a row for option 3 with 1 give option 1 the surrogates 1 and 2, and option 3
  // the surrogate 3. An option without surrogates needs no row.
  int32_t given = 0;
  // One turn more than there are options, so that the END row is still read after a full set of
  // OPTION SURRS rows. Any other label on that extra turn is refused.
  for (int32_t k = 0; k <= options; ++k) {
    if ((rc = r.next()) != 0) return rc;
    if (r.is("END")) return 0;
    if (k == options || !r.is("OPTION SURRS")) return DSUP_RAISE(302);
    const double o = r.x(), n = r.y();
    if (!present(o) || !(o > 0 && o <= options) || !present(n) || !(n > 0 && n < kIdLimit)) return DSUP_RAISE(302);
    // The surrogates given out must be surrogates of the node.
    if (given + n > node->entry_counts[KEL_SUB_SURROGATES]) return DSUP_RAISE(302);
    rc = kel169(node, static_cast<int32_t>(o) - 1, given + 1, static_cast<int32_t>(n));
    if (rc != 0) return rc == 1 ? DSUP_RAISE(302) : DSUP_TRACE(rc);
    given += static_cast<int32_t>(n);
  }
  return DSUP_RAISE(302);
}

}  // namespace

// The statistics rows of a node that follow its NOBS row (the NODE VALID group reads them too).
int kel_min_node_interval(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t node_id) {
  // Rows holds the caller's own row and label buffers, so the caller sees the group's END row as
  // the current one after success.
  Rows r{source, row, label};
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = node_of(ctx, node_id, &node, &x);
  return rc != 0 ? rc : pass(read_interval_stats(ctx, r, node, x));
}

int kel_min_node_nominal(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t node_id) {
  Rows r{source, row, label};
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = node_of(ctx, node_id, &node, &x);
  return rc != 0 ? rc : pass(read_class_stats(ctx, r, node, x));
}

// Reads a leaf model whose first row gives the number of parameters in Y. The block is sized,
// allocated and initialised, attached to the node, and only then filled from the PARAM rows. For a
// target without classes a second set of SUM FW Y rows follows. The node's model inputs must be
// attached beforehand, since the size is worked out from the node.
int kel_min_node_wbay(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t id) {
  Rows r{source, row, label};
  if (!present(r.x()) || !(r.x() > 0 && r.x() < kIdLimit) || !present(r.y()) || !(r.y() > 0 && r.y() < kIdLimit))
    return DSUP_RAISE(316);
  const double parameters = r.y();
  int rc = 0;
  // Zero classes with type 4 is the form for a target without classes. A class target switches to
  // type 0 and needs at least two classes.
  int32_t classes = 0, type = 4;
  if (class_target_flags(ctx)) {
    if ((rc = r.next()) != 0) return rc;
    if (!present(r.x()) || !(r.x() > 1 && r.x() < kIdLimit)) return DSUP_RAISE(316);
    // A class count past the target's levels cannot be a model of this target.
    if (r.x() > 32767) return DSUP_RAISE(316);
    classes = static_cast<int32_t>(r.x());
    type = 0;
  }
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if ((rc = node_of(ctx, id, &node, &x)) != 0) return rc;
  int64_t bytes = 0;
  // Called without a block to learn the size. The same node and class count go to kel265 below, so
  // that the layout fits the bytes allocated.
  rc = kel260(nullptr, node, classes, &bytes);
  if (rc == 1) return DSUP_RAISE(302);  // a model without its leaf-model inputs
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = kel265(block, nullptr, node, type, classes, bytes)) != 0) {
    dsup_free(block);
    return rc == 1 ? DSUP_RAISE(302) : DSUP_TRACE(rc);
  }
  // From a successful kel170 on, the block belongs to the node. Failures before that free it here;
  // failures after it return without freeing, as a free would leave the node with a dangling
  // pointer.
  if ((rc = kel170(node, KEL_SUB_MODEL, block, 0, nullptr)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  auto *model = static_cast<KelNaiveBayesModel *>(block);
  int32_t size = 0;
  double *weights = nullptr, *sums = nullptr;
  if ((rc = kel264(model, nullptr, &size, nullptr, nullptr, &weights, &sums)) < 0) return DSUP_TRACE(rc);
  // The number of parameters is worked out from the node's inputs and must equal the one the
  // stream announced. Otherwise the pairs that follow would be read out of step.
  if (size != parameters || weights == nullptr) return DSUP_RAISE(302);
  if ((rc = pairs(r, "PARAM", weights, size)) != 0) return rc;
  if (classes == 0) {
    if (sums == nullptr) return DSUP_RAISE(302);
    if ((rc = pairs(r, "SUM FW Y", sums, size)) != 0) return rc;
  }
  // Comes after the arrays are filled, and before the group is accepted by its END row.
  if ((rc = kel262(model)) != 0) return DSUP_TRACE(rc);
  if ((rc = r.next()) != 0) return rc;
  return r.is("END") ? 0 : DSUP_RAISE(302);
}

// Reads a leaf regression: a first row with the coefficient count in Y, optional NCLASSES and SUM
// F AND ASE rows, the coefficients in pairs, and END. As in kel_min_node_wbay the block is sized
// from the node, attached, and filled in place, so the model inputs must be on the node first.
int kel_min_node_wreg(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t id) {
  Rows r{source, row, label};
  if (!present(r.x()) || !(r.x() > 0 && r.x() < kIdLimit) || !present(r.y()) || !(r.y() > 0 && r.y() < kIdLimit))
    return DSUP_RAISE(316);
  const double coefficients = r.y();
  int rc = r.next();
  if (rc != 0) return rc;
  // Type 5 is used without classes. An NCLASSES row changes the pair to type 2 and the given
  // number, so here the stream decides and not the model flags.
  int32_t classes = 0, type = 5;
  if (r.is("NCLASSES")) {
    if (!present(r.x()) || !(r.x() > 1 && r.x() < kIdLimit) || r.x() > 32767) return DSUP_RAISE(316);
    classes = static_cast<int32_t>(r.x());
    type = 2;
    if ((rc = r.next()) != 0) return rc;
  }
  // Negative values mean that the stream gave no fit figures. They are handed to the model only
  // when the sum is above 0.
  double fit_sum = -1.0, fit_ase = -1.0;
  if (r.is("SUM F AND ASE")) {
    if (!present(r.x()) || !present(r.y())) return DSUP_RAISE(302);
    fit_sum = r.x();
    fit_ase = r.y();
    if ((rc = r.next()) != 0) return rc;
  }
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if ((rc = node_of(ctx, id, &node, &x)) != 0) return rc;
  int64_t bytes = 0;
  rc = kel130(nullptr, node, type, classes, &bytes);
  if (rc == 1) return DSUP_RAISE(302);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = kel136(block, nullptr, node, type, classes, bytes)) != 0) {
    dsup_free(block);
    return rc == 1 ? DSUP_RAISE(302) : DSUP_TRACE(rc);
  }
  auto *model = static_cast<KelNodeRegressionModel *>(block);
  if (fit_sum > 0 && (rc = kel140(model, fit_sum, fit_ase)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  if ((rc = kel170(node, KEL_SUB_MODEL, block, 0, nullptr)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  int32_t parameters = 0;
  double *values = nullptr;
  if ((rc = kel135(model, nullptr, &parameters, nullptr, nullptr, nullptr, &values)) < 0) return DSUP_TRACE(rc);
  // Compared as numbers before any coefficient is stored, since the loop below runs to the model's
  // own count and must match the rows in the stream.
  if (parameters != coefficients || values == nullptr) return DSUP_RAISE(302);
  // The coefficient rows come in pairs; the row after them is the group's END.
  for (int32_t k = 0; k < parameters; k += 2) {
    if (!r.is("COEFFICIENT") || !present(r.x())) return DSUP_RAISE(302);
    values[k] = r.x();
    if (k + 1 < parameters) {
      if (!present(r.y())) return DSUP_RAISE(302);
      values[k + 1] = r.y();
    }
    if ((rc = r.next()) != 0) return rc;
  }
  // The stored fit figures are set once more after kel133, so the last values given to the model
  // are those of the stream.
  if ((rc = kel133(model)) != 0) return DSUP_TRACE(rc);
  if (fit_sum > 0 && (rc = kel140(model, fit_sum, fit_ase)) != 0) return DSUP_TRACE(rc);
  return r.is("END") ? 0 : DSUP_RAISE(302);
}

// Handles three kinds of group. WING and OPTION RULES rows belong to the node already current in
// the state and return early. NODE creates a node and REFRESH TRAIN updates an existing one; both
// read the links, decisions and flags up to END, then the NOBS group. The id ranges of the node's
// rules are left in the state for the rows that follow.
int kel_min_node(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  Rows r{source, row, label};
  int rc = 0;
  if (r.is("WING")) {
    // The sixth character of the label picks the reader: R or L goes to the regression, everything
    // else to kel_min_node_wbay.
    const char c = label[5];
    rc = c == 'R' || c == 'L' ? kel_min_node_wreg(ctx, source, row, label, s->current_node)
                              : kel_min_node_wbay(ctx, source, row, label, s->current_node);
    if (rc != 0) return rc;
    // The primary and wing ranges are used up once the leaf model is read. Clearing them keeps
    // rows that come later from being matched to this node's lists.
    s->primary_first = s->primary_count = s->wing_first = s->wing_count = 0;
    return 0;
  }
  if (r.is("OPTION RULES")) {
    if ((rc = node_options(ctx, r, s->current_node)) != 0) return rc;
    s->primary_first = s->primary_count = s->wing_first = s->wing_count = 0;
    return 0;
  }
  const bool refresh = r.is("REFRESH TRAIN");
  if (!refresh && !r.is("NODE")) return DSUP_RAISE(302);
  const double id = row[0], count = r.x(), parent = r.y();
  // The count is kept bit for bit, missing included: a node that no data reached yet (a model
  // saved before training) has none, and the writer writes it as it stands.
  if (!present(id) || !present(parent) || id < 0 || (present(count) && count < 0) || parent < 0 || !(id < kIdLimit) ||
      !(parent < kIdLimit) || s->current_node < 1)
    return DSUP_RAISE(302);
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("CHILDREN")) return DSUP_RAISE(302);
  // A missing X on the CHILDREN row marks a leaf and leaves these defaults. Otherwise the children
  // have consecutive ids: first 4 with 3 children means 4, 5 and 6, so high_node_id must be at
  // least 6.
  int32_t first_child = -1, children = 0;
  if (present(r.x())) {
    if (!(r.x() > 0 && r.x() < kIdLimit) || !present(r.y()) || !(r.y() > 0 && r.y() < 32767)) return DSUP_RAISE(302);
    first_child = static_cast<int32_t>(r.x());
    children = static_cast<int32_t>(r.y());
    // The children's ids follow the first one: they must stay ids.
    if (static_cast<double>(first_child) + children - 1 > s->high_node_id) return DSUP_RAISE(302);
  }
  if ((rc = r.next()) != 0) return rc;
  int32_t plant = 0;
  if (r.is("PLANT")) {
    if (!present(r.x()) || !(r.x() >= 0 && r.x() < 32767)) return DSUP_RAISE(302);
    plant = static_cast<int32_t>(r.x());
    if ((rc = r.next()) != 0) return rc;
  }
  s->current_plant = plant;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // A plant_count of 0 counts as one plant, so plant 0 is accepted there. The chosen plant is then
  // made current before any node lookup, since node_of searches by id without naming a plant.
  if (plant >= (g->plant_count > 0 ? g->plant_count : 1)) return DSUP_RAISE(302);
  if ((rc = kel179(ctx->tree, plant)) != 0) return DSUP_TRACE(rc);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  const int32_t node_id = s->current_node;
  if (refresh) {
    // A refresh needs the node to exist already. It keeps the node's rules and changes figures and
    // links.
    if ((rc = node_of(ctx, node_id, &node, &x)) != 0) return rc;
  } else {
    // A node is made on its own: its parent may come later in the rows.  The depths are set
    // once every node is read.
    // Looked for in its own plant: a search through the plants notes every plant that lacks it.
    void *held = nullptr;
    if (KelTreeGetCapPtr(ctx->tree, node_id, plant, &held) == 0 && held != nullptr) return DSUP_RAISE(302);
    if ((rc = kel530(ctx, node_id, 0, plant, -1, -1, &node)) != 0) return pass(rc);
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    // The node comes from a saved model, so the mark for a new node is removed whatever kel530
    // left there.
    x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_NEW);
  }
  x->train_count = count;
  x->parent_id = static_cast<int32_t>(parent);
  x->plant = static_cast<int16_t>(plant);
  // Written only when the CHILDREN row gave values. A refresh with a missing X thus keeps the
  // children the node already had.
  if (first_child > 0) x->first_child_id = first_child;
  if (children >= 1) x->child_count = static_cast<int16_t>(children);
  if (!r.is("DECISION")) return DSUP_RAISE(302);
  // Decisions are numbered from 1 in the rows and from 0 in the node, so 1 is stored as 0. A
  // missing value leaves the field as it was.
  if (present(r.x())) {
    if (!(r.x() > 0 && r.x() < 32767)) return DSUP_RAISE(302);
    x->train_decision = static_cast<int32_t>(r.x()) - 1;
  }
  // The layouts part here. In version 2 the Y of the DECISION row is the validation count, and a
  // SCORE row must follow. In later versions that Y is the validation decision, and the validation
  // count comes with the PROBNODE row.
  const bool v2 = (ctx->run_flags & KEL_RUN_VERSION2) != 0;
  if (v2) {
    x->valid_count = r.y();
    if ((rc = r.next()) != 0) return rc;
    if (!r.is("SCORE")) return DSUP_RAISE(302);
    if ((rc = r.next()) != 0) return rc;
    if (r.is("VALID") && (rc = r.next()) != 0) return rc;
  } else {
    if (present(r.y())) {
      if (!(r.y() > 0 && r.y() < kIdLimit)) return DSUP_RAISE(302);
      x->valid_decision = static_cast<int32_t>(r.y()) - 1;
    }
    if ((rc = r.next()) != 0) return rc;
    if (r.is("STAT") && (rc = r.next()) != 0) return rc;
    if (r.is("PROF")) {
      // The slot number 2 is valid only if the node has more than two slots, and each of the two
      // arrays may be absent. The row is consumed whether or not its values are kept.
      if ((g->flag_word1 & kDecisionBits) && x->stat_slot_count > 2) {
        if (x->train_stats != nullptr) x->train_stats[2] = r.x();
        if (x->valid_stats != nullptr) x->valid_stats[2] = r.y();
      }
      if ((rc = r.next()) != 0) return rc;
    }
    if (r.is("GINI") && (rc = r.next()) != 0) return rc;
    if (r.is("DELTA IMPURITY")) {
      x->gamma = r.y();
      if ((rc = r.next()) != 0) return rc;
    }
  }
  if (r.is("PROBNODE")) {
    // A small rounding error is tolerated and then clamped: 1.004 reads as 1 and -0.005 as 0,
    // while 1.02 is refused. The share must be in place before the NOBS group, where
    // read_class_stats multiplies it.
    if (!present(r.x()) || !(r.x() >= -0.01 && r.x() <= 1.01)) return DSUP_RAISE(302);
    x->node_share = r.x() < 0 ? 0 : r.x() > 1 ? 1 : r.x();
    if (!v2) x->valid_count = r.y();
    if ((rc = r.next()) != 0) return rc;
  }
  // The saved bits are cleared even when no FLAGS row follows, so a refreshed node does not keep
  // old ones. Bits outside the mask are left alone.
  x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_SAVED_MASK);
  if (r.is("FLAGS")) {
    if (!present(r.x()) || !(r.x() >= -2147483648.0 && r.x() <= kIdLimit)) return DSUP_RAISE(302);
    // Goes through a signed integer because a value with the top bit set is written as a negative
    // number: -2147483648 becomes 0x80000000. Converting a negative double straight to an unsigned
    // type is undefined in C++.
    x->ngen_flags |= static_cast<uint32_t>(static_cast<int32_t>(r.x())) & KEL_NGEN_SAVED_MASK;
    if ((rc = r.next()) != 0) return rc;
  }
  // Reset for every node before the range rows are read, so a leaf does not inherit the rule
  // ranges of the node before it.
  s->primary_first = s->primary_count = s->surrogate_first = s->surrogate_count = 0;
  s->wing_first = s->wing_count = 0;
  // Reads a first id and a count, then moves to the next row itself. With high_node_id 7, a range
  // starting at 8 with count 3 covers 8 to 10, and one starting at 7 is refused because that id is
  // a node's.
  auto range = [&](int32_t *first, int32_t *n) {
    if (!present(r.x()) || !(r.x() > 0 && r.x() < kIdLimit) || !present(r.y()) || !(r.y() > 0 && r.y() < kIdLimit))
      return DSUP_RAISE(302);
    // Rule ids lie above the node ids; a range that overflows the ids is no range.
    if (r.x() <= s->high_node_id || r.x() + r.y() > kIdLimit) return DSUP_RAISE(302);
    *first = static_cast<int32_t>(r.x());
    *n = static_cast<int32_t>(r.y());
    return r.next();
  };
  // A new node with children must say where its rules are. A refresh keeps the rules it has, so a
  // RULEID row there is not consumed and fails the END test below.
  if (x->child_count >= 1 && !refresh) {
    if (!r.is("RULEID")) return DSUP_RAISE(302);
    if ((rc = range(&s->primary_first, &s->primary_count)) != 0) return rc;
    if (r.is("SURRID") && (rc = range(&s->surrogate_first, &s->surrogate_count)) != 0) return rc;
  }
  if (r.is("WINGID")) {
    if ((rc = range(&s->wing_first, &s->wing_count)) != 0) return rc;
    // The count is stored in a 16-bit field, so a larger one is refused before the cast could
    // change it.
    if (s->wing_count > 32767) return DSUP_RAISE(302);
    x->model_rule_count = static_cast<int16_t>(s->wing_count);
  }
  if (!r.is("END")) return DSUP_RAISE(302);
  // The END just seen closes the node rows. The statistics are a second group with an END of their
  // own, and they must follow at once.
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("NOBS")) return DSUP_RAISE(302);
  // A boost model is read with the interval statistics whatever its target is.
  if ((ctx->model_flags & kIntervalTarget) || g->model_kind == KEL_KIND_BOOST) rc = read_interval_stats(ctx, r, node, x);
  else rc = read_class_stats(ctx, r, node, x);
  if (rc != 0) return rc;
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
  // The validation marks are set at one node only, the root of plant 0, and only if the tree's
  // overview holds a positive validation count.
  if (plant == 0 && overview->root_id == node_id && present(overview->valid_count) && overview->valid_count > 0) {
    overview->overview_flags |= KEL_TROV_VALID_COUNTS;
    ctx->model_flags |= kModelValidation;
  }
  // Outside batch runs the statistics just read count as finished. A batch run leaves the mark
  // unset.
  if (!(ctx->run_flags & KEL_RUN_BATCH)) x->ngen_flags |= KEL_NGEN_STATS_DONE;
  return 0;
}

// Reads one rule from its header to END. The order is header, variable with worth, largest branch,
// missing-value policy, shares, precision, then categories or cuts. The block can be allocated
// only after the policy row, since its size depends on kind, policy, branches and categories. In
// context 4 the rule goes into a slot of memr; otherwise it is attached to the node's list given
// by list_kind.
int kel_min_rule(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t node_id, int32_t plant,
                 int32_t list_kind, int32_t bound, KelModelReadState *s, KelMemr *memr) {
  Rows r{source, row, label};
  const int32_t context = s->rule_context;
  const double tx = r.x();
  if (!present(tx) || !(tx > 1 && tx < 32767)) return DSUP_RAISE(302);
  const int32_t t = static_cast<int32_t>(tx);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = 0;
  // Without a node id both pointers stay null. That is allowed for a rule that goes into the rule
  // memory; on the other paths the check for a null node near the end refuses it.
  if (node_id > 0) {
    if ((rc = kel179(ctx->tree, plant)) != 0) return DSUP_TRACE(rc);
    if ((rc = node_of(ctx, node_id, &node, &x)) != 0) return rc;
  }
  int32_t kind = -1, categories = 0;
  if (r.is("INTERVAL")) {
    kind = KEL_RULE_INTERVAL;
  } else {
    if (!present(r.y()) || !(r.y() > 0 && r.y() < kIdLimit)) return DSUP_RAISE(302);
    if (r.is("NOMINAL")) kind = KEL_RULE_NOMINAL;
    else if (r.is("ORDINAL")) kind = KEL_RULE_ORDINAL;
    else return DSUP_RAISE(302);
    // A nominal rule lists at most what its 16-bit lists hold; an ordinal rule has one cut a branch.
    if (kind == KEL_RULE_NOMINAL && r.y() > 32767) return DSUP_RAISE(302);
    // A rule with 3 branches must announce 2 cuts. Here the categories count is the number of
    // cuts, not of levels.
    if (kind == KEL_RULE_ORDINAL && r.y() != t - 1) return DSUP_RAISE(302);
    categories = static_cast<int32_t>(r.y());
  }
  if ((rc = r.next()) != 0) return rc;
  const double lowest = -1.7976931348623157e+308;
  // The worth starts out missing, which later means that the rule is given none. The name is not
  // null-terminated, so it travels together with its length.
  double agreement = lowest, price_worth = lowest, worth = dsup_missing();
  char name[32];
  int32_t length = 0;
  // Version 2 and 3 streams put the agreement in X, the worth in Y and the name in the label, up
  // to the first blank. Later ones have the worth in X, take the name through kel302, and give a
  // surrogate's agreement in a CONCORDANCE row of its own.
  const bool old = (ctx->run_flags & (KEL_RUN_VERSION2 | KEL_RUN_VERSION3)) != 0;
  if (old) {
    agreement = r.x();
    worth = r.y();
    if (label[0] == ' ') return DSUP_RAISE(302);
    while (length < kLabel && label[length] != ' ') ++length;
    std::memcpy(name, label, static_cast<size_t>(length));
  } else {
    worth = r.x();
    if ((rc = kel302(source, row, label, 32, name, &length)) != 0) return DSUP_TRACE(rc);
    if (context == 1) {
      if ((rc = r.next()) != 0) return rc;
      if (!r.is("WORTH BY PRICE")) return DSUP_RAISE(302);
      price_worth = r.x();
    }
    if (list_kind == KEL_SUB_SURROGATES) {
      if ((rc = r.next()) != 0) return rc;
      if (!r.is("CONCORDANCE")) return DSUP_RAISE(302);
      agreement = r.x();
    }
  }
  (void)price_worth;
  if (special_i(worth)) worth = kWorthCeiling;
  int32_t v = -1;
  if (length < 1) return DSUP_RAISE(302);
  // A positive return means that the name is not one of the model's variables. It becomes 302,
  // while a negative code is passed on as a failure.
  if ((rc = kel651(ctx->variable_set, length, name, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
  if ((rc = r.next()) != 0) return rc;
  int32_t largest = -1;
  double largest_share = 0;
  bool largest_row = false;
  // An optional row with the largest branch and its share. Whether it was seen is remembered,
  // because older streams get a default in its place further down.
  if (r.is("MAX BRANCH")) {
    if (!present(r.x()) || !(r.x() >= 0 && r.x() <= t)) return DSUP_RAISE(302);
    largest = static_cast<int32_t>(r.x());
    largest_share = r.y();
    largest_row = true;
    if ((rc = r.next()) != 0) return rc;
  }
  int32_t policy = 0, missing_branch = -1;
  // With 3 branches the values 0 to 3 are accepted, where 0 means no branch. The check guards the
  // later kel123 call, which is made for 1 and above.
  auto branch_of = [&](double y, int32_t *b) {
    if (!present(y) || !(y >= 0 && y < 32767)) return DSUP_RAISE(302);
    // A missing-value branch names a branch of the rule, or none (0).
    if (y > t) return DSUP_RAISE(302);
    *b = static_cast<int32_t>(y);
    return 0;
  };
  if (r.is("DEFAULT")) {
    policy = KEL_MV_USE_IN_SEARCH;
    if ((rc = branch_of(r.y(), &missing_branch)) != 0 || (rc = r.next()) != 0) return rc;
  } else if (!r.is("MISS")) {
    return DSUP_RAISE(302);
  } else if (r.is("MISS DISTRIBUTE")) {
    // The row is not consumed here, since it is itself the first of the share rows that are read
    // after the rule block exists.
    policy = KEL_MV_DISTRIBUTE;
  } else if (r.is("MISS NO BRANCH")) {
    policy = KEL_MV_NO_BRANCH;
    if ((rc = r.next()) != 0) return rc;
  } else {
    kel_min_miss(label, &policy);
    // A policy this reader does not know is no rule.
    if (policy == 10) return DSUP_RAISE(302);
    if ((rc = branch_of(r.y(), &missing_branch)) != 0 || (rc = r.next()) != 0) return rc;
  }
  // Older streams leave the largest branch of a primary rule unsaid: it is the missing-value
  // branch.  The current writer writes it whenever the rule knows it, so a rule without it reads
  // back without one (and saves again as it was).
  if (!largest_row && list_kind == KEL_SUB_RULES && ctx->read_model_version < 10) {
    // A rule of 4 branches whose missing values go to branch 2 gets largest branch 2 with a share
    // of 0.25, an even split. If no missing-value branch was given, -1 keeps kel126 from being
    // called.
    largest = missing_branch >= 1 ? missing_branch : -1;
    largest_share = 1.0 / t;
  }
  if (context != 0 && context != 1 && !(context == 4 && memr != nullptr)) return DSUP_RAISE(387);
  const int32_t surrogate = list_kind == KEL_SUB_SURROGATES ? 1 : 0;
  void *block = nullptr;
  if (context == 4) {
    // A slot of the given rule memory; its slots were laid out for the memory's branch capacity
    // (the branch count of its first rule is none while the memory is still empty).
    KelRule *slot = nullptr;
    if (t > memr->branch_capacity) return DSUP_RAISE(302);
    if ((rc = kel981(memr, kind, policy, categories, &slot)) != 0) return DSUP_TRACE(rc);
    block = slot;
  } else {
    // kel097 gives the size and kel107 lays the block out for the same kind, policy and branch
    // count, so these arguments have to agree. The extra flag marks a surrogate.
    int64_t bytes = 0;
    if ((rc = kel097(t, kind, policy, categories, surrogate, &bytes)) != 0) return DSUP_TRACE(rc);
    block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
    if ((rc = kel107(block, bytes, kind, policy, t, surrogate)) != 0) return DSUP_TRACE(rc);
  }
  auto *rule = static_cast<KelRule *>(block);
  if (present(worth) && (rc = kel127(rule, worth, KEL_RULE_STAT_WORTH)) != 0) return DSUP_TRACE(rc);
  if (surrogate) {
    // A surrogate must state how well it agrees with the primary rule, as a proportion from 0 to
    // 1. Largest branch and shares are not stored for it.
    if (!present(agreement) || !(agreement >= 0 && agreement <= 1)) return DSUP_RAISE(302);
    if ((rc = kel125(rule, agreement)) != 0) return DSUP_TRACE(rc);
  } else {
    if (largest >= 0 && (rc = kel126(rule, largest, largest_share)) != 0) return DSUP_TRACE(rc);
    const char *share_label = policy == KEL_MV_DISTRIBUTE ? "MISS DISTRIBUTE" : "RULE DISTRIBUTE";
    // A MISS DISTRIBUTE row with a missing X is a single row without shares and is stepped over.
    // Otherwise there is one row per branch, in branch order, with the share in Y. For the other
    // policies the shares are optional and labelled RULE DISTRIBUTE.
    if (policy == KEL_MV_DISTRIBUTE && !present(r.x())) {
      if ((rc = r.next()) != 0) return rc;
    } else if (policy == KEL_MV_DISTRIBUTE || r.is("RULE DISTRIBUTE")) {
      for (int32_t b = 1; b <= t; ++b) {
        if (!r.is(share_label) || !present(r.y())) return DSUP_RAISE(302);
        if ((rc = kel124(rule, b, r.y())) != 0) return DSUP_TRACE(rc);
        if ((rc = r.next()) != 0) return rc;
      }
    }
  }
  // INT32_MIN means that no precision was given, as 0 is a valid number of decimals. Both SEARCHED
  // and DECIMALS may carry one; SEARCHED also marks the rule through kel12a, even when its X is
  // missing.
  int32_t decimals = INT32_MIN;
  if (r.is("SEARCHED")) {
    if ((rc = kel12a(rule)) != 0) return DSUP_TRACE(rc);
    if (present(r.x())) {
      if (!(r.x() >= 0 && r.x() <= 8)) return DSUP_RAISE(302);
      decimals = static_cast<int32_t>(r.x());
    }
    if ((rc = r.next()) != 0) return rc;
  } else if (r.is("DECIMALS")) {
    if (present(r.x())) {
      if (!(r.x() >= 0 && r.x() < 100)) return DSUP_RAISE(302);
      decimals = static_cast<int32_t>(r.x());
    }
    if ((rc = r.next()) != 0) return rc;
  }
  if (decimals != INT32_MIN && (rc = kel12h(rule, decimals)) != 0) return DSUP_TRACE(rc);
  if (missing_branch >= 1 && (rc = kel123(rule, missing_branch)) != 0) return pass(rc);
  if (kind == KEL_RULE_NOMINAL) {
    void *tb = nullptr;
    if ((rc = kel647(ctx->variable_set, v, &tb)) < 0) return DSUP_TRACE(rc);
    if (tb == nullptr) return DSUP_RAISE(302);
    auto *table = static_cast<KelLevelTable *>(tb);
    // The calls form a sequence: kel114 opens the list for the variable, kel115 adds one category
    // with its branch, and kel116 closes it after the last.
    if ((rc = kel114(rule, v, t)) != 0) return pass(rc);
    for (int32_t k = 0; k < categories; ++k) {
      // Each row gives the branch, counted from 1, in X and the category's value in the label. The
      // value is turned into a level of the variable's table; the code 374 is let through and the
      // level handed back is used.
      const double b = r.x();
      if (!present(b) || !(b > 0 && b <= t)) return DSUP_RAISE(302);
      int32_t level = 0;
      rc = kel_min_char_value(source, row, label, ctx, v, &table, &level);
      if (rc != 0 && rc != 374) return DSUP_TRACE(rc);
      if ((rc = kel115(rule, static_cast<int32_t>(b), level)) != 0) return pass(rc);
      if ((rc = r.next()) != 0) return rc;
    }
    if ((rc = kel116(rule)) != 0) return pass(rc);
  } else {
    KelLevelTable *table = nullptr;
    // The default for an ordinal rule. An interval rule takes its operator from the first two
    // characters of the label, with a blank second one dropped; accepted are <, <=, >, >= and *.
    char op[3] = {'<', 0, 0};
    if (kind == KEL_RULE_ORDINAL) {
      void *tb = nullptr;
      if ((rc = kel647(ctx->variable_set, v, &tb)) < 0) return DSUP_TRACE(rc);
      if (tb == nullptr) return DSUP_RAISE(302);
      table = static_cast<KelLevelTable *>(tb);
    } else {
      op[0] = label[0];
      op[1] = label[1] == ' ' ? 0 : label[1];
      const bool known = (op[0] == '<' || op[0] == '>') ? (op[1] == 0 || op[1] == '=') : (op[0] == '*' && op[1] == 0);
      if (!known) return DSUP_RAISE(323);
    }
    if ((rc = kel120(rule, v, op)) != 0) return pass(rc);
    // A rule of t branches has t - 1 cuts. In a primary rule X must simply count 1, 2 and so on. A
    // surrogate's X names the primary branch its values are sent to, limited by bound, so branches
    // may repeat or come in another order.
    for (int32_t j = 1; j < t; ++j) {
      int32_t branch = -1;
      if (surrogate) {
        if (!present(r.x()) || !(r.x() >= 1 && r.x() <= bound)) return DSUP_RAISE(302);
        branch = static_cast<int32_t>(r.x());
      } else if (r.x() != j) {
        return DSUP_RAISE(302);
      }
      double cut = r.y();
      // An ordinal cut is stored as the number of its level, not as the value in the label. A
      // missing Y is accepted for the last cut alone.
      if (kind == KEL_RULE_ORDINAL) {
        if (!present(r.y())) {
          if (j != t - 1) return DSUP_RAISE(302);
          cut = dsup_missing();
        } else {
          int32_t level = 0;
          rc = kel_min_char_value(source, row, label, ctx, v, &table, &level);
          if (rc != 0 && rc != 374) return DSUP_TRACE(rc);
          cut = level;
        }
      } else if (!present(cut)) {
        // Only the last cut may be the missing one: a rule of every value against the missing ones
        // ("*") is written so.
        if (j != t - 1) return DSUP_RAISE(302);
        cut = dsup_missing();
      }
      if ((rc = kel121(rule, cut, branch)) != 0) return pass(rc);
      if ((rc = r.next()) != 0) return rc;
    }
    int32_t last = -1;
    // The cuts of a surrogate name one branch each, which leaves the range past the last cut
    // without one. An extra row supplies it. A primary rule passes -1 instead.
    if (surrogate) {
      if (!present(r.x()) || !(r.x() >= 1 && r.x() <= 100 && r.x() <= bound)) return DSUP_RAISE(302);
      last = static_cast<int32_t>(r.x());
      if ((rc = r.next()) != 0) return rc;
    }
    if ((rc = kel122(rule, last)) != 0) return pass(rc);
  }
  if (!r.is("END")) return DSUP_RAISE(302);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // Keeps the widest rule seen so far. KelMinRuleDistribute sizes its array of shares by this
  // number once the model is read.
  if (t > g->largest_rule_branches) g->largest_rule_branches = static_cast<int16_t>(t);
  // The slot already lies inside the rule memory, so kel970 completes the entry and nothing is
  // attached to a node.
  if (context == 4) {
    if ((rc = kel970(memr, 0, dsup_missing())) != 0) return DSUP_TRACE(rc);
    return 0;
  }
  if (node == nullptr) return DSUP_RAISE(302);
  // A primary rule sends rows to the node's children: its branches and the children must agree.  At
  // an option node it is the first of several options, whose runs together lead to the children
  // (checked with the node's OPTION RULES row).
  if (list_kind == KEL_SUB_RULES && node->entry_counts[KEL_SUB_RULES] == 0 && x->child_count > 0 &&
      (g->model_kind == KEL_KIND_OPTION_TREE ? t > x->child_count : t != x->child_count))
    return DSUP_RAISE(302);
  // Hands the block to the node's list. This comes after the END row and the branch check, so a
  // rule whose rows are refused is not attached.
  if ((rc = kel170(node, list_kind, block, t, nullptr)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Reads the group that gives children to a node which is still a leaf. The rule, surrogate and
// wing ranges are collected in locals, and the node and the outputs are changed only after END. A
// refused group therefore leaves the node as it was and the outputs at 0.
int kel_min_graft(KelContext *ctx, KelDataSetReader *source, double *row, char *label, void *, int32_t *rule_first_out,
                  int32_t *rule_count_out, int32_t *surrogate_first_out, int32_t *surrogate_count_out,
                  int32_t *wing_first_out, int32_t *wing_count_out) {
  Rows r{source, row, label};
  // The ranges are handed back only where the caller asks for them.
  int32_t ranges[6] = {0, 0, 0, 0, 0, 0};
  int32_t *rule_first = &ranges[0], *rule_count = &ranges[1], *surrogate_first = &ranges[2],
          *surrogate_count = &ranges[3], *wing_first = &ranges[4], *wing_count = &ranges[5];
  int32_t *outs[6] = {rule_first_out, rule_count_out, surrogate_first_out, surrogate_count_out, wing_first_out,
                      wing_count_out};
  for (int32_t *out : outs)
    if (out != nullptr) *out = 0;
  if (!present(r.x()) || !(r.x() > 0 && r.x() < kIdLimit)) return DSUP_RAISE(302);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = node_of(ctx, static_cast<int32_t>(r.x()), &node, &x);
  if (rc != 0) return rc;
  // A node that already has children cannot take others: the new ids would replace the links to
  // the old ones.
  if (x->child_count > 0) return DSUP_RAISE(316);
  auto range = [&](int32_t *first, int32_t *n) {
    if (!present(r.x()) || !(r.x() > 0 && r.x() < kIdLimit) || !present(r.y()) || !(r.y() > 0 && r.y() < kIdLimit))
      return DSUP_RAISE(302);
    *first = static_cast<int32_t>(r.x());
    *n = static_cast<int32_t>(r.y());
    return r.next();
  };
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("CHILDREN") || !present(r.x()) || !(r.x() > 0 && r.x() < kIdLimit) || !present(r.y()) ||
      !(r.y() > 0 && r.y() < 32767))
    return DSUP_RAISE(302);
  const int32_t first_child = static_cast<int32_t>(r.x()), children = static_cast<int32_t>(r.y());
  if ((rc = r.next()) != 0) return rc;
  if (!r.is("RULEID")) return DSUP_RAISE(302);
  if ((rc = range(rule_first, rule_count)) != 0) return rc;
  if (r.is("SURRID") && (rc = range(surrogate_first, surrogate_count)) != 0) return rc;
  if (r.is("WINGID")) {
    if ((rc = range(wing_first, wing_count)) != 0) return rc;
    if (*wing_count > 32767) return DSUP_RAISE(302);
  }
  if (!r.is("END")) return DSUP_RAISE(302);
  // The node takes its children and model-rule count once the group has read whole.
  x->first_child_id = first_child;
  x->child_count = static_cast<int16_t>(children);
  // Set only when a WINGID row was read, so the node's count stays as it is without one.
  if (*wing_count > 0) x->model_rule_count = static_cast<int16_t>(*wing_count);
  for (int k = 0; k < 6; ++k)
    if (outs[k] != nullptr) *outs[k] = ranges[k];
  return 0;
}

// Gives primary rules without branch shares the proportions of training rows that reached the
// children. It needs all nodes in place, with their counts and child links. Only a model of the
// plain tree kind with an id above 1 is handled.
int KelMinRuleDistribute(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_TREE || g->largest_id <= 1) return 0;
  // One array serves all nodes, so it is as long as the widest rule read. If no rule set that
  // number, parameter 20 supplies it, and with neither there is nothing to do.
  int32_t slots = g->largest_rule_branches;
  if (slots <= 0) {
    double branches = 0;
    rc = kel439(ctx, 20, &branches);  // 1: the default, which is a value too
    if (rc < 0) return DSUP_TRACE(rc);
    rc = 0;
    slots = branches >= 1 && branches <= 32767 ? static_cast<int32_t>(branches) : 0;
  }
  if (slots <= 0) return 0;
  const int64_t bytes = static_cast<int64_t>(sizeof(double)) * slots;
  auto *shares = static_cast<double *>(dsup_alloc(bytes));
  if (shares == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t after = 0; rc == 0;) {
    void *cap = nullptr;
    // Walks the nodes by id, each call continuing after the last one. A positive return is the
    // normal end of the walk and becomes 0; a negative one is an error.
    rc = kel188(ctx->tree, after, &after, &cap);
    if (rc != 0) {
      rc = rc < 0 ? DSUP_TRACE(rc) : 0;
      break;
    }
    if (cap == nullptr) continue;
    auto *node = static_cast<KelNode *>(cap);
    KelNgen *x = nullptr;
    void *block = nullptr;
    if ((rc = kel160(node, &x)) != 0) break;
    // Leaves and nodes without a primary rule are passed over, and here a failed lookup of the
    // rule counts as having none.
    if (x->child_count <= 0 || kel155(node, KEL_SUB_RULES, 0, &block) != 0 || block == nullptr) continue;
    auto *rule = static_cast<KelRule *>(block);
    // Shares that came with the rows are kept. An offset of 0 means that the rule has no place for
    // shares, so writing them would hit other data.
    if ((rule->flags & KEL_RULE_PROPORTIONS) || rule->proportions_offset == 0) continue;
    // Keeps the index inside the shared array even if a node claims more children than the widest
    // rule has branches.
    const int32_t n = x->child_count < slots ? x->child_count : slots;
    double sum = 0;
    for (int32_t j = 0; j < n && rc == 0; ++j) {
      void *child = nullptr;
      KelNgen *y = nullptr;
      shares[j] = 0;
      // A child that is not there counts no rows.
      if (kel183(ctx->tree, x->first_child_id + j, &child) == 0 && child != nullptr &&
          kel160(static_cast<KelNode *>(child), &y) == 0 && !wzmis(y->train_count))
        shares[j] = y->train_count;
      sum += shares[j];
    }
    // With no counted rows in the children there is nothing to divide by, and the rule stays
    // without shares.
    if (sum < 1e-12) continue;
    int32_t largest = 0;
    double best = -1.0;
    // Counts of 30, 10 and 60 give shares of 0.3, 0.1 and 0.6, and branch 3 becomes the largest.
    // The comparison is strict, so on a tie the lower branch wins. Branches are numbered from 1 in
    // the rule, hence j + 1.
    for (int32_t j = 0; j < n && rc == 0; ++j) {
      shares[j] /= sum;
      rc = kel124(rule, j + 1, shares[j]);
      if (shares[j] > best) {
        best = shares[j];
        largest = j + 1;
      }
    }
    if (rc == 0) rc = kel126(rule, largest, best);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  dsup_free(shares);
  return rc;
}
