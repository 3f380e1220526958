// Splitting rules: the capsule that tells, for one input, into which branch of a node a value goes.
// A rule is one relocatable block (header, branch proportions, value area, reached by offsets), so
// rule memories and nodes copy it whole.  Interval and ordinal rules hold a relation code and cut
// points; nominal rules hold 16-bit category lists per branch; surrogate rules have no proportions
// and map their own intervals onto the branches of the primary rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelVariableSet;

constexpr uint32_t KEL_RULE_TAG = 14849;
// Bytes reserved for the header; the proportions (primary rules) or the value area follow.
constexpr int64_t KEL_RULE_HEADER_BYTES = 128;

// Kinds.
enum : int32_t { KEL_RULE_NOMINAL = 0, KEL_RULE_ORDINAL = 1, KEL_RULE_INTERVAL = 2 };

// Missing-value policies (shared with the tree parameters and the variable set).
enum : int32_t {
  KEL_MV_DISTRIBUTE = 1,
  KEL_MV_USE_IN_SEARCH = 2,
  KEL_MV_BEST_BRANCH = 3,
  KEL_MV_BIG_BRANCH = 4,
  KEL_MV_NO_BRANCH = 5,
  KEL_MV_FIRST_BRANCH = 6,
  KEL_MV_LAST_BRANCH = 7,
  KEL_MV_SEPARATE = 8,
  KEL_MV_SEPARATE_IF_ANY = 9,
  KEL_MV_DEFAULT = 10,
};

// Relation codes of interval and ordinal rules (value-area element 0).
enum : int32_t { KEL_REL_LT = 0, KEL_REL_LE = 1, KEL_REL_GE = 3, KEL_REL_GT = 4, KEL_REL_ALL = 5 };

// Flags.
enum : uint32_t {
  KEL_RULE_PROPORTIONS = 0x0001,
  KEL_RULE_INPUT_SET = 0x0008,
  KEL_RULE_BRANCHES_FIXED = 0x0010,
  KEL_RULE_MISSING_SET = 0x0020,
  KEL_RULE_FINISHED = 0x0040,
  KEL_RULE_BUILDING = 0x0080,
  KEL_RULE_MISSING_ONLY = 0x0100,
  KEL_RULE_SURROGATE = 0x0200,
  KEL_RULE_LARGEST_KNOWN = 0x1000,
  KEL_RULE_SEARCHED = 0x2000,
};

// Statistic selectors of kel106 and kel127.
enum : int32_t { KEL_RULE_STAT_WORTH = 0, KEL_RULE_STAT_TEST = 2, KEL_RULE_STAT_RAW_WORTH = 4 };

struct KelRule {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t kind;
  int32_t policy;
  int32_t input;
  int16_t branches;
  int16_t branch_capacity;
  int16_t missing_branch;
  int16_t largest_branch;
  double largest_share;
  double worth;
  double agreement;
  int32_t search_mark1;
  int32_t search_mark2;
  int32_t decimals;
  double statistic2;
  double statistic4;
  uint64_t proportions_offset;
  uint64_t value_area_size;
  uint64_t value_area_offset;
};
static_assert(sizeof(KelRule) <= KEL_RULE_HEADER_BYTES);
static_assert(offsetof(KelRule, flags) == 16 && offsetof(KelRule, branches) == 32);
static_assert(offsetof(KelRule, largest_share) == 40 && offsetof(KelRule, statistic2) == 80);
static_assert(offsetof(KelRule, value_area_offset) == 112);

// ----- the rule (module kelrule) -------------------------------------------------------------------
int kel097(int32_t branches, int32_t kind, int32_t policy, int32_t categories, int32_t surrogate, int64_t *bytes);
int kel107(void *block, int64_t length, int32_t kind, int32_t policy, int32_t capacity, int32_t surrogate);
int kel108(KelRule *rule);
int kel098(const KelRule *source, KelRule *target);
int kel103(const KelRule *rule, int32_t *kind, int32_t *policy, int32_t *input, int32_t *branches,
           int32_t *missing_only, int32_t *surrogate);
int kel104(const KelRule *rule, int32_t *largest, double *share);
int kel102(const KelRule *rule, double *agreement);
int kel125(KelRule *rule, double agreement);
int kel106(const KelRule *rule, double *value, int32_t selector);
int kel127(KelRule *rule, double value, int32_t selector);
int kel12a(KelRule *rule);
int kel12b(const KelRule *rule, int32_t *searched);
int kel12g(KelRule *rule, int32_t value);
int kel12f(KelRule *rule, int32_t value);
int kel12e(const KelRule *rule, int32_t *first, int32_t *second);
int kel12h(KelRule *rule, int32_t decimals);
int kel11a(const KelRule *rule, int32_t *decimals);
int kel101(const KelRule *rule, int32_t *branch);
int kel123(KelRule *rule, int32_t branch);
// The branch of a value: 0 placed; 1 not placed by this rule (branch: the missing-value branch or -1).
int kel099(const KelRule *rule, double x, int32_t *branch);
int kel109(const KelRule *rule, KelVariableSet *set);

// ----- interval and ordinal rules ------------------------------------------------------------------
int kel120(KelRule *rule, int32_t input, const char *relation);
int kel121(KelRule *rule, double cut, int32_t branch);
int kel12c(KelRule *rule, double lower, double cut, int32_t branch);
int kel12d(KelRule *rule, double x, int32_t decimals, int32_t branch);
int kel122(KelRule *rule, int32_t last);
int kel117(const KelRule *rule, int32_t *input, char *text, int32_t *text_length, int32_t capacity,
           double *values, int32_t *count);
int kel118(const KelRule *rule, int32_t *count, const double **cuts, const double **map);
int kel096(const KelRule *rule, int32_t branch, int32_t piece, double *first, double *second);
int kel10a(const KelRule *rule, int32_t branch, int32_t *count);

// ----- nominal rules ---------------------------------------------------------------------------------
int kel114(KelRule *rule, int32_t input, int32_t branches);
int kel115(KelRule *rule, int32_t branch, int32_t code);
int kel116(KelRule *rule);
int kel113(KelRule *rule, int32_t input, int32_t branches, const int32_t *counts, const int32_t *codes);
int kel110(const KelRule *rule, int32_t *input, int32_t branch_capacity, int32_t *counts, int32_t *branches,
           int32_t category_capacity, int32_t *codes, int32_t *code_count);
int kel111(const KelRule *rule, int32_t *categories);
int kel112(const KelRule *rule, int32_t *branches, int32_t *categories, const int16_t **counts,
           const int16_t **codes);

// ----- branch proportions and missing-value shares ---------------------------------------------------
int KelRuleAbnormalIfNoProportion(const KelRule *rule, int32_t *code);
int kel124(KelRule *rule, int32_t branch, double proportion);
int kel126(KelRule *rule, int32_t branch, double share);
int kel100(const KelRule *rule, int32_t n, double *weights, int32_t *branches, int32_t *missing_branch);
int kel09b(const KelRule *rule, int32_t branch, int32_t mode, double *share);
int KelRuleNomDistrubuteList(const KelRule *rule, int32_t n, const double *codes, const double *weights,
                             const void *unused, int32_t capacity, double *out, int32_t *single_branch);
