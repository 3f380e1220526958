// The component state (the tree library's run context of one component, its result queue and
// hand-over objects, the saved-model version it writes), the interface methods other than
// InternalRequest, the conversion of tree-library codes to runtime statuses, and the request
// dispatcher behind InternalRequest.
#define DSUP_MODULE "sylrImpl"
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "dsup/vekparse.h"
#include "kel/kel.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/data/kelin.h"
#include "kel/vars/kelqjdb.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "sylr/sylr.h"

namespace {

constexpr int64_t kSaveStep = -149;

uint32_t raise_status(GebCallContext *ctx, uint32_t status) {
  ctx->status = status;
  return ctx->statuses->raise(ctx, status);
}

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

// A data-set name of one or two levels, given as a wide text, split into a blank-padded library
// (WORK for one level) and a member (16-bit length and text).  -323 when the host refuses it.
int split_name(const char32_t *dataset, char libref[8], VekNamePart *member) {
  char text[256];
  int n = 0;
  for (; dataset != nullptr && dataset[n] != 0; ++n) {
    // Names are plain 8-bit texts: a longer text or another character is no name.
    if (n >= static_cast<int>(sizeof text) || dataset[n] > 0xFF) return DSUP_RAISE(323);
    text[n] = static_cast<char>(dataset[n]);
  }
  VekNamePart parts[4];
  std::memset(parts, 0, sizeof parts);
  int levels = 0;
  if (n == 0 || znamdiv(text, n, 3, parts, &levels) != 0 || levels < 1 || levels > 2) return DSUP_RAISE(323);
  std::memset(libref, ' ', 8);
  if (levels == 2) std::memcpy(libref, parts[0].text, parts[0].length > 8 ? 8 : parts[0].length);
  else std::memcpy(libref, "WORK", 4);
  *member = levels == 2 ? parts[1] : parts[0];
  if (member->length > 32) member->length = 32;
  return 0;
}

// Releases a run context whole.  The training input that the interactive start prepares (its
// record and the rows it keeps) belongs to the context but is the engine's: the tree library's
// release does not know it, so it goes first, as the training entry gives it back.
void release_context(KelContext *ctx) {
  if (ctx == nullptr) return;
  if (ctx->train_input != nullptr) {
    SylTrainInput *in = syl_inds_get_ptr(ctx->train_input);
    if (in != nullptr) (void)syl161(in);
    vmfree_handler(proc_pool(), ctx->train_input, -1, 0);
    ctx->train_input = nullptr;
  }
  kel741(ctx);
}

// A new run context carrying the component's chosen format version; 1 when none can be made.
int new_context(const SylrCompState *s, KelContext **out) {
  *out = nullptr;
  if (kel740(out) != 0 || *out == nullptr) {
    // A context made only in part is released whole.
    if (*out != nullptr) release_context(*out);
    *out = nullptr;
    return 1;
  }
  if (s->version > 0) (*out)->model_version = s->version;
  return 0;
}

// Releases what the state owns apart from the run context.
void release_parts(SylrCompState *s) {
  if (s->queue != nullptr) {
    sylim12(s->queue);
    vmfree_handler(proc_pool(), s->queue, -1, 4);
    s->queue = nullptr;
  }
  sylr_impl_pack_finish(s);
  if (s->reader != nullptr) {
    kel451(static_cast<KelDataSetReader *>(s->reader));
    vmfree_handler(proc_pool(), s->reader, -1, 4);
    s->reader = nullptr;
  }
  if (s->read_state != nullptr) {
    vmfree_handler(proc_pool(), s->read_state, -1, 4);
    s->read_state = nullptr;
  }
  if (s->held != nullptr) {
    vmfree_handler(proc_pool(), s->held, -1, 4);
    s->held = nullptr;
  }
  s->held_rows = 0;
  sylr_impl_free_extension(s);
}

}  // namespace

// ----- state ---------------------------------------------------------------------------------------

int sylr_impl_construct(SylrCompState *s) {
  KelContext *ctx = nullptr;
  if (new_context(s, &ctx) != 0) return 1;
  s->context = ctx;
  s->flags = 0;
  s->handover_kind = SYLR_NO_HANDOVER;
  s->pack_state = s->read_state = s->reader = s->held = nullptr;
  s->held_rows = 0;
  s->queue = nullptr;
  return 0;
}

int sylr_impl_destruct(SylrCompState *s) {
  release_parts(s);
  if (s->context != nullptr) {
    release_context(s->context);
    s->context = nullptr;
  }
  return 0;
}

