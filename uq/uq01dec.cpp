// Library 01's decisions: alternatives, priors, utilities, costs, bonus variables and cutoffs.  The
// alternatives are the levels of the decision variable (role 1), the classes the levels of the
// target (role 2); the priors and the utility matrix live in the target descriptor of the tree.
#define DSUP_MODULE "keluq01"
#include "uq/uq.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// Role numbers as the variable store knows them. The first two are used to find or build level
// tables; role 0 is what the bonus listing matches on.
enum : int32_t { kRoleDecision = 1, kRoleTarget = 2, kRoleNone = 0 };
// SET_UTILITY needs at least one bit of this mask in the model flags. The interval bit below lies
// inside it, so an interval target passes that test and is then split off by its own bit.
constexpr uint64_t kTargetKinds = 0x7000;
constexpr uint64_t kIntervalTarget = 0x1000;
// The mask is cleared as a whole before one of 0x100, 0x400 or 0x800 is set, so two utility kinds
// cannot stay set together.
constexpr uint32_t kUtilityBits = 0x8F00;
// The three widths are both buffer sizes and limits handed to the callee, so a buffer and its
// limit must change together.
constexpr int kNameWidth = 32;
constexpr int kLabelWidth = 256;
constexpr int kLevelWidth = 120;
// Compared byte for byte after trimming, so case and inner blank must match exactly.
constexpr char kConstantCost[] = "constant cost";
// Node statistics flags read by the decision indicator.
constexpr uint32_t kNodeDecided = 0x10;
constexpr uint32_t kNodeDecisionKept = 0x200;

// The type and name of item i (from 1).
int item_of(StringList *list, int i, char *type, const char **name, int *namelen) {
  // The name comes back as a pointer with a length; callers use the length and don't count on a
  // terminator.
  return UQ_HOST(slstrng(list, i, type, name, namelen));
}

// The value of item i, a text or a number as asked (text null: a number); -300 for another kind.
int typed_item(StringList *list, int i, const char **text, int32_t *length, double *value) {
  // The type is tested before the value is fetched, so a wrong kind ends in 300 and the outputs
  // stay as the caller set them. A null text selects the numeric path, and so number_item can pass
  // null for both text and length.
  char type = 0;
  const char *name = nullptr;
  int namelen = 0;
  int rc = item_of(list, i, &type, &name, &namelen);
  if (rc != 0) return rc;
  if (text != nullptr ? !uq_type_char(type) : !uq_type_numeric(type)) return DSUP_RAISE(300);
  if (text != nullptr) return UQ_HOST(slgnc(list, i, nullptr, 0, text, length));
  return UQ_HOST(slgnd(list, i, nullptr, 0, value));
}
int text_item(StringList *list, int i, const char **text, int32_t *length) {
  return typed_item(list, i, text, length, nullptr);
}
int number_item(StringList *list, int i, double *value) { return typed_item(list, i, nullptr, nullptr, value); }

// Sub-list i; a failed fetch prints 600/347 before the host failure.
int sublist_item(StringList *list, int i, StringList **item) {
  // Status 0 with a null sub-list counts as a failure too. It is turned into status 1 because
  // uq_host gives 0 for status 0, and the caller would then go on with a null list.
  int st = slgnl(list, i, nullptr, 0, item);
  if (st == 0 && *item != nullptr) return 0;
  xpmlog(600, 347);
  return UQ_HOST(st != 0 ? st : 1);
}

int count_of(StringList *list, int *n) { return UQ_HOST(slgetnv(list, n)); }

// Calls f (index, name, name length) for every item of the list, in order, until one fails.
template <typename F>
int each_item(StringList *list, F f) {
  // An empty list gives 0 without calling f. A nonzero code from f stops the walk and is returned
  // unchanged, so f must have raised or traced its own failure.
  int n = 0;
  int rc = count_of(list, &n);
  for (int i = 1; i <= n && rc == 0; ++i) {
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    rc = item_of(list, i, &type, &name, &namelen);
    if (rc == 0) rc = f(i, name, namelen);
  }
  return rc;
}

