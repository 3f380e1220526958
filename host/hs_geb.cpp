// The host's object runtime for component classes (see hs_geb.h).
#include "host/hs_geb.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>

#include "host/hs_data.h"

namespace vekhost {
namespace {

// Process-wide state behind the host services at the end of the file. The geb_set_ functions
// change these words and switches, and the services read them when called, so one setting holds
// for every runtime in the process.
std::atomic<int32_t> g_attention{0};
std::atomic<uint32_t> g_lock_answer{0};
// Each switch makes one step of the metadata path fail: making the service context, making the
// metadata object, or listing the class entry in it.
bool g_no_service = false, g_no_metadata = false, g_entry_missing = false;
std::mutex g_trace_mutex;
std::vector<std::string> g_trace;
// Each thread has its own value, null until host_vtrcset sets it.
thread_local void *t_task_context = nullptr;

// The mutex behind a component reference's lock. svc_create_ref makes it, host_vtsgt and
// host_vtsfr lock and unlock it through the lock's host pointer, and svc_free_ref deletes it.
struct LockImpl {
  std::mutex m;
};

// The inner block gives up the trace mutex before the log is written, so other threads can add
// lines during a slow write.
void trace_line(const std::string &line, bool to_log) {
  {
    std::lock_guard<std::mutex> lock(g_trace_mutex);
    g_trace.push_back(line);
  }
  if (to_log) write_line(Channel::Log, line);
}

// Blanks around the value and its case do not matter; any value other than these four counts as
// off.
bool option_on(const char *name) {
  std::string v = upper(trim(get_option(name)));
  return v == "1" || v == "YES" || v == "ON" || v == "TRUE";
}

// ----- response-time measurement ----------------------------------------------------------------

struct Measure {
  // Taken by the register, start and stop functions and by geb_take_measures for the names, the
  // open measurements, the next handle and the finished list.
  std::mutex m;
  std::vector<std::string> names;  // by transaction id - 1
  // Keyed by handle: the transaction id and the start time.
  std::map<uint64_t, std::pair<int64_t, std::chrono::steady_clock::time_point>> open;
  // Starts at 1, so the first handle given out is not 0.
  uint64_t next = 1;
  std::vector<std::pair<std::string, double>> done;
  std::vector<unsigned char> correlator;
} g_measure_state;

// UTF-32 to UTF-8, with null giving an empty string. U+20AC lies below 0x10000 and becomes the
// three bytes E2 82 AC.
std::string narrow(const char32_t *s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) {
    char32_t c = *s;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The id is the number of names after the new one is added, so ids start at 1. Registering the
// same name twice gives two ids.
int measure_register(int64_t, const char32_t *name, const char32_t *, int64_t *id) {
  std::lock_guard<std::mutex> lock(g_measure_state.m);
  g_measure_state.names.push_back(narrow(name));
  *id = static_cast<int64_t>(g_measure_state.names.size());
  return 0;
}
// The id is not checked here; measure_stop deals with an id that was not registered.
int measure_start(int64_t id, int, const void *, int32_t, uint64_t *handle) {
  std::lock_guard<std::mutex> lock(g_measure_state.m);
  *handle = g_measure_state.next++;
  g_measure_state.open[*handle] = {id, std::chrono::steady_clock::now()};
  return 0;
}
int measure_stop(uint64_t handle, int, int, const void *) {
  std::string name;
  double seconds = 0;
  {
    std::lock_guard<std::mutex> lock(g_measure_state.m);
    // The entry is erased below, so stopping the same handle twice, or an unknown one, returns 1
    // and records nothing.
    auto it = g_measure_state.open.find(handle);
    if (it == g_measure_state.open.end()) return 1;
    const int64_t id = it->second.first;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.second).count();
    // Id 1 is names[0]. An id outside the list still gets a result, under a made-up name such as
    // "transaction 7".
    name = id >= 1 && id <= static_cast<int64_t>(g_measure_state.names.size())
               ? g_measure_state.names[static_cast<size_t>(id - 1)]
               : "transaction " + std::to_string(id);
    g_measure_state.open.erase(it);
    g_measure_state.done.emplace_back(name, seconds);
  }
  return 0;
}
// The pointer leads into the stored block and holds only until geb_set_correlator replaces it.
const unsigned char *measure_correlator() {
  return g_measure_state.correlator.empty() ? nullptr : g_measure_state.correlator.data();
}
// host_vrzmeas hands out the address of this object, so geb_set_measure changes what holders of
// that pointer see.
RzMeasure g_measure = {0, 64, 9683, measure_register, measure_start, measure_stop, measure_correlator};

// ----- metadata ----------------------------------------------------------------------------------

const GebMethodDescriptor kClassMethods[9] = {{"QueryInterface", 0}, {"AddRef", 1},   {"Release", 2},
                                              {"SetParent", 3},      {"Version", 4},  {"Load", 5},
                                              {"Save", 6},           {"InternalRequest", 7}, {"SetCurrentVer", 8}};
// The class list without SetParent, so the numbers from Version on are one lower. The lengths 8
// and 9 are repeated in create_object and must change with the tables.
const GebMethodDescriptor kIfaceMethods[8] = {{"QueryInterface", 0}, {"AddRef", 1}, {"Release", 2},
                                              {"Version", 3},        {"Load", 4},   {"Save", 5},
                                              {"InternalRequest", 6}, {"SetCurrentVer", 7}};
// One allocation for the object and everything it points to. The pointers lead into the struct
// itself, so it must not be copied or moved once create_object has filled it.
struct Metadata {
  GebMetadataObject object{};
  GebClassDescriptor cls{};
  GebInterfaceDescriptor iface{};
  GebMetadataEntry entries[2]{};
};
unsigned char g_class_id[16];  // the id of the class loaded last

// The object passed in is part of the block deleted here and must not be used afterwards.
int metadata_release(GebMetadataObject *m, GebServiceContext *, void *) {
  delete static_cast<Metadata *>(m->host);
  return 0;
}
int metadata_query(GebMetadataObject *, GebServiceContext *, void *) { return 0; }

// The caller owns the result and gives it back through its release function; ending the service
// context does not free it.
int create_object(GebServiceContext *, const unsigned char *, GebMetadataObject **out) {
  if (g_no_metadata) return 1;
  auto *md = new Metadata();
  md->iface = GebInterfaceDescriptor{nullptr, kIfaceMethods, 8};
  std::memcpy(md->cls.clsid, g_class_id, 16);
  md->cls.major_version = 1;
  md->cls.minor_version = 0;
  md->cls.major_uuid = "V1M0";
  md->cls.minor_uuid = "V1M0-0";
  md->cls.doc = "Interactive decision tree";
  md->cls.methods = kClassMethods;
  md->cls.method_count = 9;
  md->cls.interfaces = &md->iface;
  md->cls.interface_count = 1;
  md->entries[0] = GebMetadataEntry{3, nullptr};
  md->entries[1] = GebMetadataEntry{GEB_META_CLASS, &md->cls};
  md->object.query = metadata_query;
  md->object.release = metadata_release;
  // The class entry is the second one, so a count of 1 hides it although it is filled in.
  md->object.entry_count = g_entry_missing ? 1 : 2;
  md->object.entries = md->entries;
  md->object.host = md;
  *out = &md->object;
  return 0;
}
int terminate_service(GebServiceContext *sc) {
  delete sc;
  return 0;
}

// ----- call-context services -----------------------------------------------------------------------

GebRuntime *rt_of(GebCallContext *ctx) { return static_cast<GebRuntime *>(ctx->host); }

int svc_object_count(GebCallContext *ctx, int delta) {
  std::lock_guard<std::mutex> lock(rt_of(ctx)->mutex);
  rt_of(ctx)->object_count += delta;
  return 0;
}

// Only pointers are compared, so ref is not followed and may be one that is no longer registered.
// The entry found is the reference itself, the value session_remove looks for.
int session_find(GebSession *s, uint32_t, GebComponentRef *ref, void **entry) {
  auto *rt = static_cast<GebRuntime *>(s->host);
  std::lock_guard<std::mutex> lock(rt->mutex);
  for (auto *r : rt->registry)
    if (r == ref) {
      *entry = r;
      return 0;
    }
  return 1;
}
// Takes the reference out of the list only; the count the registry holds on it is left as it is.
int session_remove(GebSession *s, uint32_t, void *entry) {
  auto *rt = static_cast<GebRuntime *>(s->host);
  std::lock_guard<std::mutex> lock(rt->mutex);
  for (auto it = rt->registry.begin(); it != rt->registry.end(); ++it)
    if (*it == entry) {
      rt->registry.erase(it);
      return 0;
    }
  return 1;
}

int svc_create_ref(void *component, GebCallContext *ctx, GebComponentRef **out) {
  GebRuntime *rt = rt_of(ctx);
  {
    std::lock_guard<std::mutex> lock(rt->mutex);
    // A countdown to one refusal: with 3, the first two calls succeed, the third fails, and later
    // ones succeed again. A refused call leaves before live_refs is raised or anything is
    // allocated.
    if (rt->refuse_create_ref > 0 && --rt->refuse_create_ref == 0) return static_cast<int>(GEB_ST_NOMEM);
    ++rt->live_refs;
  }
  auto *ref = new GebComponentRef();
  ref->lock.host = new LockImpl();
  ref->class_object = rt->class_object;
  ref->component = component;
  ref->count = 2;  // the creation's and the session registry's
  ref->session = &rt->session;
  ref->host = rt;
  // The component must begin with a GebComponentHead, as its back pointer to the reference is set
  // through that type.
  static_cast<GebComponentHead *>(component)->ref = ref;
  {
    std::lock_guard<std::mutex> lock(rt->mutex);
    rt->registry.push_back(ref);
    ++rt->session.members;
  }
  *out = ref;
  return 0;
}

// Frees the reference and its mutex, not the component. The lock must not be held, and the
// reference must already be out of the registry, which is not searched here.
int svc_free_ref(GebCallContext *ctx, GebComponentRef *ref) {
  GebRuntime *rt = rt_of(ctx);
  {
    std::lock_guard<std::mutex> lock(rt->mutex);
    --rt->live_refs;
  }
  delete static_cast<LockImpl *>(ref->lock.host);
  delete ref;
  return 0;
}

int svc_detach_ref(GebComponentRef *, GebCallContext *ctx) { return rt_of(ctx)->refuse_detach ? 0x80000805 : 0; }
int svc_free_iface(GebCallContext *, GebInterfaceObject *io) {
  delete io;
  return 0;
}

// Records the status and hands it back unchanged, so that a caller can raise and return it in one
// step.
uint32_t svc_raise(GebCallContext *ctx, uint32_t status) {
  GebRuntime *rt = rt_of(ctx);
  std::lock_guard<std::mutex> lock(rt->mutex);
  rt->raised.push_back(status);
  return status;
}

struct HostArray {
  // Must stay the first member: release_arrays takes the stored HostArray address as that of a
  // GebArray.
  GebArray a{};
  std::vector<int32_t> ints;
  std::vector<double> doubles;
  std::vector<std::u32string> texts;
  std::vector<char32_t *> text_ptrs;
};

// The runtime owns the array and frees it in release_arrays. A negative count gives no elements,
// though the count itself is kept as passed.
GebArray *make_array(GebRuntime *rt, int type, int32_t count) {
  auto *h = new HostArray();
  h->a.type = type;
  h->a.count = count;
  h->a.host = h;
  const auto n = static_cast<size_t>(count < 0 ? 0 : count);
  if (type == GEB_ARRAY_INT) {
    h->ints.assign(n, 0);
    h->a.elements = h->ints.data();
  } else if (type == GEB_ARRAY_DOUBLE) {
    h->doubles.assign(n, 0.0);
    h->a.elements = h->doubles.data();
  } else {
    h->texts.assign(n, std::u32string(16, U'\0'));
    // The pointers are taken once texts has its final size, since growing it could move the
    // characters of short strings.
    for (auto &t : h->texts) h->text_ptrs.push_back(t.data());
    h->a.elements = h->text_ptrs.data();
  }
  std::lock_guard<std::mutex> lock(rt->mutex);
  rt->arrays.push_back(h);
  return &h->a;
}

int svc_new_array(GebCallContext *ctx, int, int type, int, int32_t count, GebArray **holder) {
  if (holder == nullptr || count < 0 || (type != GEB_ARRAY_INT && type != GEB_ARRAY_DOUBLE && type != GEB_ARRAY_STRING))
    return static_cast<int>(0x80000806u);
  *holder = make_array(rt_of(ctx), type, count);
  return 0;
}

// A one-element string array whose text has length + 1 zeroed characters, the last for the
// terminator. A length of 20 needs 21, more than the 16 make_array provides, so the buffer may
// move and its pointer is taken again.
int svc_new_string(GebCallContext *ctx, int, int length, char32_t **place) {
  GebArray *a = make_array(rt_of(ctx), GEB_ARRAY_STRING, 1);
  auto *h = static_cast<HostArray *>(a->host);
  h->texts[0].assign(static_cast<size_t>(length < 0 ? 0 : length) + 1, U'\0');
  h->text_ptrs[0] = h->texts[0].data();
  *place = h->text_ptrs[0];
  return 0;
}

int svc_direct_notice(GebCallContext *ctx, int cls, int slot, int, GebComponentRef *) {
  GebRuntime *rt = rt_of(ctx);
  std::lock_guard<std::mutex> lock(rt->mutex);
  rt->notices.emplace_back(cls, slot);
  return 0;
}

const GebComponentServices kComponents = {svc_object_count, svc_create_ref, svc_free_ref, svc_detach_ref,
                                          svc_free_iface};
const GebStatusServices kStatuses = {svc_raise};
const GebArrayServices kArrays = {svc_new_array, svc_new_string};

// ----- wide trace formatting -----------------------------------------------------------------------

std::string number_text(double v) {
  char buf[64];
  // 17 significant digits are enough to read the same double back; 0.1 comes out as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The kind, not the array's own type, decides how the elements are read, so the two must agree: L
// for 32-bit integers, D for doubles, anything else for strings.
std::string array_items(const GebArray *a, char kind) {
  if (a == nullptr) return "";
  std::string out;
  for (int32_t i = 0; i < a->count; ++i) {
    if (i > 0) out += ' ';
    if (kind == 'L') out += std::to_string(static_cast<const int32_t *>(a->elements)[i]);
    else if (kind == 'D') out += number_text(static_cast<const double *>(a->elements)[i]);
    else out += "'" + narrow(static_cast<char32_t *const *>(a->elements)[i]) + "'";
  }
  return out;
}

// Every directive must take exactly its own argument from ap, or all later ones are misread. %s is
// a char string and %Ws a char32_t string; %Wa1L, %Wa1D and %Wa1$ print whole arrays.
std::string format_wide(const char32_t *format, va_list ap) {
  std::string out;
  for (const char32_t *p = format; *p != 0; ++p) {
    if (*p != U'%') {
      char32_t one[2] = {*p, 0};
      out += narrow(one);
      continue;
    }
    ++p;
    if (*p == U'%') {
      out += '%';
    } else if (*p == U'p') {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void *));
      out += buf;
    } else if (*p == U'd') {
      out += std::to_string(va_arg(ap, int));
    } else if (*p == U's') {
      const char *s = va_arg(ap, const char *);
      out += s != nullptr ? s : "";
    } else if (*p == U'W' && p[1] == U's') {
      ++p;
      out += narrow(va_arg(ap, const char32_t *));
    } else if (*p == U'W' && p[1] == U'a' && p[2] == U'1' && (p[3] == U'L' || p[3] == U'D' || p[3] == U'$')) {
      const char kind = static_cast<char>(p[3]);
      // Leaves p on the last character of the directive; the loop steps past it.
      p += 3;
      out += array_items(va_arg(ap, const GebArray *), kind);
    } else if (*p == 0) {
      // A lone % at the end is dropped. Without the break the loop would step over the terminating
      // zero and read on.
      break;
    } else {
      // An unknown directive is printed as it stands and takes no argument.
      out += '%';
      char32_t one[2] = {*p, 0};
      out += narrow(one);
    }
  }
  return out;
}

}  // namespace

