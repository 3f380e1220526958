// Written by tools/refdata/make_cancer_halves_ref.py: scikit-learn's tree on the first half of
// the cancer table, its leaves and its misclassification rates on both halves.
#pragma once

namespace cancerref {

constexpr int LEAVES = 6;
constexpr double TRAIN_MISC = 0.0528169014084507;
constexpr double VALID_MISC = 0.06315789473684211;

}  // namespace cancerref
