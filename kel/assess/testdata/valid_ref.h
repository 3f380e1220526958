// Written by tools/refdata/make_valid_ref.py: validation figures of the nodes 1 (root), 2, 3.
#pragma once

namespace validref {

// The initialisers below are positional and every field is a double, so reordering fields would
// still compile but shift the figures.
struct Node {
  double weight;
  double c0;
  double c1;
  double class_slot1;
  // A share of the root's weight, not the node's own: node 2 with frequencies gives 4.5 / 11.5 =
  // 0.391.
  double class_slot3;
  double mean;
  double interval_slot1;
  double class_slot0;
  double interval_slot0;
};

// Nodes 2 and 3 partition the root: 6.5 + 5 = 11.5.
constexpr Node WITH_FREQ[3] = {
    {11.5, 5.0, 6.5, 0.6321739130434783, 0.5652173913043479, 5.630434782608695, 13.396521739130435, 0.0, 0.0},
    {6.5, 2.0, 4.5, 0.7826086956521738, 0.3913043478260869, 3.5, 3.6457409050576755, 0.0, 0.0},
    {5.0, 3.0, 2.0, 0.5217391304347826, 0.2608695652173913, 8.4, 82.08695652173913, 0.0, 0.0},
};
// Node 3's class_slot3 is c0 / 10 = 0.1 although its c1 is larger.
constexpr Node WITHOUT_FREQ[3] = {
    {10.0, 4.0, 6.0, 0.6599999999999999, 0.6, 5.2, 16.860000000000003, 0.0, 0.0},
    {7.0, 3.0, 4.0, 0.7999999999999999, 0.39999999999999997, 3.4285714285714284, 4.435714285714286, 0.0, 0.0},
    {3.0, 1.0, 2.0, 0.19999999999999998, 0.1, 9.333333333333334, 49.4, 0.0, 0.0},
};

}  // namespace validref
