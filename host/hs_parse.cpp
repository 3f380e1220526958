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

namespace vekhost {
namespace {

constexpr int64_t kMaxListElements = 1000000;
constexpr int64_t kMaxEffects = 10000;
constexpr int kMaxName = 32;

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
int g_standard_sem_calls = 0;  // calls of the host's own semantic routine
ParseTableOps g_ops;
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

// ----- the grammar -----------------------------------------------------------------------------------
struct Grammar {
  const VekGrmStatement *st = nullptr;
  const VekGrmPart *parts = nullptr;
  const VekGrmOption *opts = nullptr;
  const VekGrmForm *forms = nullptr;
  const VekGrmKeyword *kws = nullptr;
  VekGrmCounts n{};
};

template <class T>
const T *ptr_at(const unsigned char *g, size_t off) {
  const T *p;
  std::memcpy(&p, g + off, sizeof p);
  return p;
}

std::string load_grammar(const unsigned char *g, Grammar *out) {
  if (g == nullptr) return "no grammar was given";
  uint16_t format;
  std::memcpy(&format, g, 2);
  if (format != VEK_GRM_FORMAT) return "the grammar format is not known";
  Grammar gr;
  gr.st = ptr_at<VekGrmStatement>(g, VEK_GRM_STATEMENTS);
  gr.parts = ptr_at<VekGrmPart>(g, VEK_GRM_PARTS);
  gr.opts = ptr_at<VekGrmOption>(g, VEK_GRM_OPTIONS);
  gr.forms = ptr_at<VekGrmForm>(g, VEK_GRM_FORMS);
  gr.kws = ptr_at<VekGrmKeyword>(g, VEK_GRM_KEYWORDS);
  const VekGrmCounts *cnt = ptr_at<VekGrmCounts>(g, VEK_GRM_COUNTS);
  if (gr.st == nullptr || cnt == nullptr) return "the grammar has no statement table";
  gr.n = *cnt;
  if (gr.n.statements <= 0 || gr.n.parts < 0 || gr.n.options < 0 || gr.n.forms < 0 || gr.n.keywords < 0)
    return "the grammar's table counts are not valid";
  if ((gr.n.parts > 0 && !gr.parts) || (gr.n.options > 0 && !gr.opts) || (gr.n.forms > 0 && !gr.forms) ||
      (gr.n.keywords > 0 && !gr.kws))
    return "a table of the grammar is missing";
  auto range_ok = [](int first, int count, int total) { return first >= 0 && count >= 0 && first + count <= total; };
  for (int s = 0; s < gr.n.statements; ++s) {
    const VekGrmStatement &S = gr.st[s];
    if (S.names == nullptr) return "statement " + std::to_string(s) + " has no keyword";
    if (S.slots < 2 || S.slots > 4096) return "statement " + first_name(S.names) + " has a bad record size";
    if (!range_ok(S.first_part, S.part_count, gr.n.parts)) return "statement " + first_name(S.names) + " has bad parts";
    if (S.end_table_mode != 0 && (S.end_table_slot <= 1 || S.end_table_slot >= S.slots))
      return "statement " + first_name(S.names) + " has a bad end action";
    if ((S.properties & VEK_STMT_CHAINED) && (S.follows < 1 || S.follows > gr.n.statements))
      return "statement " + first_name(S.names) + " follows no statement";
    // Every slot and flag reachable from the statement must fit its record.
    int lim = S.slots;
    if (S.properties & VEK_STMT_INTO_HEAD) {
      lim = 0;
      for (int h = 0; h < gr.n.statements; ++h)
        if (gr.st[h].properties & VEK_STMT_HEAD) lim = gr.st[h].slots;
      if (lim == 0) return "statement " + first_name(S.names) + " writes into a head statement that does not exist";
    }
    auto form_ok = [&](int f) -> std::string {
      const VekGrmForm &F = gr.forms[f];
      for (int sl : {F.slot, F.slot2, F.slot3})
        if (sl < 0 || sl >= lim) return "a slot outside the record";
      if (F.flag < 0 || F.flag >= 8 * VEK_FLAG_BYTES) return "a flag outside the flag area";
      if (!range_ok(F.first_keyword, F.keyword_count, gr.n.keywords)) return "bad keyword values";
      for (int k = 0; k < F.keyword_count; ++k) {
        const VekGrmKeyword &K = gr.kws[F.first_keyword + k];
        if (K.text == nullptr || K.flag < 0 || K.flag >= 8 * VEK_FLAG_BYTES) return "a bad keyword value";
      }
      if (F.kind > VEK_VK_RULEVALUES) return "an unknown value kind";
      if ((F.kind == VEK_VK_KEYWORD || F.kind == VEK_VK_KEYWORDS || F.kind == VEK_VK_PUNCT) && F.keyword_count == 0)
        return "a keyword form without keywords";
      if ((F.kind == VEK_VK_VARLIST || F.kind == VEK_VK_VAR) && F.table_slot == 0) return "a variable list without table";
      if (F.kind == VEK_VK_TABLE && F.mode != 1 && F.mode != 2) return "a table form without mode";
      return "";
    };
    for (int p = 0; p < S.part_count; ++p) {
      const VekGrmPart &P = gr.parts[S.first_part + p];
      if (P.kind < VEK_PART_VALUE || P.kind > VEK_PART_REQUIRED) return "statement " + first_name(S.names) + " has a bad part";
      if (!range_ok(P.first_form, P.form_count, gr.n.forms) || !range_ok(P.first_option, P.option_count, gr.n.options) ||
          !range_ok(P.slash_first, P.slash_count, gr.n.options))
        return "statement " + first_name(S.names) + " has a part with bad ranges";
      for (int f = 0; f < P.form_count; ++f) {
        std::string e = form_ok(P.first_form + f);
        if (!e.empty()) return "statement " + first_name(S.names) + ": " + e;
      }
      for (int range = 0; range < 2; ++range) {
        int first = range ? P.slash_first : P.first_option, count = range ? P.slash_count : P.option_count;
        for (int o = first; o < first + count; ++o) {
          const VekGrmOption &O = gr.opts[o];
          if (O.names == nullptr || !range_ok(O.first_form, O.form_count, gr.n.forms) ||
              O.flag < 0 || O.flag >= 8 * VEK_FLAG_BYTES || O.must_follow < 0 || O.must_follow > gr.n.options)
            return "statement " + first_name(S.names) + " has a bad option";
          for (int f = 0; f < O.form_count; ++f) {
            std::string e = form_ok(O.first_form + f);
            if (!e.empty()) return "option " + first_name(O.names) + ": " + e;
          }
        }
      }
    }
  }
  *out = gr;
  return "";
}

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

// ----- forms -----------------------------------------------------------------------------------------
bool Run::accepts(const VekGrmForm &F) {
  const Token &t = peek();
  switch (F.kind) {
    case VEK_VK_NONE:
    case VEK_VK_CONST:
      return true;
    case VEK_VK_INTEGER:
    case VEK_VK_NUMBER:
    case VEK_VK_NUMLIST:
      return numeric_at(0);
    case VEK_VK_NODELIST:
      return numeric_at(0) || is_special(0, "(");
    case VEK_VK_RULEVALUES:
      return numeric_at(0) || t.cls == VEK_TK_QS || is_special(0, ",");
    case VEK_VK_KEYWORD:
    case VEK_VK_KEYWORDS:
      if (t.cls != VEK_TK_NAME || is_special(1, "=")) return false;
      for (int k = 0; k < F.keyword_count; ++k)
        if (keyword_matches(g.kws[F.first_keyword + k].text, upper(t.text))) return true;
      return false;
    case VEK_VK_TABLE:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_COMPOUND || t.cls == VEK_TK_NLIT || t.cls == VEK_TK_QS ||
             t.cls == VEK_TK_FMT;
    case VEK_VK_NAME:
    case VEK_VK_VAR:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_NLIT;
    case VEK_VK_VARLIST:
    case VEK_VK_EFFECTS:
      return (t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT;
    case VEK_VK_NAME2:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_NLIT || t.cls == VEK_TK_COMPOUND;
    case VEK_VK_TEXT:
      return t.cls == VEK_TK_QS;
    case VEK_VK_FORMAT:
      return t.cls == VEK_TK_FMT || (t.cls == VEK_TK_NBR && t.raw.find('.') != std::string::npos);
    case VEK_VK_FILE:
      return t.cls == VEK_TK_QS || t.cls == VEK_TK_NAME;
    case VEK_VK_CATALOG:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_COMPOUND;
    case VEK_VK_COST:
      return (t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT || numeric_at(0);
    case VEK_VK_PAIRS:
      if (t.cls == VEK_TK_NAME || t.cls == VEK_TK_QS || t.cls == VEK_TK_NLIT || numeric_cls(t.cls))
        return is_special(1, "=");
      return false;
    case VEK_VK_NAMES:
      return is_special(0, "(");
    case VEK_VK_PUNCT:
      if (t.cls != VEK_TK_SPECIAL) return false;
      for (int k = 0; k < F.keyword_count; ++k)
        if (t.text == g.kws[F.first_keyword + k].text) return true;
      return false;
    default:
      return false;
  }
}

std::string expected_of(const Grammar &g, const VekGrmForm &F) {
  switch (F.kind) {
    case VEK_VK_INTEGER: return "an integer";
    case VEK_VK_NUMBER: return "a number";
    case VEK_VK_NUMLIST: return "a list of numbers";
    case VEK_VK_NODELIST: return "a list of node numbers";
    case VEK_VK_KEYWORD:
    case VEK_VK_KEYWORDS: {
      std::string s;
      int shown = 0;
      for (int k = 0; k < F.keyword_count; ++k) {
        const VekGrmKeyword &K = g.kws[F.first_keyword + k];
        const char *t = K.text;
        size_t len = std::strlen(t);
        if (len > 0 && t[len - 1] == '$') {
          // A hidden alias is left out when a shown keyword gives the same; a keyword that is the
          // only one of its value is shown without its mark.
          bool shown_elsewhere = false;
          for (int j = 0; j < F.keyword_count && !shown_elsewhere; ++j) {
            const VekGrmKeyword &O = g.kws[F.first_keyword + j];
            size_t ol = std::strlen(O.text);
            shown_elsewhere = j != k && !(ol > 0 && O.text[ol - 1] == '$') && O.code == K.code && O.flag == K.flag;
          }
          if (shown_elsewhere) continue;
          s += (shown++ ? ", " : "") + std::string(t, len - 1);
          continue;
        }
        s += (shown++ ? ", " : "") + std::string(t);
      }
      return "one of " + s;
    }
    case VEK_VK_TABLE: return "a table name";
    case VEK_VK_NAME: return "a name";
    case VEK_VK_VAR: return "a variable name";
    case VEK_VK_VARLIST: return "a list of variables";
    case VEK_VK_EFFECTS: return "a list of effects";
    case VEK_VK_NAME2: return "a name of one or two levels";
    case VEK_VK_TEXT: return "a quoted text";
    case VEK_VK_FORMAT: return "a format";
    case VEK_VK_FILE: return "a quoted path or a file reference name";
    case VEK_VK_CATALOG: return "a catalog entry name";
    case VEK_VK_COST: return "variable names or numbers";
    case VEK_VK_PAIRS: return "level = probability pairs";
    case VEK_VK_RULEVALUES: return "split values";
    case VEK_VK_NAMES: return "names in parentheses";
    case VEK_VK_PUNCT: return "\"" + std::string(g.kws[F.first_keyword].text) + "\"";
    default: return "a value";
  }
}

bool Run::read_number(const VekGrmForm &F, const std::string &what, bool integer, double *v) {
  double sign = 1;
  const Token first = peek();
  if (is_special(0, "-") || is_special(0, "+")) {
    if (peek().text == "-") sign = -1;
    next();
  }
  const Token t = peek();
  if (!numeric_cls(t.cls) || (integer && t.cls != VEK_TK_INT))
    return syntax(integer ? "an integer" : "a number");
  next();
  double x = sign * t.value;
  std::string shown = (sign < 0 ? "-" : "") + t.raw;
  std::string bound;
  if (F.range == VEK_RANGE_LOW && !(x >= F.low)) bound = "at least " + number_text(F.low);
  if (F.range == VEK_RANGE_BOTH && !(x >= F.low && x <= F.high))
    bound = "between " + number_text(F.low) + " and " + number_text(F.high);
  if (!bound.empty()) {
    msg(4, static_cast<int>(shown.size()), shown.c_str(), what.c_str(), first.line, first.column, bound.c_str());
    return fail();
  }
  *v = x;
  return true;
}

VekDataSet *Run::table_for(Pending &p, const VekGrmForm &F) {
  if (F.table_slot > 0) {
    auto it = p.slots.find(F.table_slot);
    if (it != p.slots.end() && it->second.kind == VEK_SLOT_TABLE) return it->second.table;
    if (g.st[p.stmt].properties & VEK_STMT_INTO_HEAD) {
      // falls through to the head record
    } else {
      return nullptr;
    }
  }
  int k = F.table_slot > 0 ? F.table_slot : -F.table_slot;
  if (p.stmt == head_stmt) {
    auto it = p.slots.find(k);
    return it != p.slots.end() && it->second.kind == VEK_SLOT_TABLE ? it->second.table : nullptr;
  }
  if (head == nullptr || k >= head->slot_count) return nullptr;
  VekSlot *s = vek_slot(head, k);
  return s->kind == VEK_SLOT_TABLE ? s->value.table : nullptr;
}

bool Run::table(Pending &p, const VekGrmForm &F, const std::string &what) {
  const Token t = next();
  std::string name = t.text;
  if (t.cls == VEK_TK_FMT && !name.empty() && name.back() == '.') name.pop_back();
  if (t.cls == VEK_TK_FMT && name.find('.') != std::string::npos) {
    --bpos;
    return syntax("a table name");
  }
  std::string options;
  if (is_special(0, "(")) {
    next();
    int depth = 1;
    while (depth > 0) {
      if (at_end()) return syntax("\")\" to end the table options");
      const Token o = next();
      if (o.cls == VEK_TK_SPECIAL && o.text == "(") ++depth;
      if (o.cls == VEK_TK_SPECIAL && o.text == ")" && --depth == 0) break;
      if (!options.empty()) options += ' ';
      options += o.cls == VEK_TK_QS ? "'" + o.text + "'" : o.raw;
    }
  }
  std::string err;
  VekDataSet *ds = g_ops.open ? g_ops.open(name, options, F.mode, &err) : nullptr;
  if (ds == nullptr) {
    if (err.empty()) err = "the data-set services are not available.";
    msg(8, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, err.c_str());
    return fail();
  }
  p.opened.push_back(ds);
  table_names[ds] = t.raw;
  SlotVal &s = p.slots[F.slot];
  if (s.kind == VEK_SLOT_TABLE && s.table != nullptr) {
    // The option was given twice: the later table counts.
    for (size_t k = 0; k < p.opened.size(); ++k)
      if (p.opened[k] == s.table) {
        close_table(s.table);
        p.opened.erase(p.opened.begin() + static_cast<long>(k));
        break;
      }
  }
  s = SlotVal();
  s.kind = VEK_SLOT_TABLE;
  s.table = ds;
  s.text = name;
  (void)what;
  return true;
}

// Splits a name into its prefix and its trailing digits.
bool split_numbered(const std::string &n, std::string *prefix, std::string *digits) {
  size_t k = n.size();
  while (k > 0 && std::isdigit(static_cast<unsigned char>(n[k - 1]))) --k;
  if (k == n.size() || k == 0) return false;
  *prefix = n.substr(0, k);
  *digits = n.substr(k);
  return true;
}

int Run::find_var(const std::vector<ParseVariable> &vars, const std::string &name) {
  std::vector<std::string> &un = upper_names[&vars];
  if (un.size() != vars.size()) {
    un.clear();
    for (const ParseVariable &v : vars) un.push_back(upper(v.name));
  }
  std::string u = upper(name);
  for (size_t k = 0; k < un.size(); ++k)
    if (un[k] == u) return static_cast<int>(k);
  return -1;
}

// mode 0: a list; 1: a single variable; 2: one element of a list (a name, range or special list).
bool Run::varlist(Pending &p, const VekGrmForm &F, const std::string &what, int mode,
                  std::vector<int32_t> *out) {
  const bool single = mode == 1;
  VekDataSet *ds = table_for(p, F);
  const Token first = peek();
  const char *table_what = F.table_slot < 0 ? "DATA=" : "the statement's";
  if (ds == nullptr) {
    // After an error in the procedure statement its table may be missing for that reason alone;
    // the statement is dropped without a second message.
    if (head_failed && F.table_slot < 0) return false;
    std::string n = first.text;
    msg(7, static_cast<int>(n.size()), n.c_str(), first.line, first.column, table_what);
    return fail();
  }
  const std::vector<ParseVariable> *vars = variables_of(ds, first);
  if (vars == nullptr) return false;
  auto unknown = [&](const Token &t, const std::string &name) {
    msg(6, static_cast<int>(name.size()), name.c_str(), t.line, t.column, what.c_str());
    return fail();
  };
  auto lookup = [&](const Token &t, const std::string &name, int *idx) {
    if (name.size() > static_cast<size_t>(kMaxName)) {
      msg(10, static_cast<int>(name.size()), name.c_str(), t.line, t.column, kMaxName);
      return fail();
    }
    *idx = find_var(*vars, name);
    if (*idx < 0) return unknown(t, name);
    return true;
  };
  auto push = [&](int idx) {
    if (static_cast<int64_t>(out->size()) >= kMaxListElements) return false;
    out->push_back(idx + 1);
    return true;
  };
  size_t before = out->size();
  while (true) {
    const Token t = peek();
    if (t.cls == VEK_TK_NLIT) {
      next();
      int idx;
      if (!lookup(t, t.text, &idx)) return false;
      push(idx);
    } else if (t.cls == VEK_TK_NAME && (out->size() == before || !is_special(1, "="))) {
      std::string u = upper(t.text);
      if (!single && (u == "_NUMERIC_" || u == "_CHARACTER_" || u == "_CHAR_" || u == "_ALL_")) {
        next();
        for (size_t k = 0; k < vars->size(); ++k) {
          bool take = u == "_ALL_" || ((*vars)[k].numeric == (u == "_NUMERIC_"));
          if (take && !push(static_cast<int>(k))) break;
        }
      } else if (!single && is_special(1, ":")) {
        next();
        next();
        size_t n0 = out->size();
        find_var(*vars, "");  // fills the upper-case names
        for (size_t k = 0; k < vars->size(); ++k)
          if (upper_names[vars][k].compare(0, u.size(), u) == 0 && !push(static_cast<int>(k))) break;
        if (out->size() == n0) return unknown(t, t.text + ":");
      } else if (!single && is_special(1, "-")) {
        next();
        next();
        if (is_special(0, "-")) {
          // Positional range a--d.
          next();
          const Token e = peek();
          if (e.cls != VEK_TK_NAME && e.cls != VEK_TK_NLIT) return syntax("a variable name");
          next();
          int a, b;
          if (!lookup(t, t.text, &a) || !lookup(e, e.text, &b)) return false;
          if (a > b) {
            std::string s = t.text + "--" + e.text;
            msg(11, t.line, t.column, static_cast<int>(s.size()), s.c_str(), "the first variable comes after the last");
            return fail();
          }
          for (int k = a; k <= b; ++k) push(k);
        } else if (is_name(0)) {
          const Token m = next();
          std::string mu = upper(m.text);
          if ((mu == "NUMERIC" || mu == "CHARACTER" || mu == "CHAR") && is_special(0, "-")) {
            next();
            const Token e = peek();
            if (e.cls != VEK_TK_NAME && e.cls != VEK_TK_NLIT) return syntax("a variable name");
            next();
            int a, b;
            if (!lookup(t, t.text, &a) || !lookup(e, e.text, &b)) return false;
            if (a > b) {
              std::string s = t.text + "-" + m.text + "-" + e.text;
              msg(11, t.line, t.column, static_cast<int>(s.size()), s.c_str(), "the first variable comes after the last");
              return fail();
            }
            bool num = mu == "NUMERIC";
            for (int k = a; k <= b; ++k)
              if ((*vars)[static_cast<size_t>(k)].numeric == num) push(k);
          } else {
            // Numbered range x1-x5.
            std::string pa, da, pb, db;
            std::string s = t.text + "-" + m.text;
            if (!split_numbered(t.text, &pa, &da) || !split_numbered(m.text, &pb, &db) || upper(pa) != upper(pb)) {
              msg(11, t.line, t.column, static_cast<int>(s.size()), s.c_str(),
                  "a numbered range needs two names with the same prefix and trailing numbers");
              return fail();
            }
            if (da.size() > 9 || db.size() > 9) {
              msg(11, t.line, t.column, static_cast<int>(s.size()), s.c_str(), "the numbers of the range are too large");
              return fail();
            }
            long a = std::stol(da), b = std::stol(db);
            if (a > b || b - a >= kMaxListElements) {
              msg(11, t.line, t.column, static_cast<int>(s.size()), s.c_str(),
                  a > b ? "the first number is larger than the last" : "the range is too long");
              return fail();
            }
            size_t width = da.size() > 1 && da[0] == '0' ? da.size() : 0;
            for (long k = a; k <= b; ++k) {
              std::string num = std::to_string(k);
              while (num.size() < width) num = "0" + num;
              int idx;
              if (!lookup(t, pa + num, &idx)) return false;
              push(idx);
            }
          }
        } else {
          return syntax("a variable name or \"-\"");
        }
      } else {
        next();
        int idx;
        if (!lookup(t, t.text, &idx)) return false;
        push(idx);
      }
    } else {
      break;
    }
    if (static_cast<int64_t>(out->size()) >= kMaxListElements) {
      msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
      return fail();
    }
    if (mode != 0) break;
  }
  if (out->size() == before) return syntax(single ? "a variable name" : "a list of variables");
  return true;
}

bool Run::nodelist(const std::string &what, std::vector<int32_t> *out) {
  bool paren = false;
  if (is_special(0, "(")) {
    next();
    paren = true;
  }
  auto integer = [&](int64_t *v) {
    const Token t = peek();
    double sign = 1;
    if (is_special(0, "-") || is_special(0, "+")) {
      sign = t.text == "-" ? -1 : 1;
      next();
    }
    const Token u = peek();
    if (u.cls != VEK_TK_INT || u.value > 2147483647.0) return syntax("an integer node number");
    next();
    *v = static_cast<int64_t>(sign * u.value);
    return true;
  };
  size_t before = out->size();
  while (true) {
    if (paren && is_special(0, ")")) {
      next();
      break;
    }
    if (is_special(0, ",") && out->size() > before) {
      next();
      continue;
    }
    if (!numeric_at(0)) {
      if (paren) return syntax("a node number or \")\"");
      break;
    }
    const Token t = peek();
    int64_t a = 0;
    if (!integer(&a)) return false;
    int64_t b = a, step = 1;
    bool range = false;
    if (is_word(0, "TO")) {
      next();
      if (!integer(&b)) return false;
      range = true;
      if (is_word(0, "BY")) {
        next();
        if (!integer(&step)) return false;
      } else if (b < a) {
        step = -1;
      }
    }
    if (range && (step == 0 || (b - a) / step < 0)) {
      msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(),
          step == 0 ? "the step after BY is 0" : "the step after BY goes away from the end of the range");
      return fail();
    }
    int64_t count = (b - a) / step + 1;
    if (static_cast<int64_t>(out->size()) + count > kMaxListElements) {
      msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
      return fail();
    }
    for (int64_t k = 0; k < count; ++k) out->push_back(static_cast<int32_t>(a + k * step));
  }
  if (out->size() == before) return syntax("a list of node numbers");
  (void)what;
  return true;
}

// Model effects: names, crossings a*b, nesting a(b c), the bar a|b|c with @n, variable ranges
// and the special lists.  Each effect is kept as its text: the names joined by "*", a nesting
// list in parentheses.
const VekGrmOption *find_option(const Grammar &g, int first, int count, const std::string &u, int *index);

// Options in parentheses after the name at `place` of a list (VEK_MODE_PER_NAME_OPTIONS).
bool Run::name_options(Pending &p, int place) {
  const VekGrmPart *slash = nullptr;
  for (int k = 0; current != nullptr && k < current->part_count && slash == nullptr; ++k)
    if (g.parts[current->first_part + k].slash_count > 0) slash = &g.parts[current->first_part + k];
  std::string stmt = current != nullptr ? first_name(current->names) : std::string();
  next();  // "("
  auto append = [&](int slot, uint8_t kind) -> SlotVal & {
    SlotVal &s = p.slots[slot];
    if (s.kind != kind) s = SlotVal(), s.kind = kind;
    return s;
  };
  while (!is_special(0, ")")) {
    const Token t = peek();
    if (t.cls != VEK_TK_NAME) return syntax("an option or \")\"");
    int index = -1;
    const VekGrmOption *O = slash != nullptr ? find_option(g, slash->slash_first, slash->slash_count, upper(t.text), &index) : nullptr;
    if (O == nullptr) {
      msg(3, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, stmt.c_str());
      return fail();
    }
    const std::string what = first_name(O->names);
    next();
    if (O->equals != VEK_EQ_NONE) {
      if (!is_special(0, "=")) return syntax("\"=\"");
      next();
    }
    const VekGrmForm *F = nullptr;
    bool hasText = false;
    for (int f = 0; f < O->form_count; ++f) {
      const VekGrmForm &G = g.forms[O->first_form + f];
      hasText = hasText || G.kind == VEK_VK_TEXT;
      if (F == nullptr && accepts(G)) F = &G;
    }
    if (F == nullptr || F->slot2 <= 0 || F->slot3 <= 0) {
      const Token v = peek();
      msg(5, static_cast<int>(v.raw.size()), v.raw.c_str(), v.line, v.column, what.c_str(),
          F == nullptr ? "a value of the option" : "a value that applies to all variables (after \"/\")");
      return fail();
    }
    double value = 0;
    std::string text;
    if (F->kind == VEK_VK_TEXT) {
      const Token v = next();
      text = v.text;
      if (F->max_length > 0 && static_cast<int>(text.size()) > F->max_length) {
        msg(10, static_cast<int>(v.raw.size()), v.raw.c_str(), v.line, v.column, static_cast<int>(F->max_length));
        return fail();
      }
      value = -3;
    } else if (F->kind == VEK_VK_KEYWORD) {
      const std::string u = upper(next().text);
      for (int k = 0; k < F->keyword_count; ++k)
        if (keyword_matches(g.kws[F->first_keyword + k].text, u)) value = g.kws[F->first_keyword + k].code;
    } else if (F->kind == VEK_VK_INTEGER || F->kind == VEK_VK_NUMBER) {
      if (!read_number(*F, what, F->kind == VEK_VK_INTEGER, &value)) return false;
    } else {
      return syntax("a value of the option");
    }
    append(F->slot2, VEK_SLOT_NUMLIST).nums.push_back(value);
    append(F->slot3, VEK_SLOT_NUMLIST).nums.push_back(place);
    if (hasText) append(F->slot2 + 1, VEK_SLOT_NAMELIST).names.push_back(text);
  }
  next();  // ")"
  return true;
}

bool Run::effects(Pending &p, const VekGrmForm &F, std::vector<std::string> *out) {
  VekDataSet *ds = table_for(p, F);
  const std::vector<ParseVariable> *vars = nullptr;
  if (ds != nullptr) {
    vars = variables_of(ds, peek());
    if (vars == nullptr) return false;
  }
  // One factor: a variable name (checked when a table is known) with an optional nesting list.
  auto name_of = [&](const Token &t, std::string *n) {
    if (vars != nullptr) {
      int k = find_var(*vars, t.text);
      if (k < 0) {
        msg(6, static_cast<int>(t.text.size()), t.text.c_str(), t.line, t.column, "the MODEL effects");
        return fail();
      }
      *n = (*vars)[static_cast<size_t>(k)].name;
    } else {
      *n = t.text;
    }
    return true;
  };
  size_t before = out->size();
  while (true) {
    const Token t = peek();
    if (!((t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT)) break;
    // Ranges and special lists give single-variable effects.
    if (t.cls == VEK_TK_NAME && (is_special(1, "-") || is_special(1, ":") || upper(t.text) == "_NUMERIC_" ||
                                 upper(t.text) == "_CHARACTER_" || upper(t.text) == "_CHAR_" || upper(t.text) == "_ALL_")) {
      if (vars == nullptr) {
        msg(7, static_cast<int>(t.text.size()), t.text.c_str(), t.line, t.column, "DATA=");
        return fail();
      }
      std::vector<int32_t> idx;
      if (!varlist(p, F, "the MODEL effects", 2, &idx)) return false;
      for (int32_t k : idx) out->push_back((*vars)[static_cast<size_t>(k - 1)].name);
      continue;
    }
    // A bar chain or a crossing.
    std::vector<std::vector<std::string>> terms;  // factors of each bar term
    int order = 0;
    while (true) {
      std::vector<std::string> factors;
      while (true) {
        const Token f = peek();
        if (f.cls != VEK_TK_NAME && f.cls != VEK_TK_NLIT) return syntax("a variable name");
        next();
        std::string n;
        if (!name_of(f, &n)) return false;
        if (F.mode == VEK_MODE_PER_NAME_OPTIONS && is_special(0, "(") && peek(1).cls == VEK_TK_NAME &&
            (is_special(2, "=") || is_special(2, ")"))) {
          if (!name_options(p, static_cast<int>(out->size()) + 1)) return false;
        } else if (is_special(0, "(")) {
          next();
          std::string nest;
          while (!is_special(0, ")")) {
            const Token q = peek();
            if (q.cls != VEK_TK_NAME && q.cls != VEK_TK_NLIT) return syntax("a variable name or \")\"");
            next();
            std::string qn;
            if (!name_of(q, &qn)) return false;
            nest += (nest.empty() ? "" : " ") + qn;
          }
          next();
          if (nest.empty()) return syntax("a variable name");
          n += "(" + nest + ")";
        }
        factors.push_back(n);
        if (!is_special(0, "*")) break;
        next();
      }
      terms.push_back(factors);
      if (!is_special(0, "|")) break;
      next();
    }
    if (is_special(0, "@")) {
      next();
      const Token o = peek();
      if (o.cls != VEK_TK_INT || o.value < 1 || o.value > 100) return syntax("an integer from 1 to 100");
      next();
      order = static_cast<int>(o.value);
    }
    if (terms.size() == 1) {
      std::string e;
      for (auto &f : terms[0]) e += (e.empty() ? "" : "*") + f;
      out->push_back(e);
    } else {
      // a|b|c: every crossing of the terms, in the order a b a*b c a*c b*c a*b*c.
      std::vector<std::vector<std::string>> acc;
      for (auto &term : terms) {
        size_t n0 = acc.size();
        acc.push_back(term);
        for (size_t k = 0; k < n0; ++k) {
          std::vector<std::string> c = acc[k];
          c.insert(c.end(), term.begin(), term.end());
          acc.push_back(c);
        }
        if (static_cast<int64_t>(acc.size()) > kMaxEffects) {
          msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
          return fail();
        }
      }
      for (auto &c : acc) {
        if (order > 0 && static_cast<int>(c.size()) > order) continue;
        if (static_cast<int64_t>(out->size()) >= kMaxEffects) {
          msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
          return fail();
        }
        std::string e;
        for (auto &f : c) e += (e.empty() ? "" : "*") + f;
        out->push_back(e);
      }
    }
  }
  if (out->size() == before) return syntax("a list of effects");
  return true;
}

bool Run::form(Pending &p, const VekGrmForm &F, const std::string &what) {
  if (F.flag > 0) p.flags.insert(F.flag);
  switch (F.kind) {
    case VEK_VK_NONE:
      return true;
    case VEK_VK_CONST: {
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_NUMBER;
      s.number = F.low;
      return true;
    }
    case VEK_VK_INTEGER:
    case VEK_VK_NUMBER: {
      double v;
      if (!read_number(F, what, F.kind == VEK_VK_INTEGER, &v)) return false;
      if (F.slot > 0) {
        SlotVal &s = p.slots[F.slot];
        s = SlotVal();
        s.kind = VEK_SLOT_NUMBER;
        s.number = v;
      }
      // A second slot takes an optional integer after the number ("ABSFCONV=1e-6 3").
      if (F.slot2 > 0 && numeric_at(0) && !is_special(1, "=")) {
        const Token t = peek();
        const double n = t.value;
        if (t.cls != VEK_TK_INT || !(n >= 1 && n <= 2147483647.0)) {
          msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(), "a count of at least 1");
          return fail();
        }
        next();
        SlotVal &s = p.slots[F.slot2];
        s = SlotVal();
        s.kind = VEK_SLOT_NUMBER;
        s.number = n;
      }
      return true;
    }
    case VEK_VK_KEYWORD:
    case VEK_VK_KEYWORDS: {
      int taken = 0;
      while (peek().cls == VEK_TK_NAME && !is_special(1, "=")) {
        std::string u = upper(peek().text);
        const VekGrmKeyword *hit = nullptr;
        for (int k = 0; k < F.keyword_count && hit == nullptr; ++k)
          if (keyword_matches(g.kws[F.first_keyword + k].text, u)) hit = &g.kws[F.first_keyword + k];
        if (hit == nullptr) break;
        next();
        ++taken;
        if (hit->flag > 0) p.flags.insert(hit->flag);
        if (F.slot > 0) {
          SlotVal &s = p.slots[F.slot];
          s = SlotVal();
          s.kind = VEK_SLOT_NUMBER;
          s.number = hit->code;
        }
        if (F.kind == VEK_VK_KEYWORD) break;
      }
      if (taken == 0) {
        const Token t = peek();
        std::string e = expected_of(g, F);
        msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(), e.c_str());
        return fail();
      }
      return true;
    }
    case VEK_VK_PUNCT: {
      const Token t = peek();
      const VekGrmKeyword *hit = nullptr;
      for (int k = 0; k < F.keyword_count && hit == nullptr; ++k)
        if (t.cls == VEK_TK_SPECIAL && t.text == g.kws[F.first_keyword + k].text) hit = &g.kws[F.first_keyword + k];
      if (hit == nullptr) return syntax(expected_of(g, F).c_str());
      next();
      if (hit->flag > 0) p.flags.insert(hit->flag);
      if (F.slot > 0) {
        SlotVal &s = p.slots[F.slot];
        s = SlotVal();
        s.kind = VEK_SLOT_NUMBER;
        s.number = hit->code;
      }
      return true;
    }
    case VEK_VK_TABLE:
      return table(p, F, what);
    case VEK_VK_NAME:
    case VEK_VK_NAME2:
    case VEK_VK_TEXT:
    case VEK_VK_FORMAT: {
      const Token t = next();
      std::string text = t.text;
      if (F.kind == VEK_VK_FORMAT) text = t.raw;
      int maxlen = F.max_length > 0 ? F.max_length : (F.kind == VEK_VK_TEXT ? 32767 : kMaxName);
      if (F.kind == VEK_VK_NAME2) {
        int parts[2];
        int levels = 0;
        VekNamePart np[4];
        parts[0] = host_znamdiv(text.c_str(), static_cast<int>(text.size()), 0, np, &levels);
        if (parts[0] != 0 || levels > 2) {
          msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(),
              "a name of one or two levels");
          return fail();
        }
        maxlen = 2 * kMaxName + 1;
      }
      if (static_cast<int>(text.size()) > maxlen) {
        msg(10, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, maxlen);
        return fail();
      }
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = F.kind == VEK_VK_TEXT ? VEK_SLOT_TEXT : VEK_SLOT_NAME;
      s.text = text;
      return true;
    }
    case VEK_VK_FILE: {
      const Token t = next();
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.text = t.text;
      if (t.cls == VEK_TK_QS) {
        if (t.text.empty()) {
          msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(), "a path");
          return fail();
        }
        s.kind = VEK_SLOT_TEXT;
        s.form = VEK_FORM_PATH;
      } else {
        if (t.text.size() > 8) {
          msg(10, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, 8);
          return fail();
        }
        s.kind = VEK_SLOT_NAME;
        s.form = VEK_FORM_FILEREF;
      }
      return true;
    }
    case VEK_VK_CATALOG: {
      const Token t = next();
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_CATNAME;
      int levels = 0;
      if (host_znamdiv(t.text.c_str(), static_cast<int>(t.text.size()), 0, s.cat.part, &levels) != 0) {
        msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(),
            "a catalog entry name of at most four levels");
        return fail();
      }
      s.levels = levels;
      for (int k = 4; k < 6; ++k) std::memset(s.cat.part[k].text, ' ', 32);
      if (is_special(0, "(")) {
        next();
        while (!is_special(0, ")")) {
          int part = is_word(0, "READ") ? 4 : is_word(0, "PROTECT") ? 5 : 0;
          if (part == 0) return syntax("READ=, PROTECT= or \")\"");
          next();
          if (is_special(0, "=")) next();
          const Token v = peek();
          if (v.cls != VEK_TK_NAME && v.cls != VEK_TK_QS) return syntax("a password");
          mask_next = true;
          next();
          if (v.text.empty() || v.text.size() > 32) {
            msg(5, 8, "********", v.line, v.column, what.c_str(), "a password of 1 to 32 characters");
            return fail();
          }
          s.cat.part[part].length = static_cast<uint16_t>(v.text.size());
          std::memcpy(s.cat.part[part].text, v.text.data(), v.text.size());
          if (is_special(0, ",")) next();
        }
        next();
      }
      return true;
    }
    case VEK_VK_VARLIST:
    case VEK_VK_VAR: {
      std::vector<int32_t> list;
      if (!varlist(p, F, what, F.kind == VEK_VK_VAR ? 1 : 0, &list)) return false;
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_INTLIST;
      s.ints = std::move(list);
      return true;
    }
    case VEK_VK_NODELIST: {
      std::vector<int32_t> list;
      if (!nodelist(what, &list)) return false;
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_INTLIST;
      s.ints = std::move(list);
      return true;
    }
    case VEK_VK_NUMLIST: {
      std::vector<double> list;
      while (numeric_at(0) || (is_special(0, ",") && !list.empty())) {
        if (is_special(0, ",")) {
          next();
          continue;
        }
        double v;
        if (!read_number(F, what, false, &v)) return false;
        list.push_back(v);
        if (static_cast<int64_t>(list.size()) > kMaxListElements) return syntax("a shorter list");
      }
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_NUMLIST;
      s.nums = std::move(list);
      return true;
    }
    case VEK_VK_RULEVALUES: {
      SlotVal numbers, items, classes;
      numbers.kind = VEK_SLOT_NUMLIST;
      items.kind = VEK_SLOT_NAMELIST;
      classes.kind = VEK_SLOT_INTLIST;
      while (numeric_at(0) || peek().cls == VEK_TK_QS || is_special(0, ",")) {
        if (is_special(0, ",")) {
          next();
          items.names.push_back(",");
          classes.ints.push_back(VEK_RV_COMMA);
        } else if (peek().cls == VEK_TK_QS) {
          const Token t = next();
          if (t.text.size() > 255) {
            msg(10, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, 255);
            return fail();
          }
          items.names.push_back(t.text);
          classes.ints.push_back(VEK_RV_TEXT);
        } else {
          // The item's text as written, a sign included.
          const bool sign = is_special(0, "-") || is_special(0, "+");
          const std::string text = sign ? peek().raw + peek(1).raw : peek().raw;
          double v;
          VekGrmForm open = F;
          open.range = VEK_RANGE_NONE;
          if (!read_number(open, what, false, &v)) return false;
          numbers.nums.push_back(v);
          items.names.push_back(text);
          classes.ints.push_back(VEK_RV_NUMBER);
        }
        if (static_cast<int64_t>(classes.ints.size()) > kMaxListElements) return syntax("a shorter list");
      }
      p.slots[F.slot] = std::move(numbers);
      if (F.slot2 > 0) p.slots[F.slot2] = std::move(items);
      if (F.slot3 > 0) p.slots[F.slot3] = std::move(classes);
      return true;
    }
    case VEK_VK_COST: {
      SlotVal entries, names, numbers;
      entries.kind = VEK_SLOT_INTLIST;
      names.kind = VEK_SLOT_NAMELIST;
      numbers.kind = VEK_SLOT_NUMLIST;
      while (true) {
        const Token t = peek();
        if ((t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT) {
          next();
          if (t.text.size() > static_cast<size_t>(kMaxName)) {
            msg(10, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, kMaxName);
            return fail();
          }
          entries.ints.push_back(-1);
          names.names.push_back(t.text);
        } else if (numeric_at(0)) {
          double v;
          VekGrmForm open = F;
          open.range = VEK_RANGE_NONE;
          if (!read_number(open, what, false, &v)) return false;
          entries.ints.push_back(static_cast<int32_t>(numbers.nums.size()));
          numbers.nums.push_back(v);
        } else {
          break;
        }
        if (static_cast<int64_t>(entries.ints.size()) > kMaxListElements) return syntax("a shorter list");
      }
      if (entries.ints.empty()) return syntax("variable names or numbers");
      p.slots[F.slot] = std::move(entries);
      if (F.slot2 > 0) p.slots[F.slot2] = std::move(names);
      if (F.slot3 > 0) p.slots[F.slot3] = std::move(numbers);
      return true;
    }
    case VEK_VK_PAIRS: {
      SlotVal levels, probs;
      levels.kind = VEK_SLOT_NAMELIST;
      probs.kind = VEK_SLOT_NUMLIST;
      while (is_special(1, "=") && (peek().cls == VEK_TK_NAME || peek().cls == VEK_TK_QS || peek().cls == VEK_TK_NLIT ||
                                    numeric_cls(peek().cls))) {
        const Token t = next();
        std::string level = t.cls == VEK_TK_NAME || t.cls == VEK_TK_QS || t.cls == VEK_TK_NLIT ? t.text : t.raw;
        if (level.size() > 255) {
          msg(10, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, 255);
          return fail();
        }
        next();  // "="
        double v;
        if (!read_number(F, what, false, &v)) return false;
        levels.names.push_back(level);
        probs.nums.push_back(v);
        if (static_cast<int64_t>(levels.names.size()) > kMaxListElements) return syntax("a shorter list");
      }
      if (levels.names.empty()) return syntax("level = probability pairs");
      p.slots[F.slot] = std::move(levels);
      if (F.slot2 > 0) p.slots[F.slot2] = std::move(probs);
      return true;
    }
    case VEK_VK_EFFECTS: {
      std::vector<std::string> list;
      if (!effects(p, F, &list)) return false;
      for (auto &e : list)
        if (e.size() > 255) {
          const Token t = peek();
          msg(10, static_cast<int>(e.size()), e.c_str(), t.line, t.column, 255);
          return fail();
        }
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_EFFECTS;
      s.names = std::move(list);
      return true;
    }
    case VEK_VK_NAMES: {
      next();
      std::vector<std::string> list;
      while (!is_special(0, ")")) {
        if (is_special(0, ",") && !list.empty()) {
          next();
          continue;
        }
        // "[", "]" and "*" group and pair the names of a list (IMPORTANCE's VAR=); the statement
        // that reads the list judges them.
        if (is_special(0, "[") || is_special(0, "]") || is_special(0, "*")) {
          list.push_back(peek().text);
          next();
          continue;
        }
        const Token t = peek();
        if (t.cls != VEK_TK_NAME && t.cls != VEK_TK_NLIT) return syntax("a name or \")\"");
        next();
        if (t.text.size() > static_cast<size_t>(kMaxName)) {
          msg(10, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, kMaxName);
          return fail();
        }
        list.push_back(t.text);
        if (static_cast<int64_t>(list.size()) > kMaxListElements) return syntax("a shorter list");
      }
      next();
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_NAMELIST;
      s.names = std::move(list);
      return true;
    }
    default:
      return syntax("a value");
  }
}

