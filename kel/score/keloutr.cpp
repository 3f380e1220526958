// The rules table: node by node the splitting rules of a grown model (primary and competing rules,
// surrogates, a leaf's candidates), each spelled out as a run of statistic rows; to a table or to a
// caller's arrays, with a query of the character width and the row count.
#define DSUP_MODULE "kelout"
#include <algorithm>
#include <bit>
#include <cstring>

#include "kel/assess/kelv2p.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelout.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// ALL_RULES adds the rules after the first and the candidates of a leaf; SURROGATES adds the
// surrogates of a split node. TREE_COLUMN also decides in rules_main whether several plants are
// walked.
enum : uint32_t { COUNT_ONLY = 0x1, ALL_RULES = 0x4, SURROGATES = 0x8, TREE_COLUMN = 0x10, TREE_PLUS_ONE = 0x20 };
// The role and statistic codes go to the caller's arrays as numbers and index ROLE_TEXT and
// STAT_TEXT for the table, so codes and texts have to be changed together.
enum : int16_t { ROLE_CANDIDATE = 1, ROLE_COMPETITOR = 2, ROLE_PRIMARY = 3, ROLE_SURROGATE = 4 };
enum : int16_t {
  ST_AGREEMENT = 1, ST_BRANCHES = 3, ST_DECIMALS = 4, ST_INFINITE = 5, ST_INTERVAL = 6, ST_LABEL = 7,
  ST_MISSING = 8, ST_NEWNODE = 9, ST_NOMINAL = 10, ST_ORDER = 11, ST_ORDINAL = 12, ST_WORTH = 13, ST_VARIABLE = 14,
};
const char *const ROLE_TEXT[] = {"", "CANDIDATE", "COMPETITOR", "PRIMARY", "SURROGATE"};
const char *const STAT_TEXT[] = {"",      "AGREEMENT", "",        "BRANCHES", "DECIMALS", "INFINITE", "INTERVAL",
                                 "LABEL", "MISSING",   "NEWNODE", "NOMINAL",  "ORDER",    "ORDINAL",  "WORTH",
                                 "VARIABLE"};
constexpr double INFINITE_WORTH = 1.3407807929943e154;
constexpr int32_t CV_TREES = 0x40000000;
constexpr int32_t NO_LEVELS = 1;
constexpr int32_t NAME_ROOM = 32, LABEL_ROOM = 256;

// Puts the letter I, 0x49, into the lowest byte of the missing value's bits and leaves the rest as
// it is. The pattern is built with bit_cast because arithmetic need not preserve it.
double infinity_value() {
  const uint64_t bits = std::bit_cast<uint64_t>(dsup_missing());
  return std::bit_cast<double>((bits & ~uint64_t{0xFF}) | static_cast<uint8_t>('I'));
}

// State of one run. Role, rank and node persist over the many rows of a rule, while write_row sets
// statistic and number anew. The struct owns only character, which stays null in a counting run.
struct RulesWork {
  uint32_t mode = 0;
  VekDataSet *table = nullptr;
  VekPutList *list = nullptr;
  int32_t node_count = 0;
  const int32_t *node_list = nullptr;
  int32_t plant_count = 0;
  const int32_t *plant_list = nullptr;
  int32_t rows = 0;
  int16_t role_code = 0, statistic_code = 0;
  int32_t capacity = 0;
  int32_t *nodes = nullptr;
  int16_t *roles = nullptr, *ranks = nullptr, *statistics = nullptr;
  double *numbers = nullptr;
  char **characters = nullptr;
  double tree = 0, node = 0;
  char role[32] = {};
  double rank = 0;
  char statistic[32] = {};
  double number = 0;
  char *character = nullptr;
  int32_t role_width = 10, statistic_width = 9, character_width = 0;
  int32_t notes = 0;
  ~RulesWork() {
    if (character != nullptr) dsup_free(character);
  }
};