// ----- the runtime ---------------------------------------------------------------------------------

std::string GebRuntime::load(GebClassEntry entry) {
  // Returns an empty string on success and the reason otherwise. The structs set up here point to
  // this runtime or its members, so it must not move while the class is loaded. After a failure
  // the pools remain until unload.
  class_data_pool = pool_create("object runtime class data");
  class_object_pool = pool_create("object runtime class objects");
  environment_pool = pool_create("object runtime environment");
  monitor_pools.class_object_pool = class_object_pool;
  monitor = GebMonitor{class_data_pool, &monitor_pools};
  environment = GebEnvironment{environment_pool, this};
  session = GebSession{session_find, session_remove, 0, session_name.c_str(), this};
  bool found = false;
  const std::string level = get_option("OBJLOGLEVEL", &found);
  // Text that is not a number gives level 0, which leaves the logger off.
  logger.level = found ? std::atoi(level.c_str()) : 0;
  logger.on = logger.level > 0 ? 1 : 0;
  logger.host = this;
  void *cd = nullptr;
  int rc = entry(nullptr, &monitor, &cd);
  if (rc != 0 || cd == nullptr) return "the class entry failed with status " + std::to_string(static_cast<uint32_t>(rc));
  class_data = cd;
  auto *head = static_cast<GebClassDataHead *>(cd);
  // Copied before the class object is made, so that metadata requested while that runs already
  // carries this class's id.
  std::memcpy(g_class_id, head->clsid, 16);
  using init_t = uint32_t (*)(void *, void *, void **);
  void *co = nullptr;
  const uint32_t st = reinterpret_cast<init_t>(head->init_class_object)(cd, this, &co);
  if (st != 0) {
    // The class data exists by now and is ended here; clearing the pointer keeps unload from
    // ending it again.
    reinterpret_cast<uint32_t (*)(void *)>(head->term_class_data)(cd);
    class_data = nullptr;
    return "the class object could not be made (status " + std::to_string(st) + ")";
  }
  class_object = co;
  return "";
}

