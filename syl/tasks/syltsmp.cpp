// The node sample task (kinds 9, 12, 17 and 20): layout, accumulation, accessors, the sort of a
// filled sample for a search and its class factors.
#define DSUP_MODULE "syltsmp"
#include "syl/tasks/syltsmp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsup/dsup.h"
#include "dsup/vekhost.h"
#include "kel/data/kelcpu.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTinyClassWeight = 1.053671212772351e-08;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

#ifdef NDEBUG
constexpr bool kFillArrays = false;
#else
constexpr bool kFillArrays = true;
#endif

int64_t header_bytes() { return static_cast<int64_t>(kel731(sizeof(SylSampleTask))); }

double *array_at(SylSampleTask *t, int64_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<double *>(reinterpret_cast<char *>(t) + offset);
}

// A sample of shared weights and targets keeps, in the last bytes of its block, the shared block it
// reads and, once sorted, its weights and targets in the sorted order (gathered into `views`).
struct Links {
  SylSampleShared *shared;
  double *views;
  const double *weights;
  const double *targets;
};
static_assert(sizeof(Links) % 8 == 0);

bool shares(const SylSampleTask *t) { return (t->flags & SYL_TSMP_SHARED) != 0; }

// Rows stored or a size set: the order the last sort left is no longer known to hold.
void unsorted(SylSampleTask *t) {
  t->flags &= static_cast<uint16_t>(
      ~uint32_t{SYL_TSMP_ARRIVAL | SYL_TSMP_AS_CAME | SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT});
}

Links *links(SylSampleTask *t) {
  return reinterpret_cast<Links *>(reinterpret_cast<char *>(t) + t->header.byte_length - sizeof(Links));
}

// The input rows the sample's readers take: the sorted rows in the views' weight half where its
// sort put them there, the caller's rows where it gathered them out (the first word of the views'
// weight half, unused then, names them), else its own.
double *input_rows(SylSampleTask *t) {
  if (t->flags & SYL_TSMP_INPUT_OUT) {
    double *out = nullptr;
    std::memcpy(&out, links(t)->views, sizeof out);
    return out;
  }
  return (t->flags & SYL_TSMP_INPUT_APART) ? links(t)->views : array_at(t, t->input_offset);
}

// The weights and targets the readers see: the block's own, or the node's (sorted, after the sort).
double *weights_of(SylSampleTask *t) {
  if (!shares(t)) return array_at(t, t->weight_offset);
  const Links *l = links(t);
  if (l->weights != nullptr) return const_cast<double *>(l->weights);
  return l->shared != nullptr ? l->shared->weights : nullptr;
}

double *targets_of(SylSampleTask *t) {
  if (!shares(t)) return array_at(t, t->target_offset);
  if (!(t->flags & SYL_TSMP_TARGET)) return nullptr;
  const Links *l = links(t);
  if (l->targets != nullptr) return const_cast<double *>(l->targets);
  return l->shared != nullptr ? l->shared->targets : nullptr;
}

// A pool block the pass does not count (its header word says 0 bytes), given back by syl_rday_give.
void *take_uncounted(KelContext *ctx, int64_t bytes) {
  auto *block = static_cast<int64_t *>(syl_rday_block(ctx, bytes + 8, VEK_POOL_UNZEROED));
  if (block == nullptr) return nullptr;
  block[0] = 0;
  return block + 1;
}

// The flags that give an array, in the order of the arrays in the block.
int32_t array_count(uint32_t flags) {
  int32_t n = 1;  // weights
  for (uint32_t bit : {SYL_TSMP_TARGET, SYL_TSMP_INPUT, SYL_TSMP_FIFTH, SYL_TSMP_TREATMENT})
    if (flags & bit) ++n;
  return n;
}

// The layout of a block for a capacity and flag set: 0, -323 or -374.
int layout_bytes(int64_t capacity, uint32_t flags, int64_t *bytes) {
  if (capacity < 1) return DSUP_RAISE(323);
  if (static_cast<double>(capacity) * 8.0 * 4.0 + static_cast<double>(header_bytes()) > kTwo53)
    return DSUP_RAISE(374);
  uint32_t arrays = flags;
  if (flags & SYL_TSMP_GIVEN_TARGET) arrays |= SYL_TSMP_TARGET;
  const int64_t array = static_cast<int64_t>(kel731(static_cast<uint64_t>(capacity) * 8));
  int32_t own = array_count(arrays);
  // Shared weights and targets: the block keeps neither, and its links behind its arrays.
  if (flags & SYL_TSMP_SHARED) own -= (arrays & SYL_TSMP_TARGET) ? 2 : 1;
  *bytes = header_bytes() + int64_t{own} * array + ((flags & SYL_TSMP_SHARED) ? int64_t{sizeof(Links)} : 0);
  return 0;
}

int32_t truncated(double x) {
  if (std::isnan(x) || x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// The carried arrays of a sort: the search input first, then whichever of target, weights,
// treatment and fifth variable are present.
struct Carried {
  double *a[6] = {};
  int n = 0;
};

Carried carried(SylSampleTask *t) {
  Carried c;
  for (int64_t off : {t->input_offset, t->target_offset, t->weight_offset, t->treatment_offset, t->fifth_offset})
    if (off != 0) c.a[c.n++] = array_at(t, off);
  return c;
}

// The rows a copy left with its input's rows behind takes them from (null for any other sample).
const double *input_source(SylSampleTask *t) {
  if (!(t->flags & SYL_TSMP_INPUT_LATER)) return nullptr;
  const double *source = nullptr;
  std::memcpy(&source, array_at(t, t->input_offset), sizeof source);
  return source;
}

// Such a copy's input rows `from` .. stored (all of them from 0) taken now from `source` (read
// before the copy's first rows are written).
void input_now(SylSampleTask *t, const double *source, int64_t from) {
  if (source == nullptr) return;
  const int64_t rows = std::clamp<int64_t>(t->stored, 0, t->capacity);
  if (rows > from) std::memcpy(array_at(t, t->input_offset) + from, source + from, static_cast<size_t>(rows - from) * 8);
  t->flags &= static_cast<uint16_t>(~uint32_t{SYL_TSMP_INPUT_LATER});
}

// Moves rows [from, to) in front of row at, keeping both runs in order (every carried array alike).
void move_rows(const Carried &c, int64_t at, int64_t from, int64_t to) {
  if (at >= from || from >= to) return;
  for (int i = 0; i < c.n; ++i) std::rotate(c.a[i] + at, c.a[i] + from, c.a[i] + to);
}

}  // namespace

#ifdef NDEBUG
bool syl_tsmp_check_shared = false;
#else
bool syl_tsmp_check_shared = true;
#endif

namespace {
std::atomic<int64_t> g_shared_live{0}, g_shared_made{0};
}  // namespace

int64_t syl_tsmp_shared_live() { return g_shared_live.load(); }
int64_t syl_tsmp_shared_made() { return g_shared_made.load(); }

SylSampleTask *syl_tsmp_get_ptr(void *record) {
  return static_cast<SylSampleTask *>(kel_capsule_get_ptr(record, SYL_TSMP_TAG, DSUP_MODULE, __LINE__));
}

#define TSMP_CHECK(t)                             \
  do {                                            \
    if (syl_tsmp_get_ptr(t) == nullptr) return -390; \
  } while (0)

int syl483(int64_t capacity, uint32_t flags, int64_t *bytes) {
  int64_t b = 0;
  const int rc = layout_bytes(capacity, flags, &b);
  if (rc != 0) return rc;
  if (bytes != nullptr) *bytes = b;
  return 0;
}

bool syl_tsmp_can_share(uint32_t flags) {
  constexpr uint32_t kOwn = SYL_TSMP_TREATMENT | SYL_TSMP_FIFTH | SYL_TSMP_INTERVAL | SYL_TSMP_GIVEN_TARGET;
  return (flags & kOwn) == 0 && (flags & SYL_TSMP_INPUT) && (flags & SYL_TSMP_TARGET);
}

int syl_tsmp_shared_new(KelContext *ctx, int64_t capacity, SylSampleShared **out) {
  *out = nullptr;
  if (capacity < 1) return DSUP_RAISE(323);
  if (static_cast<double>(capacity) * 16.0 > kTwo53) return DSUP_RAISE(374);
  const int64_t head = static_cast<int64_t>(kel731(sizeof(SylSampleShared)));
  const int64_t array = static_cast<int64_t>(kel731(static_cast<uint64_t>(capacity) * 8));
  auto *s = static_cast<SylSampleShared *>(take_uncounted(ctx, head + 2 * array));
  if (s == nullptr) return -374;
  std::memset(s, 0, static_cast<size_t>(head));
  const int rc = kel901(s, SYL_TSMP_SHARED_TAG);
  if (rc != 0) {
    syl_rday_give(ctx, s);
    return traced(rc);
  }
  s->header.byte_length = static_cast<uint64_t>(head + 2 * array);
  s->capacity = capacity;
  s->weights = reinterpret_cast<double *>(reinterpret_cast<char *>(s) + head);
  s->targets = s->weights + array / 8;
  if (kFillArrays) std::memset(s->weights, 0xA5, static_cast<size_t>(2 * array));
  g_shared_live.fetch_add(1);
  g_shared_made.fetch_add(1);
  *out = s;
  return 0;
}

int syl_tsmp_attach(SylSampleTask *t, SylSampleShared *shared) {
  TSMP_CHECK(t);
  if (!shares(t) || shared == nullptr || shared->header.type_tag != SYL_TSMP_SHARED_TAG ||
      shared->capacity < t->capacity || links(t)->shared != nullptr || t->stored != 0)
    return DSUP_RAISE(388);
  std::atomic_ref<int32_t>(shared->refs).fetch_add(1);
  links(t)->shared = shared;
  return 0;
}

bool syl_tsmp_shares(const SylSampleTask *t) { return t != nullptr && shares(t); }

void syl_tsmp_release(KelContext *ctx, void *record) {
  auto *t = static_cast<SylSampleTask *>(record);
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG || !shares(t)) return;
  Links *l = links(t);
  SylSampleShared *s = l->shared;
  l->shared = nullptr;
  l->weights = l->targets = nullptr;
  if (s != nullptr && std::atomic_ref<int32_t>(s->refs).fetch_sub(1) == 1) {
    syl_rday_give(ctx, s);
    g_shared_live.fetch_sub(1);
  }
}

