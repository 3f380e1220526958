// The component class through the host's object runtime: result queue, class entry and life
// cycle, method stubs, versions, Load and Save, the dispatcher, concurrency, and programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/hs_geb.h"
#include "host/program.h"
#include "host/test_util.h"
#include "kel/store/kelmin.h"
#include "kel/tree/kelctx.h"
#include "sylr/sylr.h"

namespace {

using vekhost::GebRuntime;

bool has_line(const std::vector<std::string> &lines, const std::string &text) {
  for (auto &l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// ----- result queue --------------------------------------------------------------------------------

struct Queue {
  SylrResultQueue *q = nullptr;
  Queue() {
    int64_t bytes = 0;
    sylim11(&bytes);
    EXPECT_EQ(bytes % 8, 0);
    q = static_cast<SylrResultQueue *>(dsup_alloc(bytes));
    EXPECT_EQ(sylim14(q, bytes), 0);
  }
  ~Queue() {
    sylim12(q);
    dsup_free(q);
  }
  SylrQueueEntry pop(int expect_rc = 0) {
    SylrQueueEntry e{-7, -7, -7, -7};
    EXPECT_EQ(sylim15(q, &e), expect_rc);
    return e;
  }
};

bool same(const SylrQueueEntry &a, const SylrQueueEntry &b) {
  return a.kind == b.kind && a.serial == b.serial && a.node == b.node && a.value == b.value;
}

TEST(SylrQueue, EveryKindInOrderWithItsDefaults) {
  Queue qu;
  EXPECT_TRUE(same(qu.pop(1), {10, INT_MIN, 0, 0})) << "empty pop";
  ASSERT_EQ(sylim16(qu.q, 4, 40), 0);
  ASSERT_EQ(sylim18(qu.q, 5, 50), 0);
  ASSERT_EQ(sylim19(qu.q, 0, 60), 0);   // kind 3 without a node keeps the defaults
  ASSERT_EQ(sylim19(qu.q, -3, 61), 0);
  ASSERT_EQ(sylim19(qu.q, 6, 62), 0);
  ASSERT_EQ(sylim21(qu.q, 7, INT_MIN), 0);
  ASSERT_EQ(sylim22(qu.q, 8, 0), 0);
  ASSERT_EQ(sylim20(qu.q), 0);
  ASSERT_EQ(sylim23(qu.q, 9), 0);
  ASSERT_EQ(sylim17(qu.q), 0);
  int32_t n = 0;
  ASSERT_EQ(sylim13(qu.q, &n), 0);
  EXPECT_EQ(n, 10);
  const SylrQueueEntry want[] = {{1, 1, 4, 40},        {2, 2, 5, 50},       {3, 3, -1, INT_MIN}, {3, 4, -1, INT_MIN},
                                 {3, 5, 6, 62},        {4, 6, 7, INT_MIN},  {5, 7, 8, 0},        {6, 8, -1, INT_MIN},
                                 {7, 9, 9, INT_MIN},   {8, 10, -1, INT_MIN}};
  for (const auto &w : want) {
    SylrQueueEntry e = qu.pop();
    EXPECT_TRUE(same(e, w)) << "kind " << w.kind << " serial " << w.serial << ": " << e.kind << " " << e.serial
                            << " " << e.node << " " << e.value;
  }
  EXPECT_EQ(sylim15(qu.q, nullptr), 1);
}

TEST(SylrQueue, SerialWrapsDropClearAndRefusals) {
  Queue qu;
  qu.q->last_serial = SYLR_LAST_SERIAL - 1;
  ASSERT_EQ(sylim17(qu.q), 0);
  ASSERT_EQ(sylim17(qu.q), 0);
  EXPECT_EQ(qu.pop().serial, SYLR_LAST_SERIAL);
  EXPECT_EQ(qu.pop().serial, 1) << "2147483647 is never given";
  // A pop without a place drops the oldest item.
  sylim16(qu.q, 1, 1);
  sylim16(qu.q, 2, 2);
  EXPECT_EQ(sylim15(qu.q, nullptr), 0);
  EXPECT_EQ(qu.pop().node, 2);
  // A refused item changes nothing and uses no serial.
  sylim16(qu.q, 3, 3);
  vekhost::HostPool *proc = vekhost::proc_pool();
  proc->refuse_request = proc->stats.requests + 1;
  proc->refuse_once = true;
  vekhost::clear_conditions();
  EXPECT_EQ(sylim18(qu.q, 4, 4), -374);
  proc->refuse_request = -1;
  int32_t n = 0;
  sylim13(qu.q, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(qu.q->last_serial, 4);
  sylim12(qu.q);
  sylim13(qu.q, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(qu.pop(1).kind, 10);
  EXPECT_EQ(qu.q->last_serial, 4) << "clear keeps the serial";
  // Not a queue: -390 and nothing touched.
  int64_t other[4] = {0, 0, 0, 0};
  for (void *bad : {static_cast<void *>(nullptr), static_cast<void *>(other)}) {
    vekhost::clear_conditions();
    EXPECT_EQ(sylim16(static_cast<SylrResultQueue *>(bad), 1, 1), -390);
    EXPECT_EQ(sylim15(static_cast<SylrResultQueue *>(bad), nullptr), -390);
    EXPECT_EQ(sylim13(static_cast<SylrResultQueue *>(bad), &n), -390);
  }
  vekhost::clear_conditions();
}

// ----- class, life cycle and stubs ------------------------------------------------------------------

struct Runtime : ::testing::Test {
  GebRuntime rt;
  GebCallContext ctx{};
  void SetUp() override {
    vekhost::clear_conditions();
    vekhost::geb_take_trace();
    ASSERT_EQ(rt.load(reinterpret_cast<vekhost::GebClassEntry>(&veksylr)), "");
    ctx = rt.context();
  }
  void TearDown() override {
    rt.unload();
    vekhost::geb_set_attention(0);
    vekhost::geb_set_lock_answer(0);
    vekhost::clear_conditions();
  }
  SylrClassObject *co() { return static_cast<SylrClassObject *>(rt.class_object); }
  GebComponentRef *make() {
    GebComponentRef *ref = nullptr;
    EXPECT_EQ(rt.create(&ctx, &ref), 0u);
    return ref;
  }
  static SylrComponent *comp(GebComponentRef *ref) { return static_cast<SylrComponent *>(ref->component); }
  void set_logger(int level) {
    rt.logger.on = level > 0;
    rt.logger.level = level;
  }
};

TEST_F(Runtime, ClassDataAndClassObjectFields) {
  auto *cd = static_cast<SylrClassData *>(rt.class_data);
  EXPECT_EQ(std::memcmp(cd->tag, "CLAD", 4), 0);
  EXPECT_EQ(std::string(cd->program_id, static_cast<size_t>(cd->program_id_length)), "VEKSylva");
  EXPECT_EQ(std::string(cd->class_name, static_cast<size_t>(cd->class_name_length)), "Sylvarium");
  EXPECT_EQ(cd->interface_count, 1);
  EXPECT_EQ(cd->interfaces[0].iid, SYLR_V1M0_IID);
  EXPECT_EQ(cd->pe_stubs[2], nullptr) << "SetParent has no PE stub";
  EXPECT_EQ(cd->impl[6], reinterpret_cast<SylrRoutine>(&sylrV1m0Comp__dtor));
  EXPECT_EQ(cd->pool, rt.monitor.class_data_pool);
  // Ids: three equal, the class id differs in the last byte of the first group only.
  EXPECT_EQ(std::memcmp(SYLR_V1M0_IID, SYLR_MOD_METADATA_CLSID, 16), 0);
  EXPECT_EQ(std::memcmp(SYLR_V1M0_IID, SYLRP_V1M0_CLSID, 16), 0);
  EXPECT_NE(SYLR_V1M0_CLSID[3], SYLR_V1M0_IID[3]);
  EXPECT_EQ(std::memcmp(SYLR_V1M0_CLSID + 4, SYLR_V1M0_IID + 4, 12), 0);
  EXPECT_EQ(std::memcmp(co()->tag, "CLAS", 4), 0);
  EXPECT_EQ(co()->count, 1);
  ASSERT_NE(co()->class_entry, nullptr);
  EXPECT_EQ(co()->class_entry->methods[3 + 4].number, 7) << "InternalRequest is the class's method 7";
}

TEST(SylrClass, RefusedRecordsAndMissingServices) {
  GebRuntime rt;
  // The class-data record cannot be had.
  rt.class_data_pool = nullptr;
  vekhost::HostPool *pool = vekhost::pool_create("refusing");
  pool->refuse_request = 1;
  GebMonitor monitor{pool, nullptr};
  SylrClassData *cd = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(veksylr(nullptr, &monitor, &cd)), GEB_ST_NOMEM);
  EXPECT_EQ(cd, nullptr);
  vekhost::pool_destroy(pool, false);
  // No service context, no metadata object: 0x8003C804 and nothing kept; a metadata object
  // without the class's entry makes a class object without one.
  struct Case {
    bool no_service, no_metadata, missing;
    std::string error;
  } cases[] = {{true, false, false, "status 2147731460"}, {false, true, false, "status 2147731460"},
               {false, false, true, ""}};
  for (const Case &c : cases) {
    GebRuntime r;
    vekhost::geb_set_service_faults(c.no_service, c.no_metadata, c.missing);
    EXPECT_NE(r.load(reinterpret_cast<vekhost::GebClassEntry>(&veksylr)).find(c.error), std::string::npos);
    vekhost::geb_set_service_faults(false, false, false);
    if (c.error.empty()) {
      ASSERT_NE(r.class_object, nullptr);
      EXPECT_EQ(static_cast<SylrClassObject *>(r.class_object)->class_entry, nullptr);
    } else {
      EXPECT_EQ(r.class_object, nullptr);
      EXPECT_EQ(r.class_object_pool->stats.blocks, 0);
      EXPECT_EQ(r.class_data_pool->stats.blocks, 0);
    }
    r.unload();
  }
}

TEST_F(Runtime, TwoComponentsCountedAndDeleted) {
  set_logger(3);
  GebComponentRef *a = make(), *b = make();
  EXPECT_EQ(co()->instances, 2);
  EXPECT_EQ(co()->count, 3);
  EXPECT_EQ(rt.object_count, 2);
  GebRuntime::add_ref(a);  // the client keeps a reference past the deletion
  EXPECT_EQ(rt.destroy(&ctx, a), 0u);
  EXPECT_EQ(rt.destroy(&ctx, b), 0u);
  EXPECT_EQ(co()->count, 1);
  EXPECT_EQ(rt.object_count, 0);
  auto lines = vekhost::geb_take_trace();
  EXPECT_TRUE(has_line(lines, "GEB LOGIC Sylvarium session VEKSESSION now empty"));
  EXPECT_TRUE(has_line(lines, "->SylvariumDeleteFunc()"));
  // Deleting a component that is gone: 8 and the line; calls through the reference: 8.
  GebRuntime::add_ref(a);
  int16_t cap = 0, cur = 0;
  EXPECT_EQ(sylrV1m0CompLocalStubVersion(a, &ctx, &cap, &cur), 8u);
  EXPECT_EQ(rt.destroy(&ctx, a), 8u);
  EXPECT_TRUE(has_line(vekhost::geb_take_trace(), "GEB RETURN 8=sylrV1m0ClassDelete: failed to enter method"));
  EXPECT_EQ(rt.live_refs, 1);
  GebRuntime::drop_ref(&ctx, a);
  EXPECT_EQ(rt.live_refs, 0);
  EXPECT_EQ(rt.environment_pool->stats.blocks, 0) << "no block of a component stays";
}

TEST_F(Runtime, DetachRefusalDeleteSelfAndReleaseNotices) {
  GebComponentRef *ref = make();
  // The runtime refuses the detach: nothing is destroyed, the lock is free, the caller's count goes.
  GebRuntime::add_ref(ref);
  rt.refuse_detach = true;
  EXPECT_EQ(rt.destroy(&ctx, ref), 0x80000805u);
  rt.refuse_detach = false;
  ASSERT_NE(ref->component, nullptr);
  EXPECT_EQ(co()->instances, 1);
  int16_t cap = 0, cur = 0;
  EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), 0u);
  // Release notices of the filled slots: slot 1 directly (class 0), 3 and 6 class 2, others 1; a
  // refusal of the event channel makes the destructor's result 1.
  int filled = 0;
  for (int slot : {1, 2, 3, 6}) ref->notify[slot - 1] = &filled;
  rt.refuse_event_channel = 1;
  EXPECT_EQ(sylrV1m0ClassDeleteSelf(co(), &ctx, comp(ref)), 1u);
  rt.refuse_event_channel = 0;
  const std::vector<std::pair<int, int>> want = {{0, 1}, {1, 2}, {2, 3}, {2, 6}};
  EXPECT_EQ(rt.notices, want);
  EXPECT_EQ(ref->component, nullptr);
  EXPECT_EQ(co()->count, 1);
  EXPECT_EQ(rt.object_count, 0);
  EXPECT_EQ(rt.live_refs, 1) << "the client's reference stays";
  GebRuntime::drop_ref(&ctx, ref);
  EXPECT_EQ(rt.live_refs, 0);
  EXPECT_EQ(rt.environment_pool->stats.blocks, 0);
}

TEST_F(Runtime, RefusalAtEachCreationStepUndoesAll) {
  // The component record, the reference, the component state and two of the run context's blocks.
  const int64_t env_before = rt.environment_pool->stats.blocks;
  const int64_t proc_before = vekhost::proc_pool()->stats.blocks;
  for (int step = 1; step <= 5; ++step) {
    vekhost::HostPool *refusing = nullptr;
    if (step == 1 || step == 3) {
      refusing = rt.environment_pool;
      refusing->refuse_request = refusing->stats.requests + (step == 1 ? 1 : 2);
      refusing->refuse_once = true;
    } else if (step == 2) {
      rt.refuse_create_ref = 1;
    } else {
      refusing = vekhost::proc_pool();  // the run context, then a block inside it
      refusing->refuse_request = refusing->stats.requests + (step == 4 ? 1 : 2);
      refusing->refuse_once = true;
    }
    GebComponentRef *ref = nullptr;
    const uint32_t st = rt.create(&ctx, &ref);
    if (refusing != nullptr) refusing->refuse_request = -1;
    EXPECT_EQ(st, GEB_ST_NOMEM) << "step " << step;
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(co()->count, 1) << "step " << step;
    EXPECT_EQ(co()->instances, 0) << "step " << step;
    EXPECT_EQ(rt.live_refs, 0) << "step " << step;
    EXPECT_EQ(rt.object_count, 0) << "step " << step;
    EXPECT_TRUE(rt.registry.empty());
    EXPECT_EQ(rt.environment_pool->stats.blocks, env_before) << "step " << step;
    EXPECT_EQ(vekhost::proc_pool()->stats.blocks, proc_before) << "step " << step;
    vekhost::clear_conditions();
  }
}

// A stand-in implementation table: records entry and exit and answers a chosen result.
std::atomic<int> g_inside{0}, g_overlaps{0}, g_calls{0};
std::atomic<uint32_t> g_answer{0};
uint32_t recording_version(SylrComponent *, GebCallContext *, int16_t *cap, int16_t *) {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  ++g_calls;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (cap != nullptr) *cap = 77;
  --g_inside;
  return g_answer;
}

TEST_F(Runtime, StubRefusalsLockAndContext) {
  set_logger(1);
  GebComponentRef *ref = make();
  int16_t cap = 0, cur = 0;
  struct Case {
    int32_t attention;
    uint32_t lock;
    uint32_t want;
  } cases[] = {{1, 0, 8}, {0, 0x3010, 0}, {0, 0x1234, 8}, {0, 0, 0}};
  for (const Case &c : cases) {
    vekhost::geb_take_trace();
    vekhost::geb_set_attention(c.attention);
    vekhost::geb_set_lock_answer(c.lock);
    ctx.status = 99;
    EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), c.want) << c.attention << " " << c.lock;
    vekhost::geb_set_attention(0);
    vekhost::geb_set_lock_answer(0);
    auto lines = vekhost::geb_take_trace();
    EXPECT_TRUE(has_line(lines, "GEB CALL {compRef:"));
    EXPECT_EQ(has_line(lines, "GEB COMPREF-RETN (Early)"), c.want == 8);
    EXPECT_EQ(ctx.status, c.attention != 0 ? 99u : c.lock) << "the lock is not touched under attention";
    EXPECT_EQ(has_line(lines, "::Version():  internalCapability=10  internalCurrent=8 "), c.want == 0);
  }
  // The lock is free after every case: another thread gets through at once.
  std::thread([&] { EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), 0u); }).join();
  // SetParent answers 3; its lines only from level 2.
  for (int level : {1, 2}) {
    set_logger(level);
    vekhost::geb_take_trace();
    EXPECT_EQ(sylrV1m0CompLocalStubSetParent(ref, &ctx, nullptr), 3u);
    auto lines = vekhost::geb_take_trace();
    EXPECT_EQ(has_line(lines, "GEB CALL {compRef:"), level == 2);
    EXPECT_EQ(has_line(lines, "GEB RETURN 3={compRef:"), level == 2);
  }
  // A result of -1 puts the class-method descriptor back; another failure leaves the method's.
  SylrRoutine table[7];
  std::memcpy(table, comp(ref)->impl, sizeof table);
  table[1] = reinterpret_cast<SylrRoutine>(&recording_version);
  SylrRoutine *kept = comp(ref)->impl;
  comp(ref)->impl = table;
  const int marker = 0;
  for (uint32_t answer : {0xFFFFFFFFu, 5u}) {
    g_answer = answer;
    ctx.class_method = &marker;
    EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), answer);
    const void *want = answer == 5u ? static_cast<const void *>(&co()->class_entry->methods[4]) : &marker;
    EXPECT_EQ(ctx.class_method, want);
  }
  g_answer = 0;
  comp(ref)->impl = kept;
  // The task's context and the context's environment are put back.
  EXPECT_EQ(vtrcset(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctx.environment, &rt.environment);
  // A reference that names no component: 8, the lock free.
  void *c = ref->component;
  ref->component = nullptr;
  EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), 8u);
  ref->component = c;
  EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), 0u);
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
}