void GebRuntime::unload() {
  // Takes down in reverse order: class object, class data, arrays, then the pools given to the
  // class. The null checks let it run after a failed load or a second time.
  if (class_object != nullptr) {
    GebCallContext ctx = context();
    using release_t = uint32_t (*)(void *, GebCallContext *, int32_t *);
    reinterpret_cast<release_t>(class_head()->class_methods[1])(class_object, &ctx, nullptr);
    class_object = nullptr;
  }
  if (class_data != nullptr) {
    reinterpret_cast<uint32_t (*)(void *)>(static_cast<GebClassDataHead *>(class_data)->term_class_data)(class_data);
    class_data = nullptr;
  }
  release_arrays();
  for (HostPool **p : {&class_data_pool, &class_object_pool, &environment_pool})
    if (*p != nullptr) {
      pool_destroy(*p, debug_mode());
      *p = nullptr;
    }
}

// The context is returned by value but points to this runtime's logger and environment, so it must
// not outlive the runtime.
GebCallContext GebRuntime::context() {
  GebCallContext c{};
  c.components = &kComponents;
  c.statuses = &kStatuses;
  c.arrays = &kArrays;
  c.logger = &logger;
  c.environment = &environment;
  c.direct_notice = svc_direct_notice;
  c.server_session = this;
  c.host = this;
  return c;
}

