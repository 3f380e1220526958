// The run-group loop: the host parser reads the procedure's statements one at a time; each is
// checked against the engine's state, dispatched to its handler, turned into a statement code and
// published in the macro variable SYSERR.  A code above 4 skips the rest of the run group until
// RUN; some results stop every later statement; QUIT or the end of the statements ends the step.
#define DSUP_MODULE "sylzip"
#include <algorithm>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "subs/zcod.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylscore.h"

namespace {

constexpr int32_t kWarningLow = 113;    // soft conditions 113 to 165 give code 4
constexpr int32_t kStatusLow = 166;     // host statuses 166 to 254: statement error
constexpr int32_t kStatusHigh = 254;
constexpr int32_t kStopResult = 387;    // from here every later statement stops
constexpr int32_t kMemoryMargin = 2000; // added to a refused request in its message

struct NamedCode {
  const char *name;
  int32_t code;
};
// Statements whose code the dispatcher gives by name (the first 8 characters, blank padded).
constexpr NamedCode kByName[] = {
    {"CODE    ", SYL_STMT_CODE},       {"CVLAMBDA", SYL_STMT_CVLAMBDA},   {"DECISION", SYL_STMT_DECISION},
    {"DESCRIBE", SYL_STMT_DESCRIBE},   {"FITGROUP", SYL_STMT_FITGROUP},   {"FREQ    ", SYL_STMT_FREQ},
    {"IMPORTAN", SYL_STMT_IMPORTANCE}, {"MAKEMACR", SYL_STMT_MAKEMACRO},  {"PARTIALD", SYL_STMT_PARTIALDEP},
    {"PERFORMA", SYL_STMT_PERFORMANCE}, {"SCORE   ", SYL_STMT_SCORE},     {"TREAT   ", SYL_STMT_TREATMENT},
    {"NLOPTION", SYL_STMT_NLOPTION},
};

int32_t code_of(const VekStmtRecord *r) {
  for (const NamedCode &n : kByName)
    if (std::memcmp(r->keyword, n.name, 8) == 0) return n.code;
  return syl_code(r);
}

// The engine state that a statement code stands for (the history-record ids of the statements).
int32_t engine_state(int32_t code) {
  if (code >= 1 && code <= 8) return -250;
  switch (code) {
    case 9: return -200;
    case 11: case 12: case 13: case 14: case 15: return -199;
    case 16: return -197;
    case 17: return -196;
    case 18: return -195;
    case 19: return -193;
    case 20: return -192;
    case 21: case 28: case 29: case 30: case 31: case 38: return -191;
    case 22: return -190;
    case 26: return -189;
    case 23: return -150;
    case 34: return -149;
    case 24: case 25: case 27: case 33: case 35: case 36: case 37: case 39: return -147;
    case 40: return -144;
    default: return code < 23 ? -199 : -147;
  }
}

int name_length(const VekStmtRecord *r) { return wzstrip(r->keyword, 8); }

// The statement's keyword as the user wrote it: the record keeps its first 8 characters, the
// grammar the whole word (the alias of the record's statement that begins with them).
struct Word {
  const char *text;
  int length;
};
Word statement_word(const VekStmtRecord *r) {
  const int kept = name_length(r);
  const Word short_word{r->keyword, kept};
  if (r->statement < 0 || r->statement >= syl_grammar_tables.counts->statements) return short_word;
  const char *p = syl_grammar_tables.statements[r->statement].names;
  while (p != nullptr && *p != '\0') {
    const char *e = std::strchr(p, '|');
    int n = e != nullptr ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
    const int alias = n > 0 && p[n - 1] == '$' ? n - 1 : n;
    if ((alias == kept || (kept == 8 && alias > 8)) && std::memcmp(p, r->keyword, static_cast<size_t>(kept)) == 0)
      return Word{p, alias};
    p = e != nullptr ? e + 1 : nullptr;
  }
  return short_word;
}

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int run_handler(KelContext *ctx, VekStmtRecord *r, int32_t code) {
  switch (code) {
    case SYL_STMT_PROC: return syl404(ctx, r, 0);
    case SYL_STMT_DECISION: return syl402(ctx, r);
    case SYL_STMT_FREQ: case SYL_STMT_GROUP: case SYL_STMT_INPUT: case SYL_STMT_TARGET: case SYL_STMT_TREATMENT:
      return syl_stmt_set_variable(ctx, r, code, 2);
    case SYL_STMT_PERFORMANCE: return SylGrmPerformance(ctx, r);
    case SYL_STMT_INTERACT: return syl_stmt_iactive(ctx, r);
    case SYL_STMT_SCORE_ANY: case SYL_STMT_SCORE: return SylGrmScore(ctx, r);
    case SYL_STMT_BRANCH: return syl401(ctx, r);
    case SYL_STMT_CLADECOPY: return SylGrmCladeCopyStmt(ctx, r);
    case SYL_STMT_CLADEIMPORT: return SylGrmCladeImportStmt(ctx, r);
    case SYL_STMT_CLADEPASTE: return SylGrmCladePasteStmt(ctx, r);
    case SYL_STMT_PLOTXY: return syl_stmt_plot_xy(ctx, r);
    case SYL_STMT_PRUNE: return syl_stmt_prune(ctx, r);
    case SYL_STMT_REDO: return syl_stmt_redo(ctx);
    case SYL_STMT_UNDO: return syl_stmt_undo(ctx);
    case SYL_STMT_SEARCH: return syl406(ctx, r);
    case SYL_STMT_SETRULE: return syl407(ctx, r);
    case SYL_STMT_SPLIT: return syl408(ctx, r);
    case SYL_STMT_TRAIN: return syl409(ctx, r);
    case SYL_STMT_ASSESS: return syl_stmt_assess(ctx, r);
    case SYL_STMT_BASIS: return SylGrmBasis(ctx, r);
    case SYL_STMT_CODE: return syl_stmt_code(ctx, r);
    case SYL_STMT_DESCRIBE: return syl_stmt_describe(ctx, r);
    case SYL_STMT_CVLAMBDA: return SylGrmCVLambda(ctx, r);
    case SYL_STMT_FITGROUP: return syl403();
    case SYL_STMT_MULTIVARIATE: return syl_stmt_var_group_method(ctx, r, 3, 2);
    case SYL_STMT_UNIVARIATE: return syl_stmt_var_group_method(ctx, r, 2, 3);
    case SYL_STMT_TRAINOPTS: return syl410(ctx, r);
    case SYL_STMT_PARTIALDEP: return SylGrmPartialDep(ctx, r);
    case SYL_STMT_SAVE: return SylGrmSave(ctx, r, 0);
    case SYL_STMT_IMPORTANCE: return SylGrmImportance(ctx, r);
    case SYL_STMT_MAKEMACRO: return SylGrmMacro(ctx, r);
    case SYL_STMT_SUBTREE: return syl_stmt_subtree(ctx, r);
    case SYL_STMT_SEQGLOBAL: return syl_stmt_seqglobal(ctx, r);
    case SYL_STMT_TRAINGLM: return syl_stmt_trainglm(ctx);
    default: return DSUP_RAISE(387);
  }
}

void publish(SylLoopState *s) {
  static const char kSyserr[] = "SYSERR";
  if (zipmaci(s, kSyserr, 6, s->step_code) != 0) s->step_code = std::max(s->step_code, SYL_CODE_ERROR);
  s->worst_code = std::max(s->worst_code, s->step_code);
}

[[noreturn]] void zipquit(SylLoopState *s) {
  syl_stmt_zip_close(s);
  // The exit status is the largest code of the step, also when a later run group reset SYSERR.
  xexit(std::max(s->worst_code, s->step_code), 0);
  __builtin_trap();
}

SylLoopState *state_of(void *parse_control) {
  SylLoopState *s = nullptr;
  if (parse_control != nullptr)
    std::memcpy(&s, static_cast<unsigned char *>(parse_control) + SYL_PC_LOOP_STATE, sizeof s);
  return s;
}

// One parsed statement (record), or a statement the parser refused (record null).
void statement(SylLoopState *s, VekStmtRecord *r) {
  if (s->enable == 0) {
    publish(s);
    return;
  }
  if (s->stopped) {
    // A statement the parser refused has its own message already.
    if (r != nullptr) {
      const Word w = statement_word(r);
      xpmlog(210, 303, w.length, w.text);
    }
    publish(s);
    return;
  }
  if (s->run_seen) s->step_code = 0;
  if (r == nullptr) {
    s->step_code = std::max(s->step_code, static_cast<int32_t>(VEK_PARSE_STATEMENT_ERROR));
    s->stopped = 1;
  } else {
    (void)xmemdef();  // a refusal before this statement is not its own
    const int32_t c = zipstmt(s, r);
    const int64_t refused = xmemdef();
    if (refused > 0) {
      xmemmsg(refused + kMemoryMargin);
      if (c < SYL_CODE_NO_MEMORY) {
        s->step_code = std::max(s->step_code, SYL_CODE_NO_MEMORY);
      } else {
        s->step_code = std::max(s->step_code, c);
        if (c >= SYL_CODE_STOP) s->enable = 0;
      }
      s->stopped = 1;
    } else {
      s->step_code = std::max(s->step_code, c);
      if (c > SYL_CODE_WARNING) s->stopped = 1;
      if (c >= SYL_CODE_STOP) s->enable = 0;
    }
  }
  if (s->enable == 0) {
    xpmlog(210, 304);
    s->step_code = std::max(s->step_code, SYL_CODE_STOP);
  }
  publish(s);
}

int32_t set_macro(SylLoopState *s, const char *name, int32_t name_length, const char *value, int32_t length,
                  int mode) {
  return xjsympc(s->macro_anchor, name, name_length, value, length, mode) != 0 ? SYL_CODE_ERROR : 0;
}

// Mode 75 for SYSERR (case-blind, without trailing blanks), 70 for every other name.
int macro_mode(const char *name, int32_t name_length) {
  const int n = name_length == 6 ? 6 : wzstrip(name, name_length);
  return n == 6 && wzstcmn(name, 6, "SYSERR", 6, 0) == 0 ? 75 : 70;
}

}  // namespace

