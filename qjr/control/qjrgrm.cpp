// The grammar descriptor of the regression procedure.
#define DSUP_MODULE "qjrgrm"
#include "qjr/control/qjrgrm.h"

#include <cstring>

KelStatementGrammar *qjregg() {
  VekPool *pool = v_global_gcb_anchor->proc_pool;
  auto *d = static_cast<KelStatementGrammar *>(vmalcp_handler(pool, sizeof(KelStatementGrammar), 0x3006));
  if (d == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(KelStatementGrammar)));
    xexit(1016, 0);
    __builtin_trap();
  }
  // Clears the whole block first, so any field not set below reads as zero or null.
  std::memset(d, 0, sizeof *d);
  d->format = VEK_GRM_FORMAT;
  const QjrGrammarTables &t = qjr_grammar_tables;
  d->tables[0] = t.statements;
  d->tables[1] = t.parts;
  d->tables[2] = t.options;
  d->tables[3] = t.forms;
  d->tables[4] = t.keywords;
  d->tables[5] = t.counts;
  d->terminal_count = static_cast<uint16_t>(t.counts->keywords);
  // The constant is a byte offset: less 8 and divided by 8 it gives a slot, so 24 would pick
  // tables[2]. The tables and terminal_count must be set before this.
  if (wztxdotr(const_cast<void *>(d->tables[(VEK_GRM_XLATE_TABLE - 8) / 8])) != 0)
    xsfixsym(19, d->terminal_count, 0, d);
  return d;
}