int sylr_impl_restart(SylrCompState *s) {
  // The new context is made first: a reset that cannot make one keeps the component as it was.
  KelContext *ctx = nullptr;
  if (new_context(s, &ctx) != 0) return 374;
  sylr_impl_destruct(s);
  s->context = ctx;
  s->flags = 0;
  s->handover_kind = SYLR_NO_HANDOVER;
  return 0;
}

uint32_t sylr_impl_convert_rc(GebCallContext *ctx, int code, uint32_t default_result) {
  if (code == 0 || (code >= 6 && code <= 165)) return default_result;
  if (code < 6) return raise_status(ctx, SYLR_ST_FAILED);
  return raise_status(ctx, 0xC012C000u | (static_cast<uint32_t>(code) & 0x7FFu));
}

uint32_t sylrV1m0ctor(SylrComponent *c, GebCallContext *ctx) {
  VekPool *pool = c->environment->pool;
  auto *s = static_cast<SylrCompState *>(vmalloc_handler(pool, sizeof(SylrCompState), 0x2002));
  if (s == nullptr) return raise_status(ctx, GEB_ST_NOMEM);
  std::memset(s, 0, sizeof *s);
  c->state = s;
  wtsini(&s->task_state);
  s->version = 0;
  if (sylr_impl_construct(s) != 0) {
    // Nothing of a component that could not be made stays behind.
    vmfree_handler(pool, s, static_cast<int64_t>(sizeof *s), 0);
    c->state = nullptr;
    return raise_status(ctx, GEB_ST_NOMEM);
  }
  return 0;
}

uint32_t sylrV1m0dtor(SylrComponent *c) {
  if (c->state == nullptr) return 0;
  sylr_impl_destruct(c->state);
  vmfree_handler(c->environment->pool, c->state, static_cast<int64_t>(sizeof(SylrCompState)), 0);
  c->state = nullptr;
  return 0;
}

// ----- interface methods -----------------------------------------------------------------------------

uint32_t sylrCompSetParent_impl(SylrComponent *, GebCallContext *, void *) { return 3; }

uint32_t sylrCompVersion_impl(SylrComponent *c, GebCallContext *, int16_t *capability, int16_t *current) {
  *capability = 10;
  *current = 8;
  c->state->version = 8;
  if (c->state->context != nullptr) c->state->context->model_version = 8;
  return 0;
}

uint32_t sylrCompSetCurrentVer_impl(SylrComponent *c, GebCallContext *, int16_t internal) {
  if (static_cast<uint32_t>(static_cast<int32_t>(internal) - 8) > 2) return 3;
  c->state->version = internal;
  if (c->state->context != nullptr) c->state->context->model_version = internal;
  return 0;
}

uint32_t sylrCompLoad_impl(SylrComponent *c, GebCallContext *ctx, const char32_t *dataset) {
  SylrCompState *s = c->state;
  char libref[8];
  VekNamePart member;
  int rc = split_name(dataset, libref, &member);
  if (rc != 0) return sylr_impl_convert_rc(ctx, DSUP_TRACE(rc), 0);
  KelContext *fresh = nullptr;
  if (new_context(s, &fresh) != 0) return sylr_impl_convert_rc(ctx, DSUP_NOMEM(0), 0);
  VekDataSet *table = nullptr;
  rc = kel893(fresh, libref, reinterpret_cast<const char *>(&member), &table, nullptr);
  if (rc != 0) {
    release_context(fresh);
    return sylr_impl_convert_rc(ctx, DSUP_TRACE(rc), 0);
  }
  // The model is read into a context of its own, which replaces the component's only when it
  // was read whole: a failed read leaves the component's tree as it was.
  rc = syl584(fresh, table);
  xoclose(table, 0);
  if (rc != 0) {
    release_context(fresh);
    return sylr_impl_convert_rc(ctx, DSUP_TRACE(rc), 0);
  }
  if (s->context != nullptr) release_context(s->context);
  // The engine's settings of the tree replaced (its node lists) go with it.
  sylr_impl_free_extension(s);
  s->context = fresh;
  return 0;
}

