// The class object and the life cycle of components: the class-object initialiser and
// terminator, the class-data terminator, the class methods (reference counts, component creation
// and deletion) and the component destructor.
#define DSUP_MODULE "sylrlife"
#include <cstring>

#include "dsup/dsup.h"
#include "sylr/sylr.h"

namespace {

// True only for a logger that is present, switched on and set to at least the given level. With
// the logger at level 2, calls asking for 1 or 2 pass and those asking for 3 do not. A null
// context gives false.
bool logging(GebCallContext *ctx, int level) {
  return ctx != nullptr && ctx->logger != nullptr && ctx->logger->on != 0 && ctx->logger->level >= level;
}

// Gives up one count and hands the reference to free_ref when the count reaches zero. The caller
// must not read the reference afterwards unless it still holds another count. A nonzero result can
// come only from free_ref.
int drop_ref(GebComponentRef *ref, GebCallContext *ctx) {
  if (--ref->count == 0 && ctx != nullptr && ctx->components != nullptr) return ctx->components->free_ref(ctx, ref);
  return 0;
}

uint32_t raise_status(GebCallContext *ctx, uint32_t status) {
  ctx->status = status;
  return ctx->statuses->raise(ctx, status);
}

// The deletion steps shared by Delete and DeleteSelf: destructor, class reference, the record.
uint32_t delete_component(SylrClassObject *co, GebCallContext *ctx, SylrComponent *comp, GebComponentRef *ref) {
  // Slot 6 of the implementation table is called with the destructor's signature, so whatever is
  // put in that slot must match it.
  auto dtor = reinterpret_cast<decltype(&sylrV1m0Comp__dtor)>(comp->impl[6]);
  const uint32_t r = dtor(comp, ctx);
  // Gives back the class count taken in sylrV1m0ClassNew. If it was the last one, the class object
  // is gone, so co is not used below.
  const uint32_t r2 = sylrV1m0ClassRelease(co, ctx, nullptr);
  // A destructor failure takes precedence over the release status. Neither stops the remaining
  // steps.
  const uint32_t result = r != 0 ? r : r2;
  // Read before the record is freed, because the pool that owns the record is reached through it.
  GebEnvironment *env = comp->environment;
  vmfree_handler(env->pool, comp, static_cast<int64_t>(sizeof *comp), 0);
  ref->component = nullptr;
  ctx->components->object_count(ctx, -1);
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB RETURN %d={comp:%p, compRef:%p}->SylvariumDeleteFunc()", static_cast<int>(result),
                    static_cast<void *>(comp), static_cast<void *>(ref));
  return result;
}

}  // namespace

