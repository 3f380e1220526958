// The fixed-step walks of the plain descent tables in the lanes of the processor's vectors: one
// row through a few plants (a plant a lane) or a few rows through one plant (a row a lane), each
// lane's walk step by step as kel_flat_step takes it.
#include "kel/score/kelflatstep.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "kel/data/kelcpu.h"

namespace {

using Step = KelFlatStep;
constexpr int32_t kTableCodes = kKelFlatCodes;
constexpr uint8_t kCodesBit = kKelFlatCodesBit, kMaskBit = kKelFlatMaskBit;
constexpr int kMissingShift = kKelFlatMissingShift;

inline int32_t step_of(const Step *steps, const int8_t *code_steps, int32_t stop, int32_t at, const double *row) {
  return kel_flat_step(steps, code_steps, stop, at, row);
}

// One fixed step of the walks of one row in a few plants, written out plant by plant so that the
// walks' places stay in registers and no walk's step waits on another's.
template <size_t... K>
inline void plants_together(const Step *const *steps, const int8_t *const *code_steps, const int32_t *stops, int32_t *at,
                            const double *row, std::index_sequence<K...>) {
  ((at[K] = step_of(steps[K], code_steps[K], stops[K], at[K], row)), ...);
}

// (GCC 12 takes the undefined vectors the intrinsics start from for values used uninitialized.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One fixed step of 8 walks side by side, as step_of takes it: from each lane's step (its cut and
// its word of kid, column and bits) and the row's value by that column, the node the lane goes to,
// `stop` where the step sends it to the node table.  `codes` gets the lanes whose step reads a
// table of codes: those the caller takes through step_of itself.
__attribute__((target("avx512f,avx512dq"), always_inline)) inline __m512i lanes_step(__m512d cut, __m512i word,
                                                                                    __m512d v, __m512i stop,
                                                                                    __mmask8 *codes) {
  const __m512i one = _mm512_set1_epi64(1), two = _mm512_set1_epi64(2), three = _mm512_set1_epi64(3);
  const __m512i four = _mm512_set1_epi64(4), code_bit = _mm512_set1_epi64(kCodesBit);
  const __m512i missing_top = _mm512_set1_epi64(0xFFFF), low8 = _mm512_set1_epi64(0xFF);
  const __m512i kid = _mm512_srai_epi64(_mm512_slli_epi64(word, 32), 32);
  const __m512i bits = _mm512_and_si512(_mm512_srli_epi64(word, 48), low8);
  const __mmask8 missing = _mm512_cmpeq_epi64_mask(_mm512_srli_epi64(_mm512_castpd_si512(v), 48), missing_top);
  *codes = _mm512_test_epi64_mask(bits, code_bit);
  const __mmask8 first = (_mm512_test_epi64_mask(bits, one) & _mm512_cmp_pd_mask(v, cut, _CMP_LT_OQ)) |
                         (_mm512_test_epi64_mask(bits, two) & _mm512_cmp_pd_mask(v, cut, _CMP_GT_OQ)) |
                         (_mm512_test_epi64_mask(bits, four) & _mm512_cmp_pd_mask(v, cut, _CMP_EQ_OQ));
  __m512i r = _mm512_maskz_mov_epi64(static_cast<__mmask8>(~first), one);
  r = _mm512_mask_mov_epi64(r, missing, _mm512_and_si512(_mm512_srli_epi64(bits, kMissingShift), three));
  const __m512i span = _mm512_and_si512(_mm512_srli_epi64(bits, 3), one);
  const __m512i next = _mm512_add_epi64(kid, _mm512_and_si512(r, span));
  return _mm512_mask_mov_epi64(next, _mm512_cmpeq_epi64_mask(r, two), stop);
}

// The fixed steps of 8 G rows side by side (`width` values a row from `rows`) in plant p, a row a
// lane of G vectors (whose walks go down side by side, so that one vector's reads do not wait on
// another's): each lane's step as step_of takes it, as in plants_wide with the plant fixed and the
// row a lane's own, but a row that step_of would send to the stop node stays at the node it
// reached (the steps before took it where the node table would).  A lane whose step reads a table
// of codes takes step_of itself.  at[k] the node where row k's steps ended.
template <int G>
__attribute__((target("avx512f,avx512dq"))) void rows_wide(const Step *steps, const int8_t *code_steps,
                                                          int32_t stop_node, int32_t root, int32_t depth,
                                                          const double *rows, int64_t width, int32_t *at) {
  static_assert(offsetof(Step, kid) == 8 && offsetof(Step, column) == 12 && offsetof(Step, bits) == 14);
  const __m512i low16 = _mm512_set1_epi64(0xFFFF);
  const __m512i stop = _mm512_set1_epi64(stop_node);
  const __m512i lanes = _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(width));
  const auto *cuts = reinterpret_cast<const double *>(steps);
  const auto *words = reinterpret_cast<const long long *>(steps) + 1;
  __m512i pos[G], first_value[G];
  for (int g = 0; g < G; ++g) {
    pos[g] = _mm512_set1_epi64(root);
    first_value[g] = _mm512_add_epi64(lanes, _mm512_set1_epi64(8 * g * width));
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      // A Step is two 8-byte words: the cut, then kid, column and bits.
      const __m512i where = _mm512_slli_epi64(pos[g], 1);
      const __m512d cut = _mm512_i64gather_pd(where, cuts, 8);
      const __m512i word = _mm512_i64gather_epi64(where, words, 8);
      const __m512i column = _mm512_and_si512(_mm512_srli_epi64(word, 32), low16);
      const __m512d v = _mm512_i64gather_pd(_mm512_add_epi64(first_value[g], column), rows, 8);
      __mmask8 codes;
      __m512i next = lanes_step(cut, word, v, stop, &codes);
      if (codes != 0) {
        alignas(64) int64_t was[8], now[8];
        _mm512_store_si512(was, pos[g]);
        _mm512_store_si512(now, next);
        for (uint32_t left = codes; left != 0; left &= left - 1) {
          const int k = __builtin_ctz(left);
          now[k] = step_of(steps, code_steps, stop_node, static_cast<int32_t>(was[k]),
                           rows + (8 * g + k) * width);
        }
        next = _mm512_load_si512(now);
      }
      // A row the steps cannot take on stays where it is: the node table takes it on from there.
      pos[g] = _mm512_mask_mov_epi64(next, _mm512_cmpeq_epi64_mask(next, stop), pos[g]);
    }
  }
  for (int g = 0; g < G; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 8 * g), _mm512_cvtepi64_epi32(pos[g]));
}

