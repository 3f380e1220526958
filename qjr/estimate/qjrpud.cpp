// Thread puddles of the run-time toolkit in four calls (create, queue, wait for all, end), and the
// performance settings: the PERFORMANCE statement with the system options THREADS and CPUCOUNT.
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekparse.h"
#include "dsup/vekrz.h"
#include "qjr/estimate/qjrest.h"

namespace {
constexpr int kStepError = 1012;
// The names are char32_t text and their lengths go to the toolkit separately, 6 and 13 in the
// calls below, so a changed name needs its count changed with it.
const char32_t kExtension[] = U"rzepdl";
const char32_t kCpuKey[] = U"host.cpucount";

RzPuddleExtension *extensionOf(const QjrPuddle *pud) { return static_cast<RzPuddleExtension *>(pud->extension); }

// Logs the text before ending the step, since nothing after xexit runs; callers rely on it not
// returning and have no path of their own after it.
[[noreturn]] void endStep(const char *text) {
  xebug("%s", text);
  xexit(kStepError, 0);
  // xexit ends the step; a host that came back would find nothing more to run.
  __builtin_trap();
}

void readOption(const char *name, const char *problem, double *value) {
  if (xyrngef(name, static_cast<int>(std::strlen(name)), value) != 0) endStep(problem);
}

// A global option or statement value as an int32 count: missing or out of range is
// QJR_CPU_MISSING.
int32_t countOf(double v) {
  // The negated comparison also turns a NaN away. Fractions are cut, so 5.9 gives 5, and the upper
  // test keeps the cast below within int32 range.
  if (wzmis(v) || !(v >= 0) || v >= 2147483647.0) return QJR_CPU_MISSING;
  return static_cast<int32_t>(v);
}
}  // namespace

// Loads the toolkit extension, then creates a puddle with a fixed number of workers. Both handles
// are cleared first and again on failure, so zpudt can be called after any outcome. With
// QJR_PUD_END_STEP a failure ends the step; otherwise 1 means the load failed and 2 the creation.
int zpudi(QjrPuddle *pud, int workers, int mode, RzPuddleRoutine routine) {
  pud->extension = nullptr;
  pud->puddle = nullptr;
  RzKernel *k = rz_kernel(Exported_RZHandle);
  void *ext = nullptr;
  if (k == nullptr || k->extension_load(k, kExtension, 6, &ext) != 0) {
    if (mode == QJR_PUD_END_STEP) endStep("rzExtensionLoad failed in zpudi");
    return 1;
  }
  pud->extension = ext;
  RzPuddleCreate req{};
  req.workers = workers;
  req.max_workers = workers;
  req.one = 1;
  req.routine = routine;
  req.flags = RZ_PUDDLE_FLAGS;
  if (extensionOf(pud)->create(extensionOf(pud), &req, &pud->puddle) != 0) {
    k->extension_release(k, ext);
    pud->extension = nullptr;
    pud->puddle = nullptr;
    if (mode == QJR_PUD_END_STEP) endStep("tpdlCreate failed in zpudi");
    return 2;
  }
  return 0;
}

// Only the pointer is queued, so the item must stay alive and in place until zpudwt has returned.
void zpudenq(QjrPuddle *pud, void *item) {
  if (extensionOf(pud)->enqueue(pud->puddle, item) != 0) endStep("puddleEnque failed");
}

void zpudwt(QjrPuddle *pud) {
  RzKernel *k = rz_kernel(Exported_RZHandle);
  void *event = nullptr;
  RzNotifier *n = nullptr;
  // The chain stops at the first failure, so n and event tell the clean-up below what was
  // obtained.
  bool ok = wtforev(&event) == 0 && k->notifier_get(k, event, &n) == 0 &&
            extensionOf(pud)->notify_all_done(pud->puddle, n) == 0 && wtgwait(event) == 0;
  // The release stands before "&& ok" so that it runs even when the wait has already failed.
  if (n != nullptr) ok = k->notifier_release(k, n) == 0 && ok;
  if (event != nullptr) wtfrev(event);
  // The reset makes the puddle ready for another round of items; zpsweep queues and waits once per
  // pivot on the same puddle.
  ok = ok && extensionOf(pud)->reset(pud->puddle) == 0;
  if (!ok) endStep("zpudlwt failed");
}

