// Class-level lookups over a loaded catalog: a hash table on the lookup keys of one class variable
// (built once, carved from the catalog's pool), and binary searches on the keys and on the numeric
// raw values.  In: a class record with its per-level arrays; out: level codes, -1 for no level.
#define DSUP_MODULE "kelqjlk"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/vars/kelqjdb.h"

struct QjHashEntry {
  int64_t code;  // the level code in the first word
  const char *key;
  QjHashEntry *next;
};
static_assert(sizeof(QjHashEntry) == 24);

// Allocated larger than declared: head[1] is only the first of M bucket heads, so sizeof does not
// give the table's real size.
struct QjHashTable {
  int64_t buckets;  // M in the first word
  QjHashEntry *head[1];
};

namespace {

constexpr double kPhi = 0.6180339887;

double frac(double x) { return x - std::trunc(x); }

bool is_missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return vek_is_missing_bits(bits);
}

}  // namespace

// Picks the power of two nearest to levels, a tie going up: 5 lies between 4 and 8 and gives 4,
// while 6 is equally far from both and gives 8. The result is at least 1, even for 0 levels.
int32_t kel_qjdb_bucket_count(int32_t levels) {
  if (levels <= 1) return 1;
  int64_t up = 1;
  while (up < levels && up < (int64_t{1} << 30)) up <<= 1;
  int64_t down = up > 1 ? up >> 1 : 1;
  return static_cast<int32_t>(levels - down < up - levels ? down : up);
}

// Multiplies the running fraction by each byte in turn, then scales it to a bucket. With 8 buckets
// the single byte 65 gives 40.1722, fraction 0.1722, times 8 is 1.38, so bucket 1.
int hashval(const unsigned char *bytes, int32_t length, int32_t buckets) {
  if (length < 1 || buckets < 1) return 0;
  double g = frac(kPhi * bytes[0]);
  for (int32_t i = 1; i < length; ++i) g = frac(g * bytes[i]);
  int b = static_cast<int>(g * buckets);
  return b < buckets ? b : buckets - 1;
}

// Entries point into klass->keys instead of copying, so metain4 must have loaded the keys first.
// Returns 2 on failure, leaving *table null.
int cr_hashtbl(CatalogContents *c, const QjClass *klass, QjHashTable **table) {
  *table = nullptr;
  int32_t L = klass->rec.levels;
  if (L < 0) return 2;
  int32_t M = kel_qjdb_bucket_count(L);
  // One word for the count plus M heads: M = 4 takes 40 bytes. The carve zeroes them, so every
  // chain starts out empty.
  auto *t = static_cast<QjHashTable *>(kel_qjdb_carve(c, (int64_t{M} + 1) * 8));
  if (t == nullptr) return 2;
  t->buckets = M;
  QjHashEntry *entries = nullptr;
  if (L > 0 && (entries = static_cast<QjHashEntry *>(kel_qjdb_carve(c, int64_t{L} * 24))) == nullptr) return 2;
  int32_t w = klass->rec.keyWidth;
  for (int32_t j = 0; j < L; ++j) {
    QjHashEntry &e = entries[j];
    e.code = klass->codes[j];
    e.key = klass->keys + int64_t{j} * w;
    int b = hashval(reinterpret_cast<const unsigned char *>(e.key), w, M);
    e.next = t->head[b];
    t->head[b] = &e;
  }
  *table = t;
  return 0;
}

// The length must equal the keyWidth used to build the table, because the hash depends on every
// byte counted.
int hashlookup(const QjHashTable *table, const char *key, int32_t length) {
  int b = hashval(reinterpret_cast<const unsigned char *>(key), length, static_cast<int32_t>(table->buckets));
  for (const QjHashEntry *e = table->head[b]; e != nullptr; e = e->next)
    if (std::memcmp(e->key, key, static_cast<size_t>(length)) == 0) return static_cast<int>(e->code);
  return -1;
}

// Needs the keys stored in ascending memcmp order. The match's position is only an index into
// codes, whose entry is returned.
int clslookup(const QjClass *klass, const char *key, int32_t length) {
  int32_t low = 0, high = klass->rec.levels - 1;
  int32_t w = klass->rec.keyWidth;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    int d = std::memcmp(key, klass->keys + int64_t{mid} * w, static_cast<size_t>(length));
    if (d == 0) return klass->codes[mid];
    if (d > 0) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

int rclslookup(const QjClass *klass, const double *value) {
  bool has_missing = klass->rec.missingIndex != QJ_NO_MISSING_LEVEL;
  if (has_missing && is_missing(*value)) return klass->codes[klass->rec.missingIndex];
  const auto *raw = reinterpret_cast<const double *>(klass->raw);
  // With a missing level the search skips index 0, which relies on that level being stored first
  // and the rest ascending.
  int32_t low = has_missing ? 1 : 0, high = klass->rec.levels - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    double x;
    std::memcpy(&x, raw + mid, 8);
    if (*value == x) return klass->codes[mid];
    if (*value > x) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}
