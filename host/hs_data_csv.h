// The CSV reader of the host's tables (private to hs_data_table.cpp and the files beside it): a
// record's fields found in the mapped text, quoted fields unescaped, numbers read from fields.
// Inline: the sequential and the parallel reading call it for every field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/hs_data_table.h"

namespace vekhost {

namespace data_table {

// ----- CSV -----------------------------------------------------------------------------------
struct Field {
  const char *p;
  size_t n;
  long scratch;  // >= 0: the unescaped text is in the scratch buffer at this offset; kQuoted:
                 // quoted, as it stands in the file; kPlain: not quoted
};
constexpr long kPlain = -1, kQuoted = -2;

#if defined(__SSE2__)
// The value of the len digits (1 to 8) first in the bytes of w (in memory order): the bytes after
// the digits are shifted out, and the digits summed in pairs, fours and eights.
[[gnu::always_inline]] inline uint64_t eight_digits_of(uint64_t w, size_t len) {
  w = (w & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - len));
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  return ((w & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}
[[gnu::always_inline]] inline uint64_t eight_digits(const char *p, size_t len) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return eight_digits_of(w, len);
}

// The form -d[.d] of at most 8 digits before the point and 8 after it (a table's usual number),
// in text of n bytes (at most 16) with 32 bytes readable at p: its digits and the number of them
// after the point, the bytes told apart 16 at a time.  False for any other text.
[[gnu::always_inline]] inline bool short_decimal(const char *p, size_t n, uint64_t *digits, int *fraction,
                                                 bool *negative) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i b = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(9)), b);
  const uint32_t within = (1u << n) - 1;
  const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')))) & within;
  *negative = p[0] == '-';
  const size_t from = *negative ? 1 : 0;
  const uint32_t others = ~static_cast<uint32_t>(_mm_movemask_epi8(digit)) & within & ~static_cast<uint32_t>(from);
  // Besides the digits (and a sign first) no byte, or one point that is not the last byte.
  if ((others != dots) | ((dots & (dots - 1)) != 0) | ((dots >> (n - 1)) != 0)) return false;
  const size_t point = dots != 0 ? static_cast<size_t>(__builtin_ctz(dots)) : n;
  const size_t whole = point - from, after = dots != 0 ? n - point - 1 : 0;
  if ((whole - 1 >= 8) | (after > 8)) return false;
  static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  if (whole + after <= 8) {
    // Eight digits at most: the point taken out of the word, the bytes after it moved down one.
    uint64_t w;
    std::memcpy(&w, p + from, 8);
    if (dots != 0) {
      const uint64_t low = (uint64_t{1} << (8 * whole)) - 1, ninth = static_cast<unsigned char>(p[from + 8]);
      w = (w & low) | ((w >> 8) & ~low) | ninth << 56;
    }
    *digits = eight_digits_of(w, whole + after);
  } else {
    *digits = eight_digits(p + from, whole) * kScale[after] + eight_digits(p + point + 1, after);
  }
  *fraction = static_cast<int>(after);
  return true;
}

// Bytes at or after index k of a 16-byte vector set, the others clear (k from 0 to 16).
alignas(16) inline constexpr unsigned char kFromIndex[33] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
[[gnu::always_inline]] inline __m128i bytes_from_index(size_t k) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(kFromIndex + 17 - k));
}