// Needs a successful load, since the class object is passed on to the class's own method.
uint32_t GebRuntime::create(GebCallContext *ctx, GebComponentRef **out) {
  using new_t = uint32_t (*)(void *, GebCallContext *, GebComponentRef **);
  return reinterpret_cast<new_t>(class_head()->class_methods[2])(class_object, ctx, out);
}

uint32_t GebRuntime::destroy(GebCallContext *ctx, GebComponentRef *ref) {
  using del_t = uint32_t (*)(void *, GebCallContext *, GebComponentRef *);
  return reinterpret_cast<del_t>(class_head()->class_methods[3])(class_object, ctx, ref);
}

void GebRuntime::add_ref(GebComponentRef *ref) { ++ref->count; }
// The caller must not use the reference after this, as the last count frees it.
void GebRuntime::drop_ref(GebCallContext *ctx, GebComponentRef *ref) {
  if (--ref->count == 0) svc_free_ref(ctx, ref);
}

// Every pointer to an array or string made through this runtime is invalid afterwards.
void GebRuntime::release_arrays() {
  std::lock_guard<std::mutex> lock(mutex);
  for (void *a : arrays) delete static_cast<HostArray *>(static_cast<GebArray *>(a)->host);
  arrays.clear();
}

GebArray *geb_array_ints(GebRuntime *rt, const std::vector<int32_t> &v) {
  GebArray *a = make_array(rt, GEB_ARRAY_INT, static_cast<int32_t>(v.size()));
  std::copy(v.begin(), v.end(), static_cast<int32_t *>(a->elements));
  return a;
}
GebArray *geb_array_doubles(GebRuntime *rt, const std::vector<double> &v) {
  GebArray *a = make_array(rt, GEB_ARRAY_DOUBLE, static_cast<int32_t>(v.size()));
  std::copy(v.begin(), v.end(), static_cast<double *>(a->elements));
  return a;
}
GebArray *geb_array_texts(GebRuntime *rt, const std::vector<std::string> &v) {
  GebArray *a = make_array(rt, GEB_ARRAY_STRING, static_cast<int32_t>(v.size()));
  auto *h = static_cast<HostArray *>(a->host);
  for (size_t i = 0; i < v.size(); ++i) {
    h->texts[i].assign(v[i].begin(), v[i].end());
    h->texts[i].push_back(U'\0');
    // The assignment may have moved the characters, so the pointer set by make_array is replaced.
    h->text_ptrs[i] = h->texts[i].data();
  }
  return a;
}

