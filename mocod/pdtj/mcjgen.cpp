// The Java code image: reads the token source the translator hands over (character LENGTH
// statements, then the score code) with the translator's tokenizer and parser, and writes the
// data-step class DS: one public field per variable, initialize() setting each missing or blank,
// run() with the statements under the data step's rules (through vek.ds.Rt).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "dsup/dsup.h"
#include "mocod/parse/mcgram.h"
#include "mocod/parse/mcjava.h"

namespace {

struct Var {
  bool character = false;
  int length = 0;
  bool array = false;
  std::vector<std::string> dims;
  std::vector<std::string> values;
};

struct Mark {
  size_t start = 0, op = 0;
  bool logic = false;
  bool compared = false;  // an expression with a comparison: its value is a Java boolean
};

struct JavaBackEnd {
  bool collecting = true;
  std::map<std::string, Var> vars;
  std::string body, cur;
  int indent = 6;
  std::string fault;
  // Statement state.
  std::string name, name2, target;
  size_t target_pos = 0;
  bool in_assign = false, assign_open = false, plus_open = false, nosemi = false, if_close = false;
  bool while_next = false, while_open = false, minus = false, lsubstr = false;
  int inplace = 0;  // 1 QJNORMIP or CALL QJNORM, 2 QJNORMCP
  size_t inplace_pos = 0;
  size_t last_name_pos = 0;
  std::vector<Mark> exprs, terms, cmps;
  std::vector<size_t> nots;
  // The comparison written last, while one that follows it would chain to it: where its text
  // begins and ends, and its right operand.
  bool chain_valid = false;
  size_t chain_from = 0, chain_end = 0, chain_mid_start = 0, chain_mid_end = 0;
  // Open calls: the function's name and the commas seen among its arguments.
  std::vector<std::pair<std::string, int>> calls;
  // Arrays.
  bool array_decl = false, next_array = false;
  int array_phase = 0;
  std::string array_name;
  // SELECT blocks.
  struct Select {
    std::string var;
    int count = 1;
    bool when_seen = false;
  };
  std::vector<Select> selects;
  int do_nesting = 0;
};

// The JVM takes at most 64 KB of code in a method: a longer body is cut into methods of at most
// about this many characters.
constexpr size_t METHOD_CHARACTERS = 16000;

// The body of run() as lines: a statement is a line, a line that ends with "{" opens a block and
// a line "}" closes it.  Every variable is a field, so a block's statements, or a run of
// statements, can move into a method of their own: `outline` returns the text of lines [a, b) of
// one level, at most about METHOD_CHARACTERS long, moving what does not fit into `methods`.
struct Outliner {
  std::vector<std::string> lines;
  std::vector<size_t> close;  // for a line that opens a block: the line that closes it
  std::vector<std::string> methods;

