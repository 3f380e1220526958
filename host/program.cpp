// Running a program: global statements are carried out as they come; the statements of a step,
// from PROC to RUN or QUIT, are handed to the procedure's module.
#include "host/program.h"

#include <cctype>
#include <map>
#include <new>

#include "host/host.h"
#include "host/hs_data.h"

namespace vekhost {
namespace {

std::map<std::string, GlobalStatementHandler> &handlers() {
  static std::map<std::string, GlobalStatementHandler> h;
  return h;
}


std::string first_word(const std::string &t) {
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  size_t j = i;
  if (j < t.size() && t[j] == '%') ++j;
  while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_')) ++j;
  return upper(t.substr(i, j - i));
}

// Line and column of offsets in a text, asked for in increasing order: each byte is counted once,
// so that positioning every statement of a long program costs one pass.
class Positions {
 public:
  explicit Positions(const std::string &src) : src_(src) {}
  void at(size_t off, int *line, int *col) {
    if (off < off_) off_ = 0, line_ = 1, col_ = 1;
    for (; off_ < off && off_ < src_.size(); ++off_) {
      if (src_[off_] == '\n') {
        ++line_;
        col_ = 1;
      } else {
        ++col_;
      }
    }
    *line = line_;
    *col = col_;
  }

 private:
  const std::string &src_;
  size_t off_ = 0;
  int line_ = 1, col_ = 1;
};

int options_statement(const ProgramStatement &st) {
  std::vector<std::pair<std::string, std::string>> words;
  std::string err;
  std::string body = st.text.substr(st.text.find_first_not_of(" \t\r\n"));
  body = body.substr(7);  // after OPTIONS
  if (!parse_option_words(body, &words, &err)) {
    write_line(Channel::Log, "ERROR: " + err + " (line " + std::to_string(st.line) + ", column " +
                                 std::to_string(st.column) + ").");
    return 1;
  }
  for (auto &w : words)
    if (!check_option(w.first, w.second, &err)) {
      write_line(Channel::Log, "ERROR: " + err + " (line " + std::to_string(st.line) + ", column " +
                                   std::to_string(st.column) + ").");
      return 1;
    }
  for (auto &w : words) set_option(w.first, w.second);
  return 0;
}

}  // namespace

bool parse_option_words(const std::string &text, std::vector<std::pair<std::string, std::string>> *out,
                        std::string *error) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= n) break;
    size_t s = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    if (i == s) {
      *error = std::string("Unexpected text \"") + text[i] + "\" in the OPTIONS statement";
      return false;
    }
    std::string name = upper(text.substr(s, i - s));
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string value;
    if (i < n && text[i] == '=') {
      ++i;
      while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i < n && (text[i] == '\'' || text[i] == '"')) {
        char q = text[i++];
        for (;;) {
          if (i >= n) {
            *error = "Unterminated quoted value of option " + name;
            return false;
          }
          if (text[i] == q) {
            if (i + 1 < n && text[i + 1] == q) {
              value += q;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          value += text[i++];
        }
      } else {
        size_t v = i;
        while (i < n && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        value = text.substr(v, i - v);
        if (value.empty()) {
          *error = "Option " + name + " has no value";
          return false;
        }
      }
    } else if (name.size() > 2 && name.compare(0, 2, "NO") == 0) {
      value = "0";
      out->push_back({name.substr(2), value});
      continue;
    } else {
      value = "1";
    }
    out->push_back({name, value});
  }
  return true;
}

