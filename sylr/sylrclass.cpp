// The class entry of the component module, its class-data record, and the three layers through
// which every method reaches its implementation: the local stubs (measurement, trace, attention
// check, component lock, host context), the PE stubs of marshalled calls and the interface thunks.
#define DSUP_MODULE "sylrclas"
#include <cstring>

#include "dsup/dsup.h"
#include "sylr/sylr.h"

extern "C" {
// The interface id, the metadata class id and the P class id hold one value; the class id differs
// from it in the last byte of its first group.
alignas(8) const unsigned char SYLR_V1M0_IID[16] = {0x5A, 0x1C, 0x7E, 0x31, 0x4B, 0x9D, 0x11, 0xE2,
                                                    0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01};
alignas(8) const unsigned char SYLR_MOD_METADATA_CLSID[16] = {0x5A, 0x1C, 0x7E, 0x31, 0x4B, 0x9D, 0x11, 0xE2,
                                                              0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01};
alignas(8) const unsigned char SYLRP_V1M0_CLSID[16] = {0x5A, 0x1C, 0x7E, 0x31, 0x4B, 0x9D, 0x11, 0xE2,
                                                       0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01};
alignas(8) const unsigned char SYLR_V1M0_CLSID[16] = {0x5A, 0x1C, 0x7E, 0x30, 0x4B, 0x9D, 0x11, 0xE2,
                                                      0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01};

// Type records read by the runtime: the status types share the tail of the class id.
struct SylrStatusType {
  // Bytes 4 to 15 repeat the class id's, and the first group numbers the types from 0x10 to 0x14
  // in its first byte. A new status type needs a first group of its own.
  unsigned char id[16];
  uint32_t code;
};
// These five records are reached through the statuses pointers of sylrMod_typeManagement, in the
// same order as they stand here. Each pairs its id with the SYLR_ST_ code of the same condition.
alignas(8) const SylrStatusType InvalidLibname_value = {{0x10, 0x00, 0x00, 0x00, 0x4B, 0x9D, 0x11, 0xE2, 0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01}, SYLR_ST_INVALID_LIBNAME};
alignas(8) const SylrStatusType InvalidMemberType_value = {{0x11, 0x00, 0x00, 0x00, 0x4B, 0x9D, 0x11, 0xE2, 0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01}, SYLR_ST_INVALID_MEMBER_TYPE};
alignas(8) const SylrStatusType NonExistent_value = {{0x12, 0x00, 0x00, 0x00, 0x4B, 0x9D, 0x11, 0xE2, 0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01}, SYLR_ST_NON_EXISTENT};
alignas(8) const SylrStatusType WouldOverwrite_value = {{0x13, 0x00, 0x00, 0x00, 0x4B, 0x9D, 0x11, 0xE2, 0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01}, SYLR_ST_WOULD_OVERWRITE};
alignas(8) const SylrStatusType InvalidVersion_value = {{0x14, 0x00, 0x00, 0x00, 0x4B, 0x9D, 0x11, 0xE2, 0x8F, 0x26, 0x00, 0x14, 0x22, 0xB7, 0x6C, 0x01}, SYLR_ST_INVALID_VERSION};
struct SylrModTypes {
  // Eight characters of program id plus the terminating zero; a longer literal would not compile.
  char program_id[9];
  // The array has a fixed size and no end marker, so adding a status type means changing this
  // bound together with the initializer below.
  const SylrStatusType *statuses[5];
};
// The class's type records, exported beside its identifiers.
extern const SylrModTypes sylrMod_typeManagement;
// A const object at namespace scope has internal linkage in C++, even inside an extern "C" block.
// This earlier extern declaration is what gives the definition below external linkage.
extern const char sylrIface_typeManagement[10];
alignas(8) const SylrModTypes sylrMod_typeManagement = {
    "VEKSylva", {&InvalidLibname_value, &InvalidMemberType_value, &NonExistent_value, &WouldOverwrite_value,
                 &InvalidVersion_value}};
// Nine characters and the terminating zero fill the ten bytes exactly.
alignas(8) const char sylrIface_typeManagement[10] = "Sylvarium";
}

