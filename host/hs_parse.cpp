// The statement parser: a parser driven by the grammar tables that each module hands over.  It
// reads the statements of a step token by token, checks every value, opens the tables named in
// options, resolves variable lists against their tables and fills one statement record per
// statement.  Any error is reported with its line and column; a step with errors gets no records.
#include "host/hs_parse.h"
#include "host/program.h"
#include "dsup/vekrulev.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "host/hs_parse_int.h"

// A module's grammar tables are read in hs_parse_grammar.cpp; a statement's options and their
// values in hs_parse_forms.cpp and hs_parse_lists.cpp; the walk of a statement by its grammar and
// the records it fills in hs_parse_stmt.cpp.

namespace vekhost::stmt_parse {

// ----- messages ---------------------------------------------------------------------------------
void msg(int number, ...) {
  std::string text = message_text(129, number);
  if (text.empty()) text = "%1zStatement error " + std::to_string(number) + ".";
  va_list ap;
  va_start(ap, number);
  write_line(Channel::Log, format_directives(text.c_str(), ap));
  va_end(ap);
}


std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Does a keyword list "A|B$|C" hold the word?  A trailing "$" marks a hidden alias.
bool keyword_matches(const char *names, const std::string &word_upper) {
  if (names == nullptr) return false;
  const char *p = names;
  while (*p != '\0') {
    const char *e = p;
    while (*e != '\0' && *e != '|') ++e;
    size_t len = static_cast<size_t>(e - p);
    if (len > 0 && p[len - 1] == '$') --len;
    if (len == word_upper.size()) {
      bool eq = true;
      for (size_t k = 0; k < len && eq; ++k)
        eq = std::toupper(static_cast<unsigned char>(p[k])) == static_cast<unsigned char>(word_upper[k]);
      if (eq) return true;
    }
    p = *e == '|' ? e + 1 : e;
  }
  return false;
}

std::string first_name(const char *names) {
  std::string s;
  for (const char *p = names; p && *p && *p != '|'; ++p) s += *p;
  if (!s.empty() && s.back() == '$') s.pop_back();
  return s;
}

namespace {

// ----- tokenizer anchors and routine handles -------------------------------------------------------
struct Anchor {
  char eye[8] = {'V', 'E', 'K', 'T', 'O', 'K', ' ', ' '};
  std::vector<Token> toks;
  size_t pos = 0;
  std::string proc;
  int proc_line = 0;    // where the PROC statement starts (0: not known)
  int proc_column = 0;
};
std::vector<std::unique_ptr<Anchor>> g_anchors;
std::vector<void *> g_routines;

}  // namespace

int g_standard_sem_calls = 0;  // calls of the host's own semantic routine
ParseTableOps g_ops;

namespace {

bool g_ops_set = false;

Anchor *as_anchor(void *p) {
  for (auto &a : g_anchors)
    if (a.get() == p) return a.get();
  return nullptr;
}

void *routine_of(void *handle) {
  auto h = reinterpret_cast<uintptr_t>(handle);
  if (h == 0 || h > g_routines.size()) return nullptr;
  return g_routines[h - 1];
}

}  // namespace

}  // namespace vekhost::stmt_parse

namespace vekhost {

using namespace stmt_parse;

// ----- host-side interface ---------------------------------------------------------------------
void set_parse_table_ops(const ParseTableOps &ops) {
  g_ops = ops;
  g_ops_set = true;
}
const ParseTableOps &parse_table_ops() { return g_ops; }

void *make_token_anchor(const std::string &text, const std::string &, int line, int column) {
  auto a = std::make_unique<Anchor>();
  a->toks = tokenize(text, line, column);
  void *p = a.get();
  g_anchors.push_back(std::move(a));
  return p;
}

std::string check_grammar(const unsigned char *grammar) {
  Grammar g;
  return load_grammar(grammar, &g);
}

void default_parse_table_ops(ParseTableOps *ops);  // hs_parse_data.cpp

void reset_parse_table_ops() {
  ParseTableOps ops;
  default_parse_table_ops(&ops);
  set_parse_table_ops(ops);
}

void init_parse_services() {
  reset_parse_table_ops();
  add_step_end_hook([] { g_anchors.clear(); });
}

}  // namespace vekhost

using namespace vekhost;

// ----- services -------------------------------------------------------------------------------------
void *host_vir2g(void *routine, void *, void *) {
  if (routine == nullptr) return nullptr;
  for (size_t k = 0; k < g_routines.size(); ++k)
    if (g_routines[k] == routine) return reinterpret_cast<void *>(k + 1);
  g_routines.push_back(routine);
  return reinterpret_cast<void *>(g_routines.size());
}

void *host_xtanch(void) {
  const StepSource &s = step_source();
  void *a = make_token_anchor(s.text, s.file, s.line, s.column);
  as_anchor(a)->proc = s.proc;
  as_anchor(a)->proc_line = s.proc_line;
  as_anchor(a)->proc_column = s.proc_column;
  return a;
}

int host_xttk(void *anchor, int mode, void *token) {
  Anchor *a = as_anchor(anchor);
  auto *out = static_cast<VekToken *>(token);
  if (a == nullptr || out == nullptr) return VEK_TK_EOF;
  size_t k = a->pos < a->toks.size() ? a->pos : a->toks.size() - 1;
  const Token &t = a->toks[k];
  out->cls = t.cls;
  out->text = t.cls == VEK_TK_ERROR ? t.raw.c_str() : t.text.c_str();
  out->length = static_cast<int32_t>(t.cls == VEK_TK_ERROR ? t.raw.size() : t.text.size());
  // An error token carries the code of its reason (lex_reason) as its value.
  out->value = t.value;
  out->line = t.line;
  out->column = t.column;
  out->blanks = t.blanks;
  out->reserved = 0;
  if (mode == 0 && t.cls != VEK_TK_EOF) ++a->pos;
  return t.cls;
}