// The form -d[.d] of at most 16 digits in all, at least one before the point, in text of n bytes
// (1 to 16) whose 16 bytes ending at p + n are readable: its digits and the number of them after
// the point.  The 16 bytes are loaded so that the text's last byte is the vector's last, the bytes
// before the text masked off, the point taken out by moving the digits before it up one byte, and
// the 16 digits summed in pairs, fours and eights by multiply-adds.  False for any other text.
[[gnu::always_inline]] inline bool decimal_ending_at(const char *p, size_t n, uint64_t *digits, int *fraction,
                                                     bool *negative) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
  const __m128i b = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(9)), b);
  const __m128i dot = _mm_cmpeq_epi8(x, _mm_set1_epi8('.'));
  *negative = p[0] == '-';
  const size_t m = n - (*negative ? 1 : 0);  // the bytes after the sign, the vector's last m
  const uint32_t within = (0xFFFF0000u >> m) & 0xFFFFu;
  const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(dot)) & within;
  const uint32_t others = ~static_cast<uint32_t>(_mm_movemask_epi8(digit)) & within;
  // Besides the digits no byte, or one point that is not the first (the caller sees to the last).
  if ((others != dots) | ((dots & (dots - 1)) != 0) | ((dots & within & (0u - within)) != 0)) return false;
  const size_t after_point = dots != 0 ? static_cast<size_t>(__builtin_ctz(dots)) + 1 : 0;
  *fraction = dots != 0 ? static_cast<int>(16 - after_point) : 0;
  const __m128i z = _mm_and_si128(b, _mm_andnot_si128(dot, bytes_from_index(16 - m)));
  const __m128i right = bytes_from_index(after_point);
  const __m128i c = _mm_or_si128(_mm_and_si128(z, right), _mm_slli_si128(_mm_andnot_si128(right, z), 1));
  const __m128i zero = _mm_setzero_si128(), tens = _mm_set1_epi32(0x0001000A);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(c, zero), tens),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(c, zero), tens));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));  // the first eight, the last eight
  *digits = (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
  return true;
}
#endif

// A field's number, as Numbers::read gives it, its value in *v only for kEscapeCode (any other
// code's value is Numbers::decode of it); an unquoted NA (R's write.csv writes a missing value so)
// is the missing value too.  False when the text is not a number.  The field is trimmed once here
// and the plain forms read inline: the short decimals 16 bytes at a time when the 16 bytes that
// end with the text are readable from `readable_begin` on, or when the text has 32 bytes readable
// from its start before `readable_end`; any other text goes to Numbers::read whole.
inline bool read_field_number_rest(const Field &x, const char *readable_end, uint32_t *code, double *v);
[[gnu::always_inline]] inline bool read_field_number(const Field &x, const char *readable_begin,
                                                     const char *readable_end, uint32_t *code, double *v) {
#if defined(__SSE2__)
  // The usual field first: a short decimal with no blank, tab or carriage return around it (its
  // first byte a digit or '-', its last a digit), so nothing to trim and not NA.  Its code is
  // made here when its last digit is not 0 (no zeros to strip) and its digits fit a code, as
  // pack() makes it; any other goes on below.
  if (x.n - 1 < 16 && x.p + x.n - readable_begin >= 16 && static_cast<unsigned>(x.p[x.n - 1] - '1') < 9u) {
    uint64_t digits;
    int fraction;
    bool negative;
    if (decimal_ending_at(x.p, x.n, &digits, &fraction, &negative)) {
      if (digits <= Numbers::kMostDigits) {
        *code = (negative ? 0x80000000u : 0u) | static_cast<uint32_t>(-fraction - Numbers::kLeastExponent) << 26 |
                static_cast<uint32_t>(digits);
        return true;
      }
      // More digits than a code holds (a long mantissa): read as read_field_number_rest reads it,
      // which would find the same digits (there is nothing to trim and it is not NA).  Fewer than
      // 10^15 have at most 15 significant digits.
      if (digits < 1000000000000000ULL) return Numbers::pack(digits, -fraction, negative, code, v);
    }
  }
  // A lone 0 (a class column's level, most often), coded as pack() codes zero.
  if (x.n == 1 && x.p[0] == '0') {
    *code = static_cast<uint32_t>(-Numbers::kLeastExponent) << 26;
    return true;
  }
#endif
  return read_field_number_rest(x, readable_end, code, v);
}