namespace {

template <class F>
SylrRoutine routine(F f) {
  // Functions of different signatures are kept in tables under one pointer type. A pointer taken
  // out must be cast back to its exact signature before the call, which the stubs do with decltype
  // of the target function.
  return reinterpret_cast<SylrRoutine>(f);
}

// Method numbers in the class's own list (SetParent first) and in interface V1M0's (Version first).
enum Method { kSetParent, kVersion, kLoad, kSave, kInternalRequest, kSetCurrentVer };
// Entry in the class list is base plus Method value: SetParent is 3 + 0 = 3 and SetCurrentVer is 3
// + 5 = 8. The Method values also index measure_ids, impl, local_stubs, kMethodNames and kLevels,
// so a reordered or inserted method has to be moved in every one of them.
constexpr int kClassMethodBase = 3;
// SetParent (0) would fall on entry 2, but the interface does not offer it; Load is 2 + 2 = 4 and
// SetCurrentVer is 2 + 5 = 7.
constexpr int kIfaceMethodBase = 2;  // Version is entry 3

// Makes no check of its own, so ref must be non-null, and so must its class object wherever the
// result is dereferenced.
SylrClassObject *class_of(GebComponentRef *ref) { return static_cast<SylrClassObject *>(ref->class_object); }

// Finds the descriptor of a method in the class list, for the call context to point at while the
// method runs. A missing class object, class entry or method table gives null, and so does a list
// too short: Save (3) needs entry 6, hence a method_count of at least 7.
const void *class_method_entry(GebComponentRef *ref, int method) {
  const GebClassDescriptor *d = ref && ref->class_object ? class_of(ref)->class_entry : nullptr;
  const int n = kClassMethodBase + method;
  return d != nullptr && d->methods != nullptr && n < d->method_count ? &d->methods[n] : nullptr;
}

// Both indexes are checked at each end because the PE stubs pass them straight from the call
// record. A null result means that no descriptor was found; it does not stop the call.
const void *iface_method_entry(GebComponentRef *ref, int iface, int number) {
  const GebClassDescriptor *d = ref && ref->class_object ? class_of(ref)->class_entry : nullptr;
  if (d == nullptr || iface < 0 || iface >= d->interface_count || d->interfaces == nullptr) return nullptr;
  const GebInterfaceDescriptor &i = d->interfaces[iface];
  return i.methods != nullptr && number >= 0 && number < i.method_count ? &i.methods[number] : nullptr;
}

// A null context or logger counts as logging off, so callers may ask before the context has been
// checked. Once this returns true, ctx can be dereferenced.
bool logging(GebCallContext *ctx, int level) {
  return ctx != nullptr && ctx->logger != nullptr && ctx->logger->on != 0 && ctx->logger->level >= level;
}

// Indexed by Method; the names are UTF-32 because the trace lines print them with %Ws.
const char32_t *const kMethodNames[6] = {U"SetParent", U"Version", U"Load", U"Save", U"InternalRequest",
                                         U"SetCurrentVer"};
// Lowest logger level at which each method is traced, indexed by Method. A logger at level 1 shows
// every method except SetParent, which needs 2. The stubs repeat these numbers in their own
// logging() calls, so the two must be changed together.
const int kLevels[6] = {2, 1, 1, 1, 1, 1};

// What a local stub keeps between its steps.
struct StubFrame {
  // Set by each stub before measure_start, which already uses it as an index.
  int method = 0;
  // True once the start call has returned 0; without it measure_stop does nothing, so a stop is
  // never sent for a transaction that did not start.
  bool measured = false;
  uint64_t measure = 0;
  bool installed = false;
  // The fields from here on hold what the context and the task had before the call. The frame is a
  // local variable of the stub, so nested calls each restore their own caller's values.
  const void *class_method = nullptr;
  GebEnvironment *environment = nullptr;
  void *task_context = nullptr;
  void *parent[2] = {nullptr, nullptr};
};

// Step 1: the method's measured transaction.  The session's correlator goes into the data buffer
// from byte 88, cut to the 168 bytes the buffer has there.
void measure_start(GebComponentRef *ref, StubFrame *f) {
  RzMeasure *m = vrzmeas();
  // Measurement is optional: with no service, or one switched off, the frame stays unmeasured and
  // the method runs as usual.
  if (m == nullptr || m->on == 0 || m->start == nullptr) return;
  unsigned char data[256];
  std::memset(data, 0, sizeof data);
  const unsigned char *corr = m->correlator != nullptr ? m->correlator() : nullptr;
  if (corr != nullptr) {
    uint16_t length = 0;
    // The correlator begins with its own length in two bytes. They are copied out with memcpy
    // because the pointer carries no promise of alignment.
    std::memcpy(&length, corr, 2);
    if (length > 168) length = 168;
    // The copy starts at the length field itself, so the prefix lands at bytes 88 and 89. 88 + 168
    // = 256 is the end of the buffer: a length of 200 is cut to 168, while one of 40 fills bytes
    // 88 to 127.
    if (length > 0) std::memcpy(data + 88, corr, length);
    const int32_t one = 1;
    std::memcpy(data, &one, 4);
    data[4] = 0x80;
  }
  // This runs before stub_enter has tested ref, so it needs its own null checks; the id is then 0.
  // When there is a class object, its class_data must be set.
  const int64_t id = ref != nullptr && ref->class_object != nullptr ? class_of(ref)->class_data->measure_ids[f->method] : 0;
  f->measured = m->start(id, 0, data, static_cast<int32_t>(sizeof data), &f->measure) == 0;
}

void measure_stop(StubFrame *f) {
  RzMeasure *m = vrzmeas();
  // The service is fetched again and checked again, since the frame keeps just the transaction
  // handle. The method's result is not passed on: the stop call gets zeros whether the method
  // succeeded or failed.
  if (f->measured && m != nullptr && m->stop != nullptr) m->stop(f->measure, 0, 0, nullptr);
}

// Steps 3 to 6: attention, lock, component, host context.  True when the implementation may be
// called (the lock then held); otherwise *status is the refusal.
bool stub_enter(GebComponentRef *ref, GebCallContext *ctx, StubFrame *f, uint32_t *status) {
  *status = GEB_ST_REFUSED;
  // Tested before the lock is requested, so a pending attention or a null reference leaves nothing
  // to undo.
  if (vtattn() != 0 || ref == nullptr) return false;
  const uint32_t lock = vtsgt(&ref->lock, 3);
  // The caller gets GEB_ST_REFUSED for every refusal; the lock service's own code can be read from
  // ctx->status.
  if (ctx != nullptr) ctx->status = lock;
  // Two answers mean that the lock is held: 0 and GEB_LOCK_SHARED_OK. After any other answer there
  // must be no vtsfr.
  if (lock != 0 && lock != GEB_LOCK_SHARED_OK) return false;
  auto *comp = static_cast<SylrComponent *>(ref->component);
  // The component is looked at under the lock. The lock is given back here because a stub that
  // gets false goes straight to stub_finish and never reaches stub_unlock.
  if (comp == nullptr) {
    vtsfr(&ref->lock);
    return false;
  }
  // From here on nothing can fail, so the context is changed only when true will be returned, and
  // a refused call leaves these context fields as they were.
  f->class_method = ctx->class_method;
  ctx->class_method = class_method_entry(ref, f->method);
  f->environment = ctx->environment;
  ctx->environment = comp->environment;
  // The component's environment is set for the task as well as in the context. The value returned
  // is kept and handed back to vtrcset in stub_leave.
  f->task_context = vtrcset(v_global_gcb_anchor->task_handle, comp->environment, nullptr);
  f->parent[0] = ctx->parent[0];
  f->parent[1] = ctx->parent[1];
  // The implementation sees the parent and session of this reference in place of its caller's;
  // stub_unlock puts the caller's pair back.
  ctx->parent[0] = ref->parent;
  ctx->parent[1] = ref->session;
  f->installed = true;
  return true;
}

// Steps 8, 10 and 11.
void stub_leave(GebCallContext *ctx, StubFrame *f, uint32_t result) {
  // Must run after a successful stub_enter and before stub_unlock, so that the environment and the
  // task context are put back while the lock is still held.
  ctx->environment = f->environment;
  vtrcset(v_global_gcb_anchor->task_handle, f->task_context, nullptr);
  if (result == static_cast<uint32_t>(-1)) ctx->class_method = f->class_method;
}

// The counterpart of a stub_enter that returned true; calling it after a refusal would free a lock
// that is not held. It is separate from stub_leave so that a stub can do more work under the lock
// in between, as InternalRequest does.
void stub_unlock(GebComponentRef *ref, GebCallContext *ctx, StubFrame *f) {
  vtsfr(&ref->lock);
  ctx->parent[0] = f->parent[0];
  ctx->parent[1] = f->parent[1];
}

// Step 12's failure line or step 13's early line; then step 14.
uint32_t stub_finish(GebComponentRef *ref, GebCallContext *ctx, StubFrame *f, uint32_t result, bool early) {
  const int level = kLevels[f->method];
  // A true answer also proves ctx non-null, which the error_text access below relies on. A refused
  // call may arrive here with a null ctx.
  if (logging(ctx, level)) {
    if (early) {
      // The refusal code is printed as a pointer, and is widened to uintptr_t first so that the
      // cast does not change size.
      voiTraceQRNCtxt(ctx, U"GEB COMPREF-RETN (Early) %p={compRef:%p}->Sylvarium::%Ws()",
                      reinterpret_cast<void *>(static_cast<uintptr_t>(result)), static_cast<void *>(ref),
                      kMethodNames[f->method]);
    } else if (result != 0) {
      voiTraceQRNCtxt(ctx, U"GEB RETURN %d={compRef:%p}->Sylvarium::%Ws() : text=%Ws", static_cast<int>(result),
                      static_cast<void *>(ref), kMethodNames[f->method],
                      ctx->error_text != nullptr ? ctx->error_text : U"");
    }
  }
  // Stopped after the trace lines, so the measured time covers the tracing as well as the method.
  // The result comes back unchanged, which lets each stub end with one return statement.
  measure_stop(f);
  return result;
}

// Reads the table in the component itself, so it may be called only after stub_enter has returned
// true: that is what proves ref->component non-null.
SylrRoutine impl_of(GebComponentRef *ref, int method) {
  return static_cast<SylrComponent *>(ref->component)->impl[method];
}

}  // namespace

