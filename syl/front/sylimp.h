// IMPORTANCE's VAR= language and its helpers (sylgimp.cpp).
#pragma once

#include <cstdint>

#include "syl/front/sylscore.h"

struct KelVariableList;

// VAR= of IMPORTANCE: the tokens ("[", "]", "*" and names, in the statement's name list) and what
// the two parses find.  The first parse (mode 0) counts; the second (mode 1) fills first and second
// (0: a single input) up to capacity.
struct SylImpVarParse {
  const void *names;
  int32_t token_count;
  int32_t entries;      // singles and pairs listed
  int32_t list_type;    // 1 singles only, 2 with pairs
  int32_t largest_first, largest_second;
  bool any_pair;
  int32_t *first, *second;
  int32_t capacity, count;
};

// One VAR= name: its variable id, looked up in the input table and then in the variable set.  Not
// in the table: mode 0 gives 122 quietly, mode 1 notes 600/122 and gives 122, mode 2 notes it and
// fails with -166.  Not a variable of the model: status 207 naming it.
int syl_grm_namelist_2_vset_id(KelContext *ctx, SylScoreFiles *f, const void *list, int32_t index, int32_t mode,
                               int32_t *out);
// Marks per variable: 0x20 must be set for the inputs with splitting rules.  0, 1 nothing listed
// (mode 0), a status 242 to 246, or an error.
int syl_grm_importance_varlist(KelContext *ctx, SylImpVarParse *p, SylScoreFiles *f, uint8_t *marks, int32_t mode);
// Tallies the values of the list's single inputs over the input table into the context, and puts
// the table back at its first row.  0, 1 when the tallies are empty, or an error.
int syl_grm_importance_first_pass(KelContext *ctx, KelVariableList *list, SylScoreFiles *f, int64_t *observations);
// Keeps the entries that the penalised-regression store holds, in order.
int syl_grm_importance_plr(KelContext *ctx, KelVariableList *list);
