// Rows of the design: the readers of the data source, the value routine with its get list, the
// current row (levels, standardised intervals, effect values, observed cells, row flags), the
// design columns of each effect and the accumulation of a row into packed cross-products.
#include <cstdarg>
#include <cstring>

#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"

namespace {
// Passed to xbyrwnd by GetInit, the rewind that keeps to the current by group.
constexpr int kRewindBy = 66;
// Indexes the offsets table. buildGetList and GetVals must agree on these sections, and kParts has
// to stay last because it sizes the table.
enum Section { kZ, kY, kC, kW, kF, kU, kB, kParts };

// Gives the number of doubles in the raw numeric section. buildGetList and the 'u' letter of
// GetVals both use it, so the section's size and the copy agree.
int64_t numericClasses(const ZlevModel *m) {
  int64_t n = 0;
  for (int i = 0; i < m->class_count; ++i) n += m->classes[i].var->type != VEK_TYPE_CHAR;
  return n;
}

// An optional variable may be absent in two ways, with no slot at all or with an empty slot; both
// count as not given.
bool has(ZlevVariable **slot) { return slot != nullptr && *slot != nullptr; }

// The get list and the row buffer of the value routine, laid out z, y, c, w, f, raw class values.
bool buildGetList(ZlevDesign *d) {
  ZlevModel *m = d->model;
  QjrDataSource *src = d->source;
  auto *off = static_cast<int32_t *>(zlev_alloc(4LL * kParts));
  if (off == nullptr) return false;
  int64_t at = 0;
  // Each offset is recorded before its section's size is added. With 2 intervals, 1 response and
  // 10 formatted bytes, y starts at 16, c at 24 and w at 34. Sections after c can thus be
  // unaligned, which is why GetVals copies them with memcpy.
  off[kZ] = static_cast<int32_t>(at);
  at += 8LL * m->interval_count;
  off[kY] = static_cast<int32_t>(at);
  at += 8LL * d->response_count;
  off[kC] = static_cast<int32_t>(at);
  at += m->total_formatted;
  off[kW] = static_cast<int32_t>(at);
  at += has(d->weight) ? 8 : 0;
  off[kF] = static_cast<int32_t>(at);
  at += has(d->frequency) ? 8 : 0;
  off[kU] = static_cast<int32_t>(at);
  at += 8 * numericClasses(m);
  off[kB] = static_cast<int32_t>(at);
  for (int i = 0; i < m->class_count; ++i)
    if (m->classes[i].var->type == VEK_TYPE_CHAR) at += m->classes[i].var->length;
  // The 8 extra bytes keep the request above zero even when every section is empty.
  auto *buf = static_cast<char *>(zlev_alloc(at + 8));
  // An upper bound: each class input is fetched twice, formatted and raw, and the last 2 leave
  // room for weight and frequency, which may be absent.
  const int count = m->interval_count + d->response_count + 2 * m->class_count + 2;
  VekGetList *gl = nullptr;
  if (buf == nullptr || xvgeti(src->data_set, count, &gl) != 0) return false;
  for (int i = 0; i < m->interval_count; ++i)
    xvgetd(gl, m->intervals[i].var->varnum, 0, buf + off[kZ] + 8 * i, 8, VEK_GET_NUMERIC);
  for (int r = 0; r < d->response_count; ++r) xvgetd(gl, d->responses[r]->varnum, 0, buf + off[kY] + 8 * r, 8, VEK_GET_NUMERIC);
  for (int i = 0; i < m->class_count; ++i) {
    const ZlevClassInput &k = m->classes[i];
    xffile(src->data_set, VEK_FMT_REQUEST, k.var->varnum, 0);
    xvgetd(gl, k.var->varnum, 0, buf + off[kC] + k.offset, k.formatted_length, VEK_GET_FORMATTED);
  }
  if (has(d->weight)) xvgetd(gl, (*d->weight)->varnum, 0, buf + off[kW], 8, VEK_GET_NUMERIC);
  if (has(d->frequency)) xvgetd(gl, (*d->frequency)->varnum, 0, buf + off[kF], 8, VEK_GET_NUMERIC);
  // Raw class values split by type into two sections, each filled in class order. The two running
  // offsets must advance exactly as the 'u' and 'b' letters of GetVals read them back.
  int64_t u = off[kU], b = off[kB];
  for (int i = 0; i < m->class_count; ++i) {
    const ZlevClassInput &k = m->classes[i];
    if (k.var->type == VEK_TYPE_CHAR) {
      xvgetd(gl, k.var->varnum, 0, buf + b, k.var->length, VEK_GET_CHAR);
      b += k.var->length;
    } else {
      xvgetd(gl, k.var->varnum, 0, buf + u, 8, VEK_GET_NUMERIC);
      u += 8;
    }
  }
  if (xvgete(gl) != 0) return false;
  // Stored only once the list is complete. value_offsets doubles as the mark that the list exists,
  // so after a failure the next GetVals call tries again.
  src->get_list = gl;
  src->row_buffer = buf;
  d->value_offsets = off;
  return true;
}

// Uses the engine's direct routine when the list permits it and the engine offers one, and xyvget
// otherwise. Zero means the row's values are in the buffer.
int moveRow(VekGetList *gl) {
  if ((gl->flags & VEK_GL_DIRECT) && gl->engine != nullptr && gl->engine->direct != 0) {
    gl->status = 0;
    gl->routine_copy = gl->engine->direct;
    return gl->routine->routine(gl->routine);
  }
  return xyvget(gl, 0);
}

void truncationNote(ZlevClassInput &k) {
  // GetVals comes through here for every row, so the flag limits the message to one per class
  // input. Inputs whose formatted length covers the variable's full width are passed over.
  if (k.truncation_note || k.formatted_length >= k.var->formatted_width) return;
  k.truncation_note = 1;
  xpmlog(k.note_set != 0 ? k.note_set : 172, k.note_set != 0 ? k.note_number : 14, k.var->name, k.formatted_length);
}

// The engine's next row of the request; nonzero while there is one.
int engineNext(QjrDataSource *src) {
  VekReadRequest *req = &src->request;
  // Only the data set is refreshed; the other fields of the request carry over from the previous
  // read or from GetInitAcrossBy.
  req->data_set = src->data_set;
  int status = 0;
  return dsup_read_row(req, &status) ? 1 : 0;
}

// Effect values of the current row: the product of the effect's interval values.
void effectValues(ZlevDesign *d) {
  ZlevModel *m = d->model;
  for (int e = 0; e < m->effect_count; ++e) {
    const ZlevEffect &f = m->effects[e];
    // An effect without intervals keeps the empty product 1, so its columns act as plain
    // indicators. An interval listed twice gives its square: 3 becomes 9.
    double v = 1.0;
    for (int j = 0; j < f.interval_count; ++j) {
      const double x = d->interval_values[f.interval[j]];
      if (wzmis(x)) {
        // One missing factor makes the whole product missing, and the remaining factors cannot
        // change that.
        v = dsup_missing();
        break;
      }
      v *= x;
    }
    m->effect_values[e].value = v;
  }
}
}  // namespace