// The integers 1 and 2 give "(1,2)", an empty array "()" and a null pointer "null".
std::string geb_array_text(const GebArray *a) {
  if (a == nullptr) return "null";
  std::string items = array_items(a, a->type == GEB_ARRAY_INT ? 'L' : a->type == GEB_ARRAY_DOUBLE ? 'D' : '$');
  for (char &c : items)
    if (c == ' ') c = ',';
  return "(" + items + ")";
}

void geb_set_attention(int32_t word) { g_attention = word; }
void geb_set_lock_answer(uint32_t status) { g_lock_answer = status; }
void geb_set_service_faults(bool no_service_context, bool no_metadata, bool entry_missing) {
  g_no_service = no_service_context;
  g_no_metadata = no_metadata;
  g_entry_missing = entry_missing;
}
// Hands over the lines and leaves the list empty, so the next call returns only newer ones.
std::vector<std::string> geb_take_trace() {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  std::vector<std::string> out;
  out.swap(g_trace);
  return out;
}
void geb_set_measure(bool on) { g_measure.on = on ? 1 : 0; }
// Returns finished measurements only; those still open stay until they are stopped.
std::vector<std::pair<std::string, double>> geb_take_measures() {
  std::lock_guard<std::mutex> lock(g_measure_state.m);
  std::vector<std::pair<std::string, double>> out;
  out.swap(g_measure_state.done);
  return out;
}
void geb_set_correlator(const std::vector<unsigned char> &block) { g_measure_state.correlator = block; }

}  // namespace vekhost