// Keeps the code for the arrays and the padded text for the table in step. The role holds for all
// rows up to the next call.
void set_role(RulesWork *w, int16_t code) {
  w->role_code = code;
  std::memset(w->role, ' ', sizeof w->role);
  std::memcpy(w->role, ROLE_TEXT[code], std::strlen(ROLE_TEXT[code]));
}

void blank_character(RulesWork *w) {
  if (w->character != nullptr) std::memset(w->character, ' ', static_cast<size_t>(w->character_width));
}

// Cuts the text to the column width and takes a negative length as empty. A counting run has no
// buffer and drops the text, which has no effect on the count.
void set_character(RulesWork *w, const char *text, int32_t length) {
  if (w->character == nullptr) return;
  blank_character(w);
  std::memcpy(w->character, text, static_cast<size_t>(std::clamp(length, 0, w->character_width)));
}

// Completes the row and emits it; node, role, rank and character must be set beforehand. Rows are
// counted before the mode is looked at, so counting and writing agree.
int write_row(RulesWork *w, int16_t statistic, double number) {
  w->statistic_code = statistic;
  std::memset(w->statistic, ' ', sizeof w->statistic);
  std::memcpy(w->statistic, STAT_TEXT[statistic], std::strlen(STAT_TEXT[statistic]));
  w->number = number;
  ++w->rows;
  if (w->mode & COUNT_ONLY) return 0;
  if (w->list != nullptr) return kel_out_row(w->table, w->list);
  if (w->rows > w->capacity) return DSUP_RAISE(387);
  const int32_t r = w->rows - 1;
  if (w->nodes != nullptr) w->nodes[r] = static_cast<int32_t>(w->node);
  if (w->roles != nullptr) w->roles[r] = w->role_code;
  if (w->ranks != nullptr) w->ranks[r] = static_cast<int16_t>(w->rank);
  if (w->statistics != nullptr) w->statistics[r] = w->statistic_code;
  if (w->numbers != nullptr) w->numbers[r] = w->number;
  if (w->characters != nullptr && w->character != nullptr)
    std::memcpy(w->characters[r], w->character, static_cast<size_t>(w->character_width));
  return 0;
}

// A row with a blank text.
int plain_row(RulesWork *w, int16_t statistic, double number) {
  // The buffer still holds the text of the preceding row, such as the input's name, which would
  // otherwise appear again beside this number.
  blank_character(w);
  return write_row(w, statistic, number);
}

