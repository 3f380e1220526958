// Profit matrix: sizing, initialisation, the default coefficients, single cells, the node profit
// with its tie margin, and the default event.
#define DSUP_MODULE "keltret"
#include "kel/tree/keltret.h"

#include <bit>
#include <cstring>

namespace {

// The start value of the best profit: just below -2^512.
const double kStartProfit = std::bit_cast<double>(uint64_t{0xDFF0000000000087});
// Two units above 2^-53: the relative tie margin (times 4096) of a best profit.
const double kTieUnit = std::bit_cast<double>(uint64_t{0x3CA0000000000002});
// A treatment whose summed weight is below this adds nothing to a profit in kel571, which also
// keeps a zero sum out of the division.
constexpr double kLeastWeight = 1e-06;

int64_t fixed_bytes() { return static_cast<int64_t>(kel731(sizeof(KelTret))); }

// T is widened before the product so it is formed in 64 bits. With C below 1 the level dimension
// drops out: (3, 4, 3) gives 36 cells, (3, 1, 0) gives 3.
int64_t cells_for(int32_t T, int32_t D, int32_t C) {
  int64_t n = static_cast<int64_t>(T) * D;
  return C >= 1 ? n * C : n;
}

double *cells_of(KelTret *m) { return reinterpret_cast<double *>(reinterpret_cast<char *>(m) + m->cells_offset); }

// The treatment index moves faster than the decision, the target level fastest: with T = 3 and C =
// 3, cell d=1, t=2, c=1 is (1*3 + 2)*3 + 1 = 16. Without target levels c is ignored.
int64_t cell_index(const KelTret *m, int32_t d, int32_t t, int32_t c) {
  int64_t dt = static_cast<int64_t>(d) * m->treatment_count + t;
  return m->target_level_count >= 1 ? dt * m->target_level_count + c : dt;
}

}  // namespace

KelTret *kel_tret_get_ptr(void *pointer) {
  return static_cast<KelTret *>(kel_capsule_get_ptr(pointer, KEL_TRET_TAG, DSUP_MODULE, __LINE__));
}

// With a null capsule this only computes the size, which is how kel570 uses it; kel574 passes the
// real block so that size and layout come from the same formula.
int kel_tret_init_offsets(KelTret *capsule, int32_t T, int32_t D, int32_t C, int64_t *bytes) {
  const int64_t cells = cells_for(T, D, C);
  if (capsule != nullptr) {
    capsule->cells_offset = fixed_bytes();
    capsule->cell_count = cells;
  }
  if (bytes != nullptr) *bytes = fixed_bytes() + 8 * cells;
  return 0;
}

int kel570(int32_t T, int32_t D, int32_t C, int64_t *bytes) { return kel_tret_init_offsets(nullptr, T, D, C, bytes); }