TEST_F(Runtime, PeStubsAndThunksReachTheComponent) {
  GebComponentRef *ref = make();
  GebCallRecord rec{};
  rec.ref = ref;
  int16_t cap = 0, cur = 0;
  int16_t *pc = &cap, *pu = &cur;
  std::memcpy(rec.args[0], &pc, sizeof pc);
  std::memcpy(rec.args[1], &pu, sizeof pu);
  rec.method = 3;
  const int64_t count = ref->count;
  sylrV1m0CompPEStubVersion(&rec, &ctx);
  EXPECT_EQ(rec.result, 0);
  EXPECT_EQ(cap, 10);
  EXPECT_EQ(cur, 8);
  EXPECT_EQ(ref->count, count);
  EXPECT_EQ(ctx.iface_method, &co()->class_entry->interfaces[0].methods[3]);
  // PE AddRef and Release: with a count place and without one.
  int32_t n = -1;
  int32_t *pn = &n;
  std::memcpy(rec.args[0], &pn, sizeof pn);
  sylrV1m0CompPEStubAddRef(&rec, &ctx);
  EXPECT_EQ(n, count + 1);
  std::memset(rec.args[0], 0, 32);
  sylrV1m0CompPEStubRelease(&rec, &ctx);
  EXPECT_EQ(rec.result, 0);
  EXPECT_EQ(ref->count, count);
  // Interface thunk: SetCurrentVer 11 is refused (3) and leaves the descriptor it set.
  GebInterfaceObject io{1, ref, nullptr};
  ctx.iface_method = nullptr;
  EXPECT_EQ(sylrV1m0Comp__sylrV1m0IfaceGEBSetCurrentVer(&io, &ctx, 11), 3);
  EXPECT_EQ(ctx.iface_method, &co()->class_entry->interfaces[0].methods[7]);
  EXPECT_EQ(sylrV1m0Comp__sylrV1m0IfaceGEBSetCurrentVer(&io, &ctx, 9), 0);
  EXPECT_EQ(ctx.iface_method, &co()->class_entry->interfaces[0].methods[7]) << "the kept one is put back";
  EXPECT_EQ(comp(ref)->state->version, 9);
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
}