// ----- the class entry ----------------------------------------------------------------------------

int veksylr(void *, GebMonitor *monitor, SylrClassData **out) {
  vatrace("GEB ENTRY SylvariumU_MAIN() : monitor={%p}", static_cast<void *>(monitor));
  uint32_t status = GEB_ST_NOMEM;
  // A missing monitor or pool is reported like a failed allocation, with GEB_ST_NOMEM, and *out is
  // then left untouched.
  VekPool *pool = monitor != nullptr ? monitor->class_data_pool : nullptr;
  auto *cd = pool != nullptr ? static_cast<SylrClassData *>(vmalloc_handler(pool, sizeof(SylrClassData), 2)) : nullptr;
  if (cd != nullptr) {
    vatrace("GEB NEW-CLASSDATA Sylvarium {%p}", static_cast<void *>(cd));
    // Fields that are not assigned below read as zero or null.
    std::memset(cd, 0, sizeof *cd);
    cd->init_class_object = routine(&sylrV1m0ClassInitClassObject);
    cd->term_class_object = routine(&sylrV1m0ClassTermClassObject);
    cd->term_class_data = routine(&sylrV1m0ClassTermClassData);
    std::memcpy(cd->tag, "CLAD", 4);
    std::memcpy(cd->clsid, SYLR_V1M0_CLSID, 16);
    // The terminator gives the record back to the pool it came from.
    cd->pool = pool;
    cd->monitor = monitor;
    // Name and class name are copied without their terminating zero, so readers go by the length
    // stored beside each.
    std::memcpy(cd->program_id, "VEKSylva", 8);
    cd->program_id_length = 8;
    std::memcpy(cd->class_name, "Sylvarium", 9);
    cd->class_name_length = 9;
    cd->interface_count = 1;
    // The entry points at iface_table inside this same record. The table may be filled later in
    // the function, but the finished record must not be copied or moved, or the entry would still
    // point into the old one.
    cd->interfaces[0] = SylrInterfaceEntry{SYLR_V1M0_IID, cd->iface_table, 0};
    // Slots 0 to 5 follow Method, which is how impl_of indexes a component's table; the destructor
    // takes slot 6, beyond the methods.
    const SylrRoutine impl[7] = {routine(&sylrCompSetParent_impl), routine(&sylrCompVersion_impl),
                                 routine(&sylrCompLoad_impl), routine(&sylrCompSave_impl),
                                 routine(&sylrCompInternalRequest_impl), routine(&sylrCompSetCurrentVer_impl),
                                 routine(&sylrV1m0Comp__dtor)};
    std::memcpy(cd->impl, impl, sizeof impl);
    // In Method order, because the PE stubs and thunks pick their stub from local_stubs by Method
    // value.
    const SylrRoutine local[6] = {routine(&sylrV1m0CompLocalStubSetParent), routine(&sylrV1m0CompLocalStubVersion),
                                  routine(&sylrV1m0CompLocalStubLoad), routine(&sylrV1m0CompLocalStubSave),
                                  routine(&sylrV1m0CompLocalStubInternalRequest),
                                  routine(&sylrV1m0CompLocalStubSetCurrentVer)};
    std::memcpy(cd->local_stubs, local, sizeof local);
    // Slots 3 to 7 match the interface entry numbers, so Save (3) is at 2 + 3 = 5. Slot 2 stays
    // null because SetParent has no marshalled form; closing the gap would shift every method
    // after it.
    const SylrRoutine pe[8] = {routine(&sylrV1m0CompPEStubAddRef), routine(&sylrV1m0CompPEStubRelease), nullptr,
                               routine(&sylrV1m0CompPEStubVersion), routine(&sylrV1m0CompPEStubLoad),
                               routine(&sylrV1m0CompPEStubSave), routine(&sylrV1m0CompPEStubInternalRequest),
                               routine(&sylrV1m0CompPEStubSetCurrentVer)};
    std::memcpy(cd->pe_stubs, pe, sizeof pe);
    const SylrRoutine cls[6] = {routine(&sylrV1m0ClassAddRef), routine(&sylrV1m0ClassRelease),
                                routine(&sylrV1m0ClassNew),    routine(&sylrV1m0ClassDelete),
                                routine(&sylrV1m0ClassDeleteSelf), routine(&sylrV1m0ClassDtor)};
    std::memcpy(cd->class_methods, cls, sizeof cls);
    // This table has no gap for SetParent, so a method sits at its Method value plus 1: Version is
    // slot 2 and Save is slot 4. That is one lower than its entry number in the interface
    // descriptor.
    const SylrRoutine iface[7] = {routine(&sylrV1m0Comp__sylrV1m0IfaceGEBAddRef),
                                  routine(&sylrV1m0Comp__sylrV1m0IfaceGEBRelease),
                                  routine(&sylrV1m0Comp__sylrV1m0IfaceGEBVersion),
                                  routine(&sylrV1m0Comp__sylrV1m0IfaceGEBLoad),
                                  routine(&sylrV1m0Comp__sylrV1m0IfaceGEBSave),
                                  routine(&sylrV1m0Comp__sylrV1m0IfaceGEBInternalRequest),
                                  routine(&sylrV1m0Comp__sylrV1m0IfaceGEBSetCurrentVer)};
    std::memcpy(cd->iface_table, iface, sizeof iface);
    // Handed out last, when every table is filled. The status turns to 0 only on this path.
    if (out != nullptr) *out = cd;
    status = 0;
  }
  vatrace("GEB RETURN %d=SylvariumU_MAIN()", static_cast<int>(status));
  return static_cast<int>(status);
}