int syl_statement_name(const VekStmtRecord *r, char (&name)[33]) {
  const Word w = statement_word(r);
  const int n = std::min(w.length, 32);
  std::memcpy(name, w.text, static_cast<size_t>(n));
  name[n] = '\0';
  return n;
}

int zipok(void *parse_control, int event, void *record) {
  SylLoopState *s = state_of(parse_control);
  if (s == nullptr || s->quit_seen) return 0;
  switch (event) {
    case VEK_SEM_RUN:
      s->stopped = 0;
      s->run_seen = 1;
      return 0;
    case VEK_SEM_QUIT:
      // The step ends once the parser has returned: leaving it here would skip the release of what
      // it holds.  QUIT is the last statement the procedure is given.
      s->quit_seen = 1;
      return 0;
    case VEK_SEM_ERROR:
      statement(s, nullptr);
      return 0;
    default:
      statement(s, static_cast<VekStmtRecord *>(record));
      return 0;
  }
}

void ziparse(SylStatementGrammar *grammar, int32_t enable, SylLoopState *state) {
  KelContext *ctx = state->ctx;
  SylRunExtension *extension = state->extension;
  *state = SylLoopState{};
  state->ctx = ctx;
  state->extension = extension;
  state->enable = enable;
  syl_link_loop_state(state);
  state->macro_anchor = xtanch();
  xscsem(grammar, &zipok);
  xsctrak(grammar, state->macro_anchor);
  const int status = xsparse(grammar, 0);
  // The end of the statements without QUIT ends the step as QUIT does, with the parser's status.
  if (!state->quit_seen) state->step_code = std::max(state->step_code, static_cast<int32_t>(status));
  zipquit(state);
}