TEST_F(Runtime, VersionsAndStatusConversion) {
  GebComponentRef *ref = make();
  SylrCompState *s = comp(ref)->state;
  int16_t cap = 0, cur = 0;
  EXPECT_EQ(s->context->model_version, 10);
  struct Step {
    int set;  // 0: Version, else SetCurrentVer(set)
    uint32_t result;
    int version;
  } steps[] = {{0, 0, 8}, {9, 0, 9}, {7, 3, 9}, {11, 3, 9}, {10, 0, 10}, {0, 0, 8}, {8, 0, 8}, {-32768, 3, 8}};
  for (const Step &st : steps) {
    const uint32_t r = st.set == 0 ? sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur)
                                   : sylrV1m0CompLocalStubSetCurrentVer(ref, &ctx, static_cast<int16_t>(st.set));
    EXPECT_EQ(r, st.result) << st.set;
    EXPECT_EQ(s->version, st.version) << st.set;
    EXPECT_EQ(s->context->model_version, st.version) << st.set;
  }
  EXPECT_EQ(cap, 10);
  // A reset keeps the chosen version in the new context.
  GebArray *out[4] = {nullptr, nullptr, nullptr, nullptr};
  GebArray *none = vekhost::geb_array_ints(&rt, {});
  sylrV1m0CompLocalStubSetCurrentVer(ref, &ctx, 9);
  KelContext *old = s->context;
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 14, none, none, none, none, &out[0], &out[1], &out[2],
                                                 &out[3]),
            0u);
  EXPECT_NE(s->context, nullptr);
  EXPECT_EQ(s->context->model_version, 9);
  (void)old;
  // A reset that cannot make a context keeps the old one.
  old = s->context;
  vekhost::HostPool *proc = vekhost::proc_pool();
  // (the reset released the queue: the request makes it again, then the context is refused)
  proc->refuse_request = proc->stats.requests + 2;
  proc->refuse_once = true;
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 14, none, none, none, none, &out[0], &out[1], &out[2],
                                                 &out[3]),
            0xC012C000u | 374u);
  proc->refuse_request = -1;
  EXPECT_EQ(s->context, old);
  EXPECT_EQ(out[0], nullptr);
  // The conversion of tree-library codes.
  struct Code {
    int code;
    uint32_t want;
  } codes[] = {{0, 0}, {6, 0}, {165, 0}, {5, 0xC012C00C}, {1, 0xC012C00C}, {-387, 0xC012C00C},
               {166, 0xC012C0A6}, {196, 0xC012C0C4}, {0x1234, 0xC012C234}};
  for (const Code &c : codes) {
    rt.raised.clear();
    EXPECT_EQ(sylr_impl_convert_rc(&ctx, c.code, 0), c.want) << c.code;
    EXPECT_EQ(rt.raised.size(), c.want == 0 ? 0u : 1u) << c.code;
  }
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
  vekhost::clear_conditions();
}

