// Library 02's rule exchange lists: the rules of a node written as host string lists, one list per
// rule (NAME, LEVEL, LABEL, FORMAT, INFORMAT, WORTH or LOGWORTH, DEFAULT or AGREEMENT, GROUPS with
// one list per branch, RELATION), for the primary and competing rules and for the surrogates.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kel/data/kelsort.h"
#include "kel/frame/kelinit.h"
#include "kel/kel.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {
// Selects the rule set that kel154 counts and kel155 reads. It also chooses the statistics
// kel02_get_rule writes: WORTH or LOGWORTH with DEFAULT for this kind, AGREEMENT for the other.
constexpr int32_t kKindRules = 3;
constexpr int32_t kKindSurrogates = 6;
constexpr int kNameWidth = 200;
constexpr int kLabelWidth = 256;
constexpr int kValueWidth = 200;
// Largest int32_t value, held as a double so a node id can be range checked before it is cast.
constexpr double kIdLimit = 2147483647.0;
// Upper level code used by ordinal_groups when the node reports no usable upper bound.
constexpr int32_t kNoHigh = 32767;

// A null name gives the item a zero name length and so an unnamed entry, which is how the texts
// inside a VALUE list are stored.
int insert_text(StringList *l, const char *name, const char *text, int32_t length) {
  return UQ_HOST(slinsc(l, -1, name, name ? static_cast<int>(std::strlen(name)) : 0, text, length));
}
int insert_number(StringList *l, const char *name, double v) {
  return UQ_HOST(slinsd(l, -1, name, name ? static_cast<int>(std::strlen(name)) : 0, v));
}
// A zero status with a null list still counts as a failure, so callers may use *l without a
// further test once this returns 0.
int new_list(StringList **l) {
  *l = nullptr;
  int st = slnewl(l, 0, 76);
  if (st != 0 || *l == nullptr) return DSUP_RAISE(351);
  return 0;
}
// Appends a sub-list (made here) under a name, or unnamed.
int insert_list(StringList *l, const char *name, StringList *sub) {
  // The group builders attach sub while it is still empty and fill it afterwards through the same
  // pointer. A failure during filling therefore leaves a partial list under its parent, not a
  // loose one.
  return UQ_HOST(slinsl(l, -1, name, name ? static_cast<int>(std::strlen(name)) : 0, sub));
}

// The formatted text of a level appended to a VALUE list.
int append_level(StringList *values, KelLevelTable *levels, double code) {
  char text[kValueWidth];
  int32_t length = 0;
  int rc = kel611(levels, code, kValueWidth, text, &length);
  // Return code 1 is accepted like 0, and the text in the buffer is used in both cases.
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  return insert_text(values, nullptr, text, wzstrip(text, length));
}

// Writes one group per interval between cut points, so cuts values give cuts + 1 groups. With cuts
// 10 and 20 the groups carry VALUE 10, 20 and missing. RELATION describes the rule as a whole and
// goes into owner, beside GROUPS.
int interval_groups(const KelRule *rule, StringList *groups, StringList *owner) {
  char relation[8];
  int32_t relation_length = 0;
  int rc = DSUP_TRACE(kel117(rule, nullptr, relation, &relation_length, 0, nullptr, nullptr));
  int32_t cuts = 0;
  const double *values = nullptr, *map = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel118(rule, &cuts, &values, &map));
  for (int32_t i = 0; i <= cuts && rc == 0; ++i) {
    StringList *g = nullptr;
    rc = new_list(&g);
    if (rc == 0) rc = insert_list(groups, nullptr, g);
    // The last group has no cut above it, so its VALUE is missing; values[cuts] would be past the
    // end of the array.
    if (rc == 0) rc = insert_number(g, "VALUE", i < cuts ? values[i] : dsup_missing());
    // The map is optional. Without one the groups carry no BRANCH item.
    if (rc == 0 && map != nullptr) rc = insert_number(g, "BRANCH", map[i]);
  }
  if (rc == 0) rc = insert_text(owner, "RELATION", relation, relation_length);
  return rc;
}

