// The host's control blocks, service registration, step frames and loading of deliverables.
#include <dlfcn.h>
#include <setjmp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/host.h"
#include "host/hs_rzkit.h"

namespace vekhost {
namespace {

struct Tables {
  uint8_t cls[256];
  uint8_t upper[256];
  uint8_t xl[5][256];
};

struct HostState {
  GlobalControlBlock gcb{};
  ProcedureInterfaceBlock pidb{};
  VekLocale locale{};
  Tables tables{};
  void *vectors[VEK_VECTOR_COUNT][VEK_VECTOR_SLOTS]{};
  void *parse_control = nullptr;
  int task_dummy = 0;
  StepSource source;
  std::vector<std::function<void()>> step_end_hooks;
  std::vector<std::function<void()>> shutdown_hooks;
  bool in_step = false;
  // Step frame for xexit.
  jmp_buf *frame = nullptr;
  StepResult *frame_result = nullptr;
  std::map<std::string, void *> loaded;  // deliverable -> dlopen handle
};

HostState *state = nullptr;

void build_tables(Tables &t) {
  for (int c = 0; c < 256; ++c) {
    uint8_t k = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') k |= VEK_CC_BLANK;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) k |= VEK_CC_ALPHA;
    if (c >= 'A' && c <= 'Z') k |= VEK_CC_UPPER;
    if (c >= 'a' && c <= 'z') k |= VEK_CC_LOWER;
    if (c >= '0' && c <= '9') k |= VEK_CC_DIGIT;
    t.cls[c] = k;
    t.upper[c] = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 32 : c);
    t.xl[0][c] = static_cast<uint8_t>(c);                                          // identity
    t.xl[1][c] = static_cast<uint8_t>((c >= 'A' && c <= 'Z') ? c + 32 : c);        // lower case
    t.xl[2][c] = t.upper[c];                                                       // upper case
    t.xl[3][c] = static_cast<uint8_t>(c < 32 || c == 127 ? ' ' : c);               // printable
    t.xl[4][c] = static_cast<uint8_t>(c);                                          // reserved
  }
}

void register_services(HostState &s) {
#define VEK_SVC(vec, slot, ret, name, params, args) \
  s.vectors[(vec) - VEK_VECTOR_BASE][slot] = reinterpret_cast<void *>(&host_##name);
#define VEK_SVCV(vec, slot, ret, name, params, args, last) \
  s.vectors[(vec) - VEK_VECTOR_BASE][slot] = reinterpret_cast<void *>(&host_##name);
#include "dsup/vekservices.def"
#undef VEK_SVC
#undef VEK_SVCV
  for (int v = 0; v < VEK_VECTOR_COUNT; ++v) s.gcb.vectors[v] = s.vectors[v];
}

}  // namespace

void init(int) {
  if (state != nullptr) return;
  state = new HostState();
  HostState &s = *state;
  std::memcpy(s.gcb.eyecatcher, "VEKGCB  ", 8);
  std::memcpy(s.pidb.eyecatcher, "VEKPIDB ", 8);
  build_tables(s.tables);
  s.gcb.char_class = s.tables.cls;
  s.gcb.fold_upper = s.tables.upper;
  for (int i = 0; i < 5; ++i) s.gcb.xlate[i] = s.tables.xl[i];
  s.gcb.locale = &s.locale;
  uint64_t miss = 0xFFFF000000000000ull;
  std::memcpy(&s.gcb.missing, &miss, 8);
  s.gcb.task_handle = &s.task_dummy;
  s.gcb.parse_control_loc = &s.parse_control;
  s.gcb.rz_handle = rz_kernel_handle();
  s.gcb.host = &s;
  s.pidb.host = &s;
  register_services(s);
  init_data_services();
  init_parse_services();
  init_uq_services();
  step_begin();
}

GlobalControlBlock *gcb() { return &state->gcb; }
ProcedureInterfaceBlock *pidb() { return &state->pidb; }
StepSource &step_source() { return state->source; }

void add_shutdown_hook(std::function<void()> hook) { state->shutdown_hooks.push_back(std::move(hook)); }

void shutdown() {
  if (state == nullptr) return;
  step_end();
  for (auto &h : state->shutdown_hooks) h();
  state->shutdown_hooks.clear();
}

void add_step_end_hook(std::function<void()> hook) { state->step_end_hooks.push_back(std::move(hook)); }

void step_begin() {
  HostState &s = *state;
  if (s.in_step) step_end();
  s.gcb.proc_pool = pool_create("procedure");
  s.gcb.second_pool = pool_create("second");
  s.parse_control = nullptr;
  clear_conditions();
  s.in_step = true;
}

void step_end() {
  HostState &s = *state;
  if (!s.in_step) return;
  for (auto &h : s.step_end_hooks) h();
  release_attached_pools(debug_mode());
  pool_destroy(static_cast<HostPool *>(s.gcb.proc_pool), debug_mode());
  pool_destroy(static_cast<HostPool *>(s.gcb.second_pool), debug_mode());
  s.gcb.proc_pool = nullptr;
  s.gcb.second_pool = nullptr;
  s.parse_control = nullptr;
  s.in_step = false;
}

StepResult run_in_frame(const std::function<void()> &body) {
  HostState &s = *state;
  StepResult result;
  jmp_buf frame;
  jmp_buf *outer = s.frame;
  StepResult *outer_result = s.frame_result;
  s.frame = &frame;
  s.frame_result = &result;
  try {
    if (setjmp(frame) == 0) body();
  } catch (...) {
    // An exception (memory exhausted) leaves the frame: it may not be jumped to again.
    s.frame = outer;
    s.frame_result = outer_result;
    throw;
  }
  s.frame = outer;
  s.frame_result = outer_result;
  return result;
}

StepResult run_step(const std::function<void()> &body) {
  step_begin();
  StepResult r = run_in_frame(body);
  step_end();
  step_begin();
  return r;
}

uint64_t read_be64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

LoadResult load_deliverable(const std::string &deliverable, ImageInfo *info) {
  HostState &s = *state;
  LoadResult lr;
  for (char c : deliverable)
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      lr.rc = 1;
      lr.message = "The module name " + deliverable + " is not valid.";
      return lr;
    }
  std::string path = module_dir() + "/lib" + deliverable + ".so";
  void *h = nullptr;
  auto it = s.loaded.find(deliverable);
  if (it != s.loaded.end()) {
    h = it->second;
  } else {
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
      lr.rc = 2;
      lr.message = "The module " + deliverable + " was not found (" + path + ").";
      return lr;
    }
    std::fclose(probe);
    h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      lr.rc = 3;
      const char *e = dlerror();
      lr.message = "The module " + deliverable + " could not be loaded: " + (e ? e : "unknown reason") + ".";
      return lr;
    }
    s.loaded[deliverable] = h;
  }
  using mcn_t = unsigned char *(*)(GlobalControlBlock *, ProcedureInterfaceBlock *);
  auto mcn = reinterpret_cast<mcn_t>(dlsym(h, "mcn_main"));
  if (mcn == nullptr) {
    lr.rc = 3;
    lr.message = "The module " + deliverable + " has no connector entry.";
    return lr;
  }
  unsigned char *vi = mcn(&s.gcb, &s.pidb);
  if (vi == nullptr || std::memcmp(vi, "VEK_Image_Information=", 22) != 0 ||
      read_be64(vi + 24) != 0xB0BDEBEDull) {
    lr.rc = 3;
    lr.message = "The module " + deliverable + " did not answer with an image-information record.";
    return lr;
  }
  auto *pcns = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(read_be64(vi + 96)));
  auto *pcn = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(read_be64(pcns)));
  if (pcn == nullptr || read_be64(pcn) != 0xFFFFFFFFFFFF0000ull) {
    lr.rc = 3;
    lr.message = "The module " + deliverable + " has no procedure connection record.";
    return lr;
  }
  if (info != nullptr) {
    info->image_record.assign(vi, vi + 120);
    info->connection_record.assign(pcn, pcn + 80);
    info->pcns.assign(pcns, pcns + 16);
    info->entry = read_be64(pcn + 40);
    info->handle = h;
  }
  return lr;
}