int32_t zipstmt(SylLoopState *s, VekStmtRecord *r) {
  KelContext *ctx = s->ctx;
  if (ctx == nullptr) return syl_stmt_zip_exit(s, DSUP_RAISE(320));
  int result = 0;
  int32_t code = 0;
  for (;;) {
    code = code_of(r);
    if (code == SYL_STMT_NLOPTION) {
      SylRunExtension *x = syl_run_extension(ctx);
      if (x != nullptr) x->nloption = r;
      result = 0;
      break;
    }
    int rc = code == SYL_STMT_SCORE || code == SYL_STMT_SCORE_ANY ? syl_grm_score_input_idle(ctx, r) : 0;
    if (rc != 0) {
      result = rc;
      break;
    }
    rc = kel308(ctx, nullptr, engine_state(code));
    if (rc == 196) {
      const Word w = statement_word(r);
      xpmlog(600, 196, w.length, w.text);
      result = kStatusLow;
      break;
    }
    if (rc > 165) {
      const Word w = statement_word(r);
      xpmlog(600, 195, w.length, w.text);
      result = rc;
      break;
    }
    if (rc != 0) {
      result = traced(rc);
      break;
    }
    result = traced(run_handler(ctx, r, code));
    if (result != 0 || r->next == nullptr) break;
    VekStmtRecord *next = r->next;
    zstmtfr(r);
    r = next;
  }
  const int32_t c = syl_stmt_zip_exit(s, result);
  // DECISION and NLOPTION stay alive for the decision matrix and the optimiser, and the PROC
  // statement for the parser, which finds the variables of later statements in its DATA= table.
  if (code != SYL_STMT_DECISION && code != SYL_STMT_NLOPTION && code != SYL_STMT_PROC) zstmtfr(r);
  return c;
}