int64_t syl_tsmp_view_bytes(const SylSampleTask *t) {
  return t != nullptr && shares(t) ? 16 * std::max<int64_t>(t->stored, 1) + 8 : 0;
}

int syl_tsmp_take_views(KelContext *ctx, SylSampleTask *t) {
  TSMP_CHECK(t);
  if (!shares(t)) return 0;
  Links *l = links(t);
  if (l->views != nullptr) return 0;
  // The views stand for the sample's own weights and targets, which the pass counts the sample for.
  l->views = static_cast<double *>(take_uncounted(ctx, syl_tsmp_view_bytes(t) - 8));
  return l->views != nullptr ? 0 : -374;
}

void syl_tsmp_drop_views(KelContext *ctx, SylSampleTask *t) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG || !shares(t)) return;
  Links *l = links(t);
  if (l->views != nullptr) syl_rday_give(ctx, l->views);
  l->views = nullptr;
  // Sorted input rows that stood in the views (or that they named) are gone: the block's own are as
  // they came.
  if (t->flags & (SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT))
    t->flags &= static_cast<uint16_t>(~uint32_t{SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT | SYL_TSMP_ARRIVAL});
  l->weights = l->targets = nullptr;
}

int syl482(KelContext *ctx, int64_t *bytes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  uint32_t flags = SYL_TSMP_TARGET | SYL_TSMP_INPUT;
  int32_t position = 0;
  if ((rc = kel653(ctx->variable_set, 4, &position)) == 0) flags |= SYL_TSMP_FREQ;
  else if (rc != 1) return traced(rc);
  if ((rc = kel653(ctx->variable_set, 9, &position)) == 0) flags |= SYL_TSMP_TREATMENT;
  else if (rc != 1) return traced(rc);
  int32_t split_inputs = 0, others = 0;
  rc = kel662(ctx->variable_set, nullptr, nullptr, nullptr, &split_inputs, &others, nullptr, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  if (int64_t{split_inputs} + others > 0) flags |= SYL_TSMP_FIFTH;
  return syl483(g->node_sample_size, flags, bytes);
}

int syl490(void *block, int64_t block_bytes, int32_t node_id, uint32_t flags, int64_t capacity,
           int32_t freq_position, int32_t treatment_position, int32_t input_position, int32_t target_position,
           int32_t fifth_position, int32_t row_layout) {
  if (block == nullptr || block_bytes < header_bytes()) return DSUP_RAISE(387);
  auto *t = static_cast<SylSampleTask *>(block);
  // The header is cleared here and the bytes behind the arrays once they are laid out; the arrays
  // themselves are not: a row is read only once it is stored (size <= stored), and clearing them
  // touched every page of a node sample of every row, every pass.
  std::memset(t, 0, static_cast<size_t>(header_bytes()));
  int rc = kel901(t, SYL_TSMP_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(block_bytes);
  if (capacity < 1) return DSUP_RAISE(323);
  int64_t need = 0;
  if ((rc = layout_bytes(capacity, flags, &need)) != 0) return rc;
  if (block_bytes < need) return DSUP_RAISE(387);
  t->flags = static_cast<uint16_t>(flags & (SYL_TSMP_CALLER | SYL_TSMP_ROW_LAYOUT | SYL_TSMP_INTERVAL |
                                            SYL_TSMP_GIVEN_TARGET | SYL_TSMP_SHARED));
  const bool shared = (flags & SYL_TSMP_SHARED) != 0;
  t->capacity = capacity;
  const int64_t array = static_cast<int64_t>(kel731(static_cast<uint64_t>(capacity) * 8));
  int64_t at = header_bytes();
  auto lay = [&](uint32_t bit, int64_t *offset) {
    *offset = at;
    at += array;
    t->flags |= static_cast<uint16_t>(bit);
  };
  if (shared && !syl_tsmp_can_share(flags)) return DSUP_RAISE(388);
  if (flags & (SYL_TSMP_TARGET | SYL_TSMP_GIVEN_TARGET)) {
    if (shared) t->flags |= SYL_TSMP_TARGET;  // the node's
    else lay(SYL_TSMP_TARGET, &t->target_offset);
  }
  if (flags & SYL_TSMP_INPUT) lay(SYL_TSMP_INPUT, &t->input_offset);
  if (!shared) {
    t->weight_offset = at;
    at += array;
  }
  if (flags & SYL_TSMP_FREQ) t->flags |= SYL_TSMP_FREQ;
  if (flags & SYL_TSMP_FIFTH) lay(SYL_TSMP_FIFTH, &t->fifth_offset);
  if (flags & SYL_TSMP_TREATMENT) lay(SYL_TSMP_TREATMENT, &t->treatment_offset);
  t->array_count = array_count(t->flags);
  // The debug builds fill the arrays with rubbish, so that a reader of a row never stored shows.
  if (kFillArrays) std::memset(reinterpret_cast<char *>(t) + header_bytes(), 0xA5, static_cast<size_t>(at - header_bytes()));
  std::memset(reinterpret_cast<char *>(t) + at, 0, static_cast<size_t>(block_bytes - at));
  t->node_id = node_id;
  t->freq_position = (flags & SYL_TSMP_FREQ) ? freq_position : -1;
  t->treatment_position = (flags & SYL_TSMP_TREATMENT) ? treatment_position : -1;
  t->input_position = (flags & SYL_TSMP_INPUT) ? input_position : -1;
  t->target_position = (flags & SYL_TSMP_TARGET) ? target_position : -1;
  t->fifth_position = (flags & SYL_TSMP_FIFTH) ? fifth_position : -1;
  int32_t *positions[] = {&t->freq_position, &t->treatment_position, &t->input_position, &t->target_position,
                          &t->fifth_position};
  int32_t *columns[] = {&t->freq_column, &t->treatment_column, &t->input_column, &t->target_column,
                        &t->fifth_column};
  int32_t read = 0;
  for (int i = 0; i < 5; ++i) {
    if (*positions[i] < 1) *positions[i] = -1;
    else ++read;
    if (row_layout != 0) *columns[i] = *positions[i] - 1;  // -2 for an absent variable
    else *columns[i] = INT32_MIN;
  }
  t->variable_count = read;
  if (row_layout != 0) t->flags |= SYL_TSMP_ROW_LAYOUT;
  return 0;
}

int syl489(SylSampleTask *t, int32_t capacity, int32_t *positions, int32_t *variable_count, int32_t *array_count_out) {
  TSMP_CHECK(t);
  if (variable_count != nullptr) *variable_count = t->variable_count;
  if (array_count_out != nullptr) *array_count_out = t->array_count;
  if (capacity > 0 && positions != nullptr) {
    int32_t k = 0;
    for (int32_t p : {t->freq_position, t->target_position, t->input_position, t->fifth_position,
                      t->treatment_position})
      if (p >= 0 && k < capacity) positions[k++] = p;
  }
  return 0;
}

int syl495(SylSampleTask *t, int32_t, const int32_t *map) {
  TSMP_CHECK(t);
  if (t->freq_position > 0) t->freq_column = map[t->freq_position];
  if (t->treatment_position > 0) t->treatment_column = map[t->treatment_position];
  if (t->input_position > 0) t->input_column = map[t->input_position];
  if (t->target_position > 0) t->target_column = map[t->target_position];
  if (t->fifth_position > 0) t->fifth_column = map[t->fifth_position];
  return 0;
}

namespace {

int accumulate(SylSampleTask *t, const double *row, double multiplier, const double *given) {
  // Called for every row and sample of a pass: the tag is looked at here, the checked access only
  // raises the condition of a wrong one.
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG) TSMP_CHECK(t);
  // A row past the capacity would be written behind the block: refuse it.
  if (t->stored >= t->capacity) return DSUP_RAISE(388);
  unsorted(t);
  const int64_t n = t->stored;
  const double frequency = t->freq_position >= 0 && t->freq_column >= 0 ? row[t->freq_column] : 1.0;
  const double weight = frequency * multiplier;
  double target = 0.0;
  if (t->target_column >= 0) target = row[t->target_column];
  else if (t->flags & SYL_TSMP_GIVEN_TARGET) target = given != nullptr ? *given : SYL_TSMP_NO_TARGET;
  if (shares(t)) {
    // The node's first sample to store the row writes its weight and target; the others find them.
    SylSampleShared *s = links(t)->shared;
    if (s == nullptr || s->stored < n) return DSUP_RAISE(387);
    if (s->stored == n) {
      s->weights[n] = weight;
      if (t->flags & SYL_TSMP_TARGET) s->targets[n] = target;
      ++s->stored;
    } else if (syl_tsmp_check_shared && (std::memcmp(&s->weights[n], &weight, 8) != 0 ||
                               ((t->flags & SYL_TSMP_TARGET) && std::memcmp(&s->targets[n], &target, 8) != 0))) {
      return dsup_named(DSUP_RAISE(387), "row %ld of node %d's samples differs between its inputs",
                        static_cast<long>(n), static_cast<int>(t->node_id));
    }
  } else {
    array_at(t, t->weight_offset)[n] = weight;
    if (t->target_offset != 0) array_at(t, t->target_offset)[n] = target;
  }
  // A laid-out array without a column holds 0 in every row stored (the arrays are not cleared).
  auto put = [&](int64_t offset, int32_t column) {
    if (offset != 0) array_at(t, offset)[n] = column >= 0 ? row[column] : 0.0;
  };
  put(t->treatment_offset, t->treatment_column);
  put(t->input_offset, t->input_column);
  put(t->fifth_offset, t->fifth_column);
  ++t->stored;
  ++t->size;
  return 0;
}

}  // namespace

namespace {

// The weights and targets of rows picked[0 .. take - 1] (multiplier i: multipliers[i], or
// `multiplier` for all), into w[0 ..] and y[0 ..] (y null: no targets).
void store_weights_targets(const SylSampleTask *t, double *w, double *y, const double *rows, int64_t stride,
                           const int32_t *picked, int64_t take, double multiplier, const double *multipliers,
                           const double *targets, const double *frequencies) {
  if (t->freq_position >= 0 && t->freq_column >= 0) {
    const int32_t f = t->freq_column;
    if (frequencies != nullptr && multipliers != nullptr)
      for (int64_t i = 0; i < take; ++i) w[i] = frequencies[picked[i]] * multipliers[i];
    else if (frequencies != nullptr)
      for (int64_t i = 0; i < take; ++i) w[i] = frequencies[picked[i]] * multiplier;
    else if (multipliers != nullptr)
      for (int64_t i = 0; i < take; ++i) w[i] = rows[picked[i] * stride + f] * multipliers[i];
    else
      for (int64_t i = 0; i < take; ++i) w[i] = rows[picked[i] * stride + f] * multiplier;
  } else if (multipliers != nullptr) {
    for (int64_t i = 0; i < take; ++i) w[i] = 1.0 * multipliers[i];
  } else {
    const double weight = 1.0 * multiplier;
    for (int64_t i = 0; i < take; ++i) w[i] = weight;
  }
  if (y == nullptr) return;
  if (t->target_column < 0 && (t->flags & SYL_TSMP_GIVEN_TARGET)) {
    for (int64_t i = 0; i < take; ++i) y[i] = SYL_TSMP_NO_TARGET;
  } else if (targets != nullptr && t->target_column >= 0) {
    for (int64_t i = 0; i < take; ++i) y[i] = targets[picked[i]];
  } else if (t->target_column < 0) {
    std::fill(y, y + take, 0.0);
  } else {
    for (int64_t i = 0; i < take; ++i) y[i] = rows[picked[i] * stride + t->target_column];
  }
}

// The rows another sample of the node stored before: the debug builds check that this sample would
// have stored the same weights and targets (the samples of a node are fed the same rows).
int check_shared(const SylSampleTask *t, const SylSampleShared *s, int64_t n, const double *rows, int64_t stride,
                 const int32_t *picked, int64_t take, double multiplier, const double *multipliers,
                 const double *targets, const double *frequencies) {
  constexpr int64_t kStep = 256;
  double w[kStep], y[kStep];
  const bool with_targets = (t->flags & SYL_TSMP_TARGET) != 0;
  for (int64_t i = 0; i < take; i += kStep) {
    const int64_t m = std::min(kStep, take - i);
    store_weights_targets(t, w, with_targets ? y : nullptr, rows, stride, picked + i, m, multiplier,
                          multipliers != nullptr ? multipliers + i : nullptr, targets, frequencies);
    if (std::memcmp(w, s->weights + n + i, static_cast<size_t>(m) * 8) != 0 ||
        (with_targets && std::memcmp(y, s->targets + n + i, static_cast<size_t>(m) * 8) != 0))
      return dsup_named(DSUP_RAISE(387), "rows %ld to %ld of node %d's samples differ between its inputs",
                        static_cast<long>(n + i), static_cast<long>(n + i + m - 1), static_cast<int>(t->node_id));
  }
  return 0;
}

}  // namespace

namespace {

// The first steps of storing `count` rows in t (see syl_tsmp_accumulate_rows): the checks, and the
// weights and targets (written, or in the debug builds checked against those another sample of the
// node wrote); *take: the rows the arrays have room for.  Nothing is written when it fails.
int store_first(SylSampleTask *t, const double *rows, int64_t stride, const int32_t *picked, int64_t count,
                double multiplier, const double *multipliers, const double *targets, const double *frequencies,
                int64_t *take) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG) TSMP_CHECK(t);
  const int64_t n = t->stored;
  // The rows up to the capacity are stored as one by one; the first past it is refused.
  *take = std::min<int64_t>(count, std::max<int64_t>(t->capacity - n, 0));
  if (shares(t)) {
    // The node's first sample to store the rows writes their weights and targets; the others
    // find them written.
    SylSampleShared *s = links(t)->shared;
    if (s == nullptr || s->stored < n || (s->stored > n && s->stored < n + *take)) return DSUP_RAISE(387);
    if (s->stored == n) {
      store_weights_targets(t, s->weights + n, (t->flags & SYL_TSMP_TARGET) ? s->targets + n : nullptr, rows, stride,
                            picked, *take, multiplier, multipliers, targets, frequencies);
      s->stored = n + *take;
    } else if (syl_tsmp_check_shared) {
      const int rc = check_shared(t, s, n, rows, stride, picked, *take, multiplier, multipliers, targets, frequencies);
      if (rc != 0) return rc;
    }
  } else {
    store_weights_targets(t, array_at(t, t->weight_offset) + n,
                          t->target_offset != 0 ? array_at(t, t->target_offset) + n : nullptr, rows, stride, picked,
                          *take, multiplier, multipliers, targets, frequencies);
  }
  return 0;
}