// Zero means success here, unlike GetNext, where nonzero means a row was read.
int GetInit(ZlevDesign *d) { return xbyrwnd(d->source->data_set, kRewindBy) != 0 ? 1 : 0; }

// Under by processing xybyget supplies the rows; otherwise they come straight from the engine.
int GetNext(ZlevDesign *d) {
  if (d->source->by_group) return xybyget(d->source->data_set);
  return engineNext(d->source);
}

int GetInitAcrossBy(ZlevDesign *d) {
  // Clearing the request drops the position and settings of an earlier pass. Data set and code
  // must be in place before xopnt, and GetNextAcrossBy then reads on with this same request.
  std::memset(&d->source->request, 0, sizeof d->source->request);
  d->source->request.data_set = d->source->data_set;
  d->source->request.code = VEK_REQ_POINT;
  xopnt(&d->source->request);
  return 0;
}

int GetNextAcrossBy(ZlevDesign *d) { return engineNext(d->source); }

// Extracts the current row once and hands out the sections named by letters, one pointer argument
// per letter in the same order. A row must have been read before. Returns 0 when the list cannot
// be built or the extraction fails, in which case no destination is written.
int GetVals(ZlevDesign *d, const char *letters, ...) {
  ZlevModel *m = d->model;
  if (d->value_offsets == nullptr && !buildGetList(d)) return 0;
  for (int i = 0; i < m->class_count; ++i) truncationNote(m->classes[i]);
  if (moveRow(d->source->get_list) != 0) return 0;
  const char *buf = static_cast<const char *>(d->source->row_buffer);
  const int32_t *off = d->value_offsets;
  va_list ap;
  va_start(ap, letters);
  for (const char *l = letters; *l != '\0'; ++l) {
    void *dest = va_arg(ap, void *);
    // The argument is taken before this test, so a null pointer skips its section without shifting
    // the arguments after it.
    if (dest == nullptr) continue;
    switch (*l) {
      case 'z': std::memcpy(dest, buf + off[kZ], 8 * static_cast<size_t>(m->interval_count)); break;
      case 'y': std::memcpy(dest, buf + off[kY], 8 * static_cast<size_t>(d->response_count)); break;
      case 'c':
        // The destination is an array of pointers, one per class input, each with room for that
        // input's formatted length; no terminator is added.
        for (int i = 0; i < m->class_count; ++i)
          std::memcpy(static_cast<char **>(dest)[i], buf + off[kC] + m->classes[i].offset,
                      static_cast<size_t>(m->classes[i].formatted_length));
        break;
      case 'w':
        // Without a weight variable the destination keeps what the caller put there; FitGetW
        // relies on this for its default of 1.
        if (has(d->weight)) std::memcpy(dest, buf + off[kW], 8);
        break;
      case 'f':
        if (has(d->frequency)) std::memcpy(dest, buf + off[kF], 8);
        break;
      case 'u': std::memcpy(dest, buf + off[kU], 8 * static_cast<size_t>(numericClasses(m))); break;
      case 'b': {
        auto *pairs = static_cast<ZlevCharValue *>(dest);
        int64_t b = off[kB];
        int j = 0;
        // Pairs are numbered by character inputs only: for inputs of type numeric, character,
        // character, the second and third fill pairs 0 and 1. Each pair's bytes must already point
        // to room for the variable's length.
        for (int i = 0; i < m->class_count; ++i)
          if (m->classes[i].var->type == VEK_TYPE_CHAR) {
            std::memcpy(pairs[j].bytes, buf + b, static_cast<size_t>(m->classes[i].var->length));
            pairs[j++].length = m->classes[i].var->length;
            b += m->classes[i].var->length;
          }
        break;
      }
      default: break;
    }
  }
  va_end(ap);
  return 1;
}