// Writes one group per branch, each with the formatted levels assigned to it. A branch with a
// count of zero still gets a group, with an empty VALUE list, so group positions stay equal to
// branch positions.
int nominal_groups(KelContext *ctx, const KelRule *rule, int32_t variable, StringList *groups) {
  void *table = nullptr;
  int rc = DSUP_TRACE(kel647(ctx->variable_set, variable, &table));
  int32_t branches = 0, categories = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel112(rule, &branches, &categories, &counts, &codes));
  // Position in codes, which holds the branches one after another, so it runs on and is not reset
  // per branch. With counts 2, 1 and codes 0, 3, 1 the first group gets levels 0 and 3, the second
  // gets level 1.
  int32_t at = 0;
  for (int32_t b = 0; b < branches && rc == 0; ++b) {
    StringList *g = nullptr, *values = nullptr;
    rc = new_list(&g);
    if (rc == 0) rc = insert_list(groups, nullptr, g);
    if (rc == 0) rc = new_list(&values);
    if (rc == 0) rc = insert_list(g, "VALUE", values);
    for (int32_t k = 0; k < counts[b] && rc == 0; ++k, ++at)
      rc = append_level(values, static_cast<KelLevelTable *>(table), codes[at]);
  }
  return rc;
}

// Turns cut points over level codes back into lists of levels. A cut is the first code of the next
// group: with five levels, node bounds 0 to 4 and cuts 2 and 4, the groups are 0 and 1, then 2 and
// 3, then 4.
int ordinal_groups(KelContext *ctx, int32_t node, const KelRule *rule, int32_t variable, StringList *groups) {
  void *table = nullptr;
  int rc = DSUP_TRACE(kel647(ctx->variable_set, variable, &table));
  auto *levels = static_cast<KelLevelTable *>(table);
  int32_t cuts = 0;
  const double *values = nullptr, *map = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel118(rule, &cuts, &values, &map));
  int32_t level_count = 0;
  if (rc == 0) rc = DSUP_TRACE(kel619(levels, &level_count, nullptr, nullptr, nullptr));
  void *capsule = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, node, &capsule));
  double low = 0, high = 0;
  if (rc == 0) rc = DSUP_TRACE(kel545(ctx, static_cast<KelNode *>(capsule), variable, &low, &high));
  if (rc != 0) return rc;
  // Unusable bounds are replaced before the casts below, since the largest double does not fit an
  // int32_t and converting it would be undefined.
  if (wzmis(low) || low == std::numeric_limits<double>::max()) low = 1;
  if (wzmis(high) || high < 0) high = kNoHigh;
  auto l = static_cast<int32_t>(low);
  const auto top_limit = static_cast<int32_t>(high);
  for (int32_t p = 0; p <= cuts && rc == 0; ++p) {
    StringList *g = nullptr, *vals = nullptr;
    rc = new_list(&g);
    if (rc == 0) rc = insert_list(groups, nullptr, g);
    if (rc == 0) rc = new_list(&vals);
    if (rc == 0) rc = insert_list(g, "VALUE", vals);
    if (rc != 0) break;
    // Without a usable cut the group runs to the last level code. This serves the final group and
    // also a group whose own cut is missing.
    int32_t top = level_count - 1;
    bool missing_only = false;
    if (p < cuts) {
      if (!wzmis(values[p])) top = static_cast<int32_t>(values[p]) - 1;
    } else if (p > 0 && wzmis(values[p - 1])) {
      missing_only = true;
    }
    if (missing_only) {
      // A blank text is the form the reader recognises, through blank and mark_default, as the
      // default group.
      rc = insert_text(vals, nullptr, " ", 1);
    } else {
      // Levels above the node's own upper bound are left out of the group.
      if (top > top_limit) top = top_limit;
      for (int32_t k = l; k <= top && k >= 0 && rc == 0; ++k) rc = append_level(vals, levels, k);
      l = top + 1;
    }
    if (rc == 0 && map != nullptr) rc = insert_number(g, "BRANCH", map[p]);
  }
  return rc;
}