// A named number of a sub-list; the missing value when the item is absent.
int named_number(StringList *item, const char *name, double *value) {
  // An absent item and an item that holds a missing value look the same to the caller: both give 0
  // with a missing number. Callers that need a value test it with wzmis.
  int found = 0;
  *value = dsup_missing();
  int rc = UQ_HOST(slsrchn(item, name, static_cast<int>(std::strlen(name)), &found));
  if (rc == 0 && found > 0) rc = UQ_HOST(slgnd(item, found, nullptr, 0, value));
  return rc;
}

// Texts without their leading and trailing blanks.
void trim(const char **text, int32_t *length) {
  while (*length > 0 && (*text)[0] == ' ') ++*text, --*length;
  while (*length > 0 && (*text)[*length - 1] == ' ') --*length;
}

// The level table of the variable of a role: 0, or -320 when there is no variable set, -323 when no
// variable holds the role or it has no levels.
int role_levels(KelContext *ctx, int32_t role, KelLevelTable **table, int32_t *levels) {
  // The variable set is tested first so that a tree without variables (320) can be told from a
  // role without levels (323). Of the results of the role lookup, negative is a failure and is
  // traced, while 1 means nothing was found.
  if (ctx->variable_set == nullptr) return DSUP_RAISE(320);
  int rc = kel_vstore_role_table(ctx, role, nullptr, table);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || *table == nullptr) return DSUP_RAISE(323);
  rc = kel619(*table, levels, nullptr, nullptr, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// The target descriptor of the tree (slot -3), null when there is none yet.
int target_descriptor(KelContext *ctx, void **cap) {
  *cap = nullptr;
  // A positive result is not an error here: it becomes a null descriptor with code 0. Each caller
  // decides whether null is allowed; SET_UTILITY first requires it and later refuses it.
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) *cap = nullptr;
  return 0;
}

}  // namespace

// Works in two passes. The first checks that each item is text and adds up the lengths; the table
// is then built, and the second pass enters the texts. A numeric item therefore fails with 300
// before kel756 has touched the decision variable.
int kel01_SET_DECISION_ALTERNATIVES_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &list, &ctx);
  int n = 0;
  if (rc == 0) rc = count_of(list, &n);
  // Besides refusing an empty list, this keeps n from being zero in the width division below.
  if (rc == 0 && n == 0) rc = DSUP_RAISE(323);
  int64_t total = 0;
  for (int i = 1; i <= n && rc == 0; ++i) {
    const char *text = nullptr;
    int32_t length = 0;
    rc = text_item(list, i, &text, &length);
    total += length;
  }
  if (rc == 0) {
    // The width is the average length rounded up: texts of 3, 4 and 6 bytes give (13 + 2) / 3 = 5.
    // If all the texts are empty the average is 0, and 1 is passed instead.
    const auto width = static_cast<int32_t>((total + n - 1) / n);
    rc = kel756(ctx, kRoleDecision, -1, 0, n, width > 0 ? width : 1, nullptr);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  KelLevelTable *table = nullptr;
  int32_t levels = 0;
  // The table has to be fetched after kel756, which sets up the role's levels; a pointer taken
  // earlier would not be known to belong to them.
  if (rc == 0) rc = role_levels(ctx, kRoleDecision, &table, &levels);
  for (int i = 1; i <= n && rc == 0; ++i) {
    const char *text = nullptr;
    int32_t length = 0;
    double code = 0;
    rc = text_item(list, i, &text, &length);
    if (rc == 0) rc = kel601(table, text, length, &code);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  return uq_end(call, rc);
}

// Returns the level texts in code order, appended to the cleared list. The list is cleared before
// the levels are looked up, so a failed lookup leaves the caller with an empty list and not with
// old entries.
int kel01_GET_DECISION_ALTERNATIVES_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_list(&list), uq_out()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, list);
  KelLevelTable *table = nullptr;
  int32_t levels = 0;
  if (rc == 0) rc = role_levels(ctx, kRoleDecision, &table, &levels);
  // levels stays 0 when an earlier step failed. kel611 turns code k into its text in a local
  // buffer, with the length given apart.
  for (int32_t k = 0; k < levels && rc == 0; ++k) {
    char text[kLevelWidth];
    int32_t length = 0;
    rc = kel611(table, k, kLevelWidth, text, &length);
    if (rc < 0) rc = DSUP_TRACE(rc);
    else rc = UQ_HOST(slinsc(list, -1, nullptr, 0, text, length));
  }
  // The indicator of node decisions goes to its own position 4, never over the list.
  if (rc == 0 && count >= 3) {
    // Ids run from 1 to the largest id and may have gaps, so presence is asked before the node is
    // fetched. The walk ends at the first node that qualifies, since one is enough to set the
    // indicator.
    int32_t flagged = 0;
    KelTgen *g = nullptr;
    rc = DSUP_TRACE(kel550(ctx->tgen, &g));
    for (int32_t id = 1; rc == 0 && id <= g->largest_id && flagged == 0; ++id) {
      int32_t present = 0;
      int got = kel185(ctx->tree, id, -1, &present);
      if (got < 0) rc = DSUP_TRACE(got);
      if (rc != 0 || got != 0 || present == 0) continue;
      KelNode *node = nullptr;
      KelNgen *x = nullptr;
      rc = DSUP_TRACE(kel_tgen_node(ctx->tree, id, -1, &node, &x));
      // A node without a generation record reads as flags 0 and does not count. Flags 0x10 set the
      // indicator; flags 0x210 do not, because the kept bit cancels the decided one.
      const uint32_t f = x != nullptr ? x->ngen_flags : 0;
      if (rc == 0 && (f & kNodeDecided) && !(f & kNodeDecisionKept)) flagged = 1;
    }
    if (rc == 0) rc = UQ_HOST(posretd(call, 4, flagged, 0));
  }
  return uq_end(call, rc);
}

