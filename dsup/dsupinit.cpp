// Procedure start-up, debug switches and the XML reader image.
#include <cstring>

#include "dsup/dsup.h"

int xinit() {
  GlobalControlBlock *g = v_global_gcb_anchor;
  VekPool *pool = g->second_pool;
  auto *pc = static_cast<unsigned char *>(
      pool->alloc(pool, VEK_PC_SIZE, VEK_SECOND_POOL_FLAGS, __builtin_return_address(0), VEK_POOL_TAG));
  if (pc == nullptr) {
    // Nothing of the step can run without its parse control.
    xmemmsg(static_cast<int64_t>(VEK_PC_SIZE));
    xexit(1016, 0);
    return -374;
  }
  std::memset(pc, 0, VEK_PC_SIZE);
  *g->parse_control_loc = pc;

  xpopen(g->task_handle);
  int64_t v;
  xpoutl(g->task_handle, reinterpret_cast<int64_t *>(pc + VEK_PC_LIST_LINESIZE));
  v = xpprnl(0);
  std::memcpy(pc + VEK_PC_PAGE, &v, 8);
  v = xplogl(0);
  std::memcpy(pc + VEK_PC_LOG_LINESIZE, &v, 8);
  v = xpmsgl(0);
  std::memcpy(pc + VEK_PC_MSG_LINESIZE, &v, 8);
  xpselec(nullptr, -2);

  int len = 0;
  const char *text = xoptcgt("DEBUG", &len);
  if (text == nullptr || len <= 0 || vzatl(' ', text, len)) return 0;

  char local[200];
  char *copy = local;
  if (len > 200) {
    copy = static_cast<char *>(
        pool->alloc(pool, len, VEK_SECOND_POOL_FLAGS, __builtin_return_address(0), VEK_POOL_TAG));
    if (copy == nullptr) return 0;
  }
  wztxxlt(2, text, copy, len);
  if (wzstndx(copy, len, "SYN", 3) >= 0) pc[VEK_PC_SYN] = 1;
  if (wzstndx(copy, len, "SEM", 3) >= 0) pc[VEK_PC_SEM] = 1;
  if (copy != local) pool->free(pool, copy, 0, 4, VEK_POOL_TAG);
  return 0;
}

namespace {
inline bool is_blank(const uint8_t *cls, unsigned char c) { return (cls[c] & VEK_CC_BLANK) != 0; }
inline bool is_word_char(const uint8_t *cls, unsigned char c) {
  return c == '_' || (cls[c] & (VEK_CC_ALPHA | VEK_CC_DIGIT)) != 0;
}
}  // namespace

int zbugi(const char *name) {
  GlobalControlBlock *g = v_global_gcb_anchor;
  // One byte more than the host may fill, so that the terminator always fits.
  char buffer[1025];
  char *bufp = buffer;
  int len = 1024;
  if (xyrcgef(0, VEK_OPT_DEBUG_SWITCHES, 0, 0, 0, &bufp, &len, 0, g->task_handle) != 0 || len <= 0)
    return 0;
  if (len > 1024) len = 1024;
  buffer[len] = '\0';

  const uint8_t *cls = g->char_class;
  const uint8_t *fold = g->fold_upper;
  const auto *nm = reinterpret_cast<const unsigned char *>(name);
  if (*nm == '-') {
    ++nm;
    while (*nm == ' ') ++nm;
  }
  auto name_end = [](unsigned char c) { return c == '\0' || c == ' '; };

  int r = 0;
  const auto *p = reinterpret_cast<const unsigned char *>(buffer);
  while (*p != '\0') {
    while (*p != '\0' && is_blank(cls, *p)) ++p;
    if (*p == '\0') break;
    int i = 0;
    while (!name_end(nm[i]) && p[i] != '\0' && fold[nm[i]] == fold[p[i]]) ++i;
    const unsigned char *w = p + i;
    bool star = false;
    if (*w == '*') {
      star = true;
      ++w;
    }
    if (!is_word_char(cls, *w) && (name_end(nm[i]) || star)) {
      r = 1;
      if (*w == '=') {
        ++w;
        int rest = static_cast<int>(std::strlen(reinterpret_cast<const char *>(w)));
        int64_t value = 0;
        int used = 0;
        if (wzrlchr(reinterpret_cast<const char *>(w), rest, &value, &used) == 0 && used > 0) {
          r = static_cast<int>(value);
          w += used;
        }
      }
    }
    while (*w != '\0' && !is_blank(cls, *w)) ++w;
    p = w;
  }
  if (r != 0) {
    xpselec(nullptr, -1);
    xpopset(0, 28, 1);
    xpselec(nullptr, 0);
  }
  return r;
}

int bxmlload(void *task, void **reader) {
  if (task == nullptr) task = v_global_gcb_anchor->task_handle;
  *reader = nullptr;
  void *image = nullptr;
  int rc = wiloadv("VEKBXML ", 0x4000, 1, 0, task, &image);
  if (rc != 0) return rc;
  void *entry = nullptr;
  rc = viidb2g(image, &entry);
  if (rc == 0) {
    using entry_t = int (*)(void **, void *, void *);
    rc = reinterpret_cast<entry_t>(entry)(reader, task, image);
  }
  if (rc != 0) {
    *reader = nullptr;
    int previous = wrholds(1);
    widelet(image);
    wrholds(previous);
  }
  return rc;
}
