// Building the grammar descriptor and running the host parser over the statements.
#define DSUP_MODULE "kelgrm"
#include "kel/frame/kelgrm.h"

#include <cstring>

namespace {
// Logs the refusal and ends the step with 1012. The trap after xexit keeps the noreturn promise,
// so handle_of can go on without handling a null handle.
[[noreturn]] void registration_refused() {
  xpmlog(129, 54);
  xexit(1012, 0);
  __builtin_trap();
}

// The descriptor stores host handles and not plain addresses. A null handle ends the step here, so
// whatever a setter stores can be called by the parser.
void *handle_of(void *routine) {
  GlobalControlBlock *g = v_global_gcb_anchor;
  void *h = vir2g(routine, g->task_handle, v_global_pidb_anchor);
  if (h == nullptr) registration_refused();
  return h;
}
}  // namespace

KelStatementGrammar *kelg() {
  VekPool *pool = v_global_gcb_anchor->second_pool;
  auto *d = static_cast<KelStatementGrammar *>(
      pool->alloc(pool, sizeof(KelStatementGrammar), 8196, __builtin_return_address(0), VEK_POOL_TAG));
  if (d == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(KelStatementGrammar)));
    xexit(1016, 0);
    __builtin_trap();
  }
  // Zeroing matters beyond the unused tables: xsparse takes a null routine or anchor as not set
  // and fills in its own.
  std::memset(d, 0, sizeof *d);
  d->format = VEK_GRM_FORMAT;
  // One above terminal_count: the two numbers have to move together when the grammar gains
  // terminals.
  d->first_nonterminal = 232;
  d->terminal_count = 231;
  d->action_length = 1490;
  d->header2[0] = 127;
  d->header2[1] = 63;
  d->header2[2] = 160;
  d->value_classes = 19;
  const KelGrammarTables &t = kel_grammar_tables;
  d->tables[0] = t.statements;
  d->tables[1] = t.parts;
  d->tables[2] = t.options;
  d->tables[3] = t.forms;
  d->tables[4] = t.keywords;
  d->tables[5] = t.counts;
  // The tables' texts are in the host's character set unless the host says it translated them.
  if (wztxdotr(const_cast<void *>(d->tables[(VEK_GRM_XLATE_TABLE - 8) / 8])) != 0)
    xsfixsym(19, d->terminal_count, 0, d);
  return d;
}

void xsctok(KelStatementGrammar *grammar, VekTokenRoutine routine) {
  grammar->token_routine = handle_of(reinterpret_cast<void *>(routine));
}

void xscsem(KelStatementGrammar *grammar, VekSemRoutine routine) {
  grammar->sem_routine = handle_of(reinterpret_cast<void *>(routine));
}

void xsctrak(KelStatementGrammar *grammar, void *value) { grammar->token_anchor = value; }

// Fills in only what is still null, so xsctok, xscsem and xsctrak must be called before it. The
// defaults stay in the descriptor afterwards.
int xsparse(KelStatementGrammar *grammar, int passthrough) {
  if (grammar->token_routine == nullptr) grammar->token_routine = handle_of(reinterpret_cast<void *>(&xttk));
  if (grammar->sem_routine == nullptr) grammar->sem_routine = handle_of(reinterpret_cast<void *>(&xsem));
  if (grammar->token_anchor == nullptr) grammar->token_anchor = xtanch();
  unsigned char *pc = dsup_parse_control();
  int flags = 0;
  if (pc != nullptr && pc[VEK_PC_SYN]) flags |= VEK_PARSE_TRACE_SYN;
  if (pc != nullptr && pc[VEK_PC_SEM]) flags |= VEK_PARSE_TRACE_SEM;
  return xsproc(grammar, pc, flags, passthrough, nullptr, nullptr);
}

// Copies the pointer out of the control block's bytes, which avoids an unaligned or wrongly typed
// read.
VekStmtRecord *kel_grm_proc_record() {
  unsigned char *pc = dsup_parse_control();
  if (pc == nullptr) return nullptr;
  VekStmtRecord *r = nullptr;
  std::memcpy(&r, pc + VEK_PC_FIRST_RECORD, sizeof r);
  return r;
}
