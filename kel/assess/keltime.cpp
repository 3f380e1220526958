// Section timers: numbered sections of the run are bracketed by a start and a stop; each counts
// how often it was passed and its total duration, and the run's end reports them as OUTTIME rows
// or as a profile in the log.
#define DSUP_MODULE "keleval"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/kelevalo.h"
#include "kel/data/keldneigh.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"

namespace {

bool in_range(int32_t section) { return section >= 0 && section < KEL_TIMING_SECTIONS; }

}  // namespace

int kel078(KelContext *, void *timing_block, VekDataSet *table) {
  auto *t = static_cast<KelTimingBlock *>(timing_block);
  if (t == nullptr) return DSUP_RAISE(388);
  std::memset(t, 0, sizeof *t);
  t->table = table;
  if (table == nullptr) return 0;
  int status = xvputi(table, 4, 0, &t->put_list);
  if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
  static const char *const names[4] = {"WHERE", "NHITS", "SUMTIME", "AVETIME"};
  static const char *const labels[4] = {"Section of Source Code", "N Times Traversed", "Total Duration of Traversal",
                                        "Average Duration of Traversal"};
  // The row's values are kept as section, hits, average, total; the columns list the total first.
  static const int slot[4] = {0, 1, 3, 2};
  for (int c = 0; c < 4; ++c) {
    int rc = kel_eval_put_column(t->put_list, names[c], VEK_TYPE_NUMERIC, 8, labels[c], &t->row[slot[c]]);
    if (rc != 0) return rc;
  }
  status = xvpute(t->put_list);
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

int kel080(KelTimingBlock *t, int32_t section) {
  if (t == nullptr) return DSUP_RAISE(388);
  if (!in_range(section)) return DSUP_RAISE(323);
  t->starts[section] = ztime();
  return 0;
}

int kel077(KelTimingBlock *t, int32_t section) {
  if (t == nullptr) return DSUP_RAISE(388);
  if (!in_range(section)) return DSUP_RAISE(323);
  // A stop without its start adds nothing: it has no duration to add.
  if (t->starts[section] == 0) return 0;
  t->totals[section] += ztime() - t->starts[section];
  t->hits[section] += 1;
  t->starts[section] = 0;
  return 0;
}

int kel079(KelContext *, void *timing_block) {
  auto *t = static_cast<KelTimingBlock *>(timing_block);
  if (t == nullptr) return DSUP_RAISE(388);
  if (t->table == nullptr) xpslog("LOCATION.......HITS...AVERAGE DURATION%n");
  for (int32_t i = 0; i < KEL_TIMING_SECTIONS; ++i) {
    if (t->hits[i] == 0) continue;
    const double total = static_cast<double>(t->totals[i]), hits = static_cast<double>(t->hits[i]);
    const double average = total / hits;
    if (t->table == nullptr) {
      xpslog("%8i  %8li %16g%n", i, static_cast<long>(t->hits[i]), average);
      continue;
    }
    t->row[0] = i;
    t->row[1] = hits;
    t->row[2] = average;
    t->row[3] = total;
    int rc = kel_eval_put_row(t->table, t->put_list);
    if (rc != 0) return rc;
  }
  return 0;
}
