// Blank-padded fields, missing values, pool adapters and host object methods.
#include <cstdarg>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/dsupwork.h"
#include "dsup/vekds.h"

namespace {
inline const uint8_t *fold_table() { return v_global_gcb_anchor->fold_upper; }
inline bool mbcs() {
  return v_global_gcb_anchor && v_global_gcb_anchor->locale &&
         (v_global_gcb_anchor->locale->flags & VEK_LOCALE_MBCS);
}
}  // namespace

int64_t wzstlen(const char *text) { return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)); }

int wzstrip(const char *field, int len) {
  if (field == nullptr) return 0;
  while (len > 0 && field[len - 1] == ' ') --len;
  return len < 0 ? 0 : len;
}

int vzatl(int ch, const void *buffer, int len) {
  const auto *p = static_cast<const unsigned char *>(buffer);
  for (int i = 0; i < len; ++i)
    if (p[i] != static_cast<unsigned char>(ch)) return 0;
  return 1;
}

void vzmp(const char *src, int srclen, char *field, int fieldlen) {
  if (fieldlen <= 0) return;
  int n = 0;
  if (srclen > 0 && src != nullptr) {
    n = srclen < fieldlen ? srclen : fieldlen;
    std::memmove(field, src, static_cast<size_t>(n));
  }
  if (n < fieldlen) std::memset(field + n, ' ', static_cast<size_t>(fieldlen - n));
}

int wzstmov(const char *src, int srclen, char *field, int fieldlen) {
  bool terminated = fieldlen < 0;
  int room = terminated ? -fieldlen - 1 : fieldlen;
  if (room < 0) room = 0;
  if (src == nullptr) srclen = 0;
  else if (srclen < 0) srclen = static_cast<int>(std::strlen(src));
  int n = srclen < room ? srclen : room;
  if (n > 0) std::memmove(field, src, static_cast<size_t>(n));
  if (terminated) field[n] = '\0';
  else if (n < room) std::memset(field + n, ' ', static_cast<size_t>(room - n));
  return n;
}

const char *zkmove(const char *src, int srclen, char *field, int fieldlen) {
  if (fieldlen <= 0) return src;
  int n = 0;
  if (src != nullptr && srclen > 0) {
    // Character offsets of the source, so that the move stops at a character boundary.
    int stackoff[257];
    int *off = stackoff;
    int *heap = nullptr;
    if (srclen + 1 > 257) off = heap = new int[static_cast<size_t>(srclen) + 1];
    wzsxoff(src, srclen, off, srclen + 1);
    n = wzsxmov(src, srclen, off, field, fieldlen);
    delete[] heap;
  }
  if (n < fieldlen) std::memset(field + n, ' ', static_cast<size_t>(fieldlen - n));
  return src;
}

int wzstcat(char *field, int fieldlen, int separator, int count, ...) {
  bool terminated = fieldlen < 0;
  int room = terminated ? -fieldlen - 1 : fieldlen;
  if (room < 0) room = 0;
  int pos = 0;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count && pos < room; ++i) {
    const char *text = va_arg(ap, const char *);
    int len = va_arg(ap, int);
    if (text == nullptr) len = 0;
    else if (len < 0) len = static_cast<int>(std::strlen(text));
    if (i > 0 && separator >= 0) {
      field[pos++] = static_cast<char>(separator);
      if (pos >= room) break;
    }
    int n = len < room - pos ? len : room - pos;
    if (n > 0) std::memmove(field + pos, text, static_cast<size_t>(n));
    pos += n;
  }
  va_end(ap);
  if (terminated) field[pos] = '\0';
  else if (pos < room) std::memset(field + pos, ' ', static_cast<size_t>(room - pos));
  return pos;
}

