// Interval and ordinal rules: the relation and input, cut points with their rounding variants, the
// missing cut point and the finish; the export, direct access and the value ranges of a branch.
// While a surrogate rule is built its map waits in the upper half of the value area, because the
// number of branches is not known until the finish.
#define DSUP_MODULE "kelrulec"
#include <cmath>
#include <cstring>

#include "kel/rules/kelrule.h"
#include "kel/rules/kelrule_int.h"
#include "kel/tree/kelpass.h"

using namespace kelrule_detail;

namespace {

// From 2^52 on a double has no fraction bits left, so such a value is already whole and needs no
// rounding.
constexpr double TWO52 = 4503599627370496.0;

bool is_integer(double c) { return std::fabs(c) >= TWO52 || std::floor(c) == c; }

// Element index where the waiting map starts, also the number of elements left for the relation
// and the cuts: a value_area_size of 160 gives 10, so the map starts at v[10].
int64_t half(const KelRule *r) { return static_cast<int64_t>((r->value_area_size + 1) / 16); }

}  // namespace

// Opens a rule for kel121 and kel122. Both checks come before the first write, so a refused call
// leaves the rule as it was.
int kel120(KelRule *rule, int32_t input, const char *relation) {
  KELRULE_GET(r, rule);
  if (input <= 0 || relation == nullptr) return DSUP_RAISE(323);
  int32_t code;
  switch (relation[0]) {
    case '<': code = relation[1] == '=' ? KEL_REL_LE : KEL_REL_LT; break;
    case '>': code = relation[1] == '=' ? KEL_REL_GE : KEL_REL_GT; break;
    case '*': code = KEL_REL_ALL; break;
    default: return DSUP_RAISE(323);
  }
  if (double_room(r) < 1) return DSUP_RAISE(379);
  r->input = input;
  r->flags |= KEL_RULE_INPUT_SET | KEL_RULE_BUILDING;
  values(r)[0] = code;
  return 0;
}

// Appends one cut in call order. A missing x makes the missing cut, and after it no further cut is
// accepted.
int kel121(KelRule *rule, double x, int32_t branch) {
  KELRULE_GET(r, rule);
  if (!(r->flags & KEL_RULE_BUILDING) || (r->flags & KEL_RULE_MISSING_ONLY)) return DSUP_RAISE(316);
  // The first cut creates two branches and each later one adds one, so the new cut always lands in
  // v[B - 1]: v[1] at B = 2, v[2] at B = 3.
  const int32_t B = r->branches == 0 ? 2 : r->branches + 1;
  const bool sur = (r->flags & KEL_RULE_SURROGATE) != 0;
  // A surrogate's relation and cuts must stay below the waiting map; this test also gives the h >=
  // B that kel122 relies on.
  if ((sur ? half(r) : double_room(r)) < B || B > 32767) return DSUP_RAISE(379);
  r->branches = static_cast<int16_t>(B);
  double *v = values(r);
  if (wzmis(x)) {
    int rc = set_missing_branch(r, B, DSUP_MODULE, __LINE__);
    if (rc != 0) {
      // Takes the count back, so the failed cut does not count as a branch.
      r->branches = static_cast<int16_t>(B == 2 ? 0 : B - 1);
      return rc;
    }
    r->flags |= KEL_RULE_MISSING_ONLY;
  } else if (r->kind == KEL_RULE_ORDINAL && std::fabs(x) < TWO52) {
    // Under "<" a cut of 2.3 parts whole numbers exactly as 3 does.
    x = std::ceil(x);
  }
  // The missing cut takes a slot too, which keeps the number of cuts at branches - 1.
  v[B - 1] = x;
  // Entry for the range that ends at this cut; the range after the last cut gets its entry in
  // kel122.
  if (sur) v[half(r) + B - 2] = branch;
  return 0;
}

// Moves a fractional cut down by 0.00001 but never below a: with a = 2.1, 3.5 becomes 3.49999.
// Whole cuts stay exact.
int kel12c(KelRule *rule, double a, double c, int32_t branch) {
  if (!is_integer(c)) c = std::fmax(a, c - 0.00001);
  return KEL_PASS(kel121(rule, c, branch));
}

int kel12d(KelRule *rule, double x, int32_t d, int32_t branch) {
  double u = 1.0;
  for (int32_t i = 0; i < d; ++i) u *= 0.1;
  // Zero would break the logarithm, the 308 limit keeps |x| / u from overflowing, and the bound on
  // u stops rounding after 13 decimals. A cut that fails the test is passed on unrounded.
  if (x != 0 && !wzmis(x) && std::log10(std::fabs(x)) + d + 1 < 308 && u > 0x1p-44) {
    KELRULE_GET(r, rule);
    // Rounding the magnitude treats both signs alike: with d = 2, 2.347 gives 2.35 and -2.347
    // gives -2.35.
    const double rounded = std::floor(std::fabs(x) / u + 0.5) * u;
    x = x < 0 ? -rounded : rounded;
    if (d > r->decimals) r->decimals = d;
    // Pulls the cut towards zero by a 2^-43 part of itself.
    x = x - (x * 1024) * 0x1p-53;
  }
  return KEL_PASS(kel121(rule, x, branch));
}