// DATA and EQUAL only switch the prior mode and ignore a list. EXPLICIT switches the mode through
// kel706, then writes one prior per class straight into the target descriptor and finishes with
// kel515.
int kel01_SET_PRIOR_PROBABILITIES_(UqCall *call, UqInstance *inst) {
  const char *kind = nullptr;
  int32_t kind_length = 0;
  StringList *list = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&kind, &kind_length), uq_list(&list)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  // The kind may be left out of the call as far as the fetch is concerned, so an empty one is
  // refused here.
  if (rc == 0 && kind_length == 0) rc = DSUP_RAISE(343);
  if (rc != 0) return uq_end(call, rc);
  if (uq_is(kind, kind_length, "DATA") || uq_is(kind, kind_length, "EQUAL")) {
    // Only the two words just matched can get here, and uq_is compares exact lengths, so length 4
    // means DATA and length 5 means EQUAL.
    rc = kel706(ctx, kind_length == 4 ? KEL_CLAT_MODE_TRAINING : KEL_CLAT_MODE_EQUAL, 0);
    return uq_end(call, rc != 0 ? DSUP_TRACE(rc) : 0);
  }
  if (!uq_is(kind, kind_length, "EXPLICIT")) return uq_end(call, DSUP_RAISE(323));
  int n = 0;
  if (count < 3 || list == nullptr) rc = DSUP_RAISE(343);
  if (rc == 0) rc = count_of(list, &n);
  // Explicit priors need at least two classes.
  if (rc == 0 && n < 2) rc = DSUP_RAISE(343);
  // The target's levels come from the list when it has none yet.
  KelLevelTable *table = nullptr;
  if (rc == 0 && ctx->variable_set == nullptr) rc = DSUP_RAISE(320);
  if (rc == 0) {
    // Three outcomes: negative is a failure, 1 with a null table means the levels must be built
    // from the list, and in other cases the existing table is used and the result is reset to 0.
    rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &table);
    if (rc < 0) rc = DSUP_TRACE(rc);
    else if (rc == 1 && table == nullptr) {
      // Here the width is the longest target text, starting from 1, and not the average used for
      // the alternatives. This pass also checks that each item is a sub-list with a TARGET, before
      // kel756 builds anything.
      int32_t width = 1;
      rc = 0;
      for (int i = 1; i <= n && rc == 0; ++i) {
        StringList *item = nullptr;
        char type = 0;
        const char *name = nullptr;
        int namelen = 0;
        rc = item_of(list, i, &type, &name, &namelen);
        if (rc == 0 && type != 'L') rc = DSUP_RAISE(300);
        if (rc == 0) rc = sublist_item(list, i, &item);
        const char *text = nullptr;
        int32_t length = 0;
        if (rc == 0) rc = UQ_GET_TEXT(item, "TARGET", &text, &length);
        if (rc == 0 && uq_absent(text, length)) rc = DSUP_RAISE(301);
        if (rc == 0 && length > width) width = length;
      }
      if (rc == 0) rc = kel756(ctx, kRoleTarget, -1, 0, n, width, nullptr);
      if (rc != 0) rc = DSUP_TRACE(rc);
      // The table is looked up again because the pointer from the first lookup was null; still
      // finding none after the build is raised as 390.
      if (rc == 0) rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &table);
      if (rc == 1 || (rc == 0 && table == nullptr)) rc = DSUP_RAISE(390);
    } else {
      rc = 0;
    }
  }
  // Must come before the descriptor is fetched, since the priors array below is taken from that
  // descriptor.
  if (rc == 0) rc = kel706(ctx, KEL_CLAT_MODE_EXPLICIT, n);
  if (rc != 0) return uq_end(call, rc < 0 ? DSUP_TRACE(rc) : rc);
  void *cap = nullptr;
  rc = target_descriptor(ctx, &cap);
  auto *ct = static_cast<KelClassTarget *>(cap);
  if (rc == 0 && ct == nullptr) rc = DSUP_RAISE(352);
  int32_t classes = 0;
  double *priors = nullptr;
  // Result 1 tells priors that are not set yet: the area is given all the same.
  if (rc == 0) rc = kel506(ct, &classes, &priors, nullptr, nullptr, nullptr, nullptr);
  if (rc == 1 && priors != nullptr) rc = 0;
  if (rc != 0) rc = DSUP_TRACE(rc);
  // The list must have as many items as the target has classes; three priors for a target of four
  // classes end in 352.
  if (rc == 0 && classes != n) rc = DSUP_RAISE(352);
  for (int i = 1; i <= n && rc == 0; ++i) {
    StringList *item = nullptr;
    rc = sublist_item(list, i, &item);
    const char *text = nullptr;
    int32_t length = 0;
    if (rc == 0) rc = UQ_GET_TEXT(item, "TARGET", &text, &length);
    if (rc == 0 && uq_absent(text, length)) rc = DSUP_RAISE(301);
    double code = -1;
    if (rc == 0) {
      // The code becomes an array index, so it is held to 0 up to classes - 1 before use. A text
      // whose code falls outside ends in 352 and nothing is written for it.
      rc = kel601(table, text, length, &code);
      if (rc != 0) rc = DSUP_TRACE(rc);
      else if (code < 0 || code >= classes) rc = DSUP_RAISE(352);
    }
    double prior = 0;
    if (rc == 0) rc = named_number(item, "PRIOR", &prior);
    if (rc == 0 && wzmis(prior)) rc = DSUP_RAISE(343);
    // Priors are placed by class code and not by list position, so the items may come in any
    // order. A target named twice overwrites its own earlier value.
    if (rc == 0) priors[static_cast<int32_t>(code)] = prior;
  }
  // Runs after the whole loop, so kel515 sees the array with the list's values in it.
  if (rc == 0) rc = DSUP_TRACE(kel515(ct, KEL_CLAT_MODE_EXPLICIT));
  return uq_end(call, rc);
}