// The status is preset to the failure of the stage about to run: GEB_ST_NOMEM until the record is
// allocated, then GEB_ST_NO_SERVICE until the metadata object exists. The out pointer is written
// only on success.
uint32_t sylrV1m0ClassInitClassObject(SylrClassData *cd, void *class_handle, SylrClassObject **out) {
  vatrace("GEB ENTRY SylvariumInitClassObject()");
  uint32_t status = GEB_ST_NOMEM;
  VekPool *pool = cd->monitor != nullptr && cd->monitor->pools != nullptr ? cd->monitor->pools->class_object_pool : nullptr;
  auto *co = pool != nullptr ? static_cast<SylrClassObject *>(vmalloc_handler(pool, sizeof(SylrClassObject), 2)) : nullptr;
  if (co != nullptr) {
    // The zeroed record lets the failure path and the terminator test buffer and metadata for null
    // before releasing them.
    std::memset(co, 0, sizeof *co);
    co->class_methods = cd->class_methods;
    std::memcpy(co->tag, "CLAS", 4);
    std::memcpy(co->clsid, SYLR_V1M0_CLSID, 16);
    GebServiceContext *sc = nullptr;
    status = GEB_ST_NO_SERVICE;
    if (woiContextInitializeQRN(&sc, nullptr) == 0 && sc != nullptr) {
      GebMetadataObject *meta = nullptr;
      if (sc->create_object(sc, SYLR_MOD_METADATA_CLSID, &meta) == 0 && meta != nullptr) {
        const GebClassDescriptor *found = nullptr;
        // Stops at the first class entry whose 16-byte identifier matches. The kind is tested
        // before the descriptor is read, since the cast holds only for class entries.
        for (int i = 0; i < meta->entry_count && found == nullptr; ++i) {
          const GebMetadataEntry &e = meta->entries[i];
          auto *d = static_cast<const GebClassDescriptor *>(e.descriptor);
          if (e.kind == GEB_META_CLASS && d != nullptr && std::memcmp(d->clsid, SYLR_V1M0_CLSID, 16) == 0) found = d;
        }
        // The metadata object is kept for as long as the class object lives, and is released by
        // sylrV1m0ClassTermClassObject.
        co->metadata = meta;
        co->class_entry = found;
        if (found != nullptr) {
          vatrace("GEB load component metadata - Sylvarium: majorVersion=%d, minorVersion=%d, majorUUID=%s, minorUUID=%s",
                  found->major_version, found->minor_version, found->major_uuid ? found->major_uuid : "",
                  found->minor_uuid ? found->minor_uuid : "");
          vatrace("GEB CLASSDATA Sylvarium: doc=%s", found->doc ? found->doc : "");
        }
        // Success does not depend on finding a descriptor: without a match class_entry stays null
        // and the class object is still made.
        status = 0;
      } else if (meta != nullptr) {
        // A metadata object handed back together with a failure status is still released, through
        // a service context of its own.
        GebServiceContext *sc2 = nullptr;
        if (woiContextInitializeQRN(&sc2, nullptr) == 0 && sc2 != nullptr) {
          meta->release(meta, sc2, nullptr);
          sc2->terminate(sc2);
        }
      }
      sc->terminate(sc);
    }
    if (status == 0) {
      co->class_handle = class_handle;
      // This first count belongs to the creator; each component adds its own on top.
      co->count = 1;
      co->impl = cd->impl;
      co->local_stubs = cd->local_stubs;
      co->pe_stubs = cd->pe_stubs;
      co->interface_count = 1;
      co->interfaces = cd->interfaces;
      co->pool = pool;
      // sylrV1m0ClassRelease finds the terminator through this pointer, so the class data must
      // outlive the class object.
      co->class_data = cd;
      *out = co;
      vatrace("GEB NEW-CLASS Sylvarium {%p}", static_cast<void *>(co));
    } else {
      if (co->buffer != nullptr) vmfree_handler(pool, co->buffer, co->buffer_size, 0);
      vmfree_handler(pool, co, static_cast<int64_t>(sizeof *co), 0);
    }
  }
  vatrace("GEB RETURN %d=SylvariumInitClassObject()", static_cast<int>(status));
  return status;
}

uint32_t sylrV1m0ClassTermClassObject(SylrClassObject *co) {
  vatrace("GEB ENTRY SylvariumTermClassObject() : classObject={%p}", static_cast<void *>(co));
  if (co->buffer != nullptr) vmfree_handler(co->pool, co->buffer, co->buffer_size, 0);
  if (co->metadata != nullptr) {
    GebServiceContext *sc = nullptr;
    if (woiContextInitializeQRN(&sc, nullptr) == 0 && sc != nullptr) {
      co->metadata->release(co->metadata, sc, nullptr);
      sc->terminate(sc);
    }
  }
  // The record goes last, because its pool, buffer and metadata fields are needed by the steps
  // above.
  vmfree_handler(co->pool, co, static_cast<int64_t>(sizeof *co), 0);
  vatrace("GEB RETURN %d=SylvariumTermClassObject() : classObject={%p}", 0, static_cast<void *>(co));
  return 0;
}