// `depth` fixed steps of one row's walks in 8 G plants, a plant a lane of G vectors (whose walks go
// down side by side, so that one vector's reads do not wait on another's): each lane's step as
// step_of takes it (the step's cut and its word of kid, column and bits read from the step, the
// row's value by the column).  A lane whose step reads a table of codes takes step_of itself.
template <int G>
__attribute__((target("avx512f,avx512dq"))) void plants_wide(const Step *const *steps, const int8_t *const *code_steps,
                                                            const int32_t *stops, int32_t *at, const double *row,
                                                            int32_t depth) {
  static_assert(sizeof(const Step *) == 8 && offsetof(Step, kid) == 8 && offsetof(Step, column) == 12 &&
                offsetof(Step, bits) == 14);
  const __m512i eight = _mm512_set1_epi64(8), low16 = _mm512_set1_epi64(0xFFFF);
  __m512i bases[G], stop[G], pos[G];
  for (int g = 0; g < G; ++g) {
    bases[g] = _mm512_loadu_si512(steps + 8 * g);
    stop[g] = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(stops + 8 * g)));
    pos[g] = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8 * g)));
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      const __m512i where = _mm512_add_epi64(bases[g], _mm512_slli_epi64(pos[g], 4));
      const __m512d cut = _mm512_i64gather_pd(where, nullptr, 1);
      const __m512i word = _mm512_i64gather_epi64(_mm512_add_epi64(where, eight), nullptr, 1);
      const __m512i column = _mm512_and_si512(_mm512_srli_epi64(word, 32), low16);
      const __m512d v = _mm512_i64gather_pd(column, row, 8);
      __mmask8 codes;
      __m512i next = lanes_step(cut, word, v, stop[g], &codes);
      if (codes != 0) {
        alignas(64) int64_t was[8], now[8];
        _mm512_store_si512(was, pos[g]);
        _mm512_store_si512(now, next);
        for (uint32_t lanes = codes; lanes != 0; lanes &= lanes - 1) {
          const int k = 8 * g + __builtin_ctz(lanes);
          now[k - 8 * g] = step_of(steps[k], code_steps[k], stops[k], static_cast<int32_t>(was[k - 8 * g]), row);
        }
        next = _mm512_load_si512(now);
      }
      pos[g] = next;
    }
  }
  for (int g = 0; g < G; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 8 * g), _mm512_cvtepi64_epi32(pos[g]));
}

