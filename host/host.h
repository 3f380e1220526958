// The host's own interface: state of the running host, steps, pools, conditions, printing,
// options.  Host code only; modules see the host through dsup/vekhost.h.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsup/vekhost.h"

// Defined in a build with the address sanitizer (either compiler's way of saying so).
#if defined(__SANITIZE_ADDRESS__)
#define VEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ADDRESS_SANITIZER 1
#endif
#endif

// Host implementations of every service (host_<name>), from the shared table of services.
#define VEK_SVC(vec, slot, ret, name, params, args) ret host_##name params;
#define VEK_SVCV(vec, slot, ret, name, params, args, last) ret host_##name(VEK_UNPAREN params, va_list ap);
#include "dsup/vekservices.def"
#undef VEK_SVC
#undef VEK_SVCV

namespace vekhost {

// ----- pools --------------------------------------------------------------------------------
struct PoolStats {
  int64_t blocks = 0;     // outstanding blocks
  int64_t bytes = 0;      // outstanding bytes
  int64_t requests = 0;   // allocation requests so far (refused ones included)
  int64_t peak_bytes = 0;
};

// The size classes of the small blocks a pool keeps for reuse (below 128 KiB: four classes between
// two powers of two).
constexpr int kRecycleClasses = 45;

// The blocks a pool has handed out and their sizes: an open-addressing table of the addresses (a
// lookup reads one place, where a map of nodes would read a bucket and then a node, both far apart
// in a pool of many blocks).  Grows to keep it at most half full; an entry erased moves the
// entries after it back, so that no place is left marked.
class LiveBlocks {
 public:
  LiveBlocks() = default;
  LiveBlocks(const LiveBlocks &) = delete;
  LiveBlocks &operator=(const LiveBlocks &) = delete;
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t count(void *block) const { return place_of(block) != kNowhere ? 1 : 0; }
  // The size of a block handed out; the block must be one.
  int64_t at(void *block) const { return slots_[place_of(block)].bytes; }
  // The place of a block's size, or null when the block was not handed out.
  int64_t *find(void *block) {
    const size_t i = place_of(block);
    return i != kNowhere ? &slots_[i].bytes : nullptr;
  }
  void insert(void *block, int64_t bytes);
  // Forgets a block handed out (the place find gave it).
  void erase(int64_t *place);
  // Calls f(block, bytes) for each block handed out.
  template <typename F>
  void each(F f) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].block != nullptr) f(slots_[i].block, slots_[i].bytes);
  }
  // Forgets every block and keeps the table's size: a pool reset pass after pass hands out about
  // as many blocks each pass, which would otherwise grow the table from its least size again.  An
  // empty table has no place marked (erase leaves none).
  void clear() {
    if (count_ != 0) std::fill(slots_.begin(), slots_.end(), Slot{});
    count_ = 0;
  }

 private:
  struct Slot {
    void *block = nullptr;
    int64_t bytes = 0;
  };
  static constexpr size_t kNowhere = ~size_t{0};
  size_t place_of(const void *block) const {
    if (count_ == 0 || block == nullptr) return kNowhere;
    for (size_t i = home(block);; i = (i + 1) & mask_) {
      if (slots_[i].block == block) return i;
      if (slots_[i].block == nullptr) return kNowhere;
    }
  }
  size_t home(const void *block) const {
    return static_cast<size_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) * 0x9E3779B97F4A7C15ull >> shift_);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0, mask_ = 0;
  int shift_ = 63;
};