uint32_t sylrV1m0ClassTermClassData(SylrClassData *cd) {
  vatrace("GEB ENTRY SylvariumTermClassData() : classData={%p}", static_cast<void *>(cd));
  // Class data without a pool is left in place.
  if (cd->pool != nullptr) vmfree_handler(cd->pool, cd, static_cast<int64_t>(sizeof *cd), 0);
  vatrace("GEB RETURN W_OK=SylvariumTermClassData() : classData={%p}", static_cast<void *>(cd));
  return 0;
}

uint32_t sylrV1m0ClassAddRef(SylrClassObject *co, GebCallContext *, int32_t *count) {
  ++co->count;
  if (count != nullptr) *count = static_cast<int32_t>(co->count);
  return 0;
}

uint32_t sylrV1m0ClassRelease(SylrClassObject *co, GebCallContext *, int32_t *count) {
  // The new count is kept in a local, so nothing needs to be read from the object once the
  // terminator has run.
  const int64_t left = --co->count;
  if (count != nullptr) *count = static_cast<int32_t>(left);
  if (left == 0) reinterpret_cast<decltype(&sylrV1m0ClassTermClassObject)>(co->class_data->term_class_object)(co);
  return 0;
}

uint32_t sylrV1m0ClassDtor() { return 0; }

// Takes memory, a class count, a reference and then runs the constructor, in that order. The out
// pointer is set only when all of them succeed.
uint32_t sylrV1m0ClassNew(SylrClassObject *co, GebCallContext *ctx, GebComponentRef **out) {
  if (logging(ctx, 3)) voiTraceQRNCtxt(ctx, U"GEB ENTRY {class:%p}->SylvariumClassNew()", static_cast<void *>(co));
  VekPool *pool = ctx->environment != nullptr ? ctx->environment->pool : nullptr;
  auto *comp = pool != nullptr ? static_cast<SylrComponent *>(vmalloc_handler(pool, sizeof(SylrComponent), 2)) : nullptr;
  if (comp == nullptr) {
    ctx->components->object_count(ctx, 0);
    const uint32_t r = raise_status(ctx, GEB_ST_NOMEM);
    if (ctx->logger != nullptr && ctx->logger->on != 0)
      voiTraceQRNCtxt(ctx, U"GEB RETURN %d={class:%p}->SylvariumClassNew()", static_cast<int>(r),
                      static_cast<void *>(co));
    return r;
  }
  std::memset(comp, 0, sizeof *comp);
  comp->impl = co->impl;
  std::memcpy(comp->tag, "COMP", 4);
  std::memcpy(comp->clsid, SYLR_V1M0_CLSID, 16);
  comp->class_object = co;
  comp->environment = ctx->environment;
  comp->pool = pool;
  ++co->instances;
  // Slot 0 of the class methods is the add-reference call. The count keeps the class object alive
  // while the component exists.
  reinterpret_cast<decltype(&sylrV1m0ClassAddRef)>(co->class_methods[0])(co, ctx, nullptr);
  GebComponentRef *ref = nullptr;
  // Records whether the extra count below was taken, so that the failure path takes back only what
  // was added.
  bool counted = false;
  uint32_t r = static_cast<uint32_t>(ctx->components->create_ref(comp, ctx, &ref));
  if (r == 0) {
    ++ref->count;
    counted = true;
    wtsini(&comp->task_state);
    r = sylrV1m0ctor(comp, ctx);
  }
  if (r != 0) {
    // Every step before the failure is undone: the component was never made.
    if (comp->buffer != nullptr) vmfree_handler(pool, comp->buffer, comp->buffer_size, 0);
    --co->instances;
    sylrV1m0ClassRelease(co, ctx, nullptr);
    vmfree_handler(pool, comp, static_cast<int64_t>(sizeof *comp), 0);
    if (logging(ctx, 3))
      voiTraceQRNCtxt(ctx, U"GEB RETURN %d={class:%p}->SylvariumClassNew()", static_cast<int>(r),
                      static_cast<void *>(co));
    if (ref != nullptr) {
      // A holder of the reference now finds no component behind it, which sylrV1m0ClassDelete
      // answers with a refusal.
      ref->component = nullptr;
      // Lowered directly rather than through drop_ref, because the reference is still read below
      // and must not be freed here.
      if (counted) --ref->count;
      // The session's registration of the reference goes too, as the destructor's would.
      GebSession *session = ref->session;
      void *entry = nullptr;
      if (session != nullptr && session->find(session, 0x4000000, ref, &entry) == 0 &&
          session->remove(session, 0x800000, entry) == 0) {
        --session->members;
        drop_ref(ref, ctx);
      }
      drop_ref(ref, ctx);
    }
    return r;
  }
  ctx->components->object_count(ctx, 1);
  *out = ref;
  if (logging(ctx, 3))
    voiTraceQRNCtxt(ctx, U"GEB RETURN 0={class:%p}->SylvariumClassNew(): new-comp={%p}, new-compref={%p}",
                    static_cast<void *>(co), static_cast<void *>(comp), static_cast<void *>(ref));
  // Registering the measures is optional: a failed registration leaves that id unchanged and
  // creation still succeeds. The ids live in the class data, so components of the class share
  // them.
  RzMeasure *m = vrzmeas();
  if (m != nullptr && m->on != 0 && m->register_tx != nullptr) {
    static const char32_t *const names[6] = {U"Sylvarium::SetParent", U"Sylvarium::Version", U"Sylvarium::Load",
                                             U"Sylvarium::Save", U"Sylvarium::InternalRequest",
                                             U"Sylvarium::SetCurrentVer"};
    for (int i = 0; i < 6; ++i) {
      int64_t id = 0;
      if (m->register_tx(m->application, names[i], U"", &id) == 0) co->class_data->measure_ids[i] = id;
    }
  }
  return 0;
}