// The block must have byte_length writable bytes, since it is cleared before its size is compared
// with the need. The dimensions are stored last, so a refused block keeps them at 0. The cleared
// default_event is 0, which kel573 takes as already computed until a cell write sets it to -1.
int kel574(void *capsule, int64_t byte_length, int32_t T, int32_t D, int32_t C) {
  if (capsule == nullptr) {
    kel_tret_get_ptr(capsule);
    return DSUP_RAISE(390);
  }
  std::memset(capsule, 0, static_cast<size_t>(byte_length));
  int rc = kel901(capsule, KEL_TRET_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTret *m = kel_tret_get_ptr(capsule);
  if (m == nullptr) return DSUP_RAISE(390);
  m->header.byte_length = static_cast<uint64_t>(byte_length);
  int64_t needed = 0;
  kel_tret_init_offsets(m, T, D, C, &needed);
  if (byte_length < needed) return DSUP_RAISE(387);
  m->treatment_count = T;
  m->decision_count = D;
  m->target_level_count = C;
  return 0;
}

int kel572(KelTret *capsule, int64_t *cell_count, double **cells) {
  KelTret *m = kel_tret_get_ptr(capsule);
  if (m == nullptr) return DSUP_RAISE(390);
  if (cell_count != nullptr) *cell_count = m->cell_count;
  if (cells != nullptr) *cells = cells_of(m);
  return 0;
}

// k steps through the cells in the order of cell_index. The strict comparison keeps the first of
// equal largest cells, and the event stays -1 when there are no target levels or no decisions.
int kel_tret_default_event(KelTret *m) {
  m->default_event = -1;
  if (m->target_level_count <= 0 || m->decision_count <= 0) return 0;
  const double *cells = cells_of(m);
  double largest = kStartProfit;
  const int32_t T = m->treatment_count, C = m->target_level_count;
  int64_t k = 0;
  for (int32_t d = 0; d < m->decision_count; ++d)
    for (int32_t t = 0; t < T; ++t)
      for (int32_t c = 0; c < C; ++c, ++k)
        if (cells[k] > largest) {
          largest = cells[k];
          m->default_event = t;
        }
  return 0;
}

int kel573(KelTret *capsule, int32_t *T, int32_t *D, int32_t *C, int32_t *default_event) {
  KelTret *m = kel_tret_get_ptr(capsule);
  if (m == nullptr) return DSUP_RAISE(390);
  // A matrix without an event stays at -1, so it goes through this call again on each query.
  if (m->default_event < 0) kel_tret_default_event(m);
  if (T != nullptr) *T = m->treatment_count;
  if (D != nullptr) *D = m->decision_count;
  if (C != nullptr) *C = m->target_level_count;
  if (default_event != nullptr) *default_event = m->default_event;
  return 0;
}

int kel575(int32_t T, int32_t C, int32_t *D) {
  if (T < 2 || C < 0 || C == 1) return DSUP_RAISE(387);
  // One decision for each pair of a treatment above 0 and a target level below the last: T = 3, C
  // = 3 gives 2 * 2 = 4.
  if (D != nullptr) *D = C == 0 ? 1 : (T - 1) * (C - 1);
  return 0;
}

int kel576(KelTret *capsule) {
  KelTret *m = kel_tret_get_ptr(capsule);
  if (m == nullptr) return DSUP_RAISE(390);
  const int32_t T = m->treatment_count, C = m->target_level_count;
  if (C == 0) return DSUP_RAISE(187);
  if (T <= 1) return 0;
  // The defaults need a decision for every pair (what kel575 gives); a smaller matrix is refused
  // before any cell is written.
  if (static_cast<int64_t>(T - 1) * (C - 1) > m->decision_count) return DSUP_RAISE(387);
  double *cells = cells_of(m);
  int32_t d = 0;
  // For T = 3, C = 3 the decisions 0 to 3 are the pairs (1,0), (1,1), (2,0), (2,1). Just the two
  // cells named here are written per decision; the others keep their values.
  for (int32_t i = 1; i < T; ++i)
    for (int32_t j = 0; j <= C - 2; ++j, ++d) {
      cells[cell_index(m, d, 0, j)] = +1.0;
      cells[cell_index(m, d, i, j)] = -1.0;
    }
  m->default_event = -1;  // the cells changed: computed again when next asked
  return 0;
}

int kel577(KelTret *capsule, int32_t t, int32_t d, int32_t c, double value) {
  KelTret *m = kel_tret_get_ptr(capsule);
  if (m == nullptr) return DSUP_RAISE(390);
  const bool has_levels = m->target_level_count >= 1;
  // c is checked only when there are target levels, because cell_index does not use it otherwise.
  if (t < 0 || t >= m->treatment_count || d < 0 || d >= m->decision_count ||
      (has_levels && (c < 0 || c >= m->target_level_count)))
    return DSUP_RAISE(387);
  cells_of(m)[cell_index(m, d, t, c)] = value;
  m->default_event = -1;
  return 0;
}

// Each decision's profit is the sum over treatments of the weighted mean of its cells, with values
// laid out as t * C + c. The three outputs are optional. With no decisions, the start profit and
// INT32_MIN are returned with code 0.
int kel571(KelTret *capsule, int32_t values_length, const double *values, const double *level_factors,
           double *profits, double *best_profit, int32_t *best_decision) {
  KelTret *m = kel_tret_get_ptr(capsule);
  if (m == nullptr) return DSUP_RAISE(390);
  const int32_t T = m->treatment_count, D = m->decision_count, C = m->target_level_count;
  if (C >= 1 && values_length != T * C) {
    xpslog("KEL_TRET_COMPUTE_PROFIT( dim_i=%i)", values_length);
    xpslog(" != %i = treats (%i) * y cats (%i)", T * C, T, C);
    return DSUP_RAISE(387);
  }
  // Without target levels only the first value is read.
  if (C < 1 && D > 0 && values_length < 1) return DSUP_RAISE(387);
  const double *cells = cells_of(m);
  double best = kStartProfit, margin = 0;
  int32_t best_d = INT32_MIN;
  for (int32_t d = 0; d < D; ++d) {
    double P = 0;
    if (C >= 1) {
      for (int32_t t = 0; t < T; ++t) {
        double w = 0, s = 0;
        for (int32_t c = 0; c < C; ++c) {
          double v = values[t * C + c];
          if (level_factors != nullptr) v *= level_factors[c];
          w += v;
          s += v * cells[cell_index(m, d, t, c)];
        }
        // Dividing by w makes the weights relative within a treatment: values {3, 1, 1, 1} with
        // the default 2 by 2 matrix give 3/4 - 1/2 = 0.25.
        if (w >= kLeastWeight) P += s / w;
      }
    } else {
      for (int32_t t = 0; t < T; ++t) P += values[0] * cells[cell_index(m, d, t, 0)];
    }
    if (profits != nullptr) profits[d] = P;
    // The margin has the sign of the best profit. After a best of 1.0 it is about 4.5e-13, so 1.0
    // + 1e-12 wins but an equal profit does not; after -1.0 the threshold lies slightly below
    // -1.0, so an equal later profit wins.
    if (P > best + margin) {
      best = P;
      best_d = d;
      margin = (P * 4096) * kTieUnit;
    }
  }
  if (best_profit != nullptr) *best_profit = best;
  if (best_decision != nullptr) *best_decision = best_d;
  return 0;
}