// The list has one sub-list per decision, named after the alternative. For an interval target the
// inner names are numbers, the points at which the utility is given; for a class target they are
// level names. Both paths create the descriptor with kel748, fill it and close it with kel362 or
// kel514.
int kel01_SET_UTILITY_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  const char *kind = nullptr;
  int32_t kind_length = 0;
  UqArgDescriptor desc[3] = {uq_out(), uq_list(&list), uq_char(&kind, &kind_length)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  if (rc == 0 && !(ctx->model_flags & kTargetKinds)) rc = DSUP_RAISE(320);
  void *cap = nullptr;
  if (rc == 0) rc = target_descriptor(ctx, &cap);
  // Utilities are accepted only while the tree has no target descriptor, because the call creates
  // it. Once one exists, as after a completed call of this method, another call ends in 316.
  if (rc == 0 && cap != nullptr) rc = DSUP_RAISE(316);
  KelLevelTable *decisions = nullptr;
  int32_t decision_count = 0;
  // The alternatives must already be set: without decision levels this fails with 323, before the
  // rows are read.
  if (rc == 0) rc = role_levels(ctx, kRoleDecision, &decisions, &decision_count);
  int rows = 0;
  if (rc == 0) rc = count_of(list, &rows);
  // The decision of a row, by the row's name.
  auto decision_of = [&](int i, StringList **row, int32_t *d) {
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    int r = item_of(list, i, &type, &name, &namelen);
    if (r == 0) r = sublist_item(list, i, row);
    double code = -1;
    if (r == 0) {
      // A pure lookup among the existing alternatives: a row name that is not found, or gives a
      // negative code, ends in 323. Rows may thus stand in any order.
      r = kel613(decisions, name, namelen, &code);
      if (r < 0) r = DSUP_TRACE(r);
      else if (r != 0 || code < 0) r = DSUP_RAISE(323);
    }
    *d = static_cast<int32_t>(code);
    return r;
  };
  if (rc == 0 && (ctx->model_flags & kIntervalTarget)) {
    // -1 marks that no row has been seen, so the first row sets the count and later ones must
    // match it. Rows of 4 and 3 points end in 421; a first row without points ends in 349.
    int points = -1;
    for (int i = 1; i <= rows && rc == 0; ++i) {
      StringList *row = nullptr;
      rc = sublist_item(list, i, &row);
      int m = 0;
      if (rc == 0) rc = count_of(row, &m);
      if (rc == 0 && points >= 0 && m != points) rc = DSUP_RAISE(421);
      if (rc == 0 && m < 1) rc = DSUP_RAISE(349);
      points = m;
    }
    // The descriptor holds every point of every decision: as many rows as decisions, each of
    // `points` points.
    const int64_t all_points = static_cast<int64_t>(decision_count > rows ? decision_count : rows) * (points > 0 ? points : 0);
    // The product is formed in 64 bits and checked before it is narrowed. With 3 decisions, 2 rows
    // and 4 points it is 3 * 4 = 12, since the larger of decisions and rows counts.
    if (rc == 0 && all_points > INT32_MAX) rc = DSUP_RAISE(323);
    // The third argument is the total number of points here, while the class path passes the
    // number of levels.
    if (rc == 0) rc = DSUP_TRACE(kel748(ctx, decision_count, static_cast<int32_t>(all_points)));
    if (rc == 0) rc = target_descriptor(ctx, &cap);
    KelIntervalTarget *it = cap != nullptr ? kel_regt_get_ptr(cap) : nullptr;
    if (rc == 0 && it == nullptr) rc = DSUP_RAISE(390);
    for (int i = 1; i <= rows && rc == 0; ++i) {
      StringList *row = nullptr;
      int32_t d = 0;
      rc = decision_of(i, &row, &d);
      double last = 0;
      for (int j = 1; j <= points && rc == 0; ++j) {
        char type = 0;
        const char *name = nullptr;
        int namelen = 0;
        double value = 0, target = 0;
        rc = item_of(row, j, &type, &name, &namelen);
        if (rc == 0) rc = number_item(row, j, &value);
        // The item's name is read as a number and becomes the target point; the item's value is
        // the utility there. A missing or unreadable name ends in 428.
        if (rc == 0 && (namelen <= 0 || wzifmn(name, namelen, &target) != 0)) rc = DSUP_RAISE(428);
        // Points must rise strictly within a row: 10, 20, 20 fails at the third. The negated test
        // also refuses a value that does not compare at all. The first point has nothing to
        // compare with.
        if (rc == 0 && j > 1 && !(target > last)) rc = DSUP_RAISE(323);
        if (rc == 0) rc = DSUP_TRACE(kel361(it, d, target, value));
        last = target;
      }
    }
    // Called once, after the points of all rows have been handed to kel361.
    if (rc == 0) rc = DSUP_TRACE(kel362(it));
  } else if (rc == 0) {
    // The first row defines the target levels: its item names are measured, then entered in a new
    // level table. Later rows need the same number of items and are matched to those levels by
    // name.
    StringList *first = nullptr;
    int levels = 0;
    if (rows < 1) rc = DSUP_RAISE(323);
    if (rc == 0) rc = sublist_item(list, 1, &first);
    if (rc == 0) rc = count_of(first, &levels);
    if (rc == 0 && levels < 1) rc = DSUP_RAISE(323);
    int64_t total = 0;
    for (int j = 1; j <= levels && rc == 0; ++j) {
      char type = 0;
      const char *name = nullptr;
      int namelen = 0;
      rc = item_of(first, j, &type, &name, &namelen);
      if (rc == 0 && namelen <= 0) rc = DSUP_RAISE(323);
      total += namelen;
    }
    if (rc == 0) {
      // The average name length rounded up, so names of 3 and 6 bytes give (9 + 1) / 2 = 5. No
      // lower limit is needed, as empty names were refused above and the average is at least 1.
      const auto width = static_cast<int32_t>((total + levels - 1) / levels);
      rc = kel756(ctx, kRoleTarget, -1, 0, levels, width, nullptr);
      if (rc != 0) rc = DSUP_TRACE(rc);
    }
    KelLevelTable *targets = nullptr;
    int32_t target_count = 0;
    if (rc == 0) rc = role_levels(ctx, kRoleTarget, &targets, &target_count);
    for (int j = 1; j <= levels && rc == 0; ++j) {
      char type = 0;
      const char *name = nullptr;
      int namelen = 0;
      double code = 0;
      rc = item_of(first, j, &type, &name, &namelen);
      if (rc == 0) rc = kel601(targets, name, namelen, &code);
      if (rc != 0) rc = DSUP_TRACE(rc);
    }
    // The counts of all rows are compared before kel748, so a row of the wrong length fails while
    // there is still no descriptor.
    for (int i = 2; i <= rows && rc == 0; ++i) {
      StringList *row = nullptr;
      int m = 0;
      rc = sublist_item(list, i, &row);
      if (rc == 0) rc = count_of(row, &m);
      if (rc == 0 && m != levels) rc = DSUP_RAISE(323);
    }
    if (rc == 0) rc = DSUP_TRACE(kel748(ctx, decision_count, levels));
    if (rc == 0) rc = target_descriptor(ctx, &cap);
    auto *ct = static_cast<KelClassTarget *>(cap);
    if (rc == 0 && ct == nullptr) rc = DSUP_RAISE(390);
    double *matrix = nullptr;
    // Result 1 tells a matrix without values yet: its area is given all the same.
    if (rc == 0) {
      rc = kel504(ct, &matrix);
      if (rc < 0) rc = DSUP_TRACE(rc);
      else rc = matrix == nullptr ? DSUP_RAISE(390) : 0;
    }
    for (int i = 1; i <= rows && rc == 0; ++i) {
      StringList *row = nullptr;
      int32_t d = 0;
      rc = decision_of(i, &row, &d);
      for (int j = 1; j <= levels && rc == 0; ++j) {
        char type = 0;
        const char *name = nullptr;
        int namelen = 0;
        double code = -1, value = 0;
        rc = item_of(row, j, &type, &name, &namelen);
        if (rc == 0) {
          // Inner items are found by name, so a row may list the targets in another order than the
          // first row; a name the first row lacks ends in 323.
          rc = kel613(targets, name, namelen, &code);
          if (rc < 0) rc = DSUP_TRACE(rc);
          else if (rc != 0 || code < 0) rc = DSUP_RAISE(323);
        }
        if (rc == 0) rc = number_item(row, j, &value);
        // The matrix is stored by rows, one row of `levels` cells per decision. Decision 2 with
        // target code 1 and 3 levels goes to cell 2 * 3 + 1 = 7. The index is computed in 64 bits.
        if (rc == 0) matrix[static_cast<int64_t>(d) * levels + static_cast<int64_t>(code)] = value;
      }
    }
    if (rc == 0) rc = DSUP_TRACE(kel514(ct));
  }
  if (rc == 0) {
    KelTgen *g = nullptr;
    rc = DSUP_TRACE(kel550(ctx->tgen, &g));
    if (rc == 0) {
      // The old kind is cleared even when no kind is given, so leaving it out has the same effect
      // as NONE. This step comes last: an unknown word ends in 323 with the utilities already
      // stored.
      g->flag_word1 &= ~kUtilityBits;
      if (count >= 3 && kind_length > 0) {
        if (uq_is(kind, kind_length, "LOSS")) g->flag_word1 |= 0x100;
        else if (uq_is(kind, kind_length, "PROFIT")) g->flag_word1 |= 0x400;
        else if (uq_is(kind, kind_length, "REVENUE")) g->flag_word1 |= 0x800;
        else if (!uq_is(kind, kind_length, "NONE")) rc = DSUP_RAISE(323);
      }
    }
  }
  return uq_end(call, rc);
}