// ----- options and parts -------------------------------------------------------------------------
bool Run::option(Pending &p, const VekGrmOption &O) {
  next();  // the option's keyword
  std::string what = first_name(O.names);
  if (O.equals == VEK_EQ_REQUIRED) {
    if (!is_special(0, "=")) return syntax("\"=\"");
    next();
  } else if (O.equals == VEK_EQ_OPTIONAL && is_special(0, "=")) {
    next();
  }
  if (O.flag > 0) p.flags.insert(O.flag);
  if (O.form_count == 0) return true;
  for (int f = 0; f < O.form_count; ++f) {
    const VekGrmForm &F = g.forms[O.first_form + f];
    if (!accepts(F)) continue;
    // A form with no slot of its own is given per name only (in parentheses after the name).
    if (F.slot == 0 && F.slot2 > 0 && F.kind != VEK_VK_COST && F.kind != VEK_VK_PAIRS) {
      const Token t = peek();
      msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(),
          "a value that applies to all variables; this one is given per variable, in parentheses after it");
      return fail();
    }
    return form(p, F, what);
  }
  const Token t = peek();
  std::string e;
  for (int f = 0; f < O.form_count; ++f) e += (f ? " or " : "") + expected_of(g, g.forms[O.first_form + f]);
  if (t.cls == VEK_TK_NAME && O.form_count > 0 && (g.forms[O.first_form].kind == VEK_VK_KEYWORD ||
                                                   g.forms[O.first_form].kind == VEK_VK_KEYWORDS) && !is_special(1, "=")) {
    msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what.c_str(), e.c_str());
    return fail();
  }
  return syntax(e.c_str());
}

