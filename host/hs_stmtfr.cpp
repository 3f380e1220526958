// Releasing a statement record that the parser handed to a module's own semantic routine.  The
// record's memory belongs to the procedure pool and goes with the step; what it holds that the
// step would otherwise keep open, the tables in its slots, is closed here.  A module that keeps a
// table of a record empties that slot first.
#include "dsup/vekparse.h"
#include "host/host.h"
#include "host/hs_parse.h"

using namespace vekhost;

int host_zstmtfr(void *record) {
  auto *r = static_cast<VekStmtRecord *>(record);
  if (r == nullptr || r->slots == nullptr) return 0;
  for (int k = 1; k < r->slot_count; ++k) {
    VekSlot *s = vek_slot(r, k);
    if (s->kind != VEK_SLOT_TABLE) continue;
    if (s->value.table != nullptr && parse_table_ops().close) parse_table_ops().close(s->value.table);
    s->value.table = nullptr;
    s->kind = VEK_SLOT_ABSENT;
  }
  return 0;
}