int kel01_SET_UTILITY_NAME_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr, *label = nullptr;
  int32_t name_length = 0, label_length = 0;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&name, &name_length), uq_char(&label, &label_length)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 3, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  // Name and label are both required; neither can be set alone or blanked by an empty text.
  if (rc == 0 && (name_length == 0 || label_length == 0)) rc = DSUP_RAISE(343);
  // These limits are what keeps the two copies below inside their fixed fields, so they must stay
  // ahead of them.
  if (rc == 0 && (name_length > kNameWidth || label_length > kLabelWidth)) rc = DSUP_RAISE(323);
  if (rc == 0) {
    // The whole field is blanked first, so a shorter name leaves no tail of a longer one behind
    // it. The true length is kept beside the text.
    std::memset(ctx->decision_table_name.text, ' ', kNameWidth);
    std::memcpy(ctx->decision_table_name.text, name, static_cast<size_t>(name_length));
    ctx->decision_table_name.length = static_cast<int16_t>(name_length);
    std::memset(ctx->decision_table_label.text, ' ', kLabelWidth);
    std::memcpy(ctx->decision_table_label.text, label, static_cast<size_t>(label_length));
    ctx->decision_table_label.length = static_cast<int16_t>(label_length);
  }
  return uq_end(call, rc);
}