TEST_F(Runtime, DispatcherEmptyAnswersAndFailures) {
  GebComponentRef *ref = make();
  SylrCompState *s = comp(ref)->state;
  GebArray *none = vekhost::geb_array_ints(&rt, {});
  for (int what : {4, 0, -1, 30, 10}) {
    GebArray *out[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, static_cast<int16_t>(what), none, none, none, none,
                                                   &out[0], &out[1], &out[2], &out[3]),
              0u)
        << what;
    const int types[4] = {GEB_ARRAY_INT, GEB_ARRAY_DOUBLE, GEB_ARRAY_DOUBLE, GEB_ARRAY_STRING};
    for (int k = 0; k < 4; ++k) {
      ASSERT_NE(out[k], nullptr) << what;
      EXPECT_EQ(out[k]->count, 0);
      EXPECT_EQ(out[k]->type, types[k]);
    }
    EXPECT_NE(s->queue, nullptr) << what;
    EXPECT_EQ(s->flags & SYLR_DRAINING, 0u) << what;
  }
  // A request whose routine fails: status 0xC012C00C, no out-array made.
  const size_t arrays = rt.arrays.size();
  GebArray *out[4] = {none, none, none, none};
  rt.raised.clear();
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 2, none, none, none, none, &out[0], &out[1], &out[2],
                                                 &out[3]),
            SYLR_ST_FAILED);
  for (GebArray *a : out) EXPECT_EQ(a, nullptr);
  EXPECT_EQ(rt.arrays.size(), arrays);
  EXPECT_EQ(rt.raised, std::vector<uint32_t>{SYLR_ST_FAILED});
  // A queued result that cannot be handed over yet fails the drain and leaves it set.
  ASSERT_EQ(sylim16(s->queue, 1, 2), 0);
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 10, none, none, none, none, &out[0], &out[1], &out[2],
                                                 &out[3]),
            SYLR_ST_FAILED);
  EXPECT_EQ(s->flags & SYLR_DRAINING, SYLR_DRAINING);
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
  vekhost::clear_conditions();
}

TEST_F(Runtime, CompletionMakesTheArraysTheMaskLacks) {
  const int masks[] = {0, 1, 2, 3, 4, 8, 12, 15};
  for (int mask : masks) {
    GebArray *out[4] = {nullptr, nullptr, nullptr, nullptr};
    SylrRequest r{nullptr, &ctx, nullptr, nullptr, nullptr, nullptr, &out[0], &out[1], &out[2], &out[3]};
    EXPECT_EQ(sylr_impl_complete(&r, mask), 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k] != nullptr, !(mask & (1 << k))) << "mask " << mask << " array " << k;
  }
}

TEST_F(Runtime, MeasuredCallsWithALongCorrelator) {
  vekhost::geb_set_measure(true);
  vekhost::geb_set_correlator(std::vector<unsigned char>(400, 0x5A));  // its length word says 0x5A5A
  GebComponentRef *ref = make();
  int16_t cap = 0, cur = 0;
  vekhost::geb_take_measures();
  EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), 0u);
  vekhost::geb_set_attention(1);
  EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &ctx, &cap, &cur), 8u);
  vekhost::geb_set_attention(0);
  auto m = vekhost::geb_take_measures();
  ASSERT_EQ(m.size(), 2u) << "stopped on the early return too";
  EXPECT_EQ(m[0].first, "Sylvarium::Version");
  vekhost::geb_set_measure(false);
  vekhost::geb_set_correlator({});
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
}

TEST_F(Runtime, LoadAndSaveKeepTheModelOnFailure) {
  GebComponentRef *ref = make();
  SylrCompState *s = comp(ref)->state;
  KelContext *before = s->context;
  struct Case {
    const char32_t *name;
    uint32_t want;
  } cases[] = {{U"a.b.c", SYLR_ST_FAILED}, {U"", SYLR_ST_FAILED}, {U"work.\u4e00x", SYLR_ST_FAILED},
               {U"work.nosuch", SYLR_ST_FAILED}, {U"sylrt.m", SYLR_ST_FAILED}};
  // A table that is there but holds no saved model the engine can read.
  TempDir dir;
  dir.write("m.csv", "ID,X,Y,LABEL\n1,10,0,VERSION\n");
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("SYLRT", dir.path.string(), &error)) << error;
  for (const Case &c : cases) {
    EXPECT_EQ(sylrV1m0CompLocalStubLoad(ref, &ctx, c.name), c.want);
    EXPECT_EQ(s->context, before) << "the context is untouched";
    EXPECT_TRUE(vekhost::open_data_sets().empty()) << "the table is closed";
    vekhost::clear_conditions();
  }
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
}

// ----- trees sent by the client --------------------------------------------------------------------