// Shared body of the two GET methods: reads a node id and a host list, then fills the list with
// one sub-list per rule of the requested kind. Every step is skipped once rc is set, so control
// reaches uq_end on each path.
int get_set_of_rules(UqCall *call, UqInstance *inst, int32_t kind) {
  double id = 0;
  char missing = 0;
  StringList *list = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_num(&id, &missing), uq_list(&list)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 3, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  // Rejects a missing id and one outside 1 to 2147483647, which keeps the cast to int32_t below
  // defined.
  if (rc == 0 && (missing != 0 || id <= 0 || id > kIdLimit)) rc = DSUP_RAISE(323);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  // Clearing comes after the argument checks, so a bad node id leaves the caller's list as it was.
  if (rc == 0) rc = UQ_CLEAR(call, list);
  const int32_t node = rc == 0 ? static_cast<int32_t>(id) : 0;
  void *capsule = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, node, &capsule));
  int32_t n = 0;
  if (rc == 0) rc = DSUP_TRACE(kel154(static_cast<KelNode *>(capsule), kind, &n));
  // Index 0 of the surrogates is the primary rule itself.
  for (int32_t i = kind == kKindSurrogates ? 1 : 0; i < n && rc == 0; ++i) {
    void *rule = nullptr;
    rc = DSUP_TRACE(kel155(static_cast<KelNode *>(capsule), kind, i, &rule));
    StringList *item = nullptr;
    if (rc == 0) rc = DSUP_TRACE(kel02_get_rule(ctx, node, static_cast<KelRule *>(rule), kind, &item));
    // A rule list made in part still goes to the caller's list, which owns it.
    if (item != nullptr) {
      int st = insert_list(list, nullptr, item);
      // The first error is kept; the insert status counts only when building the rule succeeded.
      if (rc == 0) rc = st;
    }
  }
  return uq_end(call, rc);
}

}  // namespace