// Not available in this library.
int kel01_SET_UTILITY_ADJUSTMENT_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(387)); }
// Always succeeds and gives nothing.
int kel01_GET_UTILITY_CUTOFF_(UqCall *call, UqInstance *) { return uq_end(call, 0); }

int kel01_SET_UTILITY_CUTOFF_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &list, &ctx);
  // Runs once before the items are read, and so also for an empty list. Each item then passes its
  // name and number to kel711; the first failure ends the walk, with earlier items already
  // applied.
  if (rc == 0) rc = DSUP_TRACE(kel734(ctx, 0));
  if (rc == 0) rc = each_item(list, [&](int i, const char *name, int namelen) {
    double value = 0;
    int r = number_item(list, i, &value);
    return r != 0 ? r : DSUP_TRACE(kel711(ctx, namelen, name, value));
  });
  return uq_end(call, rc);
}

int kel01_SET_CONSTANT_CUTOFF_(UqCall *call, UqInstance *inst) {
  double value = 0;
  char missing = 0;
  UqArgDescriptor desc[2] = {uq_out(), uq_num(&value, &missing)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  // One number serves here in place of a list of named ones, and no kel734 call comes before it.
  if (rc == 0) rc = DSUP_TRACE(kel712(ctx, value));
  return uq_end(call, rc);
}

// Each item is a sub-list with DECISION and COSTVAR, and COST when the cost is constant. Items are
// applied one by one, so a failure leaves the earlier ones in force.
int kel01_SET_COST_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &list, &ctx);
  int n = 0;
  if (rc == 0) rc = count_of(list, &n);
  for (int i = 1; i <= n && rc == 0; ++i) {
    StringList *item = nullptr;
    rc = sublist_item(list, i, &item);
    const char *decision = nullptr, *costvar = nullptr;
    int32_t decision_length = 0, costvar_length = 0;
    if (rc == 0) rc = UQ_GET_TEXT(item, "DECISION", &decision, &decision_length);
    if (rc == 0) rc = UQ_GET_TEXT(item, "COSTVAR", &costvar, &costvar_length);
    if (rc != 0) break;
    // Trimming only moves the local pointer and length; the text held by the list is not changed.
    trim(&decision, &decision_length);
    trim(&costvar, &costvar_length);
    // An absent COSTVAR reads as ";" and is an error, whereas one that is present but blank trims
    // to length 0 and the item is skipped. This test must look at the length first, as an empty
    // text has no first byte to read.
    if (costvar_length > 0 && costvar[0] == ';') {
      rc = DSUP_RAISE(323);
      break;
    }
    if (costvar_length == 0) continue;
    // The array size includes the terminating zero, which the list's text does not count.
    const int constant_length = static_cast<int>(sizeof kConstantCost) - 1;
    if (costvar_length == constant_length && std::memcmp(costvar, kConstantCost, constant_length) == 0) {
      double cost = 0;
      rc = named_number(item, "COST", &cost);
      // COST is read only for the constant form, and there it is required: absent and missing both
      // end in 323.
      if (rc == 0 && wzmis(cost)) rc = DSUP_RAISE(323);
      if (rc == 0) rc = DSUP_TRACE(kel708(ctx, -1, decision_length, decision, cost));
    } else {
      // Any other COSTVAR text is taken as a variable's name and tied to the decision.
      rc = kel709(ctx, costvar_length, costvar, -1, decision_length, decision, nullptr);
      if (rc != 0) rc = DSUP_TRACE(rc);
    }
  }
  return uq_end(call, rc);
}