// An input without levels is an error here, unlike in the width query, because ordinal and nominal
// rules need the table to turn their codes into text.
int level_table(KelContext *ctx, int32_t input, KelLevelTable **table) {
  void *t = nullptr;
  int rc = kel647(ctx->variable_set, input, &t);
  if (rc == NO_LEVELS) return DSUP_RAISE(388);
  if (rc != 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(t);
  return 0;
}

// The formatted text of a level into the character value.
int level_text(RulesWork *w, KelLevelTable *table, double code) {
  if (w->character == nullptr) return 0;
  blank_character(w);
  int32_t length = 0;
  const int rc = kel611(table, code, w->character_width, w->character, &length);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// The rows of one rule (rule group j of the node).
int rule_rows(KelContext *ctx, RulesWork *w, const KelRule *rule, bool surrogate_group, bool newnode,
              int32_t first_child) {
  // The rows keep a fixed order: VARIABLE, LABEL, NEWNODE, MISSING, WORTH or INFINITE, AGREEMENT,
  // BRANCHES, then the split itself. Several are optional, but VARIABLE is not, so it marks where
  // each rule starts.
  int32_t kind = 0, policy = 0, input = 0, branches = 0, missing_only = 0;
  int rc = kel103(rule, &kind, &policy, &input, &branches, &missing_only, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  char name[NAME_ROOM], label[LABEL_ROOM];
  int32_t name_length = 0, label_length = 0;
  if ((rc = kel663(ctx->variable_set, input, NAME_ROOM, &name_length, name, LABEL_ROOM, &label_length, label)) != 0)
    return DSUP_TRACE(rc);
  set_character(w, name, name_length);
  if ((rc = write_row(w, ST_VARIABLE, dsup_missing())) != 0) return rc;
  if (label_length > 0) {
    set_character(w, label, label_length);
    if ((rc = write_row(w, ST_LABEL, dsup_missing())) != 0) return rc;
  }
  // node_rules sets newnode only for the first rule of a split node, so the id of the first child
  // appears once per node.
  if (newnode && (rc = plain_row(w, ST_NEWNODE, first_child)) != 0) return rc;
  if (!surrogate_group) {
    // Policy 1 has a text but no branch number. Otherwise kel101 supplies the branch, and its
    // return of 1 means there is none. With missing_only the number comes with a text, else it
    // stands alone.
    if (policy == 1) {
      set_character(w, "DISTRIBUTE", 10);
      rc = write_row(w, ST_MISSING, dsup_missing());
    } else {
      int32_t branch = 0;
      rc = kel101(rule, &branch);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 1) {
        set_character(w, "NO BRANCH ASSIGNED", 18);
        rc = write_row(w, ST_MISSING, dsup_missing());
      } else if (missing_only) {
        set_character(w, "MISSING VALUES ONLY", 19);
        rc = write_row(w, ST_MISSING, branch);
      } else {
        rc = plain_row(w, ST_MISSING, branch);
      }
    }
    if (rc != 0) return rc;
  }
  double worth = 0;
  rc = kel106(rule, &worth, 0);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive return leaves the row out. A missing worth is kept from the comparison and appears
  // as a WORTH row.
  if (rc == 0) {
    if (!wzmis(worth) && worth >= INFINITE_WORTH) rc = plain_row(w, ST_INFINITE, infinity_value());
    else rc = plain_row(w, ST_WORTH, worth);
    if (rc != 0) return rc;
  }
  if (surrogate_group) {
    double agreement = 0;
    rc = kel102(rule, &agreement);
    if (rc < 0) return DSUP_TRACE(rc);
    // Unlike the worth, the agreement is not optional: a surrogate without one ends the run.
    if (rc == 1) return DSUP_TRACE(1);
    if ((rc = plain_row(w, ST_AGREEMENT, agreement)) != 0) return rc;
  }
  if ((rc = plain_row(w, ST_BRANCHES, branches)) != 0) return rc;
  if (kind == KEL_RULE_INTERVAL || kind == KEL_RULE_ORDINAL) {
    int32_t count = 0;
    const double *cuts = nullptr, *order = nullptr;
    if ((rc = kel118(rule, &count, &cuts, &order)) != 0) return DSUP_TRACE(rc);
    // With missing_only the last cut is not shown: three cuts give two rows, one cut gives none.
    if (missing_only && count > 0) --count;
    if (kind == KEL_RULE_INTERVAL) {
      int32_t decimals = 0;
      rc = kel11a(rule, &decimals);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && (rc = plain_row(w, ST_DECIMALS, decimals)) != 0) return rc;
      for (int32_t k = 0; k < count; ++k)
        if ((rc = plain_row(w, ST_INTERVAL, cuts[k])) != 0) return rc;
      // The orders come after all the cuts, not beside them: cuts 10 and 20 with orders 2 and 1
      // give INTERVAL 10, INTERVAL 20, ORDER 2, ORDER 1.
      if (surrogate_group && order != nullptr)
        for (int32_t k = 0; k < count; ++k)
          if ((rc = plain_row(w, ST_ORDER, order[k])) != 0) return rc;
      return 0;
    }
    KelLevelTable *table = nullptr;
    if ((rc = level_table(ctx, input, &table)) != 0) return rc;
    for (int32_t k = 0; k < count; ++k) {
      if ((rc = level_text(w, table, cuts[k])) != 0) return rc;
      // The level's text fills the character value, which leaves the number free for the order:
      // the surrogate's own if it has one, else the position counted from 1.
      const double n = surrogate_group && order != nullptr ? order[k] : k + 1;
      if ((rc = write_row(w, ST_ORDINAL, n)) != 0) return rc;
    }
    return 0;
  }
  int32_t nominal_branches = 0, categories = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  if ((rc = kel112(rule, &nominal_branches, &categories, &counts, &codes)) != 0) return DSUP_TRACE(rc);
  KelLevelTable *table = nullptr;
  if ((rc = level_table(ctx, input, &table)) != 0) return rc;
  // The codes of all branches lie one after another, so this index runs on across branches and
  // also moves past a skipped 0. Counts 2 and 1 with codes 3, 0, 5 give code 3 in branch 1 and
  // code 5 in branch 2.
  int32_t at = 0;
  for (int32_t b = 1; b <= nominal_branches; ++b) {
    for (int32_t e = 0; e < counts[b - 1]; ++e, ++at) {
      if (codes[at] == 0) continue;
      if ((rc = level_text(w, table, codes[at])) != 0) return rc;
      if ((rc = write_row(w, ST_NOMINAL, b)) != 0) return rc;
    }
  }
  return 0;
}

// A leaf gives candidates; a split node gives primary and competing rules, then surrogates. A node
// without rules gives no rows and is not an error.
int node_rules(KelContext *ctx, KelNode *node, RulesWork *w) {
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool leaf = x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED);
  int32_t n = 0, entries = 0, active = 0;
  KelMemr *memory = nullptr;
  if (leaf) {
    if (!(w->mode & ALL_RULES)) return 0;
    if ((rc = kel154(node, KEL_SUB_RULES, &n)) != 0) return DSUP_TRACE(rc);
    // A leaf that holds no rules itself may have them in its rule memory. Whether memory is set
    // later tells the loop where to fetch rule j.
    if (n <= 0) {
      int32_t held = 0;
      if ((rc = kel154(node, KEL_SUB_RULE_MEMORY, &held)) != 0) return DSUP_TRACE(rc);
      if (held > 0) {
        void *m = nullptr;
        if ((rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &m)) != 0) return DSUP_TRACE(rc);
        memory = static_cast<KelMemr *>(m);
        if ((rc = kel972(memory, &n, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
      }
    }
    if (n <= 0) return 0;
    set_role(w, ROLE_CANDIDATE);
  } else {
    if ((rc = kel154(node, KEL_SUB_RULES, &n)) != 0) return DSUP_TRACE(rc);
    if (n <= 0) return 0;
    if ((rc = kel159(node, &entries, &active)) != 0) return DSUP_TRACE(rc);
    set_role(w, ROLE_PRIMARY);
  }
  // Only a split node gets here without ALL_RULES, and it then shows just its first rule.
  if (!(w->mode & ALL_RULES)) n = 1;
  w->node = x->node_id;
  // Plants count from 0; with TREE_PLUS_ONE plant 0 appears as tree 1.
  w->tree = x->plant + ((w->mode & TREE_PLUS_ONE) ? 1 : 0);
  int32_t u = 1;
  for (int32_t j = 0; j < n; ++j) {
    KelRule *rule = nullptr;
    if (memory != nullptr) {
      rc = kel977(memory, j, &rule, nullptr);
    } else {
      void *r = nullptr;
      rc = kel155(node, KEL_SUB_RULES, j, &r);
      rule = static_cast<KelRule *>(r);
    }
    if (rc != 0) return DSUP_TRACE(rc);
    if (!leaf) {
      // The first rules, as many as entries says, take consecutive branch numbers, and u is the
      // first number of rule j: rules with 2 and 3 branches are looked up at 1 and 3. One that
      // kel284 reports as inactive is listed as a competitor. If all entries are active, no lookup
      // is needed and PRIMARY stays.
      if (j < entries && active < entries) {
        const int inactive = kel284(node, u);
        if (inactive < 0) return DSUP_TRACE(inactive);
        set_role(w, inactive ? ROLE_COMPETITOR : ROLE_PRIMARY);
        int32_t branches = 0;
        if ((rc = kel103(rule, nullptr, nullptr, nullptr, &branches, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
        u += branches;
      } else if (j == entries) {
        set_role(w, ROLE_COMPETITOR);
      }
    }
    w->rank = j + 1;
    if ((rc = rule_rows(ctx, w, rule, false, !leaf && j == 0, x->first_child_id)) != 0) return rc;
  }
  if (leaf || !(w->mode & SURROGATES)) return 0;
  int32_t s = 0;
  if ((rc = kel154(node, KEL_SUB_SURROGATES, &s)) != 0) return DSUP_TRACE(rc);
  // Entry 0 is passed over and the index serves as the rank: three entries give surrogates of rank
  // 1 and 2.
  if (s < 2) return 0;
  set_role(w, ROLE_SURROGATE);
  for (int32_t j = 1; j < s; ++j) {
    void *r = nullptr;
    if ((rc = kel155(node, KEL_SUB_SURROGATES, j, &r)) != 0) return DSUP_TRACE(rc);
    w->rank = j;
    if ((rc = rule_rows(ctx, w, static_cast<KelRule *>(r), true, false, 0)) != 0) return rc;
  }
  return 0;
}

// Every node of the current plant.
int visit_rules(KelContext *ctx, KelNode *node, void *work) {
  return node_rules(ctx, node, static_cast<RulesWork *>(work));
}
int plant_rules(KelContext *ctx, RulesWork *w) { return kel_out_walk(ctx, visit_rules, w); }

// Pops the plant stack on every exit of a scope that pushed it.
struct PlantStack {
  // Set only after a successful push and cleared by pop, so the destructor neither pops twice nor
  // pops what was not pushed.
  KelContext *ctx = nullptr;
  int push(KelContext *c) {
    int rc = kel55c(c);
    if (rc == 0) ctx = c;
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  int pop() {
    if (ctx == nullptr) return 0;
    int rc = kel55d(ctx);
    ctx = nullptr;
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  // On an early return the code of this pop is dropped in favour of the earlier error; the normal
  // way calls pop itself and returns its code.
  ~PlantStack() { pop(); }
};

// Takes the listed nodes, the roots of a grouping model's mapped plants, or the nodes of one or
// more plants. kel559 changes the current plant, so each way that calls it pushes the plant stack
// first.
int rules_main(KelContext *ctx, RulesWork *w) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel_out_conform_nodes_trees(w->node_count, w->plant_count)) != 0) return rc;
  if (w->node_list != nullptr) {
    PlantStack stack;
    if (w->plant_count == 1 && w->plant_list != nullptr) {
      if ((rc = stack.push(ctx)) != 0) return rc;
      if ((rc = kel559(ctx, w->plant_list[0])) != 0) return DSUP_TRACE(rc);
    }
    rc = kel_out_walk_listed(ctx, w->node_list, w->node_count, &w->notes,
                             [](KelContext *c, KelNode *n, void *p) { return node_rules(c, n, static_cast<RulesWork *>(p)); }, w);
    if (rc != 0) return rc;
    return stack.pop();
  }
  if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) {
    PlantStack stack;
    if ((rc = stack.push(ctx)) != 0) return rc;
    int32_t present = 0;
    rc = kel185(ctx->tree, KEL_SLOT_VARIABLE_MAP, -1, &present);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1 || present == 0) return DSUP_RAISE(316);
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_MAP, &cap)) != 0) return DSUP_TRACE(rc);
    auto *map = static_cast<KelModelVariableMap *>(cap);
    int32_t i = 0, plant = 0;
    uint8_t flags = 0;
    // kelv07 moves i on by itself, and a positive return ends the map. Entries without flag 0x1
    // are skipped; for the others only the root is written, not the whole plant.
    while ((rc = kelv07(map, i, &i, &plant, &flags)) == 0) {
      if (!(flags & 0x1)) continue;
      if ((rc = kel559(ctx, plant)) != 0) return DSUP_TRACE(rc);
      KelTrov *v = nullptr;
      if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
      void *root = nullptr;
      if ((rc = KelTreeGetCapPtr(ctx->tree, v->root_id, -1, &root)) != 0) return DSUP_TRACE(rc);
      if ((rc = node_rules(ctx, static_cast<KelNode *>(root), w)) != 0) return rc;
    }
    if (rc < 0) return DSUP_TRACE(rc);
    return stack.pop();
  }
  int32_t last = 0;
  if (w->plant_list != nullptr && w->plant_count > 0) {
    last = w->plant_count - 1;
  } else if (g->model_kind == KEL_KIND_BOOST) {
    // Whole iterations of the model's plants: the selected iteration's, else every plant.
    const int32_t h = g->trees_per_iteration;
    last = g->selected_iteration >= 0 ? g->selected_iteration : g->plant_count - 1;
    // The range has to end with the last plant of the selected iteration: 3 plants per iteration
    // and iteration 4, counted from 0, give 4 * 3 + 2 = 14, so plants 0 to 14 are five whole
    // iterations.
    if (h > 1) last = g->selected_iteration >= 0 ? last * h + h - 1 : g->plant_count - 1;
  } else if (g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE) {
    last = 0;
  } else {
    last = g->plant_count - 1;
  }
  // Without the tree column, rows of different plants could not be told apart, so only the current
  // plant is walked and last has no effect.
  if (!(w->mode & TREE_COLUMN)) return plant_rules(ctx, w);
  PlantStack stack;
  if ((rc = stack.push(ctx)) != 0) return rc;
  for (int32_t t = 0; t <= last; ++t) {
    const int32_t plant = w->plant_list != nullptr && w->plant_count > 0 ? w->plant_list[t] : t;
    if (plant < 0 || plant >= g->plant_count) return DSUP_RAISE(323);
    if ((rc = kel559(ctx, plant)) != 0) return DSUP_TRACE(rc);
    if ((rc = plant_rules(ctx, w)) != 0) return rc;
  }
  return stack.pop();
}

