// Test support: the committed reference tables of kel/search/testdata (written by
// tools/refdata/make_search_ref.py from SciPy, scikit-learn and exact integers).
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subs/zref.h"

namespace kelref {

inline zref::Table load(const std::string &name) {
  zref::Table t;
  std::ifstream in(std::string(KEL_SEARCH_TESTDATA) + "/" + name + ".csv");
  std::string line, cell;
  if (!std::getline(in, line)) return t;
  std::stringstream hs(line);
  while (std::getline(hs, cell, ',')) t.names.push_back(cell);
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::vector<double> r;
    while (std::getline(ls, cell, ',')) r.push_back(std::strtod(cell.c_str(), nullptr));
    if (r.size() == t.names.size()) t.rows.push_back(r);
  }
  return t;
}

}  // namespace kelref