// ----- local stubs --------------------------------------------------------------------------------

uint32_t sylrV1m0CompLocalStubSetParent(GebComponentRef *ref, GebCallContext *ctx, void *parent) {
  StubFrame f;
  f.method = kSetParent;
  measure_start(ref, &f);
  if (logging(ctx, 2)) voiTraceQRNCtxt(ctx, U"GEB CALL {compRef:%p}->Sylvarium::SetParent(): ", static_cast<void *>(ref));
  uint32_t st = 0;
  // After a refusal no lock is held and no context was installed, so stub_leave and stub_unlock
  // must both be skipped.
  if (!stub_enter(ref, ctx, &f, &st)) return stub_finish(ref, ctx, &f, st, true);
  // Taken from the component's table rather than called by name, so the component decides which
  // implementation runs. The cast must name the signature the function was stored with.
  auto fn = reinterpret_cast<decltype(&sylrCompSetParent_impl)>(impl_of(ref, kSetParent));
  const uint32_t r = fn(static_cast<SylrComponent *>(ref->component), ctx, parent);
  stub_leave(ctx, &f, r);
  stub_unlock(ref, ctx, &f);
  // The success line is written here because its text differs from method to method; stub_finish
  // writes the failure line. Both come after the unlock, so tracing does not prolong the lock.
  if (r == 0 && logging(ctx, 2))
    voiTraceQRNCtxt(ctx, U"GEB RETURN 0={compRef:%p}->Sylvarium::SetParent(): ", static_cast<void *>(ref));
  return stub_finish(ref, ctx, &f, r, false);
}

