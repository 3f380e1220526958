// The interface between the modules and the host: the global control block, pools, the service
// vectors and the bridge entries through which every module reaches the host.  Both sides include
// this header; the table of services (vekservices.def and the per-area .def files) is the one
// place where a service gets its vector and slot.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Pools.  A pool is a host object whose first word is its allocate routine and whose second word
// is its free routine.
struct VekPool;
typedef void *(*VekPoolAllocFn)(VekPool *pool, int64_t bytes, uint32_t flags, void *caller,
                                uint32_t tag);
typedef void (*VekPoolFreeFn)(VekPool *pool, void *block, int64_t size, uint32_t flags,
                              uint32_t tag);
struct VekPool {
  VekPoolAllocFn alloc;
  VekPoolFreeFn free;
};

constexpr uint32_t VEK_POOL_TAG = 0x1F4400;
constexpr uint32_t VEK_PROC_POOL_FLAGS = 0x2004;
constexpr uint32_t VEK_SECOND_POOL_FLAGS = 0x3006;
// A pool of a module's worker thread (xmpoolc): the module handles its refusals itself, so they
// are not kept for the statement's check (xmemdef).
constexpr uint32_t VEK_POOL_QUIET = 0x10000;
// Allocation flag of our own: the caller writes every byte of the block before it reads any, so the
// host need not clear it (every other request gets a block of zeros).
constexpr uint32_t VEK_POOL_UNZEROED = 0x40000;

// ---------------------------------------------------------------------------------------------
// Character classes of the host's class table.
enum : uint8_t {
  VEK_CC_BLANK = 0x01,
  VEK_CC_ALPHA = 0x02,
  VEK_CC_DIGIT = 0x04,
  VEK_CC_UPPER = 0x08,
  VEK_CC_LOWER = 0x10,
};

struct VekLocale {
  uint32_t flags;  // VEK_LOCALE_MBCS: multi-byte text services are to be used
  uint32_t reserved;
};
constexpr uint32_t VEK_LOCALE_MBCS = 0x1;

// Service vectors are numbered from VEK_VECTOR_BASE; vectors[n - VEK_VECTOR_BASE] holds vector n.
constexpr int VEK_VECTOR_BASE = 200;
constexpr int VEK_VECTOR_COUNT = 16;
constexpr int VEK_VECTOR_SLOTS = 128;

struct GlobalControlBlock {
  char eyecatcher[8];                   // "VEKGCB  "
  void **vectors[VEK_VECTOR_COUNT];     // host service vectors
  VekPool *proc_pool;                   // the step's procedure pool
  VekPool *second_pool;                 // the step's second pool
  void *task_handle;                    // the procedure task
  void **parse_control_loc;             // where the parse control of the step is kept
  double missing;                       // the standard missing value
  const uint8_t *char_class;            // 256 entries of VEK_CC_* bits
  const uint8_t *fold_upper;            // 256-byte upper-case fold table
  const uint8_t *xlate[5];              // translation tables 0..4 (2 is upper case)
  VekLocale *locale;                    // locale descriptor
  uint64_t rz_handle;                   // run-time kernel handle
  void *host;                           // host-private anchor
};

struct ProcedureInterfaceBlock {
  char eyecatcher[8];  // "VEKPIDB "
  void *host;          // host-private anchor
};

// Anchors kept by every deliverable (set by mcn_main; set directly by a host linked in statically).
extern GlobalControlBlock *v_global_gcb_anchor;
extern ProcedureInterfaceBlock *v_global_pidb_anchor;
extern uint64_t Exported_RZHandle;

// ---------------------------------------------------------------------------------------------
// Host records handed to the modules; their layouts are declared with the data-set services.
struct VekDataSet;  // an open data set (table handle)
struct VekGetList;  // a get list of an open data set
struct VekPutList;  // a put list of a data set opened for output
// The records of the data-set, format, utility-file and library-member services (dsup/vekds.h).
struct VekOpenRequest;
struct VekReadRequest;
struct VekVarDesc;
struct VekVarAttr;
struct VekUtilFile;
struct VekLibrary;
struct VekMember;
struct VekLibRequest;
struct VekMemberRequest;
struct VekRecordRequest;
struct VekFileOpenBlock;
struct VekFile;
struct VekLineRecord;
struct ZefState;
struct ZefTable;
// Function-library records and string lists (dsup/vekuq.h).
struct StringList;
// Object-runtime records (dsup/vekgeb.h).
struct VekTaskState;
struct GebCallContext;
struct GebComponentRef;
struct GebServiceContext;
struct RzMeasure;
struct UqCall;
struct UqInstance;
struct UqOwner;
struct UqArgDescriptor;

// ---------------------------------------------------------------------------------------------
// The parse control: 320 bytes from the second pool, shared with the host's statement parser.
constexpr size_t VEK_PC_SIZE = 320;
constexpr size_t VEK_PC_FIRST_RECORD = 0;
constexpr size_t VEK_PC_STATUS = 24;
constexpr size_t VEK_PC_LOG_LINESIZE = 240;
constexpr size_t VEK_PC_PAGE = 248;
constexpr size_t VEK_PC_LIST_LINESIZE = 256;
constexpr size_t VEK_PC_MSG_LINESIZE = 264;
constexpr size_t VEK_PC_SYN = 312;
constexpr size_t VEK_PC_SEM = 313;

// ---------------------------------------------------------------------------------------------
// Statuses and conditions that both sides know.
constexpr uint32_t VEK_COND_BASE = 0xC012C000u;    // module error n: VEK_COND_BASE + n
constexpr uint32_t VEK_COND_TRACE = 0x4412C00Cu;   // traceback entry
constexpr uint32_t VEK_COND_HOSTFAIL = 0xC012C12Au; // 298: a host service failed
constexpr uint32_t VEK_COND_NOMEM = 0xC012C176u;   // 374: out of memory
constexpr int VEK_STATUS_MBCS_TABLE = static_cast<int>(0x8000200Au);
constexpr int VEK_STATUS_NUM_OVERFLOW = static_cast<int>(0x8000200Du);
constexpr int VEK_STATUS_NO_METHOD = static_cast<int>(0x80008001u);
constexpr int VEK_STATUS_NO_MESSAGE = static_cast<int>(0x80008002u);  // no such catalogue message

// Host option number that holds the debug switch words.
constexpr int VEK_OPT_DEBUG_SWITCHES = 4163;

// Missing values: any double whose top 16 bits are all ones.
inline bool vek_is_missing_bits(uint64_t bits) { return (bits >> 48) == 0xFFFFu; }

// ---------------------------------------------------------------------------------------------
// Bridge entries.  Each forwards its arguments unchanged to its slot of a service vector.
// VEK_SVC(vector, slot, return type, name, (parameters), (arguments))
// VEK_SVCV(vector, slot, return type, name, (fixed parameters), (fixed arguments), last fixed)
//   for services with a variable argument list; the host side receives a va_list.
#define VEK_SVC(vec, slot, ret, name, params, args) ret name params;
#define VEK_SVCV(vec, slot, ret, name, params, args, last) ret name(VEK_UNPAREN params, ...);
#define VEK_UNPAREN(...) __VA_ARGS__
#include "dsup/vekservices.def"
#undef VEK_SVC
#undef VEK_SVCV

// Called by a bridge whose slot is empty: a host that lacks the service.  Does not return.
[[noreturn]] void dsup_missing_service(const char *name);
