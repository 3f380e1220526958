// The interactive tree component: the class "Sylvarium" with interface V1M0, its class records,
// method stubs, life cycle, component state, result queue and request dispatcher.
#pragma once

#include <cstdint>

#include "dsup/vekgeb.h"
#include "dsup/vekhost.h"

struct KelContext;

extern "C" {
extern const unsigned char SYLR_V1M0_CLSID[16];
extern const unsigned char SYLR_V1M0_IID[16];
extern const unsigned char SYLRP_V1M0_CLSID[16];
extern const unsigned char SYLR_MOD_METADATA_CLSID[16];
}

// ----- result queue ------------------------------------------------------------------------------
constexpr uint32_t SYLR_QUEUE_TAG = 481;
struct SylrQueueItem {
  SylrQueueItem *next;
  int32_t kind;
  int32_t serial;
  int32_t node;
  int32_t value;
};
struct SylrResultQueue {
  uint16_t tag;
  uint16_t zero;
  uint32_t pad;
  uint64_t byte_length;
  int32_t count;
  int32_t last_serial;
  SylrQueueItem *first;
};
struct SylrQueueEntry {
  int32_t kind;
  int32_t serial;
  int32_t node;
  int32_t value;
};
static_assert(sizeof(SylrQueueEntry) == 16);
constexpr int32_t SYLR_NO_VALUE = INT32_MIN;
constexpr int32_t SYLR_LAST_SERIAL = 2147483646;

int sylim11(int64_t *bytes);
int sylim12(SylrResultQueue *q);
int sylim13(SylrResultQueue *q, int32_t *count);
int sylim14(void *memory, int64_t bytes);
int sylim15(SylrResultQueue *q, SylrQueueEntry *out);
int sylim16(SylrResultQueue *q, int32_t node, int32_t value);
int sylim17(SylrResultQueue *q);
int sylim18(SylrResultQueue *q, int32_t node, int32_t value);
int sylim19(SylrResultQueue *q, int32_t node, int32_t value);
int sylim20(SylrResultQueue *q);
int sylim21(SylrResultQueue *q, int32_t node, int32_t value);
int sylim22(SylrResultQueue *q, int32_t node, int32_t value);
int sylim23(SylrResultQueue *q, int32_t node);

// ----- class records -----------------------------------------------------------------------------
typedef GebRoutine SylrRoutine;
struct SylrInterfaceEntry {
  const unsigned char *iid;
  SylrRoutine *table;
  int32_t zero;
};
struct SylrClassData {
  SylrRoutine init_class_object, term_class_object, term_class_data;
  char tag[4];  // "CLAD"
  unsigned char clsid[16];
  VekPool *pool;
  GebMonitor *monitor;
  char program_id[32];
  int32_t program_id_length;
  char class_name[32];
  int32_t class_name_length;
  int64_t unread;
  int32_t interface_count;
  SylrInterfaceEntry interfaces[1];
  SylrRoutine impl[7];
  SylrRoutine local_stubs[6];
  SylrRoutine pe_stubs[8];
  int64_t measure_ids[6];
  SylrRoutine class_methods[6];
  SylrRoutine iface_table[7];
};
struct SylrClassObject {
  SylrRoutine *class_methods;
  char tag[4];  // "CLAS"
  unsigned char clsid[16];
  int32_t zero;
  const GebClassDescriptor *class_entry;
  int64_t count;
  SylrRoutine *impl;
  SylrRoutine *local_stubs;
  SylrRoutine *pe_stubs;
  int32_t interface_count;
  SylrInterfaceEntry *interfaces;
  void *class_handle;
  VekPool *pool;
  SylrClassData *class_data;
  GebMetadataObject *metadata;
  int32_t buffer_size;
  void *buffer;
  int64_t instances;
};
struct SylrCompState;
struct SylrComponent {
  SylrRoutine *impl;
  char tag[4];  // "COMP"
  unsigned char clsid[16];
  SylrClassObject *class_object;
  GebEnvironment *environment;
  VekPool *pool;
  int32_t buffer_size;
  void *buffer;
  GebComponentRef *ref;
  VekTaskState task_state;
  SylrCompState *state;
};