// Inputs a[0 .. G - 1] of the picked rows from their columns c[], row after row: a row's values
// for the G inputs are read together, from the one or two lines that hold them.
template <int G>
void fill_inputs_by_row(double *const *a, const int32_t *c, const double *rows, int64_t stride, const int32_t *picked,
                        int64_t take) {
  double *to[G];
  const double *from[G];
  int32_t last = 0;
  for (int g = 0; g < G; ++g) {
    to[g] = a[g];
    from[g] = rows + c[g];
    last = std::max(last, c[g]);
  }
  // The node's samples read the same rows one group of inputs after another: the line of the inputs
  // a few samples on is asked for some rows ahead, while this group waits for its own.
  constexpr int64_t kAhead = 16;
  const int64_t next = std::min<int64_t>(last + 8, stride - 1);
  int64_t i = 0;
  for (; i + kAhead < take; ++i) {
    __builtin_prefetch(rows + picked[i + kAhead] * stride + next);
    const int64_t at = picked[i] * stride;
    for (int g = 0; g < G; ++g) to[g][i] = from[g][at];
  }
  for (; i < take; ++i) {
    const int64_t at = picked[i] * stride;
    for (int g = 0; g < G; ++g) to[g][i] = from[g][at];
  }
}

// Array a[0 .. take - 1] from the column of the picked rows (0 without a column).
void fill_column(double *a, int32_t column, const double *rows, int64_t stride, const int32_t *picked,
                 int64_t take) {
  if (column < 0) std::fill(a, a + take, 0.0);
  else fill_inputs_by_row<1>(&a, &column, rows, stride, picked, take);
}

void stored_more(SylSampleTask *t, int64_t take) {
  t->stored += take;
  t->size += take;
}

}  // namespace

