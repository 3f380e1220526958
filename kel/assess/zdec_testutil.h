// A hand-made decision block of a class target for tests: the consequences of each decision
// level by level (matrix row by row), labels of one width, larger values better, no costs yet.
#pragma once

#include <string>
#include <vector>

#include "kel/assess/zdec.h"

namespace zdectest {

struct ClassDecisions {
  DecisionMatrix m{};
  std::vector<double> post, matrix, expval, cost, conseq;
  std::string labels;
  ClassDecisions(int32_t levels, std::vector<double> consequences, std::string names, int32_t width)
      : post(static_cast<size_t>(levels)), matrix(std::move(consequences)), labels(std::move(names)) {
    const auto decisions = static_cast<int32_t>(matrix.size()) / levels;
    expval.assign(static_cast<size_t>(decisions), 0.0);
    cost.assign(static_cast<size_t>(decisions), 0.0);
    conseq.assign(static_cast<size_t>(decisions), 0.0);
    m.class_conseq = conseq.data();
    m.ndec = decisions;
    m.nlevel = levels;
    m.npostvar = levels;
    m.post = post.data();
    m.matrix = matrix.data();
    m.expval = expval.data();
    m.cost = cost.data();
    m.ncost = decisions;
    m.labels = labels.data();
    m.label_width = width;
    m.maximize = 1;
  }
};

}  // namespace zdectest