void zpudt(QjrPuddle *pud) {
  // The puddle goes before the extension, whose routines stop and destroy it. Cleared pointers
  // make a second call do nothing.
  if (pud->puddle != nullptr) {
    extensionOf(pud)->stop(pud->puddle);
    extensionOf(pud)->destroy(pud->puddle);
    pud->puddle = nullptr;
  }
  if (pud->extension != nullptr) {
    RzKernel *k = rz_kernel(Exported_RZHandle);
    k->extension_release(k, pud->extension);
    pud->extension = nullptr;
  }
}

void zquerythreads(int *threads, int *count) {
  double t = 0, c = 0;
  readOption("THREADS", "problem with global threads option", &t);
  readOption("CPUCOUNT", "problem with global cpucount option", &c);
  *threads = !wzmis(t) && t != 0 ? 1 : 0;
  *count = countOf(c);
}

void zperform(const VekStmtRecord *statements, QjrPerform *perf) {
  std::memset(perf, 0, sizeof *perf);
  int seen = 0;
  for (const VekStmtRecord *r = statements; r != nullptr; r = r->next)
    if (std::memcmp(r->keyword, "PERFORM", 7) == 0) {
      // Overwritten at each match, so the last statement in the chain counts.
      perf->statement = r;
      ++seen;
    }
  if (seen > 1) xpslog("%3zAll but the last performance statements are ignored");

  RzKernel *k = rz_kernel(Exported_RZHandle);
  int64_t cpus = 0;
  if (k == nullptr || k->setting(k, kCpuKey, 13, &cpus) != 0 || cpus <= 0) cpus = 1;
  // Capped one below QJR_CPU_MISSING so that a real count cannot be taken for the missing mark.
  perf->host_cpu_count = cpus >= QJR_CPU_MISSING ? QJR_CPU_MISSING - 1 : static_cast<int32_t>(cpus);

  int threads = 0, count = 0;
  zquerythreads(&threads, &count);
  perf->threads = static_cast<uint8_t>(threads);
  perf->cpu_count = count;

  const VekStmtRecord *s = perf->statement;
  if (s == nullptr) return;
  // Statement flags override the system options. Order decides conflicts: NOTHREADS beats THREADS,
  // and NOTIMING undoes the timing that DETAILS turns on.
  if (vek_flag(s, QJR_PERF_THREADS)) perf->threads = 1;
  if (vek_flag(s, QJR_PERF_NOTHREADS)) perf->threads = 0;
  if (vek_flag(s, QJR_PERF_DETAILS)) perf->details = perf->timing = 1;
  if (vek_flag(s, QJR_PERF_NOTIMING)) perf->timing = 0;
  if (vek_flag(s, QJR_PERF_UTILITY)) perf->utility_details = 1;
  if (vek_flag(s, QJR_PERF_FORCE)) perf->force = 1;
  // The first match wins: one, then maximum, then actual, then the number in the slot. With none
  // of them the CPUCOUNT value stays.
  if (vek_flag(s, QJR_PERF_CPU_ONE)) {
    perf->cpu_count = 1;
  } else if (vek_flag(s, QJR_PERF_CPU_MAX)) {
    perf->cpu_count = QJR_CPU_MAX;
  } else if (vek_flag(s, QJR_PERF_CPU_ACTUAL)) {
    perf->cpu_count = perf->host_cpu_count;
  } else if (s->slots != nullptr && s->slot_count > QJR_PERF_CPU_SLOT) {
    const VekSlot *c = vek_slot(s, QJR_PERF_CPU_SLOT);
    if (c->kind == VEK_SLOT_NUMBER) perf->cpu_count = countOf(c->value.number);
  }
}