using namespace vekhost;

// ----- host services of vector 208 -------------------------------------------------------------------

uint32_t host_vtsgt(VekTaskState *lock, int) {
  // Read once, so that the value tested is also the one returned even if another thread changes it
  // meanwhile.
  const uint32_t answer = g_lock_answer.load();
  // Any other nonzero answer returns without locking, and the caller must then not call
  // host_vtsfr. The shared answer still takes the mutex exclusively.
  if (answer != 0 && answer != GEB_LOCK_SHARED_OK) return answer;
  if (lock == nullptr || lock->host == nullptr) return 0x80000807u;
  // The mutex is not recursive: a thread that already holds it must not ask again.
  static_cast<LockImpl *>(lock->host)->m.lock();
  return answer;
}

void host_vtsfr(VekTaskState *lock) {
  if (lock != nullptr && lock->host != nullptr) static_cast<LockImpl *>(lock->host)->m.unlock();
}

void host_wtsini(VekTaskState *block) {
  if (block != nullptr) block->word = 1;
}

// The previous value is returned so that the caller can put it back later.
void *host_vtrcset(void *, void *value, void *) {
  void *previous = t_task_context;
  t_task_context = value;
  return previous;
}

int32_t host_vtattn(void) { return g_attention.load(); }

int host_vatrace(const char *format, va_list ap) {
  // With the option off the line is neither kept nor logged, and the arguments are not read.
  if (!option_on("OBJTRACE")) return 0;
  trace_line(format_directives(format, ap), true);
  return 0;
}

int host_voiTraceQRNCtxt(GebCallContext *ctx, const char32_t *format, va_list ap) {
  // The line is kept for geb_take_trace in any case; the context's logger decides only whether it
  // is also logged.
  trace_line(format_wide(format, ap), ctx != nullptr && ctx->logger != nullptr && ctx->logger->on != 0);
  return 0;
}

int host_woiContextInitializeQRN(GebServiceContext **sc, void *) {
  // The caller owns the context and ends it through terminate_service, which deletes it.
  if (g_no_service) return 1;
  *sc = new GebServiceContext{create_object, terminate_service, nullptr};
  return 0;
}

int host_dtdENCall(void *session, int cls, int slot, int, GebComponentRef *) {
  auto *rt = static_cast<GebRuntime *>(session);
  if (rt == nullptr) return 1;
  std::lock_guard<std::mutex> lock(rt->mutex);
  // The notice is recorded even when the call is then refused, in the same list that
  // svc_direct_notice fills.
  rt->notices.emplace_back(cls, slot);
  return rt->refuse_event_channel;
}

RzMeasure *host_vrzmeas(void) { return &g_measure; }