// Builds the list for one rule, adding the items in a fixed sequence and stopping at the first
// failure. On failure *out may still hold a partial list, so the caller must take charge of it
// whatever the return code is.
int kel02_get_rule(KelContext *ctx, int32_t node, const KelRule *rule, int32_t kind, StringList **out) {
  *out = nullptr;
  StringList *l = nullptr;
  int rc = new_list(&l);
  if (rc != 0) return rc;
  // The list is the caller's from here on, also when a later step fails.
  *out = l;
  int32_t rule_kind = 0, variable = 0, branches = 0;
  rc = DSUP_TRACE(kel103(rule, &rule_kind, nullptr, &variable, &branches, nullptr, nullptr));
  char name[kNameWidth], label[kLabelWidth];
  int32_t name_length = 0, label_length = 0;
  if (rc == 0)
    rc = DSUP_TRACE(kel663(ctx->variable_set, variable, kNameWidth, &name_length, name, kLabelWidth,
                           &label_length, label));
  static const char *const kLevels[3] = {"NOMINAL", "ORDINAL", "INTERVAL"};
  // The rule kind doubles as the index into kLevels. Any other kind is written as a blank LEVEL,
  // and its GROUPS list stays empty because no builder below matches it.
  const char *level = rule_kind >= 0 && rule_kind <= 2 ? kLevels[rule_kind] : " ";
  if (rc == 0) rc = insert_text(l, "NAME", name, name_length);
  if (rc == 0) rc = insert_text(l, "LEVEL", level, static_cast<int32_t>(std::strlen(level)));
  if (rc == 0) rc = insert_text(l, "LABEL", label, label_length);
  char format[kNameWidth];
  int32_t format_length = 0;
  // A nonzero result here is not an error: the variable then simply has no FORMAT item. INFORMAT
  // is looked up only after FORMAT was written, and it reuses the same buffer.
  if (rc == 0 && kel650(ctx->variable_set, variable, kNameWidth, format, &format_length) == 0) {
    rc = insert_text(l, "FORMAT", format, wzstrip(format, format_length));
    if (rc == 0 && kel654(ctx->variable_set, variable, kNameWidth, format, &format_length) == 0)
      rc = insert_text(l, "INFORMAT", format, wzstrip(format, format_length));
  }
  int32_t criterion = 0;
  if (rc == 0 && kel434(ctx, &criterion) < 0) rc = DSUP_TRACE(-1);
  if (rc == 0 && kind == kKindRules) {
    double worth = 0;
    // Negative is a failure, while 1 means there is no worth and is written as a missing value, so
    // the item is present either way.
    int got = kel106(rule, &worth, 0);
    if (got < 0) rc = DSUP_TRACE(got);
    else if (got == 1) worth = dsup_missing();
    // The criterion changes only the item's name, not the number. kel02_set_one_rule looks for
    // both names.
    if (rc == 0) rc = insert_number(l, criterion == 8 || criterion == 9 ? "LOGWORTH" : "WORTH", worth);
    int32_t branch = 0;
    // Only a zero result yields a DEFAULT item; a positive one leaves it out. After an earlier
    // failure the call is skipped, and the rc test below stops the insert.
    int has = rc == 0 ? kel101(rule, &branch) : 0;
    if (has < 0) rc = DSUP_TRACE(has);
    else if (rc == 0 && has == 0) rc = insert_number(l, "DEFAULT", branch);
  } else if (rc == 0) {
    double agreement = 0;
    int got = kel102(rule, &agreement);
    if (got < 0) rc = DSUP_TRACE(got);
    else if (got == 1) agreement = dsup_missing();
    if (rc == 0) rc = insert_number(l, "AGREEMENT", agreement);
  }
  StringList *groups = nullptr;
  if (rc == 0) rc = new_list(&groups);
  // GROUPS is attached before it is filled, so a failure in a builder leaves the finished groups
  // reachable from the rule list.
  if (rc == 0) rc = insert_list(l, "GROUPS", groups);
  if (rc == 0) {
    if (rule_kind == 2) rc = interval_groups(rule, groups, l);
    else if (rule_kind == 0) rc = nominal_groups(ctx, rule, variable, groups);
    else if (rule_kind == 1) rc = ordinal_groups(ctx, node, rule, variable, groups);
  }
  return rc;
}

int kel02_GET_RULESET_(UqCall *call, UqInstance *inst) { return get_set_of_rules(call, inst, kKindRules); }
int kel02_GET_SURROGATES_(UqCall *call, UqInstance *inst) { return get_set_of_rules(call, inst, kKindSurrogates); }
// Registered but not available: rules are given to a node through APPLY_RULESET.
int kel02_SET_RULESET_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(359)); }
int kel02_SET_SURROGATES_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(359)); }