// One fixed step of 4 walks side by side, as step_of takes it, codes too: from each lane's step
// (its cut and its word of kid, column and bits), the row's value by that column and the lane's
// tables of codes (their address), the node the lane goes to, `stop` where the step sends it to
// the node table.
__attribute__((target("avx2"), always_inline)) inline __m256i lanes_step4(__m256d cut, __m256i word, __m256d v,
                                                                         __m256i stop, __m256i codes) {
  const __m256i one = _mm256_set1_epi64x(1), two = _mm256_set1_epi64x(2), three = _mm256_set1_epi64x(3);
  const __m256i code_bit = _mm256_set1_epi64x(kCodesBit), mask_bit = _mm256_set1_epi64x(kMaskBit);
  const __m256i low8 = _mm256_set1_epi64x(0xFF), low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i missing_top = _mm256_set1_epi64x(0xFFFF);
  const __m256i kid = _mm256_and_si256(word, low32);  // a node's index is never below 0
  const __m256i bits = _mm256_and_si256(_mm256_srli_epi64(word, 48), low8);
  const __m256i missing = _mm256_cmpeq_epi64(_mm256_srli_epi64(_mm256_castpd_si256(v), 48), missing_top);
  // Relation bit k of each lane moved to its top bit, against the comparison it asks for.
  const __m256i lt = _mm256_castpd_si256(_mm256_cmp_pd(v, cut, _CMP_LT_OQ));
  const __m256i gt = _mm256_castpd_si256(_mm256_cmp_pd(v, cut, _CMP_GT_OQ));
  const __m256i eq = _mm256_castpd_si256(_mm256_cmp_pd(v, cut, _CMP_EQ_OQ));
  const __m256i first = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi64(bits, 63), lt),
                      _mm256_and_si256(_mm256_slli_epi64(bits, 62), gt)),
      _mm256_and_si256(_mm256_slli_epi64(bits, 61), eq));
  __m256i r = _mm256_srli_epi64(_mm256_xor_si256(first, _mm256_set1_epi64x(-1)), 63);
  // Codes: a code below 64 takes its r from the step's bits of codes (or the node's table), any
  // other value r 2.  Out of range, the conversion gives garbage that no lane takes.
  const __m256i coded = _mm256_cmpeq_epi64(_mm256_and_si256(bits, code_bit), code_bit);
  const __m256i inside = _mm256_castpd_si256(_mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(-1.0), _CMP_GT_OQ),
                                                           _mm256_cmp_pd(v, _mm256_set1_pd(kTableCodes), _CMP_LT_OQ)));
  const __m128i code32 = _mm256_cvttpd_epi32(v);
  const __m256i code = _mm256_cvtepi32_epi64(code32);
  __m256i code_r =
      _mm256_blendv_epi8(two, _mm256_and_si256(_mm256_srlv_epi64(_mm256_castpd_si256(cut), code), one), inside);
  const __m256i table = _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(bits, mask_bit), mask_bit),
                                            _mm256_and_si256(coded, inside));
  if (!_mm256_testz_si256(table, table)) {
    // The lanes whose node keeps a table read it (4 bytes: the tables have room after them).
    const __m128i index = _mm_add_epi32(_mm_slli_epi32(_mm256_cvttpd_epi32(cut), 6), code32);
    const __m256i where = _mm256_add_epi64(codes, _mm256_cvtepi32_epi64(index));
    const __m128i table32 =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(table, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i read =
        _mm256_mask_i64gather_epi32(_mm_setzero_si128(), static_cast<const int *>(nullptr), where, table32, 1);
    code_r = _mm256_blendv_epi8(code_r, _mm256_cvtepu32_epi64(_mm_and_si128(read, _mm_set1_epi32(0xFF))), table);
  }
  r = _mm256_blendv_epi8(r, code_r, coded);
  r = _mm256_blendv_epi8(r, _mm256_and_si256(_mm256_srli_epi64(bits, kMissingShift), three), missing);
  const __m256i span = _mm256_and_si256(_mm256_srli_epi64(bits, 3), one);
  const __m256i next = _mm256_add_epi64(kid, _mm256_and_si256(r, span));
  return _mm256_blendv_epi8(next, stop, _mm256_cmpeq_epi64(r, two));
}

