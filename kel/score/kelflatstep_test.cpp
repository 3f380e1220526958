// The fixed-step walks in the vectors' lanes against kel_flat_step taken one step at a time, on
// random plants: cuts of every relation, tables of codes, nodes that stop a walk, several
// children, missing values and values that are no number, depths up to 10, plant and row counts
// that fill no whole number of lanes.  Every path the processor has is compared lane by lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/score/kelflatstep.h"

namespace {

constexpr int32_t kWidth = 13;  // values a row
const double kCuts[] = {-1.5, 0.0, 0.5, 2.0, 7.0, 63.0};

// A plant's fixed-step walk as kelflat.cpp lays it out: nodes in breadth-first order, a split's
// children side by side after it, the stop node last.
struct RandomPlant {
  std::vector<KelFlatStep> steps;
  std::vector<int8_t> codes;  // 64 r values a table, and the bytes a vector may read after them
  int32_t stop = 0;
  int32_t depth = 0;
};

RandomPlant grow_plant(std::mt19937 &gen, int32_t most_depth) {
  RandomPlant p;
  std::vector<int32_t> depths{0};
  std::vector<KelFlatStep> &s = p.steps;
  s.push_back(KelFlatStep{});
  int32_t tables = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const int32_t d = depths[i];
    p.depth = std::max(p.depth, d);
    const uint32_t what = gen() % 16;
    KelFlatStep &step = s[i];
    step = KelFlatStep{};
    if (d >= most_depth || (d > 0 && what < 3)) {  // a leaf, which keeps its value in the cut
      step.kid = static_cast<int32_t>(i);
      step.cut = std::uniform_real_distribution<double>(-2, 2)(gen);
      continue;
    }
    if (d > 0 && what == 3) {  // a node the steps do not take: kid set to the stop node later
      step.kid = -1;
      step.bits = 2 << kKelFlatMissingShift;
      continue;
    }
    const auto missing = static_cast<uint8_t>(gen() % 3);
    // Relation bits of every kind; a table of codes ignores them.
    const auto relation = static_cast<uint8_t>(gen() % 8);
    const uint8_t span = gen() % 8 != 0 ? kKelFlatSpanBit : 0;
    step.column = static_cast<int16_t>(gen() % kWidth);
    if (what < 10) {
      step.cut = kCuts[gen() % std::size(kCuts)];
      step.bits = static_cast<uint8_t>(relation | span | missing << kKelFlatMissingShift);
    } else if (what < 13) {  // codes by a table of the plant's, some r 2
      step.cut = tables;
      step.bits = static_cast<uint8_t>(relation | kKelFlatCodesBit | span | missing << kKelFlatMissingShift);
      for (int32_t c = 0; c < kKelFlatCodes; ++c) p.codes.push_back(static_cast<int8_t>(gen() % 3));
      ++tables;
    } else {  // codes by the step's bits
      const uint64_t ones = (uint64_t{gen()} << 32 | gen()) & (gen() % 2 ? ~uint64_t{0} : uint64_t{0x0F0F0F0F0F0F0F0F});
      std::memcpy(&step.cut, &ones, sizeof ones);
      step.bits = static_cast<uint8_t>(relation | kKelFlatCodesBit | kKelFlatMaskBit | span |
                                       missing << kKelFlatMissingShift);
    }
    const int32_t children = 2 + static_cast<int32_t>(gen() % 3 == 0);
    step.kid = static_cast<int32_t>(s.size());
    for (int32_t c = 0; c < children; ++c) {
      s.push_back(KelFlatStep{});
      depths.push_back(d + 1);
    }
  }
  p.stop = static_cast<int32_t>(s.size());
  for (KelFlatStep &step : s)
    if (step.kid < 0) step.kid = p.stop;
  KelFlatStep stop{};
  stop.kid = p.stop;
  stop.bits = 2 << kKelFlatMissingShift;
  s.push_back(stop);
  p.codes.resize(p.codes.size() + kKelFlatCodesAfter, 0);
  return p;
}

double draw(std::mt19937 &gen) {
  switch (gen() % 16) {
    case 0: return dsup_missing();
    case 1: return std::bit_cast<double>(uint64_t{0xFFFF000000000000} | (gen() & 0xFFFFFFFFu));  // a special missing
    case 2: return std::nan("");  // no number, not missing
    case 3: return std::bit_cast<double>(uint64_t{0xFFFE000000000001});  // no number, not missing
    case 4: return gen() % 2 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    case 5: {
      const double edges[] = {-1.0, -0.999, -0.5, -0.0, 63.0, 63.999, 64.0, 65.0, 1e12, -1e12};
      return edges[gen() % std::size(edges)];
    }
    case 6: case 7: return kCuts[gen() % std::size(kCuts)];
    case 8: case 9: case 10: return static_cast<double>(gen() % 70);
    default: return std::uniform_real_distribution<double>(-3, 66)(gen);
  }
}