int host_xsem(void *parse_control, int event, void *record) {
  ++g_standard_sem_calls;
  if (event != VEK_SEM_STATEMENT || parse_control == nullptr || record == nullptr) return 0;
  auto *pc = static_cast<unsigned char *>(parse_control);
  VekStmtRecord *first;
  std::memcpy(&first, pc + VEK_PC_FIRST_RECORD, sizeof first);
  auto *r = static_cast<VekStmtRecord *>(record);
  if (first == nullptr) {
    std::memcpy(pc + VEK_PC_FIRST_RECORD, &r, sizeof r);
    return 0;
  }
  VekStmtRecord *last = first;
  while (last->next != nullptr) last = last->next;
  last->next = r;
  return 0;
}

int host_wztxdotr(void *) { return 0; }  // the host's character set is the tables' own
int host_xsfixsym(int, int, int64_t, void *) { return 0; }

int host_znamdiv(const char *name, int len, int kind, void *parts, int *levels) {
  if (levels) *levels = 0;
  if (name == nullptr || len <= 0) return 1;
  int max_levels = kind == 0 ? 4 : 2;
  std::vector<std::string> lv;
  std::string cur;
  for (int k = 0; k < len; ++k) {
    char c = name[k];
    if (c == '.') {
      lv.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  lv.push_back(cur);
  if (levels) *levels = static_cast<int>(lv.size());
  for (size_t k = 0; k < lv.size(); ++k) {
    const std::string &s = lv[k];
    size_t lim = (kind != 0 && lv.size() == 2 && k == 0) ? 8 : 32;
    if (s.empty() || s.size() > lim) return 1;
    if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return 1;
    for (char c : s)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return 1;
  }
  if (static_cast<int>(lv.size()) > max_levels) return 2;
  if (parts != nullptr) {
    auto *np = static_cast<VekNamePart *>(parts);
    for (int k = 0; k < max_levels && k < 4; ++k) {
      np[k].length = 0;
      std::memset(np[k].text, ' ', 32);
    }
    for (size_t k = 0; k < lv.size(); ++k) {
      np[k].length = static_cast<uint16_t>(lv[k].size());
      std::memcpy(np[k].text, lv[k].data(), lv[k].size());
    }
  }
  return 0;
}

int host_xsproc(void *grammar, void *parse_control, int flags, int passthrough, void *, void *) {
  auto *pc = static_cast<unsigned char *>(parse_control);
  auto *g = static_cast<unsigned char *>(grammar);
  auto set_status = [&](int st) {
    if (pc != nullptr) {
      int16_t s16 = static_cast<int16_t>(st > 32767 ? 32767 : st);
      std::memcpy(pc + VEK_PC_STATUS, &s16, 2);
    }
    return st;
  };
  Run run;
  std::string fault = load_grammar(g, &run.g);
  if (pc == nullptr) fault = "no parse control was given";
  if (!fault.empty()) {
    msg(13, step_source().proc.c_str(), fault.c_str());
    return set_status(1012);
  }
  void *tokh, *semh, *anchor;
  std::memcpy(&tokh, g + VEK_GRM_TOKEN_ROUTINE, sizeof tokh);
  std::memcpy(&semh, g + VEK_GRM_SEM_ROUTINE, sizeof semh);
  std::memcpy(&anchor, g + VEK_GRM_ANCHOR, sizeof anchor);
  run.tokfn = reinterpret_cast<VekTokenRoutine>(tokh ? routine_of(tokh) : reinterpret_cast<void *>(&host_xttk));
  run.semfn = reinterpret_cast<VekSemRoutine>(semh ? routine_of(semh) : reinterpret_cast<void *>(&host_xsem));
  if (run.tokfn == nullptr || run.semfn == nullptr) {
    msg(13, step_source().proc.c_str(), "a routine handle is not known");
    return set_status(1012);
  }
  run.anchor = anchor ? anchor : host_xtanch();
  if (Anchor *a = as_anchor(run.anchor)) {
    run.proc = a->proc;
    run.proc_line = a->proc_line;
    run.proc_column = a->proc_column;
  }
  run.pc = pc;
  run.flags = flags;
  run.passthrough = passthrough;
  VekStmtRecord *none = nullptr;
  std::memcpy(pc + VEK_PC_FIRST_RECORD, &none, sizeof none);
  run.parse();
  if (run.errors == 0 && !run.nomem) return set_status(0);
  if (run.handed_over) {
    // The module's own routine has the records it was given; a statement that failed kept nothing.
    if (run.nomem) return set_status(VEK_PARSE_NO_MEMORY);
    msg(15, run.errors);
    return set_status(VEK_PARSE_STATEMENT_ERROR);
  }
  // Nothing of a failed parse is kept: the tables are closed and the records given back.
  for (VekDataSet *t : run.kept) run.close_table(t);
  VekPool *pool = gcb()->proc_pool;
  for (void *b : run.blocks) pool->free(pool, b, -1, 4, VEK_POOL_TAG);
  std::memcpy(pc + VEK_PC_FIRST_RECORD, &none, sizeof none);
  if (run.nomem) return set_status(VEK_PARSE_NO_MEMORY);
  msg(15, run.errors);
  return set_status(VEK_PARSE_STATEMENT_ERROR);
}
