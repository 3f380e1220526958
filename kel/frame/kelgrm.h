// The batch tree procedure's statement grammar and the run of the host parser over its statements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsup/vekparse.h"
#include "kel/kel.h"

// The grammar descriptor handed to the host parser (320 bytes, from the host's second pool).
struct KelStatementGrammar {
  uint16_t format;             // 1
  uint16_t first_nonterminal;  // 232
  uint16_t terminal_count;     // 231
  uint16_t action_length;      // 1490
  const void *tables[15];      // statements, parts, options, forms, keywords, counts; the rest null
  uint16_t header2[4];         // 127, 63, 160, 0
  void *token_routine;         // handle of the token routine (136)
  void *sem_routine;           // handle of the semantic routine (144)
  unsigned char reserved1[40];
  uint16_t value_classes;      // 19: leading value-class terminals (192)
  unsigned char reserved2[54];
  void *token_anchor;          // tokenizer anchor (248)
  unsigned char reserved3[64];
};
static_assert(sizeof(KelStatementGrammar) == VEK_GRM_SIZE);
static_assert(offsetof(KelStatementGrammar, tables) == VEK_GRM_STATEMENTS);
static_assert(offsetof(KelStatementGrammar, header2) == 128);
static_assert(offsetof(KelStatementGrammar, token_routine) == VEK_GRM_TOKEN_ROUTINE);
static_assert(offsetof(KelStatementGrammar, sem_routine) == VEK_GRM_SEM_ROUTINE);
static_assert(offsetof(KelStatementGrammar, value_classes) == 192);
static_assert(offsetof(KelStatementGrammar, token_anchor) == VEK_GRM_ANCHOR);

// The constant tables of the grammar (kelgrm_tables.cpp).
struct KelGrammarTables {
  const VekGrmStatement *statements;
  const VekGrmPart *parts;
  const VekGrmOption *options;
  const VekGrmForm *forms;
  const VekGrmKeyword *keywords;
  const VekGrmCounts *counts;
};
extern const KelGrammarTables kel_grammar_tables;

// Statements of the grammar, by their place in the statement table.
enum : int {
  KEL_STMT_PROC = 0, KEL_STMT_INPUT, KEL_STMT_TARGET, KEL_STMT_FREQ, KEL_STMT_TESTFREQ, KEL_STMT_PRIORS,
  KEL_STMT_PRUNE, KEL_STMT_DECISION, KEL_STMT_CODE, KEL_STMT_DESCRIBE, KEL_STMT_SCORE, KEL_STMT_MODEL,
};

// A new grammar descriptor for the module's tables; ends the step with 1016 when there is no memory.
KelStatementGrammar *kelg();
// Runs the host parser over the procedure's statements; returns the parser's status.  The records
// then hang from the parse control.
int xsparse(KelStatementGrammar *grammar, int passthrough);
// A caller's own token routine, semantic routine or tokenizer anchor for the parser run.
void xsctok(KelStatementGrammar *grammar, VekTokenRoutine routine);
void xscsem(KelStatementGrammar *grammar, VekSemRoutine routine);
void xsctrak(KelStatementGrammar *grammar, void *value);

// The head record's first word (what the parser left in the PROC record's slot area).
inline int32_t kel_grm_head_word(const VekStmtRecord *r) {
  int32_t v;
  __builtin_memcpy(&v, r->slots, 4);
  return v;
}

// The variables the statements declare: INPUT lists (or, without any, the catalog's variable count,
// which counts in the total only), FREQ, TARGET and the COST variables of the first DECISION; the
// decision out is 1 when a DECISION statement exists.  Each out may be null.
int kel_grm_nvars(KelContext *ctx, int32_t *total, int32_t *declared, int32_t *decision);
// Declares the variables of a TARGET (slot 65), FREQ (10) or INPUT (13) statement with the role,
// level and order of the statement.
int kel_grm_set_variable(KelContext *ctx, const VekStmtRecord *record, int slot);

// A DECISION statement applied: the decision table read into the run's decision matrix, the target's
// levels, the decision variable, the costs, the decision values and PRIORVAR priors.  Priors that sum
// to almost nothing give too_small (negative: raised as that error; positive: a status).  0, or the
// stops 425 (refused) and 426 (table not read), or an error.
int kel_grm_decision(KelContext *ctx, VekStmtRecord *decision, int32_t too_small);

// The PROC record the parser hung from the parse control (null before a parse).
VekStmtRecord *kel_grm_proc_record();
