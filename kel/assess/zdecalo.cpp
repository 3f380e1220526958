// Allocation and release of a decision matrix whose contents come from elsewhere than a decision
// data set (a saved model, or decisions derived by the tree library): every array is carved from
// the matrix's own pool, sized in advance, so that one pool deletion frees them all.
#include <cstring>
#include <initializer_list>

#include "dsup/dsup.h"
#include "kel/assess/zdec.h"

namespace {

constexpr int kNothing = 4;
constexpr int kNoMemory = 1016;
constexpr uint32_t kPoolFlags = 6;
constexpr int64_t kChosenLabel = 256;
constexpr int64_t kActualText = 32;
constexpr int64_t kLevelWidth = 32;

int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// One request: where the block goes and its size; a null destination skips it.
struct Carve {
  void **to;
  int64_t bytes;
};

// Sizes one pool for every block of the list, then carves them in order.  A block of 0 bytes
// is left null.
int carve_all(DecisionMatrix *m, Carve *list, int n, int64_t spare) {
  int64_t total = spare;
  for (int i = 0; i < n; ++i)
    if (list[i].to != nullptr && list[i].bytes > 0) total += round8(list[i].bytes);
  m->pool = xmpoolc(v_global_gcb_anchor->task_handle, kPoolFlags);
  if (m->pool == nullptr) return kNoMemory;
  auto *area = static_cast<char *>(vmalcp_handler(m->pool, total, 0));
  if (area == nullptr) return kNoMemory;
  std::memset(area, 0, static_cast<size_t>(total));
  for (int i = 0; i < n; ++i) {
    if (list[i].to == nullptr || list[i].bytes <= 0) continue;
    *list[i].to = area;
    area += round8(list[i].bytes);
  }
  return 0;
}

template <typename T>
void **slot(T **field) {
  return reinterpret_cast<void **>(field);
}

}  // namespace

int zdecalo(DecisionMatrix *m) {
  m->nocost = 1;
  const int64_t ndec = m->ndec > 0 ? m->ndec : 0;
  const int64_t dbl = sizeof(double);
  const int64_t ncost = m->ncost > 0 ? m->ncost : 0;
  const int64_t label_width = m->label_width > 0 ? m->label_width : 0;
  // The row buffer of a decision data set: the decision values, the old prior, the prior and a
  // numeric target.
  const int64_t row_values = ndec + 3;
  if (m->npostvar > 0) {
    const int64_t rows = m->nlevel;
    if (rows <= 0 || ndec <= 0) return kNothing;
    const int64_t fmt = m->fmt_width > 0 ? m->fmt_width : 0;
    Carve list[] = {
        {slot(&m->matrix), rows * ndec * dbl},
        {slot(&m->values), row_values * dbl},
        {m->oldpriorvar != nullptr ? slot(&m->oldprior) : nullptr, rows * dbl},
        {m->priorvar != nullptr ? slot(&m->prior) : nullptr, rows * dbl},
        {slot(&m->levels), rows * kLevelWidth},
        {slot(&m->target_text), rows * fmt},
        {slot(&m->post), rows * dbl},
        {slot(&m->decvar_name), ndec * static_cast<int64_t>(sizeof(DecisionNameEntry))},
        {slot(&m->class_conseq), ndec * dbl},
        {slot(&m->expval), ndec * dbl},
        {slot(&m->labels), ndec * label_width},
        {slot(&m->cost), ncost * dbl},
        {slot(&m->chosen_label), kChosenLabel},
        {slot(&m->actual_text), kActualText},
    };
    return carve_all(m, list, static_cast<int>(sizeof list / sizeof list[0]), 400);
  }
  if (m->npredvar > 0) {
    const int64_t rows = m->nknot;
    if (rows <= 0 || ndec <= 0) return kNothing;
    Carve list[] = {
        {slot(&m->matrix), rows * ndec * dbl},
        {slot(&m->actual_value), dbl},
        {slot(&m->values), row_values * dbl},
        {slot(&m->pred), m->npredvar * dbl},
        {slot(&m->knot), rows * dbl},
        {slot(&m->interval_conseq), ndec * dbl},
        {slot(&m->expval), ndec * dbl},
        {slot(&m->decvar_name), ndec * static_cast<int64_t>(sizeof(DecisionNameEntry))},
        {slot(&m->class_conseq), ndec * dbl},
        {slot(&m->labels), ndec * label_width},
        {slot(&m->chosen_label), kChosenLabel},
        {slot(&m->cost), ncost * dbl},
    };
    return carve_all(m, list, static_cast<int>(sizeof list / sizeof list[0]), 360);
  }
  return 0;
}

DecisionMatrix *zdecfre(DecisionMatrix *m) {
  if (m == nullptr) return nullptr;
  if (m->pool != nullptr) {
    xmpoold(m->pool);
    m->pool = nullptr;
  }
  // Nothing keeps pointing into the deleted pool.
  for (void **p : {slot(&m->matrix), slot(&m->values), slot(&m->oldprior), slot(&m->prior),
                   slot(&m->levels), slot(&m->level_values), slot(&m->target_text),
                   slot(&m->post), slot(&m->decvar_name), slot(&m->class_conseq),
                   slot(&m->expval), slot(&m->labels), slot(&m->cost), slot(&m->chosen_label),
                   slot(&m->actual_text), slot(&m->actual_value), slot(&m->pred), slot(&m->knot),
                   slot(&m->interval_conseq), slot(&m->most_probable_text), slot(&m->decvar_attr)})
    *p = nullptr;
  m->target_name.text = nullptr;
  m->target_name.length = m->target_name.allocated = 0;
  return m;
}