// The low 32 bits of each of 4 64-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i low_words4(__m256i x) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// 4 steps (16 bytes each, at the addresses in `where`) as two vectors: their cuts and their words
// of kid, column and bits; and the row values by their columns (each step's 16-bit word 6), row
// k's from rows[k].  Loaded one by one: the processor's gathers are slower.
__attribute__((target("avx2"), always_inline)) inline void load_steps4(__m256i where, const double *const *rows,
                                                                      __m256d *cut, __m256i *word, __m256d *v) {
  alignas(32) const __m128i *at[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(at), where);
  const __m128i s0 = _mm_loadu_si128(at[0]), s1 = _mm_loadu_si128(at[1]);
  const __m128i s2 = _mm_loadu_si128(at[2]), s3 = _mm_loadu_si128(at[3]);
  *cut = _mm256_castsi256_pd(_mm256_set_m128i(_mm_unpacklo_epi64(s2, s3), _mm_unpacklo_epi64(s0, s1)));
  *word = _mm256_set_m128i(_mm_unpackhi_epi64(s2, s3), _mm_unpackhi_epi64(s0, s1));
  const __m128d v01 = _mm_loadh_pd(_mm_load_sd(rows[0] + _mm_extract_epi16(s0, 6)), rows[1] + _mm_extract_epi16(s1, 6));
  const __m128d v23 = _mm_loadh_pd(_mm_load_sd(rows[2] + _mm_extract_epi16(s2, 6)), rows[3] + _mm_extract_epi16(s3, 6));
  *v = _mm256_set_m128d(v23, v01);
}

// plants_wide in the lanes of G vectors of 4 (AVX2), codes taken in the lanes too.
template <int G>
__attribute__((target("avx2"))) void plants_avx2(const Step *const *steps, const int8_t *const *code_steps,
                                                 const int32_t *stops, int32_t *at, const double *row, int32_t depth) {
  static_assert(sizeof(const Step *) == 8 && sizeof(const int8_t *) == 8 && offsetof(Step, kid) == 8 &&
                offsetof(Step, column) == 12 && offsetof(Step, bits) == 14);
  const double *const rows[4] = {row, row, row, row};
  __m256i bases[G], codes[G], stop[G], pos[G];
  for (int g = 0; g < G; ++g) {
    bases[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(steps + 4 * g));
    codes[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(code_steps + 4 * g));
    stop[g] = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(stops + 4 * g)));
    pos[g] = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 4 * g)));
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      __m256d cut, v;
      __m256i word;
      load_steps4(_mm256_add_epi64(bases[g], _mm256_slli_epi64(pos[g], 4)), rows, &cut, &word, &v);
      pos[g] = lanes_step4(cut, word, v, stop[g], codes[g]);
    }
  }
  for (int g = 0; g < G; ++g) _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 4 * g), low_words4(pos[g]));
}