const VekGrmOption *find_option(const Grammar &g, int first, int count, const std::string &u, int *index) {
  for (int o = first; o < first + count; ++o)
    if (keyword_matches(g.opts[o].names, u)) {
      if (index) *index = o;
      return &g.opts[o];
    }
  return nullptr;
}

bool Run::part_value(Pending &p, const VekGrmPart &P, const char *what) {
  for (int f = 0; f < P.form_count; ++f) {
    const VekGrmForm &F = g.forms[P.first_form + f];
    if (F.kind == VEK_VK_NONE || F.kind == VEK_VK_CONST) continue;
    if (accepts(F)) return form(p, F, what);
  }
  if (P.optional) return true;
  const Token t = peek();
  std::string e;
  for (int f = 0; f < P.form_count; ++f) e += (f ? " or " : "") + expected_of(g, g.forms[P.first_form + f]);
  if (t.cls == VEK_TK_NAME && !is_special(1, "=") && P.form_count > 0 &&
      (g.forms[P.first_form].kind == VEK_VK_KEYWORD || g.forms[P.first_form].kind == VEK_VK_KEYWORDS)) {
    msg(5, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, what, e.c_str());
    return fail();
  }
  return syntax(e.c_str());
}

bool Run::part_options(Pending &p, const VekGrmPart &P, const VekGrmStatement &S, bool required) {
  bool slash = false;
  int must = -1;
  int given = 0;
  std::set<int> seen;  // options given so far
  std::string stmt = statement_name(S);
  while (true) {
    if (required && given == 1) return true;
    const Token t = peek();
    if (t.cls == VEK_TK_END || t.cls == VEK_TK_EOF) {
      if (must >= 0) {
        std::string m = first_name(g.opts[must].names);
        msg(12, stmt.c_str(), t.line, t.column, ("the option " + m + " at this place").c_str());
        return fail();
      }
      if (required && given == 0) {
        std::string e;
        for (int o = P.first_option; o < P.first_option + P.option_count; ++o) e += (e.empty() ? "" : " or ") + first_name(g.opts[o].names) + "=";
        msg(12, stmt.c_str(), p.line, p.column, e.c_str());
        return fail();
      }
      return true;
    }
    if (t.cls == VEK_TK_SPECIAL && t.text == "/" && P.slash_count > 0 && !required) {
      next();
      slash = true;
      continue;
    }
    // Options without options after "/", followed by a value part: "/" ends the options and
    // the values follow (SETRULE node=4 var=x / 3 5).
    if (t.cls == VEK_TK_SPECIAL && t.text == "/" && P.slash_count == 0 && !required && !slash &&
        &P < &g.parts[S.first_part + S.part_count - 1] && (&P + 1)->kind == VEK_PART_VALUE) {
      next();
      return true;
    }
    if (P.option_count == 0 && !slash) return syntax("\"/\" or \";\"");
    if (t.cls != VEK_TK_NAME) return syntax(slash || P.slash_count == 0 ? "an option or \";\"" : "an option, \"/\" or \";\"");
    std::string u = upper(t.text);
    int index = -1;
    const VekGrmOption *O = nullptr;
    if (slash) O = find_option(g, P.slash_first, P.slash_count, u, &index);
    if (O == nullptr) O = find_option(g, P.first_option, P.option_count, u, &index);
    if (must >= 0 && index != must) {
      std::string m = first_name(g.opts[must].names);
      return syntax(("the option " + m).c_str());
    }
    if (O == nullptr) {
      if (required) {
        std::string e;
        for (int o = P.first_option; o < P.first_option + P.option_count; ++o) e += (e.empty() ? "" : " or ") + first_name(g.opts[o].names) + "=";
        return syntax(e.c_str());
      }
      msg(3, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column, stmt.c_str());
      return fail();
    }
    // The same option again in one statement: the last value is used, and the user is told.
    if (!seen.insert(index).second)
      msg(17, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column,
          (p.stmt != head_stmt ? p.keyword : stmt).c_str());
    if (!option(p, *O)) return false;
    ++given;
    must = O->must_follow > 0 ? O->must_follow - 1 : -1;
  }
}