uint32_t sylrCompSave_impl(SylrComponent *c, GebCallContext *ctx, const char32_t *dataset, uint8_t overwrite) {
  SylrCompState *s = c->state;
  if (s->context == nullptr) return sylr_impl_convert_rc(ctx, DSUP_RAISE(387), 0);
  const SylrExtensionScope extension(s);
  int rc = sylr_impl_pack_in_flush(s);
  if (rc != 0) return sylr_impl_convert_rc(ctx, rc <= 3 ? DSUP_TRACE(rc) : rc, 0);
  rc = kel308(s->context, nullptr, kSaveStep);
  if (rc != 0) return sylr_impl_convert_rc(ctx, rc <= 3 ? DSUP_TRACE(rc) : rc, 0);
  char libref[8];
  VekNamePart member;
  rc = split_name(dataset, libref, &member);
  if (rc != 0) return sylr_impl_convert_rc(ctx, DSUP_TRACE(rc), 0);
  if (overwrite == 0) {
    // Without leave to overwrite, a table that exists is kept and the save refused.
    VekDataSet *existing = nullptr;
    int status = 0;
    kel893(s->context, libref, reinterpret_cast<const char *>(&member), &existing, &status);
    if (existing != nullptr) {
      xoclose(existing, 0);
      return raise_status(ctx, SYLR_ST_WOULD_OVERWRITE);
    }
  }
  int64_t bytes = 0;
  kel926(&bytes);
  void *block = vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS);
  if (block == nullptr) return sylr_impl_convert_rc(ctx, DSUP_NOMEM(bytes), 0);
  char member_text[32];
  std::memcpy(member_text, member.text, 32);
  rc = kel940(block, bytes, reinterpret_cast<void *>(8), libref, member.length, member_text);
  if (rc == 0) {
    auto *w = static_cast<KelModelWriter *>(block);
    rc = kel954(s->context, w);
    // Half a model is no model: a failed write drops the new table unsaved.
    if (rc != 0 && w->table != nullptr) {
      xoclose(w->table, VEK_CLOSE_DISCARD);
      w->table = nullptr;
      w->put_list = nullptr;
    }
    kel930(s->context, w);
  }
  vmfree_handler(proc_pool(), block, -1, 4);
  if (rc != 0) return sylr_impl_convert_rc(ctx, DSUP_TRACE(rc), 0);
  return 0;
}

// ----- the dispatcher ----------------------------------------------------------------------------------

int sylr_impl_alloc_queu(SylrCompState *s) {
  if (s->queue != nullptr) return 0;
  int64_t bytes = 0;
  sylim11(&bytes);
  void *block = vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  int rc = sylim14(block, bytes);
  if (rc != 0) {
    vmfree_handler(proc_pool(), block, -1, 4);
    return DSUP_TRACE(rc);
  }
  s->queue = static_cast<SylrResultQueue *>(block);
  return 0;
}

namespace {

// The hand-over kind of each queued result kind 1 to 8.
constexpr int32_t kHandoverOfKind[9] = {0, 2, 7, 8, 3, 11, 14, 15, 16};

}  // namespace

// Makes the out-arrays that the mask leaves unmade empty; 0 or the array service's status.
uint32_t sylr_impl_complete(SylrRequest *r, int mask) {
  const GebArrayServices *a = r->ctx->arrays;
  uint32_t st = 0;
  if (!(mask & 1) && (st = static_cast<uint32_t>(a->new_array(r->ctx, 0, GEB_ARRAY_INT, 0, 0, r->out_id))) != 0)
    return st;
  if (!(mask & 2) && (st = static_cast<uint32_t>(a->new_array(r->ctx, 0, GEB_ARRAY_DOUBLE, 0, 0, r->out_x))) != 0)
    return st;
  if (!(mask & 4)) {
    st = static_cast<uint32_t>(a->new_array(r->ctx, 0, GEB_ARRAY_DOUBLE, 0, 0, r->out_y));
    if ((mask & 8) || st != 0) return st;
  }
  if ((mask & 4) && (mask & 8)) return 0;
  return static_cast<uint32_t>(a->new_array(r->ctx, 0, GEB_ARRAY_STRING, 0, 0, r->out_label));
}

namespace {

// The drain of the result queue from step 2 (request 10 and the continuations); the code, with
// the mask in *mask.
int drain(SylrRequest *r, int *mask) {
  SylrCompState *s = r->state;
  for (;;) {
    SylrQueueEntry e{};
    int rc = sylim15(s->queue, &e);
    if (rc == 0) {
      rc = sylr_impl_pack_save(r, e.kind >= 1 && e.kind <= 8 ? kHandoverOfKind[e.kind] : 0, &e);
      if (rc == 0) {
        *mask = 15;
        return 0;
      }
      if (rc != 1) return rc;
    } else if (rc != 1) {
      return DSUP_TRACE(rc);
    }
    int32_t waiting = 0;
    if ((s->flags & SYLR_DRAINING) && s->queue != nullptr && sylim13(s->queue, &waiting) == 0 && waiting >= 1)
      continue;
    s->flags &= ~SYLR_DRAINING;
    *mask = 0;
    return 0;
  }
}

// After a hand-over answered 1: the drain check of step 5.
int drain_check(SylrRequest *r, int *mask) {
  SylrCompState *s = r->state;
  int32_t waiting = 0;
  if ((s->flags & SYLR_DRAINING) && s->queue != nullptr && sylim13(s->queue, &waiting) == 0 && waiting >= 1)
    return drain(r, mask);
  s->flags &= ~SYLR_DRAINING;
  *mask = 0;
  return 0;
}

}  // namespace