// LevGetInit, LevGetNext and LevGetVals take the design as an untyped pointer and go through its
// own function pointers, so the level counting does not depend on which reader is installed.
int LevGetInit(void *design) {
  auto *d = static_cast<ZlevDesign *>(design);
  return d->rewind(d);
}

int LevGetNext(void *design) {
  auto *d = static_cast<ZlevDesign *>(design);
  return d->next(d);
}

int LevGetVals(void *design, ZlevCounter *c, ZlevModel *m) {
  auto *d = static_cast<ZlevDesign *>(design);
  const int first = d->values(d, "zcub", c->interval_values, c->formatted, c->numeric_raw, c->character_raw);
  if (!has(d->frequency)) return first;
  // The frequency is fetched by a separate call because it belongs to the model and not to the
  // counter. Both calls must succeed for the row to count.
  const int second = d->values(d, "f", &m->frequency_value);
  return first != 0 && second != 0 ? 1 : 0;
}

// The list holds one entry per class of the effect, while values covers all class inputs; index
// translates from the first to the second.
int EqIntList(const int32_t *list, const int32_t *values, int count, const int32_t *index) {
  for (int i = 0; i < count; ++i)
    if (list[i] != values[index[i]]) return 0;
  return 1;
}

// Finds the observed cell of the given levels. Returns 0 for an effect without classes, -1 when no
// cell table exists and cell_count when the combination was not observed.
int zlevwel(const ZlevEffect *f, const int32_t *levels) {
  if (f->class_count == 0) return 0;
  if (f->cells == nullptr) return -1;
  // The search runs downwards, and with strides it starts at the combination's place in the full
  // grid: strides 3 and 1 with levels 1 and 2 give 5. This relies on the cells being stored in
  // grid order, where leaving out unobserved combinations can only move a cell to a lower
  // position.
  int64_t start = f->cell_count - 1;
  if (f->strides != nullptr) {
    int64_t lin = 0;
    for (int k = 0; k < f->class_count; ++k) lin += static_cast<int64_t>(f->strides[k]) * levels[f->class_list[k]];
    if (lin < start) start = lin;
  }
  for (int64_t r = start; r >= 0; --r)
    if (EqIntList(f->cells + r * f->class_count, levels, f->class_count, f->class_list)) return static_cast<int>(r);
  return f->cell_count;
}

