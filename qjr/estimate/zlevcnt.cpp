// The counting pass of the design: one pass over the data collects the distinct formatted values
// of every class input (frequency, first appearance, smallest raw value) in balanced trees, and
// the range of every interval input.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"

namespace {
// Counts class levels and interval ranges in one pass over rows that come through function
// pointers. zlevini builds a counter in a pool of its own and sets it to read a data set; a caller
// may swap owner, rewind, next and values before zlevadd runs the pass. For each row, zlevad1
// first rejects missing input and then updates one tree per class input and one minimum and
// maximum per interval input. Results must be taken from the counter before zlevdel drops the
// pool. The lookup functions at the end use the same capital-letter keys as the trees.
constexpr uint32_t kCounterPoolFlags = 4102;
constexpr double kMaxFrequency = 2147483647.0;
constexpr int kTruncationSet = 172, kTruncationNumber = 14;

void *counterAlloc(ZlevCounter *c, int64_t bytes) { return zlev_pool_alloc(c->pool, bytes); }

int counterRewind(void *owner) { return xbyrwnd(static_cast<VekDataSet *>(owner), 66) != 0 ? 1 : 0; }

int counterNext(void *owner) { return xybyget(static_cast<VekDataSet *>(owner)); }

void truncationNote(ZlevClassInput &c) {
  // Logged at most once per class input, though this runs for each row: the flag is set on the
  // first truncation. A formatted_length of 8 against a formatted_width of 12 gives the note, 12
  // against 12 does not.
  if (c.truncation_note || c.formatted_length >= c.var->formatted_width) return;
  c.truncation_note = 1;
  if (c.note_set != 0)
    xpmlog(c.note_set, c.note_number, c.var->name, c.formatted_length);
  else
    xpmlog(kTruncationSet, kTruncationNumber, c.var->name, c.formatted_length);
}

// Each value on its own: intervals, formatted class values, raw class values, the frequency.
int counterValues(void *owner, ZlevCounter *c, ZlevModel *m) {
  auto *ds = static_cast<VekDataSet *>(owner);
  for (int i = 0; i < m->interval_count; ++i) xvget1f(ds, m->intervals[i].var->varnum, &c->interval_values[i]);
  for (int i = 0; i < m->class_count; ++i) {
    ZlevClassInput &k = m->classes[i];
    truncationNote(k);
    xvget1v(ds, k.var->varnum, c->formatted[i], k.formatted_length);
  }
  // The raw arrays are dense: entry j belongs to class numeric_classes[j], not to class j. zlevad1
  // walks them with separate counters for that reason.
  for (int j = 0; j < c->numeric_count; ++j)
    xvget1f(ds, m->classes[c->numeric_classes[j]].var->varnum, &c->numeric_raw[j]);
  for (int j = 0; j < c->character_count; ++j)
    xvget1c(ds, m->classes[c->character_classes[j]].var->varnum, c->character_raw[j].bytes, c->character_raw[j].length);
  if (m->frequency != nullptr && *m->frequency != nullptr) xvget1f(ds, (*m->frequency)->varnum, &m->frequency_value);
  return 1;
}

// Two level texts by their keys (capitals), for the counting trees.
int compareKeys(const void *a, const void *b, int length, int offset) {
  // Compares as unsigned bytes after capitals, so "abc" and "ABC" are one key. The offset skips
  // the tree links at the head of each node.
  const auto *x = static_cast<const unsigned char *>(a) + offset, *y = static_cast<const unsigned char *>(b) + offset;
  for (int i = 0; i < length; ++i) {
    const int u = std::toupper(x[i]), v = std::toupper(y[i]);
    if (u != v) return u < v ? -1 : 1;
  }
  return 0;
}

// The row's weight in the level counts: 1 without a frequency variable, else the value cut to an
// integer, so 2.9 counts 2. Missing, below 1 or above the 32-bit limit gives 0; such a row still
// enters its levels and widens the ranges in zlevad1, adding nothing to the frequencies.
int64_t frequencyCount(const ZlevModel *m) {
  if (m->frequency == nullptr || *m->frequency == nullptr) return 1;
  const double f = m->frequency_value;
  if (wzmis(f) || !(f >= 1) || f > kMaxFrequency) return 0;
  return static_cast<int64_t>(f);
}
}  // namespace