struct HostPool : VekPool {
  std::string name;
  LiveBlocks live;  // block -> size
  PoolStats stats;
  int64_t refuse_after_bytes = -1;  // refuse a request that would pass this many outstanding bytes
  int64_t refuse_request = -1;      // refuse the n-th request (1-based) and every later one
  bool refuse_once = false;         // with refuse_request: refuse only that one request
  int64_t refuse_size = -1;         // refuse the next request of exactly this many bytes (that one only)
  bool moving_realloc = false;      // every resize moves the block and poisons the old one
  int64_t size = -1;                // a sized pool never holds more bytes than this (-1: unsized)
  bool quiet = false;               // its refusals are not kept for xmemdef (VEK_POOL_QUIET)
  // A sized pool keeps its large blocks given back (spare: size -> block) for its next requests,
  // so that a block taken and given back every pass of a training does not come fresh from the
  // system, its pages faulted in again, each time.  What it keeps is not counted in stats or in
  // the bytes the pools hold (MEMSIZE sees what is handed out); held counts the bytes of the
  // blocks handed out, as made, and of those kept, and never passes size because of a kept one.
  std::multimap<int64_t, void *> spare;
  std::map<void *, int64_t> made;  // large block handed out -> the bytes it was made with
  int64_t held = 0;
  int64_t kept = 0;  // bytes of the blocks in spare
  // Small blocks given back are kept too, by size class, for the pool's next requests of that
  // class: a worker's pool takes and gives back thousands of blocks a pass, and the C library's
  // heaps they would go to are shared by every thread.  Not counted in stats or held either.  A
  // pool keeps any block while it keeps no more than kRecycledMost bytes; past that, a block of a
  // class only while the class's blocks handed out and kept stay below the most of them handed
  // out at once in this pass or the pass before (class_peak, class_peak_before; a pool never reset
  // has one pass), so that a pass asking for what the one before asked for finds it kept, and
  // while all it keeps stays within a quarter of the most it handed out (the peak memory of a
  // step stays where it was: the heap reuses what the pool does not keep for any request).
  std::vector<void *> recycled[kRecycleClasses];
  int64_t recycled_bytes = 0;
  int64_t class_live[kRecycleClasses] = {};
  int64_t class_peak[kRecycleClasses] = {};
  int64_t class_peak_before[kRecycleClasses] = {};
  // A sized pool reset pass after pass (a training pool): the most it handed out since its last
  // reset, the most any earlier reset saw, and the reset's peak when the heap's free pages were
  // last given back to the system (pool_gives_back).
  int64_t pass_peak = 0;
  int64_t largest_pass = 0;
  int64_t given_back_at = 0;
};

HostPool *pool_create(const std::string &name);
void pool_destroy(HostPool *pool, bool note);  // releases what is left
HostPool *proc_pool();
HostPool *second_pool();
void pool_set_moving(bool on);  // for the step's pools and those created later
bool pool_owns(HostPool *pool, const void *block);
// Every sized pool (the step's own, reset pass after pass and used on the step's thread) gives back
// the small blocks it keeps beyond kRecycledMost bytes, the largest classes first: called on the
// step's thread where it moves on to other work (a data set opened, the heap trimmed), which the
// blocks kept for the passes before would only sit beside.
void pools_drop_extra_recycled();
// Whether a sized pool's reset gives the heap's free pages back to the system: after a pass that
// handed out pass_peak bytes (64 MB or more), within a sixteenth of the largest pass before it
// (largest_before) and above the pass that last gave them back (given_back_at).  The passes of a
// training then hold about as much as the next one will, and the next one's blocks, laid where
// the earlier passes' pages lie, would keep them all in memory, also the parts it never writes
// (a node sample's room beyond the rows it gets); given back, only what it writes is made again.
// Passes that still grow, or small ones, keep their pages: making them again costs more than
// their share of the peak.
bool pool_gives_back(int64_t pass_peak, int64_t largest_before, int64_t given_back_at);
int64_t pool_give_backs();  // how often a reset gave the pages back (for tests)
void release_attached_pools(bool note);  // pools created by the modules in the step
// The attached pools alive now; one that an object keeps beyond its call is left alone at step end
// (xmpoold still deletes it); release_kept_pool deletes a kept pool that is still alive.
std::vector<HostPool *> attached_pools();
void keep_attached_pool(HostPool *pool);
void release_kept_pool(HostPool *pool);
// Test hook: every pool a module creates from now on refuses its request-th request (1-based),
// that one only; a negative count ends it.
void pool_refuse_in_attached(int64_t request);
// Test hook: a sized pool of more than bytes cannot be created (a negative count ends it).
void pool_refuse_sized_above(int64_t bytes);
// Test hook: every pool a module creates from now on with these flags (xmpoolc) refuses every
// request; a negative value ends it.
void pool_refuse_created_with(int64_t flags);