bool Run::statement(Pending &p, const VekGrmStatement &S) {
  std::string what = statement_name(S);
  current = &S;
  for (int k = 0; k < S.part_count; ++k) {
    const VekGrmPart &P = g.parts[S.first_part + k];
    if (p.stmt != head_stmt) what = p.keyword;
    bool ok = P.kind == VEK_PART_VALUE ? part_value(p, P, what.c_str())
                                       : part_options(p, P, S, P.kind == VEK_PART_REQUIRED);
    if (!ok) return false;
  }
  if (!at_end()) return syntax("\";\"");
  if (p.stmt != head_stmt && (S.properties & VEK_STMT_INTO_HEAD)) {
    // A statement that continues the head record fills its slots once: a second TARGET or FREQ
    // would replace the first one's variable.
    for (const auto &kv : p.slots) {
      auto it = head_filled.find(kv.first);
      if (it == head_filled.end()) continue;
      msg(16, p.keyword.c_str(), p.line, p.column, it->second.keyword.c_str(), it->second.line, it->second.column);
      return fail();
    }
    for (const auto &kv : p.slots) head_filled[kv.first] = HeadFill{p.keyword, p.line, p.column};
  }
  if (S.end_table_mode != 0) {
    auto it = p.slots.find(S.end_table_slot);
    if (it == p.slots.end() || it->second.kind != VEK_SLOT_TABLE) {
      std::string name = g_ops.default_name ? g_ops.default_name() : std::string();
      std::string err;
      VekDataSet *ds = name.empty() || !g_ops.open ? nullptr : g_ops.open(name, "", S.end_table_mode, &err);
      if (ds == nullptr) {
        const Token t = peek();
        if (err.empty()) err = "the data-set services are not available.";
        msg(8, static_cast<int>(name.size()), name.c_str(), t.line, t.column, err.c_str());
        return fail();
      }
      p.opened.push_back(ds);
      table_names[ds] = name;
      SlotVal &s = p.slots[S.end_table_slot];
      s = SlotVal();
      s.kind = VEK_SLOT_TABLE;
      s.table = ds;
      s.text = name;
    }
  }
  return true;
}