namespace {
std::map<std::string, ProcedureEntry> &linked_procedures() {
  static std::map<std::string, ProcedureEntry> m;
  return m;
}
}  // namespace

void register_procedure(const std::string &deliverable, ProcedureEntry entry) {
  if (entry == nullptr) linked_procedures().erase(deliverable);
  else linked_procedures()[deliverable] = entry;
}

LoadResult run_procedure(const std::string &deliverable, StepResult *result) {
  auto linked = linked_procedures().find(deliverable);
  if (linked != linked_procedures().end()) {
    ProcedureEntry entry = linked->second;
    *result = run_step([&] { entry(); });
    result->ended = true;
    return LoadResult{};
  }
  ImageInfo info;
  LoadResult lr = load_deliverable(deliverable, &info);
  if (lr.rc != 0) return lr;
  using entry_t = int (*)();
  auto entry = reinterpret_cast<entry_t>(static_cast<uintptr_t>(info.entry));
  *result = run_step([&] { entry(); });
  if (!result->ended) {
    // A main entry that returns instead of ending its step ends it with success.
    result->ended = true;
  }
  return lr;
}

}  // namespace vekhost

// ----- step end ---------------------------------------------------------------------------------
void host_xexit(int status, int64_t count) {
  using namespace vekhost;
  if (state->frame == nullptr) {
    std::fprintf(stderr, "ERROR: A procedure ended (status %d) outside a step.\n", status);
    std::abort();
  }
  state->frame_result->ended = true;
  state->frame_result->status = status;
  state->frame_result->count = count;
  longjmp(*state->frame, 1);
}