// Everything hangs on one new pool, so any failed allocation is undone by deleting that pool and
// returning null. The counts and tree roots are not set here, so the code relies on zeroed pool
// memory.
ZlevCounter *zlevini(VekDataSet *ds, ZlevModel *m) {
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, kCounterPoolFlags);
  if (pool == nullptr) return nullptr;
  auto *c = static_cast<ZlevCounter *>(zlev_pool_alloc(pool, sizeof(ZlevCounter)));
  if (c == nullptr) {
    xmpoold(pool);
    return nullptr;
  }
  c->pool = pool;
  c->key_offset = ZLEV_KEY_OFFSET;
  // One size for the nodes of all class inputs, because a spare node left over from one input is
  // used for the next.
  c->node_size = m->longest_formatted + 63;
  const int nk = m->class_count, ni = m->interval_count;
  // The extra element in these requests keeps them above zero bytes when the model has no class or
  // interval inputs.
  c->level_counts = static_cast<int32_t *>(counterAlloc(c, 4LL * (nk + 1)));
  c->trees = static_cast<void **>(counterAlloc(c, 8LL * (nk + 1)));
  c->minima = static_cast<double *>(counterAlloc(c, 8LL * (ni + 1)));
  c->maxima = static_cast<double *>(counterAlloc(c, 8LL * (ni + 1)));
  c->interval_values = static_cast<double *>(counterAlloc(c, 8LL * (ni + 1)));
  c->numeric_classes = static_cast<int32_t *>(counterAlloc(c, 4LL * (nk + 1)));
  c->character_classes = static_cast<int32_t *>(counterAlloc(c, 4LL * (nk + 1)));
  c->formatted = static_cast<char **>(counterAlloc(c, 8LL * (nk + 1)));
  c->numeric_raw = static_cast<double *>(counterAlloc(c, 8LL * (nk + 1)));
  c->character_raw = static_cast<ZlevCharValue *>(counterAlloc(c, static_cast<int64_t>(sizeof(ZlevCharValue)) * (nk + 1)));
  bool ok = c->level_counts && c->trees && c->minima && c->maxima && c->interval_values && c->numeric_classes &&
            c->character_classes && c->formatted && c->numeric_raw && c->character_raw;
  // The range starts inverted, minimum above maximum, which is how zlevllm recognises an input
  // without any counted value.
  for (int i = 0; ok && i < ni; ++i) {
    c->minima[i] = DBL_MAX;
    c->maxima[i] = -DBL_MAX;
  }
  for (int i = 0; ok && i < nk; ++i) {
    const ZlevClassInput &k = m->classes[i];
    c->formatted[i] = static_cast<char *>(counterAlloc(c, k.formatted_length));
    ok = c->formatted[i] != nullptr;
    if (k.var->type == VEK_TYPE_CHAR) {
      ZlevCharValue &v = c->character_raw[c->character_count];
      v.length = k.var->length > 0 ? k.var->length : 1;
      v.bytes = static_cast<char *>(counterAlloc(c, v.length));
      // Joined with the earlier result so that a good second allocation can't hide a failed first
      // one.
      ok = ok && v.bytes != nullptr;
      c->character_classes[c->character_count++] = i;
    } else {
      c->numeric_classes[c->numeric_count++] = i;
    }
  }
  if (!ok) {
    xmpoold(pool);
    return nullptr;
  }
  c->owner = ds;
  c->rewind = counterRewind;
  c->next = counterNext;
  c->values = counterValues;
  return c;
}

// Also frees the tree nodes, level texts and raw values, so nothing taken from the counter may be
// used by pointer after this call.
void zlevdel(ZlevCounter *c) {
  if (c != nullptr) xmpoold(c->pool);
}

// The returned data set pointer serves as a success mark; null reports that a node could not be
// allocated. The spare node lives across rows, so rows with known levels need no new memory.
void *zlevadd(VekDataSet *ds, ZlevCounter *c, ZlevModel *m) {
  ZlevLevelNode *node = nullptr, *spare = nullptr;
  c->rewind(c->owner);
  while (c->next(c->owner) != 0)
    if (zlevad1(ds, c, m, &node, &spare) < 0) return nullptr;
  return ds;
}