int syl_tsmp_accumulate_rows(SylSampleTask *t, const double *rows, int32_t values_per_row, const int32_t *picked,
                             int64_t count, double multiplier, const double *multipliers, const double *targets,
                             const double *frequencies) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG) TSMP_CHECK(t);
  if (count <= 0) return 0;
  unsorted(t);
  const int64_t n = t->stored;
  const int64_t stride = values_per_row;
  int64_t take = 0;
  const int rc = store_first(t, rows, stride, picked, count, multiplier, multipliers, targets, frequencies, &take);
  if (rc != 0) return rc;
  // One array at a time, each filled from the picked rows in their order.
  // A laid-out array without a column holds 0 in every row stored (the arrays are not cleared).
  if (t->treatment_offset != 0) fill_column(array_at(t, t->treatment_offset) + n, t->treatment_column, rows, stride, picked, take);
  if (t->input_offset != 0) fill_column(array_at(t, t->input_offset) + n, t->input_column, rows, stride, picked, take);
  if (t->fifth_offset != 0) fill_column(array_at(t, t->fifth_offset) + n, t->fifth_column, rows, stride, picked, take);
  stored_more(t, take);
  return take < count ? DSUP_RAISE(388) : 0;
}

bool syl_tsmp_fills_input_alone(const SylSampleTask *t, int64_t count) {
  return t != nullptr && t->header.type_tag == SYL_TSMP_TAG && count > 0 && t->stored >= 0 &&
         count <= t->capacity - t->stored && t->input_offset != 0 && t->input_column >= 0 &&
         t->treatment_offset == 0 && t->fifth_offset == 0;
}

int32_t syl_tsmp_fill_group = 4;

int syl_tsmp_accumulate_inputs(SylSampleTask *const *ts, int32_t k, const double *rows, int32_t values_per_row,
                               const int32_t *picked, int64_t count, double multiplier, const double *multipliers,
                               const double *targets, const double *frequencies, int32_t *failed) {
  if (failed != nullptr) *failed = k;
  if (k <= 0 || count <= 0) return 0;
  const int64_t stride = values_per_row;
  // The samples' first steps in their order, up to the first that fails; then the inputs of those
  // before it, a few samples at a time.
  int rc = 0;
  int32_t ready = 0;
  for (; ready < k; ++ready) {
    SylSampleTask *t = ts[ready];
    if (!syl_tsmp_fills_input_alone(t, count)) {
      rc = DSUP_RAISE(387);
      break;
    }
    unsorted(t);
    int64_t take = 0;
    if ((rc = store_first(t, rows, stride, picked, count, multiplier, multipliers, targets, frequencies, &take)) != 0)
      break;
  }
  constexpr int32_t kMost = 8;
  double *a[kMost];
  int32_t c[kMost];
  const int32_t group = std::clamp(syl_tsmp_fill_group, 1, kMost);
  for (int32_t j = 0; j < ready; j += group) {
    const int32_t m = std::min(group, ready - j);
    for (int32_t g = 0; g < m; ++g) {
      a[g] = array_at(ts[j + g], ts[j + g]->input_offset) + ts[j + g]->stored;
      c[g] = ts[j + g]->input_column;
    }
    switch (m) {
      case 1: fill_inputs_by_row<1>(a, c, rows, stride, picked, count); break;
      case 2: fill_inputs_by_row<2>(a, c, rows, stride, picked, count); break;
      case 3: fill_inputs_by_row<3>(a, c, rows, stride, picked, count); break;
      case 4: fill_inputs_by_row<4>(a, c, rows, stride, picked, count); break;
      case 5: fill_inputs_by_row<5>(a, c, rows, stride, picked, count); break;
      case 6: fill_inputs_by_row<6>(a, c, rows, stride, picked, count); break;
      case 7: fill_inputs_by_row<7>(a, c, rows, stride, picked, count); break;
      default: fill_inputs_by_row<8>(a, c, rows, stride, picked, count); break;
    }
    for (int32_t g = 0; g < m; ++g) stored_more(ts[j + g], count);
  }
  if (rc != 0 && failed != nullptr) *failed = ready;
  return rc;
}

namespace {

int copy_sample(const SylSampleTask *t, void *to, int64_t room, bool input_later) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG) TSMP_CHECK(const_cast<SylSampleTask *>(t));
  const auto bytes = static_cast<int64_t>(t->header.byte_length);
  if (to == nullptr || room < bytes) return DSUP_RAISE(387);
  const auto *from = reinterpret_cast<const char *>(t);
  auto *into = static_cast<char *>(to);
  const int64_t array = static_cast<int64_t>(kel731(static_cast<uint64_t>(t->capacity) * 8));
  const int64_t rows = std::clamp<int64_t>(t->stored, 0, t->capacity);
  int64_t behind = header_bytes();
  std::memcpy(into, from, static_cast<size_t>(behind));
  // The input's rows left behind: the first word of the copy's input array names the rows to take.
  const bool later = input_later && t->input_offset != 0 && rows > 0;
  for (int64_t off : {t->weight_offset, t->target_offset, t->input_offset, t->treatment_offset, t->fifth_offset}) {
    if (off == 0) continue;
    if (later && off == t->input_offset) {
      const double *source = reinterpret_cast<const double *>(from + off);
      std::memcpy(into + off, &source, sizeof source);
    } else {
      std::memcpy(into + off, from + off, static_cast<size_t>(rows * 8));
    }
    behind = std::max(behind, off + array);
  }
  if (bytes > behind) std::memcpy(into + behind, from + behind, static_cast<size_t>(bytes - behind));
  auto *copy = static_cast<SylSampleTask *>(to);
  // Sorted input rows kept in the views stay with the sample: the copy's are the rows as they came.
  if (copy->flags & (SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT))
    copy->flags &= static_cast<uint16_t>(~uint32_t{SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT | SYL_TSMP_ARRIVAL});
  if (later) copy->flags |= SYL_TSMP_INPUT_LATER;
  else copy->flags &= static_cast<uint16_t>(~uint32_t{SYL_TSMP_INPUT_LATER});
  return 0;
}

}  // namespace

int syl_tsmp_copy(const SylSampleTask *t, void *to, int64_t room) { return copy_sample(t, to, room, false); }

int syl_tsmp_copy_input_later(const SylSampleTask *t, void *to, int64_t room) {
  return copy_sample(t, to, room, true);
}

int syl480(SylSampleTask *t, int32_t, const double *row, double multiplier) {
  return accumulate(t, row, multiplier, nullptr);
}

int syl481(SylSampleTask *t, int32_t, const double *row, double multiplier, double target) {
  return accumulate(t, row, multiplier, &target);
}

int syl485(SylSampleTask *t) {
  TSMP_CHECK(t);
  return 0;
}

int syl484(SylSampleTask *t) {
  TSMP_CHECK(t);
  return 0;
}

double syl_tsmp_stored_weight(SylSampleTask *t) {
  const int64_t stored = t->stored;
  const double *w = weights_of(t);
  auto sum = [&]() {
    double held = 0;
    for (int64_t i = 0; i < stored; ++i) held += w != nullptr ? w[i] : 1.0;
    return held;
  };
  SylSampleShared *s = shares(t) ? links(t)->shared : nullptr;
  if (s == nullptr || w != s->weights || stored != s->stored) return sum();
  // The node's other samples (on other threads, too) find the same sum of the same rows.
  std::atomic_ref<int64_t> known(s->weight_rows);
  std::atomic_ref<double> weight(s->stored_weight);
  if (known.load(std::memory_order_acquire) == stored + 1) return weight.load(std::memory_order_relaxed);
  const double held = sum();
  weight.store(held, std::memory_order_relaxed);
  known.store(stored + 1, std::memory_order_release);
  return held;
}

int syl486(SylSampleTask *t, int64_t *size, double **weights, double **treatment, double **input, double **target,
           double **fifth) {
  TSMP_CHECK(t);
  int rc = 0;
  if (size != nullptr) *size = t->size;
  if (weights != nullptr) *weights = weights_of(t);
  if (input != nullptr) {
    // A copy whose input's rows were left as they came reads them where they are (no reader
    // writes the rows it is given); any other copy takes them now.
    const double *source = input_source(t);
    if (t->flags & (SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT)) {
      *input = input_rows(t);
    } else if (source != nullptr && (t->flags & SYL_TSMP_AS_CAME)) {
      *input = const_cast<double *>(source);
    } else {
      input_now(t, source, 0);
      *input = array_at(t, t->input_offset);
    }
  }
  if (target != nullptr) *target = targets_of(t);
  if (treatment != nullptr && (*treatment = array_at(t, t->treatment_offset)) == nullptr) rc = 1;
  if (fifth != nullptr && (*fifth = array_at(t, t->fifth_offset)) == nullptr) rc = 1;
  return rc;
}

const double *syl_tsmp_input_rows(SylSampleTask *t) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG) return nullptr;
  const double *source = input_source(t);
  return source != nullptr ? source : input_rows(t);
}

int syl487(SylSampleTask *t, int32_t *node_id, int32_t *input_position, int64_t *size, int64_t *stored,
           uint32_t *flags) {
  TSMP_CHECK(t);
  if (node_id != nullptr) *node_id = t->node_id;
  if (input_position != nullptr) *input_position = t->input_position;
  if (size != nullptr) *size = t->size;
  if (stored != nullptr) *stored = t->stored;
  if (flags != nullptr) *flags = t->flags & 0x1FFu;
  return 0;
}