// The runtime reads the leading fields of these records (dsup/vekgeb.h).
#include <cstddef>
static_assert(offsetof(SylrClassData, tag) == offsetof(GebClassDataHead, tag) &&
              offsetof(SylrClassData, clsid) == offsetof(GebClassDataHead, clsid));
static_assert(offsetof(SylrClassObject, count) == offsetof(GebClassObjectHead, count) &&
              offsetof(SylrClassObject, class_entry) == offsetof(GebClassObjectHead, class_entry) &&
              offsetof(SylrClassObject, pe_stubs) == offsetof(GebClassObjectHead, pe_stubs));
static_assert(offsetof(SylrComponent, ref) == offsetof(GebComponentHead, ref) &&
              offsetof(SylrComponent, environment) == offsetof(GebComponentHead, environment));

// The class entry.
int veksylr(void *unused, GebMonitor *monitor, SylrClassData **out);

// Class life cycle.
uint32_t sylrV1m0ClassInitClassObject(SylrClassData *cd, void *class_handle, SylrClassObject **out);
uint32_t sylrV1m0ClassTermClassObject(SylrClassObject *co);
uint32_t sylrV1m0ClassTermClassData(SylrClassData *cd);
uint32_t sylrV1m0ClassAddRef(SylrClassObject *co, GebCallContext *ctx, int32_t *count);
uint32_t sylrV1m0ClassRelease(SylrClassObject *co, GebCallContext *ctx, int32_t *count);
uint32_t sylrV1m0ClassNew(SylrClassObject *co, GebCallContext *ctx, GebComponentRef **out);
uint32_t sylrV1m0ClassDelete(SylrClassObject *co, GebCallContext *ctx, GebComponentRef *ref);
uint32_t sylrV1m0ClassDeleteSelf(SylrClassObject *co, GebCallContext *ctx, SylrComponent *comp);
uint32_t sylrV1m0ClassDtor();
uint32_t sylrV1m0Comp__dtor(SylrComponent *comp, GebCallContext *ctx);

// Implementations.
uint32_t sylrCompSetParent_impl(SylrComponent *c, GebCallContext *ctx, void *parent);
uint32_t sylrCompVersion_impl(SylrComponent *c, GebCallContext *ctx, int16_t *capability, int16_t *current);
uint32_t sylrCompLoad_impl(SylrComponent *c, GebCallContext *ctx, const char32_t *dataset);
uint32_t sylrCompSave_impl(SylrComponent *c, GebCallContext *ctx, const char32_t *dataset, uint8_t overwrite);
uint32_t sylrCompInternalRequest_impl(SylrComponent *c, GebCallContext *ctx, int16_t what, GebArray *in_id,
                                      GebArray *in_x, GebArray *in_y, GebArray *in_label, GebArray **out_id,
                                      GebArray **out_x, GebArray **out_y, GebArray **out_label);
uint32_t sylrCompSetCurrentVer_impl(SylrComponent *c, GebCallContext *ctx, int16_t internal);
uint32_t sylrV1m0ctor(SylrComponent *c, GebCallContext *ctx);
uint32_t sylrV1m0dtor(SylrComponent *c);

// Local stubs, PE stubs and interface thunks.
uint32_t sylrV1m0CompLocalStubSetParent(GebComponentRef *ref, GebCallContext *ctx, void *parent);
uint32_t sylrV1m0CompLocalStubVersion(GebComponentRef *ref, GebCallContext *ctx, int16_t *cap, int16_t *cur);
uint32_t sylrV1m0CompLocalStubLoad(GebComponentRef *ref, GebCallContext *ctx, const char32_t *dataset);
uint32_t sylrV1m0CompLocalStubSave(GebComponentRef *ref, GebCallContext *ctx, const char32_t *dataset,
                                   uint8_t overwrite);