int32_t syl_stmt_zip_exit(SylLoopState *s, int result) {
  int64_t r = result;
  if (r < 0) {
    xprrlog(0, VEK_COND_TRACE);
    r = -r;
  } else if (r > 165) {
    xprrlog(0, VEK_COND_BASE + static_cast<uint32_t>(r % 2048));
  }
  int32_t c;
  const bool warned = s->ctx != nullptr && s->ctx->warning_count != 0;
  if (r == 11 || r == 12) {
    c = SYL_CODE_ERROR;
    s->enable = 0;
  } else if (r < kWarningLow) {
    c = warned ? SYL_CODE_WARNING : SYL_CODE_OK;
  } else if (r < kStatusLow) {
    c = SYL_CODE_WARNING;
  } else if (r <= kStatusHigh) {
    c = SYL_CODE_STATEMENT_ERROR;
  } else if (r < kStopResult) {
    c = SYL_CODE_ERROR;
  } else {
    c = SYL_CODE_ERROR;
    s->enable = 0;
  }
  if (s->ctx != nullptr) s->ctx->warning_count = 0;
  return c;
}

void syl_stmt_zip_close(SylLoopState *s) {
  if (s->ctx != nullptr && (s->ctx->run_flags & KEL_RUN_OUTTIME)) {
    (void)kel079(s->ctx, &s->ctx->timing_block);
    // The step ends without releasing the context: the timing table, complete now, is closed here
    // (left open, the host would not keep it).
    (void)kel_close_table(&s->ctx->outtime_table, true);
  }
  // The name server that named score variables (CODE, SCORE) is a host image: it ends with the step.
  if (s->ctx != nullptr) (void)kel86f(s->ctx);
}

int32_t zipmaci(SylLoopState *s, const char *name, int32_t name_length, int64_t value) {
  char digits[32];
  const int n = zltoa(value, digits);
  return set_macro(s, name, name_length, digits, n, macro_mode(name, name_length));
}

int32_t zipmacs(SylLoopState *s, const char *name, int32_t name_length, const char *text, int32_t length) {
  return set_macro(s, name, name_length, text, length, macro_mode(name, name_length));
}

int32_t zipmacb(SylLoopState *s, const char *name, int32_t name_length) {
  return set_macro(s, name, name_length, "", 0, 70);
}

int32_t zipmacds(SylLoopState *s, const char *name, int32_t name_length, VekDataSet *table) {
  char library[8], joined[41];
  unsigned char member[2 + 32];  // a 16-bit length and 32 characters
  int32_t result = 0;
  if (xoinfo(table, VEK_INFO_LIBREF, library) != 0) {
    std::memset(library, '?', sizeof library);
    result = 1020;
  }
  int mem = 32;
  if (xoinfo(table, VEK_INFO_MEMBER, member) != 0) {
    std::memset(member + 2, '?', 32);
    result = 1020;
  } else {
    int16_t length = 0;
    std::memcpy(&length, member, 2);
    mem = wzstrip(reinterpret_cast<const char *>(member + 2), length < 0 ? 0 : length > 32 ? 32 : length);
  }
  const int lib = wzstrip(library, 8);
  std::memcpy(joined, library, static_cast<size_t>(lib));
  joined[lib] = '.';
  std::memcpy(joined + lib + 1, member + 2, static_cast<size_t>(mem));
  const int32_t rc = set_macro(s, name, name_length, joined, lib + 1 + mem, 70);
  return rc != 0 ? rc : result;
}
