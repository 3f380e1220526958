// The tree-generation parameter block.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_TGEN_TAG = 19219;

// Model kinds.
enum : int32_t {
  KEL_KIND_BAGGING = 0,
  KEL_KIND_BOOST = 1,
  KEL_KIND_RULE_INDUCTION = 2,
  KEL_KIND_TREE = 4,
  KEL_KIND_UNSET = 11,
};

struct KelTgen {
  KelCapsuleHeader header;
  uint32_t flag_word1;
  uint32_t flag_word2;
  uint32_t flag_word3;
  uint32_t flag_word4;
  uint32_t flag_word5;
  int32_t application_mode;
  int32_t validation_sequence_mode;
  int32_t model_kind;
  int16_t requested_plant_count;
  int16_t current_plant;
  int16_t plant_count;
  // The remaining fields follow in the order of the parameter block's layout.
};
