// The regression design of the growing benchmark's table (bench/kelgrow_bench.cpp makes grow.csv):
// all 50 inputs as main effects, the 40 interval inputs as read and the 10 nominal inputs of 8
// levels in the reference coding (the last level the reference), y the response.  Shared by the
// design and likelihood benchmarks.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/benchutil.h"
#include "host/hs_data.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"

constexpr int kGrowIntervals = 40, kGrowNominals = 10;

// Opens the growing benchmark's table (bench_dir()/grow.csv) in a fresh step for one run of a
// benchmark; null after marking the benchmark skipped.
inline VekDataSet *open_grow_table(benchmark::State &state) {
  vekhost::step_begin();
  std::string err;
  vekhost::assign_library("B", bench_dir(), &err);
  VekDataSet *ds = vekhost::open_data_set({"B", "GROW"}, false, &err);
  if (ds == nullptr) state.SkipWithError(err.c_str());
  return ds;
}

// The design and everything it points into; set up once, not copied.
struct GrowDesign {
  std::vector<int32_t> iv, kv, index;
  std::vector<ZefEffect> effects;
  ZefTable t{};
  ZlevModel m{};
  ZlevVariable y{};
  ZlevVariable *yslot = nullptr;
  QjrDataSource src{};
  ZlevDesign d{};
  GrowDesign() = default;
  GrowDesign(const GrowDesign &) = delete;
  GrowDesign &operator=(const GrowDesign &) = delete;
};

// 0 with the design ready to read rows of ds; 1 when it cannot be set up.
inline int grow_design_open(GrowDesign *g, VekDataSet *ds) {
  auto num = [&](const std::string &n) {
    int v = 0;
    xvfind(ds, n.c_str(), static_cast<int>(n.size()), &v);
    return v;
  };
  for (int j = 1; j <= kGrowIntervals; ++j) g->iv.push_back(num("x" + std::to_string(j)));
  for (int j = 1; j <= kGrowNominals; ++j) g->kv.push_back(num("c" + std::to_string(j)));
  const int E = kGrowIntervals + kGrowNominals;
  g->effects.resize(E);
  g->index.resize(E);
  for (int e = 0; e < E; ++e) {
    ZefEffect &p = g->effects[static_cast<size_t>(e)];
    g->index[static_cast<size_t>(e)] = e < kGrowIntervals ? e : e - kGrowIntervals;
    if (e < kGrowIntervals) {
      p.interval_count = 1;
      p.interval = &g->index[static_cast<size_t>(e)];
    } else {
      p.crossed_count = 1;
      p.crossed = &g->index[static_cast<size_t>(e)];
    }
    p.name_length = -1;
    p.next = e + 1 < E ? &g->effects[static_cast<size_t>(e) + 1] : nullptr;
  }
  g->t.row[1] = {kGrowIntervals, g->iv.data()};
  g->t.row[2] = {kGrowNominals, g->kv.data()};
  g->t.row[5] = {E, g->effects.data()};
  g->m.formatted_option = -1;
  zlevmod(&g->m, ds, 1, 2, &g->t, 5, 0, 1);
  g->m.flags |= ZLEV_NO_NAMES | ZLEV_RAW_INTERVALS;
  for (int i = 0; i < g->m.class_count; ++i) g->m.classes[i].coding = ZLEV_CODE_REFERENCE;
  std::snprintf(g->y.name, sizeof g->y.name, "y");
  g->y.name_length = 1;
  g->yslot = &g->y;
  g->src.data_set = ds;
  g->src.pool = v_global_gcb_anchor->proc_pool;
  g->src.by_group = 1;
  g->d.source = &g->src;
  g->d.model = &g->m;
  g->d.response_count = 1;
  g->d.responses = &g->yslot;
  return zlevrgi(&g->d) != 0 ? 1 : 0;
}
