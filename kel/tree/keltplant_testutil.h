// Test support: a run context with one plant of hand-made nodes, and a subtree sequence with its
// cladogram made from given leaf sets.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "kel/kel.h"

struct KelNode;
struct KelNgen;
struct KelSubtreeSequence;
struct KelBoostModel;

namespace kelt {

// A node of a hand-made plant: id, parent (0 for the root), first child id and child count.
struct NodeSpec {
  int32_t id, parent, first_child, children;
};

// 1 -> (2, 3), 2 -> (4, 5).
std::vector<NodeSpec> small_tree();

struct Plant {
  KelContext *ctx = nullptr;
  int64_t blocks0 = 0;
  // plants above 1: room for that many plants, made before the first is planted.
  explicit Plant(const std::vector<NodeSpec> &nodes = small_tree(), int32_t kind = 4, int32_t plants = 1);
  ~Plant();
  KelNode *node(int32_t id) const;
  KelNgen *ngen(int32_t id) const;
  KelTrov *overview() const;
  // Adds a node to the current plant with its general statistics.
  KelNode *add(const NodeSpec &s);
};

// Scripted subtree sequence: per subtree its leaf count, the ids of its leaves and four value
// arrays; the cladogram steps between two subtrees are the differences of their leaf sets.
struct Sequence {
  std::vector<int32_t> leaves;                 // leaf count per subtree, ascending
  std::vector<std::set<int32_t>> leaf_ids;     // the leaves of each subtree
  std::vector<double> train_values, train_assess, valid_values, valid_assess;
  int32_t measure = 0;
  int32_t validation = 0;
  bool builder = true;
};
// Stores the sequence in slot -1 of the current plant.
void store_sequence(KelContext *ctx, const Sequence &s);

// A trained boosting model (iterations 0: not trained) whose best iteration is given, in slot -15.
KelBoostModel *store_boost_model(KelContext *ctx, int32_t iterations, int32_t best);
void set_boost_iterations(KelBoostModel *model, int32_t iterations, int32_t best = 0);

}  // namespace kelt