uint32_t sylrV1m0CompLocalStubVersion(GebComponentRef *ref, GebCallContext *ctx, int16_t *cap, int16_t *cur) {
  StubFrame f;
  f.method = kVersion;
  measure_start(ref, &f);
  if (logging(ctx, 1)) voiTraceQRNCtxt(ctx, U"GEB CALL {compRef:%p}->Sylvarium::Version(): ", static_cast<void *>(ref));
  uint32_t st = 0;
  if (!stub_enter(ref, ctx, &f, &st)) return stub_finish(ref, ctx, &f, st, true);
  auto fn = reinterpret_cast<decltype(&sylrCompVersion_impl)>(impl_of(ref, kVersion));
  const uint32_t r = fn(static_cast<SylrComponent *>(ref->component), ctx, cap, cur);
  stub_leave(ctx, &f, r);
  stub_unlock(ref, ctx, &f);
  // The output values are shown in the trace, with 0 standing for a null place; a traced 0 can
  // therefore also mean that the caller passed no place.
  if (r == 0 && logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB RETURN 0={compRef:%p}->Sylvarium::Version():  internalCapability=%d  internalCurrent=%d ",
                    static_cast<void *>(ref), cap != nullptr ? static_cast<int>(*cap) : 0,
                    cur != nullptr ? static_cast<int>(*cur) : 0);
  return stub_finish(ref, ctx, &f, r, false);
}

uint32_t sylrV1m0CompLocalStubLoad(GebComponentRef *ref, GebCallContext *ctx, const char32_t *dataset) {
  StubFrame f;
  f.method = kLoad;
  measure_start(ref, &f);
  // A null dataset is traced as empty text but goes to the implementation as null, so the trace
  // does not tell the two apart.
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB CALL {compRef:%p}->Sylvarium::Load():  dataset=%Ws ", static_cast<void *>(ref),
                    dataset != nullptr ? dataset : U"");
  uint32_t st = 0;
  if (!stub_enter(ref, ctx, &f, &st)) return stub_finish(ref, ctx, &f, st, true);
  auto fn = reinterpret_cast<decltype(&sylrCompLoad_impl)>(impl_of(ref, kLoad));
  const uint32_t r = fn(static_cast<SylrComponent *>(ref->component), ctx, dataset);
  stub_leave(ctx, &f, r);
  stub_unlock(ref, ctx, &f);
  if (r == 0 && logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB RETURN 0={compRef:%p}->Sylvarium::Load(): ", static_cast<void *>(ref));
  return stub_finish(ref, ctx, &f, r, false);
}

