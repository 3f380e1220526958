// The fixed-step walks of the plain descent tables (kelflat.cpp): a plant's nodes as steps of one
// form, walked a fixed number of times, one row through many plants or many rows through one plant,
// several walks in the lanes of the processor's vectors where it has them.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsup/vekhost.h"

// A node of a plant's walk of a fixed number of steps: a split of one rule without surrogates
// that places the row on one of its first two branches (a cut, or a table of codes), or a leaf,
// which leads to itself.  A step's r is 0 or 1 for the branch, 2 for a row the form cannot place:
// r 0 goes to kid, r 1 to kid + span (the children of a split lie side by side; a leaf, the stop
// node and a node the walk does not take have span 0), r 2 to the plant's stop node, which leads
// to itself; a row stopped there walks by the node table.  16 bytes: four steps a cache line, a
// split's children mostly in one.
struct KelFlatStep {
  double cut;       // a cut's; with codes, the bits of codes (mask bit) or the index of the node's
                    // 64 r values in the code tables
  int32_t kid;
  int16_t column;
  uint8_t bits;     // relation (bits 0-2), span (3), codes (4), the r of a missing value (5-6), mask (7)
  int8_t pad;
};
static_assert(sizeof(KelFlatStep) == 16);

constexpr int32_t kKelFlatCodes = 64;          // the r values of a table of codes: codes 0 to 63
constexpr int32_t kKelFlatCodesAfter = 8;      // bytes readable after a plant's last table of codes
// With codes and the mask bit, no code below 64 has r 2 and the cut's 64 bits are the r of codes
// 0 to 63 (bit c code c's); without it the node's r values are a table of the plant's.
constexpr uint8_t kKelFlatSpanBit = 8, kKelFlatCodesBit = 16, kKelFlatMaskBit = 128;
constexpr int kKelFlatMissingShift = 5;
constexpr int32_t kKelFlatMostPlants = 16;     // plants a call of kel_flat_walk_plants walks

// r (0 branch 1, 1 branch 2) of a value that is not missing by a cut and a step's relation bits
// (1 below, 2 above, 4 on the cut go to branch 1).  A value that is no number compares false each
// way: branch 2.
inline int32_t kel_flat_cut_step(uint8_t relation, double cut, double v) {
  const uint32_t first =
      ((relation & 1) & (v < cut)) | ((relation >> 1 & 1) & (v > cut)) | ((relation >> 2 & 1) & (v == cut));
  return static_cast<int32_t>(first ^ 1u);
}

// One step of the fixed-step walk from node `at` of a plant whose stop node is `stop`.
inline int32_t kel_flat_step(const KelFlatStep *steps, const int8_t *code_steps, int32_t stop, int32_t at,
                             const double *row) {
  const KelFlatStep &s = steps[at];
  const double v = row[s.column];
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int32_t r;
  if (s.bits & kKelFlatCodesBit) {
    r = 2;
    if (v > -1.0 && v < kKelFlatCodes) {
      const int32_t code = static_cast<int32_t>(v);
      uint64_t ones;
      std::memcpy(&ones, &s.cut, sizeof ones);
      r = s.bits & kKelFlatMaskBit ? static_cast<int32_t>(ones >> code & 1)
                                   : code_steps[int64_t{kKelFlatCodes} * static_cast<int64_t>(s.cut) + code];
    }
  } else {
    r = kel_flat_cut_step(s.bits & 7, s.cut, v);
  }
  if (vek_is_missing_bits(bits)) r = s.bits >> kKelFlatMissingShift & 3;
  return r == 2 ? stop : s.kid + (r & (s.bits >> 3 & 1));
}

// `depth` fixed steps of one row's walks in `count` plants (at most kKelFlatMostPlants): plant k's
// steps, its tables of codes and its stop node steps[k], code_steps[k] and stops[k], at[k] its node
// (in: where the walk starts).  Each plant's walk is kel_flat_step's, several plants in the lanes
// of a vector where the processor has them.
void kel_flat_walk_plants(const KelFlatStep *const *steps, const int8_t *const *code_steps, const int32_t *stops,
                          int32_t *at, const double *row, int32_t depth, int32_t count);

// kel_flat_walk_plants on arrays with room for kKelFlatMostPlants plants, whose entries past
// `count` it may overwrite (the last lanes of a vector walking the first plant again).
void kel_flat_walk_plants_in(const KelFlatStep **steps, const int8_t **code_steps, int32_t *stops, int32_t *at,
                             const double *row, int32_t depth, int32_t count);

// `depth` fixed steps of `count` rows side by side (`width` values a row from `rows`) in one plant
// from `root`, each as kel_flat_step takes it, except that a row that a step sends to the stop
// node stays at the node it reached: at[k] the node where row k's steps ended.
void kel_flat_walk_rows(const KelFlatStep *steps, const int8_t *code_steps, int32_t stop, int32_t root, int32_t depth,
                        const double *rows, int64_t width, int32_t count, int32_t *at);

// Whether kel_flat_walk_rows takes the rows in the lanes of vectors (else a caller's own walks
// written out side by side are as fast).
bool kel_flat_rows_in_lanes();

// The vectors the walks take: 0 the widest the processor has, 1 none (the walks written out side
// by side), 2 at most 256 bits (AVX2); the choice before.  For tests and benchmarks of the paths.
int kel_flat_lanes(int choice);