// rows_wide in the lanes of G vectors of 4 (AVX2), codes taken in the lanes too: 4 G rows side by
// side, a row that a step sends to the stop node staying where it is.
template <int G>
__attribute__((target("avx2"))) void rows_avx2(const Step *steps, const int8_t *code_steps, int32_t stop_node,
                                               int32_t root, int32_t depth, const double *rows, int64_t width,
                                               int32_t *at) {
  const __m256i stop = _mm256_set1_epi64x(stop_node);
  const __m256i codes = _mm256_set1_epi64x(reinterpret_cast<long long>(code_steps));
  const __m256i base = _mm256_set1_epi64x(reinterpret_cast<long long>(steps));
  __m256i pos[G];
  const double *row[G][4];
  for (int g = 0; g < G; ++g) {
    pos[g] = _mm256_set1_epi64x(root);
    for (int k = 0; k < 4; ++k) row[g][k] = rows + (4 * g + k) * width;
  }
  for (int32_t d = 0; d < depth; ++d) {
    for (int g = 0; g < G; ++g) {
      __m256d cut, v;
      __m256i word;
      load_steps4(_mm256_add_epi64(base, _mm256_slli_epi64(pos[g], 4)), row[g], &cut, &word, &v);
      const __m256i next = lanes_step4(cut, word, v, stop, codes);
      // A row the steps cannot take on stays where it is: the node table takes it on from there.
      pos[g] = _mm256_blendv_epi8(next, pos[g], _mm256_cmpeq_epi64(next, stop));
    }
  }
  for (int g = 0; g < G; ++g) _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 4 * g), low_words4(pos[g]));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

namespace {

int lanes_choice = 0;  // kel_flat_lanes

bool lanes_512() { return lanes_choice == 0 && kel_cpu_avx512(); }
bool lanes_256() { return lanes_choice != 1 && kel_cpu_avx2(); }

}  // namespace

int kel_flat_lanes(int choice) {
  const int was = lanes_choice;
  if (choice >= 0 && choice <= 2) lanes_choice = choice;
  return was;
}

namespace {

// kel_flat_walk_plants in the vectors' lanes, the arrays' room (kKelFlatMostPlants) past `count`
// filled with the first plant's walk, which the last lanes walk again; false, with nothing done,
// where there are no vectors or so few plants that they walk faster one by one.
bool plants_in_lanes(const Step **steps, const int8_t **code_steps, int32_t *stops, int32_t *at, const double *row,
                     int32_t depth, int32_t count) {
  constexpr int32_t kTogether = 8, kWide = kKelFlatMostPlants;
  const bool wide = lanes_512();
  const int32_t lanes = wide ? (count > kTogether / 2 ? (count > kTogether ? kWide : kTogether) : 0)
                             : (lanes_256() && count >= 3 ? (count + 3) / 4 * 4 : 0);
  if (lanes == 0) return false;
  for (int32_t k = count; k < lanes; ++k) {
    steps[k] = steps[0];
    code_steps[k] = code_steps[0];
    stops[k] = stops[0];
    at[k] = at[0];
  }
  switch (wide ? lanes / 8 + 4 : lanes / 4) {
    case 1: plants_avx2<1>(steps, code_steps, stops, at, row, depth); break;
    case 2: plants_avx2<2>(steps, code_steps, stops, at, row, depth); break;
    case 3: plants_avx2<3>(steps, code_steps, stops, at, row, depth); break;
    case 4:  // two vectors' walks at a time go as fast as four (fewer registers spilled)
      plants_avx2<2>(steps, code_steps, stops, at, row, depth);
      plants_avx2<2>(steps + 8, code_steps + 8, stops + 8, at + 8, row, depth);
      break;
    case 5: plants_wide<1>(steps, code_steps, stops, at, row, depth); break;
    default: plants_wide<2>(steps, code_steps, stops, at, row, depth); break;
  }
  return true;
}

// kel_flat_walk_plants written out side by side, eight plants at a time.
void plants_one_by_one(const Step *const *steps, const int8_t *const *code_steps, const int32_t *stops, int32_t *at,
                       const double *row, int32_t depth, int32_t count) {
  constexpr int32_t kTogether = 8;
  for (int32_t part = 0; part < count; part += kTogether) {
    const int32_t m = std::min(kTogether, count - part);
    if (m == kTogether) {
      for (int32_t d = 0; d < depth; ++d)
        plants_together(steps + part, code_steps + part, stops + part, at + part, row,
                        std::make_index_sequence<kTogether>{});
    } else {
      for (int32_t d = 0; d < depth; ++d)
        for (int32_t k = part; k < part + m; ++k) at[k] = step_of(steps[k], code_steps[k], stops[k], at[k], row);
    }
  }
}

}  // namespace

