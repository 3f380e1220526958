// Column values: the blocks that hold a column, numbers packed as codes (a decimal's digits and
// exponent, escape codes for the rest) and decoded, texts packed end to end, and their padded form.
#include "host/hs_data_table_int.h"

namespace vekhost {

// ----- column values --------------------------------------------------------------------------
void *column_block(size_t bytes) {
  // Small columns share the heap's pages: a table of many columns takes few page faults.
  if (bytes < kColumnMappedBytes) return std::malloc(bytes == 0 ? 1 : bytes);
  void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  if (bytes >= kLargePageBytes) madvise(m, bytes, MADV_HUGEPAGE);
  return m;
}

void free_column_block(void *p, size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kColumnMappedBytes) std::free(p);
  else munmap(p, bytes);
}

bool Numbers::read(const char *p, size_t n, uint32_t *code, double *v) {
  // The plain form -ddd[.ddd][e[+-]dd] of at most 15 significant digits is read by read_trimmed;
  // any other text is read by read_number.
  size_t b = 0, e = n;
  while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t' || p[e - 1] == '\r')) --e;
  if (read_trimmed(p + b, e - b, code, v)) {
    if (*code != kEscapeCode) *v = decode(*code);
    return true;
  }
  if (!read_number(p, n, v)) return false;
  uint64_t bits;
  std::memcpy(&bits, v, 8);
  *code = bits == VEK_MISSING_BITS ? kMissingCode : kEscapeCode;
  return true;
}

namespace {

constexpr int kLeastExponent = Numbers::kLeastExponent;
constexpr uint64_t kMostDigits = Numbers::kMostDigits;

// decode() of n codes, escape codes among them decoded as if they were numbers.
void decode_codes_plain(const uint32_t *codes, size_t n, double *out) {
  for (size_t k = 0; k < n; ++k) {
    const uint32_t c = codes[k];
    out[k] = Numbers::scaled(c & kMostDigits, static_cast<int>((c >> 26) & 31) + kLeastExponent, (c >> 31) != 0);
  }
}

#if defined(__x86_64__)
// The same four codes at a time: the same conversions, products and quotients (each correctly
// rounded, in a vector as alone), so the same doubles.
__attribute__((target("avx2"))) void decode_codes_avx2(const uint32_t *codes, size_t n, double *out) {
  const __m128i digits = _mm_set1_epi32(static_cast<int>(kMostDigits)), five_bits = _mm_set1_epi32(31),
                least = _mm_set1_epi32(-kLeastExponent), minus_one = _mm_set1_epi32(-1);
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + k));
    const __m256d x = _mm256_cvtepi32_pd(_mm_and_si128(c, digits));
    const __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(c, 26), five_bits), least);
    const __m256d p = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), Numbers::kPowersOfTen, _mm_abs_epi32(e), all, 8);
    const __m256d up = _mm256_mul_pd(x, p), down = _mm256_div_pd(x, p);
    const __m256d whole = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(e, minus_one)));
    const __m256d y = _mm256_blendv_pd(down, up, whole);
    const __m256i sign = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_srli_epi32(c, 31)), 63);
    _mm256_storeu_pd(out + k, _mm256_xor_pd(y, _mm256_castsi256_pd(sign)));
  }
  decode_codes_plain(codes + k, n - k, out + k);
}
#endif

void decode_codes(const uint32_t *codes, size_t n, double *out) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return decode_codes_avx2(codes, n, out);
#endif
  decode_codes_plain(codes, n, out);
}

}  // namespace

void Numbers::copy(size_t from, size_t n, double *out) const {
  if (wide_ != nullptr) {
    std::memcpy(out, wide_ + from, n * sizeof(double));
    return;
  }
  decode_codes(codes_ + from, n, out);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t c = codes_[from + k];
    if (c >= kEscapeCode) out[k] = special(from + k, c);  // the missing value or one kept beside
  }
}

double Numbers::special(size_t i, uint32_t c) const {
  if (c != kEscapeCode) return decode(c);
  auto it = std::lower_bound(others_.begin(), others_.end(), i,
                             [](const std::pair<size_t, double> &o, size_t row) { return o.first < row; });
  return it->second;
}

void Numbers::take(Numbers &o) noexcept {
  codes_ = o.codes_;
  wide_ = o.wide_;
  n_ = o.n_;
  cap_ = o.cap_;
  others_ = std::move(o.others_);
  o.codes_ = nullptr;
  o.wide_ = nullptr;
  o.n_ = o.cap_ = 0;
  o.others_.clear();
}

Numbers &Numbers::operator=(Numbers &&o) noexcept {
  if (this != &o) {
    release();
    take(o);
  }
  return *this;
}

bool Numbers::reserve(size_t cap) {
  if (cap <= cap_) return true;
  if (cap > (SIZE_MAX >> 4) || wide_ != nullptr) return false;
  void *m = column_block(cap * sizeof(uint32_t));
  if (m == nullptr) return false;
  if (n_ > 0) std::memcpy(m, codes_, n_ * sizeof(uint32_t));
  free_column_block(codes_, cap_ * sizeof(uint32_t));
  codes_ = static_cast<uint32_t *>(m);
  cap_ = cap;
  return true;
}