// A selection of 0 or less gives all rules without surrogates, 1 gives both, and 2 or more gives
// surrogates with only the first rule of each split node.
void selection_bits(RulesWork *w, int32_t selection) {
  if (selection <= 1) w->mode |= ALL_RULES;
  if (selection >= 1) w->mode |= SURROGATES;
}

int allocate_character(RulesWork *w) {
  const auto bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(w->character_width)));
  w->character = static_cast<char *>(dsup_alloc(bytes));
  if (w->character == nullptr) return DSUP_NOMEM(bytes);
  std::memset(w->character, ' ', static_cast<size_t>(bytes));
  return 0;
}

}  // namespace

// A node list is looked up in a single plant, so nodes with two plants are refused with 166, while
// nodes with one plant, or several plants without nodes, pass.
int kel_out_conform_nodes_trees(int32_t node_count, int32_t plant_count) {
  return node_count > 0 && plant_count > 1 ? DSUP_RAISE(166) : 0;
}

// Writes all rules and surrogates to the table. The columns are bound to fields of w, so w must
// stay in place until rules_main is done.
int kel467(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list) {
  RulesWork w;
  w.table = table;
  w.node_count = node_count;
  w.node_list = static_cast<const int32_t *>(node_list);
  w.plant_count = plant_count;
  w.plant_list = static_cast<const int32_t *>(plant_list);
  w.mode = ALL_RULES | SURROGATES;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t names = 0, labels = 0, levels = 0;
  if ((rc = kel_out_rules_value_length(ctx, &w.role_width, &w.statistic_width, &names, &labels, &levels)) != 0)
    return DSUP_TRACE(rc);
  // Names, labels and level texts share one column, which therefore takes the widest of the three.
  w.character_width = std::max({names, labels, levels});
  if (w.character_width < 1) return DSUP_RAISE(388);
  if ((rc = allocate_character(&w)) != 0) return rc;
  int32_t count = 6;
  // A single tree gets the TREE column only if CV_TREES is set and plants are listed; other kinds
  // get it regardless, numbered from 1. The count has to match the columns defined below.
  if (g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE) {
    if ((g->flag_word3 & CV_TREES) && plant_count > 0) {
      count = 7;
      w.mode |= TREE_COLUMN;
    }
  } else {
    count = 7;
    w.mode |= TREE_COLUMN | TREE_PLUS_ONE;
  }
  if ((rc = kel_out_start(table, count, &w.list)) != 0) return rc;
  if (((w.mode & TREE_COLUMN) && (rc = kel_out_define(w.list, "TREE", VEK_TYPE_NUMERIC, 8, "Tree", 4, &w.tree)) != 0) ||
      (rc = kel_out_define(w.list, "NODE", VEK_TYPE_NUMERIC, 8, "NODE", 4, &w.node)) != 0 ||
      (rc = kel_out_define(w.list, "ROLE", VEK_TYPE_CHAR, w.role_width, "ROLE", 4, w.role)) != 0 ||
      (rc = kel_out_define(w.list, "RANK", VEK_TYPE_NUMERIC, 8, "RANK", 4, &w.rank)) != 0 ||
      (rc = kel_out_define(w.list, "STAT", VEK_TYPE_CHAR, w.statistic_width, "STAT", 4, w.statistic)) != 0 ||
      (rc = kel_out_define(w.list, "NUMERIC_VALUE", VEK_TYPE_NUMERIC, 8, "NUMERIC VALUE", 13, &w.number)) != 0 ||
      (rc = kel_out_define(w.list, "CHARACTER_VALUE", VEK_TYPE_CHAR, w.character_width, "CHARACTER VALUE", 15,
                           w.character)) != 0 ||
      (rc = kel_out_end(w.list)) != 0)
    return rc;
  rc = rules_main(ctx, &w);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

// Roles and statistics are returned as codes, and null arrays are skipped. TREE_COLUMN is not set
// here, so an ungrouped model without listed nodes gives the rows of the current plant.
int kel46g(KelContext *ctx, int32_t node_count, const int32_t *node_list, const int32_t *plant_list,
           int32_t selection, int32_t character_width, int32_t capacity, int32_t *nodes, int16_t *roles,
           int16_t *ranks, int16_t *statistics, double *numbers, char **characters) {
  RulesWork w;
  selection_bits(&w, selection);
  w.node_count = node_count;
  w.node_list = node_list;
  w.plant_list = plant_list;
  int32_t levels = 0;
  int rc = kel_out_rules_value_length(ctx, &w.role_width, &w.statistic_width, nullptr, nullptr, &levels);
  if (rc != 0) return DSUP_TRACE(rc);
  w.character_width = levels;
  // write_row copies character_width bytes into each caller string, so less room is refused before
  // the first row.
  if (character_width < w.character_width) return DSUP_RAISE(323);
  if ((rc = allocate_character(&w)) != 0) return rc;
  w.capacity = capacity;
  w.nodes = nodes;
  w.roles = roles;
  w.ranks = ranks;
  w.statistics = statistics;
  w.numbers = numbers;
  w.characters = characters;
  rc = rules_main(ctx, &w);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

int kel46h(KelContext *ctx, int32_t node_count, const int32_t *node_list, const int32_t *plant_list,
           int32_t selection, int32_t *character_width, int32_t *rows) {
  RulesWork w;
  // Set before selection_bits, which only adds bits. No character buffer is allocated; the text
  // helpers allow for that, and the rows are still counted.
  w.mode = COUNT_ONLY;
  selection_bits(&w, selection);
  w.node_count = node_count;
  w.node_list = node_list;
  w.plant_list = plant_list;
  int32_t names = 0, labels = 0, levels = 0;
  int rc = kel_out_rules_value_length(ctx, &w.role_width, &w.statistic_width, &names, &labels, &levels);
  if (rc != 0) return DSUP_TRACE(rc);
  w.character_width = std::max({names, labels, levels});
  rc = rules_main(ctx, &w);
  if (rc == 0) {
    if (character_width != nullptr) *character_width = w.character_width;
    if (rows != nullptr) *rows = w.rows;
  }
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