// ----- records ------------------------------------------------------------------------------------
void *Run::name_chain(const std::vector<std::string> &names) {
  if (names.empty()) return nullptr;
  unsigned char *first = nullptr, *prev = nullptr;
  size_t k = 0;
  while (k < names.size()) {
    size_t end = k, bytes = 20;
    while (end < names.size() && end - k < 30000) bytes += 1 + names[end++].size();
    auto *b = static_cast<unsigned char *>(alloc(bytes));
    if (b == nullptr) return nullptr;
    uint16_t last = static_cast<uint16_t>(end - 1);
    std::memcpy(b + 18, &last, 2);
    unsigned char *q = b + 20;
    for (size_t j = k; j < end; ++j) {
      *q++ = static_cast<unsigned char>(names[j].size());
      std::memcpy(q, names[j].data(), names[j].size());
      q += names[j].size();
    }
    if (prev != nullptr) std::memcpy(prev + 8, &b, sizeof b);
    else first = b;
    prev = b;
    k = end;
  }
  return first;
}

bool Run::fill_slot(VekStmtRecord *r, int k, SlotVal &v) {
  VekSlot *s = vek_slot(r, k);
  if (s->kind == VEK_SLOT_TABLE && s->value.table != nullptr && s->value.table != v.table) {
    // Replaced by a later statement: the earlier table is closed.
    for (size_t j = 0; j < kept.size(); ++j)
      if (kept[j] == s->value.table) {
        close_table(kept[j]);
        kept.erase(kept.begin() + static_cast<long>(j));
        break;
      }
  }
  std::memset(s, 0, sizeof *s);
  auto text_copy = [&](const std::string &t) -> char * {
    auto *c = static_cast<char *>(alloc(t.size() + 1));
    if (c != nullptr) std::memcpy(c, t.data(), t.size());
    return c;
  };
  // A list of elements: its count in the slot and a copy of the elements behind the pointer.
  auto list_copy = [&](const auto &elements) -> bool {
    s->value.count = static_cast<int32_t>(elements.size());
    if (elements.empty()) return true;
    size_t bytes = elements.size() * sizeof elements[0];
    void *e = alloc(bytes);
    if (e == nullptr) return false;
    std::memcpy(e, elements.data(), bytes);
    s->ptr = e;
    return true;
  };
  s->kind = v.kind;
  s->form = v.form;
  switch (v.kind) {
    case VEK_SLOT_NUMBER:
      s->value.number = v.number;
      break;
    case VEK_SLOT_TEXT:
    case VEK_SLOT_NAME:
      if (v.form == VEK_FORM_FILEREF) {
        std::memset(s->value.inline8, ' ', 8);
        std::memcpy(s->value.inline8, v.text.data(), v.text.size() < 8 ? v.text.size() : 8);
      } else {
        s->value.length = static_cast<int32_t>(v.text.size());
      }
      if ((s->ptr = text_copy(v.text)) == nullptr) return false;
      break;
    case VEK_SLOT_INTLIST:
      if (!list_copy(v.ints)) return false;
      break;
    case VEK_SLOT_NUMLIST:
      if (!list_copy(v.nums)) return false;
      break;
    case VEK_SLOT_NAMELIST:
    case VEK_SLOT_EFFECTS:
      s->value.count = static_cast<int32_t>(v.names.size());
      s->ptr = name_chain(v.names);
      if (!v.names.empty() && s->ptr == nullptr) return false;
      break;
    case VEK_SLOT_TABLE:
      s->value.table = v.table;
      if ((s->ptr = text_copy(v.text)) == nullptr) return false;
      break;
    case VEK_SLOT_CATNAME: {
      s->value.count = v.levels;
      auto *c = static_cast<VekCatalogName *>(alloc(sizeof(VekCatalogName)));
      if (c == nullptr) return false;
      *c = v.cat;
      s->ptr = c;
      break;
    }
    default:
      break;
  }
  if (flags & VEK_PARSE_TRACE_SEM)
    write_line(Channel::Log, "SEM: " + std::string(r->keyword, 8) + " slot " + std::to_string(k) + " kind " +
                                 std::to_string(v.kind) + (v.kind == VEK_SLOT_NUMBER ? " value " + number_text(v.number) : ""));
  return true;
}

