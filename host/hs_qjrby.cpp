// BY groups asked for by a module's BY statement, and the check that another data set carries the
// BY variables of the one that drives the groups.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "dsup/vekds.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/hs_data_table.h"

using vekhost::Channel;
using vekhost::upper;
using vekhost::write_line;

// The words of a BY statement ("DESCENDING" before a variable, "NOTSORTED" anywhere): 0, or 1
// after an error message.
int host_xbyset(VekDataSet *ds, const char *text, int length) {
  if (ds == nullptr || text == nullptr || length < 0) {
    write_line(Channel::Log, "ERROR: The BY statement was given no data set.");
    return 1;
  }
  std::vector<std::string> names;
  std::vector<bool> descending;
  bool notsorted = false, nextDescending = false;
  std::string s(text, static_cast<size_t>(length));
  size_t p = 0;
  while (p < s.size()) {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    size_t q = p;
    while (q < s.size() && !std::isspace(static_cast<unsigned char>(s[q]))) ++q;
    if (q == p) break;
    std::string w = s.substr(p, q - p);
    p = q;
    std::string u = upper(w);
    if (u == "DESCENDING") {
      nextDescending = true;
    } else if (u == "NOTSORTED") {
      notsorted = true;
    } else {
      names.push_back(w);
      descending.push_back(nextDescending);
      nextDescending = false;
    }
  }
  if (names.empty() || nextDescending) {
    write_line(Channel::Log, "ERROR: The BY statement names no variable" +
                                 std::string(nextDescending ? " after DESCENDING." : "."));
    return 1;
  }
  std::string err;
  if (!vekhost::set_by_variables(ds, names, descending, notsorted, &err)) {
    write_line(Channel::Log, "ERROR: " + err);
    return 1;
  }
  return 0;
}

// 0: every BY variable of `by` is in `other` with the same type; 1: one is missing (an error
// message names it); 2: one has another type.
int host_xbylist(VekDataSet *by, VekDataSet *other) {
  const vekhost::Table *t = vekhost::table_of(by);
  const vekhost::Table *o = vekhost::table_of(other);
  if (t == nullptr || o == nullptr) return 1;
  int result = 0;
  for (int v : t->by) {
    const auto &c = t->cols[static_cast<size_t>(v)];
    const vekhost::TableColumn *found = nullptr;
    for (const auto &oc : o->cols)
      if (upper(oc.name) == upper(c.name)) found = &oc;
    if (found == nullptr) {
      write_line(Channel::Log, "ERROR: The BY variable " + c.name + " is not in the data set " + o->name.libref + "." +
                                   o->name.member + ".");
      return 1;
    }
    if (found->numeric != c.numeric) result = 2;
  }
  return result;
}

// Nonzero when the last xbynext on ds stopped because the rows are out of BY order.
int host_xbyerr(VekDataSet *ds) {
  const vekhost::Table *t = vekhost::table_of(ds);
  return t != nullptr && t->pending == VEK_DS_NOT_SORTED ? 1 : 0;
}

namespace {
std::string_view trimmed(std::string_view v) {
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}
}  // namespace

int host_xbysync(VekDataSet *by, VekDataSet *other) {
  vekhost::Table *t = vekhost::table_of(by);
  vekhost::Table *o = vekhost::table_of(other);
  if (t == nullptr || o == nullptr || o->output) return 1;
  if (t->by.empty()) {
    o->g_begin = 0;
    o->g_end = -1;
    o->ds.current_row = 0;
    return 0;
  }
  if (t->g_begin >= t->nrows) return 1;
  std::vector<int> cols;
  for (int v : t->by) {
    const auto &c = t->cols[static_cast<size_t>(v)];
    int found = -1;
    for (size_t j = 0; j < o->cols.size(); ++j)
      if (upper(o->cols[j].name) == upper(c.name) && o->cols[j].numeric == c.numeric) found = static_cast<int>(j);
    if (found < 0) return 1;
    cols.push_back(found);
  }
  const int64_t r0 = t->g_begin;
  auto same = [&](int64_t i) {
    for (size_t k = 0; k < cols.size(); ++k) {
      const auto &a = t->cols[static_cast<size_t>(t->by[k])];
      const auto &b = o->cols[static_cast<size_t>(cols[k])];
      if (a.numeric) {
        const double x = a.num[static_cast<size_t>(r0)], y = b.num[static_cast<size_t>(i)];
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
      } else if (trimmed(a.chr[static_cast<size_t>(r0)]) != trimmed(b.chr[static_cast<size_t>(i)])) {
        return false;
      }
    }
    return true;
  };
  // The rows after the last group synchronised first, then those before it.
  const int64_t from = o->sync_begin >= 0 ? o->sync_begin : 0;
  int64_t first = -1;
  for (int64_t i = from; i < o->nrows && first < 0; ++i)
    if (same(i)) first = i;
  if (first < 0) {
    for (int64_t i = 0; i < from; ++i)
      if (same(i)) return 2;
    return 1;
  }
  int64_t end = first + 1;
  while (end < o->nrows && same(end)) ++end;
  o->sync_begin = first;
  o->g_begin = first;
  o->g_end = end;
  o->ds.current_row = static_cast<uint64_t>(first);
  return 0;
}