namespace {
int compare_fields(const char *a, int la, const char *b, int lb, const uint8_t *fold) {
  if (a == nullptr || la < 0) la = 0;
  if (b == nullptr || lb < 0) lb = 0;
  int n = la > lb ? la : lb;
  for (int i = 0; i < n; ++i) {
    unsigned ca = i < la ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned cb = i < lb ? static_cast<unsigned char>(b[i]) : ' ';
    if (fold) {
      ca = fold[ca];
      cb = fold[cb];
    }
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  return 0;
}
}  // namespace

int wzstcom(const char *a, int la, const char *b, int lb) { return compare_fields(a, la, b, lb, nullptr); }

int wzstcmn(const char *a, int la, const char *b, int lb, int extra) {
  if (mbcs()) return wzsxcmn(a, la, b, lb, extra);
  return compare_fields(a, la, b, lb, fold_table());
}

int wzbcup(const char *a, const char *b, int count) {
  const uint8_t *fold = fold_table();
  for (int i = 0; i < count; ++i) {
    int ca = fold[static_cast<unsigned char>(a[i])];
    int cb = fold[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca - cb;
  }
  return 0;
}

int wzstndx(const char *buffer, int buflen, const char *pattern, int patlen) {
  if (patlen < 0) patlen = pattern == nullptr ? 0 : static_cast<int>(std::strlen(pattern));
  if (patlen == 0) return 0;
  if (buffer == nullptr || buflen <= 0 || patlen > buflen) return -1;
  for (int i = 0; i + patlen <= buflen; ++i)
    if (std::memcmp(buffer + i, pattern, static_cast<size_t>(patlen)) == 0) return i;
  return -1;
}

char *wzstjls(char *field, int len, int mode, int *content_len, int *content_pos) {
  int first = 0;
  while (first < len && field[first] == ' ') ++first;
  int last = len;
  while (last > first && field[last - 1] == ' ') --last;
  int clen = last - first;
  if (clen <= 0) {
    if (content_len) *content_len = 0;
    if (content_pos) *content_pos = 0;
    return field;
  }
  int start = first;
  switch (mode) {
    case 'L': case 'l': start = 0; break;
    case 'C': case 'c': start = (len - clen) / 2; break;
    case 'R': case 'r': start = len - clen; break;
    default: break;
  }
  if (start != first) {
    std::memmove(field + start, field + first, static_cast<size_t>(clen));
    if (start > 0) std::memset(field, ' ', static_cast<size_t>(start));
    if (start + clen < len) std::memset(field + start + clen, ' ', static_cast<size_t>(len - start - clen));
  }
  if (content_len) *content_len = clen;
  if (content_pos) *content_pos = start;
  return field;
}

int wzstsqz(char *text, int len, int ch) {
  if (len == 0 || text == nullptr) return 0;
  bool terminated = len < 0;
  int n;
  if (terminated) {
    text[-len - 1] = '\0';
    n = static_cast<int>(std::strlen(text));
  } else {
    n = len;
  }
  const char c = static_cast<char>(ch);
  int out = n > 0 ? 1 : 0;
  for (int i = 1; i < n; ++i) {
    if (text[i] == c && text[out - 1] == c) continue;
    text[out++] = text[i];
  }
  if (terminated) {
    text[out] = '\0';
    return out;
  }
  if (out < n) std::memset(text + out, ' ', static_cast<size_t>(n - out));
  return len;
}

int wztxxlt(int table, const char *src, char *dst, int len) {
  if (table > 4 || table < 0) return VEK_STATUS_MBCS_TABLE;
  const uint8_t *t = v_global_gcb_anchor->xlate[table];
  bool multi = mbcs();
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = static_cast<char>(multi && c >= 0x80 ? c : t[c]);
  }
  return 0;
}

int wzclchr(int64_t value, char *field, int width) {
  char digits[24];
  int nd = 0;
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[nd++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  int need = nd + (value < 0 ? 1 : 0);
  if (need > width) {
    std::memset(field, '*', static_cast<size_t>(width));
    return VEK_STATUS_NUM_OVERFLOW;
  }
  int pad = width - need;
  std::memset(field, ' ', static_cast<size_t>(pad));
  int p = pad;
  if (value < 0) field[p++] = '-';
  while (nd > 0) field[p++] = digits[--nd];
  return 0;
}

int wzmisn(const double *values, int count) {
  for (int i = 0; i < count; ++i)
    if (wzmis(values[i])) return 1;
  return 0;
}

double dsup_missing() { return v_global_gcb_anchor->missing; }

int zgetnmr(const void *list, int index, const char **text, int *len) {
  const auto *block = static_cast<const unsigned char *>(list);
  int first = 0;
  while (block != nullptr) {
    uint16_t last;
    std::memcpy(&last, block + 18, 2);
    if (index <= static_cast<int>(last) && index >= first) {
      const unsigned char *p = block + 20;
      for (int k = first; k < index; ++k) p += 1 + p[0];
      if (text) *text = reinterpret_cast<const char *>(p + 1);
      if (len) *len = p[0];
      return 0;
    }
    first = static_cast<int>(last) + 1;
    const unsigned char *next;
    std::memcpy(&next, block + 8, sizeof next);
    block = next;
  }
  return 1;
}

namespace vek {
int max(int a, int b) { return a > b ? a : b; }
int min(int a, int b) { return a < b ? a : b; }
double fmax(double x, double y) { return x > y ? x : y; }
double fmin(double x, double y) { return x < y ? x : y; }
}  // namespace vek

void *vmalcp_handler(VekPool *pool, int64_t bytes, uint32_t flags) {
  return pool->alloc(pool, bytes, flags, __builtin_return_address(0), VEK_POOL_TAG);
}

void *vmalloc_handler(VekPool *pool, int64_t bytes, uint32_t flags) {
  return pool->alloc(pool, bytes, flags, __builtin_return_address(0), VEK_POOL_TAG);
}

void vmfree_handler(VekPool *pool, void *block, int64_t size, uint32_t flags) {
  pool->free(pool, block, size, flags, VEK_POOL_TAG);
}

namespace {
thread_local VekPool *t_worker_pool = nullptr;
thread_local bool t_worker = false;
thread_local bool t_worker_noted = false;
thread_local DsupWorkerEvents *t_worker_events = nullptr;
}  // namespace

void dsup_worker_keep_in(DsupWorkerEvents *events) { t_worker_events = events; }

bool dsup_worker_keep(int kind, int64_t value, const char *file, int line, const char *text, int length) {
  if (!t_worker) return false;
  t_worker_noted = true;
  if (t_worker_events != nullptr)
    t_worker_events->events.push_back(
        {kind, value, file, line, text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string()});
  return true;
}

void dsup_worker_begin(VekPool *pool) {
  t_worker_pool = pool;
  t_worker = true;
  t_worker_noted = false;
}

void dsup_worker_end() {
  t_worker_pool = nullptr;
  t_worker = false;
  t_worker_noted = false;
  t_worker_events = nullptr;
}

bool dsup_worker_note() {
  if (t_worker) {
    t_worker_noted = true;
    if (t_worker_events != nullptr) t_worker_events->unkept = true;
  }
  return t_worker;
}

bool dsup_worker_take_note() {
  const bool noted = t_worker_noted;
  t_worker_noted = false;
  return noted;
}

VekPool *dsup_pool() { return t_worker_pool != nullptr ? t_worker_pool : v_global_gcb_anchor->proc_pool; }

void *dsup_alloc(int64_t bytes) {
  VekPool *p = dsup_pool();
  return p->alloc(p, bytes, VEK_PROC_POOL_FLAGS, __builtin_return_address(0), VEK_POOL_TAG);
}

void *dsup_alloc_unzeroed(int64_t bytes) {
  VekPool *p = dsup_pool();
  return p->alloc(p, bytes, VEK_PROC_POOL_FLAGS | VEK_POOL_UNZEROED, __builtin_return_address(0), VEK_POOL_TAG);
}

void dsup_free(void *block) {
  if (block == nullptr) return;
  VekPool *p = dsup_pool();
  p->free(p, block, -1, 4, VEK_POOL_TAG);
}

// Host object layouts: an object's first word is its class; a class has its parent at byte 8,
// its bucket array at byte 16 and a 32-bit bucket mask at byte 128; a bucket entry has the next
// entry at byte 0, a data word at byte 8, the method record at byte 16 and the 32-bit method
// identifier at byte 24; a method record has its routine at byte 0 and a 32-bit value at byte 16.
int wobmth(void *object, void *cls, uint32_t method, int argc, void *args) {
  auto word = [](const void *base, int off) {
    const unsigned char *p;
    std::memcpy(&p, static_cast<const unsigned char *>(base) + off, sizeof p);
    return p;
  };
  auto u32 = [](const void *base, int off) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char *>(base) + off, 4);
    return v;
  };
  const unsigned char *c = cls ? static_cast<const unsigned char *>(cls) : word(object, 0);
  while (c != nullptr) {
    const unsigned char *buckets = word(c, 16);
    uint32_t mask = u32(c, 128);
    if (buckets != nullptr) {
      const unsigned char *e = word(buckets, static_cast<int>((method & mask) * sizeof(void *)));
      for (; e != nullptr; e = word(e, 0)) {
        if (u32(e, 24) != method) continue;
        const unsigned char *data = word(e, 8);
        const unsigned char *rec = word(e, 16);
        using routine_t = int (*)(void *, const void *, uint32_t, int, void *);
        routine_t fn;
        std::memcpy(&fn, rec, sizeof fn);
        return fn(object, data, u32(rec, 16), argc, args);
      }
    }
    c = word(c, 8);
  }
  return VEK_STATUS_NO_METHOD;
}

bool dsup_read_row(VekReadRequest *req, int *status) {
  VekDataSet *ds = req->data_set;
  req->code = VEK_REQ_NEXT;
  req->flags |= VEK_REQ_COUNT;
  const int r = ds->engine[VEK_ENGINE_READ](req);
  ds->status = r;
  if (r == 0 && !(ds->flags & VEK_DS_NO_ROW)) {
    ++ds->read_count;
    ds->current_row = req->row;
    return true;
  }
  *status = xofprc(req, r, 1);
  return false;
}