// Drops one count of the reference on every path, refusals and failed detaching included, so the
// caller must hold one and give it up with this call.
uint32_t sylrV1m0ClassDelete(SylrClassObject *co, GebCallContext *ctx, GebComponentRef *ref) {
  bool refused = vtattn() != 0;
  if (!refused) {
    const uint32_t lock = vtsgt(&ref->lock, 3);
    ctx->status = lock;
    // Zero and GEB_LOCK_SHARED_OK both mean the lock is held; any other result is a refusal with
    // nothing to unlock.
    refused = lock != 0 && lock != GEB_LOCK_SHARED_OK;
    // Tested under the lock, since an earlier deletion may have cleared the component. The lock is
    // freed here because the refusal path below does not do it.
    if (!refused && ref->component == nullptr) {
      vtsfr(&ref->lock);
      refused = true;
    }
  }
  if (refused) {
    if (logging(ctx, 3)) voiTraceQRNCtxt(ctx, U"GEB RETURN %d=sylrV1m0ClassDelete: failed to enter method", 8);
    drop_ref(ref, ctx);
    return GEB_ST_REFUSED;
  }
  auto *comp = static_cast<SylrComponent *>(ref->component);
  const int detached = ctx->components->detach_ref(ref, ctx);
  // If detaching fails, the component stays as it was, and only the lock and the count are given
  // back.
  if (detached != 0) {
    vtsfr(&ref->lock);
    drop_ref(ref, ctx);
    return static_cast<uint32_t>(detached);
  }
  // The context and the task are switched to the component's environment for the deletion; the
  // saved values are put back at the end.
  GebEnvironment *env = ctx->environment;
  ctx->environment = comp->environment;
  void *task = vtrcset(v_global_gcb_anchor->task_handle, comp->environment, nullptr);
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB ENTRY {comp:%p, compRef:%p}->SylvariumDeleteFunc()", static_cast<void *>(comp),
                    static_cast<void *>(ref));
  const uint32_t result = delete_component(co, ctx, comp, ref);
  // Unlocked before the count is dropped, because the lock lies inside the reference that drop_ref
  // may free.
  vtsfr(&ref->lock);
  drop_ref(ref, ctx);
  ctx->environment = env;
  vtrcset(v_global_gcb_anchor->task_handle, task, nullptr);
  return result;
}

