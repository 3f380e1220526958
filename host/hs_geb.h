// The host's object runtime for component classes: class loading with a monitor and module
// metadata, component references with a lock each, call contexts (component, status, array and
// logger services), a session per program, the task-state services, the attention word, the
// object-model trace and the response-time records.  DECLARE SYLVARIUM c; CALL c.Method(...);
// DELETE c; drive it from a program.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dsup/vekgeb.h"
#include "host/host.h"
#include "host/program.h"

namespace vekhost {

using GebClassEntry = int (*)(void *unused, GebMonitor *monitor, void **class_data);

struct GebRuntime {
  HostPool *class_data_pool = nullptr;
  HostPool *class_object_pool = nullptr;
  HostPool *environment_pool = nullptr;
  GebMonitorPools monitor_pools{};
  GebMonitor monitor{};
  GebEnvironment environment{};
  GebLogger logger{};
  GebSession session{};
  std::string session_name = "VEKSESSION";
  void *class_data = nullptr;
  void *class_object = nullptr;
  std::vector<GebComponentRef *> registry;  // the session's references
  // What the runtime was told and did.
  int64_t object_count = 0;
  int64_t live_refs = 0;
  std::vector<uint32_t> raised;
  std::vector<std::pair<int, int>> notices;  // (class, slot) of release notices
  // Faults for tests.
  int refuse_create_ref = 0;   // the n-th creation of a reference is refused (1-based; 0 none)
  bool refuse_detach = false;
  int refuse_event_channel = 0;
  std::mutex mutex;
  std::vector<void *> arrays;  // arrays made through the context, released by release_arrays

  // Loads the class through its entry and makes the class object; "" or the reason.
  std::string load(GebClassEntry entry);
  // Releases the class object's creation count and the class data.
  void unload();
  GebCallContext context();
  // Component creation and deletion through the class-method table.
  uint32_t create(GebCallContext *ctx, GebComponentRef **out);
  uint32_t destroy(GebCallContext *ctx, GebComponentRef *ref);
  // Takes one more count on a reference (a client keeping it past a deletion).
  static void add_ref(GebComponentRef *ref);
  static void drop_ref(GebCallContext *ctx, GebComponentRef *ref);
  void release_arrays();
  const GebClassObjectHead *class_head() const { return static_cast<const GebClassObjectHead *>(class_object); }
};

// The arrays of a call: element counts and values, as the runtime keeps them.
GebArray *geb_array_ints(GebRuntime *rt, const std::vector<int32_t> &v);
GebArray *geb_array_doubles(GebRuntime *rt, const std::vector<double> &v);
GebArray *geb_array_texts(GebRuntime *rt, const std::vector<std::string> &v);
std::string geb_array_text(const GebArray *a);  // "(1, 2)", "('a')", "()"; "null" for none

// Task-state services and faults for tests.
void geb_set_attention(int32_t word);
void geb_set_lock_answer(uint32_t status);  // 0: the lock answers as it is
void geb_set_service_faults(bool no_service_context, bool no_metadata, bool entry_missing);
// The logger lines and the object-model trace lines written so far (and clears them).
std::vector<std::string> geb_take_trace();
// Response-time measurement: on or off; the transactions stopped so far (name, seconds).
void geb_set_measure(bool on);
std::vector<std::pair<std::string, double>> geb_take_measures();
void geb_set_correlator(const std::vector<unsigned char> &block);

// DECLARE SYLVARIUM, CALL and DELETE of such objects (called by the function-library statements).
int geb_declare(const ProgramStatement &st, const std::string &name);
bool geb_has(const std::string &name);
int geb_call(const ProgramStatement &st, const std::string &object, const std::string &method,
             const std::string &args);
int geb_delete(const ProgramStatement &st, const std::string &name);
// Tests: the blocks left in the components' pools after the last DELETE (-1 before any): 0 when
// it deleted the last component and nothing of it stayed.
int64_t geb_last_release_blocks();

}  // namespace vekhost
