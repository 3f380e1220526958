// The node-statistics list: which statistics the text box of a node in an organisation chart
// shows (items of 21 categories, each selected or not, one display format per category), the
// layout of the box for the current selection, and the text of one node.
#define DSUP_MODULE "keluqpr"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/score/keluqds.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Marks a number that is not set. It is negative as an int32_t, so tests such as "< 0", ">= 0" and
// std::max handle it without a separate case.
constexpr int32_t NONE = static_cast<int32_t>(0x80000001u);
constexpr int32_t NAME_WIDTH = 40;
constexpr int32_t N_CAT = KEL_UQPR_CATEGORIES;
constexpr uint64_t INTERVAL_TARGET = 0x1000, VALIDATION_STATS = 0x10000000;
constexpr uint32_t NO_DATA_SET_ITEMS = 0x80000;
// DECISIONS_SET_UP is a mask of several bits, and both WEIGHTED_CORRECT and LOSS_MATRIX lie inside
// it, so either bit alone already satisfies the decisions test in kel_uqpr_init_compute.
constexpr uint32_t DECISIONS_SET_UP = 0x8f00, WEIGHTED_CORRECT = 0x200, LOSS_MATRIX = 0x100;
constexpr uint32_t LOSSES = 0x200000, DECISION_COSTS = 0x1000;
constexpr uint32_t NO_PRIOR_RATIOS = 0x4;

// A format handle that stands for "no format". The pattern is copied bit by bit into the integer,
// and put_value compares against it before it uses a handle as a pointer.
int64_t unset_handle() {
  const uint64_t bits = 0xFFE0000000000000ull;
  int64_t h;
  std::memcpy(&h, &bits, 8);
  return h;
}

// Rounds a byte count up to a multiple of 8, so that the arrays behind the record start on 8-byte
// offsets: 52 gives 56, 56 stays 56, 0 stays 0.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// The selection array lies in the same block as the record, at an offset from the record's start.
// It exists once the block has the full size from kel841 and the offsets are set; the scratch
// record in kel841 has no such tail.
int32_t *selection_of(KelUqprStats *r) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(r) + r->selection_offset);
}
int32_t *kinds_of(KelUqprStats *r) { return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(r) + r->kind_offset); }
// Names are fixed fields of NAME_WIDTH bytes, blank padded and not null-terminated, so readers
// search for the first blank instead of using strlen.
char *format_name(KelUqprStats *r, int32_t c) {
  return reinterpret_cast<char *>(r) + r->format_name_offset + static_cast<int64_t>(c) * NAME_WIDTH;
}

// The record, or null after the capsule conditions and the invalid-structure condition.
KelUqprStats *kel_uqpr_get_ptr(void *p) {
  void *r = kel_capsule_get_ptr(p, KEL_UQPR_TAG, DSUP_MODULE, __LINE__);
  // The condition is raised here, so the public functions just return -342 on null and raise
  // nothing further.
  if (r == nullptr) DSUP_RAISE(342);
  return static_cast<KelUqprStats *>(r);
}

// Digits of a total: floor(log10) + 1, at least 1 (a total below 1, none or 0 has no digits).
int32_t digits_of(double total) {
  // Example: 999 gives floor(2.99) + 1 = 3 and 1000 gives 3 + 1 = 4. The test is written as
  // !(total >= 1) so that a NaN also ends up with one digit.
  if (wzmis(total) || !(total >= 1)) return 1;
  return static_cast<int32_t>(std::floor(std::log10(total))) + 1;
}

// The item order: groups of categories, a separator after each group that holds an item, except
// the last group.
int32_t lay_items(KelUqprStats *r, bool interval, int32_t *kinds) {
  // Each row is one group of category numbers in display order, and -1 ends a short row. Moving a
  // number here moves its items in the list, and so changes the item numbers callers pass in.
  static const int32_t class_groups[][4] = {{16, 20, -1, -1}, {19, 10, 5, -1}, {8, -1, -1, -1}, {6, 15, 0, -1},
                                            {11, 4, 13, -1},  {18, 3, -1, -1}, {9, 7, 12, -1}};
  static const int32_t interval_groups[][4] = {{2, 1, 13, 8}, {6, 15, 0, -1}, {18, 3, -1, -1}, {9, 7, 12, -1}};
  const int32_t groups = interval ? 4 : 7;
  int32_t next = 0;
  // Categories that get no items keep NONE as first item; selected() checks the item count before
  // it uses this index.
  for (int32_t c = 0; c < N_CAT; ++c) r->first_items[c] = NONE;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t *cats = interval ? interval_groups[g] : class_groups[g];
    const int32_t start = next;
    // Example: a group starting at item 0 whose categories have 1 and 3 items gets first items 0
    // and 1 and fills items 0 to 3. Its separator is item 4, and the next group starts at 5.
    for (int32_t k = 0; k < 4 && cats[k] >= 0; ++k) {
      const int32_t c = cats[k];
      if (r->item_counts[c] < 1) continue;
      r->first_items[c] = next;
      for (int32_t i = 0; i < r->item_counts[c]; ++i, ++next)
        if (kinds != nullptr) kinds[next] = c;
    }
    if (next > start && g < groups - 1) {
      // The separator takes an item number even when kinds is null. The counting pass and the
      // writing pass must advance alike, or the kinds array would not match the size computed for
      // it.
      if (kinds != nullptr) kinds[next] = KEL_UQPR_SEPARATOR;
      ++next;
    }
  }
  // Separators are scattered between the groups and form no run, so their category is kept at zero
  // items and selected() is false for it.
  r->item_counts[KEL_UQPR_SEPARATOR] = 0;
  return next;
}