int kel01_SET_BONUS_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &list, &ctx);
  // The item's name is the variable and its text the decision, passed to the same kel709 that ties
  // cost variables. Unlike in SET_COST, neither is trimmed.
  if (rc == 0) rc = each_item(list, [&](int i, const char *name, int namelen) {
    if (namelen <= 0) return 0;  // an unnamed item names no variable
    const char *text = nullptr;
    int32_t length = 0;
    int r = text_item(list, i, &text, &length);
    if (r == 0 && (r = kel709(ctx, namelen, name, -1, length, text, nullptr)) != 0) r = DSUP_TRACE(r);
    return r;
  });
  return uq_end(call, rc);
}

// Lists the variables with role 0, each as an item named after the variable whose value is the
// text of its decision.
int kel01_GET_BONUS_(UqCall *call, UqInstance *inst) {
  int64_t id = 0;
  char missing = 0;
  UqArgDescriptor desc[2] = {uq_out(), UqArgDescriptor{UQ_ARG_LIST_ID, &id, &missing}};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  StringList *list = nullptr;
  // The list arrives as an id and must be resolved for the call's owner. A missing id, a failed
  // lookup and a null list all end in the same no-list failure.
  if (rc == 0 && (missing != 0 || slistp(id, uq_owner(call), &list) != 0 || list == nullptr))
    rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, list);
  if (rc == 0 && ctx->variable_set == nullptr) rc = DSUP_RAISE(320);
  KelLevelTable *decisions = nullptr;
  // Having no decision levels is no error here: the variables are still listed, with empty texts.
  if (rc == 0 && kel_vstore_role_table(ctx, kRoleDecision, nullptr, &decisions) != 0) decisions = nullptr;
  int32_t n = 0;
  if (rc == 0) rc = DSUP_TRACE(kel660(ctx->variable_set, 7, &n));
  for (int32_t v = 1; v <= n && rc == 0; ++v) {
    int32_t role = -1;
    rc = kel667(ctx->variable_set, v, &role);
    if (rc < 0) rc = DSUP_TRACE(rc);
    if (rc != 0 || role != kRoleNone) continue;
    char name[kNameWidth];
    int32_t name_length = 0;
    rc = DSUP_TRACE(kel663(ctx->variable_set, v, kNameWidth, &name_length, name, 0, nullptr, nullptr));
    int32_t code = -1;
    if (rc == 0) rc = DSUP_TRACE(kel655(ctx->variable_set, v, 0, nullptr, nullptr, &code));
    char text[kLevelWidth];
    // The length starts at 0, so a variable without a decision code is inserted with an empty text
    // and the unfilled buffer is not read.
    int32_t length = 0;
    if (rc == 0 && decisions != nullptr && code >= 0) {
      rc = kel611(decisions, code, kLevelWidth, text, &length);
      if (rc < 0) rc = DSUP_TRACE(rc);
    }
    if (rc == 0) rc = UQ_HOST(slinsc(list, -1, name, name_length, text, length));
  }
  return uq_end(call, rc);
}
