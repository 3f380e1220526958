// A boosting trainer for the tests and the benchmark, until the multi-pass engine trains boosted
// models: it plays the engine's loop over iterations and data passes on rows held in memory.
//
// Per iteration it plants the iteration's trees; each tree grows level by level, one data pass
// per level: every row gets its working target (kel380), every node of the level its statistics
// and its boosting value (kel373, kel372, kel374; kel371 at the root of the first plant), and then
// each node of the level that may split is split by an exhaustive search of the working target's
// squared error over the inputs' cut points (two branches, no binning, cuts at the midpoints
// between neighbouring values; a missing value goes to the branch that serves it better).  Training stops after an iteration whose trees did not split.
// Then the iteration store is made (kel739) and the training and validation passes run
// (kel_gbm_seq_pass, as kel378 and kel379 do over the run's tables).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbm_testutil.h"
#include "kel/grow/kelregn.h"

namespace gbmdrive {

// Rows of a table: p inputs per row (row-major; dsup_missing() for a missing value), the target
// (the class index for a class target).
struct Table {
  int64_t rows = 0;
  int32_t inputs = 0;
  std::vector<double> x, y;
  double at(int64_t i, int32_t j) const { return x[static_cast<size_t>(i * inputs + j)]; }
};

struct Options {
  int32_t classes = 0;  // 0 interval target
  int32_t iterations = 10;
  double shrinkage = 0.1;
  int16_t depth = 3;
  int64_t leaf = 1;   // fewest rows of a branch
  int64_t split = 2;  // fewest rows of a node that is split
  double huber = -3;
};

struct Driver {
  gbmtest::Boosted run;
  const Table &train;
  Options o;
  KelBoostModel *m = nullptr;
  std::vector<double> rows;  // the value vectors of the training rows
  KelGbmAccount account{nullptr, 0, 0};
  int32_t iterations_run = 0;
  int64_t passes = 0;

  Driver(const Table &t, const Options &opt)
      : run(gbmtest::Spec{.classes = opt.classes, .rows = t.rows, .huber = opt.huber, .depth = opt.depth,
                          .inputs = t.inputs, .plants = std::max(40, opt.iterations * std::max(opt.classes, 1) + 1)}),
        train(t), o(opt) {
    run.count_leaves = false;
    KelTgen *g = run.g;
    g->shrinkage = o.shrinkage;
    g->assessment_measure = 10;
    const int32_t K = std::max<int32_t>(g->trees_per_iteration, 1);
    g->requested_plant_count = static_cast<int16_t>(o.iterations * K);
    rows = values(t);
  }

  std::vector<double> values(const Table &t) const {
    const auto width = static_cast<size_t>(run.width);
    std::vector<double> v(static_cast<size_t>(t.rows) * width, 0.0);
    for (int64_t i = 0; i < t.rows; ++i) {
      double *r = &v[static_cast<size_t>(i) * width];
      for (int32_t j = 0; j < t.inputs; ++j) r[run.inputs[static_cast<size_t>(j)] - 1] = t.at(i, j);
      r[run.Y - 1] = t.y[static_cast<size_t>(i)];
    }
    return v;
  }
  double *row(int64_t i) { return &rows[static_cast<size_t>(i) * static_cast<size_t>(run.width)]; }
  double working(int64_t i) { return row(i)[run.P - 1]; }

  KelNode *node(int32_t id) const {
    void *cap = nullptr;
    return KelTreeGetCapPtr(run.ctx->tree, id, run.g->current_plant, &cap) == 0 ? static_cast<KelNode *>(cap)
                                                                                   : nullptr;
  }

  // Rows of each input in ascending order of its value (missing values apart) and those values as
  // floats (which keep the inputs' distinct values apart), made once; the working targets of the
  // current pass, one per row.
  std::vector<std::vector<int32_t>> order, missing;
  std::vector<std::vector<float>> sorted;
  std::vector<double> w;
  void sort_inputs() {
    order.assign(static_cast<size_t>(train.inputs), {});
    missing.assign(static_cast<size_t>(train.inputs), {});
    sorted.assign(static_cast<size_t>(train.inputs), {});
    std::vector<double> column(static_cast<size_t>(train.rows));
    for (int32_t j = 0; j < train.inputs; ++j) {
      auto &o = order[static_cast<size_t>(j)];
      for (int64_t i = 0; i < train.rows; ++i) {
        column[static_cast<size_t>(i)] = value(i, j);
        (wzmis(column[static_cast<size_t>(i)]) ? missing[static_cast<size_t>(j)] : o).push_back(static_cast<int32_t>(i));
      }
      std::stable_sort(o.begin(), o.end(), [&](int32_t a, int32_t b) {
        return column[static_cast<size_t>(a)] < column[static_cast<size_t>(b)];
      });
      auto &v = sorted[static_cast<size_t>(j)];
      v.reserve(o.size());
      for (int32_t i : o) v.push_back(static_cast<float>(column[static_cast<size_t>(i)]));
    }
    w.assign(static_cast<size_t>(train.rows), 0.0);
  }
  double value(int64_t i, int32_t j) { return row(i)[run.inputs[static_cast<size_t>(j)] - 1]; }

