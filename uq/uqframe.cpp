// The common frame of the library methods: registration, argument fetch, results at position 2,
// messages of failed host services, and the small text and list helpers the methods share.
#define DSUP_MODULE "keluq02"
#include "uq/uq.h"

#include <cstring>

#include "kel/tree/kelctx.h"

int uq_register(int flag, UqRegistration *reg, UqMethod const *table) {
  if (flag == 0 || reg == nullptr) return 0;
  constexpr int64_t bytes = UQ_METHOD_COUNT * static_cast<int64_t>(sizeof(void *));
  static_assert(bytes == 488);
  VekPool *pool = v_global_gcb_anchor->second_pool;
  void *block = vmalcp_handler(pool, bytes, UQ_BLOCK_FLAGS);
  if (block == nullptr) {
    xmemmsg(bytes);
    return 1;
  }
  void *routines[UQ_METHOD_COUNT];
  for (int i = 0; i < UQ_METHOD_COUNT; ++i) routines[i] = reinterpret_cast<void *>(table[i]);
  // This host keeps the task handle of the running task in the control block itself.
  int st = virv2g(routines, block, UQ_METHOD_COUNT, v_global_gcb_anchor->task_handle, v_global_pidb_anchor);
  if (st != 0) {
    // The host did not take the block: it goes back to the pool.
    vmfree_handler(pool, block, 0, 4);
    if (reg->status != nullptr) *reg->status = st;
    return 1;
  }
  if (reg->status != nullptr) *reg->status = 0;
  reg->result->count = UQ_METHOD_COUNT;
  reg->result->block = static_cast<void **>(block);
  return 0;
}

int uq_host(int status, const char *src, int line) {
  if (status == 0) return 0;
  if (status > 0) xpmlog(293, status);
  xpmlog(600, 11, line, src);
  return UQ_HOST_FAILED;
}

int uq_fetch(UqCall *call, UqInstance *inst, int minimum, int maximum, int *count, UqArgDescriptor *desc,
             const char *src, int line) {
  int st = posargs(call, inst, minimum, maximum, count, desc);
  return uq_host(st, src, line);
}

int uq_no_list(const char *src, int line) {
  xpmlog(600, 348);
  xpmlog(600, 11, line, src);
  return UQ_HOST_FAILED;
}

int uq_context(UqInstance *inst, KelContext **ctx, const char *src, int line) {
  *ctx = inst != nullptr && inst->area != nullptr ? static_cast<KelContext *>(inst->area->context) : nullptr;
  if (*ctx == nullptr) return dsup_raise(391, src, line);
  return 0;
}

namespace {
int end_with(UqCall *call, int code) {
  if (code > 3) xprrlog(0, VEK_COND_BASE | (static_cast<uint32_t>(code) & 0x7FF));
  posretd(call, 2, code == 0 ? UQ_RC_DONE : UQ_RC_FAILED, 0);
  return code;
}
}  // namespace

int uq_end(UqCall *call, int code) { return end_with(call, code) == 0 ? 0 : -1; }

int uq_end_quiet(UqCall *call, int code) {
  end_with(call, code);
  return 0;
}

bool uq_is(const char *text, int32_t length, const char *word) {
  const auto n = static_cast<int32_t>(std::strlen(word));
  return text != nullptr && length == n && wzbcup(text, word, n) == 0;
}

bool uq_type_numeric(char type) {
  return type == 'N' || type == '#' || type == 'I' || type == 'S' || type == 'B';
}
bool uq_type_char(char type) { return type == 'C' || type == 'P' || type == '$' || type == 'T'; }

int uq_get_text(StringList *list, const char *name, const char **text, int32_t *length, const char *src,
                int line) {
  int st = slgnc(list, 0, name, static_cast<int>(std::strlen(name)), text, length);
  if (st != 0) return uq_host(st, src, line);
  return 0;
}

int uq_clear(UqCall *call, StringList *list, const char *src, int line) {
  return uq_host(slclear(list, 1, uq_owner(call)), src, line);
}

int uq_fetch_list(UqCall *call, UqInstance *inst, StringList **list, KelContext **ctx, const char *src, int line) {
  UqArgDescriptor desc[2] = {uq_out(), uq_list(list)};
  int count = 0;
  int rc = uq_fetch(call, inst, 2, 2, &count, desc, src, line);
  if (rc == 0) rc = uq_context(inst, ctx, src, line);
  if (rc == 0 && *list == nullptr) rc = uq_no_list(src, line);
  return rc;
}