// read_field_number of the fields it does not read inline.
inline bool read_field_number_rest(const Field &x, const char *readable_end, uint32_t *code, double *v) {
  size_t b = 0, e = x.n;
  while (b < e && (x.p[b] == ' ' || x.p[b] == '\t')) ++b;
  while (e > b && (x.p[e - 1] == ' ' || x.p[e - 1] == '\t' || x.p[e - 1] == '\r')) --e;
  if (x.scratch == kPlain && e - b == 2 && x.p[b] == 'N' && x.p[b + 1] == 'A') {
    *code = Numbers::kMissingCode;
    return true;
  }
#if defined(__SSE2__)
  uint64_t digits;
  int fraction;
  bool negative;
  // A short decimal has at most 16 digits: it is read here when they are at most 15 (digits below
  // 10^15), as read_trimmed reads it.
  if (e - b <= 16 && e > b && readable_end - (x.p + b) >= 32 && short_decimal(x.p + b, e - b, &digits, &fraction, &negative) &&
      digits < 1000000000000000ULL)
    return Numbers::pack(digits, -fraction, negative, code, v);
#endif
  if (Numbers::read_trimmed(x.p + b, e - b, code, v)) return true;
  return Numbers::read(x.p, x.n, code, v);
}

#if defined(__SSE2__)
// 32 bytes of text, told apart a byte value at a time: bit k of mask(c) is set when byte k is c.
struct Block32 {
  __m128i lo, hi;
  explicit Block32(const char *p)
      : lo(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        hi(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16))) {}
  uint32_t mask(char c) const {
    const __m128i x = _mm_set1_epi8(c);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, x))) |
           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, x))) << 16;
  }
};
#endif

struct CsvReader {
  std::string_view d;
  const std::string &path;
  size_t pos = 0;
  size_t content_end = 0;  // just after the last byte that is not a line end
  int64_t line = 1;  // line of the next record
  std::string scratch;
  std::vector<Field> f;
  CsvReader(std::string_view data, const std::string &p) : d(data), path(p) {
    content_end = d.size();
    while (content_end > 0 && (d[content_end - 1] == '\n' || d[content_end - 1] == '\r')) --content_end;
  }

  bool at_end() const { return pos >= content_end; }
  // The end of the bytes that may be read from the field j of the record (the text, or the end of
  // an unescaped value), for read_field_number.
  const char *readable_end(size_t j) const {
    return f[j].scratch >= 0 ? f[j].p + f[j].n : d.data() + d.size();
  }
  // read_field_number of the field j of the record.
  bool number(size_t j, uint32_t *code, double *v) const {
    return read_field_number(f[j], f[j].scratch >= 0 ? f[j].p : d.data(), readable_end(j), code, v);
  }

  // Reads the next record of a text that holds no quote, as next() would cut it, giving each field
  // to take(p, n) in turn instead of keeping them: the number of fields.  The fields are found 32
  // bytes at a time, those of the text's last part byte by byte.
  template <class Take>
  size_t next_plain(const Take &take) {
    const char *base = d.data();
    const size_t n = d.size();
    size_t start = pos, count = 0, i = pos;
#if defined(__SSE2__)
    for (; i + 32 <= n; i += 32) {
      const Block32 block(base + i);
      const uint32_t ends = block.mask('\n');
      const uint32_t before = ends != 0 ? (ends & (0u - ends)) - 1 : ~0u;
      for (uint32_t c = block.mask(',') & before; c != 0; c &= c - 1) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(c));
        take(base + start, at - start);
        ++count;
        start = at + 1;
      }
      if (ends != 0) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(ends));
        const size_t e = at > start && base[at - 1] == '\r' ? at - 1 : at;
        take(base + start, e - start);
        pos = at + 1;
        ++line;
        return count + 1;
      }
    }
