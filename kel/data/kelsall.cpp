// The forest and boosting sampler (see kelsall.h).
#define DSUP_MODULE "kelsall"
#include "kel/data/kelsall.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/data/kelpar.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr int32_t kUnset32 = INT32_MIN;
constexpr int64_t kUnset64 = INT64_MIN;
constexpr uint8_t kUndecided = 15;
constexpr int kClasses = 11;
constexpr double kProbability[kClasses] = {0.3678,   0.3679,    0.184,   0.06125,  0.01531, 0.003067,
                                           0.0005042, 7.468e-05, 8.94e-06, 9.38e-07, 8e-08};
constexpr double kDeviation[kClasses] = {0.31, 0.47, 0.34, 0.2, 0.116, 0.055, 0.022, 0.009, 0.003, 0.001, 0.0003};

#define CHECKED(s)                                                                     \
  do {                                                                                 \
    if (kel_capsule_get_ptr((s), KEL_SAMPLER_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(390);                                                          \
  } while (0)

bool forest_kind(int32_t kind) { return kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST; }

int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Rounds half down: a fraction above 0.5 rounds up.
int64_t round_half_down(double v) {
  const double f = std::floor(v);
  return static_cast<int64_t>(f) + (v - f > 0.5 ? 1 : 0);
}
// Rounds half up.
int64_t round_half_up(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

int32_t maximum_frequency(int64_t n, int32_t scheme) {
  if (scheme >= 2 && scheme <= 10) return scheme;
  if (n <= 100) return 6;
  if (n <= 500) return 7;
  if (n <= 40000) return 8;
  if (n <= 100000) return 9;
  return 10;
}

template <typename T>
T *at(KelForestSampler *s, int64_t offset) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(s) + offset);
}

uint8_t *bytes_of(KelForestSampler *s) { return at<uint8_t>(s, s->off_bytes); }

int new_stream(KelForestSampler *s, uint64_t seed) {
  if (s->stream != nullptr) zrndfre(s->stream);
  s->stream = zrndalo(seed);
  if (s->stream == nullptr) return DSUP_RAISE(374);
  return 0;
}

// Quotas of the strata: q shared in proportion to the sizes, rounded, then corrected to sum to q.
void set_quotas(KelSallStratum *r, int32_t strata, int64_t n, int64_t q, const int64_t *sizes) {
  if (strata <= 1) {
    r[0] = {n, q, 0, 0};
    return;
  }
  int64_t sum = 0;
  for (int32_t i = 0; i < strata; ++i) {
    const int64_t size = sizes[i];
    r[i] = {size, 0, 0, 0};
    if (size <= 0) continue;
    const double share = static_cast<double>(q) * static_cast<double>(size) / static_cast<double>(n);
    r[i].quota = static_cast<int64_t>(share);
    if (share - static_cast<double>(r[i].quota) > 0.5) {
      r[i].quota += 1;
      r[i].taken = 1;  // rounded up
    }
    sum += r[i].quota;
  }
  for (int32_t i = 0; i < strata && sum != q; ++i) {
    if (r[i].size <= 0) continue;
    if (sum < q && r[i].taken == 0) {
      r[i].quota += 1;
      r[i].taken = 1;
      sum += 1;
    } else if (sum > q && r[i].taken != 0) {
      r[i].quota -= 1;
      sum -= 1;
    }
  }
  for (int32_t i = 0; i < strata; ++i) r[i].taken = 0;
}

// Class totals of one urn brought to the stratum size (steps of the count tables).
void fit_class_totals(int32_t *c, int32_t classes, int64_t size) {
  const double *p = kProbability;
  double sum_p = 0;
  int64_t total = 0;
  for (int32_t j = 0; j < classes; ++j) {
    sum_p += p[j];
    total += c[j];
  }
  const bool add = total < size;
  const int64_t t = add ? size - total : total - size;
  int64_t owed = t, carry = 0;
  for (int32_t j = classes - 1; j >= 0 && owed > 0; --j) {
    if (p[j] == 0) continue;
    const int64_t want = std::min(round_half_up(p[j] / sum_p * static_cast<double>(t)) + carry, owed);
    if (add) {
      c[j] += static_cast<int32_t>(want);
      owed -= want;
      carry = 0;
    } else {
      const int64_t take = std::max<int64_t>(0, std::min<int64_t>(want, c[j]));
      c[j] -= static_cast<int32_t>(take);
      owed -= take;
      carry = want - take;
    }
  }
  if (owed > 0 && add) {
    c[0] += static_cast<int32_t>(owed);
  } else {
    for (int32_t j = 0; j < classes && owed > 0; ++j) {
      const int64_t take = std::max<int64_t>(0, std::min<int64_t>(owed, c[j]));
      c[j] -= static_cast<int32_t>(take);
      owed -= take;
    }
  }
}

// Moves observations between neighbouring classes until the total frequency is the stratum size.
int fit_total_frequency(int32_t *c, int32_t classes, int64_t size) {
  int64_t s = 0;
  for (int32_t j = 0; j < classes; ++j) s += static_cast<int64_t>(j) * c[j];
  if (s > 2147483647) return DSUP_RAISE(387);
  if (s == size) return 0;
  const double n = static_cast<double>(size);
  double excess = 0;
  for (int32_t j = 0; j < classes; ++j) excess += std::max(0.0, c[j] - kProbability[j] * n);
  if (excess <= 0) return 0;
  const int64_t g = s > size ? s - size : size - s;
  int64_t owed = g, carry = 0;
  auto move = [&](int32_t from, int32_t to) {
    const double over = c[from] - kProbability[from] * n;
    if (over < 0 || owed <= 0) return;
    const int64_t want = round_half_up(over * static_cast<double>(g) / excess) + carry;
    const int64_t moved = std::max<int64_t>(0, std::min<int64_t>({want, owed, static_cast<int64_t>(c[from])}));
    c[from] -= static_cast<int32_t>(moved);
    c[to] += static_cast<int32_t>(moved);
    owed -= moved;
    carry = want - moved;
  };
  if (s > size)
    for (int32_t j = 1; j < classes; ++j) move(j, j - 1);
  else
    for (int32_t j = classes - 2; j >= 0; --j) move(j, j + 1);
  return 0;
}

// Draws the count tables of every stratum and tree for a new pass.
int draw_count_tables(KelForestSampler *s) {
  const int32_t classes = s->frequency_classes;
  KelSallStratum *r = kel_sall_strata(s, 0);
  for (int32_t st = 0; st < s->strata; ++st) {
    r[st].seen = r[st].taken = 0;
    const double n = static_cast<double>(r[st].size);
    for (int32_t j = 0; j < classes; ++j) {
      const double e = kProbability[j] * n;
      for (int32_t u = 0; u < s->trees; ++u) {
        double v;
        if (kProbability[j] * n * n > 2.5)
          v = std::floor(e + zrndnor(s->stream) * kDeviation[j] * std::sqrt(n) + 0.5);
        else
          v = zrndpoi(e, s->stream);
        // A negative draw would be a ball that no observation can take: it counts as none.
        kel_sall_counts(s, u, st)[j] = static_cast<int32_t>(std::max(v, 0.0));
      }
    }
    for (int32_t u = 0; u < s->trees; ++u) {
      int32_t *c = kel_sall_counts(s, u, st);
      fit_class_totals(c, classes, r[st].size);
      int rc = fit_total_frequency(c, classes, r[st].size);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  s->flags |= KEL_SALL_READY;
  if ((s->flags & KEL_SALL_LISTING) && !(s->flags & KEL_SALL_TABLE_LISTED)) {
    for (int32_t st = 0; st < s->strata; ++st)
      for (int32_t u = 0; u < s->trees; ++u) {
        const int32_t *c = kel_sall_counts(s, u, st);
        std::printf(" %2i %3i", st, u);
        int64_t count = 0, freq = 0;
        for (int32_t j = 0; j < classes; ++j) {
          std::printf(" %4i", c[j]);
          count += c[j];
          freq += static_cast<int64_t>(j) * c[j];
        }
        std::printf(" %6i %6i\n", static_cast<int>(count), static_cast<int>(freq));
      }
    s->flags |= KEL_SALL_TABLE_LISTED;
  }
  return 0;
}

// A Bernoulli draw of the without-replacement scheme for one record.
int32_t draw_without(KelSallStratum *r, ZrandStream *stream) {
  int32_t f = 0;
  if (r->taken < r->quota) {
    const int64_t left = r->size - r->seen;
    const double p = left > 0 ? static_cast<double>(r->quota - r->taken) / static_cast<double>(left) : 1.0;
    f = static_cast<int32_t>(zrndbin(1, std::min(p, 1.0), stream));
    r->taken += f;
  }
  r->seen += 1;
  return f;
}

int32_t stratum_of(const KelForestSampler *s, double value) {
  if (s->strata < 2) return 0;
  if (!(value >= 0) || value >= s->strata) return -1;
  return static_cast<int32_t>(value);
}

int bagfreq_write(KelForestSampler *s) {
  VekPutList *pl = s->bag_list;
  int status;
  if ((pl->flags & VEK_PL_DIRECT) && pl->engine != nullptr && pl->engine->direct != 0 && pl->buffer != nullptr) {
    pl->status = 0;
    pl->routine_copy = pl->engine->direct;
    status = pl->routine->routine(pl->routine);
  } else {
    status = xyvput(pl, 0);
  }
  if (status < 0) return DSUP_HOSTFAIL(status);
  VekReadRequest *req = s->bag_request;
  const int code = s->bag_table->engine[VEK_ENGINE_WRITE](req);
  if (code != 0) {
    status = xofprc(req, code, 4);
    if (status < 0) return DSUP_HOSTFAIL(status);
  }
  return 0;
}

// The stream and the urns of a forest set back to the start of a pass.
int restart_draws(KelForestSampler *s) {
  int rc = new_stream(s, s->seed);
  if (rc != 0) return DSUP_TRACE(rc);
  if (s->flags & KEL_SALL_NO_REPLACE) {
    for (int32_t u = 0; u < s->trees; ++u) {
      KelSallStratum *r = kel_sall_strata(s, u);
      for (int32_t i = 0; i < s->strata; ++i) r[i].seen = r[i].taken = 0;
    }
    return 0;
  }
  rc = draw_count_tables(s);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The balls left in an urn (whole numbers: the same total as summed in doubles).
int64_t balls_of(const int32_t *c, int32_t classes) {
  int64_t balls = 0;
  for (int32_t j = 0; j < classes; ++j) balls += std::max(c[j], 0);
  return balls;
}

// A ball drawn by uniform u from an urn of `balls` balls (above 0): its class, the ball taken; 0
// when u passes every share (nothing is taken).
int32_t draw_ball(int32_t *c, int32_t classes, int64_t balls, double u) {
  const int32_t j = static_cast<int32_t>(zrndtbl_counts_at(classes, c, static_cast<double>(balls), u)) - 1;
  if (j < 0 || j >= classes || c[j] <= 0) return 0;
  c[j] -= 1;
  return j;
}

// The frequencies of one observation in every tree, into the byte array; a stratum below 0 (a
// stratum value out of range) gives 0 in every tree and draws nothing.
void draw_trees(KelForestSampler *s, int32_t st) {
  uint8_t *b = bytes_of(s);
  for (int32_t u = 0; u < s->trees; ++u) {
    int32_t f = 0;
    if (st < 0) {
      f = 0;
    } else if (s->flags & KEL_SALL_NO_REPLACE) {
      f = draw_without(kel_sall_strata(s, u) + st, s->stream);
    } else {
      int32_t *c = kel_sall_counts(s, u, st);
      const int64_t balls = balls_of(c, s->frequency_classes);
      if (balls > 0) f = draw_ball(c, s->frequency_classes, balls, zrnd_uniform(s->stream));
    }
    b[u] = static_cast<uint8_t>(f);
  }
}

int64_t kept_stride(const KelForestSampler *s) { return (s->kept_count + 1) / 2; }

// The stratum the kept draws of place i were made with.
int32_t kept_stratum(const KelForestSampler *s, int64_t i) { return s->kept_strata != nullptr ? s->kept_strata[i] : 0; }

// The kept frequency of tree u at place i (two trees a byte).
int32_t kept_frequency(const KelForestSampler *s, int64_t i, int32_t u) {
  const int32_t x = u - s->kept_first;
  const uint8_t byte = s->kept[i * kept_stride(s) + x / 2];
  return (x & 1) ? byte >> 4 : byte & 0xf;
}

// Writes the kept draws of place i from every tree's frequency (b[u] tree u's), two trees a byte,
// and the place's stratum.
void write_kept(KelForestSampler *s, int64_t i, const uint8_t *frequencies, int32_t st) {
  const uint8_t *b = frequencies + s->kept_first;
  uint8_t *row = s->kept + i * kept_stride(s);
  for (int32_t x = 0; x + 1 < s->kept_count; x += 2) row[x / 2] = static_cast<uint8_t>(b[x] | b[x + 1] << 4);
  if (s->kept_count & 1) row[s->kept_count / 2] = b[s->kept_count - 1];
  if (s->kept_strata != nullptr) s->kept_strata[i] = st;
}

// Keeps the draws just made for place i when they extend the kept ones.
void keep_draws(KelForestSampler *s, int64_t i, int32_t st) {
  if (s->kept == nullptr || i != s->kept_places || i >= s->kept_capacity) return;
  write_kept(s, i, bytes_of(s), st);
  s->kept_places = i + 1;
}

// Brings the stream and the urns to the current place of the pass, its draws in the byte array:
// from where they stand, or from the start of the pass, the places between drawn again with the
// strata they had (the same draws as when each place was met).
int catch_up(KelForestSampler *s) {
  const int64_t j = s->place;
  if (s->drawn == j + 1) return 0;
  if (s->drawn < 0 || s->drawn > j + 1) {
    int rc = restart_draws(s);
    if (rc != 0) return rc;
    s->drawn = 0;
  }
  for (int64_t i = s->drawn; i <= j; ++i) {
    const int32_t st = i < j ? kept_stratum(s, i) : s->place_stratum;
    draw_trees(s, st);
    keep_draws(s, i, st);
  }
  s->drawn = j + 1;
  s->from_kept = false;
  return 0;
}

// Observation k met in a pass (k = 0 begins one).  The frequencies of a place whose draws are kept
// from an earlier pass (met with the same stratum) are read from there; the stream is brought
// along only when a tree outside the kept ones is asked.
int bag_path(KelForestSampler *s, int64_t k, int32_t st) {
  if (k == 0) {
    s->pass += 1;
    s->place = 0;
    s->drawn = -1;
    if (s->pass > 1 && (s->flags & KEL_SALL_BAG_OPEN)) {
      int rc = kel_sall_bagfreq_close(s);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  } else {
    s->place += 1;
  }
  const int64_t j = s->place;
  s->place_stratum = st;
  s->from_kept = false;
  const bool kept = j < s->kept_places && kept_stratum(s, j) == st;
  if (j < s->kept_places && !kept) s->kept_places = j;  // this pass parts from the kept sequence here
  // The strata of this pass's places, for drawing them again (see catch_up).
  if (s->kept_strata != nullptr && j < s->observations) s->kept_strata[j] = st;
  if (kept) {
    s->from_kept = true;
    return 0;
  }
  int rc = catch_up(s);
  if (rc != 0) return rc;
  if (s->pass == 1) {
    const uint8_t *b = bytes_of(s);
    // The pass is listed after its count tables (drawn as its first place is caught up).
    if ((s->flags & KEL_SALL_LISTING) && k == 0) std::printf("kel_sall_get_sample_freq_bag pass %4i\n", s->pass);
    if (s->flags & KEL_SALL_LISTING) {
      std::printf(" %4li %2i", static_cast<long>(k), std::max(st, 0));
      for (int32_t u = 0; u < s->trees; ++u) std::printf(" %2i", b[u]);
      std::printf("\n");
    }
    if (s->flags & KEL_SALL_BAG_OPEN) {
      double *row = at<double>(s, s->off_row);
      for (int32_t u = 0; u < s->trees; ++u) row[u] = b[u];
      rc = bagfreq_write(s);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  return 0;
}

// The kept draws let go.  The strata of the pass stay: the current pass may still have to draw
// again the places it read from the kept draws.
void drop_kept(KelForestSampler *s) {
  dsup_free(s->kept);
  s->kept = nullptr;
  s->kept_first = s->kept_count = 0;
  s->kept_places = s->kept_capacity = 0;
}

}  // namespace

KelForestSampler *kel_sall_get_ptr(void *block) {
  return static_cast<KelForestSampler *>(kel_capsule_get_ptr(block, KEL_SAMPLER_TAG, DSUP_MODULE, __LINE__));
}

KelSallStratum *kel_sall_strata(KelForestSampler *s, int32_t tree) {
  return at<KelSallStratum>(s, s->off_strata + (s->flags & KEL_SALL_NO_REPLACE ? tree * s->tree_stride : 0));
}

int32_t *kel_sall_counts(KelForestSampler *s, int32_t tree, int32_t stratum) {
  return at<int32_t>(s, s->off_counts + tree * s->count_stride_tree + stratum * s->count_stride_stratum);
}

int kel_sall_init_offsets(void *block, KelContext *ctx, int64_t n, int32_t scheme, int32_t strata, int64_t *bytes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  strata = std::max(strata, 1);
  const bool forest = forest_kind(g->model_kind);
  const int64_t trees = forest ? std::max<int64_t>(g->requested_plant_count, 1) : 1;
  const bool without = forest && scheme == KEL_SALL_WITHOUT;
  const bool with = forest && !without;
  const int32_t big_g = with ? maximum_frequency(n, scheme) : 1;
  const double byte_len = forest ? static_cast<double>(trees) : static_cast<double>(n);
  const double record_set = 32.0 * strata;
  const double records = record_set * (without ? static_cast<double>(trees) : 1.0);
  const double counts = with ? 4.0 * (big_g + 1) * strata * static_cast<double>(trees) : 0.0;
  if (byte_len >= kTwo53 || records >= kTwo53 || counts >= kTwo53) return DSUP_RAISE(287);
  const bool bag = forest && ctx->bag_frequency_table != nullptr;
  int64_t off = round8(sizeof(KelForestSampler));
  const int64_t off_bytes = off;
  off += round8(static_cast<int64_t>(byte_len));
  const int64_t off_strata = off;
  off += static_cast<int64_t>(records);
  int64_t off_p = 0, off_d = 0, off_w = 0, off_counts = 0;
  if (with) {
    off_p = off;
    off_d = off + 8 * kClasses;
    off_w = off + 16 * kClasses;  // the table draw's shares; kept in the layout, the draws read the counts
    off += 24 * kClasses;
    off_counts = off;
    off += round8(static_cast<int64_t>(counts));
  }
  int64_t off_row = 0, off_request = 0;
  if (bag) {
    off_row = off;
    off += 8 * trees;
    off_request = off;
    off += static_cast<int64_t>(sizeof(VekReadRequest));
  }
  if (static_cast<double>(off) >= kTwo53) return DSUP_RAISE(287);
  if (bytes != nullptr) *bytes = off;
  if (block == nullptr) return 0;
  auto *s = static_cast<KelForestSampler *>(block);
  s->trees = static_cast<int32_t>(trees);
  s->strata = strata;
  s->byte_length = static_cast<int64_t>(byte_len);
  s->maximum_frequency = big_g;
  s->frequency_classes = with ? big_g + 1 : 0;
  if (without) s->flags |= KEL_SALL_NO_REPLACE;
  s->off_bytes = off_bytes;
  s->off_strata = off_strata;
  s->stratum_bytes = 32;
  s->tree_stride = without ? static_cast<int64_t>(record_set) : 0;
  s->off_probability = off_p;
  s->off_deviation = off_d;
  s->off_work = off_w;
  s->off_counts = off_counts;
  s->count_stride_stratum = with ? 4 * (big_g + 1) : 0;
  s->count_stride_tree = with ? 4 * (big_g + 1) * strata : 0;
  s->off_row = off_row;
  s->off_request = off_request;
  return 0;
}

int KelSallBytesNeeded(KelContext *ctx, int64_t n, int32_t scheme, int32_t strata, int64_t *bytes) {
  int rc = kel_sall_init_offsets(nullptr, ctx, n, scheme, strata, bytes);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int KelSallInit(void *block, int64_t bytes, KelContext *ctx, int64_t n, int64_t q, int32_t scheme, int32_t strata,
                const int64_t *sizes, uint64_t seed) {
  if (block == nullptr) return DSUP_RAISE(390);
  if (n <= 2 || q <= 2 || q > n) return DSUP_RAISE(323);
  int64_t need = 0;
  int rc = kel_sall_init_offsets(nullptr, ctx, n, scheme, strata, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes < need) return DSUP_RAISE(323);
  std::memset(block, 0, static_cast<size_t>(need));
  auto *s = static_cast<KelForestSampler *>(block);
  kel901(s, KEL_SAMPLER_TAG);
  s->header.byte_length = static_cast<uint64_t>(need);
  if (zbugi("kelsall")) s->flags |= KEL_SALL_LISTING;
  rc = kel_sall_init_offsets(block, ctx, n, scheme, strata, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  kel550(ctx->tgen, &g);
  s->model_kind = g->model_kind;
  s->trees_per_iteration = g->model_kind == KEL_KIND_BOOST ? std::max<int32_t>(g->trees_per_iteration, 1) : kUnset32;
  s->current_iteration = kUnset32;
  s->current_tree = kUnset32;
  s->last_observation = kUnset64;
  s->drawn = -1;
  s->observations = n;
  s->sample_size = q;
  s->seed = seed != 0 ? seed : KEL_SALL_DEFAULT_SEED;
  set_quotas(kel_sall_strata(s, 0), s->strata, n, q, sizes);
  if (s->frequency_classes > 0) {
    std::memcpy(at<double>(s, s->off_probability), kProbability, sizeof kProbability);
    std::memcpy(at<double>(s, s->off_deviation), kDeviation, sizeof kDeviation);
  }
  if (s->flags & KEL_SALL_NO_REPLACE)
    for (int32_t u = 1; u < s->trees; ++u)
      std::memcpy(kel_sall_strata(s, u), kel_sall_strata(s, 0), static_cast<size_t>(32 * s->strata));
  if (s->off_row != 0) {
    // The sampler owns the bag-frequency table from here on.
    s->bag_table = ctx->bag_frequency_table;
    ctx->bag_frequency_table = nullptr;
    s->bag_request = at<VekReadRequest>(s, s->off_request);
    s->bag_request->data_set = s->bag_table;
    s->flags |= KEL_SALL_BAG_OPEN;
    int status = xvputi(s->bag_table, s->trees, 0, &s->bag_list);
    if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
    double *row = at<double>(s, s->off_row);
    for (int32_t i = 1; i <= s->trees; ++i) {
      char name[32], label[32];
      xpsstr(name, sizeof name, "TREE%i", i);
      xpsstr(label, sizeof label, "TREE %i", i);
      VekVarDesc d;
      xvnamei(&d);
      d.name = name;
      d.name_length = static_cast<int32_t>(std::strlen(name));
      d.label = label;
      d.label_length = static_cast<int32_t>(std::strlen(label));
      d.type = VEK_TYPE_NUMERIC;
      d.length = 8;
      status = xvputd(s->bag_list, &d, 0, row + (i - 1), 8);
      if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
    }
    status = xvpute(s->bag_list);
    if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
  }
  return 0;
}

int kel_sall_bagfreq_close(KelForestSampler *s) {
  CHECKED(s);
  if (!(s->flags & KEL_SALL_BAG_OPEN)) return 0;
  s->flags &= ~KEL_SALL_BAG_OPEN;
  s->bag_list = nullptr;
  // Closed, not only dropped: the host discards an output table left open.
  const int rc = kel_close_table(&s->bag_table, true);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int KelSallInitSampleGbm(KelForestSampler *s, int32_t tree) {
  CHECKED(s);
  const int32_t iteration = tree / std::max(s->trees_per_iteration, 1);
  if (iteration == s->current_iteration && (s->flags & KEL_SALL_READY)) return 0;
  s->current_iteration = iteration;
  s->current_tree = tree;
  std::memset(bytes_of(s), kUndecided, static_cast<size_t>(s->byte_length));
  int rc = new_stream(s, s->seed + 3907ull * static_cast<uint64_t>(iteration));
  if (rc != 0) return DSUP_TRACE(rc);
  KelSallStratum *r = kel_sall_strata(s, 0);
  for (int32_t i = 0; i < s->strata; ++i)
    if (r[i].quota != 0) r[i].seen = r[i].taken = 0;
  s->flags |= KEL_SALL_READY;
  return 0;
}

namespace {

// Observation k met in a forest's pass (its bag path drawn or read back when it is new).
int meet(KelForestSampler *s, int64_t k, double stratum) {
  if (k == s->last_observation) return 0;
  if (s->pass == 0 && k != 0) return DSUP_RAISE(323);  // a pass begins at observation 0
  s->last_observation = k;
  const int rc = bag_path(s, k, stratum_of(s, stratum));
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The kept draws of place i when they hold trees first .. first + count - 1 (tree first's at
// nibble *nibble), or null.
const uint8_t *kept_run(const KelForestSampler *s, int64_t i, int32_t first, int32_t count, int32_t *nibble) {
  if (s->kept == nullptr || i >= s->kept_places || first < s->kept_first || first + count > s->kept_first + s->kept_count)
    return nullptr;
  *nibble = first - s->kept_first;
  return s->kept + i * kept_stride(s);
}

// The frequency of tree `tree` at the observation met last: kept, or drawn (the stream brought
// along when the tree is outside the kept ones).
int tree_frequency(KelForestSampler *s, int32_t tree, int32_t *frequency) {
  if (s->from_kept) {
    if (s->place < s->kept_places && tree >= s->kept_first && tree < s->kept_first + s->kept_count) {
      *frequency = kept_frequency(s, s->place, tree);
      return 0;
    }
    const int rc = catch_up(s);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  *frequency = bytes_of(s)[tree];
  return 0;
}

}  // namespace

int KelSallGetSampleFreq(KelForestSampler *s, int32_t tree, int64_t k, double stratum, int32_t *frequency) {
  CHECKED(s);
  if (s->model_kind == KEL_KIND_BOOST) {
    const int32_t st = stratum_of(s, stratum);
    if (k < 0 || k >= s->byte_length || !(s->flags & KEL_SALL_READY)) return DSUP_RAISE(323);
    uint8_t *b = bytes_of(s);
    if (b[k] == kUndecided) b[k] = static_cast<uint8_t>(st < 0 ? 0 : draw_without(kel_sall_strata(s, 0) + st, s->stream));
    *frequency = b[k];
    return 0;
  }
  if (tree < 0 || tree >= s->trees) return DSUP_RAISE(323);
  const int rc = meet(s, k, stratum);
  return rc != 0 ? rc : tree_frequency(s, tree, frequency);
}

int KelSallGetSampleFreqs(KelForestSampler *s, const int32_t *trees, int32_t count, int64_t k, double stratum,
                          uint8_t *frequencies, int64_t stride) {
  CHECKED(s);
  if (count < 1) return 0;
  if (s->model_kind == KEL_KIND_BOOST) return DSUP_RAISE(323);
  for (int32_t i = 0; i < count; ++i)
    if (trees[i] < 0 || trees[i] >= s->trees) return DSUP_RAISE(323);
  int rc = meet(s, k, stratum);
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    int32_t f = 0;
    if ((rc = tree_frequency(s, trees[i], &f)) == 0) frequencies[i * stride] = static_cast<uint8_t>(f);
  }
  return rc;
}

int KelSallKeptDraws(KelForestSampler *s, int32_t first, int32_t count, int64_t k, double stratum,
                     const uint8_t **kept, int32_t *nibble) {
  *kept = nullptr;
  *nibble = 0;
  CHECKED(s);
  if (count < 1) return 0;
  if (s->model_kind == KEL_KIND_BOOST || first < 0 || first > s->trees - count) return DSUP_RAISE(323);
  const int rc = meet(s, k, stratum);
  if (rc != 0) return rc;
  if (s->from_kept) *kept = kept_run(s, s->place, first, count, nibble);
  return 0;
}

int64_t KelSallNextPlace(const KelForestSampler *s, int64_t k) {
  if (k == 0) return 0;
  if (s->pass == 0 || k <= s->last_observation) return -1;
  return s->place + 1;
}

const uint8_t *KelSallKeptAt(const KelForestSampler *s, int32_t first, int32_t count, int64_t place, double stratum,
                             int32_t *nibble) {
  *nibble = 0;
  // As meet decides: the place's draws kept with its stratum.
  if (count < 1 || place < 0 || place >= s->kept_places || kept_stratum(s, place) != stratum_of(s, stratum))
    return nullptr;
  return kept_run(s, place, first, count, nibble);
}

int KelSallMeetKept(KelForestSampler *s, int64_t k, int64_t n, double stratum) {
  CHECKED(s);
  if (n < 1) return 0;
  if (s->model_kind == KEL_KIND_BOOST || k < 1 || KelSallNextPlace(s, k) < 0 || s->place + n >= s->kept_places)
    return DSUP_RAISE(323);
  // Each meeting moves to the next place and reads it back; the strata written are those kept.
  s->place += n;
  s->last_observation = k + n - 1;
  s->place_stratum = stratum_of(s, stratum);
  s->from_kept = true;
  return 0;
}

int KelSallGetSampleFreqRun(KelForestSampler *s, int32_t first, int32_t count, int64_t k, double stratum,
                            uint8_t *frequencies) {
  CHECKED(s);
  if (count < 1) return 0;
  if (s->model_kind == KEL_KIND_BOOST || first < 0 || first > s->trees - count) return DSUP_RAISE(323);
  int rc = meet(s, k, stratum);
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    int32_t f = 0;
    if ((rc = tree_frequency(s, first + i, &f)) == 0) frequencies[i] = static_cast<uint8_t>(f);
  }
  return rc;
}

namespace {

// The uniforms of a part's places and trees (at most kel_sall_ahead_cells, a few milliseconds' work)
// are made on the calling thread while the urns of the part before draw on a few threads: more would
// wait on the uniforms, and each round costs wake-up calls.
constexpr int32_t kMostDrawers = 6;

// One part of the places drawn ahead: the uniforms of place i in tree u at i x trees + u (none for
// a place of no stratum), their frequencies likewise.
struct AheadPart {
  const int32_t *strata;
  int64_t count;
  double *uniforms;
  uint8_t *frequencies;
};

// An item of a round: the next part's uniforms made from the stream (on the calling thread), or
// the urns of trees first .. end - 1 drawn for this part's places in their order.
struct AheadItem {
  KelForestSampler *s;
  const AheadPart *part;
  bool uniforms;
  int32_t first, end;
};

void make_uniforms(KelForestSampler *s, const AheadPart &p) {
  const int32_t trees = s->trees;
  for (int64_t i = 0; i < p.count; ++i) {
    if (p.strata[i] < 0) continue;
    double *u = p.uniforms + i * trees;
    for (int32_t t = 0; t < trees; ++t) u[t] = zrnd_uniform(s->stream);
  }
}

// draw_trees for trees first .. end - 1, each place's uniforms given.
void draw_urns(KelForestSampler *s, const AheadPart &p, int32_t first, int32_t end) {
  const int32_t trees = s->trees, classes = s->frequency_classes;
  for (int64_t i = 0; i < p.count; ++i) {
    const int32_t st = p.strata[i];
    uint8_t *f = p.frequencies + i * trees;
    if (st < 0) {
      std::fill(f + first, f + end, uint8_t{0});
      continue;
    }
    const double *u = p.uniforms + i * trees;
    for (int32_t t = first; t < end; ++t) {
      int32_t *c = kel_sall_counts(s, t, st);
      const int64_t balls = balls_of(c, classes);
      f[t] = static_cast<uint8_t>(balls > 0 ? draw_ball(c, classes, balls, u[t]) : 0);
    }
  }
}

void ahead_item(void *item) {
  const auto *a = static_cast<const AheadItem *>(item);
  if (a->uniforms) make_uniforms(a->s, *a->part);
  else draw_urns(a->s, *a->part, a->first, a->end);
}

}  // namespace

int64_t kel_sall_ahead_cells = int64_t{1} << 19;

int KelSallDrawAhead(KelForestSampler *s, int64_t place, int64_t n, const double *values, int64_t stride,
                     int32_t threads, bool *drawn) {
  *drawn = false;
  CHECKED(s);
  if (!forest_kind(s->model_kind) || (s->flags & (KEL_SALL_NO_REPLACE | KEL_SALL_LISTING | KEL_SALL_BAG_OPEN)) ||
      n < 1 || s->kept == nullptr || s->stream == nullptr || s->pass < 1 || s->frequency_classes < 1 ||
      s->trees < 1 || place < 1 || place != s->place + 1 || s->drawn != place || s->kept_places != place ||
      n > s->kept_capacity - place)
    return 0;
  const int32_t trees = s->trees, classes = s->frequency_classes;
  const int64_t part = std::clamp<int64_t>(kel_sall_ahead_cells / trees, 1, n);
  auto *strata = static_cast<int32_t *>(dsup_alloc_unzeroed(4 * n));
  auto *room = static_cast<double *>(dsup_alloc_unzeroed(8 * 2 * part * trees));
  auto *frequencies = static_cast<uint8_t *>(dsup_alloc_unzeroed(part * trees));
  std::vector<int64_t> need(static_cast<size_t>(s->strata), 0);
  auto give_back = [&] {
    dsup_free(strata);
    dsup_free(room);
    dsup_free(frequencies);
  };
  if (strata == nullptr || room == nullptr || frequencies == nullptr) {
    give_back();
    return 0;
  }
  for (int64_t i = 0; i < n; ++i) {
    strata[i] = stratum_of(s, values[i * stride]);
    if (strata[i] >= 0) need[static_cast<size_t>(strata[i])] += 1;
  }
  // Each place of a stratum takes a uniform in every tree while the tree's urn holds a ball, and a
  // draw takes at most one: an urn with a ball for every place of its stratum takes one at each.
  for (int32_t u = 0; u < trees; ++u)
    for (int32_t st = 0; st < s->strata; ++st) {
      if (balls_of(kel_sall_counts(s, u, st), classes) < need[static_cast<size_t>(st)]) {
        give_back();
        return 0;
      }
    }
  *drawn = true;
  const int32_t drawers = std::clamp(threads - 1, 1, std::min(kMostDrawers, trees));
  AheadPart parts[2];
  for (int32_t k = 0; k < 2; ++k) parts[k].uniforms = room + k * part * trees;
  parts[0].strata = strata;
  parts[0].count = part;
  parts[0].frequencies = frequencies;
  make_uniforms(s, parts[0]);
  for (int64_t from = 0, at = 0; from < n; from += part, at = 1 - at) {
    AheadPart &now = parts[at], &next = parts[1 - at];
    const int64_t after = from + now.count;
    next.strata = strata + after;
    next.count = std::min(part, n - after);
    next.frequencies = frequencies;
    AheadItem items[kMostDrawers + 1];
    void *pointers[kMostDrawers + 1];
    int32_t count = 0;
    if (next.count > 0) items[count++] = AheadItem{s, &next, true, 0, 0};
    for (int32_t w = 0; w < drawers; ++w)
      items[count++] = AheadItem{s, &now, false, static_cast<int32_t>(int64_t{trees} * w / drawers),
                                 static_cast<int32_t>(int64_t{trees} * (w + 1) / drawers)};
    for (int32_t k = 0; k < count; ++k) pointers[k] = &items[k];
    if (threads > 1) {
      kel_par_run(count, ahead_item, pointers);
    } else {
      for (int32_t k = 0; k < count; ++k) ahead_item(pointers[k]);
    }
    // The part's draws kept as keep_draws keeps them, place after place.
    for (int64_t i = 0; i < now.count; ++i) write_kept(s, place + from + i, frequencies + i * trees, now.strata[i]);
    if (after == n) std::memcpy(bytes_of(s), frequencies + (now.count - 1) * trees, static_cast<size_t>(trees));
  }
  s->kept_places = s->drawn = place + n;
  give_back();
  return 0;
}

int64_t kel_sall_kept_bytes(const KelForestSampler *s, int32_t count) {
  if (s == nullptr || count <= 0) return 0;
  const int64_t per_place = (count + 1) / 2 + (s->strata > 1 ? 4 : 0);
  return per_place * std::max<int64_t>(s->observations, 0);
}

int KelSallKeepTrees(KelForestSampler *s, int32_t first, int32_t count) {
  CHECKED(s);
  if (!forest_kind(s->model_kind)) return 0;
  first = std::clamp(first, 0, s->trees);
  count = std::clamp(count, 0, s->trees - first);
  if (count == 0 || s->observations <= 0) {
    drop_kept(s);
    return 0;
  }
  if (s->kept != nullptr && first >= s->kept_first && first + count <= s->kept_first + s->kept_count) return 0;
  drop_kept(s);
  const int64_t n = s->observations;
  if (s->strata > 1 && s->kept_strata == nullptr) {
    if ((s->kept_strata = static_cast<int32_t *>(dsup_alloc(4 * n))) == nullptr) return 0;  // every pass draws
  }
  s->kept_first = first;
  s->kept_count = count;
  if ((s->kept = static_cast<uint8_t *>(dsup_alloc(kept_stride(s) * n))) == nullptr) {
    drop_kept(s);
    return 0;
  }
  s->kept_capacity = n;
  return 0;
}

int KelSallGetInfo(KelForestSampler *s, int32_t *current_tree, int32_t *trees) {
  CHECKED(s);
  if (current_tree != nullptr) *current_tree = s->current_tree;
  if (trees != nullptr) *trees = s->trees;
  return 0;
}

int KelSallDestruct(KelForestSampler *s) {
  CHECKED(s);
  int rc = kel_sall_bagfreq_close(s);
  drop_kept(s);
  dsup_free(s->kept_strata);
  s->kept_strata = nullptr;
  if (s->stream != nullptr) zrndfre(s->stream);
  s->stream = nullptr;
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int KelSallAllocAndInitIfNeeded(KelContext *ctx, KelForestSampler **out) {
  if (out != nullptr) *out = nullptr;
  void *held = nullptr;
  if (kel183(ctx->tree, KEL_SLOT_SAMPLER, &held) == 0 && held != nullptr) {
    if (out != nullptr) *out = kel_sall_get_ptr(held);
    return 0;
  }
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int64_t n = ctx->observation_count;
  const double dn = static_cast<double>(n);
  double r = g->stochastic_fraction;
  const int32_t kind = g->model_kind;
  int32_t scheme = 0;
  if (forest_kind(kind))
    scheme = (r > 0 && r < dn && r != 1.0) ? KEL_SALL_WITHOUT : KEL_SALL_WITH;
  else if (kind == KEL_KIND_BOOST)
    scheme = KEL_SALL_WITHOUT;
  if (r >= dn) {
    xpmlog(600, 71, r, static_cast<long>(n));
    xpmlog(600, kind == KEL_KIND_BOOST ? 73 : 72);
  }
  if (r == 1.0 || r <= 0 || r * 1.00001 >= dn) {
    if (scheme == KEL_SALL_WITHOUT) return 1;
    r = 1.0;
  }
  if (r >= 2.0) r /= dn;
  int64_t q;
  if (r < 1.0) {
    double rn = r * dn;
    q = rn > kTwo53 ? int64_t{8796093022208} : round_half_down(rn);
    if (q <= 0) return 1;
  } else {
    q = n;
  }
  // Strata: the levels of the role-13 variable, one stratum when it is interval or absent.
  int32_t strata = 1;
  int64_t *sizes = nullptr;
  int32_t v = 0;
  if (kel653(ctx->variable_set, 13, &v) == 0 && v > 0) {
    void *table = nullptr;
    int32_t count = 0;
    int64_t *freq = nullptr;
    if (kel647(ctx->variable_set, v, &table) == 0 && table != nullptr &&
        kel607(static_cast<KelLevelTable *>(table), nullptr, &count, &freq, nullptr, nullptr) == 0 && count > 1) {
      strata = count;
      sizes = freq;
    }
  }
  int64_t bytes = 0;
  rc = KelSallBytesNeeded(ctx, n, scheme, strata, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = KelSallInit(block, bytes, ctx, n, q, scheme, strata, sizes, g->random_seed);
  if (rc == 0) rc = kel190(ctx->tree, KEL_SLOT_SAMPLER, block);
  if (rc != 0) {
    if (kel902(block, KEL_SAMPLER_TAG) == 0) KelSallDestruct(static_cast<KelForestSampler *>(block));
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  if (out != nullptr) *out = static_cast<KelForestSampler *>(block);
  return 0;
}