uint32_t sylrV1m0CompLocalStubInternalRequest(GebComponentRef *ref, GebCallContext *ctx, int16_t what,
                                              GebArray *in_id, GebArray *in_x, GebArray *in_y, GebArray *in_label,
                                              GebArray **out_id, GebArray **out_x, GebArray **out_y,
                                              GebArray **out_label);
uint32_t sylrV1m0CompLocalStubSetCurrentVer(GebComponentRef *ref, GebCallContext *ctx, int16_t internal);
void sylrV1m0CompPEStubAddRef(GebCallRecord *rec, GebCallContext *ctx);
void sylrV1m0CompPEStubRelease(GebCallRecord *rec, GebCallContext *ctx);
void sylrV1m0CompPEStubVersion(GebCallRecord *rec, GebCallContext *ctx);
void sylrV1m0CompPEStubLoad(GebCallRecord *rec, GebCallContext *ctx);
void sylrV1m0CompPEStubSave(GebCallRecord *rec, GebCallContext *ctx);
void sylrV1m0CompPEStubInternalRequest(GebCallRecord *rec, GebCallContext *ctx);
void sylrV1m0CompPEStubSetCurrentVer(GebCallRecord *rec, GebCallContext *ctx);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBAddRef(GebInterfaceObject *io, GebCallContext *ctx, int32_t *count);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBRelease(GebInterfaceObject *io, GebCallContext *ctx, int32_t *count);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBVersion(GebInterfaceObject *io, GebCallContext *ctx, int16_t *cap,
                                              int16_t *cur);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBLoad(GebInterfaceObject *io, GebCallContext *ctx, const char32_t *dataset);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBSave(GebInterfaceObject *io, GebCallContext *ctx, const char32_t *dataset,
                                           uint32_t overwrite);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBInternalRequest(GebInterfaceObject *io, GebCallContext *ctx, int32_t what,
                                                      GebArray *in_id, GebArray *in_x, GebArray *in_y,
                                                      GebArray *in_label, GebArray **out_id, GebArray **out_x,
                                                      GebArray **out_y, GebArray **out_label);
int64_t sylrV1m0Comp__sylrV1m0IfaceGEBSetCurrentVer(GebInterfaceObject *io, GebCallContext *ctx, int32_t internal);

// ----- component state ---------------------------------------------------------------------------
struct SylrCompState {
  VekTaskState task_state;
  uint32_t flags;          // SYLR_DRAINING
  KelContext *context;
  int32_t handover_kind;   // 17: none
  void *pack_state;
  void *read_state;
  void *reader;
  SylrResultQueue *queue;
  int32_t version;         // 0: not chosen
  void *held;              // rows of a group that a chunk left unfinished, read with the next
  int32_t held_rows;
  void *extension;         // the training engine's run extension of the context (node lists)
};
constexpr uint32_t SYLR_DRAINING = 2;
constexpr int32_t SYLR_NO_HANDOVER = 17;

int sylr_impl_construct(SylrCompState *s);
int sylr_impl_destruct(SylrCompState *s);
int sylr_impl_restart(SylrCompState *s);
uint32_t sylr_impl_convert_rc(GebCallContext *ctx, int code, uint32_t default_result);
int sylr_impl_alloc_queu(SylrCompState *s);