int kel122(KelRule *rule, int32_t last) {
  KELRULE_GET(r, rule);
  if (!(r->flags & KEL_RULE_BUILDING) || r->branches <= 1) return DSUP_RAISE(316);
  r->flags |= KEL_RULE_BRANCHES_FIXED;
  double *v = values(r);
  const int32_t B = r->branches;
  // The only cut is the missing one, so all other values share one branch and the relation no
  // longer matters.
  if ((r->flags & KEL_RULE_MISSING_ONLY) && B == 2) v[0] = KEL_REL_ALL;
  if (r->flags & KEL_RULE_SURROGATE) {
    if (last < 1 || last > 100) return DSUP_RAISE(323);
    const int64_t h = half(r);
    for (int32_t i = 1; i < B; ++i) {
      double m = v[h + i - 1];
      // Written as a negated range so that a NaN entry is refused as well.
      if (!(m >= 1 && m <= 100)) return DSUP_RAISE(387);
    }
    // The map moves down to element B; h >= B, so no entry is overwritten before it is read.
    for (int32_t i = 1; i < B; ++i) v[B + i - 1] = v[h + i - 1];
    // With B = 3 the finished layout is the relation in v[0], cuts in v[1] and v[2], and the map
    // in v[3] to v[5].
    v[2 * B - 1] = last;
  }
  int rc = finish_mv(r, DSUP_MODULE, __LINE__);
  if (rc != 0) return rc;
  r->flags &= ~KEL_RULE_BUILDING;
  r->flags |= KEL_RULE_FINISHED;
  return 0;
}

// Each output may be null. The text gets no terminating zero, so the caller needs text_length;
// count is the number of cuts after the limit m, even when out is null.
int kel117(const KelRule *rule, int32_t *input, char *text, int32_t *text_length, int32_t m, double *out,
           int32_t *count) {
  KELRULE_GET(r, rule);
  if (r->kind == KEL_RULE_NOMINAL || !(r->flags & KEL_RULE_FINISHED)) return DSUP_RAISE(316);
  if (input != nullptr) *input = r->input;
  const double *v = values(r);
  const char *t;
  switch (static_cast<int32_t>(v[0])) {
    case KEL_REL_LT: t = "<"; break;
    case KEL_REL_LE: t = "<="; break;
    case KEL_REL_GE: t = ">="; break;
    case KEL_REL_GT: t = ">"; break;
    case KEL_REL_ALL: t = "*"; break;
    default: return DSUP_RAISE(387);
  }
  const auto tl = static_cast<int32_t>(std::strlen(t));
  if (text != nullptr) std::memcpy(text, t, static_cast<size_t>(tl));
  if (text_length != nullptr) *text_length = tl;
  int32_t n = r->branches - 1;
  if (m < n) n = m < 0 ? 0 : m;
  for (int32_t i = 0; out != nullptr && i < n; ++i) out[i] = v[i + 1];
  if (count != nullptr) *count = n;
  return 0;
}

// Hands out pointers into the rule itself, not copies. The map is found at element B only once
// kel122 has moved it there.
int kel118(const KelRule *rule, int32_t *count, const double **cuts, const double **map) {
  KELRULE_GET(r, rule);
  const double *v = values(r);
  if (count != nullptr) *count = r->branches - 1;
  if (cuts != nullptr) *cuts = v + 1;
  if (map != nullptr) *map = (r->flags & KEL_RULE_SURROGATE) ? v + r->branches : nullptr;
  return 0;
}

// Finds the k-th range of branch b. A surrogate can send several ranges to one branch: with the
// map 2, 1, 2, branch 2 has range 1 for k = 1 and range 3 for k = 2.
int kel096(const KelRule *rule, int32_t b, int32_t k, double *first, double *second) {
  KELRULE_GET(r, rule);
  const double *v = values(r);
  const int32_t B = r->branches;
  int32_t g = 0;
  if (r->flags & KEL_RULE_SURROGATE) {
    for (int32_t i = 1, seen = 0; i <= B && g == 0; ++i)
      if (static_cast<int32_t>(v[B + i - 1]) == b && ++seen == k) g = i;
  } else if (!(((r->flags & KEL_RULE_MISSING_ONLY) && b == r->missing_branch) || k > 1) && b >= 1 && b <= B) {
    g = b;
  }
  if (g == 0) {
    // No such range: the bounds 1 and 0 form an empty interval, and the result is 1.
    if (first != nullptr) *first = 1.0;
    if (second != nullptr) *second = 0.0;
    return 1;
  }
  // A missing bound means the side is open. With cuts 10 and 20, range 2 gives 10 and 20, range 1
  // has no lower bound and range 3 no upper one.
  if (second != nullptr) *second = g == B ? dsup_missing() : v[g];
  if (first != nullptr) *first = g == 1 ? dsup_missing() : v[g - 1];
  return 0;
}

// Gives the number of ranges, which is the highest k that kel096 answers for an interval or
// ordinal surrogate.
int kel10a(const KelRule *rule, int32_t b, int32_t *count) {
  KELRULE_GET(r, rule);
  int32_t n = 0;
  if (!(r->flags & KEL_RULE_SURROGATE)) {
    n = ((r->flags & KEL_RULE_MISSING_ONLY) && b == r->missing_branch) ? 0 : 1;
  } else if (r->kind == KEL_RULE_NOMINAL) {
    const int16_t *counts = ints(r) + 1;
    n = b >= 1 && b <= r->branches && counts[b - 1] > 0 ? 1 : 0;
  } else {
    const double *map = values(r) + r->branches;
    for (int32_t i = 0; i < r->branches; ++i)
      if (static_cast<int32_t>(map[i]) == b) ++n;
  }
  if (count != nullptr) *count = n;
  return 0;
}