#endif
    for (;;) {
      while (i < n && base[i] != ',' && base[i] != '\n') ++i;
      if (i < n && base[i] == ',') {
        take(base + start, i - start);
        ++count;
        start = ++i;
        continue;
      }
      const size_t e = i > start && base[i - 1] == '\r' ? i - 1 : i;
      take(base + start, e - start);
      pos = i < n ? i + 1 : n;
      ++line;
      return count + 1;
    }
  }

  // Parses the next record; false with a message on bad quoting.
  bool next(std::string *error) {
    f.clear();
    scratch.clear();
    if (next_unquoted()) return true;
    f.clear();
    const size_t n = d.size();
    const char *base = d.data();
    for (;;) {
      if (pos < n && d[pos] == '"') {
        size_t i = pos + 1;
        size_t start = i;
        bool escaped = false;
        int64_t first_line = line;
        for (;;) {
          const char *q = static_cast<const char *>(std::memchr(base + i, '"', n - i));
          if (q == nullptr) {
            *error = "A quoted value that begins at line " + std::to_string(first_line) + " of " + path +
                     " is not closed.";
            return false;
          }
          size_t qi = static_cast<size_t>(q - base);
          for (size_t k = i; k < qi; ++k)
            if (d[k] == '\n') ++line;
          if (qi + 1 < n && d[qi + 1] == '"') {
            escaped = true;
            i = qi + 2;
            continue;
          }
          i = qi + 1;
          break;
        }
        size_t end = i - 1;  // closing quote
        if (escaped) {
          long off = static_cast<long>(scratch.size());
          for (size_t k = start; k < end; ++k) {
            scratch += d[k];
            if (d[k] == '"') ++k;
          }
          f.push_back({nullptr, scratch.size() - static_cast<size_t>(off), off});
        } else {
          f.push_back({base + start, end - start, kQuoted});
        }
        pos = i;
        // A carriage return ends the record with the line end after it, or with the text.
        if (pos < n && d[pos] == '\r' && (pos + 1 == n || d[pos + 1] == '\n')) ++pos;
        if (pos >= n || d[pos] == '\n') {
          if (pos < n) ++pos;
          ++line;
          break;
        }
        if (d[pos] != ',') {
          *error = "Text follows a closing quote at line " + std::to_string(line) + " of " + path + ".";
          return false;
        }
        ++pos;
        continue;
      }
      size_t i = pos;
      while (i < n && d[i] != ',' && d[i] != '\n') ++i;
      size_t e = i;
      if (e > pos && d[e - 1] == '\r' && (i >= n || d[i] == '\n')) --e;
      f.push_back({base + pos, e - pos, kPlain});
      if (i >= n || d[i] == '\n') {
        pos = i < n ? i + 1 : n;
        ++line;
        break;
      }
      pos = i + 1;
    }
    for (Field &x : f)
      if (x.scratch >= 0) x.p = scratch.data() + x.scratch;
    return true;
  }

 private:
  // The common record, one without a quote before its line end, read 32 bytes at a time: the
  // commas, line ends and quotes of a block found as bit masks, the fields cut at the commas.  The
  // fields are the ones the byte-by-byte reading of next() gives.  False (some fields perhaps
  // pushed, nothing else changed) for a record with a quote, or one whose line end is not within
  // the text's last whole block: next() reads those byte by byte from the record's start.
  bool next_unquoted() {
#if defined(__SSE2__)
    const char *base = d.data();
    const size_t n = d.size();
    size_t start = pos;
    for (size_t at = pos; at + 32 <= n; at += 32) {
      const Block32 block(base + at);
      const uint32_t ends = block.mask('\n');
      const uint32_t before = ends != 0 ? (ends & (0u - ends)) - 1 : ~0u;  // the bytes before the line end
      if ((block.mask('"') & before) != 0) return false;
      for (uint32_t c = block.mask(',') & before; c != 0; c &= c - 1) {
        const size_t i = at + static_cast<size_t>(__builtin_ctz(c));
        f.push_back({base + start, i - start, kPlain});
        start = i + 1;
      }
      if (ends != 0) {
        const size_t i = at + static_cast<size_t>(__builtin_ctz(ends));
        const size_t e = i > start && base[i - 1] == '\r' ? i - 1 : i;
        f.push_back({base + start, e - start, kPlain});
        pos = i + 1;
        ++line;
        return true;
      }
    }
#endif
    return false;
  }
};

inline size_t trimmed_length(const char *p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

}  // namespace data_table

}  // namespace vekhost