// The header from the tree: counts, item order, widths; and the bytes the record needs.
int kel_uqpr_init_compute(KelContext *ctx, KelUqprStats *r, int64_t *bytes) {
  // Later code relies on the zeroed fields: a null class_levels is how the layout and the node
  // text recognise an interval target, and null prior ratios mean that no adjustment is available.
  std::memset(r, 0, sizeof *r);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  r->variable_set = ctx->variable_set;
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  int32_t v = 0;
  if ((rc = kel653(ctx->variable_set, 2, &v)) != 0) return DSUP_TRACE(rc);
  r->target_index = v;
  if (!interval) {
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap)) != 0) return DSUP_TRACE(rc);
    r->class_target = static_cast<KelClassTarget *>(cap);
    void *table = nullptr;
    if ((rc = kel647(ctx->variable_set, v, &table)) != 0) return DSUP_TRACE(rc);
    r->class_levels = static_cast<KelLevelTable *>(table);
    int32_t key = 0;
    // Negative codes are failures here, while positive ones are accepted and the width is used as
    // returned.
    if ((rc = kel619(r->class_levels, nullptr, nullptr, nullptr, &key)) < 0) return DSUP_TRACE(rc);
    r->class_label_width = key;
    int32_t n = 0, d = 0;
    if ((rc = kel505(r->class_target, &n, &d, nullptr)) != 0) return DSUP_TRACE(rc);
    r->classes = n;
    r->decisions = d;
    uint32_t mode = 0;
    double *pf = nullptr, *vf = nullptr;
    if ((rc = kel506(r->class_target, nullptr, nullptr, nullptr, nullptr, nullptr, &mode)) < 0) return DSUP_TRACE(rc);
    // The two ratio arrays are fetched by separate calls so that one can be present without the
    // other. An array that cannot be had stays null, and kel848 then multiplies by 1.0.
    if (!(mode & NO_PRIOR_RATIOS)) {
      if (kel506(r->class_target, nullptr, nullptr, nullptr, &pf, nullptr, nullptr) == 0) r->prior_ratios = pf;
      if (kel506(r->class_target, nullptr, nullptr, nullptr, nullptr, &vf, nullptr) == 0) r->valid_ratios = vf;
    }
  }
  int32_t dv = 0;
  // The decision variable is optional: a positive code from either call leaves the decision levels
  // null and the work goes on, and a negative code ends it.
  if ((rc = kel653(ctx->variable_set, 1, &dv)) == 0) {
    r->decision_index = dv;
    void *table = nullptr;
    if ((rc = kel647(ctx->variable_set, dv, &table)) == 0) {
      r->decision_levels = static_cast<KelLevelTable *>(table);
      int32_t count = 0, key = 0;
      if ((rc = kel619(r->decision_levels, &count, nullptr, nullptr, &key)) < 0) return DSUP_TRACE(rc);
      r->decision_label_width = key;
      // With an interval target no class target supplies the number of decisions, so it is taken
      // from the decision variable's levels.
      if (interval) r->decisions = count;
    } else if (rc < 0) {
      return DSUP_TRACE(rc);
    }
  } else if (rc < 0) {
    return DSUP_TRACE(rc);
  }
  // Both a set-up bit and at least one decision are needed. Otherwise the count is reset to 0, so
  // that no decision items are created, and the average may still be shown as weighted correct.
  if ((g->flag_word1 & DECISIONS_SET_UP) && r->decisions > 0) {
    r->flags |= KEL_UQPR_HAS_DECISIONS;
    if ((g->flag_word3 & LOSSES) || (g->flag_word1 & LOSS_MATRIX)) r->flags |= KEL_UQPR_LOSSES;
  } else {
    r->decisions = 0;
    if (g->flag_word1 & WEIGHTED_CORRECT) r->flags |= KEL_UQPR_WEIGHTED_CORRECT;
  }
  KelTrov *t = nullptr;
  if ((rc = kel198(ctx->tree, &t)) != 0) return DSUP_TRACE(rc);
  r->train_digits = digits_of(t->train_weight);
  const bool validation = (ctx->model_flags & VALIDATION_STATS) != 0;
  // A missing validation weight is replaced by the validation count. Without validation statistics
  // the value is NONE, which loses in the std::max that sets the count width.
  r->valid_digits = validation ? digits_of(!wzmis(t->valid_weight) ? t->valid_weight : t->valid_count) : NONE;
  const bool decisions = (r->flags & KEL_UQPR_HAS_DECISIONS) != 0;
  const bool data_sets = validation && !(ctx->run_flags & NO_DATA_SET_ITEMS);
  // These counts decide which items exist. They must all be set before lay_items runs, because
  // item numbers and the size of the trailing arrays follow from them.
  int32_t *n = r->item_counts;
  n[KEL_UQPR_DECISION_ITEM] = decisions ? r->decisions : 0;
  n[KEL_UQPR_STD_DEV] = n[KEL_UQPR_AVERAGE] = interval ? 1 : 0;
  n[KEL_UQPR_DATA_SET] = data_sets ? 2 : 0;
  n[KEL_UQPR_PERCENT_CORRECT] = n[KEL_UQPR_COUNT] = n[KEL_UQPR_PERCENT] = n[KEL_UQPR_PREDICTED] = interval ? 0 : 1;
  n[KEL_UQPR_DECISION] = n[KEL_UQPR_DECISIONS_HEADING] = decisions ? 1 : 0;
  n[KEL_UQPR_LABEL] = n[KEL_UQPR_N] = n[KEL_UQPR_NODE_ID] = 1;
  n[KEL_UQPR_PRIORS] = !interval && r->prior_ratios != nullptr ? 1 : 0;
  // Exists with decisions or with the weighted-correct flag; the two cannot both hold, since the
  // flag is set in the branch that has no decisions.
  n[KEL_UQPR_AVERAGE_PROFIT] = decisions || (r->flags & KEL_UQPR_WEIGHTED_CORRECT) ? 1 : 0;
  n[KEL_UQPR_TARGET_HEADING] = n[KEL_UQPR_STATS_HEADING] = interval ? 0 : 1;
  n[KEL_UQPR_DATA_HEADING] = data_sets ? 1 : 0;
  n[KEL_UQPR_CLASS_ITEM] = interval ? 0 : r->classes;
  // First pass with null kinds: it sets first_items and returns the number of items, separators
  // included, before there is room for the kinds array.
  r->items = lay_items(r, interval, nullptr);
  const int64_t header = round8(static_cast<int64_t>(sizeof(KelUqprStats)));
  // Example: 13 items need 52 bytes, rounded to 56, so the kinds start 56 bytes after the
  // selections and the format names 112 bytes after them.
  const int64_t per_item = round8(4 * static_cast<int64_t>(r->items));
  r->selection_offset = header;
  r->kind_offset = header + per_item;
  r->format_name_offset = header + 2 * per_item;
  *bytes = r->format_name_offset + round8(N_CAT * NAME_WIDTH);
  return 0;
}

int lookup(const char *name, int64_t *handle) {
  const int status = xfrname(v_global_gcb_anchor->task_handle, name, static_cast<int>(std::strlen(name)),
                             VEK_FMT_REQUEST, 0, handle);
  return DSUP_HOSTCHECK(status);
}

void set_format(KelUqprStats *r, int32_t c, const char *name, int32_t width, int32_t decimals, int64_t handle) {
  vzmp(name, static_cast<int>(std::strlen(name)), format_name(r, c), NAME_WIDTH);
  r->format_widths[c] = width;
  r->format_decimals[c] = decimals;
  r->format_handles[c] = handle;
}

