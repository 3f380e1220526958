// The MODEL effect parser: the effect texts the statement parser collected become the rows of
// continuous inputs, class inputs and effects that the regression design is built from.
#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekds.h"
#include "dsup/vekeffect.h"
#include "host/host.h"

namespace {

using vekhost::upper;

// The names of a chained name list (blocks: next block at 8, the index of their last name at 18,
// length-prefixed names from 20), at most count of them.
std::vector<std::string> chainNames(const void *chain, int count) {
  // The index at 18 runs on over the whole chain: a first block with 4 gives names 0 to 4, and a
  // second with 7 gives names 5 to 7. That is why it is compared with out.size(), not with a count
  // for the block.
  std::vector<std::string> out;
  for (auto *b = static_cast<const unsigned char *>(chain); b != nullptr && static_cast<int>(out.size()) < count;) {
    uint16_t last;
    std::memcpy(&last, b + 18, 2);
    const unsigned char *q = b + 20;
    while (static_cast<int>(out.size()) <= last && static_cast<int>(out.size()) < count) {
      out.emplace_back(reinterpret_cast<const char *>(q + 1), q[0]);
      q += 1 + q[0];
    }
    const unsigned char *next;
    std::memcpy(&next, b + 8, sizeof next);
    b = next;
  }
  return out;
}

// One factor of an effect; nested holds the names from its parentheses and is empty for a plain
// factor.
struct Factor {
  std::string name;
  std::vector<std::string> nested;
};

// "a*b(c d)*x" into its factors.
std::vector<Factor> factorsOf(const std::string &text) {
  // The text above gives {a}, {b, nested c and d} and {x}. An empty text gives no factors.
  std::vector<Factor> out;
  size_t i = 0;
  while (i < text.size()) {
    Factor f;
    while (i < text.size() && text[i] != '*' && text[i] != '(') f.name += text[i++];
    if (i < text.size() && text[i] == '(') {
      ++i;
      std::string n;
      while (i < text.size() && text[i] != ')') {
        if (text[i] == ' ') {
          if (!n.empty()) f.nested.push_back(n);
          n.clear();
        } else {
          n += text[i];
        }
        ++i;
      }
      // The last name before the parenthesis has no blank after it, so it is stored here.
      if (!n.empty()) f.nested.push_back(n);
      ++i;
    }
    if (i < text.size() && text[i] == '*') ++i;
    out.push_back(f);
  }
  return out;
}

// Zeroed array from the process pool. A request for 0 elements still allocates one, so null means
// only that the allocation failed.
template <typename T>
T *poolArray(size_t n) {
  VekPool *p = vekhost::gcb()->proc_pool;
  auto *a = static_cast<T *>(p->alloc(p, static_cast<int64_t>(sizeof(T) * (n > 0 ? n : 1)), VEK_PROC_POOL_FLAGS, nullptr, VEK_POOL_TAG));
  if (a != nullptr) std::memset(static_cast<void *>(a), 0, sizeof(T) * (n > 0 ? n : 1));
  return a;
}

// Returns 1, the failure status of host_zeffect, so that a caller can log and leave in one
// statement.
int fail(const std::string &text) {
  vekhost::write_line(vekhost::Channel::Log, "ERROR: " + text);
  return 1;
}

// Index of a variable in a row list, added when new.
int32_t indexIn(std::vector<int32_t> &row, int32_t varnum) {
  // With the row {7, 3}, variable 3 gives 1, and variable 9 is appended and gives 2.
  for (size_t i = 0; i < row.size(); ++i)
    if (row[i] == varnum) return static_cast<int32_t>(i);
  row.push_back(varnum);
  return static_cast<int32_t>(row.size() - 1);
}
}  // namespace

