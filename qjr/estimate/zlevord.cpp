// Level lists of the class inputs: ordering by data order, frequency, internal or formatted
// value with the design's own Shell sort, the reference level, the coded values of every coding
// and the orthonormal coding matrices.
#include <cmath>
#include <cstring>

#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"
#include "subs/zsubs.h"
#include "subs/ztree.h"

namespace {
// The ordering note's set and number, which zlevror hands to xpmlog along with the input's name.
constexpr int kOrderNoteSet = 172, kOrderNoteNumber = 299;
constexpr int kReferenceSet = 172, kReferenceNumber = 394;

// Key width of a sort kind: doubles and 64-bit integers 8, byte keys their length.
int keyWidth(const char *kind, int length) {
  // A leading '-' only marks descending order, so the type letter is then the second character:
  // "-S" with length 12 gives 12, and "-L" gives 8.
  const char k = kind[0] == '-' ? kind[1] : kind[0];
  return k == 'S' ? length : 8;
}

// Decides whether buildMatrix prepares a matrix. For the other codings k->matrix stays null and
// zlevflr computes the row from plainRow on demand.
bool isOrthogonal(int coding) {
  return coding == ZLEV_CODE_OEFFECT || coding == ZLEV_CODE_OREFERENCE || coding == ZLEV_CODE_OPOLY ||
         coding == ZLEV_CODE_NONE || coding == ZLEV_CODE_OTHERMO || coding == ZLEV_CODE_OBATH;
}

// Character levels have no number, so they are scored by their position from 1 in the current
// order. The score is therefore final only once zlevror has sorted the levels.
double rawValueOf(const ZlevClassInput *k, int level) {
  return k->var->type == VEK_TYPE_CHAR ? level + 1.0 : k->values[level].value;
}

// The coded values of the plain codings (0, 2, 4, 7, 9) and the raw rows of the orthogonal ones
// before centring (1 as 0, 3 as 2, 5 by its scores, 8 as 7, 10 as 9, 6 zeros).
void plainRow(const ZlevClassInput *k, int o, double *out, int columns) {
  // Expects k->reference to be a resolved index already, not one of the ZLEV_REF_ codes, because
  // levels are compared with it directly.
  const int L = k->level_count, r = k->reference;
  for (int j = 0; j < columns; ++j) out[j] = 0.0;
  switch (k->coding) {
    case ZLEV_CODE_EFFECT:
    case ZLEV_CODE_OEFFECT:
    case ZLEV_CODE_REFERENCE:
    case ZLEV_CODE_OREFERENCE:
      // The reference level has no column, so levels after it move down by one. With L = 4 and r =
      // 1, levels 0, 2 and 3 set columns 0, 1 and 2. Level 1 stays all zero under reference coding
      // and becomes all -1 under effect coding.
      if (o < r && o < columns) {
        out[o] = 1.0;
      } else if (o > r && o - 1 < columns) {
        out[o - 1] = 1.0;
      } else if (o == r && (k->coding == ZLEV_CODE_EFFECT || k->coding == ZLEV_CODE_OEFFECT)) {
        for (int j = 0; j < columns; ++j) out[j] = -1.0;
      }
      return;
    case ZLEV_CODE_POLY:
    case ZLEV_CODE_OPOLY: {
      double b = rawValueOf(k, o);
      // Character levels are spread evenly over -1 to 1 here: with L = 5, half is 2 and the scores
      // are -1, -0.5, 0, 0.5 and 1. The test on half avoids dividing by zero for a single level.
      if (k->coding == ZLEV_CODE_OPOLY && k->var->type == VEK_TYPE_CHAR) {
        const double half = (L - 1) / 2.0;
        b = half > 0 ? (o - half) / half : 0.0;
      }
      // Every power of zero is zero, and the row was cleared above.
      if (b == 0.0) return;
      double p = 1.0;
      // Column j receives the power j + 1, so b = 2 with three columns gives 2, 4, 8. There is no
      // constant column.
      for (int j = 0; j < columns; ++j) out[j] = (p *= b);
      return;
    }
    case ZLEV_CODE_THERMO:
    case ZLEV_CODE_OTHERMO:
      // Level o switches on the first o columns: with L = 4, level 2 gives 1, 1, 0 and level 0
      // gives all zeros.
      for (int j = 0; j < o && j < columns; ++j) out[j] = 1.0;
      return;
    case ZLEV_CODE_BATH:
    case ZLEV_CODE_OBATH: {
      // The size of the entries depends only on L: for L = 4 it is sqrt(6 / 15), about 0.632.
      // Level 0 is -w throughout and the last level is w throughout.
      const double w = std::sqrt(1.5 * L / (static_cast<double>(L) * L - 1.0));
      for (int j = 0; j < columns; ++j) out[j] = j < o ? w : -w;
      return;
    }
    default:
      return;
  }
}

// The coding matrix: raw rows, centred columns, Gram-Schmidt, times sqrt(L).  False when the
// pool has no room.
bool buildMatrix(VekPool *pool, ZlevClassInput *k) {
  // Cleared first, so that an early return or a failed allocation leaves zlevflr on the plainRow
  // path and not on an old matrix.
  k->matrix = nullptr;
  const int L = k->level_count, c = L - 1;
  if (!isOrthogonal(k->coding) || L < 2) return true;
  // The matrix comes from the pool because it stays with the class input; q and r are work areas
  // released on both outcomes. r has c * (c + 1) / 2 entries, a packed triangle of order c: 6
  // doubles for L = 4.
  auto *a = static_cast<double *>(zlev_pool_alloc(pool, 8LL * L * c));
  auto *q = static_cast<double *>(zlev_alloc(8LL * L * c));
  auto *r = static_cast<double *>(zlev_alloc(8LL * c * L / 2));
  const bool ok = a != nullptr && q != nullptr && r != nullptr;
  if (ok) {
    for (int o = 0; o < L; ++o) plainRow(k, o, a + static_cast<int64_t>(o) * c, c);
    // Centring has to precede the orthogonalisation: columns that sum to zero are orthogonal to a
    // constant column, and their combinations remain so.
    for (int j = 0; j < c; ++j) {
      double mean = 0.0;
      for (int o = 0; o < L; ++o) mean += a[o * c + j];
      mean /= L;
      for (int o = 0; o < L; ++o) a[o * c + j] -= mean;
    }
    zgsorth(L, c, a, q, r);
    // Unit columns times sqrt(L) have a sum of squares of L, a mean square of one over the levels.
    // For L = 2, entries of 0.707 in size become 1.
    const double s = std::sqrt(static_cast<double>(L));
    for (int64_t i = 0; i < static_cast<int64_t>(L) * c; ++i) a[i] = q[i] * s;
    k->matrix = a;
  }
  dsup_free(q);
  dsup_free(r);
  return ok;
}

// The sort key of one level node under the given order.
void nodeKey(const ZlevLevelNode *n, const ZlevClassInput *k, int order, char *key, int width) {
  // The key layout must agree with the width and kind chosen in zlevror: 8 bytes for 'D', 'F' and
  // numeric 'I', and width bytes otherwise.
  switch (order) {
    case 'D': std::memcpy(key, &n->appearance, 8); return;
    case 'F': std::memcpy(key, &n->frequency, 8); return;
    case 'I':
      if (k->var->type == VEK_TYPE_CHAR) {
        // Blank padding gives all keys one width, so a short value compares as if filled out with
        // blanks and no leftover bytes take part.
        std::memset(key, ' ', static_cast<size_t>(width));
        std::memcpy(key, n->raw.bytes, static_cast<size_t>(n->raw_length < width ? n->raw_length : width));
      } else {
        std::memcpy(key, &n->raw.value, 8);
      }
      return;
    default: std::memcpy(key, n->key, static_cast<size_t>(width)); return;
  }
}
}  // namespace