void Numbers::give_back_before(size_t row) {
  const size_t width = wide_ != nullptr ? sizeof(double) : sizeof(uint32_t);
  char *base = wide_ != nullptr ? reinterpret_cast<char *>(wide_) : reinterpret_cast<char *>(codes_);
  if (base == nullptr || cap_ * width < kColumnMappedBytes || row > n_) return;  // a heap block is kept
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t b = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
  uintptr_t e = reinterpret_cast<uintptr_t>(base + row * width) & ~(page - 1);
  // A block in large pages goes back in whole large pages: giving back a part of one splits it,
  // and the rest of it (rows of this column still to be read, or of the neighbouring block) then
  // reads several times slower.  Up to a large page a column is held a little longer.
  if (cap_ * width >= kLargePageBytes) e &= ~(kLargePageBytes - 1);
  if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_DONTNEED);
}

bool Numbers::finish() {
  if (wide_ != nullptr || others_.size() <= n_ / 16) return true;
  double *w = static_cast<double *>(column_block(n_ * sizeof(double)));
  if (w == nullptr) return false;
  // The values as operator[] gives them: the codes decoded a block at a time, then the missing
  // values and the others, these met in their (row) order as the rows are.
  decode_codes(codes_, n_, w);
  size_t o = 0;
  for (size_t i = 0; i < n_; ++i) {
    const uint32_t c = codes_[i];
    if (c < kEscapeCode) continue;
    if (c != kEscapeCode) {
      w[i] = decode(c);
      continue;
    }
    while (others_[o].first < i) ++o;
    w[i] = others_[o].second;
  }
  free_column_block(codes_, cap_ * sizeof(uint32_t));
  codes_ = nullptr;
  wide_ = w;
  cap_ = n_;
  others_ = {};
  return true;
}

void Numbers::release() {
  if (wide_ != nullptr) free_column_block(wide_, cap_ * sizeof(double));
  else free_column_block(codes_, cap_ * sizeof(uint32_t));
  codes_ = nullptr;
  wide_ = nullptr;
  n_ = cap_ = 0;
  others_ = {};
}

bool Texts::number(std::string_view v, uint16_t *code) {
  if (ends_.size() == kMostDistinct) return false;
  *code = static_cast<uint16_t>(ends_.size());
  if (v.size() <= 1) short_[v.empty() ? 0 : 1 + static_cast<unsigned char>(v[0])] = static_cast<uint16_t>(*code + 1);
  else index_.emplace(std::string(v), *code);
  add(v.data(), v.size());
  return true;
}

void Texts::push_back_rest(const char *p, size_t n) {
  if (!coded_) {
    add(p, n);
    return;
  }
  const std::string_view v(p, n);
  const int known = find(v);
  uint16_t c = static_cast<uint16_t>(known);
  if (known < 0 && !number(v, &c)) {
    spell_out();
    add(p, n);
    return;
  }
  codes_.push_back(c);
}

void Texts::spell_out() {
  std::string bytes;
  std::vector<size_t> ends;
  ends.reserve(codes_.size());
  for (uint16_t c : codes_) {
    std::string_view v = value(c);
    bytes.append(v.data(), v.size());
    ends.push_back(bytes.size());
  }
  bytes_ = std::move(bytes);
  ends_ = std::move(ends);
  codes_ = {};
  index_ = {};
  short_ = {};
  coded_ = false;
}

void Texts::append(const Texts &o) {
  const size_t n = o.size();
  if (coded_ && o.coded_) {
    // Each distinct value of the other part is numbered here once.
    std::vector<uint16_t> renumber(o.ends_.size());
    for (size_t k = 0; k < o.ends_.size() && coded_; ++k) {
      std::string_view v = o.value(k);
      const int known = find(v);
      uint16_t c = static_cast<uint16_t>(known);
      if (known < 0 && !number(v, &c)) {
        spell_out();
        break;
      }
      renumber[k] = c;
    }
    if (coded_) {
      codes_.reserve(codes_.size() + n);
      for (uint16_t c : o.codes_) codes_.push_back(renumber[c]);
      return;
    }
  }
  if (coded_) spell_out();
  ends_.reserve(ends_.size() + n);
  for (size_t i = 0; i < n; ++i) {
    std::string_view v = o[i];
    add(v.data(), v.size());
  }
}

void copy_padded(char *dst, size_t n, std::string_view v) {
  size_t k = std::min(n, v.size());
  std::memcpy(dst, v.data(), k);
  if (k < n) std::memset(dst + k, ' ', n - k);
}

std::string TableColumn::padded(int64_t row) const {
  std::string s(static_cast<size_t>(length), ' ');
  copy_padded(s.data(), s.size(), chr[static_cast<size_t>(row)]);
  return s;
}

int open_column_kind(const std::string &name) {
  const std::string want = lower(name);
  for (const Table *t : open_tables())
    for (const TableColumn &c : t->cols)
      if (lower(c.name) == want) return c.numeric ? 1 : 2;
  return 0;
}

}  // namespace vekhost