// 1 counted, 0 skipped, -1 out of memory.
int zlevad1(VekDataSet *, ZlevCounter *c, ZlevModel *m, ZlevLevelNode **last, ZlevLevelNode **spare) {
  if (c->values != nullptr) c->values(c->owner, c, m);
  // All missing checks come before the first tree change, so a skipped row leaves no level,
  // frequency or range behind.
  for (int j = 0; j < c->character_count; ++j) {
    const ZlevClassInput &k = m->classes[c->character_classes[j]];
    if (!k.missing_level && vzatl(' ', c->character_raw[j].bytes, c->character_raw[j].length)) return 0;
  }
  for (int j = 0; j < c->numeric_count; ++j)
    if (!m->classes[c->numeric_classes[j]].missing_level && wzmis(c->numeric_raw[j])) return 0;
  for (int i = 0; i < m->interval_count; ++i)
    if (wzmis(c->interval_values[i])) return 0;
  const int64_t count = frequencyCount(m);

  // Positions in the dense numeric and character arrays. Exactly one of them advances per class
  // input, at the end of the loop body, which keeps them in step with i.
  int nj = 0, cj = 0;
  for (int i = 0; i < m->class_count; ++i) {
    const ZlevClassInput &k = m->classes[i];
    const bool character = k.var->type == VEK_TYPE_CHAR;
    if (*spare == nullptr) {
      *spare = static_cast<ZlevLevelNode *>(counterAlloc(c, c->node_size));
      if (*spare == nullptr) return -1;
    }
    ZlevLevelNode *s = *spare;
    // Levels are counted by key, as the rows are looked up (zlevlwh); a level keeps the text of
    // its first value.
    std::memcpy(s->key, c->formatted[i], static_cast<size_t>(k.formatted_length));
    // Returns the spare itself when the key was new and is now linked in, or else the node that
    // already holds the key. Only in the first case is the spare used up.
    auto *n = static_cast<ZlevLevelNode *>(ztrebld(&c->trees[i], s, k.formatted_length, ZLEV_KEY_OFFSET, compareKeys));
    if (n == nullptr) return -1;
    if (n == s) {
      *spare = nullptr;
      if (character) {
        const ZlevCharValue &v = c->character_raw[cj];
        n->raw.bytes = static_cast<char *>(counterAlloc(c, v.length));
        if (n->raw.bytes == nullptr) return -1;
        std::memcpy(n->raw.bytes, v.bytes, static_cast<size_t>(v.length));
        n->raw_length = v.length;
      } else {
        n->raw.value = c->numeric_raw[nj];
      }
      n->frequency = count;
      // Zero-based order of first appearance, and at the same time the level count: the third
      // distinct value gets 2 and leaves the count at 3.
      n->appearance = c->level_counts[i]++;
    } else {
      if (character) {
        const ZlevCharValue &v = c->character_raw[cj];
        // Keeps the smallest raw bytes in place; the buffer fits because v.length is fixed for a
        // class input.
        if (std::memcmp(v.bytes, n->raw.bytes, static_cast<size_t>(v.length)) < 0)
          std::memcpy(n->raw.bytes, v.bytes, static_cast<size_t>(v.length));
      } else {
        // A missing raw value replaces the stored one and stays; otherwise the smallest.
        const double v = c->numeric_raw[nj];
        // Raw values 5, 3, 4 under one formatted text leave 3; the values 5, missing, 2 leave
        // missing.
        if (!wzmis(n->raw.value) && (wzmis(v) || v < n->raw.value)) n->raw.value = v;
      }
      n->frequency += count;
    }
    *last = n;
    if (character)
      ++cj;
    else
      ++nj;
  }
  for (int i = 0; i < m->interval_count; ++i) {
    c->minima[i] = std::fmin(c->minima[i], c->interval_values[i]);
    c->maxima[i] = std::fmax(c->maxima[i], c->interval_values[i]);
  }
  return 1;
}

// Gives midpoint and half range. Values from 2 to 10 give 6 and 4 with status 2; a single distinct
// value 7 gives 7 and 0 with status 1. With no counted value the status is 0 and pair is not
// written.
int zlevllm(VekDataSet *, ZlevCounter *c, ZlevModel *, int i, double *pair) {
  if (c->minima[i] > c->maxima[i]) return 0;
  pair[0] = (c->maxima[i] + c->minima[i]) / 2.0;
  pair[1] = (c->maxima[i] - c->minima[i]) / 2.0;
  return pair[1] > 0 ? 2 : 1;
}

// A class value is looked up by its key: the formatted text without leading blanks, in capitals, as
// the catalog keys its levels; values that differ only in case or leading blanks are one level.
int zlevlwh(VekDataSet *, ZlevClassInput *k, char *formatted) {
  int len = 0, pos = 0;
  // The caller's buffer is rewritten here, first left-aligned and then turned into capitals. The
  // result is the level's index in the catalog, or -1 when no level matches.
  wzstjls(formatted, k->formatted_length, 'L', &len, &pos);
  zlevkey(formatted, k->formatted_length);
  for (int i = 0; i < k->level_count; ++i)
    if (zlevkeycmp(k->levels[i], formatted, k->formatted_length) == 0) return i;
  return -1;
}

void zlevkey(char *text, int length) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (int i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

int zlevkeycmp(const char *level, const char *key, int length) {
  // One-sided: the level is turned into capitals here, the key is not. A key that has not been
  // through zlevkey would fail to match on its small letters.
  for (int i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(level[i])));
    const auto b = static_cast<unsigned char>(key[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}