// Loads the current row into the design and returns 0 when it is usable, otherwise the reasons as
// combined flags. y, w and f may be null; what is not asked for is neither fetched nor checked.
int zlevrgd(ZlevDesign *d, double *y, double *w, double *f) {
  ZlevModel *m = d->model;
  int flags = 0;
  // Returns at once, so levels, effect values and cells still belong to the previous row.
  if (d->values(d, "zcywf", d->interval_values, d->formatted, y, w, f) == 0) return ZLEV_ROW_INPUT;
  for (int i = 0; i < m->class_count; ++i) {
    d->level_indices[i] = zlevlwh(d->source->data_set, &m->classes[i], d->formatted[i]);
    if (d->level_indices[i] < 0) flags |= ZLEV_ROW_INPUT;
  }
  for (int i = 0; i < m->interval_count; ++i) {
    double &x = d->interval_values[i];
    if (wzmis(x)) {
      flags |= ZLEV_ROW_INPUT;
    } else if (!(m->flags & ZLEV_RAW_INTERVALS)) {
      const ZlevIntervalInput &in = m->intervals[i];
      // Standardised in place, before effectValues forms its products: 12 with location 10 and
      // scale 4 becomes 0.5. An interval without a positive scale contributes 0, which avoids the
      // division.
      x = in.scale > 0 ? (x - in.location) / in.scale : 0.0;
    }
  }
  if (y != nullptr)
    for (int r = 0; r < d->response_count; ++r)
      if (wzmis(y[r])) flags |= ZLEV_ROW_RESPONSE;
  // Zero and negative weights exclude the row just as missing ones do; a bad frequency raises the
  // same flag.
  if (w != nullptr && has(d->weight) && (wzmis(*w) || !(*w > 0))) flags |= ZLEV_ROW_WEIGHT;
  if (f != nullptr && has(d->frequency) && (wzmis(*f) || !(*f > 0))) flags |= ZLEV_ROW_WEIGHT;
  effectValues(d);
  if (!(m->flags & ZLEV_PARAMETERISED))
    for (int e = 0; e < m->effect_count; ++e) {
      const int cell = zlevwel(&m->effects[e], d->level_indices);
      m->effect_values[e].cell = cell;
      // A combination that was never observed has no column in the design, so the row cannot be
      // used.
      if (cell >= m->effects[e].cell_count && m->effects[e].class_count > 0) flags |= ZLEV_ROW_INPUT;
    }
  return flags;
}

void CrossMultiply(double *v, int count, const double *other, int oc) {
  // Working from the end allows the product to be formed in place, as each write lands at or
  // beyond the element being read. (2, 3) times (1, 4) becomes (2, 8, 3, 12). v needs room for
  // count * oc values.
  for (int k = count - 1; k >= 0; --k) {
    const double x = v[k];
    for (int j = oc - 1; j >= 0; --j) v[static_cast<int64_t>(k) * oc + j] = x * other[j];
  }
}

// Writes only the columns the current row touches in effect e and leaves the rest of dest alone,
// so the caller must have cleared it, as zlevrgx does.
int zlevpar(ZlevDesign *d, int e, double *dest) {
  ZlevModel *m = d->model;
  const ZlevEffect &f = m->effects[e];
  const double value = m->effect_values[e].value;
  if (!(m->flags & ZLEV_PARAMETERISED)) {
    const int cell = f.class_count == 0 ? 0 : m->effect_values[e].cell;
    if (cell >= 0 && cell < (f.class_count == 0 ? 1 : f.cell_count)) dest[cell] = value;
    return 1;
  }
  for (int k = 0; k < f.class_count; ++k)
    if (d->level_indices[f.class_list[k]] < 0) return 0;
  // The nested levels are read as digits of a mixed-radix number, the last varying fastest: counts
  // 3 and 4 with levels 1 and 2 give 1 * 4 + 2 = 6.
  int64_t nest = 0;
  for (int k = 0; k < f.nested_count; ++k)
    nest = nest * m->classes[f.nested[k]].level_count + d->level_indices[f.nested[k]];
  if (f.crossed_count == 0) {
    dest[nest] = value;
    return 1;
  }
  // Without an intercept the first effect keeps a column for every level of its first crossed
  // class; the other classes still use one fewer than their levels.
  const bool full = e == 0 && (m->flags & ZLEV_NOINT);
  int64_t o = 1;
  for (int k = 0; k < f.crossed_count; ++k) {
    const int L = m->classes[f.classes[k]].level_count;
    o *= (k == 0 && full) ? L : L - 1;
  }
  // A crossed class with a single level leaves the effect without columns, so there is nothing to
  // write.
  if (o == 0) return 0;
  double *block = dest + nest * o;
  const ZlevClassInput &first = m->classes[f.classes[0]];
  const int lv = d->level_indices[f.classes[0]];
  int size;
  if (full) {
    size = first.level_count;
    for (int j = 0; j < size; ++j) block[j] = 0.0;
    block[lv] = value;
  } else {
    size = first.level_count - 1;
    // The interval value enters with the first class only. The others are expanded with scale 1,
    // or the value would be multiplied in again for each class.
    zlevflr(&first, block, lv, size, value);
  }
  for (int k = 1; k < f.crossed_count; ++k) {
    const ZlevClassInput &next = m->classes[f.classes[k]];
    const int cols = next.level_count - 1;
    zlevflr(&next, d->scratch, d->level_indices[f.classes[k]], cols, 1.0);
    CrossMultiply(block, size, d->scratch, cols);
    size *= cols;
  }
  return static_cast<int>(o);
}