TEST_F(Runtime, ChunksInRefusedShortAndHeldOver) {
  GebComponentRef *ref = make();
  SylrCompState *s = comp(ref)->state;
  GebArray *out[4] = {nullptr, nullptr, nullptr, nullptr};
  GebArray *none = vekhost::geb_array_ints(&rt, {});
  auto request = [&](std::vector<int32_t> ids, std::vector<double> xs, std::vector<double> ys,
                     std::vector<std::string> labels) {
    SylrRequest r{s,
                  &ctx,
                  vekhost::geb_array_ints(&rt, ids),
                  vekhost::geb_array_doubles(&rt, xs),
                  vekhost::geb_array_doubles(&rt, ys),
                  vekhost::geb_array_texts(&rt, labels),
                  &out[0],
                  &out[1],
                  &out[2],
                  &out[3]};
    const int rc = sylr_impl_pack_in_next(&r);
    vekhost::clear_conditions();
    return rc;
  };
  // Refusals: nothing is read and nothing is held.
  struct Refused {
    std::vector<int32_t> ids;
    std::vector<double> xs, ys;
    std::vector<std::string> labels;
    int want;
  } refused[] = {
      {{}, {10}, {0}, {"VERSION"}, -387},            // no rows, whatever the other arrays hold
      {{-9}, {}, {0}, {"VERSION"}, -388},            // short X
      {{-9, -14}, {10, 4}, {0}, {"VERSION", "EX"}, -388},  // short Y
      {{-9}, {10}, {0}, {}, -388},                   // short labels
      {{-9}, {10}, {0}, {"SEVENTEEN LETTERS"}, -388},  // a label of 17 characters
  };
  for (const Refused &c : refused) {
    EXPECT_EQ(request(c.ids, c.xs, c.ys, c.labels), c.want) << c.ids.size();
    EXPECT_EQ(s->held_rows, 0);
  }
  // With no version chosen the reader expects the newest one.
  ASSERT_NE(s->read_state, nullptr);
  EXPECT_EQ(static_cast<KelModelReadState *>(s->read_state)->version, 10);
  // The rows of the last group of a chunk wait for the rest of the group; -29999 is a missing X.
  EXPECT_EQ(request({-9, -14, -14}, {10, 4, -29999.0}, {-29999.0, 8, 4}, {"VERSION", "EX", "IRIS"}), 0);
  EXPECT_EQ(static_cast<KelModelReadState *>(s->read_state)->version, 10);
  EXPECT_EQ(s->held_rows, 2);
  EXPECT_EQ(request({-14}, {0}, {-29999.0}, {"END"}), 0);
  EXPECT_EQ(s->held_rows, 3);
  EXPECT_NE(std::string(s->context->training_libref, 2), "EX") << "not read yet";
  // Any other request reads them first.
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 10, none, none, none, none, &out[0], &out[1], &out[2],
                                                 &out[3]),
            0u);
  EXPECT_EQ(s->held_rows, 0);
  EXPECT_EQ(std::string(s->context->training_libref, 2), "EX");
  EXPECT_EQ(std::string(s->context->training_member.text, 4), "IRIS");
  // A reset drops what was held and the reader; a version chosen before the next chunk holds.
  EXPECT_EQ(request({-14, -14}, {4, -29999.0}, {8, 4}, {"EX", "IRIS"}), 0);
  EXPECT_EQ(s->held_rows, 2);
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 14, none, none, none, none, &out[0], &out[1], &out[2],
                                                 &out[3]),
            0u);
  EXPECT_EQ(s->held_rows, 0);
  EXPECT_EQ(s->held, nullptr);
  EXPECT_EQ(s->read_state, nullptr);
  EXPECT_EQ(sylrV1m0CompLocalStubSetCurrentVer(ref, &ctx, 9), 0u);
  EXPECT_EQ(request({-14}, {4}, {8}, {"EX"}), 0);
  EXPECT_EQ(static_cast<KelModelReadState *>(s->read_state)->version, 9);
  // The request through the method answers four empty arrays.
  GebArray *id = vekhost::geb_array_ints(&rt, {-14, -14});
  GebArray *x = vekhost::geb_array_doubles(&rt, {-29999.0, 0}), *y = vekhost::geb_array_doubles(&rt, {4, -29999.0});
  GebArray *l = vekhost::geb_array_texts(&rt, {"IRIS", "END"});
  EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 6, id, x, y, l, &out[0], &out[1], &out[2], &out[3]), 0u);
  for (GebArray *a : out) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 0);
  }
  EXPECT_EQ(s->held_rows, 3);
  // A row of another identifier lets the held group be read; a group that the held rows leave
  // unfinished fails the next other request once.
  EXPECT_EQ(request({1}, {150}, {0}, {"NODE"}), 0);
  EXPECT_EQ(s->held_rows, 1);
  for (uint32_t want : {SYLR_ST_FAILED, 0u}) {
    EXPECT_EQ(sylrV1m0CompLocalStubInternalRequest(ref, &ctx, 10, none, none, none, none, &out[0], &out[1], &out[2],
                                                   &out[3]),
              want);
    EXPECT_EQ(s->held_rows, 0);
    EXPECT_EQ(s->held, nullptr);
    vekhost::clear_conditions();
  }
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
}

// ----- concurrency -------------------------------------------------------------------------------