// ----- utility files -------------------------------------------------------------------------
// Test hooks of the utility page files: a page call (xcbgetp, xcbwrtp, xcbmlok) can be made to
// fail with a chosen status, and the pages pinned at once over all files are counted.
struct UtilFileFaults {
  int64_t page_calls = 0;  // page calls so far
  int64_t fail_call = -1;  // this page call (1-based, counted with page_calls) fails ...
  int fail_status = 0;     // ... with this status (0: the host's ordinary failure)
  int64_t pinned = 0;      // pages pinned now
  int64_t peak_pinned = 0;
  int64_t open_files = 0;  // utility files open now
};
UtilFileFaults &util_file_faults();

// ----- conditions ----------------------------------------------------------------------------
struct Condition {
  uint32_t code = 0;
  std::vector<std::string> subs;  // raw bytes of each substitution value
  // A raise attaches its place first: a 4-byte line and the module's file name.  Values that
  // the condition's message names come after it (or alone, on a condition raised only to carry
  // them).
  bool has_place() const;
  int line() const;                      // the place's line, or -1
  std::string file() const;              // the place's file name, or ""
  std::vector<std::string> values() const;  // the values after the place
};
const std::vector<Condition> &pending_conditions();
void clear_conditions();
std::string condition_text(const Condition &c);  // one readable line

// ----- printing ------------------------------------------------------------------------------
enum class Channel { Log, Listing };
void set_channel_file(Channel ch, FILE *f);
void set_capture(bool on);          // keep log and listing in memory (tests)
std::string captured_log();
std::string captured_listing();
void clear_captured();
void write_line(Channel ch, const std::string &text);  // text may hold several lines
// Formats with the host's print directives (%n %Nz %*v %w and printf forms).
std::string format_directives(const char *format, va_list ap);
std::string message_text(int set, int number);  // "" when the catalogue has no entry
void load_message_catalogue(const std::string &path);
// Line-at-a-time output of a channel whose line record a module took (xplrec; channel -1 the log,
// -2 the print output, 0 the log): false when the channel has none.  line_release_all writes out
// unfinished lines and gives the records back (xpselec 0).
bool line_claimed(int channel);
bool line_append(int channel, const std::string &text);
bool line_flush(int channel);
// One whole line of print output to where it is routed (any length, not broken); false when
// writing the routed output failed.
bool print_routed_line(const std::string &line);
void line_release_all();
// The output object and its output-delivery manager (hs_vtx.cpp).  For tests: the next call of a
// stage fails (1 xobinit, 2 the manager request, 3 the document write); managers not released.
void vtx_fail(int stage);
// Defines a user's format (xfrname gives it with category 3); no statement defines one yet.
void define_user_format(const std::string &name, int default_width);
int vtx_live_managers();
// The kind of the column of this name (case-blind) in the first open table that has one: 1
// numeric, 2 character, 0 none (the PMML data dictionary takes a field's data type from it).
int open_column_kind(const std::string &name);