// Deletion starting from the component itself: unlike sylrV1m0ClassDelete, it takes no lock and
// leaves the environment alone.
uint32_t sylrV1m0ClassDeleteSelf(SylrClassObject *co, GebCallContext *ctx, SylrComponent *comp) {
  GebComponentRef *ref = comp->ref;
  // A temporary count keeps the reference valid while it is being detached.
  ++ref->count;
  const int detached = ctx->components->detach_ref(ref, ctx);
  const int freed = drop_ref(ref, ctx);
  // The status of freeing is reported ahead of that of detaching; the component is deleted only
  // when both are zero.
  if (freed != 0) return static_cast<uint32_t>(freed);
  if (detached != 0) return static_cast<uint32_t>(detached);
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB ENTRY {comp:%p, compRef:%p}->SylvariumDeleteFunc()", static_cast<void *>(comp),
                    static_cast<void *>(ref));
  return delete_component(co, ctx, comp, ref);
}

// Releases what the component holds but not its own record, which delete_component frees
// afterwards.
uint32_t sylrV1m0Comp__dtor(SylrComponent *comp, GebCallContext *ctx) {
  GebComponentRef *ref = comp->ref;
  if (logging(ctx, 2)) voiTraceQRNCtxt(ctx, U"GEB ENTRY Sylvarium {compRef:%p}->CompDtor()", static_cast<void *>(ref));
  uint32_t result = sylrV1m0dtor(comp);
  GebSession *session = ref != nullptr ? ref->session : nullptr;
  if (session != nullptr) {
    void *entry = nullptr;
    // Drops the count that went with the session's registration. The reference is read again
    // below, so the component's own count must still be held here.
    if (session->find(session, 0x4000000, ref, &entry) == 0 && session->remove(session, 0x800000, entry) == 0)
      drop_ref(ref, ctx);
    if (--session->members == 0 && logging(ctx, 2))
      voiTraceQRNCtxt(ctx, U"GEB LOGIC Sylvarium session %s now empty", session->name != nullptr ? session->name : "");
  }
  if (ref != nullptr) {
    for (int slot = 1; slot <= 7; ++slot) {
      // Slots are numbered from 1 and the array from 0: slot 7 reads notify[6]. Empty slots are
      // skipped.
      if (ref->notify[slot - 1] == nullptr) continue;
      if (slot == 1) {
        if (ctx->direct_notice != nullptr) ctx->direct_notice(ctx, 0, slot, 3, ref);
      } else {
        // Slots 3 and 6 go out as class 2; slots 2, 4, 5 and 7 as class 1.
        const int cls = (slot == 3 || slot == 6) ? 2 : 1;
        // A failed notice sets the result to 1, even over an earlier status, and the remaining
        // slots are still notified.
        if (dtdENCall(ctx->server_session, cls, slot, 3, ref) != 0) result = 1;
      }
    }
  }
  if (comp->buffer != nullptr) vmfree_handler(comp->pool, comp->buffer, comp->buffer_size, 0);
  comp->buffer = nullptr;
  // The component's own count goes last; after this the reference serves only as an address in the
  // trace.
  if (ref != nullptr) drop_ref(ref, ctx);
  comp->ref = nullptr;
  if (logging(ctx, 3))
    voiTraceQRNCtxt(ctx, U"GEB RETURN Sylvarium %d={compRef:%p}->CompDtor()", static_cast<int>(result),
                    static_cast<void *>(ref));
  return result;
}