uint32_t sylrCompInternalRequest_impl(SylrComponent *c, GebCallContext *ctx, int16_t what, GebArray *in_id,
                                      GebArray *in_x, GebArray *in_y, GebArray *in_label, GebArray **out_id,
                                      GebArray **out_x, GebArray **out_y, GebArray **out_label) {
  SylrCompState *s = c->state;
  int rc = sylr_impl_alloc_queu(s);
  if (rc != 0) return sylr_impl_convert_rc(ctx, DSUP_TRACE(rc), 0);
  SylrRequest r{s, ctx, in_id, in_x, in_y, in_label, out_id, out_x, out_y, out_label};
  const SylrExtensionScope extension(s);
  int mask = 0;
  // Every request but a reset needs the run context.
  if (s->context == nullptr && what != 14 && what >= 1 && what <= 29 && what != 4)
    return sylr_impl_convert_rc(ctx, DSUP_RAISE(387), 0);
  // The rows of a tree that the client sent last are read whole before any other request.
  if (what != 6 && what != 14) {
    rc = sylr_impl_pack_in_flush(s);
    if (rc != 0) return sylr_impl_convert_rc(ctx, rc <= 3 ? DSUP_TRACE(rc) : rc, 0);
  }
  switch (what) {
    case 1: rc = sylr_impl_assess(&r); mask = 1; break;
    case 2: rc = sylr_impl_branch_with_var(&r); break;
    case 3: rc = sylr_impl_count_var_chars(&r); mask = 2; if (rc == 1) rc = 0; break;
    case 5: rc = sylr_impl_iactive(&r); mask = 1; break;
    case 6: rc = sylr_impl_pack_in_next(&r); break;
    case 7:
    case 8:
    case 9:
      rc = what == 9 ? sylr_impl_pack_save_next(&r) : sylr_impl_pack_save(&r, what == 7 ? 1 : 2, nullptr);
      if (rc == 0) mask = 15;
      else if (rc == 1) rc = drain_check(&r, &mask);
      break;
    case 10:
      s->flags |= SYLR_DRAINING;
      rc = drain(&r, &mask);
      break;
    case 11:
      rc = sylr_impl_pack_save(&r, 12, nullptr);
      if (rc == 0) mask = 15;
      else if (rc == 1) rc = 0;
      break;
    case 12: rc = sylr_impl_prune(&r); break;
    case 13: rc = sylr_impl_redo(&r); if (rc == 1) rc = 0; break;
    case 14: rc = sylr_impl_restart(s); break;
    case 15: rc = sylr_impl_search(&r); break;
    case 16: rc = sylr_impl_subtree(&r); break;
    case 17: rc = sylr_impl_train(&r); break;
    case 18: rc = sylr_impl_train_assess(&r); mask = 2; break;
    case 19: rc = sylr_impl_undo(&r); if (rc == 1) rc = 0; break;
    case 20: rc = sylr_impl_train_num_opt(&r); break;
    case 21: rc = sylr_impl_verify_vekds(&r); mask = 1; break;
    case 22: rc = sylr_impl_plot_xy(&r); break;
    case 23: rc = sylr_impl_code(&r); break;
    case 24: rc = sylr_impl_do_apply(&r); break;
    case 25:
      // An input without plot bins answers four empty arrays.
      rc = sylr_impl_plot_xy_out(&r);
      mask = rc == 0 ? 3 : 0;
      if (rc == 1) rc = 0;
      break;
    case 26: rc = sylr_impl_group(&r); break;
    case 28: rc = sylr_impl_score(&r); break;
    case 29: rc = sylr_impl_clade(&r); mask = 1; break;
    default: break;  // no routine: four empty arrays
  }
  if (rc != 0) return sylr_impl_convert_rc(ctx, rc <= 3 ? DSUP_TRACE(rc) : rc, 0);
  return sylr_impl_complete(&r, mask);
}
