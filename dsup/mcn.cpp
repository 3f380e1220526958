// Module connector and image-information record.  Compiled into every deliverable; only the data
// of the records (name, kind, per-deliverable value, release label) differ between them.
#include <cstring>

#include "dsup/vekhost.h"

#define VEK_CAT2(a, b) a##b
#define VEK_CAT(a, b) VEK_CAT2(a, b)
#define VEK_STR2(a) #a
#define VEK_STR(a) VEK_STR2(a)

// The deliverable's main entry: a procedure's takes nothing; a function library's (kind 4) takes the
// registration flag and record; a component class's (kind 1) its monitor and class-data place.
#if defined(VEK_DELIVERABLE_LIBRARY)
#include "dsup/vekuq.h"
int VEK_DELIVERABLE(int flag, UqRegistration *reg);
#elif defined(VEK_DELIVERABLE_COMPONENT)
// A component class's entry (kind 1): (unread argument, the runtime's monitor, place for the
// class-data record).
struct GebMonitor;
struct SylrClassData;
int VEK_DELIVERABLE(void *unused, GebMonitor *monitor, SylrClassData **out);
#else
int VEK_DELIVERABLE();
#endif

extern "C" {
// Writable, 8-byte aligned, big-endian records read by the host.
alignas(8) unsigned char vi_mcn[120];
alignas(8) unsigned char mcn_pcns[16];
alignas(8) unsigned char VEK_CAT(pcn_, VEK_DELIVERABLE_UPPER)[80];
void *himodcn(void *arg);
unsigned char *mcn_main(GlobalControlBlock *gcb, ProcedureInterfaceBlock *pidb);
}

namespace {
const char notice[] = "VEK predictive modelling module " VEK_STR(VEK_DELIVERABLE) ".";

void put_be(unsigned char *p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

void build_records() {
  unsigned char *r = vi_mcn;
  std::memset(r, 0, sizeof vi_mcn);
  std::memcpy(r, "VEK_Image_Information=", 22);
  put_be(r + 24, 0xB0BDEBEDull);
  put_be(r + 32, 8);
  std::memcpy(r + 40, VEK_RELEASE, 4);
  const char label[] = VEK_LABEL "                ";
  std::memcpy(r + 46, label, 16);
  // Build date as "Mmm dd yyyy" with a two-digit day.
  const char date[] = __DATE__;
  std::memcpy(r + 66, date, 11);
  if (r[66 + 4] == ' ') r[66 + 4] = '0';
  put_be(r + 96, reinterpret_cast<uintptr_t>(mcn_pcns));
  put_be(r + 104, reinterpret_cast<uintptr_t>(notice));
  std::memcpy(r + 112, "001", 3);

  unsigned char *c = VEK_CAT(pcn_, VEK_DELIVERABLE_UPPER);
  std::memset(c, 0, 80);
  put_be(c + 0, 0xFFFFFFFFFFFF0000ull);
  put_be(c + 8, 1024);
  put_be(c + 16, 1024);
  char name[9] = "        ";
  const char *n = VEK_STR(VEK_DELIVERABLE);
  std::memcpy(name, n, std::strlen(n) < 8 ? std::strlen(n) : 8);
  std::memcpy(c + 24, name, 8);
  put_be(c + 40, reinterpret_cast<uintptr_t>(&VEK_DELIVERABLE));
  put_be(c + 48, VEK_DELIVERABLE_KIND);
  put_be(c + 56, 9683);
  put_be(c + 64, static_cast<uint32_t>(VEK_DELIVERABLE_VALUE));
  put_be(c + 72, 15);

  std::memset(mcn_pcns, 0, sizeof mcn_pcns);
  put_be(mcn_pcns, reinterpret_cast<uintptr_t>(c));
}
}  // namespace

void *himodcn(void *arg) { return arg; }

unsigned char *mcn_main(GlobalControlBlock *gcb, ProcedureInterfaceBlock *pidb) {
  v_global_gcb_anchor = gcb;
  v_global_pidb_anchor = pidb;
  himodcn(gcb);
  Exported_RZHandle = gcb ? gcb->rz_handle : 0;
  build_records();
  return vi_mcn;
}