uint32_t sylrV1m0CompLocalStubSave(GebComponentRef *ref, GebCallContext *ctx, const char32_t *dataset,
                                   uint8_t overwrite) {
  StubFrame f;
  f.method = kSave;
  measure_start(ref, &f);
  // The overwrite byte is traced as a number; the implementation receives it unchanged.
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB CALL {compRef:%p}->Sylvarium::Save():  dataset=%Ws  overwrite=%d ",
                    static_cast<void *>(ref), dataset != nullptr ? dataset : U"", static_cast<int>(overwrite));
  uint32_t st = 0;
  if (!stub_enter(ref, ctx, &f, &st)) return stub_finish(ref, ctx, &f, st, true);
  auto fn = reinterpret_cast<decltype(&sylrCompSave_impl)>(impl_of(ref, kSave));
  const uint32_t r = fn(static_cast<SylrComponent *>(ref->component), ctx, dataset, overwrite);
  stub_leave(ctx, &f, r);
  stub_unlock(ref, ctx, &f);
  if (r == 0 && logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB RETURN 0={compRef:%p}->Sylvarium::Save(): ", static_cast<void *>(ref));
  return stub_finish(ref, ctx, &f, r, false);
}

namespace {
// Lets the trace lines show a count of 0 for an array that is not there.
int count_of(const GebArray *a) { return a != nullptr ? a->count : 0; }
}  // namespace

uint32_t sylrV1m0CompLocalStubInternalRequest(GebComponentRef *ref, GebCallContext *ctx, int16_t what,
                                              GebArray *in_id, GebArray *in_x, GebArray *in_y, GebArray *in_label,
                                              GebArray **out_id, GebArray **out_x, GebArray **out_y,
                                              GebArray **out_label) {
  StubFrame f;
  f.method = kInternalRequest;
  measure_start(ref, &f);
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx,
                    U"GEB CALL {compRef:%p}->Sylvarium::InternalRequest():  what=%d  inID=[%d ] %Wa1L inX=[%d ] %Wa1D "
                    U"inY=[%d ] %Wa1D inLabel=[%d ] %Wa1$",
                    static_cast<void *>(ref), static_cast<int>(what), count_of(in_id), in_id, count_of(in_x), in_x,
                    count_of(in_y), in_y, count_of(in_label), in_label);
  uint32_t st = 0;
  if (!stub_enter(ref, ctx, &f, &st)) return stub_finish(ref, ctx, &f, st, true);
  auto fn = reinterpret_cast<decltype(&sylrCompInternalRequest_impl)>(impl_of(ref, kInternalRequest));
  const uint32_t r = fn(static_cast<SylrComponent *>(ref->component), ctx, what, in_id, in_x, in_y, in_label, out_id,
                        out_x, out_y, out_label);
  stub_leave(ctx, &f, r);
  // Done between stub_leave and stub_unlock, so the places are cleared while the lock is still
  // held. A place may be null when the caller does not want that array.
  if (r != 0) {
    // A failed request hands back no arrays.
    GebArray **places[4] = {out_id, out_x, out_y, out_label};
    for (GebArray **p : places)
      if (p != nullptr) *p = nullptr;
  }
  stub_unlock(ref, ctx, &f);
  if (r == 0 && logging(ctx, 1)) {
    // Each place may be null, and so may the array in it; both come out as a null array with count
    // 0.
    GebArray *a = out_id ? *out_id : nullptr, *b = out_x ? *out_x : nullptr, *c = out_y ? *out_y : nullptr,
             *d = out_label ? *out_label : nullptr;
    voiTraceQRNCtxt(ctx,
                    U"GEB RETURN 0={compRef:%p}->Sylvarium::InternalRequest():  outID=[%d ] %Wa1L outX=[%d ] %Wa1D "
                    U"outY=[%d ] %Wa1D outLabel=[%d ] %Wa1$",
                    static_cast<void *>(ref), count_of(a), a, count_of(b), b, count_of(c), c, count_of(d), d);
  }
  return stub_finish(ref, ctx, &f, r, false);
}