// Request routines of the dispatcher (the fill mask goes to *mask).
struct SylrRequest {
  SylrCompState *state;
  GebCallContext *ctx;
  GebArray *in_id, *in_x, *in_y, *in_label;
  GebArray **out_id, **out_x, **out_y, **out_label;
};
// Makes empty every out-array whose bit (1 outID, 2 outX, 4 outY, 8 outLabel) the mask lacks.
uint32_t sylr_impl_complete(SylrRequest *r, int mask);
int sylr_impl_pack_save(SylrRequest *r, int32_t kind, const SylrQueueEntry *entry);
int sylr_impl_pack_save_next(SylrRequest *r);
// Ends the hand-over in progress: closes its writer and mirror and frees its state.
int sylr_impl_pack_finish(SylrCompState *s);
int sylr_impl_pack_in_next(SylrRequest *r);
int sylr_impl_pack_in(SylrCompState *s);
// Reads the rows still held over from the last chunk (a group that no later chunk closed).
int sylr_impl_pack_in_flush(SylrCompState *s);
// The nodes that the next training or split search of the tree is restricted to (none: no
// restriction); 1 when no identifier names a node of the tree.
int sylr_impl_node_list(KelContext *ctx, const GebArray *in_id);
// Makes the state's run extension the one the engine finds for its context while a request runs,
// and gives the binding back after; frees the extension with what it holds.
struct SylrExtensionScope {
  explicit SylrExtensionScope(SylrCompState *s);
  ~SylrExtensionScope();
  SylrExtensionScope(const SylrExtensionScope &) = delete;
  SylrExtensionScope &operator=(const SylrExtensionScope &) = delete;
  void *before[2];
};
void sylr_impl_free_extension(SylrCompState *s);
// Helpers of the request routines: element k of a text array as a name of at most cap characters
// (-388 when longer); the variable it names; a fresh out-array of n elements (-374 when refused).
int sylr_impl_text_at(const GebArray *a, int32_t k, char *out, int32_t cap, int32_t *length);
int sylr_impl_variable_at(KelContext *ctx, const GebArray *a, int32_t k, int32_t *v);
int sylr_impl_make_out(SylrRequest *r, int type, int32_t n, GebArray **holder);
// Opens a data set named by library (WORK when empty) and member for reading; *status: the host's answer.
int sylr_impl_open_named(KelContext *ctx, const char *library, int32_t library_length, const char *member,
                         int32_t member_length, VekDataSet **table, int *status);
int sylr_impl_assess(SylrRequest *r);
int sylr_impl_branch_with_var(SylrRequest *r);
int sylr_impl_count_var_chars(SylrRequest *r);
int sylr_impl_iactive(SylrRequest *r);
int sylr_impl_prune(SylrRequest *r);
int sylr_impl_redo(SylrRequest *r);
int sylr_impl_search(SylrRequest *r);
int sylr_impl_subtree(SylrRequest *r);
int sylr_impl_train(SylrRequest *r);
int sylr_impl_train_assess(SylrRequest *r);
int sylr_impl_undo(SylrRequest *r);
int sylr_impl_train_num_opt(SylrRequest *r);
int sylr_impl_verify_vekds(SylrRequest *r);
int sylr_impl_plot_xy(SylrRequest *r);
int sylr_impl_code(SylrRequest *r);
int sylr_impl_do_apply(SylrRequest *r);
int sylr_impl_plot_xy_out(SylrRequest *r);
int sylr_impl_group(SylrRequest *r);
int sylr_impl_score(SylrRequest *r);
int sylr_impl_clade(SylrRequest *r);
// The code-writing half of request 23: the tree's score code to a file, with the writer's switches
// b (dummies) and r (residuals), the leaf-identifier switch and a prefix (null for none); the
// decision value counts only when the model has decisions (a negative value as 1).
int sylr_impl_code_sub(SylrCompState *s, int32_t decision, int32_t dummies, int32_t residual, int32_t leaf_ids,
                       const char *file, int32_t file_length, const char *prefix, int32_t prefix_length);

// Statuses of the class's own status types.
constexpr uint32_t SYLR_ST_INVALID_LIBNAME = 0x80042000u;
constexpr uint32_t SYLR_ST_INVALID_MEMBER_TYPE = 0x80042001u;
constexpr uint32_t SYLR_ST_NON_EXISTENT = 0x80042002u;
constexpr uint32_t SYLR_ST_WOULD_OVERWRITE = 0x80042003u;
constexpr uint32_t SYLR_ST_INVALID_VERSION = 0x80042004u;
// The runtime's status for a tree-library failure.
constexpr uint32_t SYLR_ST_FAILED = 0xC012C00Cu;