// A head statement with several procedure names may flag the name given: the names after the
// first set flags name_flag (reserved2[0]), name_flag + 1, ... in their order.
void Run::head_name_flag(const VekGrmStatement &S, const std::string &proc_upper, Pending *p) {
  const int first = S.reserved2[0];
  if (first <= 0 || S.names == nullptr) return;
  int k = 0;
  for (const char *q = S.names; *q != '\0'; ++k) {
    const char *e = q;
    while (*e != '\0' && *e != '|') ++e;
    if (keyword_matches(std::string(q, static_cast<size_t>(e - q)).c_str(), proc_upper)) {
      if (k > 0 && first + k - 1 < 8 * VEK_FLAG_BYTES) p->flags.insert(first + k - 1);
      return;
    }
    q = *e == '|' ? e + 1 : e;
  }
}

// A macro statement among the procedure's statements (%PUT, %LET) is carried out by the host when
// the parser reaches it, so that it sees what the statements before it left.
void Run::macro_statement() {
  flush_group();  // a group of chained statements is complete before the macro statement runs
  const Token first = peek();
  std::string text;
  while (!at_end()) {
    const Token t = next();
    if (!text.empty()) text.append(static_cast<size_t>(t.blanks > 0 ? t.blanks : 0), ' ');
    text += t.cls == VEK_TK_QS ? "'" + t.raw + "'" : t.raw;
  }
  if (peek().cls == VEK_TK_END) next();
  if (run_step_macro_statement(text, first.line, first.column) != 0) {
    msg(2, static_cast<int>(text.size()), text.c_str(), first.line, first.column);
    ++errors;
    statement_failed();
  }
}