// The default display formats of the categories that have items.
int kel_uqpr_init_format(KelUqprStats *r) {
  // All categories start with a blank name and a negative width. Those without items stay that
  // way, which kel849 refuses and kel843 shows as an empty format text.
  for (int32_t c = 0; c < N_CAT; ++c) {
    std::memset(format_name(r, c), ' ', NAME_WIDTH);
    r->format_widths[c] = r->format_decimals[c] = NONE;
    r->format_handles[c] = unset_handle();
  }
  int64_t best = 0, chr = 0, plain = 0;
  int rc = lookup("BEST", &best);
  if (rc == 0) rc = lookup("$CHAR", &chr);
  if (rc == 0) rc = lookup("", &plain);
  if (rc != 0) return rc;
  const int32_t *n = r->item_counts;
  // One width serves all counts, wide enough for the larger total: 12345 training and 800
  // validation give max(5, 3) = 5.
  const int32_t count_width = std::max(r->train_digits, r->valid_digits);
  for (int32_t c = 0; c < N_CAT; ++c) {
    if (n[c] < 1) continue;
    switch (c) {
      case KEL_UQPR_DECISION_ITEM:
      case KEL_UQPR_AVERAGE_PROFIT: set_format(r, c, "BEST", 7, 0, best); break;
      case KEL_UQPR_STD_DEV:
      case KEL_UQPR_AVERAGE: {
        // Mean and standard deviation are in the target's units, so they take the target's own
        // format. Code 1 from kel650 falls back to BEST, while code 1 from kel693 on an existing
        // format text is an error.
        char text[64];
        int32_t length = 0;
        rc = kel650(r->variable_set, r->target_index, static_cast<int32_t>(sizeof text), text, &length);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc == 1) {
          set_format(r, c, "BEST", 7, 0, best);
          break;
        }
        KelFormatDescriptor f;
        rc = kel693(wzstrip(text, length), text, &f);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc == 1) return DSUP_RAISE(316);
        char name[33];
        std::memcpy(name, f.name, static_cast<size_t>(f.nameLength));
        // The descriptor's name comes with a length; set_format uses strlen and so needs the
        // terminating null.
        name[f.nameLength] = '\0';
        set_format(r, c, name, f.width, f.decimals, f.handle);
        break;
      }
      case KEL_UQPR_PERCENT_CORRECT:
      case KEL_UQPR_PERCENT: {
        if ((rc = lookup("PERCENT", &r->percent_handle)) != 0) return rc;
        set_format(r, c, "PERCENT", 8, 1, r->percent_handle);
        break;
      }
      case KEL_UQPR_COUNT:
      case KEL_UQPR_N: set_format(r, c, "", count_width, 0, plain); break;
      // The width is at least 1 even when no label width is known, because a width below 0 would
      // mean "no format" and 0 would leave no room for text.
      case KEL_UQPR_DECISION: set_format(r, c, "$CHAR", std::max(r->decision_label_width, 1), NONE, chr); break;
      case KEL_UQPR_LABEL: set_format(r, c, "$CHAR", 8, NONE, chr); break;
      case KEL_UQPR_PREDICTED: set_format(r, c, "$CHAR", std::max(r->class_label_width, 1), NONE, chr); break;
      case KEL_UQPR_NODE_ID: set_format(r, c, "", 4, 0, plain); break;
      default: break;
    }
  }
  return 0;
}

// Separators and headings are items too and pass this check; only numbers outside 0 to items - 1
// are refused.
int check_item(KelUqprStats *r, int32_t item) { return item >= 0 && item < r->items ? 0 : DSUP_RAISE(323); }

// Labels: the long form, then the shorter ones.
struct Forms {
  // Ordered from long to short. A null entry ends the list, and the first entry is always filled,
  // so there is a text to fall back on.
  const char *f[3];
};
// The argument within matters for the data-set category alone: 0 is training and anything else is
// validation.
Forms forms_of(const KelUqprStats *r, int32_t c, int32_t within) {
  switch (c) {
    case KEL_UQPR_STD_DEV: return {{"Standard deviation", "Std dev", nullptr}};
    case KEL_UQPR_AVERAGE: return {{"Average", nullptr, nullptr}};
    case KEL_UQPR_DATA_SET:
      return within == 0 ? Forms{{"Training data", "Train DS", nullptr}} : Forms{{"Validation data", "Valid DS", nullptr}};
    case KEL_UQPR_PERCENT_CORRECT: return {{"Percent correct", nullptr, nullptr}};
    case KEL_UQPR_COUNT: return {{"Count per class", "Count", nullptr}};
    case KEL_UQPR_DECISION: return {{"Decision", nullptr, nullptr}};
    case KEL_UQPR_LABEL: return {{"Label", nullptr, nullptr}};
    case KEL_UQPR_N: return {{"N in node", "N", nullptr}};
    case KEL_UQPR_NODE_ID: return {{"Node ID", nullptr, nullptr}};
    case KEL_UQPR_PERCENT: return {{"Percent with target=value", "Class percent", "Class %"}};
    case KEL_UQPR_PREDICTED: return {{"Predicted Value", "Predicted", "Predict"}};
    case KEL_UQPR_PRIORS: return {{"Apply prior probabilities", "Use priors", "Priors"}};
    case KEL_UQPR_AVERAGE_PROFIT:
      return {{(r->flags & KEL_UQPR_WEIGHTED_CORRECT) ? "Average weighted correct"
               : (r->flags & KEL_UQPR_LOSSES)          ? "Average loss"
                                                       : "Average profit",
               nullptr, nullptr}};
    case KEL_UQPR_DECISIONS_HEADING:
      return {{(r->flags & KEL_UQPR_LOSSES) ? "Average loss by decision" : "Average profit by decision", nullptr,
               nullptr}};
    case KEL_UQPR_DATA_HEADING: return {{"Data Sets:", "Data:", nullptr}};
    case KEL_UQPR_STATS_HEADING: return {{"Statistics for each value:", "Stat for each value:", "Stats:"}};
    default: return {{" ", nullptr, nullptr}};
  }
}

void put_text(const char *text, int32_t length, char *field, int32_t width, int32_t *written) {
  // The length reported is the length after cutting, not the full one. A null field is allowed and
  // gives just that length; a negative width counts as 0.
  const int32_t n = std::max(0, std::min(length, width));
  if (field != nullptr) {
    std::memset(field, ' ', static_cast<size_t>(std::max(width, 0)));
    std::memcpy(field, text, static_cast<size_t>(n));
  }
  if (written != nullptr) *written = n;
}