int syl488(SylSampleTask *t, int32_t *freq_position, int32_t *input_position, int32_t *target_position,
           int32_t *fifth_position, int32_t *treatment_position) {
  TSMP_CHECK(t);
  if (freq_position != nullptr) *freq_position = t->freq_position;
  if (input_position != nullptr) *input_position = t->input_position;
  if (target_position != nullptr) *target_position = t->target_position;
  if (fifth_position != nullptr) *fifth_position = t->fifth_position;
  if (treatment_position != nullptr) *treatment_position = t->treatment_position;
  return 0;
}

int syl493(SylSampleTask *t, int64_t size) {
  TSMP_CHECK(t);
  // A size beyond the rows stored would let the searches read rows that were never written.
  if (size < 0 || size > t->stored) return DSUP_RAISE(388);
  unsorted(t);
  t->size = size;
  return 0;
}

int syl494(SylSampleTask *t, int32_t *caller_bit, int32_t *row_layout) {
  TSMP_CHECK(t);
  if (caller_bit != nullptr) *caller_bit = (t->flags & SYL_TSMP_CALLER) ? 1 : 0;
  if (row_layout != nullptr) *row_layout = (t->flags & SYL_TSMP_ROW_LAYOUT) ? 1 : 0;
  return 0;
}

namespace {

// The rows of arrays a[1 .. count - 1] put in the places that order gives (order[i]: the row that
// goes to place i, the arrays' own rows numbered from 0), through a pool array of n doubles.
int follow_order(KelContext *ctx, const Carried &c, const double *order, int64_t n) {
  if (n < 1 || c.n < 2) return 0;
  auto *held = static_cast<double *>(syl_rday_take_unzeroed(ctx, n * 8));
  if (held == nullptr) return -374;
  for (int k = 1; k < c.n; ++k) {
    double *a = c.a[k];
    for (int64_t i = 0; i < n; ++i) held[i] = a[static_cast<int64_t>(order[i])];
    std::memcpy(a, held, static_cast<size_t>(n) * 8);
  }
  syl_rday_give(ctx, held);
  return 0;
}

// Whether the entries a[0 .. n - 1] all have the bits of the first, looked at eight at a time.
bool all_alike(const double *a, int64_t n) {
  uint64_t first;
  std::memcpy(&first, a, 8);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t block[8], differ = 0;
    std::memcpy(block, a + i, sizeof block);
    for (uint64_t u : block) differ |= u ^ first;
    if (differ != 0) return false;
  }
  for (; i < n; ++i)
    if (std::memcmp(&a[i], &first, 8) != 0) return false;
  return true;
}

// Whether the shared weights of the rows stored so far are all alike, found once for the node's
// samples: its other samples ask the same of the same rows (and, on other threads, find the same).
bool shared_weights_alike(SylSampleShared *s) {
  const int64_t stored = s->stored;
  std::atomic_ref<int64_t> known(s->alike_rows);
  const int64_t was = known.load(std::memory_order_relaxed);
  if (was == stored + 1) return true;
  if (was == -(stored + 1)) return false;
  const bool alike = stored > 0 && all_alike(s->weights, stored);
  known.store(alike ? stored + 1 : -(stored + 1), std::memory_order_relaxed);
  return alike;
}

// Arrays of other rows gathered by the sort's order as well: to[k][i] = from[k][order[i]] for the n
// rows sorted.
struct Follow {
  const double *from[2] = {};
  double *to[2] = {};
  int n = 0;
};

// The carried arrays (the keys first, read from `keys`: the first array, or the rows a copy takes
// its input from, which are then gathered into it) sorted by the keys, missing values behind when part, every
// set of equal keys and the missing rows in the order the rows came; order[i] receives the row that
// goes to place i.  The order is found first, without moving a row, and each array then gathers its
// rows once (and each of `follow` its own, when the sort is done).  *done false when the keys cannot
// be sorted that way (a key that is not a number and not missing): nothing has moved then, and the
// caller sorts as before.  *stays: every row stood where it came, and `follow` was left unwritten
// (its arrays are the rows' own as they are).  keys_to (n rows, or null): the keys of the first
// array are gathered there instead, the first array left as it came.  -374 when the pool refuses
// the work rows.
int sort_keeping_arrival(KelContext *ctx, int64_t n, const Carried &c, const double *keys, double *order, bool part,
                         int64_t *moved, bool *done, bool *stays, const Follow &follow, double *keys_to) {
  *moved = 0;
  *done = false;
  *stays = false;
  if (n < 1 || n > int64_t{UINT32_MAX}) return 0;
  // Every word of the work rows is written before it is read; the rows' places take the last third.
  auto *work = static_cast<uint64_t *>(syl_rday_take_unzeroed(ctx, kel_sort_keep_ties_words(n) * 8));
  if (work == nullptr) return -374;
  auto *rows = reinterpret_cast<uint32_t *>(work + 2 * n);
  const int rc = kel_sort_rows_keep_ties(n, keys, part, rows, work, moved);
  if (rc == 1) {
    syl_rday_give(ctx, work);
    *moved = 0;
    return 0;
  }
  if (rc == 2) {
    for (int64_t i = 0; i < n; ++i) order[i] = static_cast<double>(i);
    *stays = true;
  } else {
    kel_rows_as_doubles(n, rows, order);
    auto *held = reinterpret_cast<double *>(work);
    // Keys read from elsewhere (a copy's source) are gathered into their array at once, keys
    // wanted apart into their place (rather than through the work rows and back).
    const bool keys_gathered = keys != c.a[0] || keys_to != nullptr;
    if (keys_gathered) kel_gather_rows(n, rows, keys, keys_to != nullptr ? keys_to : c.a[0]);
    for (int k = keys_gathered ? 1 : 0; k < c.n; ++k) {
      double *a = c.a[k];
      // An array whose entries are all alike (a weight of 1 on every row) stays as it is; the keys
      // are not, as they are not in order.
      if (k > 0 && all_alike(a, n)) continue;
      kel_gather_rows(n, rows, a, held);
      std::memcpy(a, held, static_cast<size_t>(n) * 8);
    }
    for (int k = 0; k < follow.n; ++k) kel_gather_rows(n, rows, follow.from[k], follow.to[k]);
  }
  syl_rday_give(ctx, work);
  *done = true;
  return 0;
}

}  // namespace

int syl491(KelContext *ctx, SylSampleTask *t, int64_t *size_before, int64_t *known_out, int64_t *usable_out,
           int32_t *levels_out, int32_t *levels2_out) {
  TSMP_CHECK(t);
  if (shares(t)) return DSUP_RAISE(388);  // its weights and targets follow the order
  return syl_tsmp_sort_with_order(ctx, t, nullptr, size_before, known_out, usable_out, levels_out, levels2_out);
}

int syl_tsmp_sort_with_order(KelContext *ctx, SylSampleTask *t, double *order, int64_t *size_before,
                             int64_t *known_out, int64_t *usable_out, int32_t *levels_out, int32_t *levels2_out) {
  return syl_tsmp_sort_for_search(ctx, t, order, false, size_before, known_out, usable_out, levels_out, levels2_out);
}

namespace {

// The four counts a code of syl_tsmp_count_codes, rows i .. n - 1 one by one into counts[k] in turn;
// bad: a value is not a whole number from +0 up to the few codes.
template <int kCodes>
void count_codes_from(const double *x, int64_t i, int64_t n, int64_t (*counts)[kCodes], bool *bad_io) {
  bool bad = *bad_io;
  auto count = [&](int k, double v) {
    const bool code = v >= 0.0 && v < kCodes;
    const double c = code ? v : 0.0;
    const auto level = static_cast<int32_t>(c);
    bad |= !code || std::signbit(v) || static_cast<double>(level) != c;
    ++counts[k][level];
  };
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) count(k, x[i + k]);
  for (; i < n; ++i) count(0, x[i]);
  *bad_io = bad;
}

#if defined(__x86_64__)
// The same counts four rows at a time by AVX2 (row i + k into counts[k]), the tests of the rows in
// the lanes of a vector: a value outside [+0, the few codes) (or not a number), a value whose
// truncation differs from it, and any sign bit set are bad; such a value counts as code 0, as
// one by one.  The rows the groups of four leave, one by one.  The rows' end.
template <int kCodes>
__attribute__((target("avx2"))) int64_t count_codes_avx2(const double *x, int64_t n, int64_t (*counts)[kCodes],
                                                          bool *bad_io) {
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(kCodes);
  __m256d wrong = _mm256_setzero_pd(), signs = _mm256_setzero_pd();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m256d code = _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, top, _CMP_LT_OQ));
    const __m256d c = _mm256_and_pd(v, code);
    const __m128i level = _mm256_cvttpd_epi32(c);
    const __m256d back = _mm256_cvtepi32_pd(level);
    wrong = _mm256_or_pd(wrong, _mm256_or_pd(_mm256_andnot_pd(code, _mm256_castsi256_pd(_mm256_set1_epi32(-1))),
                                             _mm256_cmp_pd(back, c, _CMP_NEQ_UQ)));
    signs = _mm256_or_pd(signs, v);
    ++counts[0][_mm_cvtsi128_si32(level)];
    ++counts[1][_mm_extract_epi32(level, 1)];
    ++counts[2][_mm_extract_epi32(level, 2)];
    ++counts[3][_mm_extract_epi32(level, 3)];
  }
  if (_mm256_movemask_pd(wrong) != 0 || _mm256_movemask_pd(signs) != 0) *bad_io = true;
  return i;
}
#endif

}  // namespace