std::vector<int> paths() {
  std::vector<int> out{1};  // the walks written out side by side
  if (kel_cpu_avx2()) out.push_back(2);
  if (kel_cpu_avx512()) out.push_back(0);
  return out;
}

TEST(KelFlatWalks, PlantsInLanesAsStepByStep) {
  std::mt19937 gen(91);
  const std::vector<int> choices = paths();
  for (const int32_t most_depth : {1, 2, 6, 10}) {
    std::vector<RandomPlant> plants;
    for (int32_t k = 0; k < 40; ++k) plants.push_back(grow_plant(gen, most_depth));
    for (int32_t count = 1; count <= kKelFlatMostPlants; ++count) {
      for (int trial = 0; trial < 60; ++trial) {
        const KelFlatStep *steps[kKelFlatMostPlants];
        const int8_t *codes[kKelFlatMostPlants];
        int32_t stops[kKelFlatMostPlants], start[kKelFlatMostPlants];
        int32_t depth = 0;
        for (int32_t k = 0; k < count; ++k) {
          const RandomPlant &p = plants[gen() % plants.size()];
          steps[k] = p.steps.data();
          codes[k] = p.codes.size() > kKelFlatCodesAfter ? p.codes.data() : nullptr;
          stops[k] = p.stop;
          // Mostly from the root; sometimes from another node (a walk picked up part way).
          start[k] = gen() % 4 == 0 ? static_cast<int32_t>(gen() % (p.steps.size())) : 0;
          depth = std::max(depth, p.depth);
        }
        depth += static_cast<int32_t>(gen() % 2);  // more steps than a plant has leave it where it is
        std::vector<double> row(kWidth);
        for (double &v : row) v = draw(gen);
        int32_t want[kKelFlatMostPlants];
        for (int32_t k = 0; k < count; ++k) {
          want[k] = start[k];
          for (int32_t d = 0; d < depth; ++d) want[k] = kel_flat_step(steps[k], codes[k], stops[k], want[k], row.data());
        }
        for (const int choice : choices) {
          const int was = kel_flat_lanes(choice);
          int32_t got[kKelFlatMostPlants + 1];
          std::copy(start, start + count, got);
          got[count] = -7;
          kel_flat_walk_plants(steps, codes, stops, got, row.data(), depth, count);
          kel_flat_lanes(was);
          for (int32_t k = 0; k < count; ++k)
            ASSERT_EQ(got[k], want[k]) << "path " << choice << " depth " << most_depth << " plants " << count
                                       << " lane " << k;
          ASSERT_EQ(got[count], -7) << "path " << choice << " wrote past the plants";
        }
      }
    }
  }
}

TEST(KelFlatWalks, RowsInLanesAsStepByStep) {
  std::mt19937 gen(17);
  const std::vector<int> choices = paths();
  for (const int32_t most_depth : {1, 3, 6, 10}) {
    for (int trial = 0; trial < 30; ++trial) {
      const RandomPlant p = grow_plant(gen, most_depth);
      const int8_t *codes = p.codes.size() > kKelFlatCodesAfter ? p.codes.data() : nullptr;
      const int32_t depth = p.depth + static_cast<int32_t>(gen() % 2);
      for (const int32_t count : {1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 45}) {
        std::vector<double> rows(static_cast<size_t>(count) * kWidth);
        for (double &v : rows) v = draw(gen);
        std::vector<int32_t> want(count);
        for (int32_t k = 0; k < count; ++k) {
          int32_t at = 0;
          for (int32_t d = 0; d < depth; ++d) {
            const int32_t next = kel_flat_step(p.steps.data(), codes, p.stop, at, rows.data() + k * kWidth);
            if (next != p.stop) at = next;
          }
          want[k] = at;
        }
        for (const int choice : choices) {
          const int was = kel_flat_lanes(choice);
          std::vector<int32_t> got(count + 1, -7);
          kel_flat_walk_rows(p.steps.data(), codes, p.stop, 0, depth, rows.data(), kWidth, count, got.data());
          kel_flat_lanes(was);
          for (int32_t k = 0; k < count; ++k)
            ASSERT_EQ(got[k], want[k]) << "path " << choice << " depth " << most_depth << " rows " << count
                                       << " lane " << k;
          ASSERT_EQ(got[count], -7) << "path " << choice << " wrote past the rows";
        }
      }
    }
  }
}

}  // namespace
