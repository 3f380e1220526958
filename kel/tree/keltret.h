// Profit matrix of a model with a treatment variable: one coefficient per decision, treatment
// level and target level, and the node profit computed from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_TRET_TAG = 31719;

struct KelTret {
  KelCapsuleHeader header;
  int32_t treatment_count;     // T
  int32_t decision_count;      // D
  int32_t target_level_count;  // C; 0: no target-level dimension
  int32_t default_event;       // cached treatment index; negative: not yet computed
  int64_t cell_count;
  int64_t cells_offset;  // from the start of the capsule to the first cell
  // double cells[cell_count] follow: decision outermost, then treatment, then target level.
};
static_assert(sizeof(KelTret) == 48);
static_assert(offsetof(KelTret, cell_count) == 32);

int kel570(int32_t T, int32_t D, int32_t C, int64_t *bytes);
int kel574(void *capsule, int64_t byte_length, int32_t T, int32_t D, int32_t C);
int kel_tret_init_offsets(KelTret *capsule, int32_t T, int32_t D, int32_t C, int64_t *bytes);
KelTret *kel_tret_get_ptr(void *pointer);
int kel572(KelTret *capsule, int64_t *cell_count, double **cells);
int kel573(KelTret *capsule, int32_t *T, int32_t *D, int32_t *C, int32_t *default_event);
int kel_tret_default_event(KelTret *capsule);
int kel575(int32_t T, int32_t C, int32_t *D);
int kel576(KelTret *capsule);
int kel577(KelTret *capsule, int32_t t, int32_t d, int32_t c, double value);
int kel571(KelTret *capsule, int32_t values_length, const double *values, const double *level_factors,
           double *profits, double *best_profit, int32_t *best_decision);