void syl_tsmp_count_codes(const double *x, int64_t n, SylCodeRows *out) {
  // Four counts a code, taken in turn, so that a row need not wait for the one before it to be
  // counted (the levels of a node come mostly one after the other; the counts are whole numbers).
  constexpr int kCodes = SYL_TSMP_FEW_CODES;
  int64_t counts[4][kCodes] = {};
  bool bad = false;
  int64_t i = 0;
#if defined(__x86_64__)
  if (kel_cpu_avx2() && syl_tsmp_base_lanes == 0) i = count_codes_avx2<kCodes>(x, n, counts, &bad);
#endif
  count_codes_from<kCodes>(x, i, n, counts, &bad);
  out->x = x;
  out->n = n;
  out->whole = !bad;
  for (int v = 0; v < kCodes; ++v) out->rows[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
}

namespace {

constexpr int kFewLevels = SYL_TSMP_FEW_CODES;

// order[i] = i for the n rows, four running numbers at a time (whole numbers: exact).
void rows_in_turn(double *order, int64_t n) {
  double a = 0.0, b = 1.0, c = 2.0, d = 3.0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    order[i] = a;
    order[i + 1] = b;
    order[i + 2] = c;
    order[i + 3] = d;
    a += 4.0;
    b += 4.0;
    c += 4.0;
    d += 4.0;
  }
  for (; i < n; ++i) order[i] = static_cast<double>(i);
}

// The levels of a nominal input whose missing values take part in the search, counted on rows in
// the order they came, as the sort's level loop finds them on the sorted rows: the codes must be
// whole numbers from +0 up to kFewLevels - 1.  pooled[v]: the level is pooled into the missing one.
// false when a code is not such a number.  counted: the rows' codes counted already, or nullptr.
bool count_levels_as_came(const double *x, int64_t n, const SylCodeRows *counted, int32_t minimum, bool *pooled,
                          int32_t *kept) {
  SylCodeRows own;
  if (counted == nullptr || counted->x != x || counted->n != n) {
    syl_tsmp_count_codes(x, n, &own);
    counted = &own;
  }
  if (!counted->whole) return false;
  const int64_t *rows = counted->rows;
  // The sorted levels in turn: a first level of code 0 is the missing one; a level of fewer rows
  // than the minimum is pooled into it (which counts once); any other level is kept.
  bool has_missing = false;
  *kept = 0;
  for (int32_t v = 0; v < kFewLevels; ++v) {
    pooled[v] = false;
    if (rows[v] == 0) continue;
    if (v == 0) {
      has_missing = true;
      ++*kept;
    } else if (minimum > 1 && rows[v] < minimum) {
      pooled[v] = true;
      if (!has_missing) {
        has_missing = true;
        ++*kept;
      }
    } else {
      ++*kept;
    }
  }
  return true;
}

}  // namespace