// ----- options and symbols ------------------------------------------------------------------
void set_option(const std::string &name, const std::string &value);
std::string get_option(const std::string &name, bool *found = nullptr);
// Checks a value before set_option takes it (MEMSIZE must be a size); false with a message.
bool check_option(const std::string &name, const std::string &value, std::string *error);
// The memory size, option MEMSIZE (bytes, or with K, M or G), 2G when not set: what the modules
// are told they may use, and the most that the tables read by the host may hold together.
constexpr int64_t kDefaultMemorySize = 2LL << 30;
// ASCII upper case of a text, and a text without its leading and trailing blanks and line ends.
std::string upper(std::string s);
std::string trim(const std::string &s);
int64_t memory_size();
bool parse_memory_size(const std::string &text, int64_t *bytes);
// THREADS (YES, NO or a number; 1 when not set) and CPUCOUNT (a positive count, ACTUAL or "." for
// missing; the machine's count when not set or ACTUAL): the value xyrngef gives for them (true when
// the name is one of the two), and the check of a value set (hs_rzkit_opt.cpp).
bool thread_option_value(const std::string &upper_name, bool found, const std::string &text, double *value);
bool check_thread_option(const std::string &upper_name, const std::string &upper_value, std::string *error);
// Numbered options map onto named ones (4163 is the debug switch words).
std::string option_name_of_number(int number);

// ----- images ---------------------------------------------------------------------------------
using ImageEntry = int (*)(void **out, void *task, void *image);
void register_image(const std::string &name, ImageEntry entry);  // built-in image
// A procedure linked into the running program (tests that read a module's state in-process): the
// step runs this entry in place of the deliverable's shared library.  A null entry removes it.
using ProcedureEntry = int (*)();
void register_procedure(const std::string &deliverable, ProcedureEntry entry);
void set_module_dir(const std::string &dir);
std::string module_dir();

// ----- the host and its steps ----------------------------------------------------------------
GlobalControlBlock *gcb();
ProcedureInterfaceBlock *pidb();
void init(int argc_hint = 0);  // creates the control blocks and registers the services (once)
// Set-up of the host's service areas, called by init(): data sets, libraries, formats, utility
// files, macro variables and file references (hs_data*.cpp); the statement parser (hs_parse*.cpp).
void init_data_services();
void init_parse_services();
// Function-library objects: DECLARE, CALL, DELETE, LIST and %PUTLIST (hs_uq*.cpp).
void init_uq_services();
// Runs the exit hooks (WORK library removal and the like) at the end of the host's life.
void shutdown();
void add_shutdown_hook(std::function<void()> hook);

// The text of the step being run, for the statement parser.
struct StepSource {
  std::string proc;        // procedure name as written
  std::string text;        // the step's statements, from after the procedure name to RUN
  std::string file;        // program file name
  int line = 1;            // line of the first character of text
  int column = 1;          // column of the first character of text
  int proc_line = 0;       // where the PROC statement starts (0: not known)
  int proc_column = 0;
};
StepSource &step_source();

struct StepResult {
  bool ended = false;   // the step ended through xexit
  int status = 0;       // exit status given to xexit
  int64_t count = 0;    // count given to xexit
};
void step_begin();
void step_end();                  // releases what the step left behind
// Runs body inside a step frame: xexit returns here.  Step set-up and release around it.
StepResult run_step(const std::function<void()> &body);
// Runs body inside a frame without step set-up (unit tests that keep their own pools).
StepResult run_in_frame(const std::function<void()> &body);
// Hooks run at every step end (data sets and files left open are closed by their owners).
void add_step_end_hook(std::function<void()> hook);

// Loads a deliverable by name and runs its main entry as one step.
struct LoadResult {
  int rc = 0;            // 0 loaded; otherwise an error with message
  std::string message;
};
LoadResult run_procedure(const std::string &deliverable, StepResult *result);
// Reads a deliverable's connector records (for the tests).
struct ImageInfo {
  std::vector<unsigned char> image_record;       // 120 bytes
  std::vector<unsigned char> connection_record;  // 80 bytes
  std::vector<unsigned char> pcns;               // 16 bytes
  uint64_t entry = 0;
  void *handle = nullptr;
};
LoadResult load_deliverable(const std::string &deliverable, ImageInfo *info);

bool debug_mode();
uint64_t read_be64(const unsigned char *p);

}  // namespace vekhost
