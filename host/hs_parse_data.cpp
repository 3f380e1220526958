// The statement parser's road to the host's data sets: opening the tables that options name,
// listing their variables, and naming the default output table.
#include <set>

#include "host/hs_data.h"
#include "host/hs_parse.h"

namespace vekhost {

void default_parse_table_ops(ParseTableOps *ops) {
  ops->open = [](const std::string &name, const std::string &options, int mode, std::string *error) -> VekDataSet * {
    if (!options.empty()) {
      *error = "table options in parentheses are not supported by this host.";
      return nullptr;
    }
    DataSetName dn;
    if (!parse_data_set_name(name, &dn, error)) return nullptr;
    return open_data_set(dn, mode == 2, error);
  };
  // A table that the parser gives back was never used: an output is dropped, not committed.
  ops->close = [](VekDataSet *ds) { abandon_data_set(ds); };
  ops->variables = [](VekDataSet *ds, std::vector<ParseVariable> *out, std::string *) {
    int n = variable_count(ds);
    out->clear();
    for (int k = 1; k <= n; ++k) {
      const DataSetColumn *c = variable(ds, k);
      if (c == nullptr) return false;
      out->push_back({c->name, c->numeric});
    }
    return true;
  };
  ops->default_name = []() -> std::string {
    static std::set<std::string> handed_out;
    for (int k = 1; k < 100000; ++k) {
      std::string name = "WORK.DATA" + std::to_string(k);
      if (handed_out.count(name)) continue;
      DataSetName dn;
      std::string err;
      if (!parse_data_set_name(name, &dn, &err)) return "";
      VekDataSet *ds = open_data_set(dn, false, &err);
      if (ds != nullptr) {
        abandon_data_set(ds);
        continue;
      }
      handed_out.insert(name);
      return name;
    }
    return "";
  };
}

}  // namespace vekhost