// Null pointers, or the design's own arrays, keep the current row's values. Given intervals are
// taken as they are, without standardising, and the effect values are formed anew from them.
ZlevDesign *zlevrgx(ZlevDesign *d, const double *intervals, const int32_t *levels, double *row) {
  ZlevModel *m = d->model;
  if (intervals != nullptr && intervals != d->interval_values) {
    std::memcpy(d->interval_values, intervals, 8 * static_cast<size_t>(m->interval_count));
    effectValues(d);
  }
  if (levels != nullptr && levels != d->level_indices)
    std::memcpy(d->level_indices, levels, 4 * static_cast<size_t>(m->class_count));
  std::memset(row, 0, 8 * static_cast<size_t>(m->total_columns));
  for (int e = 0; e < m->effect_count; ++e) zlevpar(d, e, row + m->effects[e].first_column);
  return d;
}

// Adds the current row with weight w to the packed cross-products a, where the responses follow
// the design columns. The row should have passed zlevrgd, because the effect values and cells it
// stored are used here without another check. Returns -1 when the pool has no room for the row.
int zlevscp(ZlevDesign *d, double *a, double w, int ny, const double *y) {
  ZlevModel *m = d->model;
  const int K = m->total_columns;
  if (m->flags & ZLEV_PARAMETERISED) {
    // The design keeps the row from one call to the next (a larger one when more is asked for).
    if (d->scp_row == nullptr || d->scp_row_size < K + ny) {
      auto *row = static_cast<double *>(zlev_pool_alloc(d->source->pool, 8LL * (K + ny + 1)));
      if (row == nullptr) return -1;
      // The old row is released only after the new one was obtained, so a failure leaves the
      // design with a valid row and size.
      if (d->scp_row != nullptr) vmfree_handler(d->source->pool, d->scp_row, -1, 4);
      d->scp_row = row;
      d->scp_row_size = K + ny;
    }
    double *row = d->scp_row;
    zlevrgx(d, nullptr, nullptr, row);
    for (int r = 0; r < ny; ++r) row[K + r] = y[r];
    return zscp(row, K + ny, w, a);
  }
  // Without parameterisation each effect has at most one nonzero column in a row, so pairs of
  // effects are enough and the full row is never built. The inner loop stops at i, which adds each
  // pair once.
  for (int i = 0; i < m->effect_count; ++i) {
    const int64_t ci = m->effects[i].first_column + (m->effects[i].class_count ? m->effect_values[i].cell : 0);
    const double vi = m->effect_values[i].value;
    for (int j = 0; j <= i; ++j) {
      const int64_t cj = m->effects[j].first_column + (m->effects[j].class_count ? m->effect_values[j].cell : 0);
      a[zisub(ci, cj)] += w * vi * m->effect_values[j].value;
    }
  }
  for (int r = 0; r < ny; ++r) {
    const int64_t pr = K + r;
    for (int j = 0; j < m->effect_count; ++j) {
      const int64_t cj = m->effects[j].first_column + (m->effects[j].class_count ? m->effect_values[j].cell : 0);
      a[zisub(pr, cj)] += w * y[r] * m->effect_values[j].value;
    }
    // Products among the responses, again only up to the diagonal.
    for (int s = 0; s <= r; ++s) a[zisub(pr, K + s)] += w * y[r] * y[s];
  }
  return 1;
}

// Weight and frequency are not requested, so a row with an invalid weight still yields its
// response.
int FitGetY(ZlevDesign *d, double *y) { return zlevrgd(d, y, nullptr, nullptr) == 0 ? 1 : 0; }

// The weight is preset to 1 because zlevrgd leaves it untouched when the design has no weight
// variable. A missing response does not reject the row here, as y is not requested.
int FitGetW(ZlevDesign *d, double *w) {
  *w = 1.0;
  return zlevrgd(d, nullptr, w, nullptr) == 0 ? 1 : 0;
}
