// Treatment statistics of uplift trees (see syltrst.h): the moving-window uplift estimate and its
// set-up from the tree's treatment matrix and the binary target kept aside for the uplift model.
#define DSUP_MODULE "syltreg"
#include "syl/tasks/syltrst.h"


#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfsmp.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// One group's window: positions of the order array, oldest first, in a ring of `window` slots.
struct Window {
  int64_t *slots = nullptr;
  int32_t capacity = 0;
  int32_t first = 0;
  int32_t count = 0;
  int64_t newest = -1;  // position of the newest member in the order array
  bool treated = false;
};

struct Scan {
  const double *order;
  const double *contribution;  // weight times class factor, per observation
  const double *event;         // 1.0 for an event, per observation
  const double *treatments;
  int32_t level;
  int64_t n;
  bool is_treated(int64_t u) const { return treatments[u] == static_cast<double>(level); }
  bool in_group(const Window &w, int64_t u) const { return is_treated(u) == w.treated; }
  // The next member of the window's group after its newest one, or -1.
  int64_t next(const Window &w) const {
    for (int64_t p = w.newest + 1; p < n; ++p)
      if (in_group(w, static_cast<int64_t>(order[p]))) return p;
    return -1;
  }
  void totals(const Window &w, double *total, double *events) const {
    double t = 0, e = 0;
    for (int32_t k = 0; k < w.count; ++k) {
      const auto u = static_cast<int64_t>(order[w.slots[(w.first + k) % w.capacity]]);
      t += contribution[u];
      e += contribution[u] * event[u];
    }
    *total = t;
    *events = e;
  }
};

void push(Window &w, int64_t p) {
  w.slots[(w.first + w.count) % w.capacity] = p;
  ++w.count;
  w.newest = p;
}

void drop_oldest(Window &w) {
  w.first = (w.first + 1) % w.capacity;
  --w.count;
}

// Fills a window with the first `half` members of its group: false when the group has fewer.
bool fill(const Scan &s, Window &w, int32_t half) {
  while (w.count < half) {
    const int64_t p = s.next(w);
    if (p < 0) return false;
    push(w, p);
  }
  return true;
}

void advance(const Scan &s, Window &w, int32_t half) {
  const int64_t p = s.next(w);
  if (p >= 0) {
    if (w.count == w.capacity) drop_oldest(w);
    push(w, p);
  } else if (w.count > half) {
    drop_oldest(w);
  }
}

double rate(const Scan &s, const Window &w) {
  double total = 0, events = 0;
  s.totals(w, &total, &events);
  return events / total;
}

}  // namespace

int syl641(int32_t event, int32_t treated, const double *factors, int32_t window, KelContext *ctx, int64_t n,
           const double *weights, const double *outcomes, const double *treatments, double *keys, double *estimates) {
  if (n <= 0) return DSUP_RAISE(388);
  if (window < 1 || outcomes == nullptr || treatments == nullptr || keys == nullptr || estimates == nullptr)
    return DSUP_RAISE(387);
  // The order array, then each observation's contribution and event mark (read before any estimate
  // is written: the estimates may overwrite the outcomes), then the two windows.
  const int64_t bytes = 8 * (3 * n + 2 * static_cast<int64_t>(window));
  auto *block = static_cast<double *>(syl_rday_take(ctx, bytes));
  if (block == nullptr) return -374;
  double *order = block, *contribution = block + n, *events = block + 2 * n;
  auto *ring = reinterpret_cast<int64_t *>(block + 3 * n);
  for (int64_t i = 0; i < n; ++i) {
    order[i] = static_cast<double>(i);
    const double y = outcomes[i];
    const bool is_event = y == event;
    double c = weights != nullptr ? weights[i] : 1.0;
    if (factors != nullptr) {
      // A binary target: the factor of the observation's own class.
      if (event != 0) c *= is_event ? factors[1] : factors[0];
      else c *= is_event ? factors[0] : factors[1];
    }
    contribution[i] = c;
    events[i] = is_event ? 1.0 : 0.0;
  }
  int64_t m = 0;
  int rc = kel800(n, 2, keys, order, nullptr, nullptr, nullptr, &m);
  const int64_t L = n - m;
  if (rc == 0) rc = kel805(L, keys, order, nullptr, nullptr, nullptr);
  int result = rc != 0 ? traced(rc) : 0;

  const int32_t half = window - window / 2;
  Scan s{order, contribution, events, treatments, treated, n};
  Window t{ring, window, 0, 0, -1, true};
  Window c{ring + window, window, 0, 0, -1, false};
  if (result == 0 && (!fill(s, t, half) || !fill(s, c, half))) result = 58;
  if (result == 0) {
    for (int64_t p = 0; p < L; ++p) {
      const auto u = static_cast<int64_t>(order[p]);
      estimates[u] = rate(s, t) - rate(s, c);
      advance(s, s.in_group(t, u) ? t : c, half);
    }
    if (m >= 1) {
      double K = 0, T = 0, E = 0, C = 0;
      for (int64_t p = L; p < n; ++p) {
        const auto u = static_cast<int64_t>(order[p]);
        if (s.is_treated(u)) {
          T += contribution[u];
          K += contribution[u] * events[u];
        } else {
          C += contribution[u];
          E += contribution[u] * events[u];
        }
      }
      double value = dsup_missing();
      if (T == 0 || C == 0) result = 59;
      else value = K / T - E / C;
      for (int64_t p = L; p < n; ++p) estimates[static_cast<int64_t>(order[p])] = value;
    }
  }
  // Back to the order the keys came in.
  rc = kel805(n, order, keys, nullptr, nullptr, nullptr);
  syl_rday_give(ctx, block);
  if (rc != 0) return traced(rc);
  return result;
}

int syl643(KelContext *ctx, int64_t n, double *weights, double *outcomes, double *treatments, double *keys,
           double *estimates) {
  void *capsule = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_PROFIT, &capsule);
  if (rc < 0) return traced(rc);
  KelTret *matrix = rc == 0 ? kel_tret_get_ptr(capsule) : nullptr;
  if (matrix == nullptr) return DSUP_RAISE(387);
  int32_t levels = 0, treated = -1;
  if ((rc = kel573(matrix, nullptr, nullptr, &levels, &treated)) != 0) return traced(rc);
  if (levels < 2) return DSUP_RAISE(387);
  void *descriptor = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &descriptor);
  if (rc < 0) return traced(rc);
  if (rc != 0 || descriptor == nullptr) return DSUP_TRACE(1);
  auto *ct = static_cast<KelClassTarget *>(descriptor);
  double *factors = nullptr;
  rc = kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr);
  if (rc < 0) return traced(rc);
  if (rc != 0) factors = nullptr;
  int32_t event = -1;
  if ((rc = kel503(ct, &event)) < 0) return traced(rc);
  if (rc != 0 || event < 0) return DSUP_TRACE(1);  // the target has no event level
  rc = syl641(event, treated, factors, 10, ctx, n, weights, outcomes, treatments, keys, estimates);
  if (rc == 58 || rc == 59) return rc;
  return traced(rc);
}