// ----- the reader ------------------------------------------------------------------------------------
namespace {
// Limits that kel02_set_one_rule_discover puts on the number of groups and on the items in one
// VALUE list.
constexpr int32_t kMaxGroups = 100;
constexpr int32_t kMaxValues = 32767;
// Characters allowed in a RELATION text; interval_rule adds one byte for the terminator.
constexpr int32_t kMaxRelation = 3;
// The same numbering as the rule kinds that kel02_get_rule writes as NOMINAL, ORDINAL and
// INTERVAL.
enum : int32_t { kLevelNominal = 0, kLevelOrdinal = 1, kLevelInterval = 2 };

// The variable the list's NAME gives, and its level.
int rule_variable(KelContext *ctx, StringList *list, int32_t *variable, int32_t *level) {
  const char *name = nullptr;
  int32_t length = 0;
  int rc = UQ_GET_TEXT(list, "NAME", &name, &length);
  if (rc != 0) return rc;
  if (uq_absent(name, length)) return DSUP_RAISE(301);
  if (ctx->variable_set == nullptr) return DSUP_RAISE(320);
  rc = kel651(ctx->variable_set, length, name, variable);
  // An unknown name is reported as the failed service it is.
  if (rc != 0) return UQ_HOST(rc);
  rc = kel668(ctx->variable_set, *variable, level);
  // Only a negative status is a failure here; a positive one still returns 0 to the caller.
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// The named item's index (0 when absent) and type.
int find_item(StringList *list, const char *name, int *index, char *type) {
  *index = 0;
  *type = 0;
  int rc = UQ_HOST(slsrchn(list, name, static_cast<int>(std::strlen(name)), index));
  if (rc != 0 || *index == 0) return rc;
  const char *item_name = nullptr;
  int item_length = 0;
  return UQ_HOST(slstrng(list, *index, type, &item_name, &item_length));
}

// Unlike the optional items, GROUPS must be present and must be a list. n receives its item count,
// which both setter functions take as the number of branches.
int groups_of(StringList *list, StringList **groups, int *n) {
  int index = 0;
  char type = 0;
  int rc = find_item(list, "GROUPS", &index, &type);
  if (rc == 0 && (index == 0 || type != 'L')) rc = DSUP_RAISE(343);
  if (rc == 0) rc = UQ_HOST(slgnl(list, index, nullptr, 0, groups));
  if (rc == 0) rc = UQ_HOST(slgetnv(*groups, n));
  return rc;
}

// The VALUE item of group g (from 1): its index in the group and its type.
int group_value(StringList *groups, int g, StringList **group, int *index, char *type) {
  const char *name = nullptr;
  int namelen = 0;
  char group_type = 0;
  int rc = UQ_HOST(slstrng(groups, g, &group_type, &name, &namelen));
  // The type is checked before the group is fetched as a list, so a number or text placed directly
  // in GROUPS is refused.
  if (rc == 0 && group_type != 'L') rc = DSUP_RAISE(300);
  if (rc == 0) rc = UQ_HOST(slgnl(groups, g, nullptr, 0, group));
  if (rc == 0) rc = find_item(*group, "VALUE", index, type);
  // find_item reports an absent name as success with index 0, so a group without VALUE has to be
  // turned into an error here.
  if (rc == 0 && *index == 0) rc = DSUP_RAISE(343);
  return rc;
}

// A VALUE text that is empty or all blanks marks the default group.
bool blank(const char *text, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// Calls f (text, length) for every character item of group g's VALUE list, until one fails.
template <typename F>
int each_text(StringList *groups, int g, F f) {
  // Fetches VALUE as a list without testing its type; kel02_set_one_rule_discover is where a VALUE
  // that is not a list is refused for nominal and ordinal variables.
  StringList *group = nullptr, *values = nullptr;
  int index = 0, count = 0;
  char type = 0;
  int rc = group_value(groups, g, &group, &index, &type);
  if (rc == 0) rc = UQ_HOST(slgnl(group, index, nullptr, 0, &values));
  if (rc == 0) rc = UQ_HOST(slgetnv(values, &count));
  for (int k = 1; k <= count && rc == 0; ++k) {
    const char *text = nullptr;
    int32_t length = 0;
    char item_type = 0;
    const char *name = nullptr;
    int namelen = 0;
    rc = UQ_HOST(slstrng(values, k, &item_type, &name, &namelen));
    // Items that are not character are passed over without an error, so f sees texts only.
    if (rc == 0 && !uq_type_char(item_type)) continue;
    if (rc == 0) rc = UQ_HOST(slgnc(values, k, nullptr, 0, &text, &length));
    if (rc == 0) rc = f(text, length);
  }
  return rc;
}

// Zero means no default has been chosen yet. Marking the same group again is harmless, but a
// second group is an error: with DEFAULT 2 given, a blank text in group 3 fails.
int mark_default(int32_t *dflt, int32_t g) {
  if (*dflt != 0 && *dflt != g) return DSUP_RAISE(166);
  *dflt = g;
  return 0;
}

// Builds an interval rule from n groups by passing on n - 1 cuts. The last group's VALUE is not
// read, which matches the missing value interval_groups writes there: 10, 20 and missing give the
// cuts 10 and 20.
int interval_rule(StringList *list, StringList *groups, int n, KelRule *rule, int32_t variable) {
  const char *text = nullptr;
  int32_t length = 0;
  int rc = UQ_GET_TEXT(list, "RELATION", &text, &length);
  if (rc != 0) return rc;
  // An absent RELATION leaves the "<" set here.
  char relation[kMaxRelation + 1] = {'<', 0, 0, 0};
  if (!uq_absent(text, length)) {
    // The length check has to precede the copy: three characters plus the terminator fill the
    // buffer exactly.
    if (length > kMaxRelation) return DSUP_RAISE(295);
    std::memcpy(relation, text, static_cast<size_t>(length));
    relation[length] = 0;
  }
  rc = DSUP_TRACE(kel120(rule, variable, relation));
  for (int g = 1; g < n && rc == 0; ++g) {
    StringList *group = nullptr;
    int index = 0;
    char type = 0;
    double cut = 0;
    rc = group_value(groups, g, &group, &index, &type);
    if (rc == 0) rc = UQ_HOST(slgnd(group, index, nullptr, 0, &cut));
    if (rc == 0) rc = DSUP_TRACE(kel121(rule, cut, 0));
  }
  return rc;
}

// Declares n branches, then assigns each level code to its branch, with groups and branches both
// counted from 1. A blank text assigns no code and only marks its group as the default.
int nominal_rule(StringList *groups, int n, KelRule *rule, int32_t variable, KelLevelTable *table, int32_t *dflt) {
  int rc = DSUP_TRACE(kel114(rule, variable, n));
  for (int g = 1; g <= n && rc == 0; ++g) {
    rc = each_text(groups, g, [&](const char *text, int32_t length) {
      if (blank(text, length)) return mark_default(dflt, g);
      double code = 0;
      // A text that kel601 cannot turn into a code ends the whole rule; it is not skipped.
      int r = kel601(table, text, length, &code);
      return r != 0 ? DSUP_TRACE(r) : DSUP_TRACE(kel115(rule, g, static_cast<int32_t>(code)));
    });
  }
  return rc;
}

// Reduces each group to its smallest and largest code, sorts the groups, checks that they do not
// overlap and cuts after each largest code. Groups 2 and 3, 0 and 1, and 4 sort to largest codes
// 1, 3, 4 and give the cuts 2 and 4. A code in no group falls into the later one: groups 0 and 2
// are cut at 1, so code 1 joins the second.
int ordinal_rule(StringList *groups, int n, KelRule *rule, int32_t variable, KelLevelTable *table, int32_t *dflt) {
  if (n < 1) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(sizeof(double)) * n;
  auto *largest = static_cast<double *>(dsup_alloc(bytes));
  auto *smallest = static_cast<double *>(dsup_alloc(bytes));
  auto *marks = static_cast<double *>(dsup_alloc(bytes));
  int rc = 0;
  // From here on there is no early return from the function; each step tests rc so that control
  // reaches the frees at the end.
  if (largest == nullptr || smallest == nullptr || marks == nullptr) rc = DSUP_NOMEM(bytes);
  for (int g = 1; g <= n && rc == 0; ++g) {
    // Start values that any real code replaces. A group with no codes keeps -1, which sorts it
    // first and is how the later steps recognise it.
    largest[g - 1] = -1;
    smallest[g - 1] = std::numeric_limits<double>::max();
    marks[g - 1] = 0;
    rc = each_text(groups, g, [&](const char *text, int32_t length) {
      if (blank(text, length)) return mark_default(dflt, g);
      double code = 0;
      int r = kel601(table, text, length, &code);
      if (r != 0) return DSUP_TRACE(r);
      largest[g - 1] = std::max(largest[g - 1], code);
      smallest[g - 1] = std::min(smallest[g - 1], code);
      return 0;
    });
  }
  // Sorting renumbers the groups, so the default travels as a mark. If the default is group 1 and
  // its largest codes are 3, 1, 4, the marks 1, 0, 0 become 0, 1, 0 and the default is then branch
  // 2.
  if (rc == 0 && *dflt > 0) marks[*dflt - 1] = 1;
  if (rc == 0) rc = DSUP_TRACE(kel801(n, largest, smallest, marks, nullptr));
  if (rc == 0 && *dflt > 0) {
    for (int g = 0; g < n; ++g)
      if (marks[g] != 0) *dflt = g + 1;
  }
  for (int g = 0; g + 1 < n && rc == 0; ++g) {
    // A group without levels (only blanks) sorts first and holds no level to compare.
    if (largest[g] < 0) continue;
    // Equality fails too, so a level named in two groups is refused, as are ranges that
    // interleave, such as 0 and 2 against 1 and 3.
    if (!(largest[g] < smallest[g + 1])) rc = DSUP_RAISE(323);
  }
  if (rc == 0) rc = DSUP_TRACE(kel120(rule, variable, "<"));
  if (rc == 0 && largest[0] < 0) {
    // Only blanks in the first group: it becomes the last branch, that of the missing values.
    *dflt = n;
    // Starts at 1 to pass over the blank group. For a blank group, 0 and 1, and 2, the sorted
    // largest codes are -1, 1, 2: the cut 2 is added here and a missing cut after it, giving the
    // branches 0 and 1, 2, and missing. ordinal_groups reads a missing final cut the same way.
    for (int g = 1; g + 1 < n && rc == 0; ++g) rc = DSUP_TRACE(kel121(rule, largest[g] + 1, 0));
    if (rc == 0) rc = DSUP_TRACE(kel121(rule, dsup_missing(), 0));
  } else {
    // The cut is one past the largest code because the relation is "<", which keeps that code in
    // its own group.
    for (int g = 0; g + 1 < n && rc == 0; ++g) rc = DSUP_TRACE(kel121(rule, largest[g] + 1, 0));
  }
  dsup_free(largest);
  dsup_free(smallest);
  dsup_free(marks);
  return rc;
}

}  // namespace

// Checks a rule list and reports its sizes without touching any rule. Each output pointer may be
// null when the caller does not need that figure.
int kel02_set_one_rule_discover(UqOwner *, KelContext *ctx, StringList *list, int32_t *level, int32_t *policy,
                                int32_t *groups, int32_t *values) {
  int32_t variable = 0, lv = 0;
  int rc = rule_variable(ctx, list, &variable, &lv);
  if (rc != 0) return rc;
  if (level != nullptr) *level = lv;
  if (policy != nullptr) {
    KelTgen *g = nullptr;
    if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
    *policy = g->missing_policy;
  }
  StringList *group_list = nullptr;
  int n = 0;
  if ((rc = groups_of(list, &group_list, &n)) != 0) return rc;
  // Checked before the loop, so an oversized list is refused before its groups are read.
  if (n > kMaxGroups) return DSUP_RAISE(287);
  if (groups != nullptr) *groups = n;
  int64_t total = 0;
  for (int g = 1; g <= n; ++g) {
    StringList *group = nullptr;
    int index = 0;
    char type = 0;
    if ((rc = group_value(group_list, g, &group, &index, &type)) != 0) return rc;
    // The form of VALUE must suit the variable's level: a number for interval, a list for nominal
    // and ordinal. Every other pairing, such as a list for an interval variable, is refused.
    if (uq_type_numeric(type)) {
      if (lv != kLevelInterval) return DSUP_RAISE(300);
    } else if (type == 'L' && (lv == kLevelNominal || lv == kLevelOrdinal)) {
      StringList *value_list = nullptr;
      int count = 0;
      if ((rc = UQ_HOST(slgnl(group, index, nullptr, 0, &value_list))) != 0) return rc;
      if ((rc = UQ_HOST(slgetnv(value_list, &count))) != 0) return rc;
      if (count > kMaxValues) return DSUP_RAISE(287);
      // Counts list items, including blank texts and items each_text passes over, so the total can
      // exceed the number of levels assigned.
      total += count;
    } else {
      return DSUP_RAISE(300);
    }
  }
  // The cast cannot overflow: 100 groups of 32767 items come to 3276700.
  if (values != nullptr) *values = static_cast<int32_t>(total);
  return 0;
}

// Fills rule from the list: worth first, then the branches for the level, then the default branch
// and a closing call. The level passed in chooses the builder, not the one looked up again here.
int kel02_set_one_rule(UqOwner *, KelContext *ctx, StringList *list, KelRule *rule, int32_t level, int32_t,
                       int32_t) {
  int32_t variable = 0, lv = 0;
  int rc = rule_variable(ctx, list, &variable, &lv);
  if (rc != 0) return rc;
  KelLevelTable *table = nullptr;
  // Only nominal and ordinal rules translate texts into codes, so an interval rule goes on with a
  // null table.
  if (level == kLevelNominal || level == kLevelOrdinal) {
    void *t = nullptr;
    rc = kel647(ctx->variable_set, variable, &t);
    if (rc != 0) return DSUP_TRACE(rc);
    table = static_cast<KelLevelTable *>(t);
  }
  // The worth as given, under either name.
  double worth = dsup_missing();
  int index = 0;
  char type = 0;
  if ((rc = find_item(list, "WORTH", &index, &type)) != 0) return rc;
  // LOGWORTH is searched for only when WORTH is absent, so WORTH wins if both are given.
  if (index == 0 && (rc = find_item(list, "LOGWORTH", &index, &type)) != 0) return rc;
  if (index > 0 && (rc = UQ_HOST(slgnd(list, index, nullptr, 0, &worth))) != 0) return rc;
  if ((rc = DSUP_TRACE(kel127(rule, worth, KEL_RULE_STAT_WORTH))) != 0) return rc;
  StringList *groups = nullptr;
  int n = 0;
  double given = 0;
  if ((rc = UQ_HOST(slgnd(list, 0, "DEFAULT", 7, &given))) != 0) return rc;
  int32_t dflt = 0;
  if ((rc = groups_of(list, &groups, &n)) != 0) return rc;
  if (!wzmis(given)) {
    // The range test needs n, which is why groups_of runs first. The cast below drops a fraction,
    // so 2.5 selects group 2.
    if (given < 1 || given > n) return DSUP_RAISE(292);
    dflt = static_cast<int32_t>(given);
  }
  if (level == kLevelInterval) rc = interval_rule(list, groups, n, rule, variable);
  else if (level == kLevelNominal) rc = nominal_rule(groups, n, rule, variable, table, &dflt);
  else if (level == kLevelOrdinal) rc = ordinal_rule(groups, n, rule, variable, table, &dflt);
  else rc = DSUP_RAISE(300);
  if (rc != 0) return rc;
  // This has to follow the builders, because a blank text can set dflt and the ordinal sort can
  // renumber it. With no default from either source, branch 1 is used.
  if ((rc = DSUP_TRACE(kel123(rule, dflt > 0 ? dflt : 1))) != 0) return rc;
  // The closing call goes with the calls that built the rule: kel116 after kel114 and kel115,
  // kel122 after kel120 and kel121.
  return DSUP_TRACE(level == kLevelNominal ? kel116(rule) : kel122(rule, -1));
}