namespace {

// Out: the caller's arrays an interval input's sorted rows and targets may be gathered into (see
// syl_tsmp_sort_for_search_into), and whether they were.
struct SortOut {
  double *input = nullptr, *target = nullptr;
  bool into = false;
};

// counted: the codes of the sample's input rows counted already, or nullptr (see
// syl_tsmp_sort_for_search_counted); out: see SortOut, or nullptr.
int sort_for_search(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came, const SylCodeRows *counted,
                    int64_t *size_before, int64_t *known_out, int64_t *usable_out, int32_t *levels_out,
                    int32_t *levels2_out, SortOut *out) {
  TSMP_CHECK(t);
  if (t->input_offset == 0 || t->input_position < 1) return DSUP_RAISE(388);
  // Shared weights and targets stay as the rows came (the node's other samples read them): the
  // sort gathers this sample's through the order, once.
  const bool gathers = shares(t);
  if (gathers && (order == nullptr || links(t)->views == nullptr || links(t)->shared == nullptr ||
                  (t->flags & SYL_TSMP_SORTED)))
    return DSUP_RAISE(388);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  int32_t level = 0, policy = 0;
  if ((rc = kel668(ctx->variable_set, t->input_position, &level)) != 0) return traced(rc);
  rc = kel659(ctx->variable_set, t->input_position, &policy, nullptr);
  if (rc == 1) policy = g->missing_policy;
  else if (rc != 0) return traced(rc);
  const bool nominal = level == 0;
  if (nominal && (policy == 6 || policy == 7)) policy = 2;  // first or last branch: ordered inputs only
  unsorted(t);
  const int64_t n = t->size;
  // A copy's input rows left behind are gathered from where they are by the sort that gives the
  // order (an interval input's); any other path takes them first.
  const double *source = input_source(t);
  // A nominal input whose missing values take part in the search, its weights alike on every row:
  // the search puts the rows in the order they came and sorts them itself, and the sums over the
  // rows (of weights alike) are the same in any order, so the rows may stay as they came, only
  // their levels counted and the small ones pooled.
  const bool as_came = levels_as_came && nominal && policy == 2 && order != nullptr && n > 0 &&
                       n <= int64_t{UINT32_MAX} && t->treatment_offset == 0 && t->fifth_offset == 0;
  if (source != nullptr && ((nominal && !as_came) || order == nullptr)) {
    input_now(t, source, 0);
    source = nullptr;
  }
  Carried c = carried(t);
  double *x = c.a[0];
  // The weights and targets of shared rows, in the order the rows now stand: row i came as row
  // order[i]; the stored rows behind the size in use stay where they are.  An interval input's
  // rows move no more once sorted: the sort gathers its first n rows itself (`followed`).
  Follow follow;
  bool followed = false, alike = false;
  double *w = nullptr, *y = nullptr;
  if (gathers) {
    Links *l = links(t);
    SylSampleShared *s = l->shared;
    w = l->views;
    y = l->views + std::max<int64_t>(t->stored, 1);
    alike = shared_weights_alike(s);
    if (!nominal) {
      if (!alike) {
        follow.from[follow.n] = s->weights;
        follow.to[follow.n++] = w;
      }
      if (t->flags & SYL_TSMP_TARGET) {
        follow.from[follow.n] = s->targets;
        follow.to[follow.n++] = y;
      }
    }
  }
  // The caller's arrays take the sorted input and targets where nothing else would be written to
  // them: rows gathered by the sort alone (none stored behind the size, none read from elsewhere).
  const bool out_ok = out != nullptr && out->input != nullptr && out->target != nullptr && gathers && !nominal &&
                      alike && (t->flags & SYL_TSMP_TARGET) && source == nullptr && n > 0 && n == t->stored;
  if (out_ok) follow.to[follow.n - 1] = out->target;
  // stays: the sort moved no row, so the shared weights and targets are the sample's own as they
  // are, read in place rather than copied into the views.  (A nominal input's rows left as they
  // came still copy theirs: read in place there, the interval inputs' gathers that follow took
  // longer.)
  auto gather = [&](bool stays) {
    if (!gathers) return;
    Links *l = links(t);
    const SylSampleShared *s = l->shared;
    const int64_t stored = t->stored;
    const int64_t from = followed ? n : 0;
    if (stays) {
      l->weights = s->weights;
      if (t->flags & SYL_TSMP_TARGET) l->targets = s->targets;
    } else if (alike) {
      l->weights = s->weights;  // a weight of 1 on every row, for one: the same in any order
    } else {
      kel_gather_by_order(n - from, order + from, s->weights, w + from);
      for (int64_t i = n; i < stored; ++i) w[i] = s->weights[i];
      l->weights = w;
    }
    if ((t->flags & SYL_TSMP_TARGET) && !stays) {
      kel_gather_by_order(n - from, order + from, s->targets, y + from);
      for (int64_t i = n; i < stored; ++i) y[i] = s->targets[i];
      l->targets = y;
    }
    t->flags |= SYL_TSMP_SORTED;
  };
  // A copy's rows left behind are counted where they are, and read there by the search unless a
  // small level is pooled (which writes the copy's own rows).
  if (as_came && (gathers ? alike : all_alike(array_at(t, t->weight_offset), t->stored))) {
    bool pooled[kFewLevels];
    int32_t kept = 0;
    if (count_levels_as_came(source != nullptr ? source : x, n, counted, g->minimum_category_size, pooled, &kept)) {
      rows_in_turn(order, n);
      if (std::find(pooled, pooled + kFewLevels, true) != pooled + kFewLevels) {
        input_now(t, source, 0);
        for (int64_t i = 0; i < n; ++i)
          if (pooled[static_cast<int32_t>(x[i])]) x[i] = 0.0;
      }
      gather(false);
      t->flags |= SYL_TSMP_AS_CAME;
      if (size_before != nullptr) *size_before = n;
      if (known_out != nullptr) *known_out = n;
      if (usable_out != nullptr) *usable_out = n;
      if (levels_out != nullptr) *levels_out = kept;
      if (levels2_out != nullptr) *levels2_out = kept;
      return kept == 1 ? 56 : kept == 0 ? 55 : 0;
    }
  }
  if (source != nullptr && nominal) {
    input_now(t, source, 0);
    source = nullptr;
  }
  // With the order asked for, the sorts move only the input and the row numbers (where rows go
  // depends on the input values alone), and the other arrays follow the row numbers afterwards.
  Carried keyed;
  keyed.a[keyed.n++] = x;
  if (order != nullptr) keyed.a[keyed.n++] = order;
  const Carried &sorted = order != nullptr ? keyed : c;
  int64_t moved = 0;
  // With the row numbers, the missing values go behind in the order the rows came and the known
  // values are sorted keeping ties in that order: a place that depends on the values and the arrival
  // order alone (the arrays ride on the row numbers, so any order of ties is a sorted sample).
  bool ordered = false, stays = false;
  if (order != nullptr) {
    // A shared sample's own input rows, its weights alike on every row (read where they are, so the
    // views' weight half is not written): sorted into that half, the block's rows left as they came.
    double *apart = gathers && !nominal && alike && source == nullptr && n <= t->stored ? links(t)->views : nullptr;
    if (out_ok) apart = out->input;
    rc = sort_keeping_arrival(ctx, n, c, source != nullptr ? source : x, order, !(nominal && policy == 2), &moved,
                              &ordered, &stays, follow, apart);
    if (rc != 0) return rc;
    if (out_ok && ordered && !stays) {
      // The views' weight half is not read (the weights are the node's, alike): its first word
      // names the rows the input went to; the targets went to the caller's rows too.
      std::memcpy(links(t)->views, &apart, sizeof apart);
      t->flags |= SYL_TSMP_INPUT_OUT;
      y = out->target;
      out->into = true;
    } else if (!out_ok && apart != nullptr && ordered && !stays) {
      t->flags |= SYL_TSMP_INPUT_APART;
    }
    // The sort gathered the first n rows (or moved none, or could not sort): the rest are taken.
    if (source != nullptr) input_now(t, source, ordered && !stays ? n : 0);
    followed = ordered && follow.n > 0 && !stays;
    if (!ordered)
      for (int64_t i = 0; i < n; ++i) order[i] = static_cast<double>(i);
  }
  if (!ordered && !(nominal && policy == 2)) {
    rc = kel800(n, 2, x, sorted.n > 1 ? sorted.a[1] : nullptr, sorted.n > 2 ? sorted.a[2] : nullptr,
                sorted.n > 3 ? sorted.a[3] : nullptr, sorted.n > 4 ? sorted.a[4] : nullptr, &moved);
    if (rc != 0) return traced(rc);
  }
  const int64_t known = n - moved;
  int64_t usable = 0;
  int32_t levels = 0, levels2 = 0;
  auto report = [&](int code) {
    if (size_before != nullptr) *size_before = n;
    if (known_out != nullptr) *known_out = known;
    if (usable_out != nullptr) *usable_out = usable;
    if (levels_out != nullptr) *levels_out = levels;
    if (levels2_out != nullptr) *levels2_out = levels2;
    return code;
  };
  if (moved == n) {
    if (order != nullptr && !ordered && (rc = follow_order(ctx, c, order, n)) != 0) return rc;
    gather(stays);
    return report(54);
  }
  if (!ordered) {
    rc = kel805(known, x, sorted.n > 1 ? sorted.a[1] : nullptr, sorted.n > 2 ? sorted.a[2] : nullptr,
                sorted.n > 3 ? sorted.a[3] : nullptr, sorted.n > 4 ? sorted.a[4] : nullptr);
    if (rc != 0) return traced(rc);
  }
  if (order != nullptr) {
    if (!ordered && (rc = follow_order(ctx, c, order, n)) != 0) return rc;
    c.a[c.n++] = order;  // the row numbers move with the rows from here on
  }
  int code = 0;
  if (!nominal) {
    levels = INT32_MAX;
    levels2 = 0;
    usable = policy == 2 ? n : known;
  } else {
    const int32_t s = g->minimum_category_size;
    // The levels of the sorted rows: a row starts a new level when it lies more than 0.4 above the
    // level's first value (level numbers are whole numbers).
    int64_t front = 0;        // rows kept so far (at the front)
    int64_t missing_end = 0;  // end of the missing level's rows under policy 2
    bool has_missing = false;
    int32_t kept = 0;
    int64_t i = 0;
    while (i < known) {
      const double first = x[i];
      int64_t j = i + 1;
      while (j < known && !(x[j] - first > 0.4)) ++j;
      const int64_t rows = j - i;
      if (policy == 2) {
        if (i == 0 && first == 0.0) {
          has_missing = true;
          missing_end = j;
          ++kept;
        } else if (s > 1 && rows < s) {
          // Pooled into the missing level: moved next to its rows and coded 0.0.
          move_rows(c, missing_end, i, j);
          for (int64_t r = missing_end; r < missing_end + rows; ++r) x[r] = 0.0;
          missing_end += rows;
          if (!has_missing) {
            has_missing = true;
            ++kept;
          }
        } else {
          ++kept;
        }
      } else if (s > 1) {
        if (rows >= s) {
          move_rows(c, front, i, j);
          front += rows;
          ++kept;
        }
      } else {
        ++kept;
      }
      i = j;
    }
    levels = levels2 = kept;
    if (policy == 2) usable = n;
    else if (s > 1) usable = front;
    else usable = known;
    if (kept == 1) code = 56;
    else if (kept == 0) code = 55;
  }
  // A nominal input's pooled levels may have moved rows since the sort: the order says where.
  gather(stays && !nominal);
  if (code != 0) return report(code);
  if (usable < n) {
    t->size = usable;
    const double *w = weights_of(t);
    double total = 0;
    for (int64_t r = 0; r < usable; ++r) total += w[r];
    // The sizes count the node's observations: a drawn sample's weight is taken at the node's scale.
    double scale = 1.0;
    const int scaled = syl_tsmp_node_scale(ctx, t, &scale);
    if (scaled != 0) return scaled;
    total *= scale;
    if (total < g->split_size || total < 2.0 * g->leaf_size) return report(55);
  }
  // An interval input's rows in use sorted keeping ties in the order they came, the missing ones
  // behind in that order: the search takes them as they stand.
  if (ordered && !nominal) t->flags |= SYL_TSMP_ARRIVAL;
  return report(0);
}

}  // namespace

int syl_tsmp_sort_for_search(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came,
                             int64_t *size_before, int64_t *known_out, int64_t *usable_out, int32_t *levels_out,
                             int32_t *levels2_out) {
  return sort_for_search(ctx, t, order, levels_as_came, nullptr, size_before, known_out, usable_out, levels_out,
                         levels2_out, nullptr);
}

int syl_tsmp_sort_for_search_counted(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came,
                                     const SylCodeRows *counted, int64_t *size_before, int64_t *known_out,
                                     int64_t *usable_out, int32_t *levels_out, int32_t *levels2_out) {
  return sort_for_search(ctx, t, order, levels_as_came, counted, size_before, known_out, usable_out, levels_out,
                         levels2_out, nullptr);
}

double *syl_tsmp_out_scratch(SylSampleTask *t, int64_t n) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG || !(t->flags & SYL_TSMP_INPUT_OUT) || n < 1 ||
      n != t->stored)
    return nullptr;
  // The views hold 2 stored doubles, the first of which names the rows gathered out: the rest hold
  // 2 (n - 1) doubles.
  return links(t)->views + 1;
}

bool syl_tsmp_can_sort_into(SylSampleTask *t) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG || !shares(t) || !(t->flags & SYL_TSMP_TARGET)) return false;
  const Links *l = links(t);
  return l->shared != nullptr && t->size > 0 && t->size == t->stored && input_source(t) == nullptr &&
         shared_weights_alike(l->shared);
}

int syl_tsmp_sort_for_search_into(KelContext *ctx, SylSampleTask *t, double *order, bool levels_as_came,
                                  int64_t *size_before, int64_t *known, int64_t *usable, int32_t *levels,
                                  int32_t *levels2, double *input_to, double *target_to, bool *into) {
  SortOut out;
  out.input = input_to;
  out.target = target_to;
  const int rc =
      sort_for_search(ctx, t, order, levels_as_came, nullptr, size_before, known, usable, levels, levels2, &out);
  if (into != nullptr) *into = out.into;
  return rc;
}

int64_t syl_tsmp_as_came_rows(const SylSampleTask *t, const double *input) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG || !(t->flags & SYL_TSMP_AS_CAME) || input == nullptr)
    return -1;
  auto *own = const_cast<SylSampleTask *>(t);
  if (input != array_at(own, t->input_offset) && input != input_source(own)) return -1;
  return t->size;
}

