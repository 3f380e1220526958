// The multi-pass tree procedure's main entry and its run extension.  The entry sets up the host
// channels and the tree context and hands the step to the run-group loop, which ends it; the
// context is never released here: its memory goes with the procedure pool.
//
// The run-group state lives in the entry's frame for the whole step and is linked into the host
// parser's control record; the tree context and the run extension are reached through it.
#define DSUP_MODULE "sylmain"
#include <cstring>

#include "syl/front/sylfront.h"

namespace {

SylLoopState *loop_state() {
  unsigned char *pc = dsup_parse_control();
  if (pc == nullptr) return nullptr;
  SylLoopState *s = nullptr;
  std::memcpy(&s, pc + SYL_PC_LOOP_STATE, sizeof s);
  return s;
}

// A context that keeps its extension outside a procedure step, while it is bound.
thread_local SylExtensionBinding g_bound{nullptr, nullptr};

// The extension slot of a context: the run-group state's, when the state belongs to the context;
// else the slot bound to the context.
SylRunExtension **slot_of(KelContext *ctx) {
  SylLoopState *s = loop_state();
  if (s != nullptr && s->ctx == ctx && ctx != nullptr) return &s->extension;
  return ctx != nullptr && g_bound.ctx == ctx ? g_bound.slot : nullptr;
}

int attach(KelContext *ctx, SylRunExtension **out) {
  SylRunExtension **slot = slot_of(ctx);
  if (slot == nullptr) return DSUP_RAISE(320);
  if (*slot != nullptr) {
    if ((*slot)->header.type_tag != SYL_RUN_EXTENSION_TAG) return DSUP_RAISE(318);
    if (out != nullptr) *out = *slot;
    return 0;
  }
  const uint64_t bytes = kel731(sizeof(SylRunExtension));
  auto *x = static_cast<SylRunExtension *>(vmalcp_handler(v_global_gcb_anchor->proc_pool,
                                                          static_cast<int64_t>(bytes), 8196));
  if (x == nullptr) return DSUP_NOMEM(static_cast<int64_t>(bytes));
  std::memset(x, 0, bytes);
  x->header.type_tag = SYL_RUN_EXTENSION_TAG;
  x->header.byte_length = bytes;
  *slot = x;
  if (out != nullptr) *out = x;
  return 0;
}

}  // namespace

int syl625(KelContext *ctx) { return attach(ctx, nullptr); }

int syl626(KelContext *ctx, SylRunExtension **out) { return attach(ctx, out); }

SylExtensionBinding syl_bind_extension(SylExtensionBinding binding) {
  const SylExtensionBinding before = g_bound;
  g_bound = binding;
  return before;
}

SylRunExtension *syl_run_extension(KelContext *ctx) {
  SylRunExtension **slot = slot_of(ctx);
  if (slot == nullptr || *slot == nullptr || (*slot)->header.type_tag != SYL_RUN_EXTENSION_TAG) return nullptr;
  return *slot;
}

void syl_link_loop_state(SylLoopState *state) {
  unsigned char *pc = dsup_parse_control();
  if (pc != nullptr) std::memcpy(pc + SYL_PC_LOOP_STATE, &state, sizeof state);
}

int veksylva() {
  SylLoopState state{};
  xinit();
  syl_link_loop_state(&state);
  KelContext *ctx = nullptr;
  int32_t enable = 0;
  if (kel740(&ctx) == 0) {
    state.ctx = ctx;
    if (syl625(ctx) == 0) enable = SYL_ENABLE_RUN;
    if (!(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 70);
  }
  SylStatementGrammar *grammar = sylvag();
  ziparse(grammar, enable, &state);
}