  // The cut between two neighbouring values: their midpoint (the smaller value when the midpoint
  // rounds to the larger), taken as x < cut for a value up to the midpoint itself.
  static double cut(double a, double b) {
    double mid = a / 2 + b / 2;
    if (mid == b || std::isinf(mid)) mid = a;
    return std::nextafter(mid, HUGE_VAL);
  }

  // A node of the level being grown: its capsule, statistics and totals, and its best cut.
  struct Node {
    int32_t id = 0;
    KelNode *node = nullptr;
    KelIntervalNodeStats *stats = nullptr;
    int64_t n = 0;
    double sum = 0;
    double gain = 0, cut = 0;
    int32_t input = -1;
    bool missing_left = false;
    // Scan state of one input.
    double left = 0, msum = 0;
    float last = 0;
    int32_t last_row = -1;
    int64_t nl = 0, mn = 0;
  };

  // The best two-branch cut of every node of the level that may split: per input one walk over
  // the rows in the input's order, each row adding its working target to its node's left side.
  void search(std::vector<Node> &level, const std::vector<int32_t> &where) {
    for (int32_t j = 0; j < train.inputs; ++j) {
      for (Node &q : level) q.left = q.msum = 0, q.nl = q.mn = 0;
      for (int32_t i : missing[static_cast<size_t>(j)]) {
        const int32_t q = where[static_cast<size_t>(i)];
        if (q < 0) continue;
        level[static_cast<size_t>(q)].msum += w[static_cast<size_t>(i)];
        level[static_cast<size_t>(q)].mn += 1;
      }
      const std::vector<int32_t> &ranked = order[static_cast<size_t>(j)];
      const std::vector<float> &values = sorted[static_cast<size_t>(j)];
      for (size_t k = 0; k < ranked.size(); ++k) {
        const int32_t i = ranked[k];
        const int32_t qi = where[static_cast<size_t>(i)];
        if (qi < 0) continue;
        Node &q = level[static_cast<size_t>(qi)];
        if (q.n < o.split) continue;
        const float x = values[k];
        if (q.nl > 0 && x != q.last) {
          const int64_t nr = q.n - q.mn - q.nl;
          for (int side = 0; side < (q.mn > 0 ? 2 : 1); ++side) {
            const int64_t L = q.nl + (side == 1 ? q.mn : 0), R = nr + (side == 0 ? q.mn : 0);
            if (L < o.leaf || R < o.leaf) continue;
            const double sl = q.left + (side == 1 ? q.msum : 0), sr = q.sum - sl;
            const double gain = sl * sl / L + sr * sr / R - q.sum * q.sum / q.n;
            if (gain > q.gain * (1 + 1e-12) + 1e-300) {
              q.gain = gain;
              q.input = j;
              q.cut = cut(value(q.last_row, j), value(i, j));
              q.missing_left = side == 1;
            }
          }
        }
        q.left += w[static_cast<size_t>(i)];
        q.nl += 1;
        q.last = x;
        q.last_row = i;
      }
    }
  }
  // Grows the current plant; `split_any` tells whether its root split.
  int grow(bool first_plant, bool *split_any) {
    KelTrov *ov = nullptr;
    int rc = kel198(run.ctx->tree, &ov);
    if (rc != 0) return rc;
    const int32_t loss = run.g->boost_loss;
    std::vector<int32_t> where(static_cast<size_t>(train.rows), 0);
    std::vector<Node> level(1), next;
    level[0].id = ov->root_id;
    *split_any = false;
    for (int16_t depth = 0; !level.empty(); ++depth) {
      ++passes;
      for (int64_t i = 0; i < train.rows; ++i) {
        if ((rc = kel380(run.ctx, m, row(i), i)) != 0) return rc;
        w[static_cast<size_t>(i)] = working(i);
      }
      for (Node &q : level) {
        if ((q.node = node(q.id)) == nullptr) return -318;
        void *cap = nullptr;
        if (kel155(q.node, KEL_SUB_TARGET_STATS, 0, &cap) != 0) return -320;
        q.stats = static_cast<KelIntervalNodeStats *>(cap);
        if ((rc = kel341(q.stats, 0)) != 0 || (rc = kel373(nullptr, loss, q.node, &account)) != 0) return rc;
      }
      for (int64_t i = 0; i < train.rows; ++i) {
        const int32_t qi = where[static_cast<size_t>(i)];
        if (qi < 0) continue;
        Node &q = level[static_cast<size_t>(qi)];
        const double r = w[static_cast<size_t>(i)];
        q.n += 1;
        q.sum += r;
        if ((rc = kel338(q.stats, 1.0, r, -1.0, -1, nullptr)) != 0) return rc;
        if ((rc = kel372(m, loss, q.node, i, 1.0, r)) != 0) return rc;
      }
      for (Node &q : level) {
        if ((rc = kel342(q.stats)) != 0) return rc;
        if (first_plant && depth == 0 && (rc = kel371(run.ctx, q.stats)) != 0 && rc != 1) return rc;
        if ((rc = kel374(m, run.g, q.node, &account)) != 0) return rc;
      }
      if (depth >= o.depth) break;
      search(level, where);
      next.clear();
      std::vector<int32_t> child(level.size(), -1);
      for (size_t qi = 0; qi < level.size(); ++qi) {
        Node &q = level[qi];
        if (q.input < 0) continue;
        const int32_t policy = q.missing_left ? KEL_MV_FIRST_BRANCH : KEL_MV_LAST_BRANCH;
        const int32_t first = run.split(q.id, q.cut, run.inputs[static_cast<size_t>(q.input)], policy);
        child[qi] = static_cast<int32_t>(next.size());
        next.push_back(Node{});
        next.back().id = first;
        next.push_back(Node{});
        next.back().id = first + 1;
        *split_any = true;
      }
      for (int64_t i = 0; i < train.rows; ++i) {
        int32_t &qi = where[static_cast<size_t>(i)];
        if (qi < 0) continue;
        const Node &q = level[static_cast<size_t>(qi)];
        if (child[static_cast<size_t>(qi)] < 0) {
          qi = -1;
          continue;
        }
        const double x = value(i, q.input);
        qi = child[static_cast<size_t>(qi)] + ((wzmis(x) ? q.missing_left : x < q.cut) ? 0 : 1);
      }
      level.swap(next);
    }
    int32_t leaves = 0;
    return kel962(run.ctx, nullptr, &leaves);
  }