uint32_t sylrV1m0CompLocalStubSetCurrentVer(GebComponentRef *ref, GebCallContext *ctx, int16_t internal) {
  StubFrame f;
  f.method = kSetCurrentVer;
  measure_start(ref, &f);
  if (logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB CALL {compRef:%p}->Sylvarium::SetCurrentVer():  internal=%d ", static_cast<void *>(ref),
                    static_cast<int>(internal));
  uint32_t st = 0;
  if (!stub_enter(ref, ctx, &f, &st)) return stub_finish(ref, ctx, &f, st, true);
  auto fn = reinterpret_cast<decltype(&sylrCompSetCurrentVer_impl)>(impl_of(ref, kSetCurrentVer));
  const uint32_t r = fn(static_cast<SylrComponent *>(ref->component), ctx, internal);
  stub_leave(ctx, &f, r);
  stub_unlock(ref, ctx, &f);
  if (r == 0 && logging(ctx, 1))
    voiTraceQRNCtxt(ctx, U"GEB RETURN 0={compRef:%p}->Sylvarium::SetCurrentVer(): ", static_cast<void *>(ref));
  return stub_finish(ref, ctx, &f, r, false);
}

// ----- PE stubs -----------------------------------------------------------------------------------

namespace {

// Reads argument i of the record with memcpy, which needs no alignment. T must have the width the
// argument was stored with: int16_t takes the first two bytes, a pointer type a full pointer.
template <class T>
T cell(const GebCallRecord *rec, int i) {
  T v;
  std::memcpy(&v, rec->args[i], sizeof v);
  return v;
}

// Drops one count of a reference; at zero the runtime frees it.  The free service's result, or 0.
int drop_ref(GebComponentRef *ref, GebCallContext *ctx) {
  // The free service is called only when the count reaches exactly 0 and the context offers one.
  // The reference must not be touched after this call, as it may be gone.
  if (--ref->count == 0 && ctx != nullptr && ctx->components != nullptr) return ctx->components->free_ref(ctx, ref);
  return 0;
}

// Common path of the marshalled methods: it runs the local stub, so a marshalled call gets the
// same measurement, lock and context handling as a local one.
template <class Fn>
void pe_call(GebCallRecord *rec, GebCallContext *ctx, int iface_number, Fn call) {
  GebComponentRef *ref = rec->ref;
  // Holds the reference for the length of the call. With a count of 1 it rises to 2, so a release
  // made during the call leaves 1, and the reference is freed by drop_ref below rather than under
  // the running stub.
  ++ref->count;
  ctx->iface_method = iface_method_entry(ref, rec->iface, rec->method);
  (void)iface_number;
  const uint32_t r = call(class_of(ref)->local_stubs, ref);
  // Its result is dropped: the record reports the method's result, which was taken before the
  // reference could go away.
  drop_ref(ref, ctx);
  rec->result = static_cast<int32_t>(r);
}

}  // namespace

void sylrV1m0CompPEStubAddRef(GebCallRecord *rec, GebCallContext *) {
  GebComponentRef *ref = rec->ref;
  ++ref->count;
  // The argument is a pointer to where the new count goes, and may be null. The count is cut to 32
  // bits there.
  auto *place = cell<int32_t *>(rec, 0);
  if (place != nullptr) *place = static_cast<int32_t>(ref->count);
  rec->result = 0;
}

void sylrV1m0CompPEStubRelease(GebCallRecord *rec, GebCallContext *ctx) {
  GebComponentRef *ref = rec->ref;
  // The new count is worked out and stored before drop_ref, because ref may no longer exist
  // afterwards.
  const int64_t left = ref->count - 1;
  auto *place = cell<int32_t *>(rec, 0);
  if (place != nullptr) *place = static_cast<int32_t>(left);
  rec->result = drop_ref(ref, ctx);
}

void sylrV1m0CompPEStubVersion(GebCallRecord *rec, GebCallContext *ctx) {
  // The arguments are taken from the record in the order of the stub's parameters, here the two
  // places for the version numbers.
  pe_call(rec, ctx, 3, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubVersion)>(t[kVersion])(ref, ctx, cell<int16_t *>(rec, 0),
                                                                                 cell<int16_t *>(rec, 1));
  });
}

void sylrV1m0CompPEStubLoad(GebCallRecord *rec, GebCallContext *ctx) {
  pe_call(rec, ctx, 4, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubLoad)>(t[kLoad])(ref, ctx, cell<const char32_t *>(rec, 0));
  });
}

void sylrV1m0CompPEStubSave(GebCallRecord *rec, GebCallContext *ctx) {
  pe_call(rec, ctx, 5, [&](SylrRoutine *t, GebComponentRef *ref) {
    // The overwrite flag is a single byte, read directly as the first byte of argument 1.
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubSave)>(t[kSave])(ref, ctx, cell<const char32_t *>(rec, 0),
                                                                           rec->args[1][0]);
  });
}

