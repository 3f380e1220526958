// The model variable map: for a model whose plants each belong to one input variable, the plant of
// every variable, the variables with a plant in the order they were attached, and per-variable
// flag bits (bit 0: the variable's plant is in use).  Kept in the tree's special slot -12.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelTree;

constexpr uint32_t KEL_V2P_TAG = 4785;

struct KelModelVariableMap {
  KelCapsuleHeader header;
  uint16_t flags;  // 0x1 completed for all input variables
  int32_t nlisted;
  int32_t highplant;  // -1 none, -2 to be recomputed
  int32_t engine_state;
  int32_t firstvar;
  int32_t lastvar;
  int32_t nvar;
  int32_t nused;
  int32_t plantcursor;
  int64_t vec_base;
  int64_t plant_of;  // byte offsets from the map's start
  int64_t next_of;
  int64_t varflags;
};

int KelV2pAllocAndInit(KelContext *ctx, KelModelVariableMap **out);
int kelv00(int32_t nvar, int64_t *bytes);
int kelv01(void *block, int64_t bytes, int32_t nvar);
int kel_v2p_init_struct(void *block, int32_t nvar, int64_t *bytes);
int kel_v2p_init_struct_members(KelModelVariableMap *map);
KelModelVariableMap *kel_v2p_get_ptr(void *map);
int kelv02(KelContext *ctx, KelModelVariableMap *map);
int kelv03(KelContext *ctx, KelModelVariableMap *map);
int kelv04(KelModelVariableMap *map, int32_t *listed, int32_t *highplant, int32_t *engine_state, int32_t *used);
// kelv05 (map, variable, plant out, flags out) is declared with the tree store's neighbours.
int kelv06(KelContext *ctx, KelModelVariableMap *map, int32_t *plant);
int kelv07(KelModelVariableMap *map, int32_t i, int32_t *next, int32_t *plant, uint8_t *flags);
int kelv08(KelContext *ctx, KelModelVariableMap *map);
int kelv09(KelModelVariableMap *map, int32_t i, uint8_t bits);
int kelv10(KelModelVariableMap *map, int32_t i, uint8_t bits);
int kelv11(KelContext *ctx, KelModelVariableMap *map, uint8_t bits);
int kelv12(KelModelVariableMap *map, int32_t value);
int kelv13(KelModelVariableMap *map, int32_t i, int32_t plant);
int kel_v2p_abnormal_if_trivial(KelTree *tree, int32_t id);