  // Training: iterations of plants, then the store and the training pass.
  int fit() {
    const int rc = grow_all();
    return rc != 0 ? rc : train_pass();
  }

  // The iterations: each plants its trees and grows them; the last one grew no split.
  int grow_all() {
    KelTgen *g = run.g;
    if (KelGbmAlloc(run.ctx, &m) != 0) return -1;
    if (order.empty()) sort_inputs();
    const int32_t K = std::max<int32_t>(g->trees_per_iteration, 1);
    int rc = 0;
    for (int32_t it = 0; it < o.iterations; ++it) {
      const int32_t first = it * K;
      for (int32_t k = 0; k < K; ++k)
        if (first + k >= g->plant_count && (rc = kel55a(run.ctx, nullptr)) != 0) return rc;
      bool any = false;
      for (int32_t k = 0; k < K; ++k) {
        if ((rc = kel559(run.ctx, first + k)) != 0) return rc;
        bool split = false;
        if ((rc = grow(it == 0 && k == 0, &split)) != 0) return rc;
        any = any || split;
      }
      iterations_run = it + 1;
      if (!any) break;
    }
    return 0;
  }

  // The iteration store and the training pass of the iteration sequence (as kel378 runs it).
  int train_pass() {
    KelTgen *g = run.g;
    const int32_t K = std::max<int32_t>(g->trees_per_iteration, 1);
    int rc = kel739(run.ctx, -1);
    if (rc != 0) return rc;
    Source s{this, &rows, train.rows, 0};
    if ((rc = kel_gbm_seq_pass(run.ctx, 0, next_row, &s)) != 0) return rc;
    const int32_t iterations = K > 1 ? g->plant_count / K : g->plant_count;
    g->selected_iteration = static_cast<int16_t>(iterations - 1);
    return 0;
  }

  // The validation pass over another table (and the choice of the best iteration).
  int validate(const Table &v) {
    std::vector<double> vrows = values(v);
    Source s{this, &vrows, v.rows, 0};
    int rc = kel_gbm_seq_pass(run.ctx, 1, next_row, &s);
    if (rc != 0) return rc;
    return kel_gbm_seq_validated(run.ctx);
  }

  // The model's prediction for every row of a table: F (interval target) or the posterior of each
  // class, class after class.
  std::vector<double> predict(const Table &t, int32_t classes) {
    std::vector<double> v = values(t), out;
    for (int64_t i = 0; i < t.rows; ++i) {
      double *r = &v[static_cast<size_t>(i) * static_cast<size_t>(run.width)];
      for (int32_t c = 0; c < std::max(classes, 1); ++c) {
        double p = 0;
        if (kel376(run.ctx, m, r, c, -1, nullptr, &p) != 0) return {};
        out.push_back(p);
      }
    }
    return out;
  }

  struct Source {
    Driver *d;
    std::vector<double> *rows;
    int64_t n, at;
  };
  static int next_row(void *state, double **row) {
    auto *s = static_cast<Source *>(state);
    if (s->at >= s->n) return 1;
    *row = &(*s->rows)[static_cast<size_t>(s->at++) * static_cast<size_t>(s->d->run.width)];
    return 0;
  }
};

}  // namespace gbmdrive