// NLOPTION is no statement of any grammar: the parser hands it over by its name, as a record of
// three slots whose slot 2 holds its words ("NAME=value", or "NAME" alone) as a name list.
bool Run::handed_over_by_name(const std::string &word_upper) const { return word_upper == "NLOPTION"; }

bool Run::option_words_statement(const std::string &word_upper, int line, int column) {
  next();
  std::vector<std::string> words;
  bool bad = false;
  while (!at_end()) {
    const Token t = next();
    if (t.cls != VEK_TK_NAME) {
      bad = true;
      continue;
    }
    std::string w = upper(t.text);
    if (is_special(0, "=")) {
      next();
      const Token v = next();
      if (v.cls == VEK_TK_END || v.cls == VEK_TK_EOF || v.cls == VEK_TK_ERROR) {
        bad = true;
        break;
      }
      w += "=" + (v.cls == VEK_TK_QS ? v.text : v.raw);
    }
    words.push_back(w);
  }
  if (peek().cls == VEK_TK_END) next();
  if (bad) {
    msg(1, line, column, static_cast<int>(word_upper.size()), word_upper.c_str(), "NAME or NAME=value words");
    ++errors;
    statement_failed();
    return true;
  }
  auto *r = static_cast<VekStmtRecord *>(alloc(sizeof(VekStmtRecord)));
  if (r == nullptr) return false;
  constexpr int kSlots = 3;
  r->slots = static_cast<unsigned char *>(alloc(VEK_SLOT_SIZE * kSlots));
  if (r->slots == nullptr) return false;
  r->slot_count = kSlots;
  r->line = line;
  r->column = column;
  r->statement = -1;
  std::memset(r->keyword, ' ', 8);
  std::memcpy(r->keyword, word_upper.data(), word_upper.size() < 8 ? word_upper.size() : 8);
  if (!words.empty()) {
    VekSlot *s2 = vek_slot(r, 2);
    s2->kind = VEK_SLOT_NAMELIST;
    s2->value.count = static_cast<int32_t>(words.size());
    if ((s2->ptr = name_chain(words)) == nullptr) return false;
  }
  flush_group();
  deliver(r);
  return true;
}