// A level's text (class or decision), blank padded in a field.
int level_text(KelLevelTable *t, int32_t level, int32_t width, char *field, int32_t *length) {
  // The field is blanked before anything can fail, so it holds no old text in any case. It must
  // have room for width bytes, and no terminating null is added here.
  std::memset(field, ' ', static_cast<size_t>(std::max(width, 0)));
  *length = 0;
  // Without a level table, or without room, the result is success with an empty text, so callers
  // need no case of their own.
  if (t == nullptr || width < 1) return 0;
  int rc = kel611(t, static_cast<double>(level), width, field, length);
  if (rc < 0) return DSUP_TRACE(rc);
  if (*length > width) *length = width;
  return 0;
}

}  // namespace

// Gives the block size that kel847 needs. Both run the same computation, so the context must stay
// unchanged between the two calls, or the block may not fit the record.
int kel841(KelContext *ctx, int64_t *bytes) {
  KelUqprStats scratch;
  int rc = kel_uqpr_init_compute(ctx, &scratch, bytes);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel847(KelContext *ctx, void *block) {
  auto *r = static_cast<KelUqprStats *>(block);
  int64_t bytes = 0;
  int rc = kel_uqpr_init_compute(ctx, r, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  // The tag goes in after kel_uqpr_init_compute, because that function clears the whole record,
  // header included.
  kel901(r, KEL_UQPR_TAG);
  r->header.byte_length = static_cast<uint64_t>(bytes);
  int32_t *kinds = kinds_of(r);
  int32_t *sel = selection_of(r);
  for (int32_t i = 0; i < r->items; ++i) kinds[i] = KEL_UQPR_SEPARATOR;
  // Second pass, now writing. It must see the same counts and the same interval flag as the first
  // pass, so that exactly r->items entries are written.
  lay_items(r, (ctx->model_flags & INTERVAL_TARGET) != 0, kinds);
  // The default selection: 1 is on and 0 is off. With -1 an item is neither, and since selected()
  // accepts 1 alone it does not count as selected.
  for (int32_t i = 0; i < r->items; ++i) {
    switch (kinds[i]) {
      case 14: case 15: case 16: case 18: case 19: sel[i] = -1; break;
      case 0: case 2: case 3: case 5: case 6: case 7: case 8: case 10: case 12: case 20: sel[i] = 1; break;
      default: sel[i] = 0; break;
    }
  }
  // Set before the formats because kel_uqpr_init_format looks this handle up just when a percent
  // category has items; otherwise the unset mark remains.
  r->percent_handle = unset_handle();
  rc = kel_uqpr_init_format(r);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel845(void *record, int32_t *items) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  *items = r->items;
  return 0;
}

int kel843(void *record, int32_t item, int32_t label_width, char *label, int32_t *label_length, int32_t format_width,
           char *format, int32_t *format_length, int32_t *selection, int32_t *is_default, int32_t *value_kind) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  int rc = check_item(r, item);
  if (rc != 0) return rc;
  const int32_t c = kinds_of(r)[item];
  // Position of the item inside its category's run, which is also the class or decision level
  // number. Separators have no first item and get 0.
  const int32_t within = r->first_items[c] >= 0 ? item - r->first_items[c] : 0;
  // Clamped before the conversion to size_t below, where a negative width would become a huge
  // size.
  label_width = std::max(label_width, 0);
  std::string text;
  if (c == KEL_UQPR_CLASS_ITEM || c == KEL_UQPR_DECISION_ITEM) {
    std::string field(static_cast<size_t>(label_width) + 1, ' ');
    int32_t n = 0;
    rc = level_text(c == KEL_UQPR_CLASS_ITEM ? r->class_levels : r->decision_levels, within, label_width, field.data(),
                    &n);
    if (rc != 0) return rc;
    text.assign(field.data(), static_cast<size_t>(n));
  } else if (c == KEL_UQPR_TARGET_HEADING) {
    char name[40];
    int32_t n = 0;
    if ((rc = kel663(r->variable_set, r->target_index, 32, &n, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    n = wzstrip(name, n);
    text.assign(name, static_cast<size_t>(n));
    // The suffix is added as far as it fits. For the name JOB, a width of 11 gives "JOB values:",
    // a width of 5 gives "JOB:" and a width of 3 gives "JOB".
    if (n + 8 <= label_width) text += " values:";
    else if (n + 1 <= label_width) text += ":";
  } else {
    const Forms f = forms_of(r, c, within);
    // Goes to the next shorter form while the current one is too wide. With width 10, "Percent
    // with target=value" (25) and "Class percent" (13) are passed over for "Class %". If nothing
    // fits, the last form is cut by put_text.
    int k = 0;
    while (k < 2 && f.f[k + 1] != nullptr && static_cast<int32_t>(std::strlen(f.f[k])) > label_width) ++k;
    text = f.f[k];
  }
  put_text(text.data(), static_cast<int32_t>(text.size()), label, label_width, label_length);
  if (format != nullptr || format_length != nullptr) {
    format_width = std::max(format_width, 0);
    std::string ft;
    // Builds the text from name, width and decimals: PERCENT with 8 and 1 gives "PERCENT8.1", and
    // $CHAR with 8 and unset decimals gives "$CHAR8.". A category without a format yields an empty
    // text.
    if (r->format_widths[c] >= 0) {
      const char *name = format_name(r, c);
      ft.assign(name, static_cast<size_t>(std::find(name, name + NAME_WIDTH, ' ') - name));
      char b[32];
      if (r->format_decimals[c] < 0) std::snprintf(b, sizeof b, "%i.", r->format_widths[c]);
      else std::snprintf(b, sizeof b, "%i.%i", r->format_widths[c], r->format_decimals[c]);
      ft += b;
      if (ft.size() > NAME_WIDTH) ft.resize(NAME_WIDTH);
    }
    put_text(ft.data(), static_cast<int32_t>(ft.size()), format, format_width, format_length);
  }
  // The raw entry is handed out, so a caller can receive -1 as well as 0 and 1.
  if (selection != nullptr) *selection = selection_of(r)[item];
  if (is_default != nullptr) *is_default = (c == KEL_UQPR_N || (c == KEL_UQPR_DATA_SET && within == 0)) ? 1 : 0;
  if (value_kind != nullptr) {
    // Indexed by category number, one entry for each of the N_CAT categories; a new category needs
    // an entry here too.
    static const int32_t kinds[N_CAT] = {255, 1, 1, 0, 1, 2, 255, 255, 1, 1, 2, 1, 255, 1, 255, 255, 255, 255, 255, 255, 3};
    *value_kind = kinds[c];
  }
  return 0;
}

int kel846(void *record, int32_t item) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  int rc = check_item(r, item);
  if (rc != 0) return rc;
  selection_of(r)[item] = 1;
  // The sections and widths depend on the selection, so the stored layout is dropped and kel844
  // computes it again at its next call.
  r->flags &= ~KEL_UQPR_LAID_OUT;
  return 0;
}

int kel842(void *record, int32_t item) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  int rc = check_item(r, item);
  if (rc != 0) return rc;
  selection_of(r)[item] = 0;
  r->flags &= ~KEL_UQPR_LAID_OUT;
  return 0;
}

int kel849(void *record, int32_t item, int32_t length, const char *text) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  int32_t c = 0;
  // A negative item names a category directly: -7 means category 7. Category 0 cannot be named
  // this way, since 0 is already an item number; it is reached through one of its items.
  if (item < 0) {
    c = -item;
    if (c >= N_CAT) return DSUP_RAISE(323);
  } else {
    int rc = check_item(r, item);
    if (rc != 0) return rc;
    c = kinds_of(r)[item];
  }
  // Just a category that already has a format can get another one. Those without items, and those
  // without values to print, are refused.
  if (r->format_widths[c] < 0) return DSUP_RAISE(316);
  KelFormatDescriptor f;
  // The text is parsed into a local descriptor first, so a failure leaves the category's old
  // format and the layout untouched.
  int rc = kel693(length, text, &f);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return DSUP_RAISE(316);
  vzmp(f.name, f.nameLength, format_name(r, c), NAME_WIDTH);
  r->format_decimals[c] = f.decimals;
  r->format_widths[c] = f.width;
  r->format_handles[c] = f.handle;
  r->flags &= ~KEL_UQPR_LAID_OUT;
  return 0;
}

namespace {

// The count test comes first and protects the index: a category without items has NONE as its
// first item, and i must stay inside the category's run.
bool selected(KelUqprStats *r, int32_t c, int32_t i = 0) {
  return r->item_counts[c] > i && selection_of(r)[r->first_items[c] + i] == 1;
}
int32_t selected_count(KelUqprStats *r, int32_t c) {
  int32_t n = 0;
  for (int32_t i = 0; i < r->item_counts[c]; ++i) n += selected(r, c, i) ? 1 : 0;
  return n;
}
bool both_data_sets(KelUqprStats *r) {
  return r->item_counts[KEL_UQPR_DATA_SET] == 2 && selected(r, KEL_UQPR_DATA_SET, 0) && selected(r, KEL_UQPR_DATA_SET, 1);
}
bool default_percent(KelUqprStats *r, int32_t c) {
  // Eight bytes are compared, so the blank after the name takes part and a longer name that begins
  // with PERCENT does not match.
  return (c == KEL_UQPR_PERCENT || c == KEL_UQPR_PERCENT_CORRECT) && std::memcmp(format_name(r, c), "PERCENT ", 8) == 0;
}
int32_t width_of(KelUqprStats *r, int32_t c) {
  const int32_t w = r->format_widths[c];
  if (w < 0) return 0;
  // Example: the default PERCENT8.1 takes a column of 6, which is what "100.0%" needs.
  return default_percent(r, c) ? w - 2 : w;
}

}  // namespace

int kel844(void *record, int32_t *lines, int32_t *line_width) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  // The layout is computed once and kept until a selection or format change clears the flag.
  if (!(r->flags & KEL_UQPR_LAID_OUT)) {
    const bool both = both_data_sets(r);
    const bool classes = r->class_levels != nullptr;
    // L is the label width, C1 and C2 the two value columns, T the width of the decision text,
    // which runs across the value area instead of using a column, and s the number of sections so
    // far.
    int32_t L = 0, C1 = 0, C2 = 0, T = 0, s = 0;
    // Sections are printed in the order in which they are added here. A category is added at most
    // once, so s stays within the N_CAT entries.
    auto add = [&](int32_t kind, int32_t n) {
      r->section_kinds[s] = kind;
      r->section_lines[s] = n;
      ++s;
    };
    const int32_t sel_classes = selected_count(r, KEL_UQPR_CLASS_ITEM);
    const int32_t class_w = r->class_label_width;
    bool percent_section = false;
    if (selected(r, KEL_UQPR_PERCENT) && sel_classes > 0) {
      add(KEL_UQPR_PERCENT, sel_classes);
      percent_section = true;
      L = std::max(L, class_w);
      C1 = std::max(C1, width_of(r, KEL_UQPR_PERCENT));
      if (both) C2 = std::max(C2, width_of(r, KEL_UQPR_PERCENT));
    }
    if (selected(r, KEL_UQPR_COUNT) && sel_classes > 0) {
      L = std::max(L, class_w);
      const int32_t w5 = width_of(r, KEL_UQPR_COUNT);
      if (both) {
        C1 = std::max(C1, w5);
        C2 = std::max(C2, w5);
        add(KEL_UQPR_COUNT, sel_classes);
      } else if (percent_section) {
        // With one data set, counts share the lines of the percent section as its second column
        // and get no section of their own. The variable "shared" in kel848 must follow the same
        // rule.
        C2 = std::max(C2, w5);
      } else {
        add(KEL_UQPR_COUNT, sel_classes);
        C1 = std::max(C1, w5);
      }
    }
    // For a class target, or with two data sets, the N line comes here, below the class lines. The
    // remaining case, an interval target with one data set, adds it further down, so it appears
    // once.
    if (classes || both) {
      if (selected(r, KEL_UQPR_N)) {
        add(KEL_UQPR_N, 1);
        L = std::max(L, 5);
        C1 = std::max(C1, width_of(r, KEL_UQPR_N));
        if (both) C2 = std::max(C2, width_of(r, KEL_UQPR_N));
      }
      if (classes && !both && selected(r, KEL_UQPR_COUNT) && selected(r, KEL_UQPR_PERCENT))
        C2 = std::max(C2, width_of(r, KEL_UQPR_COUNT));
    }
    if (selected(r, KEL_UQPR_DECISION)) {
      add(KEL_UQPR_DECISION, 1);
      L = std::max(L, 8);
      T = std::max(T, width_of(r, KEL_UQPR_DECISION));
    }
    const int32_t sel_decisions = selected_count(r, KEL_UQPR_DECISION_ITEM);
    if (sel_decisions > 0) {
      add(KEL_UQPR_DECISION_ITEM, sel_decisions);
      L = std::max(L, r->decision_label_width);
      C1 = std::max(C1, width_of(r, KEL_UQPR_DECISION_ITEM));
    }
    if (selected(r, KEL_UQPR_AVERAGE_PROFIT)) {
      add(KEL_UQPR_AVERAGE_PROFIT, 1);
      const char *label = (r->flags & KEL_UQPR_WEIGHTED_CORRECT) ? "Weighted correct"
                          : (r->flags & KEL_UQPR_LOSSES)          ? "Loss"
                                                                  : "Profit";
      L = std::max(L, static_cast<int32_t>(std::strlen(label)));
      C1 = std::max(C1, width_of(r, KEL_UQPR_AVERAGE_PROFIT));
    }
    if (!classes && !both && selected(r, KEL_UQPR_N)) {
      add(KEL_UQPR_N, 1);
      L = std::max(L, 3);
      C1 = std::max(C1, width_of(r, KEL_UQPR_N));
    }
    // The order is written out so that the average comes before the standard deviation whatever
    // their category numbers are.
    for (int32_t c : {KEL_UQPR_AVERAGE, KEL_UQPR_STD_DEV}) {
      if (!selected(r, c)) continue;
      add(c, 1);
      L = std::max(L, 8);
      C1 = std::max(C1, width_of(r, c));
      if (both) C2 = std::max(C2, width_of(r, c));
    }
    for (int32_t c : {KEL_UQPR_PREDICTED, KEL_UQPR_PERCENT_CORRECT, KEL_UQPR_NODE_ID}) {
      if (!selected(r, c)) continue;
      add(c, 1);
      L = std::max(L, c == KEL_UQPR_NODE_ID ? 4 : 8);
      C1 = std::max(C1, width_of(r, c));
    }
    int32_t total = 0;
    for (int32_t k = 0; k < s; ++k) total += r->section_lines[k];
    // The unused entries are set to NONE because kel848 stops at the first such section.
    for (int32_t k = s; k < N_CAT; ++k) r->section_kinds[k] = r->section_lines[k] = NONE;
    // Example with one data set and no labels: C1 = 6 and C2 = 3 give V = 9. The separating blank
    // makes it 10, with C1 = 7 and C2 = 4; the columns then end at positions 6 and 10.
    int32_t V = both ? 2 * C1 : C1 + C2;
    if (C2 > 0) {
      ++C1;
      ++C2;
      ++V;
    }
    int32_t width = std::max(T, V);
    // The label item switches the whole label column. When on, one blank is added after the widest
    // label; when off, L becomes 0 and put_label writes nothing.
    if (selected(r, KEL_UQPR_LABEL)) {
      ++L;
      width += L;
    } else {
      L = 0;
    }
    r->lines = total;
    r->line_width = width;
    r->label_width = L;
    r->first_width = C1;
    r->second_width = C2;
    r->decision_width = T;
    r->flags |= KEL_UQPR_LAID_OUT;
  }
  if (lines != nullptr) *lines = r->lines;
  if (line_width != nullptr) *line_width = r->line_width;
  // Code 1 means that the selection yields no lines. It is not a failure, so kel848 tests for
  // negative codes alone.
  return r->lines > 0 ? 0 : 1;
}