// The length also selects the type: positive compares that many unsigned bytes, zero a 32-bit
// integer, negative a double. Values are copied out before comparing, so a and b need no
// alignment.
int wzbcoff(const void *a, const void *b, int length, int offset) {
  const auto *pa = static_cast<const unsigned char *>(a) + offset;
  const auto *pb = static_cast<const unsigned char *>(b) + offset;
  if (length > 0) {
    const int c = std::memcmp(pa, pb, static_cast<size_t>(length));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (length == 0) {
    int32_t x, y;
    std::memcpy(&x, pa, 4);
    std::memcpy(&y, pb, 4);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x, y;
  std::memcpy(&x, pa, 8);
  std::memcpy(&y, pb, 8);
  // Missing values: below every number; equal among themselves.
  const bool mx = wzmis(x), my = wzmis(y);
  if (mx || my) return mx && my ? 0 : mx ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The sign in kind is ignored here: the result is always that of ascending order, and ShellSort
// applies the direction.
int Compare(const void *a, const void *b, const char *kind, int length) {
  const char k = kind[0] == '-' ? kind[1] : kind[0];
  if (k == 'D') return wzbcoff(a, b, -8, 0);
  if (k == 'L') {
    int64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return wzbcoff(a, b, length, 0);
}

// Exchanges exactly one key width byte by byte, so it serves every kind and needs no alignment.
void Swap(void *a, void *b, const char *kind, int length) {
  const int w = keyWidth(kind, length);
  auto *pa = static_cast<unsigned char *>(a), *pb = static_cast<unsigned char *>(b);
  for (int i = 0; i < w; ++i) {
    const unsigned char t = pa[i];
    pa[i] = pb[i];
    pb[i] = t;
  }
}

// Sorts in place and repeats every exchange on the companion. Started as 0, 1, 2 and so on, the
// companion ends up holding at j the original index of the key now at j. The gaps halve down to 1
// (2, 1 for five keys), and the pass with gap 1 completes the order; fewer than two keys give no
// pass.
void ShellSort(void *keys, int count, int64_t *companion, const char *kind, int length) {
  const int w = keyWidth(kind, length);
  // Only a strict inversion leads to an exchange. Equal keys compare as 0 and stop the inner loop
  // in either direction.
  const int outOfOrder = kind[0] == '-' ? -1 : 1;
  auto *base = static_cast<unsigned char *>(keys);
  for (int gap = count / 2; gap > 0; gap /= 2)
    for (int i = gap; i < count; ++i)
      for (int j = i - gap; j >= 0; j -= gap) {
        unsigned char *x = base + static_cast<int64_t>(j) * w, *y = base + static_cast<int64_t>(j + gap) * w;
        if (Compare(x, y, kind, length) != outOfOrder) break;
        Swap(x, y, kind, length);
        if (companion != nullptr) {
          const int64_t t = companion[j];
          companion[j] = companion[j + gap];
          companion[j + gap] = t;
        }
      }
}

void zlevflr(const ZlevClassInput *k, double *out, int level, int columns, double scale) {
  if (k->matrix != nullptr) {
    // Matrix rows are level_count - 1 wide whatever the number of columns asked for, so columns
    // must not exceed that.
    std::memcpy(out, k->matrix + static_cast<int64_t>(level) * (k->level_count - 1), 8 * static_cast<size_t>(columns));
    zvscl11(scale, out, columns);
    return;
  }
  plainRow(k, level, out, columns);
  if (scale != 1.0)
    for (int j = 0; j < columns; ++j) out[j] *= scale;
}

// Settles order and reference in k, then builds the matrix. The list must run in the same sequence
// as k->levels and k->values, ascending by formatted key, since the permutation found from its
// nodes is applied to those arrays. Returns the level count, or -1 when memory runs out.
int zlevror(VekPool *pool, ZlevCounter *, ZlevModel *m, int cls, ZlevLevelNode *list, int walk) {
  ZlevClassInput *k = &m->classes[cls];
  const int L = k->level_count;
  int order = k->order;
  // An unknown order falls back to the model's default, and an unknown default to formatted order.
  if (order != 'D' && order != 'F' && order != 'I' && order != 'M') order = m->default_order;
  if (order != 'D' && order != 'F' && order != 'I' && order != 'M') order = 'M';
  // An index outside 0 to L - 1 becomes the last level, so later code can use the reference as a
  // subscript.
  if (k->reference != ZLEV_REF_FIRST && k->reference != ZLEV_REF_LAST && k->reference != ZLEV_REF_TEXT &&
      !(k->reference >= 0 && k->reference < L))
    k->reference = ZLEV_REF_LAST;
  if (k->descending != 0 && k->descending != 1) k->descending = 0;
  // Numeric inputs without a format of their own are sorted by value even under formatted order,
  // so 9 comes before 10 whatever their text looks like.
  const bool numericPlain = k->var->type != VEK_TYPE_CHAR && !k->var->has_format;
  const bool formattedToo = order == 'M' && numericPlain;
  if (formattedToo) order = 'I';

  // The list already arrives in ascending formatted order, so that case needs no sort.
  if (!(order == 'M' && !k->descending) && L > 1) {
    // Keys in ascending formatted order with the identity permutation.
    const bool bytes = order == 'M' || (order == 'I' && k->var->type == VEK_TYPE_CHAR);
    const int width = order == 'M' ? k->formatted_length : bytes ? (k->var->length > 0 ? k->var->length : 1) : 8;
    char kind[3] = {0, 0, 0};
    const char base = bytes ? 'S' : order == 'I' ? 'D' : 'L';
    // Frequency: the most frequent first unless descending.
    const bool down = order == 'F' ? !k->descending : k->descending != 0;
    // The direction goes in front of the type letter: descending doubles give "-D", and the
    // default for frequency gives "-L".
    kind[0] = down ? '-' : base;
    kind[1] = down ? base : 0;
    auto *keys = static_cast<char *>(zlev_alloc(static_cast<int64_t>(width) * L));
    auto *perm = static_cast<int64_t *>(zlev_alloc(8LL * L));
    auto **levels = static_cast<char **>(zlev_alloc(8LL * L));
    auto *values = static_cast<ZlevLevelValue *>(zlev_alloc(static_cast<int64_t>(sizeof(ZlevLevelValue)) * L));
    if (keys == nullptr || perm == nullptr || levels == nullptr || values == nullptr) {
      dsup_free(keys);
      dsup_free(perm);
      dsup_free(levels);
      dsup_free(values);
      return -1;
    }
    int i = 0;
    // 'T' walks the nodes with ztreord; any other value follows the left links, the form zlevlls
    // passes in.
    if (walk == 'T') {
      for (void *n = ztreord(list); n != nullptr && i < L; n = ztreord(list), ++i)
        nodeKey(static_cast<ZlevLevelNode *>(n), k, order, keys + static_cast<int64_t>(i) * width, width);
      ztreofx(list);
    } else {
      for (const ZlevLevelNode *n = list; n != nullptr && i < L; n = n->left, ++i)
        nodeKey(n, k, order, keys + static_cast<int64_t>(i) * width, width);
    }
    for (int j = 0; j < L; ++j) perm[j] = j;
    ShellSort(keys, L, perm, kind, width);
    // The permuted entries are gathered in copies first, because writing straight into k->levels
    // would overwrite entries still to be moved.
    for (int j = 0; j < L; ++j) {
      levels[j] = k->levels[perm[j]];
      values[j] = k->values[perm[j]];
    }
    bool moved = false;
    for (int j = 0; j < L; ++j) {
      moved = moved || perm[j] != j;
      k->levels[j] = levels[j];
      k->values[j] = values[j];
    }
    // Reported at most once per input, and only when sorting by value really changed the formatted
    // sequence. A descending request is left out, as it moves levels anyway.
    if (formattedToo && moved && !k->descending && !(m->flags & ZLEV_NO_ORDER_NOTE) && !k->order_note) {
      k->order_note = 1;
      xpmlog(kOrderNoteSet, kOrderNoteNumber, k->var->name);
    }
    dsup_free(keys);
    dsup_free(perm);
    dsup_free(levels);
    dsup_free(values);
  }

  // Resolved only after sorting, so first and last refer to the final order. It must also precede
  // buildMatrix, whose raw rows depend on the reference index.
  if (k->reference == ZLEV_REF_FIRST) {
    k->reference = 0;
  } else if (k->reference == ZLEV_REF_LAST) {
    k->reference = L - 1;
  } else if (k->reference == ZLEV_REF_TEXT) {
    const int found = zlevref(k, L);
    if (found < 0) {
      xpmlog(kReferenceSet, kReferenceNumber, k->var->name);
      xexit(ZLEV_BAD_REFERENCE, 0);
      // Stops here should xexit return, since found is negative and must not become the reference.
      __builtin_trap();
    }
    k->reference = found;
  }
  return buildMatrix(pool, k) ? L : -1;
}

// Returns the index in the current level order, or -1 when no text is set or no level matches.
int zlevref(const ZlevClassInput *k, int L) {
  if (k->reference_text == nullptr) return -1;
  // The named level's key: left-justified, in capitals, as class values are looked up.
  char key[ZLEV_REF_TEXT_LENGTH];
  // Works on a copy, so the stored text keeps its spelling. The text must be a full field of
  // ZLEV_REF_TEXT_LENGTH bytes.
  std::memcpy(key, k->reference_text, ZLEV_REF_TEXT_LENGTH);
  int len = 0, pos = 0;
  wzstjls(key, ZLEV_REF_TEXT_LENGTH, 'L', &len, &pos);
  zlevkey(key, ZLEV_REF_TEXT_LENGTH);
  const int rl = wzstrip(key, ZLEV_REF_TEXT_LENGTH);
  for (int j = 0; j < L; ++j) {
    const int ll = wzstrip(k->levels[j], k->formatted_length);
    // The lengths must agree first, or a text would also match longer levels that merely begin
    // with it.
    if (ll == rl && zlevkeycmp(k->levels[j], key, rl) == 0) return j;
  }
  return -1;
}

// Copies the counted levels of one input into pool arrays that outlast the nodes' use here, then
// lets zlevror order them. Returns the level count, or -1 when the pool has no room.
int zlevlls(VekPool *pool, ZlevCounter *c, ZlevModel *m, int cls, char ***out) {
  ZlevClassInput *k = &m->classes[cls];
  const int L = c->level_counts[cls];
  auto *first = static_cast<ZlevLevelNode *>(ztrelst(&c->trees[cls]));
  // At least one entry is requested, so an input without levels does not ask for zero bytes.
  k->levels = static_cast<char **>(zlev_pool_alloc(pool, 8LL * (L > 0 ? L : 1)));
  k->values = static_cast<ZlevLevelValue *>(zlev_pool_alloc(pool, static_cast<int64_t>(sizeof(ZlevLevelValue)) * (L > 0 ? L : 1)));
  if (k->levels == nullptr || k->values == nullptr) return -1;
  int i = 0;
  for (const ZlevLevelNode *n = first; n != nullptr && i < L; n = n->left, ++i) {
    k->levels[i] = static_cast<char *>(zlev_pool_alloc(pool, k->formatted_length));
    if (k->levels[i] == nullptr) return -1;
    std::memcpy(k->levels[i], n->key, static_cast<size_t>(k->formatted_length));
    int len = 0, pos = 0;
    // Only the copy is left-justified. The node keeps its key as counted, and that key is what
    // nodeKey sorts on for formatted order.
    wzstjls(k->levels[i], k->formatted_length, 'L', &len, &pos);
    if (k->var->type == VEK_TYPE_CHAR) {
      k->values[i].length = n->raw_length;
      k->values[i].bytes = static_cast<char *>(zlev_pool_alloc(pool, n->raw_length));
      if (k->values[i].bytes == nullptr) return -1;
      std::memcpy(k->values[i].bytes, n->raw.bytes, static_cast<size_t>(n->raw_length));
    } else {
      k->values[i].value = n->raw.value;
    }
  }
  k->level_count = L;
  if (out != nullptr) *out = k->levels;
  return zlevror(pool, c, m, cls, first, 'L');
}