TEST_F(Runtime, CallsIntoOneComponentNeverOverlap) {
  GebComponentRef *a = make(), *b = make();
  SylrRoutine table[7];
  std::memcpy(table, comp(a)->impl, sizeof table);
  table[1] = reinterpret_cast<SylrRoutine>(&recording_version);
  SylrRoutine *kept_a = comp(a)->impl, *kept_b = comp(b)->impl;
  comp(a)->impl = table;
  comp(b)->impl = table;
  g_inside = 0;
  g_overlaps = 0;
  auto hammer = [&](GebComponentRef *ref) {
    GebCallContext c = rt.context();
    int16_t cap = 0, cur = 0;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(sylrV1m0CompLocalStubVersion(ref, &c, &cap, &cur), 0u);
  };
  {
    std::thread t1(hammer, a), t2(hammer, a), t3(hammer, a);
    t1.join();
    t2.join();
    t3.join();
  }
  EXPECT_EQ(g_overlaps, 0) << "one component";
  // Two components may run side by side: both threads start together, and the round is repeated
  // (a loaded machine may still run one thread's calls before the other starts).
  for (int round = 0; round < 50 && g_overlaps == 0; ++round) {
    std::atomic<int> ready{0};
    auto together = [&](GebComponentRef *ref) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      hammer(ref);
    };
    std::thread t1(together, a), t2(together, b);
    t1.join();
    t2.join();
  }
  EXPECT_GT(g_overlaps, 0) << "two components run side by side";
  // A deletion racing calls: every call ends before it, or gets 8.
  g_calls = 0;
  GebRuntime::add_ref(a);
  std::atomic<int> refused{0}, done{0};
  std::thread caller([&] {
    GebCallContext c = rt.context();
    int16_t cap = 0, cur = 0;
    for (int i = 0; i < 40; ++i) {
      const uint32_t r = sylrV1m0CompLocalStubVersion(a, &c, &cap, &cur);
      if (r == 8) ++refused;
      else if (r == 0) ++done;
      else ADD_FAILURE() << r;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  comp(a)->impl = kept_a;
  EXPECT_EQ(rt.destroy(&ctx, a), 0u);
  caller.join();
  EXPECT_EQ(refused + done, 40);
  EXPECT_EQ(g_inside, 0);
  GebRuntime::drop_ref(&ctx, a);
  comp(b)->impl = kept_b;
  EXPECT_EQ(rt.destroy(&ctx, b), 0u);
  EXPECT_EQ(rt.live_refs, 0);
}

// ----- programs ----------------------------------------------------------------------------------

vekhost::ProgramResult run(const std::string &program) {
  vekhost::clear_captured();
  return vekhost::run_program(program, "test.vek");
}

TEST(SylrProgram, VersionsAndEmptyAnswers) {
  auto pr = run("declare sylvarium c; call c.Version(:cap, :cur); %put cap=&cap cur=&cur rc=&sysobjrc; "
                "call c.InternalRequest(10, (), (), (), (), :a, :b, :y, :d); %put out=&a&b&y&d; delete c;");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_NE(vekhost::captured_log().find("cap=10 cur=8 rc=0"), std::string::npos) << vekhost::captured_log();
  EXPECT_NE(vekhost::captured_log().find("out=()()()()"), std::string::npos) << vekhost::captured_log();
  EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "nothing of the component is left";
}

// Saved models of the batch procedure read into a component and saved again give their rows back,
// with VERSION as the component chose it.
TEST(SylrProgram, SameTreeThroughLoadAndSave) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  struct Case {
    const char *steps;
  } cases[] = {
      {"proc kel data=ex.iris outtree=o.t; target species / level=nominal; "
       "input sepal_length sepal_width petal_length petal_width / level=interval; run;"},
      {"proc kel data=ex.cancer outtree=o.t; target diagnosis / level=binary; "
       "input mean_radius mean_texture mean_area / level=interval; run;"},
      {"proc kel data=ex.diabetes outtree=o.t; target progression / level=interval; "
       "input age bmi bp s5 / level=interval; run;"},
  };
  for (const Case &c : cases) {
    auto pr = run(lib + c.steps);
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    const auto original = dir.lines("t.csv");
    ASSERT_GT(original.size(), 10u) << vekhost::captured_log();
    pr = run(lib + "declare sylvarium c; call c.Load('o.t'); call c.Save('o.v10', 1); call c.Version(:cap, :cur); "
                   "call c.Save('o.v8', 1); call c.SetCurrentVer(9); call c.Save('o.v9', 1); delete c;");
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    // Version 10 gives every row back as it was.
    EXPECT_EQ(dir.lines("v10.csv"), original);
    // Versions 8 and 9 leave out the rows that only version 10 has and write MINSIZE's values
    // as missing when they are not above 0; every other row comes back as it was, in order.
    const std::set<std::string> only_in_10 = {"N NON MISSING", "AVERAGE", "IMPUTE", "RULE DISTRIBUTE",
                                              "REUSEVAR", "N SURRS", "ALL NOBS TRAIN", "ALL NOBS VALID",
                                              "AVE Y TRAIN", "EDIT RULE PLANT"};
    auto label = [](const std::string &row) { return row.substr(row.rfind(',') + 1); };
    for (const char *v : {"8", "9"}) {
      const auto back = dir.lines(std::string("v") + v + ".csv");
      size_t j = 0;
      for (size_t i = 0; i < original.size(); ++i) {
        const std::string &row = original[i];
        if (j < back.size() && back[j] == row) {
          ++j;
        } else if (label(row) == "VERSION") {
          ASSERT_LT(j, back.size());
          EXPECT_EQ(back[j], std::string("-9,") + v + ",,VERSION");
          ++j;
        } else if (label(row) == "MINSIZE") {
          ASSERT_LT(j, back.size());
          EXPECT_EQ(label(back[j]), "MINSIZE") << v;
          ++j;
        } else {
          // A row left out: one that only version 10 writes, or a row of the priors group, which
          // versions below 10 do not write for this kind of model.
          EXPECT_TRUE(only_in_10.count(label(row)) != 0 || row.rfind("-6,", 0) == 0)
              << "version " << v << " lost row " << i << ": " << row;
        }
      }
      EXPECT_EQ(j, back.size()) << "version " << v << " wrote rows the model does not hold";
    }
  }
}

TEST(SylrProgram, BadInputFailsWithAMessage) {
  TempDir dir;
  dir.write("m.csv", "keep\n1\n");
  dir.write("e.csv", "ID,X,Y,LABEL\n");
  dir.write("e.schema", "vek-schema 1\ntable label \"\" type \"\"\ncolumn \"ID\" num 8\ncolumn \"X\" num 8\n"
                        "column \"Y\" num 8\ncolumn \"LABEL\" char 16\n");
  struct Case {
    std::string statement;
    std::string message;
  } cases[] = {
      {"call c.Load('a.b.c');", "Load failed (status 0xC012C00C)"},
      {"call c.Nope();", "has no method Nope"},
      {"call c.Save('out.m', 0);", "Save failed (status 0x80042003)"},
      {"call c.Save('nolib.m', 1);", "The library NOLIB is not assigned"},
      {"call c.Save('out.n', 1);", "Save failed (status 0xC012C00C)"},  // no model to write
      {"call c.SetCurrentVer(7);", "SetCurrentVer failed (status 0x00000003)"},
      {"call c.InternalRequest(2, (1), (), (), ());", "InternalRequest failed (status 0xC012C00C)"},
      {"call c.InternalRequest(2, (1.5), (), (), ());", "must be whole numbers"},
      {"call c.Version(1, 2);", "Version takes"},
      {"call c.InternalRequest(6) in=out.m;", "needs the numeric columns ID, X and Y and the character column LABEL"},
      {"call c.InternalRequest(6) in=out.e;", "InternalRequest failed (status 0xC012C00C) with the rows from 1 of OUT.E"},
      {"call c.InternalRequest(6) in=out.nosuch;", "NOSUCH"},
      {"call c.InternalRequest(6) in=out.m chunk=0;", "CHUNK= needs a whole number"},
      {"call c.InternalRequest(6) chunk=5;", "CHUNK= needs IN=table"},
      {"call c.InternalRequest(6, (), (), (), ()) in=out.m;", "takes (what) alone"},
      {"call c.InternalRequest(6) in=out.m untilempty;", "UNTILEMPTY needs OUT=table"},
      {"call c.InternalRequest(7) out=out.m;", "exists without the numeric columns ID, X and Y"},
      {"call c.InternalRequest(7, (), (), (), (), :a) out=out.n;", "takes no :outputs"},
      {"call c.InternalRequest(6) in=out.m out=out.n;", "OUT= and IN= are options of different requests"},
      {"call c.InternalRequest(9) out=out.n;", "failed (status 0xC012C00C) in call 1; OUT.N is left as it was"},
      {"call c.InternalRequest(6) in=out.m nope=1;", "not \"nope=1\""},
      {"declare sylvarium c;", "declared already"},
      {"options objloglevel=4;", "OBJLOGLEVEL=4 is not 0, 1, 2 or 3"},
  };
  for (const Case &c : cases) {
    auto pr = run("libname out '" + dir.path.string() + "'; declare sylvarium c; " + c.statement + " delete c;");
    EXPECT_EQ(pr.errors, 1) << c.statement << "\n" << vekhost::captured_log();
    EXPECT_NE(vekhost::captured_log().find(c.message), std::string::npos) << c.statement << "\n"
                                                                           << vekhost::captured_log();
    EXPECT_EQ(dir.read("m.csv"), "keep\n1\n") << "an existing table is kept: " << c.statement;
    EXPECT_FALSE(dir.has("n.csv")) << "nothing half-written";
  }
  auto pr = run("declare sylvarium c; delete c; delete c;");
  EXPECT_EQ(pr.errors, 1);
  EXPECT_NE(vekhost::captured_log().find("DELETE names no declared object"), std::string::npos);
}

}  // namespace

