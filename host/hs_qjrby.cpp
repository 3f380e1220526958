// BY groups asked for by a module's BY statement, and the check that another data set carries the
// BY variables of the one that drives the groups.
#include <cctype>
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
