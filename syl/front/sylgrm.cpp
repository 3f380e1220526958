// Building the grammar descriptor of the multi-pass tree procedure.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylgrm.h"

#include <cstring>

SylStatementGrammar *sylvag() {
  VekPool *pool = v_global_gcb_anchor->second_pool;
  auto *d = static_cast<SylStatementGrammar *>(
      pool->alloc(pool, sizeof(SylStatementGrammar), 8196, __builtin_return_address(0), VEK_POOL_TAG));
  if (d == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(SylStatementGrammar)));
    xexit(1016, 0);
    __builtin_trap();
  }
  std::memset(d, 0, sizeof *d);
  d->format = VEK_GRM_FORMAT;
  d->first_nonterminal = 418;
  d->terminal_count = 417;
  d->action_length = 4671;
  d->value_classes = 19;
  const SylGrammarTables &t = syl_grammar_tables;
  d->tables[0] = t.statements;
  d->tables[1] = t.parts;
  d->tables[2] = t.options;
  d->tables[3] = t.forms;
  d->tables[4] = t.keywords;
  d->tables[5] = t.counts;
  // The tables' texts are in the host's character set unless the host says it translated them.
  if (wztxdotr(const_cast<void *>(d->tables[(VEK_GRM_XLATE_TABLE - 8) / 8])) != 0)
    xsfixsym(19, d->terminal_count, 3440, d);
  return d;
}