  static std::string trimmed(const std::string &l) {
    size_t b = l.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : l.substr(b);
  }
  // False when the braces do not pair (the body then stays whole).
  bool pair() {
    std::vector<size_t> open;
    close.assign(lines.size(), 0);
    for (size_t k = 0; k < lines.size(); ++k) {
      std::string t = trimmed(lines[k]);
      if (t == "}") {
        if (open.empty()) return false;
        close[open.back()] = k;
        open.pop_back();
      } else if (!t.empty() && t.back() == '{') {
        open.push_back(k);
      }
    }
    return open.empty();
  }
  size_t size(size_t a, size_t b) const {
    size_t n = 0;
    for (size_t k = a; k < b; ++k) n += lines[k].size() + 1;
    return n;
  }
  std::string method(const std::string &text) {
    methods.push_back(text);
    return "      run" + std::to_string(methods.size()) + "();\n";
  }
  std::string outline(size_t a, size_t b) {
    std::string out;
    if (size(a, b) <= METHOD_CHARACTERS) {
      for (size_t k = a; k < b; ++k) out += lines[k] + "\n";
      return out;
    }
    // The items of this level: a statement, or a block with its header and end; a large block's
    // statements move into a method.
    std::vector<std::string> items;
    std::vector<bool> else_item;
    for (size_t k = a; k < b; ++k) {
      std::string t = trimmed(lines[k]);
      std::string item = lines[k] + "\n";
      if (!t.empty() && t.back() == '{') {
        size_t e = close[k];
        if (size(k + 1, e) > METHOD_CHARACTERS / 2) item += method(outline(k + 1, e));
        else
          for (size_t q = k + 1; q < e; ++q) item += lines[q] + "\n";
        item += lines[e] + "\n";
        k = e;
      }
      items.push_back(item);
      else_item.push_back(t.compare(0, 4, "else") == 0);
    }
    // Runs of items, each cut before an item that is no ELSE, into methods of their own.
    std::string run;
    for (size_t k = 0; k < items.size(); ++k) {
      if (!run.empty() && !else_item[k] && run.size() + items[k].size() > METHOD_CHARACTERS) {
        out += method(run);
        run.clear();
      }
      run += items[k];
    }
    return out + (out.empty() ? run : method(run));
  }
};

std::string tok(const MocodeToken *t) { return std::string(t->text, static_cast<size_t>(t->length)); }

// A quoted literal as a Java string: the text between the quotes (a doubled quote as one),
// escaped; a hexadecimal literal gives its bytes.
std::string java_string(const MocodeToken *t) {
  const char *s = t->text;
  int n = t->length;
  char q = s[0];
  int end = n - 1;
  while (end > 0 && s[end] != q) --end;
  std::string bytes;
  if (t->hex) {
    auto hv = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10; };
    for (int k = 1; k + 1 < end; k += 2) bytes += static_cast<char>(hv(s[k]) * 16 + hv(s[k + 1]));
  } else {
    for (int k = 1; k < end; ++k) {
      bytes += s[k];
      if (s[k] == q && k + 1 < end && s[k + 1] == q) ++k;
    }
  }
  // Bytes become Java characters as a UTF-8 reading of the same bytes gives them, so the literal
  // compares equal to input text decoded from UTF-8: a well-formed sequence is its code point (a
  // surrogate pair above U+FFFF), any other byte b above 127 the lone surrogate U+DC00 + b, so that
  // distinct bytes stay distinct (vek.ds.Rt.text decodes input bytes the same way).
  // Control characters are octal escapes: a \u escape of a line end would end the literal, as
  // Java reads \u escapes before it reads literals.
  std::string out = "\"";
  auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto unit = [&](unsigned v) {
    char e[8];  // a UTF-16 unit: four hex digits
    std::snprintf(e, sizeof e, "\\u%04x", v & 0xFFFFu);
    out += e;
  };
  for (size_t k = 0; k < bytes.size(); ++k) {
    unsigned c = u(k);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else if (c < 128) {
      char e[8];
      std::snprintf(e, sizeof e, "\\%03o", c);
      out += e;
    } else {
      size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
      bool ok = n > 0 && k + n <= bytes.size();
      for (size_t j = 1; ok && j < n; ++j) ok = (u(k + j) & 0xc0) == 0x80;
      unsigned cp = 0;
      if (ok) {
        cp = c & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
        for (size_t j = 1; j < n; ++j) cp = (cp << 6) | (u(k + j) & 0x3f);
        ok = !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10ffff)) && !(cp >= 0xd800 && cp <= 0xdfff);
      }
      if (!ok) {
        unit(0xdc00 + c);
        continue;
      }
      k += n - 1;
      if (cp >= 0x10000) {
        unit(0xd800 + ((cp - 0x10000) >> 10));
        unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
      } else {
        unit(cp);
      }
    }
  }
  return out + "\"";
}