int64_t syl_tsmp_arrival_rows(const SylSampleTask *t, const double *input) {
  if (t == nullptr || t->header.type_tag != SYL_TSMP_TAG || !(t->flags & SYL_TSMP_ARRIVAL) || input == nullptr ||
      input != input_rows(const_cast<SylSampleTask *>(t)))
    return -1;
  return t->size;
}

namespace {

// The two classes' weights of syl_tsmp_class_weights into s[0] and s[1] when every weight is a whole
// number in [0, 2^20] (or -0) and n is at most 2^31: every partial sum of any subset is then a whole
// number of at most 2^51, exact, so the sums taken four rows at a time in any order are the sums
// the row-by-row additions reach (and +0 where they add only zeros, as those do from +0).  A row's
// class is truncated(y): 0 for y in (-1, 1), 1 for y in [1, 2), none otherwise (NaN too).  false,
// s untouched, when some weight is not such a number.
// A weight the whole-number sums take: a whole number in [0, 2^20] (or -0); (v + 2^52) - 2^52
// rounds such a v to a whole number.
inline bool whole_weight(double v) { return v >= 0 && v <= 0x1p20 && (v + 0x1p52) - 0x1p52 == v; }

#if defined(__x86_64__)
bool whole_weights_of_two(const double *w, const double *y, int64_t n, double *s) {
  if (n > (int64_t{1} << 31)) return false;
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0),
                less_one = _mm_set1_pd(-1.0), top = _mm_set1_pd(0x1p20), big = _mm_set1_pd(0x1p52);
  __m128d a0 = zero, a1 = zero, b0 = zero, b1 = zero, whole = _mm_cmpeq_pd(zero, zero);
  // (v + 2^52) - 2^52 rounds v to a whole number for v in [0, 2^20].
  auto rows = [&](int64_t j, __m128d &c0, __m128d &c1) {
    const __m128d v = w != nullptr ? _mm_loadu_pd(w + j) : one, c = _mm_loadu_pd(y + j);
    whole = _mm_and_pd(whole, _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(v, zero), _mm_cmple_pd(v, top)),
                                         _mm_cmpeq_pd(_mm_sub_pd(_mm_add_pd(v, big), big), v)));
    c0 = _mm_add_pd(c0, _mm_and_pd(v, _mm_and_pd(_mm_cmpgt_pd(c, less_one), _mm_cmplt_pd(c, one))));
    c1 = _mm_add_pd(c1, _mm_and_pd(v, _mm_and_pd(_mm_cmpge_pd(c, one), _mm_cmplt_pd(c, two))));
  };
  int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    rows(j, a0, a1);
    rows(j + 2, b0, b1);
  }
  if (j + 2 <= n) {
    rows(j, a0, a1);
    j += 2;
  }
  double t0 = 0, t1 = 0;
  if (j < n) {
    const double v = w != nullptr ? w[j] : 1.0, c = y[j];
    if (!whole_weight(v)) return false;
    if (c > -1.0 && c < 1.0) t0 = v;
    else if (c >= 1.0 && c < 2.0) t1 = v;
  }
  if (_mm_movemask_pd(whole) != 3) return false;
  double c0[2], c1[2];
  _mm_storeu_pd(c0, _mm_add_pd(a0, b0));
  _mm_storeu_pd(c1, _mm_add_pd(a1, b1));
  s[0] += (c0[0] + c0[1]) + t0;
  s[1] += (c1[0] + c1[1]) + t1;
  return true;
}

// Rows j .. j + 3 of whole_weights_of_two_avx2: whether their weights are whole numbers in [0, 2^20]
// into whole, each class's into c0 and c1.
__attribute__((target("avx2"), always_inline)) inline void whole_quad(const double *w, const double *y, int64_t j,
                                                                      __m256d &whole, __m256d &c0, __m256d &c1) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0),
                less_one = _mm256_set1_pd(-1.0), top = _mm256_set1_pd(0x1p20), big = _mm256_set1_pd(0x1p52);
  const __m256d v = w != nullptr ? _mm256_loadu_pd(w + j) : one, c = _mm256_loadu_pd(y + j);
  const __m256d fits = _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, top, _CMP_LE_OQ));
  // (v + 2^52) - 2^52 rounds v to a whole number for v in [0, 2^20].
  whole = _mm256_and_pd(whole, _mm256_and_pd(fits, _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(v, big), big), v,
                                                                 _CMP_EQ_OQ)));
  const __m256d is0 = _mm256_and_pd(_mm256_cmp_pd(c, less_one, _CMP_GT_OQ), _mm256_cmp_pd(c, one, _CMP_LT_OQ));
  const __m256d is1 = _mm256_and_pd(_mm256_cmp_pd(c, one, _CMP_GE_OQ), _mm256_cmp_pd(c, two, _CMP_LT_OQ));
  c0 = _mm256_add_pd(c0, _mm256_and_pd(v, is0));
  c1 = _mm256_add_pd(c1, _mm256_and_pd(v, is1));
}

// whole_weights_of_two eight rows at a time, the same sums (exact in any order).
__attribute__((target("avx2"))) bool whole_weights_of_two_avx2(const double *w, const double *y, int64_t n,
                                                                double *s) {
  if (n > (int64_t{1} << 31)) return false;
  const __m256d zero = _mm256_setzero_pd();
  __m256d a0 = zero, a1 = zero, b0 = zero, b1 = zero, whole = _mm256_cmp_pd(zero, zero, _CMP_EQ_OQ);
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    whole_quad(w, y, j, whole, a0, a1);
    whole_quad(w, y, j + 4, whole, b0, b1);
  }
  double t0 = 0, t1 = 0;
  for (; j < n; ++j) {
    const double v = w != nullptr ? w[j] : 1.0, c = y[j];
    if (!whole_weight(v)) return false;
    if (c > -1.0 && c < 1.0) t0 += v;
    else if (c >= 1.0 && c < 2.0) t1 += v;
  }
  if (_mm256_movemask_pd(whole) != 15) return false;
  double c0[4], c1[4];
  _mm256_storeu_pd(c0, _mm256_add_pd(a0, b0));
  _mm256_storeu_pd(c1, _mm256_add_pd(a1, b1));
  s[0] += ((c0[0] + c0[1]) + (c0[2] + c0[3])) + t0;
  s[1] += ((c1[0] + c1[1]) + (c1[2] + c1[3])) + t1;
  return true;
}
#else
bool whole_weights_of_two(const double *, const double *, int64_t, double *) { return false; }
#endif

}  // namespace

int syl_tsmp_base_lanes = 0;

void syl_tsmp_class_weights(const double *w, const double *y, int64_t n, int32_t k, double *s) {
  if (k == 2 && s[0] == 0 && s[1] == 0 && !std::signbit(s[0]) && !std::signbit(s[1])) {
#if defined(__x86_64__)
    const bool wide = kel_cpu_avx2() && syl_tsmp_base_lanes == 0;
    if (wide ? whole_weights_of_two_avx2(w, y, n, s) : whole_weights_of_two(w, y, n, s)) return;
#endif
  }
  for (int64_t j = 0; j < n; ++j) {
    const int32_t c = truncated(y[j]);
    if (c >= 0 && c < k) s[c] += w != nullptr ? w[j] : 1.0;
  }
}

int syl492(KelContext *ctx, SylSampleTask *t, KelNode *node, int32_t k, double *factors, double *total) {
  TSMP_CHECK(t);
  void *descriptor = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
  if (rc != 0) return traced(rc);
  int32_t classes = 0;
  double *adjusted = nullptr, *priors = nullptr;
  const bool by_input = t->input_offset != 0;
  rc = kel506(static_cast<KelClassTarget *>(descriptor), &classes, nullptr, by_input ? &adjusted : nullptr,
              by_input ? nullptr : &priors, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  const double *start = by_input ? adjusted : priors;
  if (start == nullptr || k > classes) return DSUP_RAISE(388);
  for (int32_t c = 0; c < k; ++c) factors[c] = start[c];
  if (t->size == t->stored && k % 4 == 0) return 0;
  auto *s = static_cast<double *>(syl_rday_take(ctx, int64_t{k} * 8));
  if (s == nullptr) return -374;
  for (int32_t c = 0; c < k; ++c) s[c] = 0;
  const double *y = targets_of(t);
  rc = 0;
  if (y == nullptr) rc = DSUP_RAISE(388);
  else syl_tsmp_class_weights(weights_of(t), y, t->size, k, s);
  void *stats = nullptr;
  double *f = nullptr;
  if (rc == 0 && (rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats)) != 0) rc = traced(rc);
  if (rc == 0 && (rc = kel493(static_cast<KelClassNodeStats *>(stats), &f, nullptr, nullptr)) != 0) rc = traced(rc);
  if (rc == 0) {
    double X = 0, W = 0;
    for (int32_t c = 0; c < k; ++c) {
      X += s[c];
      W += f[c];
    }
    for (int32_t c = 0; c < k; ++c)
      factors[c] = s[c] > kTinyClassWeight ? factors[c] * (X / W) * f[c] / s[c] : 0.0;
    if (total != nullptr) *total = X;
  }
  syl_rday_give(ctx, s);
  return rc;
}
