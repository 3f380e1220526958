// The host's object runtime as component classes see it: the records the runtime hands to a class
// (monitor, call context, component reference, call record, interface object, arrays, sessions,
// service context and module metadata) and the task-state lock.  Both sides include this header;
// the runtime's host services (vector 208) are in dsup/svc_geb.def.
#pragma once

#include <cstddef>
#include <cstdint>

struct VekPool;
struct GebCallContext;
struct GebComponentRef;
struct GebInterfaceObject;
struct GebSession;
struct GebServiceContext;
struct GebMetadataObject;

// Statuses of the runtime.
constexpr uint32_t GEB_ST_NOMEM = 0x80000803u;         // no memory for a class record or component
constexpr uint32_t GEB_ST_NO_SERVICE = 0x8003C804u;    // no service context or metadata object
constexpr uint32_t GEB_ST_REFUSED = 8;                 // refused before it reached the component
constexpr uint32_t GEB_LOCK_SHARED_OK = 0x3010u;       // lock status that lets a call through

// A host task-state block (and the lock inside a component reference): the host's to lay out.
struct VekTaskState {
  void *host;          // the host's lock object
  uint32_t word;       // set by wtsini
  uint32_t reserved;
  uint64_t spare[2];
};

// Array element types.
constexpr int GEB_ARRAY_INT = 6;     // 32-bit integers
constexpr int GEB_ARRAY_DOUBLE = 9;  // doubles
constexpr int GEB_ARRAY_STRING = 10; // texts of 4-byte characters, NUL-terminated
struct GebArray {
  void *elements;   // int32_t[], double[] or char32_t *[]
  int32_t count;
  int32_t type;
  void *host;
};

struct GebComponentServices {
  int (*object_count)(GebCallContext *ctx, int delta);
  int (*create_ref)(void *component, GebCallContext *ctx, GebComponentRef **out);
  int (*free_ref)(GebCallContext *ctx, GebComponentRef *ref);
  int (*detach_ref)(GebComponentRef *ref, GebCallContext *ctx);
  int (*free_iface)(GebCallContext *ctx, GebInterfaceObject *iface);
};
struct GebStatusServices {
  uint32_t (*raise)(GebCallContext *ctx, uint32_t status);
};
struct GebArrayServices {
  int (*new_array)(GebCallContext *ctx, int zero, int type, int zero2, int32_t count, GebArray **holder);
  int (*new_string)(GebCallContext *ctx, int zero, int length, char32_t **place);
};
struct GebLogger {
  int32_t on;
  int32_t level;  // 1 to 3
  void *host;
};
// The environment of a call: its pool holds the components made in it.
struct GebEnvironment {
  VekPool *pool;
  void *host;
};

struct GebCallContext {
  const GebComponentServices *components;
  const GebStatusServices *statuses;
  const GebArrayServices *arrays;
  GebLogger *logger;
  GebEnvironment *environment;
  const char32_t *error_text;
  const void *iface_method;   // interface-method descriptor
  const void *class_method;   // class-method descriptor
  uint32_t status;            // the last lock or raised status
  uint32_t reserved;
  void *parent[2];
  // Release notices: the direct routine (class 0) and the object-server session whose event
  // channel (dtdENCall) carries the others.
  int (*direct_notice)(GebCallContext *ctx, int cls, int slot, int action, GebComponentRef *ref);
  void *server_session;
  void *host;
};

struct GebSession {
  int (*find)(GebSession *s, uint32_t flags, GebComponentRef *ref, void **entry);
  int (*remove)(GebSession *s, uint32_t flags, void *entry);
  int64_t members;
  const char *name;
  void *host;
};

struct GebComponentRef {
  void *class_object;
  int64_t count;
  VekTaskState lock;
  void *component;     // null when the reference names none
  void *parent;
  GebSession *session;
  void *notify[7];     // notification slots 1 to 7
  void *host;
};

struct GebCallRecord {
  GebComponentRef *ref;
  int16_t iface;
  int16_t method;
  uint32_t reserved;
  unsigned char args[10][32];  // one cell per argument in parameter order
  int32_t result;
};

struct GebInterfaceObject {
  int64_t count;
  GebComponentRef *ref;
  void *host;
};

struct GebMonitorPools {
  VekPool *class_object_pool;
};
struct GebMonitor {
  VekPool *class_data_pool;
  GebMonitorPools *pools;
};

// Module metadata.
struct GebMethodDescriptor {
  const char *name;
  int32_t number;
};
struct GebInterfaceDescriptor {
  const unsigned char *iid;
  const GebMethodDescriptor *methods;  // indexed by method number
  int32_t method_count;
};
struct GebClassDescriptor {
  unsigned char clsid[16];
  int32_t major_version;
  int32_t minor_version;
  const char *major_uuid;
  const char *minor_uuid;
  const char *doc;
  const GebMethodDescriptor *methods;  // indexed by method number
  int32_t method_count;
  const GebInterfaceDescriptor *interfaces;
  int32_t interface_count;
};
constexpr int32_t GEB_META_CLASS = 10;
struct GebMetadataEntry {
  int32_t kind;
  const void *descriptor;
};
struct GebMetadataObject {
  int (*query)(GebMetadataObject *m, GebServiceContext *sc, void *unused);
  int (*release)(GebMetadataObject *m, GebServiceContext *sc, void *unused);
  uint16_t entry_count;
  const GebMetadataEntry *entries;
  void *host;
};
struct GebServiceContext {
  int (*create_object)(GebServiceContext *sc, const unsigned char id[16], GebMetadataObject **out);
  int (*terminate)(GebServiceContext *sc);
  void *host;
};

// Response-time measurement, reached through the run-time kernel (dsup/vekrz.h).
struct RzMeasure {
  int32_t on;
  int32_t handle_bits;  // 32 or 64
  int64_t application;
  int (*register_tx)(int64_t application, const char32_t *name, const char32_t *detail, int64_t *id);
  int (*start)(int64_t id, int flags, const void *data, int32_t size, uint64_t *handle);
  int (*stop)(uint64_t handle, int status, int flags, const void *data);
  // The host session's correlator block (its first 16-bit word is its length), or null.
  const unsigned char *(*correlator)();
};

// The leading fields of a class's records that the runtime reads: the class-data record (its
// three life-cycle routines, tag and class id), the class object (its class-method table, then the
// implementation, local-stub and PE-stub tables) and the component (linked to its reference by
// the create-reference service).
typedef void (*GebRoutine)();
struct GebClassDataHead {
  GebRoutine init_class_object, term_class_object, term_class_data;
  char tag[4];
  unsigned char clsid[16];
};
struct GebClassObjectHead {
  GebRoutine *class_methods;  // AddRef, Release, New, Delete, DeleteSelf, Dtor
  char tag[4];
  unsigned char clsid[16];
  int32_t zero;
  const void *class_entry;
  int64_t count;
  GebRoutine *impl;
  GebRoutine *local_stubs;
  GebRoutine *pe_stubs;
};
struct GebComponentHead {
  GebRoutine *impl;
  char tag[4];
  unsigned char clsid[16];
  void *class_object;
  GebEnvironment *environment;
  VekPool *pool;
  int32_t buffer_size;
  void *buffer;
  GebComponentRef *ref;
};