namespace {

// Saved models of the batch procedure sent to a component in chunks of rows (request 6) and
// saved again give their rows back, however the rows are cut.
TEST(SylrProgram, TreesSentInChunksReadWhole) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  struct Case {
    const char *steps;
    size_t more_rows_than;
    std::vector<const char *> chunks;
  } cases[] = {
      {"proc kel data=ex.iris outtree=o.t; target species / level=nominal; "
       "input sepal_length sepal_width petal_length petal_width / level=interval; run;",
       10,
       {" chunk=1", " chunk=100", ""}},
      {"proc kel data=ex.cancer outtree=o.t; target diagnosis / level=binary; "
       "input mean_radius mean_texture mean_area / level=interval; run;",
       10,
       {" chunk=7"}},
      {"proc kel data=ex.diabetes outtree=o.t; target progression / level=interval; "
       "input age bmi bp s5 / level=interval; run;",
       10,
       {" chunk=7"}},
      // A deep tree: more rows than one chunk of 1024 (one row a call is left to the small tree:
      // it costs a call per row).
      {"proc kel data=ex.credit outtree=o.t maxdepth=12 leafsize=1 splitsize=2 padjust=none; "
       "target bad / level=binary; input age income debt / level=interval; input job region / level=nominal; run;",
       1024,
       {" chunk=100", ""}},
  };
  for (const Case &c : cases) {
    auto pr = run(lib + c.steps);
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    const auto original = dir.lines("t.csv");
    ASSERT_GT(original.size(), c.more_rows_than) << vekhost::captured_log();
    for (const char *chunk : c.chunks) {
      pr = run(lib + "declare sylvarium c; call c.InternalRequest(6) in=o.t" + chunk +
               "; call c.Save('o.back', 1); delete c;");
      ASSERT_EQ(pr.errors, 0) << chunk << "\n" << vekhost::captured_log();
      EXPECT_EQ(dir.lines("back.csv"), original) << chunk;
      EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "nothing of the reading is left";
    }
  }
}

}  // namespace

namespace {

// Saved models of the batch procedure loaded into a component and handed out (request 7, then
// request 9 until four empty arrays) give their rows back in order; so does a tree sent in by
// chunks of rows and handed out again.
TEST(SylrProgram, TreesHandedOutGiveTheSavedRows) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  struct Case {
    const char *steps;
    size_t more_rows_than;
  } cases[] = {
      {"proc kel data=ex.iris outtree=o.t; target species / level=nominal; "
       "input sepal_length sepal_width petal_length petal_width / level=interval; run;",
       10},
      {"proc kel data=ex.cancer outtree=o.t; target diagnosis / level=binary; "
       "input mean_radius mean_texture mean_area / level=interval; run;",
       10},
      {"proc kel data=ex.diabetes outtree=o.t; target progression / level=interval; "
       "input age bmi bp s5 / level=interval; run;",
       10},
      {"proc kel data=ex.credit outtree=o.t maxdepth=12 leafsize=1 splitsize=2 padjust=none; "
       "target bad / level=binary; input age income debt / level=interval; input job region / level=nominal; run;",
       2048},
  };
  int k = 0;
  for (const Case &c : cases) {
    // OUT= appends: every case has tables of its own.
    const std::string h = "h" + std::to_string(k), g = "g" + std::to_string(k);
    ++k;
    auto pr = run(lib + c.steps);
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    const auto original = dir.lines("t.csv");
    ASSERT_GT(original.size(), c.more_rows_than) << vekhost::captured_log();
    pr = run(lib + "declare sylvarium c; call c.Load('o.t'); call c.InternalRequest(7) out=o." + h + " untilempty; "
                   "delete c;"
                   "declare sylvarium d; call d.InternalRequest(6) in=o." + h + " chunk=100; "
                   "call d.InternalRequest(7) out=o." + g + " untilempty; delete d;");
    ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
    EXPECT_EQ(dir.lines(h + ".csv"), original);
    EXPECT_EQ(dir.lines(g + ".csv"), original) << "sent in by chunks and handed out again";
    EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "no writer or pack state is left";
  }
}

