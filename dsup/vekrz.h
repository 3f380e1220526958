// The host's run-time toolkit as the modules reach it: the handle in Exported_RZHandle points at a
// kernel record of routines (extension loading, settings, notifiers).  The extension "rzepdl"
// offers puddles: pools of worker threads that run one routine on queued work items.
//
// Names and keys are texts of 4-byte characters with an explicit length.
#pragma once

#include <cstddef>
#include <cstdint>

struct RzKernel;
struct RzNotifier;
struct RzPuddle;

// A worker routine: called on a worker thread with the puddle and one queued item.
typedef void (*RzPuddleRoutine)(RzPuddle *puddle, void *item);

// Puddle creation request: 88 bytes, zero except the fields named.
struct RzPuddleCreate {
  int64_t workers;        // worker count
  int64_t max_workers;    // the same count again
  int64_t one;            // 1
  RzPuddleRoutine routine;
  int64_t zero[2];
  uint32_t flags;         // RZ_PUDDLE_FLAGS
  uint8_t reserved[36];
};
static_assert(sizeof(RzPuddleCreate) == 88 && offsetof(RzPuddleCreate, routine) == 24 &&
              offsetof(RzPuddleCreate, flags) == 48);
constexpr uint32_t RZ_PUDDLE_FLAGS = 0xA0000000u;

// The puddle extension's routines; every status is 0 on success.
struct RzPuddleExtension {
  int (*create)(RzPuddleExtension *ext, const RzPuddleCreate *request, RzPuddle **puddle);
  int (*enqueue)(RzPuddle *puddle, void *item);
  // Posts the notifier once every item queued so far is done (at once when none is pending).
  int (*notify_all_done)(RzPuddle *puddle, RzNotifier *notifier);
  int (*reset)(RzPuddle *puddle);     // forgets the completion request
  int (*stop)(RzPuddle *puddle);      // finishes the queued items and ends the workers
  int (*destroy)(RzPuddle *puddle);
};

struct RzKernel {
  char eyecatcher[8];  // "RZKERNEL"
  // Loads an extension by name; the extension record, or a nonzero status.
  int (*extension_load)(RzKernel *kernel, const char32_t *name, int length, void **extension);
  int (*extension_release)(RzKernel *kernel, void *extension);
  // A numeric setting by key ("host.cpucount"); nonzero when there is no such setting.
  int (*setting)(RzKernel *kernel, const char32_t *key, int length, int64_t *value);
  // A notifier bound to a host event (wtforev): posting it posts the event.
  int (*notifier_get)(RzKernel *kernel, void *event, RzNotifier **notifier);
  int (*notifier_release)(RzKernel *kernel, RzNotifier *notifier);
};

inline RzKernel *rz_kernel(uint64_t handle) { return reinterpret_cast<RzKernel *>(handle); }
