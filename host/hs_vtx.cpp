// The task's output object and its output-delivery manager: the manager takes a finished XML
// document (a node of the XML image's writer) and writes it, line by line, where the print output
// is routed (a code writer's file or catalog entry, else the listing).  Tests can make a stage fail.
#include <cstddef>
#include <cstring>
#include <string>

#include "dsup/vekbxml.h"
#include "host/host.h"

namespace vekhost {
namespace {

using Routine = int (*)(void *object, const void *data, uint32_t value, int argc, void *args);

// The layouts that the modules' method dispatch (wobmth) reads.
struct MethodRecord {
  Routine routine;
  void *reserved;
  uint32_t value;
};
struct BucketEntry {
  BucketEntry *next;
  void *data;
  MethodRecord *record;
  uint32_t id;
};
struct ObjectClass {
  void *reserved;
  ObjectClass *parent;
  BucketEntry **buckets;
  unsigned char pad[104];
  uint32_t mask;
};
static_assert(offsetof(MethodRecord, value) == 16);
static_assert(offsetof(BucketEntry, data) == 8 && offsetof(BucketEntry, record) == 16 && offsetof(BucketEntry, id) == 24);
static_assert(offsetof(ObjectClass, parent) == 8 && offsetof(ObjectClass, buckets) == 16 &&
              offsetof(ObjectClass, mask) == 128);
constexpr uint32_t kMask = 7;

int g_fail_stage = 0;
int g_live_managers = 0;

bool failing(int stage) {
  if (g_fail_stage != stage) return false;
  g_fail_stage = 0;
  return true;
}

bool is_text(const VekObjArg &a, const char *text) {
  const size_t n = std::strlen(text);
  return a.kind == VEK_ARG_TEXT && a.length == static_cast<int32_t>(n) && a.value != nullptr &&
         std::memcmp(a.value, text, n) == 0;
}

int sink(void *context, const char *text, int64_t length) {
  static_cast<std::string *>(context)->append(text, static_cast<size_t>(length));
  return 0;
}

// Method 3518: (XML node) -> the document written where print output goes.
int write_xml(void *, const void *, uint32_t, int argc, void *args) {
  auto *a = static_cast<VekObjArg *>(args);
  if (argc != 1 || a == nullptr || a->kind != VEK_ARG_XMLNODE || a->value == nullptr || a->extra == nullptr) return -1;
  if (failing(3)) return -3;
  auto *writer = static_cast<VekXmlReader *>(a->extra);
  std::string text;
  int st = writer->serialize(writer, a->value, &sink, &text);
  if (st != 0) return st;
  size_t start = 0;
  bool ok = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ok = print_routed_line(text.substr(start, end - start)) && ok;
    start = end + 1;
  }
  return ok ? 0 : -4;
}

MethodRecord g_write_record{&write_xml, nullptr, 0};
BucketEntry g_write_entry{nullptr, nullptr, &g_write_record, VEK_METHOD_WRITE_XML};
BucketEntry *g_manager_buckets[kMask + 1];
ObjectClass g_manager_class{};

int release_manager(VekVtxManager *m, int) {
  if (m == nullptr) return -1;
  --g_live_managers;
  delete m;
  return 0;
}

// Method 147: ("vtx"), ("manager"), (result) -> a new manager.
int get_manager(void *, const void *, uint32_t, int argc, void *args) {
  auto *a = static_cast<VekObjArg *>(args);
  if (argc != 3 || a == nullptr || !is_text(a[0], "vtx") || !is_text(a[1], "manager") ||
      a[2].kind != VEK_ARG_RESULT || a[2].value == nullptr)
    return -1;
  if (failing(2)) return -2;
  if (g_manager_class.buckets == nullptr) {
    g_manager_buckets[VEK_METHOD_WRITE_XML & kMask] = &g_write_entry;
    g_manager_class.buckets = g_manager_buckets;
    g_manager_class.mask = kMask;
  }
  auto *m = new VekVtxManager{&g_manager_class, &release_manager};
  ++g_live_managers;
  *static_cast<VekVtxManager **>(a[2].value) = m;
  return 0;
}

MethodRecord g_manager_record{&get_manager, nullptr, 0};
BucketEntry g_manager_entry{nullptr, nullptr, &g_manager_record, VEK_METHOD_MANAGER};
BucketEntry *g_output_buckets[kMask + 1];
ObjectClass g_output_class{};
struct OutputObject {
  ObjectClass *cls;
} g_output{&g_output_class};

}  // namespace

void vtx_fail(int stage) { g_fail_stage = stage; }
int vtx_live_managers() { return g_live_managers; }

}  // namespace vekhost

using namespace vekhost;

int host_xobinit(void *, void **object) {
  if (object == nullptr) return -1;
  *object = nullptr;
  if (failing(1)) return -1;
  if (g_output_class.buckets == nullptr) {
    g_output_buckets[VEK_METHOD_MANAGER & kMask] = &g_manager_entry;
    g_output_class.buckets = g_output_buckets;
    g_output_class.mask = kMask;
  }
  *object = &g_output;
  return 0;
}
