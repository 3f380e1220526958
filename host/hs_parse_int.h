// Private to the statement parser (hs_parse.cpp and the hs_parse_*.cpp files beside it that make
// one statement's records; not for other code): a module's grammar tables as the parser reads
// them, the values of the statement being parsed, and the run of one step's statements, whose
// steps those files share.
#pragma once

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

namespace vekhost::stmt_parse {

constexpr int64_t kMaxListElements = 1000000;
constexpr int64_t kMaxEffects = 10000;
constexpr int kMaxName = 32;

// Messages of the statement parser and the words it writes in them (hs_parse.cpp).
void msg(int number, ...);
// A message about token t, whose text (length and characters), line and column come first.
template <class... Rest>
void msg_at(int number, const Token &t, Rest... rest) {
  msg(number, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, rest...);
}
std::string number_text(double v);
bool keyword_matches(const char *names, const std::string &word_upper);
std::string first_name(const char *names);
// The table services the parser calls, and the calls of the host's own semantic routine
// (hs_parse.cpp).
extern int g_standard_sem_calls;
extern ParseTableOps g_ops;

// ----- the grammar -----------------------------------------------------------------------------------
struct Grammar {
  const VekGrmStatement *st = nullptr;
  const VekGrmPart *parts = nullptr;
  const VekGrmOption *opts = nullptr;
  const VekGrmForm *forms = nullptr;
  const VekGrmKeyword *kws = nullptr;
  VekGrmCounts n{};
};

// A module's grammar tables read and checked; the words a form expects, for messages; an option
// of a statement's part by its name (hs_parse_grammar.cpp).
std::string load_grammar(const unsigned char *g, Grammar *out);
std::string expected_of(const Grammar &g, const VekGrmForm &F);
const VekGrmOption *find_option(const Grammar &g, int first, int count, const std::string &u, int *index);

// ----- values of a statement being parsed -------------------------------------------------------
struct SlotVal {
  uint8_t kind = 0;
  uint8_t form = 0;
  double number = 0;
  std::string text;
  std::vector<int32_t> ints;
  std::vector<double> nums;
  std::vector<std::string> names;
  VekDataSet *table = nullptr;
  VekCatalogName cat{};
  int levels = 0;
};

struct Pending {
  int stmt = -1;
  std::map<int, SlotVal> slots;
  std::set<int> flags;
  std::vector<VekDataSet *> opened;  // tables this statement opened
  int line = 0, column = 0;
  std::string keyword;
};

struct Run {
  Grammar g;
  VekTokenRoutine tokfn = nullptr;
  void *anchor = nullptr;
  VekSemRoutine semfn = nullptr;
  unsigned char *pc = nullptr;
  int flags = 0;
  int passthrough = 0;
  std::string proc;
  int proc_line = 0, proc_column = 0;  // where the PROC statement starts (0: not known)

  std::deque<Token> buf;
  size_t bpos = 0;
  bool mask_next = false;

  int errors = 0;
  bool nomem = false;
  VekStmtRecord *head = nullptr;
  int head_stmt = -1;
  std::vector<void *> blocks;
  std::vector<VekDataSet *> kept;  // tables held by records
  std::map<VekDataSet *, std::vector<ParseVariable>> vars;
  std::map<VekDataSet *, std::string> table_names;  // as written, for messages
  std::map<const std::vector<ParseVariable> *, std::vector<std::string>> upper_names;
  int find_var(const std::vector<ParseVariable> &vars, const std::string &name);
  VekStmtRecord *group = nullptr;  // a statement whose chained statements are still to come
  int group_stmt = -1;
  VekStmtRecord *group_last = nullptr;
  bool handed_over = false;  // records went to a module's own semantic routine
  bool head_failed = false;  // the procedure statement had an error (already reported)
  // Slots of the head record that a later statement (TARGET, FREQ, ...) filled: where it stands.
  struct HeadFill {
    std::string keyword;
    int line, column;
  };
  std::map<int, HeadFill> head_filled;

  // -- tokens
  const Token &peek(size_t k = 0) {
    while (buf.size() <= bpos + k) {
      if (!buf.empty() && buf.back().cls == VEK_TK_EOF) return buf.back();
      VekToken vt{};
      int cls = tokfn(anchor, 0, &vt);
      Token t;
      t.cls = cls == 0 ? vt.cls : cls;
      if (vt.text != nullptr && vt.length > 0) t.text.assign(vt.text, static_cast<size_t>(vt.length));
      t.raw = t.text;
      t.value = vt.value;
      t.line = vt.line;
      t.column = vt.column;
      t.blanks = vt.blanks;
      if (t.cls < VEK_TK_END || (t.cls > VEK_TK_NLIT && t.cls != VEK_TK_SPECIAL && t.cls != VEK_TK_ERROR))
        t.cls = VEK_TK_EOF;
      buf.push_back(std::move(t));
    }
    return buf[bpos + k];
  }
  Token next() {
    Token t = peek();
    if (t.cls != VEK_TK_EOF) ++bpos;
    if (flags & VEK_PARSE_TRACE_SYN) {
      std::string shown = mask_next ? std::string("********") : t.text;
      write_line(Channel::Log, "SYN: line " + std::to_string(t.line) + " column " + std::to_string(t.column) +
                                   " class " + std::to_string(t.cls) + " \"" + shown + "\"");
    }
    mask_next = false;
    return t;
  }
  bool is_special(size_t k, const char *s) {
    const Token &t = peek(k);
    return t.cls == VEK_TK_SPECIAL && t.text == s;
  }
  bool is_name(size_t k) { return peek(k).cls == VEK_TK_NAME; }
  bool is_word(size_t k, const char *w) { return is_name(k) && upper(peek(k).text) == w; }
  static bool numeric_cls(int c) {
    return c == VEK_TK_INT || c == VEK_TK_NBR || c == VEK_TK_DATE || c == VEK_TK_TIME || c == VEK_TK_DATETIME;
  }
  bool numeric_at(size_t k) {
    if (numeric_cls(peek(k).cls)) return true;
    return (is_special(k, "-") || is_special(k, "+")) && numeric_cls(peek(k + 1).cls);
  }
  bool at_end() { return peek().cls == VEK_TK_END || peek().cls == VEK_TK_EOF; }