namespace {

// The text of one node, written line after line.
struct Box {
  // The buffer belongs to the caller and holds lines times width characters, without line ends or
  // terminating nulls. Current() may be written to while line is below lines.
  KelUqprStats *r;
  char *buffer;
  int32_t width, lines, line = 0;
  char *current() { return buffer + static_cast<int64_t>(line) * width; }
};

void place(Box *b, int32_t end, const char *text, int32_t n) {
  // Example: end 10 and 4 characters fill offsets 6 to 9. A text longer than end starts at offset
  // 0 and runs on to the right, until it is cut at the line width.
  const int32_t start = std::max(0, end - n);
  for (int32_t k = 0; k < n && start + k < b->width; ++k)
    if (start + k >= 0) b->current()[start + k] = text[k];
}

void put_label(Box *b, const char *text, int32_t n) {
  if (b->r->label_width <= 0) return;
  // Copies without padding, so it relies on the line having been blanked before.
  std::memcpy(b->current(), text, static_cast<size_t>(std::min({n, b->r->label_width, b->width})));
}

// A value in category c's format, in column 1 or 2.
int put_value(Box *b, int32_t c, int32_t column, double value) {
  KelUqprStats *r = b->r;
  // Width and decimals are limited to 32 and 31, which keeps the result inside the 64 bytes of
  // text.
  const int32_t w = std::max(r->format_widths[c], 1);
  char text[64];
  std::memset(text, ' ', sizeof text);
  // The handle is the address of the format's description. The unset mark is no address, so it has
  // to be tested before info->id is read; the order of the conditions below matters.
  const auto *info = reinterpret_cast<const VekFormatInfo *>(static_cast<uintptr_t>(r->format_handles[c]));
  int status = 0;
  // The plain numeric format gets width and decimals as arguments, while for other formats the
  // decimals are added to the format id. Unset decimals are negative and must become 0 first.
  const int32_t d = std::max(r->format_decimals[c], 0);
  if (info == nullptr || r->format_handles[c] == unset_handle() || info->id == VEK_FMT_W)
    status = xfxpn(value, std::min(w, 32), std::min(d, 31), text);
  else
    status = xpfmtf(value, std::min(w, 32), info->id + d, text);
  if (status < 0) return DSUP_HOSTFAIL(status);
  const int32_t L = r->label_width, C1 = r->first_width, C2 = r->second_width;
  // The columns end at these positions (1-based); the separating blank is counted in both widths
  // but only once in the line, so the second column ends at the line's last position.
  const int32_t end = column == 1 ? L + C1 - (C2 > 0 ? 1 : 0) : L + C1 + C2 - 1;
  // The text without the blanks the format put around it, right-aligned at the column's end (the
  // default PERCENT format's column is two narrower than the format: its value has no blanks).
  int32_t first = 0, last = std::min(w, 32);
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  // A value that came out all blank has length 0 here and writes nothing, which leaves the
  // position for end_line to fill.
  place(b, end, text + first, last - first);
  return 0;
}

// Finishes a line: if the last position of the value area is still blank it gets a dot. Then it
// moves on and blanks the next line, provided there is one; lines never reached are left as the
// caller had them.
void end_line(Box *b) {
  KelUqprStats *r = b->r;
  const int32_t C2 = r->second_width;
  const int32_t k = r->label_width + r->first_width + C2 - (C2 > 0 ? 2 : 1);  // the value area's last position
  if (k >= 0 && k < b->width && b->current()[k] == ' ') b->current()[k] = '.';
  ++b->line;
  if (b->line < b->lines) std::memset(b->current(), ' ', static_cast<size_t>(b->width));
}

// Missing input or a zero total gives a missing value, so a node without observations causes no
// division by zero.
double ratio(double a, double b) { return wzmis(a) || wzmis(b) || b == 0 ? dsup_missing() : a / b; }

}  // namespace