// Each effect refers to its variables by 0-based position in the continuous or class row, not by
// variable number. With classes a and b, "x*a(b)" makes the rows {x} and {a, b}, and the effect
// gets interval {0}, crossed {0} and nested {1}. The table is filled only at the end, so a failure
// leaves it as it was.
int host_zeffect(const ZefState *state, const void *effects, int count, const void *classes, int nclasses, VekDataSet *ds,
                 ZefTable *table) {
  std::vector<std::string> classNames;
  for (auto &n : chainNames(classes, nclasses)) classNames.push_back(upper(n));
  auto isClass = [&](const std::string &n) {
    for (auto &c : classNames)
      if (c == upper(n)) return true;
    return false;
  };
  // Variable numbers start at 1, so a number of 0 or less counts as not found, as does a null data
  // set.
  auto lookup = [&](const std::string &n, int32_t *varnum, int *type) {
    int v = 0;
    if (ds == nullptr || host_xvfind(ds, n.c_str(), static_cast<int>(n.size()), &v) != 0 || v <= 0) return false;
    VekVarAttr a;
    std::memset(&a, 0, sizeof a);
    host_xvname(ds, v, &a);
    *varnum = v;
    *type = a.type;
    return true;
  };
  std::vector<int32_t> continuous, cls;
  ZefEffect *first = nullptr, *last = nullptr;
  const std::vector<std::string> texts = chainNames(effects, count);
  for (const std::string &text : texts) {
    // Positions for this effect: continuous factors, class factors and nesting classes. A repeated
    // factor is kept, so x*x has two interval entries.
    std::vector<int32_t> iv, cr, ne;
    int used = 0;
    for (const Factor &f : factorsOf(text)) {
      int32_t v = 0;
      int type = 0;
      if (!lookup(f.name, &v, &type)) return fail("Variable " + f.name + " in the MODEL statement is not in the data set.");
      ++used;
      if (isClass(f.name)) {
        cr.push_back(indexIn(cls, v));
      } else {
        if (type == VEK_TYPE_CHAR) return fail("The character variable " + f.name + " must be a CLASS variable.");
        iv.push_back(indexIn(continuous, v));
      }
      for (const std::string &n : f.nested) {
        if (!lookup(n, &v, &type)) return fail("Variable " + n + " in the MODEL statement is not in the data set.");
        if (!isClass(n)) return fail("The variable " + n + " nests another and must be a CLASS variable.");
        ++used;
        const int32_t k = indexIn(cls, v);
        // A class that nests several factors is listed once, though every mention adds to used.
        bool seen = false;
        for (int32_t x : ne) seen = seen || x == k;
        if (!seen) ne.push_back(k);
      }
    }
    // A null state or a limit of 0 or less means no limit.
    if (state != nullptr && state->limit > 0 && used > state->limit)
      return fail("The effect " + text + " has more than " + std::to_string(state->limit) + " variables.");
    auto *e = poolArray<ZefEffect>(1);
    // One block holds the three lists end to end: with 1 interval, 2 crossed and 1 nested entry
    // they start at 0, 1 and 3.
    auto *lists = poolArray<int32_t>(iv.size() + cr.size() + ne.size());
    auto *name = poolArray<char>(text.size() + 1);
    if (e == nullptr || lists == nullptr || name == nullptr) return fail("Out of memory in the MODEL effect parser.");
    e->interval_count = static_cast<int16_t>(iv.size());
    e->interval = lists;
    e->crossed_count = static_cast<int16_t>(cr.size());
    e->crossed = lists + iv.size();
    e->nested_count = static_cast<int16_t>(ne.size());
    e->nested = lists + iv.size() + cr.size();
    std::copy(iv.begin(), iv.end(), e->interval);
    std::copy(cr.begin(), cr.end(), e->crossed);
    std::copy(ne.begin(), ne.end(), e->nested);
    // The terminating zero is the extra byte that poolArray has already cleared.
    std::memcpy(name, text.data(), text.size());
    e->name = name;
    e->name_length = static_cast<int32_t>(text.size());
    if (last != nullptr)
      last->next = e;
    else
      first = e;
    last = e;
  }
  // The rows can be copied only now, because any effect may have added variables to them.
  auto *crow = poolArray<int32_t>(continuous.size());
  auto *krow = poolArray<int32_t>(cls.size());
  if (crow == nullptr || krow == nullptr) return fail("Out of memory in the MODEL effect parser.");
  std::copy(continuous.begin(), continuous.end(), crow);
  std::copy(cls.begin(), cls.end(), krow);
  table->row[ZEF_CONTINUOUS] = {static_cast<int32_t>(continuous.size()), crow};
  table->row[ZEF_CLASS] = {static_cast<int32_t>(cls.size()), krow};
  // Without effects the count is -1 and the list is null.
  table->row[ZEF_EFFECTS] = {texts.empty() ? -1 : static_cast<int32_t>(texts.size()), first};
  return 0;
}