void kel_flat_walk_plants(const KelFlatStep *const *steps, const int8_t *const *code_steps, const int32_t *stops,
                          int32_t *at, const double *row, int32_t depth, int32_t count) {
  constexpr int32_t kWide = kKelFlatMostPlants;
  count = std::min(count, kWide);
  if (count <= 0 || depth <= 0) return;
  const Step *s[kWide];
  const int8_t *c[kWide];
  int32_t stop[kWide], a[kWide];
  std::copy(steps, steps + count, s);
  std::copy(code_steps, code_steps + count, c);
  std::copy(stops, stops + count, stop);
  std::copy(at, at + count, a);
  if (plants_in_lanes(s, c, stop, a, row, depth, count)) std::copy(a, a + count, at);
  else plants_one_by_one(steps, code_steps, stops, at, row, depth, count);
}

void kel_flat_walk_rows(const KelFlatStep *steps, const int8_t *code_steps, int32_t stop, int32_t root, int32_t depth,
                        const double *rows, int64_t width, int32_t count, int32_t *at) {
  int32_t from = 0;
  // Rows 32 or 8 at a time in the lanes of 512-bit vectors, or 16 or 4 in those of 256-bit ones;
  // the rest one by one.
  if (lanes_512()) {
    for (; count - from >= 8; from += count - from >= 32 ? 32 : 8) {
      const double *first = rows + static_cast<int64_t>(from) * width;
      if (count - from >= 32) rows_wide<4>(steps, code_steps, stop, root, depth, first, width, at + from);
      else rows_wide<1>(steps, code_steps, stop, root, depth, first, width, at + from);
    }
  } else if (lanes_256()) {
    for (; count - from >= 4; from += count - from >= 16 ? 16 : 4) {
      const double *first = rows + static_cast<int64_t>(from) * width;
      if (count - from >= 16) rows_avx2<4>(steps, code_steps, stop, root, depth, first, width, at + from);
      else rows_avx2<1>(steps, code_steps, stop, root, depth, first, width, at + from);
    }
  }
  for (int32_t k = from; k < count; ++k) {
    const double *row = rows + static_cast<int64_t>(k) * width;
    int32_t a = root;
    for (int32_t d = 0; d < depth; ++d) {
      const int32_t next = step_of(steps, code_steps, stop, a, row);
      if (next == stop) break;  // it would stay where it is
      a = next;
    }
    at[k] = a;
  }
}

void kel_flat_walk_plants_in(const KelFlatStep **steps, const int8_t **code_steps, int32_t *stops, int32_t *at,
                             const double *row, int32_t depth, int32_t count) {
  count = std::min(count, kKelFlatMostPlants);
  if (count <= 0 || depth <= 0) return;
  if (!plants_in_lanes(steps, code_steps, stops, at, row, depth, count))
    plants_one_by_one(steps, code_steps, stops, at, row, depth, count);
}

bool kel_flat_rows_in_lanes() { return lanes_512() || lanes_256(); }