// Chunks of a hand-over: each chunk ends before the unit that would take it over 1024 rows, the
// chunks together are the model, four empty arrays end it, and request 9 without a hand-over in
// progress (before one or after its end) fails.  A new hand-over ends the one in progress.
TEST(SylrProgram, HandOverChunksAndTheirEnd) {
  TempDir dir;
  const std::string lib = "libname ex 'examples/data'; libname o '" + dir.path.string() + "'; ";
  auto pr = run(lib + "proc kel data=ex.credit outtree=o.t maxdepth=12 leafsize=1 splitsize=2 padjust=none; "
                      "target bad / level=binary; input age income debt / level=interval; "
                      "input job region / level=nominal; run;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  const auto original = dir.lines("t.csv");
  ASSERT_GT(original.size(), 3000u);
  std::string calls = "declare sylvarium c; call c.Load('o.t'); call c.InternalRequest(7) out=o.c1; ";
  for (int k = 2; k <= 12; ++k) calls += "call c.InternalRequest(9) out=o.c" + std::to_string(k) + "; ";
  pr = run(lib + calls + "delete c;");
  std::vector<std::string> joined;
  int empty_at = 0;
  for (int k = 1; k <= 12 && empty_at == 0; ++k) {
    const auto rows = dir.lines("c" + std::to_string(k) + ".csv");
    ASSERT_GE(rows.size(), 1u);
    const size_t n = rows.size() - 1;  // the header
    if (n == 0) {
      empty_at = k;
      break;
    }
    EXPECT_LE(n, 1024u) << "chunk " << k;
    joined.insert(joined.end(), rows.begin() + (joined.empty() ? 0 : 1), rows.end());
  }
  EXPECT_GT(empty_at, 4) << "a tree of over 3000 rows takes several chunks";
  // After the empty answer nothing is in progress: every later request 9 is refused.
  EXPECT_EQ(pr.errors, 12 - empty_at) << vekhost::captured_log();
  EXPECT_EQ(joined, original);

  // Request 9 with nothing in progress, and after a hand-over ended: refused / empty.
  pr = run(lib + "declare sylvarium c; call c.Load('o.t'); call c.InternalRequest(9) out=o.x; delete c;");
  EXPECT_EQ(pr.errors, 1);
  EXPECT_NE(vekhost::captured_log().find("Module error 342 (sylvageb"), std::string::npos) << vekhost::captured_log();
  EXPECT_FALSE(dir.has("x.csv")) << "a failed request leaves no table";
  // A second request 7 while the first is in progress starts over: its rows are the model again.
  pr = run(lib + "declare sylvarium c; call c.Load('o.t'); call c.InternalRequest(7) out=o.y; "
                 "call c.InternalRequest(9) out=o.y; call c.InternalRequest(7) out=o.z untilempty; delete c;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(dir.lines("z.csv"), original);
  // OUT= appends the rows of each call after the rows the table has: y holds the first two chunks.
  auto first_two = dir.lines("c1.csv");
  const auto second = dir.lines("c2.csv");
  first_two.insert(first_two.end(), second.begin() + 1, second.end());
  EXPECT_EQ(dir.lines("y.csv"), first_two);
  EXPECT_EQ(vekhost::geb_last_release_blocks(), 0) << "the hand-over left behind is freed";
}

}  // namespace

namespace {

// Queued results handed out one after the other (request 10, then 9 until four empty arrays), the
// subtree below a node, hand-overs with nothing to give, and a new hand-over ending the one in
// progress.
TEST_F(Runtime, QueuedSubtreesHandedOutInTurn) {
  TempDir dir;
  auto pr = run("libname ex 'examples/data'; libname sylrq '" + dir.path.string() +
                "'; proc kel data=ex.iris outtree=sylrq.t; target species / level=nominal; "
                "input sepal_length sepal_width petal_length petal_width / level=interval; run;");
  ASSERT_EQ(pr.errors, 0) << vekhost::captured_log();
  const auto saved = dir.lines("t.csv");
  GebComponentRef *ref = make();
  SylrCompState *s = comp(ref)->state;
  ASSERT_EQ(sylrV1m0CompLocalStubLoad(ref, &ctx, U"sylrq.t"), 0u);
  GebArray *none_i = vekhost::geb_array_ints(&rt, {}), *none_x = vekhost::geb_array_doubles(&rt, {}),
           *none_y = vekhost::geb_array_doubles(&rt, {}), *none_l = vekhost::geb_array_texts(&rt, {});
  // One request: its status and its rows as "ID,X,Y,LABEL" lines.
  auto request = [&](int16_t what, std::vector<std::string> *rows) {
    GebArray *out[4] = {nullptr, nullptr, nullptr, nullptr};
    const uint32_t st = sylrV1m0CompLocalStubInternalRequest(ref, &ctx, what, none_i, none_x, none_y, none_l, &out[0],
                                                             &out[1], &out[2], &out[3]);
    rows->clear();
    if (st != 0) return st;
    EXPECT_TRUE(out[0] && out[1] && out[2] && out[3]);
    const int32_t n = out[0]->count;
    for (int k = 1; k < 4; ++k) EXPECT_EQ(out[k]->count, n);
    for (int32_t i = 0; i < n; ++i) {
      std::string label;
      for (const char32_t *c = static_cast<char32_t **>(out[3]->elements)[i]; *c != 0; ++c)
        label.push_back(static_cast<char>(*c));
      EXPECT_EQ(label.size(), 16u);
      while (!label.empty() && label.back() == ' ') label.pop_back();
      // As a saved table shows them: a missing number (-29999 on the way) as nothing.
      auto number = [](double v) { return v == -29999.0 ? std::string() : vekhost::write_number(v); };
      rows->push_back(std::to_string(static_cast<int32_t *>(out[0]->elements)[i]) + "," +
                      number(static_cast<double *>(out[1]->elements)[i]) + "," +
                      number(static_cast<double *>(out[2]->elements)[i]) + "," + label);
    }
    return st;
  };
  std::vector<std::string> first, second, rows;
  ASSERT_EQ(sylr_impl_alloc_queu(s), 0);
  // Subtree of the root twice, queued: 10 gives the first, 9 the second, 9 then four empty arrays.
  ASSERT_EQ(sylim18(s->queue, 1, 0), 0);
  ASSERT_EQ(sylim18(s->queue, 1, 0), 0);
  EXPECT_EQ(request(10, &first), 0u);
  EXPECT_EQ(s->handover_kind, 7);
  EXPECT_EQ(request(9, &second), 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(request(9, &rows), 0u);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(s->handover_kind, SYLR_NO_HANDOVER);
  EXPECT_EQ(s->pack_state, nullptr);
  EXPECT_NE(request(9, &rows), 0u) << "nothing in progress";
  vekhost::clear_conditions();
  // The subtree below the root: the rows of every other node as saved, in the saved order, after
  // the HIGH NODE ID row, and the root's nodes-end rows last.  The saved rows hold neither; rules
  // are numbered afresh from the largest node identifier on, so only node rows are compared.
  ASSERT_GT(first.size(), 10u);
  int saved_nodes = 0, largest = 0;
  for (const std::string &row : saved)
    if (row.ends_with(",NODE")) {
      ++saved_nodes;
      largest = std::max(largest, std::stoi(row));
    }
  EXPECT_EQ(first.front(), "-17," + std::to_string(largest) + ",,HIGH NODE ID");
  size_t at = 0;
  int nodes = 0;
  for (size_t i = 1; i < first.size() && first[i].rfind("-21,", 0) != 0; ++i) {
    const int id = std::stoi(first[i]);
    if (id > largest || first[i].ends_with(",RULEID")) continue;
    while (at < saved.size() && saved[at] != first[i]) ++at;
    ASSERT_LT(at, saved.size()) << "not a saved row in order: " << first[i];
    EXPECT_NE(first[i].rfind("1,", 0), 0u) << "the root's own rows are not sent";
    nodes += first[i].ends_with(",NODE") ? 1 : 0;
  }
  EXPECT_EQ(nodes + 1, saved_nodes);
  EXPECT_TRUE(first.back().ends_with("NODE BRANCH")) << first.back();
  // Nothing to hand over: a node not in the tree, a leaf (node 2 of this tree), a node without
  // candidates (kind 3, node -1 standing for the root): four empty arrays, no hand-over begun.
  for (auto push : {+[](SylrResultQueue *q) { return sylim18(q, 99, 0); },
                    +[](SylrResultQueue *q) { return sylim18(q, 2, 0); },
                    +[](SylrResultQueue *q) { return sylim21(q, -1, 0); }}) {
    ASSERT_EQ(push(s->queue), 0);
    EXPECT_EQ(request(10, &rows), 0u);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(s->handover_kind, SYLR_NO_HANDOVER);
    EXPECT_EQ(s->pack_state, nullptr);
  }
  // A new hand-over while one is in progress: the first ends, the second starts from its top.
  ASSERT_EQ(sylim18(s->queue, 1, 0), 0);
  EXPECT_EQ(request(10, &rows), 0u);
  ASSERT_NE(s->pack_state, nullptr);
  EXPECT_EQ(request(8, &rows), 0u);
  EXPECT_EQ(s->handover_kind, 2);
  // The trees from their roots: the plants group, HIGH NODE ID, every node's rows as saved (its
  // rules numbered as saved too: the numbers start after the largest node in both), then the
  // counts of nodes and leaves and the root with the largest node.
  std::vector<std::string> trees;
  std::string counts;
  for (const std::string &row : saved)
    if (row.rfind("-10,", 0) == 0) trees.push_back(row);
  trees.push_back("-17," + std::to_string(largest) + ",,HIGH NODE ID");
  for (size_t i = 1; i < saved.size(); ++i) {
    if (std::stod(saved[i]) > 0) trees.push_back(saved[i]);
    if (saved[i].ends_with(",NODES AND LEAVES")) counts = saved[i].substr(4, saved[i].rfind(',') - 4);
  }
  trees.push_back("-21," + counts + ",N NODES");
  trees.push_back("-21,1," + std::to_string(largest) + ",ROOT HIGH");
  EXPECT_EQ(rows, trees);
  EXPECT_EQ(request(9, &rows), 0u);
  EXPECT_TRUE(rows.empty());
  // A hand-over that fails on the way (each of its memory requests refused in turn) leaves neither
  // its own state nor the one that was in progress: no writer stays muted or open.
  vekhost::HostPool *proc = vekhost::proc_pool();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(request(8, &rows), 0u);
    ASSERT_NE(s->pack_state, nullptr);
    const int64_t blocks = proc->stats.blocks;
    proc->refuse_request = proc->stats.requests + k;
    proc->refuse_once = true;
    EXPECT_NE(request(7, &rows), 0u) << k;
    proc->refuse_request = -1;
    vekhost::clear_conditions();
    EXPECT_EQ(s->pack_state, nullptr) << k;
    EXPECT_EQ(s->handover_kind, SYLR_NO_HANDOVER) << k;
    EXPECT_LT(proc->stats.blocks, blocks) << "the state in progress is freed too: " << k;
  }
  // A reset while a hand-over is in progress frees it.
  EXPECT_EQ(request(7, &rows), 0u);
  EXPECT_EQ(request(14, &rows), 0u);
  EXPECT_EQ(s->pack_state, nullptr);
  EXPECT_EQ(s->handover_kind, SYLR_NO_HANDOVER);
  rt.release_arrays();
  EXPECT_EQ(rt.destroy(&ctx, ref), 0u);
}

}  // namespace