std::string number_text(const MocodeToken *t) {
  if (t->kind == MT_INT) return tok(t) + ".0";
  if (t->kind == MT_NBR) {
    std::string s = tok(t);
    if (s.back() == '.') s += "0";
    if (s[0] == '.') s = "0" + s;
    return s;
  }
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", t->value);
  std::string s = b;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void refuse(JavaBackEnd *j, const MocodeToken *t, const std::string &what) {
  if (j->fault.empty())
    j->fault = what + " has no translation to Java (line " + std::to_string(t->line) + ", column " + std::to_string(t->column) + ")";
}

Var &var(JavaBackEnd *j, const std::string &n) { return j->vars[n]; }

void write_name(JavaBackEnd *j, const std::string &n, const MocodeToken *t) {
  if (j->collecting) var(j, n);
  if (t->blanks > 0) j->cur += ' ';
  j->last_name_pos = j->cur.size();
  j->cur += n;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Text from `from` to the end becomes name(left, right), the operator between them at `op`; with a
// middle operand (a chain of comparisons) the left text is the chain so far and the result
// (chain && name(middle, right)).  Returns where the right operand now begins.
size_t call_of(JavaBackEnd *j, size_t from, size_t op, const char *callee, size_t mid_start = 0, size_t mid_end = 0) {
  std::string left = trim(j->cur.substr(from, op - from));
  size_t r = op;
  while (r < j->cur.size() && j->cur[r] == ' ') ++r;
  while (r < j->cur.size() && std::strchr("<>=!/", j->cur[r]) != nullptr) ++r;
  std::string right = trim(j->cur.substr(r));
  std::string head = " ";
  if (mid_end > mid_start) {
    head += "(" + left + " && ";
    left = j->cur.substr(mid_start, mid_end - mid_start);
  }
  j->cur.resize(from);
  j->cur += head + callee + "(" + left + ", ";
  size_t at = j->cur.size();
  j->cur += right + ")" + (mid_end > mid_start ? ")" : "");
  return at;
}

void wrap_truth(JavaBackEnd *j, size_t from) {
  std::string operand = trim(j->cur.substr(from));
  j->cur.resize(from);
  j->cur += " Rt.t(" + operand + ")";
}

void mark(JavaBackEnd *j, int m) {
  switch (m) {
    case MM_EXPR_BEGIN: j->exprs.push_back({j->cur.size(), 0, false}); break;
    case MM_EXPR_END:
      if (!j->exprs.empty()) {
        Mark e = j->exprs.back();
        j->exprs.pop_back();
        if (e.logic) wrap_truth(j, e.start);
        if ((e.logic || e.compared) && !j->exprs.empty()) {
          // Within another expression (parentheses, an argument, a subscript) a truth value is
          // the number 1 or 0.
          std::string operand = trim(j->cur.substr(e.start));
          j->cur.resize(e.start);
          j->cur += " Rt.n(" + operand + ")";
        }
      }
      break;
    case MM_LOGIC_OP:
      if (!j->exprs.empty()) {
        wrap_truth(j, j->exprs.back().start);
        j->exprs.back().logic = true;
      }
      break;
    case MM_OPERAND:
      if (!j->exprs.empty()) j->exprs.back().start = j->cur.size();
      break;
    case MM_CMP_OP: j->cmps.push_back({j->cur.size(), j->cur.size(), false}); break;
    case MM_CMP_END: {
      bool chained = j->chain_valid;
      j->chain_valid = false;
      if (j->cmps.empty() || j->exprs.empty()) break;
      Mark c = j->cmps.back();
      j->cmps.pop_back();
      size_t from = j->exprs.back().start;
      // A comparison right after another of the same operands compares that one's right operand.
      chained = chained && j->chain_from == from && j->chain_end == c.op;
      static const char *const ops[6][2] = {{"<=", "Rt.le"}, {">=", "Rt.ge"}, {"==", "Rt.eq"},
                                            {"!=", "Rt.ne"}, {"<", "Rt.lt"},  {">", "Rt.gt"}};
      size_t k = c.op;
      while (k < j->cur.size() && j->cur[k] == ' ') ++k;
      for (const auto &o : ops)
        if (j->cur.compare(k, std::strlen(o[0]), o[0]) == 0) {
          size_t right = chained ? call_of(j, from, c.op, o[1], j->chain_mid_start, j->chain_mid_end)
                                 : call_of(j, from, c.op, o[1]);
          j->exprs.back().compared = true;
          j->chain_valid = true;
          j->chain_from = from;
          j->chain_end = j->cur.size();
          j->chain_mid_start = right;
          j->chain_mid_end = j->cur.size() - (chained ? 2 : 1);
          break;
        }
      break;
    }
    // The operand of NOT is a truth value.
    case MM_NOT_BEGIN: j->nots.push_back(j->cur.size()); break;
    case MM_NOT_END: case MM_NOT_IN:
      if (!j->nots.empty()) {
        if (m == MM_NOT_END) wrap_truth(j, j->nots.back());
        j->nots.pop_back();
      }
      break;
    case MM_TERM_BEGIN: j->terms.push_back({j->cur.size(), 0, false}); break;
    case MM_TERM_END:
      if (!j->terms.empty()) j->terms.pop_back();
      break;
    case MM_DIV_OP:
      if (!j->terms.empty()) j->terms.back().op = j->cur.size();
      break;
    case MM_DIV_END:
      if (!j->terms.empty() && j->terms.back().op >= j->terms.back().start) call_of(j, j->terms.back().start, j->terms.back().op, "Rt.div");
      break;
    default: break;
  }
}

const char *text_of(JavaBackEnd *j, int code) {
  switch (code) {
    case MX_LPAREN: return "(";
    case MX_COMMA: return ",";
    case MX_RPAREN: return ")";
    case MX_ASSIGN: return " = ";
    case MX_LBRACE: return "{";
    case MX_RBRACE: return "}";
    case MX_LBRACKET: return "[";
    case MX_RBRACKET: return "]";
    case MX_LT: return "<";
    case MX_LE: return "<=";
    case MX_GT: return ">";
    case MX_GE: return ">=";
    case MX_EQ: return "==";
    case MX_NE: return "!=";
    case MX_OR: return " ||";
    case MX_AND: return " &&";
    case MX_ELSE: return "else ";
    case MX_IF: return "if (Rt.t(";
    case MX_STREQ: return " Rt.eq(";
    case MX_INTCAST: return "(int)";
    case MX_MINUS1: return "-1]";
    case MX_FOR: return "for (";
    case MX_INCR: return "++";
    case MX_SEMI: return ";";
    case MX_NOT: return "!";
    case MX_NOLENGTH: return ", -1";
    case MX_WHEN_IF: {
      if (j->selects.empty()) return "if (";
      if (j->selects.back().when_seen) return "else if (";
      j->selects.back().when_seen = true;
      return "if (";
    }
    default: return "";
  }
}

void flush(JavaBackEnd *j) {
  std::string s = trim(j->cur);
  if (!s.empty() && !j->collecting) j->body += std::string(static_cast<size_t>(j->indent), ' ') + s + "\n";
  j->cur.clear();
}

int length_of(JavaBackEnd *j, const std::string &n) {
  auto it = j->vars.find(n);
  return it == j->vars.end() || it->second.length <= 0 ? 32 : it->second.length;
}
bool is_char(JavaBackEnd *j, const std::string &n) {
  auto it = j->vars.find(n);
  return it != j->vars.end() && it->second.character;
}

// An in-place normalisation: "( x )" or "( src, dst )" after the macro or routine name.
void inplace_call(JavaBackEnd *j) {
  std::string args = j->cur.substr(j->inplace_pos);
  size_t b = args.find('('), e = args.rfind(')');
  args = b != std::string::npos && e != std::string::npos && e > b ? args.substr(b + 1, e - b - 1) : std::string();
  std::string src = trim(args), dst = src;
  size_t comma = args.find(',');
  if (j->inplace == 2 && comma != std::string::npos) {
    src = trim(args.substr(0, comma));
    dst = trim(args.substr(comma + 1));
  }
  j->cur.resize(j->inplace_pos);
  j->cur += dst + " = Rt.cut(Rt.qjnorm(" + src + "), " + std::to_string(length_of(j, dst)) + ")";
}

void array_value(JavaBackEnd *j, const std::string &v) {
  if (!j->collecting) return;
  Var &a = var(j, j->array_name);
  if (j->array_phase == 0) a.dims.push_back(v);
  else if (j->array_phase == 1) a.length = std::atoi(v.c_str());
  else a.values.push_back(v);
}

// A format argument of PUT: its name (F when it has none), width and decimals.
void format_argument(JavaBackEnd *j, const MocodeToken *t) {
  std::string f = tok(t);
  size_t e = f.size();
  while (e > 0 && (std::isdigit(static_cast<unsigned char>(f[e - 1])) || f[e - 1] == '.')) --e;
  std::string nm = f.substr(0, e), rest = f.substr(e);
  size_t dot = rest.find('.');
  std::string w = rest.substr(0, dot), d = dot == std::string::npos ? "" : rest.substr(dot + 1);
  j->cur += " \"" + (nm.empty() ? std::string("F") : nm) + "\", " + (w.empty() ? "0" : w) + ", " + (d.empty() ? "0" : d);
}

// The second argument of PUT is its format; one without a name ("8.2", "3.") reads as a number.
bool nameless_format(const JavaBackEnd *j, const MocodeToken *t) {
  return !j->calls.empty() && j->calls.back().first == "PUT" && j->calls.back().second == 1 && t->kind == MT_NBR &&
         std::memchr(t->text, '.', static_cast<size_t>(t->length)) != nullptr;
}

int action(void *self, int n, int arg, const MocodeToken *t) {
  auto *j = static_cast<JavaBackEnd *>(self);
  switch (n) {
    case 1:
      if (arg == 1000) j->nosemi = true;
      else if (arg >= MM_CMP_OP && arg <= MM_NOT_IN && !j->array_decl) mark(j, arg);
      break;
    case 2: case 3: {
      if (j->array_decl) {
        if (t->kind == MT_INT || t->kind == MT_NBR)
          array_value(j, j->array_phase == 0 || j->array_phase == 1 ? tok(t) : (j->minus ? "-" : "") + number_text(t));
        j->minus = false;
        break;
      }
      if (t->kind == MT_NAME && n == 3 && j->cur.find_first_not_of(' ') == std::string::npos) {
        // A macro statement: only the normalisations have a translation.
        std::string m = tok(t);
        if (m == "QJNORMIP" || m == "QJNORMCP") {
          j->inplace = m == "QJNORMIP" ? 1 : 2;
          j->inplace_pos = j->cur.size();
        } else {
          refuse(j, t, "the macro %" + m);
        }
        break;
      }
      if (t->kind == MT_NAME && tok(t) == "CALL") break;
      if (nameless_format(j, t)) {
        format_argument(j, t);
        break;
      }
      if (!j->calls.empty() && mocode_is(t, ",")) ++j->calls.back().second;
      if (t->kind == MT_NAME && j->while_next) {
        j->cur += "while";
        j->while_next = false;
        j->while_open = true;
        break;
      }
      if (t->blanks > 0) j->cur += ' ';
      if (t->kind == MT_QS) j->cur += java_string(t);
      else if (t->kind == MT_INT || t->kind == MT_NBR || t->kind == MT_DATE || t->kind == MT_TIME || t->kind == MT_DATETIME) j->cur += number_text(t);
      else if (mocode_is(t, "=") && j->in_assign && !j->assign_open) {
        j->assign_open = true;
        j->cur += is_char(j, j->target) ? " = Rt.cut(" : " = Rt.n(";
      } else if (j->while_open && mocode_is(t, "(")) {
        j->cur += "(Rt.t(";
      } else if (j->while_open && mocode_is(t, ")") && j->exprs.empty()) {
        j->cur += "))";
        j->while_open = false;
      } else {
        j->cur += tok(t);
      }
      break;
    }
    case 4:
      if (j->array_decl) {
        j->array_name = tok(t);
        Var &a = var(j, j->array_name);
        a.array = true;
        break;
      }
      j->name = tok(t);
      j->target_pos = j->cur.size();
      write_name(j, j->name, t);
      break;
    case 5: j->name = tok(t); break;
    case 6: write_name(j, j->name, t); break;
    case 7: {
      static const char *const calls[][2] = {{"ABS", "Rt.abs("}, {"EXP", "Rt.exp("}, {"LOG", "Rt.log("}, {"LOG10", "Rt.log10("},
                                             {"SQRT", "Rt.sqrt("}, {"INT", "Rt.integer("}, {"FLOOR", "Rt.floor("},
                                             {"CEIL", "Rt.ceil("}, {"MAX", "Rt.max("}, {"MISSING", "Rt.missing("},
                                             {"NMISS", "Rt.nmiss("}, {"N", "Rt.n_("}, {"PUT", "Rt.put("},
                                             {"SUBSTR", "Rt.substr("}, {"QJNORM", "Rt.qjnorm("},
                                             {"LEFT", "Rt.left("}, {"UPCASE", "Rt.upcase("}, {"TRIM", "Rt.trim("},
                                             {"STRIP", "Rt.strip("}};
      if (j->collecting) {
        auto it = j->vars.find(j->name);
        if (it != j->vars.end() && !it->second.array && it->second.dims.empty()) j->vars.erase(it);
      }
      j->calls.push_back({j->name, 0});
      if (t->blanks > 0) j->cur += ' ';
      for (const auto &c : calls)
        if (j->name == c[0]) {
          j->cur += c[1];
          return 0;
        }
      refuse(j, t, "the function " + j->name);
      j->cur += "Rt.none(";
      break;
    }
    case 8: case 29: case 45: var(j, tok(t)); j->name = tok(t); break;
    case 30:
      if (j->collecting) {
        Var &v = var(j, j->name);
        v.character = true;
        if (v.length == 0) v.length = static_cast<int>(t->value);
      }
      break;
    case 9:
      if (j->array_decl) array_value(j, "Double.NaN");
      else j->cur += " Double.NaN";
      break;
    case 10:
      if (j->array_decl) {
        j->array_decl = false;
        j->cur.clear();
        break;
      }
      if (j->inplace) inplace_call(j);
      if (j->assign_open) j->cur += is_char(j, j->target) ? ", " + std::to_string(length_of(j, j->target)) + ")" : ")";
      if (j->plus_open) j->cur += ")";
      if (!j->nosemi) j->cur += ";";
      flush(j);
      break;
    case 11: {
      bool bang = !j->cur.empty() && j->cur.back() == '!';
      if (bang) j->cur.pop_back();
      j->name2 = j->name;
      j->cur.resize(j->last_name_pos);
      if (bang) j->cur += "!";
      break;
    }
    case 13:
      if (arg == MX_GOTO) {
        refuse(j, t, "GOTO");
      } else if (arg == MX_DOUBLE) {
      } else if (arg == MX_LSUBSTR) {
        j->lsubstr = true;
      } else if (arg == MX_PLUSEQ) {
        // The sum statement: a missing value counts as 0.
        std::string target = trim(j->cur.substr(j->target_pos));
        j->cur += " = Rt.sum(" + target + ",";
        j->plus_open = true;
      } else if (j->array_decl) {
        if (arg == MX_ASSIGN) j->array_phase = 2;
      } else if (arg == MX_RPAREN && j->if_close) {
        j->cur += "))";
        j->if_close = false;
      } else {
        j->cur += text_of(j, arg);
      }
      break;
    case 14:
      j->cur.clear();
      j->in_assign = j->assign_open = j->plus_open = j->nosemi = j->if_close = false;
      j->while_next = j->while_open = j->minus = j->lsubstr = false;
      j->inplace = 0;
      j->calls.clear();
      j->exprs.clear();
      j->terms.clear();
      j->cmps.clear();
      j->nots.clear();
      j->chain_valid = false;
      break;
    case 15:
      if (!j->calls.empty()) j->calls.pop_back();
      j->cur += ")";
      break;
    case 16:
      format_argument(j, t);
      break;
    case 17:
      if (j->array_decl) {
        array_value(j, java_string(t));
        break;
      }
      if (t->blanks > 0) j->cur += ' ';
      j->cur += java_string(t);
      break;
    case 19: {
      // The operand before "**" becomes the first argument of Rt.pow.
      size_t k = j->cur.size();
      while (k > 0 && j->cur[k - 1] == ' ') --k;
      if (k > 0 && j->cur[k - 1] == ')') {
        int depth = 0;
        size_t q = k;
        while (q > 0) {
          --q;
          if (j->cur[q] == ')') ++depth;
          else if (j->cur[q] == '(' && --depth == 0) break;
        }
        k = q;
      }
      while (k > 0 && (std::isalnum(static_cast<unsigned char>(j->cur[k - 1])) || j->cur[k - 1] == '_' || j->cur[k - 1] == '.')) --k;
      j->cur.insert(k, "Rt.pow(");
      break;
    }
    case 20:
      if (arg == 1) j->minus = true;
      else if (j->minus && !j->array_decl) {
        j->cur += " -";
        j->minus = false;
      }
      break;
    case 21:
      if (arg == 1) j->indent += 3;
      else if (j->indent > 6) j->indent -= 3;
      break;
    case 22:
      if (arg == 0) j->if_close = true;
      break;
    case 23:
      j->target = tok(t);
      j->in_assign = true;
      if (j->collecting) var(j, j->target);
      break;
    case 24: {
      j->name2 = tok(t);
      if (j->name2 == "QJNORM") {
        j->inplace = 1;
        j->inplace_pos = j->cur.find_first_not_of(' ') == std::string::npos ? j->cur.size() : j->cur.size();
      } else if (!j->in_assign) {
        refuse(j, t, "CALL " + j->name2);
      } else if (j->collecting) {
        var(j, j->name2);
      }
      break;
    }
    case 26:
      j->array_decl = true;
      j->array_phase = 0;
      j->minus = false;
      break;
    case 28: j->cur += j->name2; break;
    case 31:
      if (j->collecting) var(j, j->array_name).character = true;
      j->array_phase = 1;
      break;
    case 33: j->while_next = true; break;
    case 34: j->cur += " +"; break;
    case 40:
      j->selects.push_back({tok(t), 1, false});
      if (j->collecting) var(j, tok(t));
      break;
    case 41:
      if (!j->selects.empty()) j->cur += j->selects.back().var;
      break;
    case 43: {
      // SUBSTR(v, p, l) = value: v takes the text with the piece replaced.
      while (!j->cur.empty() && (j->cur.back() == '(' || j->cur.back() == ' ')) j->cur.pop_back();
      std::string v = tok(t);
      if (j->collecting) var(j, v).character = true;
      j->cur += v + " = Rt.lsubstr(" + v + ", " + std::to_string(length_of(j, v));
      break;
    }
    case 47:
      if (!j->selects.empty()) ++j->do_nesting;
      break;
    case 48:
      if (!j->selects.empty()) {
        if (j->do_nesting > 0) --j->do_nesting;
        else j->selects.pop_back();
      }
      break;
    default: break;
  }
  return 0;
}

int comment(void *, const MocodeToken *, const MocodeToken *) { return 0; }

int pass(JavaBackEnd *j, const MocodeTokens *toks, std::string *why) {
  MocodeBackEnd be{j, action, comment};
  MocodeParser p;
  mocode_parser_init(&p, toks, &be);
  j->selects.clear();
  j->do_nesting = 0;
  for (;;) {
    const MocodeToken *t = mocode_peek_raw(&p);
    if (t->kind == MT_EOF || mocode_is(t, "ENDVEK")) break;
    if (t->kind == MT_COMMENT) {
      mocode_take_raw(&p);
      continue;
    }
    mocode_take_label(&p);
    int st = mocode_parse_statement(&p);
    if (st == MOCODE_SYNTAX) {
      *why = std::string("syntax error at line ") + std::to_string(p.error_line) + ", column " + std::to_string(p.error_column) +
             ": " + (p.error_reason ? p.error_reason : "unexpected text");
      return 1012;
    }
    if (st != 0) return st;
    if (!j->fault.empty()) {
      *why = j->fault;
      return 1012;
    }
  }
  if (mocode_parse_end(&p) == MOCODE_SYNTAX) {
    *why = std::string("syntax error at line ") + std::to_string(p.error_line) + ", column " +
           std::to_string(p.error_column) + ": " + p.error_reason;
    return 1012;
  }
  return 0;
}

std::string array_init(const std::string &name, const Var &v) {
  std::string list;
  for (size_t k = 0; k < v.values.size(); ++k) list += (k ? ", " : "") + v.values[k];
  std::string dims;
  for (size_t k = 0; k < v.dims.size(); ++k) dims += (k ? ", " : "") + v.dims[k];
  const char *two = v.dims.size() > 1 ? "2" : "";
  if (v.character)
    return name + " = Rt.texts" + two + "(" + std::to_string(v.length > 0 ? v.length : 8) + ", new int[]{" + dims +
           "}, new String[]{" + list + "});";
  return name + " = Rt.numbers" + two + "(new int[]{" + dims + "}, new double[]{" + list + "});";
}

bool java_name(const std::string &s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  return s.find("..") == std::string::npos && s.back() != '.';
}

int generate(const char *package, int length, void *anchor) {
  auto *src = static_cast<MocodeJavaSource *>(anchor);
  if (src == nullptr) return 1012;
  src->written[0] = '\0';
  src->message[0] = '\0';
  v_global_gcb_anchor = src->gcb;
  v_global_pidb_anchor = src->pidb;
  Exported_RZHandle = src->gcb ? src->gcb->rz_handle : 0;
  std::string pkg(package != nullptr ? package : "", package != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
  auto fail = [&](const std::string &why) {
    std::snprintf(src->message, sizeof src->message, "%s", why.c_str());
    return 1012;
  };
  if (!pkg.empty() && !java_name(pkg)) return fail("the package name " + pkg + " is no Java package name");
  std::string text(src->pushed, static_cast<size_t>(src->pushed_length));
  text += "\n";
  text.append(src->code, static_cast<size_t>(src->code_length));
  VekPool *pool = xmpoolc(src->gcb ? src->gcb->task_handle : nullptr, 0x4002);
  if (pool == nullptr) return fail("out of memory");
  MocodeTokens toks;
  if (mocode_tokenize(pool, text.data(), static_cast<int64_t>(text.size()), 1, 1, &toks) != 0) {
    xmpoold(pool);
    return fail("out of memory");
  }
  JavaBackEnd j;
  std::string why;
  int st = pass(&j, &toks, &why);
  if (st == 0) {
    j.collecting = false;
    st = pass(&j, &toks, &why);
  }
  xmpoold(pool);
  if (st != 0) return fail(why.empty() ? "the score code could not be read" : why);
  // "_" is a keyword of Java; every other name of score code is upper case, which no keyword is.
  if (j.vars.count("_") != 0) return fail("the variable _ has no translation to Java: \"_\" is a keyword of Java");

  std::string out;
  if (!pkg.empty()) out += "package " + pkg + ";\n\n";
  out += "import vek.ds.*;\n\n";
  out += "/** The data-step score code as a class: set the inputs, run, read the outputs. */\n";
  out += "public class DS {\n   private final DSFormats formats;\n";
  for (const auto &[name, v] : j.vars) {
    if (v.array) {
      out += std::string("   private ") + (v.character ? "String" : "double") + (v.dims.size() > 1 ? "[][] " : "[] ") + name + ";\n";
    } else {
      out += std::string("   public ") + (v.character ? "String " : "double ") + name + ";\n";
    }
  }
  out += "\n   public DS(DSFormats formats) {\n      this.formats = formats;\n      initialize();\n   }\n\n";
  out += "   public DSFormats formats() {\n      return formats;\n   }\n\n";
  out += "   public void initialize() {\n";
  for (const auto &[name, v] : j.vars) {
    if (v.array) out += "      " + array_init(name, v) + "\n";
    else if (v.character) out += "      " + name + " = Rt.blank(" + std::to_string(v.length > 0 ? v.length : 32) + ");\n";
    else out += "      " + name + " = Double.NaN;\n";
  }
  out += "   }\n\n";
  Outliner o;
  for (size_t k = 0, e; k < j.body.size(); k = e + 1) {
    e = j.body.find('\n', k);
    if (e == std::string::npos) e = j.body.size();
    o.lines.push_back(j.body.substr(k, e - k));
  }
  std::string run = o.pair() ? o.outline(0, o.lines.size()) : j.body;
  out += "   public void run() {\n" + run + "   }\n";
  for (size_t k = 0; k < o.methods.size(); ++k)
    out += "\n   private void run" + std::to_string(k + 1) + "() {\n" + o.methods[k] + "   }\n";
  out += "}\n";

  // Written beside the wrapper class, whole or not at all.
  std::string dir = src->directory != nullptr && src->directory[0] ? src->directory : ".";
  std::string path = dir + "/DS.java";
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
    return fail(path + " is not a regular file and is not replaced");
  std::string temp = dir + "/.DS.java.XXXXXX";
  std::vector<char> tp(temp.begin(), temp.end());
  tp.push_back('\0');
  int fd = mkstemp(tp.data());
  if (fd < 0) return fail("DS.java cannot be written in " + dir);
  // mkstemp makes the file for its owner alone; the class gets the mode of any file written.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  ok = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ok;
  ok = (close(fd) == 0) && ok;
  if (!ok || std::rename(tp.data(), path.c_str()) != 0) {
    unlink(tp.data());
    return fail("DS.java cannot be written in " + dir);
  }
  std::snprintf(src->written, sizeof src->written, "%s", path.c_str());
  return 0;
}

int release() { return 1; }

MocodeJavaGenerator g_generator{release, generate};

}  // namespace

// Request 2: the answer's second word becomes the generator, the status 0.
extern "C" int vek_image_entry(long request, void **block) {
  if (block == nullptr || block[0] == nullptr || block[1] == nullptr) return -1;
  auto **answer = static_cast<void **>(block[0]);
  int *status = static_cast<int *>(block[1]);
  if (request != MOCODE_JAVA_REQUEST) {
    *status = -1;
    return -1;
  }
  answer[0] = nullptr;
  answer[1] = &g_generator;
  *status = 0;
  return 0;
}