void sylrV1m0CompPEStubInternalRequest(GebCallRecord *rec, GebCallContext *ctx) {
  pe_call(rec, ctx, 6, [&](SylrRoutine *t, GebComponentRef *ref) {
    // Argument 0 is the request code, 1 to 4 are the input arrays and 5 to 8 the places for the
    // output arrays. The outputs have one more level of indirection, which the cell types must
    // keep.
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubInternalRequest)>(t[kInternalRequest])(
        ref, ctx, cell<int16_t>(rec, 0), cell<GebArray *>(rec, 1), cell<GebArray *>(rec, 2), cell<GebArray *>(rec, 3),
        cell<GebArray *>(rec, 4), cell<GebArray **>(rec, 5), cell<GebArray **>(rec, 6), cell<GebArray **>(rec, 7),
        cell<GebArray **>(rec, 8));
  });
}

void sylrV1m0CompPEStubSetCurrentVer(GebCallRecord *rec, GebCallContext *ctx) {
  pe_call(rec, ctx, 7, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubSetCurrentVer)>(t[kSetCurrentVer])(ref, ctx,
                                                                                             cell<int16_t>(rec, 0));
  });
}

// ----- interface thunks ---------------------------------------------------------------------------

namespace {

// Common path of the interface methods. It looks the method up in interface 0, the only one the
// class data registers, and calls the local stub of the class object.
template <class Fn>
int64_t thunk(GebInterfaceObject *io, GebCallContext *ctx, int method, Fn call) {
  GebComponentRef *ref = io->ref;
  const void *kept = ctx->iface_method;
  ctx->iface_method = iface_method_entry(ref, 0, kIfaceMethodBase + method);
  const uint32_t r = call(class_of(ref)->local_stubs, ref);
  // Put back on success only; after a failure the context still points at the entry of the method
  // that failed.
  if (r == 0) ctx->iface_method = kept;
  // Going through int32_t keeps the sign: 0xFFFFFFFF comes back as -1 and not as 4294967295.
  return static_cast<int64_t>(static_cast<int32_t>(r));
}

}  // namespace

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBAddRef(GebInterfaceObject *io, GebCallContext *, int32_t *count) {
  // Counts the interface object, not the component reference behind it.
  ++io->count;
  if (count != nullptr) *count = static_cast<int32_t>(io->count);
  return 0;
}

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBRelease(GebInterfaceObject *io, GebCallContext *ctx, int32_t *count) {
  // The new count is kept in a local because io may be gone once free_iface has run. As in
  // drop_ref, nothing is freed without a context that offers the service, and 0 is returned then.
  const int64_t left = --io->count;
  if (count != nullptr) *count = static_cast<int32_t>(left);
  if (left == 0 && ctx != nullptr && ctx->components != nullptr) return ctx->components->free_iface(ctx, io);
  return 0;
}

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBVersion(GebInterfaceObject *io, GebCallContext *ctx, int16_t *cap,
                                              int16_t *cur) {
  return thunk(io, ctx, kVersion, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubVersion)>(t[kVersion])(ref, ctx, cap, cur);
  });
}

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBLoad(GebInterfaceObject *io, GebCallContext *ctx, const char32_t *dataset) {
  return thunk(io, ctx, kLoad, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubLoad)>(t[kLoad])(ref, ctx, dataset);
  });
}

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBSave(GebInterfaceObject *io, GebCallContext *ctx, const char32_t *dataset,
                                           uint32_t overwrite) {
  // The flag arrives in 32 bits and the stub takes its low byte, so callers should keep it within
  // 0 to 255.
  return thunk(io, ctx, kSave, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubSave)>(t[kSave])(ref, ctx, dataset,
                                                                           static_cast<uint8_t>(overwrite));
  });
}

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBInternalRequest(GebInterfaceObject *io, GebCallContext *ctx, int32_t what,
                                                      GebArray *in_id, GebArray *in_x, GebArray *in_y,
                                                      GebArray *in_label, GebArray **out_id, GebArray **out_x,
                                                      GebArray **out_y, GebArray **out_label) {
  // The request code is narrowed from 32 to 16 bits and has to fit in an int16_t; the arrays and
  // places pass through untouched.
  return thunk(io, ctx, kInternalRequest, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubInternalRequest)>(t[kInternalRequest])(
        ref, ctx, static_cast<int16_t>(what), in_id, in_x, in_y, in_label, out_id, out_x, out_y, out_label);
  });
}

int64_t sylrV1m0Comp__sylrV1m0IfaceGEBSetCurrentVer(GebInterfaceObject *io, GebCallContext *ctx, int32_t internal) {
  // The version number is narrowed in the same way before it reaches the stub.
  return thunk(io, ctx, kSetCurrentVer, [&](SylrRoutine *t, GebComponentRef *ref) {
    return reinterpret_cast<decltype(&sylrV1m0CompLocalStubSetCurrentVer)>(t[kSetCurrentVer])(
        ref, ctx, static_cast<int16_t>(internal));
  });
}