bool Run::apply(Pending &p) {
  const VekGrmStatement &S = g.st[p.stmt];
  VekStmtRecord *r;
  bool fresh = !(S.properties & VEK_STMT_INTO_HEAD);
  if (fresh) {
    r = static_cast<VekStmtRecord *>(alloc(sizeof(VekStmtRecord)));
    if (r == nullptr) return false;
    r->slots = static_cast<unsigned char *>(alloc(VEK_SLOT_SIZE * static_cast<size_t>(S.slots)));
    if (r->slots == nullptr) return false;
    r->slot_count = S.slots;
    r->line = p.line;
    r->column = p.column;
    r->statement = p.stmt;
    std::memset(r->keyword, ' ', 8);
    std::memcpy(r->keyword, p.keyword.data(), p.keyword.size() < 8 ? p.keyword.size() : 8);
    if (S.kind != 0) {
      VekSlot *s1 = vek_slot(r, 1);
      s1->kind = VEK_SLOT_NUMBER;
      s1->value.number = S.kind;
    }
  } else {
    r = head;
    if (r == nullptr) return false;
  }
  for (auto &kv : p.slots)
    if (!fill_slot(r, kv.first, kv.second)) return false;
  for (int f : p.flags) r->flags[f / 8] |= static_cast<unsigned char>(0x80u >> (f % 8));
  for (auto &kv : p.slots)
    if (kv.second.kind == VEK_SLOT_TABLE) kept.push_back(kv.second.table);
  p.opened.clear();
  if (S.properties & VEK_STMT_HEAD) {
    head = r;
    std::memcpy(r->slots, &passthrough, 4);  // the head record's first word
  }
  if (!fresh) return true;
  if (S.properties & VEK_STMT_CHAINED) {
    group_last->next = r;
    group_last = r;
    return true;
  }
  flush_group();
  // A statement that others may follow waits for them before it is handed over.
  bool leader = false;
  for (int s = 0; s < g.n.statements; ++s)
    if ((g.st[s].properties & VEK_STMT_CHAINED) && g.st[s].follows - 1 == p.stmt) leader = true;
  if (leader) {
    group = group_last = r;
    group_stmt = p.stmt;
  } else {
    deliver(r);
  }
  return true;
}

int Run::parse() {
  for (int s = 0; s < g.n.statements; ++s)
    if (g.st[s].properties & VEK_STMT_HEAD) head_stmt = s;
  bool first = true;
  while ((peek().cls != VEK_TK_EOF || (first && head_stmt >= 0)) && !nomem) {
    const Token t = peek();
    if (t.cls == VEK_TK_END && !first) {
      next();
      continue;
    }
    Pending p;
    p.line = t.line;
    p.column = t.column;
    if (first && head_stmt >= 0) {
      first = false;
      p.stmt = head_stmt;
      p.keyword = "PROC";
      if (proc_line > 0) {  // the head record stands where "PROC" does, not at its first option
        p.line = proc_line;
        p.column = proc_column;
      }
      if (!proc.empty() && !keyword_matches(g.st[head_stmt].names, upper(proc))) {
        msg(14, proc.c_str());
        ++errors;
        head_failed = true;
        skip_statement();
        statement_failed();
        continue;
      }
      head_name_flag(g.st[head_stmt], upper(proc), &p);
    } else {
      first = false;
      if (t.cls == VEK_TK_SPECIAL && t.text == "%") {
        macro_statement();
        continue;
      }
      if (t.cls == VEK_TK_ERROR || t.cls != VEK_TK_NAME) {
        syntax(t.cls == VEK_TK_ERROR ? "a statement" : "a statement keyword");
        skip_statement();
        statement_failed();
        continue;
      }
      std::string u = upper(t.text);
      for (int s = 0; s < g.n.statements && p.stmt < 0; ++s)
        if (!(g.st[s].properties & VEK_STMT_HEAD) && keyword_matches(g.st[s].names, u)) p.stmt = s;
      if (p.stmt < 0 && (u == "RUN" || u == "QUIT") && (peek(1).cls == VEK_TK_END || peek(1).cls == VEK_TK_EOF)) {
        next();
        if (peek().cls == VEK_TK_END) next();
        flush_group();
        if (semfn != nullptr) semfn(pc, u == "RUN" ? VEK_SEM_RUN : VEK_SEM_QUIT, nullptr);
        continue;
      }
      if (p.stmt < 0 && handed_over_by_name(u)) {
        if (!option_words_statement(u, p.line, p.column)) break;
        continue;
      }
      const VekGrmStatement *S = p.stmt >= 0 ? &g.st[p.stmt] : nullptr;
      bool out_of_order = S != nullptr && (S->properties & VEK_STMT_CHAINED) &&
                          !(group != nullptr && (group_stmt == S->follows - 1));
      if (S == nullptr || out_of_order) {
        msg(2, static_cast<int>(t.raw.size()), t.raw.c_str(), t.line, t.column);
        ++errors;
        skip_statement();
        statement_failed();
        continue;
      }
      next();
      p.keyword = u;
    }
    const VekGrmStatement &S = g.st[p.stmt];
    if (statement(p, S) && (p.stmt == head_stmt || !(S.properties & VEK_STMT_INTO_HEAD) || head != nullptr)) {
      if (peek().cls == VEK_TK_END) next();
      if (!apply(p)) {
        discard(p);
        break;
      }
    } else {
      if (p.stmt == head_stmt) head_failed = true;
      discard(p);
      skip_statement();
      statement_failed();
    }
  }
  flush_group();
  return errors;
}

}  // namespace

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
