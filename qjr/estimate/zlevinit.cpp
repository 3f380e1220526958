// Finishing a design from raw data: reader routines, the counting pass when levels and ranges are
// not yet known, strides, row buffers, the observed cells of the observed-cell design, the column
// layout, the parameter names and the fit record.
#include <cstring>

#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"
#include "subs/ztree.h"

namespace {
// Turns a parsed model into a design that can be read row by row and fitted. zlevrgi runs the
// steps in a fixed order, since each uses the last: variable numbers, levels and ranges, strides,
// row buffers, observed cells, column layout, names, fit record. Levels and cells are gathered in
// temporary pools, while what the design keeps is allocated from the source's pool. Each pass over
// the data goes through the reader routines held by the design or set on the counter.
constexpr int kNothingToFit = 1;
constexpr int kKeyOffset = 24;

// A node of an effect's set of level combinations: tree links, then the key.
struct CellNode {
  ZtreNode link;
  // First of class_count integers; the node is allocated with room for the rest, so two class
  // inputs take 24 + 8 = 32 bytes.
  int32_t key[1];
};
// The tree calls get the key position as a byte offset, so it has to agree with the structure's
// real layout.
static_assert(offsetof(CellNode, key) == kKeyOffset);

// Keys compared as signed integers from the first to the last; the length counts the integers.
int compareCells(const void *a, const void *b, int length, int offset) {
  const auto *x = reinterpret_cast<const int32_t *>(static_cast<const char *>(a) + offset);
  const auto *y = reinterpret_cast<const int32_t *>(static_cast<const char *>(b) + offset);
  for (int i = 0; i < length; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void *poolBlock(ZlevDesign *d, int64_t bytes) { return zlev_pool_alloc(d->source->pool, bytes); }

// Runs the counting pass over the design's rows and fills the level catalogs and interval ranges
// of the model.
bool countLevels(ZlevDesign *d) {
  ZlevModel *m = d->model;
  ZlevCounter *c = zlevini(d->source->data_set, m);
  if (c == nullptr) return false;
  // The owner is what the routines receive, so it has to change from the data set to the design
  // together with them.
  c->owner = d;
  c->rewind = LevGetInit;
  c->next = LevGetNext;
  c->values = LevGetVals;
  for (int i = 0; i < m->class_count; ++i) xffile(d->source->data_set, VEK_FMT_REQUEST, m->classes[i].var->varnum, 0);
  bool ok = zlevadd(d->source->data_set, c, m) != nullptr;
  // An input without a single counted value gets no catalog; its level count stays 0 and zlevrgi
  // then reports that there is nothing to fit.
  for (int i = 0; ok && i < m->class_count; ++i)
    if (c->level_counts[i] > 0) ok = zlevlls(d->source->pool, c, m, i, nullptr) >= 0;
  for (int i = 0; ok && i < m->interval_count; ++i) {
    double pair[2];
    ZlevIntervalInput &in = m->intervals[i];
    in.range_status = zlevllm(d->source->data_set, c, m, i, pair);
    if (in.range_status > 0) {
      in.location = pair[0];
      in.scale = pair[1];
    }
  }
  // Comes last because the catalogs and ranges are read from the counter's own pool.
  zlevdel(c);
  return ok;
}

// Strides turn level indices into a cell number. For crossed inputs with 3 and 4 levels, the
// second gets stride 1 and the first 4, so levels 2 and 1 give cell 2 * 4 + 1 = 9. Nested inputs
// come after and get the larger strides.
void strides(ZlevModel *m) {
  for (int e = 0; e < m->effect_count; ++e) {
    ZlevEffect &f = m->effects[e];
    if (f.class_count == 0) continue;
    // The strides share the array of class indices, which must therefore have room for twice
    // class_count entries.
    f.strides = f.classes + f.class_count;
    int64_t mult = 1;
    bool fits = true;
    // From the highest input index down: crossed inputs first, then nested ones.
    for (int pass = 0; pass < 2 && fits; ++pass) {
      const int from = pass == 0 ? 0 : f.crossed_count, to = pass == 0 ? f.crossed_count : f.class_count;
      for (int idx = m->class_count - 1; idx >= 0 && fits; --idx)
        for (int k = from; k < to; ++k)
          if (f.classes[k] == idx) {
            const int L = m->classes[idx].level_count;
            // Keeps the product within 32 bits. With mult 65536 the limit is 32767 - 1 = 32766
            // levels. An input with no levels makes mult 0, so the division is guarded.
            const int64_t limit = mult > 0 ? 2147483647 / mult - 1 : 2147483646;
            if (L > limit) {
              fits = false;
              break;
            }
            f.strides[k] = static_cast<int32_t>(mult);
            mult *= L;
          }
    }
    // A null pointer marks an effect whose full crossing is too large to number.
    if (!fits) f.strides = nullptr;
  }
}

// The observed cells of every effect with class inputs, from the rows that can be used.
bool observedCells(ZlevDesign *d) {
  ZlevModel *m = d->model;
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
  if (pool == nullptr) return false;
  auto **sets = static_cast<void **>(zlev_pool_alloc(pool, 8LL * (m->effect_count + 1)));
  auto **spare = static_cast<CellNode **>(zlev_pool_alloc(pool, 8LL * (m->effect_count + 1)));
  // When set, rows are judged by the model inputs alone, without asking for response, weight or
  // frequency.
  const bool inputsOnly = (m->flags & ZLEV_CELLS_FROM_INPUTS) != 0;
  auto *y = static_cast<double *>(zlev_pool_alloc(pool, 8LL * (d->response_count + 1)));
  double w = 1, f = 1;
  bool ok = sets != nullptr && spare != nullptr && y != nullptr;
  for (int e = 0; ok && e < m->effect_count; ++e) m->effects[e].cell_count = m->effects[e].class_count ? 0 : 1;
  if (ok) d->rewind(d);
  while (ok && d->next(d) != 0) {
    if (zlevrgd(d, inputsOnly ? nullptr : y, inputsOnly ? nullptr : &w, inputsOnly ? nullptr : &f) != 0) continue;
    for (int e = 0; ok && e < m->effect_count; ++e) {
      ZlevEffect &ef = m->effects[e];
      if (ef.class_count == 0) continue;
      // A new node is needed just when the last one went into the tree; a repeated combination
      // leaves it to be overwritten by the next row.
      if (spare[e] == nullptr) spare[e] = static_cast<CellNode *>(zlev_pool_alloc(pool, kKeyOffset + 4LL * ef.class_count));
      if (spare[e] == nullptr) {
        ok = false;
        break;
      }
      // Key: nested inputs in list order, then crossed ones.
      int j = 0;
      for (int k = ef.crossed_count; k < ef.class_count; ++k) spare[e]->key[j++] = d->level_indices[ef.classes[k]];
      for (int k = 0; k < ef.crossed_count; ++k) spare[e]->key[j++] = d->level_indices[ef.classes[k]];
      // The node itself comes back when the combination was new, so cell_count counts distinct
      // ones.
      void *n = ztrebdf(&sets[e], spare[e], ef.class_count, kKeyOffset, compareCells);
      if (n == spare[e]) {
        spare[e] = nullptr;
        ++ef.cell_count;
      }
    }
  }
  for (int e = 0; ok && e < m->effect_count; ++e) {
    ZlevEffect &ef = m->effects[e];
    if (ef.class_count == 0) continue;
    ef.cells = static_cast<int32_t *>(poolBlock(d, 4LL * ef.class_count * (ef.cell_count + 1)));
    if (ef.cells == nullptr) {
      ok = false;
      break;
    }
    int64_t r = 0;
    // Nodes come back in key order, so cells are sorted by nested levels first. Each row is then
    // written with crossed inputs first, matching ef.classes: crossed a and nested b have key (b,
    // a) and row (a, b).
    for (void *n = ztreord(sets[e]); n != nullptr; n = ztreord(sets[e]), ++r) {
      const int32_t *key = static_cast<CellNode *>(n)->key;
      int32_t *row = ef.cells + r * ef.class_count;
      for (int k = 0; k < ef.crossed_count; ++k) row[k] = key[ef.nested_count + k];
      for (int k = 0; k < ef.nested_count; ++k) row[ef.crossed_count + k] = key[k];
    }
  }
  xmpoold(pool);
  return ok;
}
}  // namespace

// Returns 0 when the design is ready, kNothingToFit when a class input has no levels or an
// interval location is missing, ZLEV_OUT_OF_MEMORY, or a code from the naming or fit setup.
int zlevrgi(ZlevDesign *d) {
  ZlevModel *m = d->model;
  QjrDataSource *src = d->source;
  // Has to precede the counting pass, which is given the model.
  if (d->frequency != nullptr && m->frequency == nullptr) m->frequency = d->frequency;
  const bool acrossBy = (m->flags & ZLEV_IGNORE_BY) != 0;
  // Routines that are already set are kept, so a caller can supply its own source of rows.
  if (d->rewind == nullptr) d->rewind = acrossBy ? GetInitAcrossBy : GetInit;
  if (d->next == nullptr) d->next = acrossBy ? GetNextAcrossBy : GetNext;
  if (d->values == nullptr) d->values = GetVals;
  if (src->data_set != nullptr) {
    for (int r = 0; r < d->response_count; ++r)
      xvfind(src->data_set, d->responses[r]->name, d->responses[r]->name_length, &d->responses[r]->varnum);
    ZlevVariable **slots[2] = {d->weight, d->frequency};
    for (ZlevVariable **s : slots)
      if (s != nullptr && *s != nullptr) xvfind(src->data_set, (*s)->name, (*s)->name_length, &(*s)->varnum);
  }

  // The first input of each sort stands for the rest, so levels or ranges supplied beforehand must
  // be supplied for all inputs.
  const bool known = (m->class_count == 0 || m->classes[0].level_count > 0) &&
                     (m->interval_count == 0 || m->intervals[0].range_status != 0);
  if (!known && !countLevels(d)) return ZLEV_OUT_OF_MEMORY;
  // Needs the final level counts, so it can't run before the counting pass.
  strides(m);
  for (int i = 0; i < m->class_count; ++i)
    if (m->classes[i].level_count == 0) return kNothingToFit;
  for (int i = 0; i < m->interval_count; ++i)
    if (wzmis(m->intervals[i].location)) return kNothingToFit;

  d->largest_levels = 0;
  for (int i = 0; i < m->class_count; ++i)
    if (m->classes[i].level_count > d->largest_levels) d->largest_levels = m->classes[i].level_count;
  d->interval_values = static_cast<double *>(poolBlock(d, 8LL * (m->interval_count + 1)));
  d->level_indices = static_cast<int32_t *>(poolBlock(d, 4LL * (m->class_count + 1)));
  d->formatted = static_cast<char **>(poolBlock(d, 8LL * (m->class_count + 1)));
  d->scratch = static_cast<double *>(poolBlock(d, 8LL * (d->largest_levels + 1)));
  if (d->interval_values == nullptr || d->level_indices == nullptr || d->formatted == nullptr || d->scratch == nullptr)
    return ZLEV_OUT_OF_MEMORY;
  for (int i = 0; i < m->class_count; ++i) {
    d->formatted[i] = static_cast<char *>(poolBlock(d, m->classes[i].formatted_length));
    if (d->formatted[i] == nullptr) return ZLEV_OUT_OF_MEMORY;
  }
  // Runs after the row buffers exist, since reading a row fills level_indices, and before the
  // layout, which follows the cells.
  if (!(m->flags & ZLEV_PARAMETERISED) && !observedCells(d)) return ZLEV_OUT_OF_MEMORY;

  // Running sum of the column counts: effects with 1, 3 and 2 columns start at 0, 1 and 4, for a
  // total of 6.
  int32_t first = 0;
  for (int e = 0; e < m->effect_count; ++e) {
    m->effects[e].first_column = first;
    m->effects[e].column_count = zlevedf(m, e);
    first += m->effects[e].column_count;
  }
  m->total_columns = first;

  if (!(m->flags & ZLEV_NO_NAMES)) {
    const int rc = ParmName(d);
    if (rc != 0) return rc;
    if (m->class_count > 0) {
      const int u = UniqDups(m);
      if (u != 0) return u;
    }
  }

  d->fit.get_y = FitGetY;
  d->fit.get_w = FitGetW;
  d->fit.response_count = d->response_count;
  // FitGetY gets this buffer for each row, and the cross-product routines read the responses from
  // it.
  d->fit.responses = static_cast<double *>(poolBlock(d, 8LL * (d->response_count + 1)));
  if (d->fit.responses == nullptr) return ZLEV_OUT_OF_MEMORY;
  d->fit.flags = 0;
  return zlevfx(&d->fit);
}