  // -- errors
  bool syntax(const char *expected) {
    const Token &t = peek();
    if (t.cls == VEK_TK_ERROR) {
      msg(9, t.line, t.column, lex_reason(static_cast<int>(t.value)), static_cast<int>(t.raw.size()), t.raw.c_str());
    } else {
      std::string shown = t.cls == VEK_TK_EOF ? std::string("end of the statements")
                                              : (t.cls == VEK_TK_QS ? "'" + t.text + "'" : t.raw.empty() ? t.text : t.raw);
      msg(1, t.line, t.column, static_cast<int>(shown.size()), shown.c_str(), expected);
    }
    ++errors;
    return false;
  }
  bool fail() {
    ++errors;
    return false;
  }

  // -- memory
  void *alloc(size_t bytes) {
    VekPool *pool = gcb()->proc_pool;
    void *b = pool->alloc(pool, static_cast<int64_t>(bytes), VEK_PROC_POOL_FLAGS, nullptr, VEK_POOL_TAG);
    if (b == nullptr) {
      if (!nomem) host_xmemmsg(static_cast<int64_t>(bytes));
      nomem = true;
      return nullptr;
    }
    std::memset(b, 0, bytes);
    blocks.push_back(b);
    return b;
  }

  // -- tables
  void close_table(VekDataSet *t) {
    if (t != nullptr && g_ops.close) g_ops.close(t);
    auto it = vars.find(t);
    if (it != vars.end()) {
      upper_names.erase(&it->second);
      vars.erase(it);
    }
    table_names.erase(t);
  }
  const std::vector<ParseVariable> *variables_of(VekDataSet *t, const Token &where) {
    auto it = vars.find(t);
    if (it != vars.end()) return &it->second;
    std::vector<ParseVariable> v;
    std::string err;
    if (!g_ops.variables || !g_ops.variables(t, &v, &err)) {
      auto nm = table_names.find(t);
      std::string n = nm != table_names.end() ? nm->second : std::string("(table)");
      msg(8, static_cast<int>(n.size()), n.c_str(), where.line, where.column,
          err.empty() ? "its variables cannot be read." : err.c_str());
      ++errors;
      return nullptr;
    }
    return &(vars[t] = std::move(v));
  }

  // -- the statements
  int parse();
  // Statements outside the grammar that the parser still hands over.
  void head_name_flag(const VekGrmStatement &S, const std::string &proc_upper, Pending *p);
  void macro_statement();
  bool handed_over_by_name(const std::string &word_upper) const;
  bool option_words_statement(const std::string &word_upper, int line, int column);
  bool statement(Pending &p, const VekGrmStatement &S);
  // The name of a statement in messages: the procedure as the PROC statement names it (one of the
  // head statement's aliases), any other statement by its grammar name.
  std::string statement_name(const VekGrmStatement &S) const {
    return (S.properties & VEK_STMT_HEAD) && !proc.empty() ? upper(proc) : first_name(S.names);
  }
  bool part_value(Pending &p, const VekGrmPart &P, const char *what);
  bool part_options(Pending &p, const VekGrmPart &P, const VekGrmStatement &S, bool required);
  bool option(Pending &p, const VekGrmOption &O);
  bool accepts(const VekGrmForm &F);
  bool form(Pending &p, const VekGrmForm &F, const std::string &what);
  bool read_number(const VekGrmForm &F, const std::string &what, bool integer, double *v);
  bool table(Pending &p, const VekGrmForm &F, const std::string &what);
  bool varlist(Pending &p, const VekGrmForm &F, const std::string &what, int mode, std::vector<int32_t> *out);
  bool nodelist(const std::string &what, std::vector<int32_t> *out);
  bool effects(Pending &p, const VekGrmForm &F, std::vector<std::string> *out);
  bool name_options(Pending &p, int place);
  const VekGrmStatement *current = nullptr;  // the statement being read
  VekDataSet *table_for(Pending &p, const VekGrmForm &F);
  bool apply(Pending &p);
  bool fill_slot(VekStmtRecord *r, int k, SlotVal &v);
  void *name_chain(const std::vector<std::string> &names);
  void discard(Pending &p) {
    for (VekDataSet *t : p.opened) close_table(t);
    p.opened.clear();
  }
  void skip_statement() {
    while (!at_end()) next();
    if (peek().cls == VEK_TK_END) next();
  }
  // A module's own semantic routine runs the statement to its end and reports its outcome: the
  // conditions the statement left are spent then, and never reach the traceback of a later one.
  void deliver(VekStmtRecord *r) {
    int before = g_standard_sem_calls;
    semfn(pc, VEK_SEM_STATEMENT, r);
    if (g_standard_sem_calls == before) {
      handed_over = true;
      clear_conditions();
    }
  }
  void statement_failed() {
    int before = g_standard_sem_calls;
    semfn(pc, VEK_SEM_ERROR, nullptr);
    if (g_standard_sem_calls == before) {
      handed_over = true;
      clear_conditions();
    }
  }
  void flush_group() {
    if (group != nullptr) deliver(group);
    group = group_last = nullptr;
    group_stmt = -1;
  }
};

}  // namespace vekhost::stmt_parse