int kel848(void *record, KelTgen *parameters, KelNode *node, int32_t line_width, int32_t lines, char *buffer) {
  KelUqprStats *r = kel_uqpr_get_ptr(record);
  if (r == nullptr) return -342;
  int rc = 0;
  if (!(r->flags & KEL_UQPR_LAID_OUT) && (rc = kel844(r, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  void *stats = nullptr;
  // A positive code is accepted and stats may stay null, so each use below tests it first.
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats)) < 0) return DSUP_TRACE(rc);
  // Data-set mode: 0 training, 1 validation, 2 both.
  int mode = 0;
  // With neither data set selected the mode is 0, so training values are shown.
  if (r->item_counts[KEL_UQPR_DATA_SET] == 2 && selected(r, KEL_UQPR_DATA_SET, 1))
    mode = selected(r, KEL_UQPR_DATA_SET, 0) ? 2 : 1;
  const bool classes = r->class_levels != nullptr;
  const int32_t nc = r->classes;
  // One zeroed allocation holds both arrays, training first and validation behind it. At least one
  // entry each is reserved, so the pointers are valid with no classes.
  std::string counts_buf(static_cast<size_t>(std::max(nc, 1)) * 2 * sizeof(double), '\0');
  double *tc = reinterpret_cast<double *>(counts_buf.data());
  double *vc = tc + std::max(nc, 1);
  double N = 0, Nv = 0;
  double *tcost = nullptr, *vcost = nullptr;
  bool have_counts = false;
  if (classes && stats != nullptr) {
    double *w = nullptr, *vw = nullptr;
    const bool priors = selected(r, KEL_UQPR_PRIORS);
    // A negative first count is taken to mean that there are no counts; all classes and the total
    // then become missing instead of adding up to a false number.
    if (kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, &tcost) == 0 && w != nullptr && !(w[0] < 0)) {
      have_counts = true;
      for (int32_t k = 0; k < nc; ++k) {
        // N is summed from the adjusted counts, so the percentages still add up to 100. Example:
        // counts 30 and 10 with ratios 0.5 and 1.5 become 15 and 15, N is 30, and each class has
        // 50 percent.
        tc[k] = w[k] * (priors && r->prior_ratios != nullptr ? r->prior_ratios[k] : 1.0);
        N += tc[k];
      }
    } else {
      for (int32_t k = 0; k < nc; ++k) tc[k] = dsup_missing();
    }
    if (kel499(static_cast<KelClassNodeStats *>(stats), &vw, &vcost) == 0 && vw != nullptr && !(vw[0] < 0)) {
      for (int32_t k = 0; k < nc; ++k) {
        vc[k] = vw[k] * (priors && r->valid_ratios != nullptr ? r->valid_ratios[k] : 1.0);
        Nv += vc[k];
      }
    } else {
      for (int32_t k = 0; k < nc; ++k) vc[k] = dsup_missing();
      Nv = dsup_missing();
    }
    if (!have_counts) N = dsup_missing();
  }
  Box b{r, buffer, line_width, lines};
  // Must come before the first write: with no line or no width the buffer may have no room even
  // for one blank.
  if (lines < 1 || line_width < 1) return 0;
  std::memset(buffer, ' ', static_cast<size_t>(line_width));
  char field[512];
  // One position less than the label column, which keeps a blank between a level's label and the
  // value.
  const int32_t lw = std::max(r->label_width - 1, 0);
  auto level_label = [&](KelLevelTable *t, int32_t level) {
    int32_t n = 0;
    int e = level_text(t, level, std::min<int32_t>(lw, sizeof field - 1), field, &n);
    if (e == 0) put_label(&b, field, n);
    return e;
  };
  // Validation alone goes into column 1, as if it were training; the second column is used by this
  // helper when both data sets are shown.
  auto two = [&](int32_t c, double train, double valid) {
    if (mode == 1) return put_value(&b, c, 1, valid);
    int e = put_value(&b, c, 1, train);
    if (e == 0 && mode == 2) e = put_value(&b, c, 2, valid);
    return e;
  };
  // Values of an interval node.
  double t_mean = dsup_missing(), t_var = dsup_missing(), v_mean = dsup_missing(), v_var = dsup_missing();
  double *t_dec = nullptr, *v_dec = nullptr, *t_dcost = nullptr, *v_dcost = nullptr;
  int32_t nd = 0;
  if (!classes && stats != nullptr) {
    auto *s = static_cast<KelIntervalNodeStats *>(stats);
    if ((rc = kel339(s, nullptr, &t_mean, &t_var, nullptr)) < 0) return DSUP_TRACE(rc);
    if ((rc = kel346(s, nullptr, &v_mean, &v_var, nullptr)) < 0) return DSUP_TRACE(rc);
    if (r->decisions > 0) {
      // Decision values are optional for an interval node. If they cannot be had, the pointer is
      // null and the decision lines show missing values.
      if (kel343(s, &nd, &t_dec, nullptr, &t_dcost, nullptr) != 0) t_dec = nullptr;
      if (kel349(s, &nd, &v_dec, nullptr, &v_dcost, nullptr) != 0) v_dec = nullptr;
    }
  }
  double *matrix = nullptr;
  if (classes && r->class_target != nullptr && kel504(r->class_target, &matrix) != 0) matrix = nullptr;
  const bool costs = (parameters->flag_word3 & DECISION_COSTS) != 0;
  // Repeats the rule in kel844 by which counts become the second column of the percent lines; if
  // the two differed, values would land in a column that has no width.
  const bool shared = mode != 2 && selected(r, KEL_UQPR_COUNT) && selected(r, KEL_UQPR_PERCENT);
  // Output stops silently when the buffer's lines are used up, so a box smaller than the size from
  // kel844 shows just the first sections.
  for (int32_t sct = 0; sct < N_CAT && r->section_kinds[sct] != NONE && b.line < lines; ++sct) {
    const int32_t c = r->section_kinds[sct];
    switch (c) {
      case KEL_UQPR_PERCENT:
      case KEL_UQPR_COUNT:
        for (int32_t k = 0; k < nc && b.line < lines; ++k) {
          if (!selected(r, KEL_UQPR_CLASS_ITEM, k)) continue;
          if ((rc = level_label(r->class_levels, k)) != 0) return rc;
          if (c == KEL_UQPR_PERCENT) {
            // A fraction is passed, not a percentage: the PERCENT format multiplies by 100, so
            // 0.25 appears as 25.0%.
            rc = two(c, ratio(tc[k], N), ratio(vc[k], Nv));
            if (rc == 0 && shared) rc = put_value(&b, KEL_UQPR_COUNT, 2, mode == 1 ? vc[k] : tc[k]);
          } else {
            rc = two(c, tc[k], vc[k]);
          }
          if (rc != 0) return rc;
          end_line(&b);
        }
        break;
      case KEL_UQPR_N: {
        const bool any = selected_count(r, KEL_UQPR_CLASS_ITEM) > 0 && classes;
        put_label(&b, any ? "Total" : "N", any ? 5 : 1);
        // For a class target the total is the sum over all classes, selected or not, after any
        // prior adjustment; for an interval target it is the node's own count.
        const double tn = classes ? N : x->train_count, vn = classes ? Nv : x->valid_count;
        const bool pct = selected(r, KEL_UQPR_PERCENT) && any;
        if (classes && mode != 2 && pct && shared) {
          rc = put_value(&b, KEL_UQPR_PERCENT, 1, 1.0);
          if (rc == 0) rc = put_value(&b, KEL_UQPR_N, 2, mode == 1 ? vn : tn);
        } else if (classes && mode != 2 && pct) {
          // Percent without count leaves no second column, so the Total line shows 100 percent in
          // place of the number.
          rc = put_value(&b, KEL_UQPR_PERCENT, 1, 1.0);
        } else {
          rc = two(c, tn, vn);
        }
        if (rc != 0) return rc;
        end_line(&b);
        break;
      }
      case KEL_UQPR_DECISION: {
        put_label(&b, "Decision", 8);
        int32_t n = 0;
        const char *text = "(none)";
        if (x->train_decision >= 0 && r->decision_levels != nullptr) {
          // The text is limited to the decision column's width and to 500, below the size of
          // field.
          if ((rc = level_text(r->decision_levels, x->train_decision, std::min<int32_t>(r->decision_width, 500), field,
                               &n)) != 0)
            return rc;
          text = field;
        } else {
          n = 6;
        }
        // Written from the left edge of the value area, unlike numbers, which are aligned to the
        // right end of a column.
        const int32_t start = r->label_width;
        for (int32_t k = 0; k < n && start + k < b.width; ++k) b.current()[start + k] = text[k];
        end_line(&b);
        break;
      }
      case KEL_UQPR_DECISION_ITEM:
        for (int32_t d = 0; d < r->decisions && b.line < lines; ++d) {
          if (!selected(r, KEL_UQPR_DECISION_ITEM, d)) continue;
          if ((rc = level_label(r->decision_levels, d)) != 0) return rc;
          double tv = dsup_missing(), vv = dsup_missing();
          // The matrix has a row of nc values per decision, and the result is the average over the
          // node. Example: counts 30 and 10 with the row 5 and -1 give (150 - 10) / 40 = 3.5.
          if (classes && matrix != nullptr) {
            double st = 0, sv = 0;
            for (int32_t k = 0; k < nc; ++k) {
              st += matrix[d * nc + k] * tc[k];
              sv += matrix[d * nc + k] * vc[k];
            }
            tv = ratio(st, N);
            vv = ratio(sv, Nv);
          } else if (classes) {
            // Without a matrix, decision d is matched with class d and its value is that class's
            // share; a decision beyond the last class has no count to read and stays missing.
            tv = d < nc ? ratio(tc[d], N) : dsup_missing();
            vv = d < nc ? ratio(vc[d], Nv) : dsup_missing();
          } else {
            tv = t_dec != nullptr && d < nd ? t_dec[d] : dsup_missing();
            vv = v_dec != nullptr && d < nd ? v_dec[d] : dsup_missing();
          }
          if ((matrix != nullptr || !classes) && costs) {
            const double *cv = classes ? tcost : t_dcost;
            const double *vcv = classes ? vcost : v_dcost;
            // A missing cost leaves the value as it is, and a missing value stays missing. For a
            // class target without a matrix the values are shares, so no costs are taken off.
            if (cv != nullptr && !wzmis(cv[d]) && !wzmis(tv)) tv -= cv[d];
            if (vcv != nullptr && !wzmis(vcv[d]) && !wzmis(vv)) vv -= vcv[d];
          }
          if ((rc = two(KEL_UQPR_DECISION_ITEM, tv, vv)) != 0) return rc;
          end_line(&b);
        }
        break;
      case KEL_UQPR_AVERAGE_PROFIT: {
        const char *label = (r->flags & KEL_UQPR_WEIGHTED_CORRECT) ? "Weighted correct"
                            : (r->flags & KEL_UQPR_LOSSES)          ? "Loss"
                                                                    : "Profit";
        put_label(&b, label, static_cast<int32_t>(std::strlen(label)));
        if ((rc = two(c, x->train_profit, x->valid_profit)) != 0) return rc;
        end_line(&b);
        break;
      }
      case KEL_UQPR_AVERAGE:
        put_label(&b, "Average", 7);
        if ((rc = two(c, t_mean, v_mean)) != 0) return rc;
        end_line(&b);
        break;
      case KEL_UQPR_STD_DEV: {
        put_label(&b, "Std Dev", 7);
        // Converts the variance to a standard deviation. Missing values and zero pass through
        // unchanged, so sqrt is not called on a missing value.
        auto root = [](double v) { return !wzmis(v) && v > 0 ? std::sqrt(v) : v; };
        if ((rc = two(c, root(t_var), root(v_var))) != 0) return rc;
        end_line(&b);
        break;
      }
      case KEL_UQPR_PREDICTED: {
        put_label(&b, "Predict", 7);
        // A node without a valid predicted class gets no text, and end_line then puts its dot
        // there.
        if (x->predicted_class >= 0 && x->predicted_class < nc) {
          int32_t n = 0;
          if ((rc = level_text(r->class_levels, x->predicted_class, std::min<int32_t>(r->format_widths[c], 500), field,
                               &n)) != 0)
            return rc;
          for (int32_t k = 0; k < n && r->label_width + k < b.width; ++k) b.current()[r->label_width + k] = field[k];
        }
        end_line(&b);
        break;
      }
      case KEL_UQPR_PERCENT_CORRECT: {
        put_label(&b, "Correct", 7);
        const int32_t p = x->predicted_class;
        const bool has = p >= 0 && p < nc;
        // The share of the node's observations that lie in the predicted class: counts 30 and 10
        // with class 0 predicted give 75 percent. The range test protects the index into both
        // arrays.
        if ((rc = two(c, has ? ratio(tc[p], N) : dsup_missing(), has ? ratio(vc[p], Nv) : dsup_missing())) != 0)
          return rc;
        end_line(&b);
        break;
      }
      case KEL_UQPR_NODE_ID:
        put_label(&b, "Node", 4);
        if ((rc = put_value(&b, c, 1, x->node_id)) != 0) return rc;
        end_line(&b);
        break;
      default: break;
    }
  }
  return 0;
}