bool split_statements(const std::string &src, std::vector<ProgramStatement> *out, std::string *error) {
  Positions pos(src);
  auto position = [&pos](const std::string &, size_t off, int *line, int *col) { pos.at(off, line, col); };
  size_t i = 0;
  const size_t n = src.size();
  while (i < n) {
    // Skip blanks and block comments between statements.
    while (i < n) {
      if (std::isspace(static_cast<unsigned char>(src[i]))) {
        ++i;
      } else if (src[i] == '/' && i + 1 < n && src[i + 1] == '*') {
        size_t e = src.find("*/", i + 2);
        if (e == std::string::npos) {
          int l, c;
          position(src, i, &l, &c);
          *error = "Unterminated comment at line " + std::to_string(l) + ", column " + std::to_string(c);
          return false;
        }
        i = e + 2;
      } else {
        break;
      }
    }
    if (i >= n) break;
    size_t start = i;
    bool comment_statement = src[i] == '*';
    while (i < n && src[i] != ';') {
      char c = src[i];
      if (!comment_statement && (c == '\'' || c == '"')) {
        size_t q = i++;
        for (;;) {
          if (i >= n) {
            int l, cc;
            position(src, q, &l, &cc);
            *error = "Unterminated quoted text at line " + std::to_string(l) + ", column " + std::to_string(cc);
            return false;
          }
          if (src[i] == c) {
            if (i + 1 < n && src[i + 1] == c) {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
        continue;
      }
      if (!comment_statement && c == '/' && i + 1 < n && src[i + 1] == '*') {
        size_t e = src.find("*/", i + 2);
        if (e == std::string::npos) {
          int l, cc;
          position(src, i, &l, &cc);
          *error = "Unterminated comment at line " + std::to_string(l) + ", column " + std::to_string(cc);
          return false;
        }
        i = e + 2;
        continue;
      }
      ++i;
    }
    if (i >= n) {
      std::string rest = src.substr(start);
      if (rest.find_first_not_of(" \t\r\n") == std::string::npos) break;
      int l, c;
      position(src, start, &l, &c);
      *error = "The statement at line " + std::to_string(l) + ", column " + std::to_string(c) +
               " has no terminating semicolon";
      return false;
    }
    if (!comment_statement) {
      ProgramStatement st;
      st.text = src.substr(start, i - start);
      st.keyword = first_word(st.text);
      st.offset = start;
      st.end = i + 1;
      position(src, start, &st.line, &st.column);
      out->push_back(st);
    }
    ++i;
  }
  return true;
}

bool runs_past_run(const std::string &proc) {
  return proc == "SYLVA" || proc == "SYLVARIUM" || proc == "TREEBOOST" || proc == "FOREST";
}

int run_step_macro_statement(const std::string &text, int line, int column) {
  ProgramStatement st;
  st.text = text;
  st.keyword = first_word(text);
  st.line = line;
  st.column = column;
  auto h = handlers().find(st.keyword);
  if (st.keyword.empty() || st.keyword[0] != '%' || h == handlers().end()) return -1;
  try {
    return h->second(st);
  } catch (const std::bad_alloc &) {
    write_line(Channel::Log, "ERROR: The statement " + st.keyword + " at line " + std::to_string(line) +
                                 " ran out of memory.");
    return 1;
  }
}
std::vector<std::function<void()>> &program_end_hooks() {
  static std::vector<std::function<void()>> h;
  return h;
}

void add_program_end_hook(std::function<void()> hook) { program_end_hooks().push_back(std::move(hook)); }

void register_global_statement(const std::string &keyword, GlobalStatementHandler handler) {
  handlers()[upper(keyword)] = std::move(handler);
}

ProgramResult run_program(const std::string &text, const std::string &file) {
  ProgramResult pr;
  if (handlers().find("OPTIONS") == handlers().end()) register_global_statement("OPTIONS", options_statement);
  std::vector<ProgramStatement> sts;
  std::string err;
  if (!split_statements(text, &sts, &err)) {
    write_line(Channel::Log, "ERROR: " + err + " in " + file + ".");
    ++pr.errors;
    return pr;
  }
  Positions pos(text);
  size_t k = 0;
  while (k < sts.size()) {
    const ProgramStatement &st = sts[k];
    if (st.keyword == "PROC") {
      // PROC name ...; statements ...; RUN; (or QUIT;, or the next PROC, or the end).
      std::string t = st.text;
      size_t p = t.find_first_not_of(" \t\r\n");
      p += 4;
      while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
      size_t q = p;
      while (q < t.size() && (std::isalnum(static_cast<unsigned char>(t[q])) || t[q] == '_')) ++q;
      std::string proc = upper(t.substr(p, q - p));
      // A procedure of run groups goes on past RUN, to QUIT, the next PROC or the end.
      const bool run_groups = runs_past_run(proc);
      size_t last = k + 1;
      while (last < sts.size() && (run_groups || sts[last].keyword != "RUN") && sts[last].keyword != "QUIT" &&
             sts[last].keyword != "PROC")
        ++last;
      // Its QUIT is read by the procedure itself, as the end of its statements.
      if (run_groups && last < sts.size() && sts[last].keyword == "QUIT") ++last;
      size_t text_begin = st.offset + q;
      size_t text_end = last > k + 1 ? sts[last - 1].end : st.end;
      StepSource &src = step_source();
      src.proc = proc;
      src.text = text.substr(text_begin, text_end - text_begin);
      src.file = file;
      pos.at(text_begin, &src.line, &src.column);
      pos.at(st.offset + t.find_first_not_of(" \t\r\n"), &src.proc_line, &src.proc_column);
      ++pr.steps;
      if (proc.empty()) {
        write_line(Channel::Log, "ERROR: The PROC statement at line " + std::to_string(st.line) +
                                     " names no procedure.");
        ++pr.failed_steps;
      } else {
        std::string deliverable = "vek";
        for (char c : proc) deliverable += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Procedures whose module name is not "vek" and the procedure name.
        if (proc == "MOCODE") deliverable = "vekmocod";
        if (runs_past_run(proc)) deliverable = "veksylva";
        StepResult r;
        LoadResult lr;
        bool exhausted = false;
        try {
          lr = run_procedure(deliverable, &r);
        } catch (const std::bad_alloc &) {
          step_end();
          exhausted = true;
        }
        if (exhausted) {
          write_line(Channel::Log, "ERROR: The PROCEDURE " + proc + " step at line " + std::to_string(st.line) +
                                       " ran out of memory; it was stopped.");
          ++pr.failed_steps;
          pr.last_status = 1012;
        } else if (lr.rc != 0) {
          write_line(Channel::Log, "ERROR: Procedure " + proc + " not found: " + lr.message);
          ++pr.failed_steps;
          pr.last_status = 1012;
        } else {
          pr.last_status = r.status;
          if (r.status != 0) ++pr.failed_steps;
          phase_mark("step-end", proc);
          write_line(Channel::Log, "NOTE: The PROCEDURE " + proc + " step ended with status " +
                                       std::to_string(r.status) + " and count " + std::to_string(r.count) + ".");
        }
      }
      k = last;
      if (!run_groups && k < sts.size() && (sts[k].keyword == "RUN" || sts[k].keyword == "QUIT")) ++k;
      continue;
    }
    if (st.keyword == "RUN" || st.keyword == "QUIT") {
      ++k;
      continue;
    }
    auto h = handlers().find(st.keyword);
    if (h == handlers().end()) {
      write_line(Channel::Log, "ERROR: Statement " + (st.keyword.empty() ? std::string("\"") + st.text + "\"" : st.keyword) +
                                   " is not valid outside a procedure step (line " + std::to_string(st.line) +
                                   ", column " + std::to_string(st.column) + ").");
      ++pr.errors;
    } else {
      int rc;
      try {
        rc = h->second(st);
      } catch (const std::bad_alloc &) {
        write_line(Channel::Log, "ERROR: The statement " + st.keyword + " at line " + std::to_string(st.line) +
                                     " ran out of memory.");
        rc = 1;
      }
      if (rc != 0) ++pr.errors;
    }
    ++k;
  }
  for (auto &h : program_end_hooks()) h();
  return pr;
}

}  // namespace vekhost
