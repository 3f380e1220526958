// Reading a program: statements, global statements and procedure steps.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vekhost {

struct ProgramStatement {
  std::string text;     // the statement without its terminating semicolon
  std::string keyword;  // first word, upper case
  int line = 1;         // where the statement starts
  int column = 1;
  size_t offset = 0;    // offset of the statement in the program text
  size_t end = 0;       // offset just after its semicolon
};

// Splits program text into statements; quotes and comments are respected.  Returns false with a
// message on unterminated text.
bool split_statements(const std::string &src, std::vector<ProgramStatement> *out, std::string *error);

// Handler of a global statement (OPTIONS, LIBNAME, FILENAME, %LET, ...): 0 on success; otherwise
// the handler has written its message to the log.
using GlobalStatementHandler = std::function<int(const ProgramStatement &)>;
void register_global_statement(const std::string &keyword, GlobalStatementHandler handler);
// Run once when a program's statements are done (objects a program declared are ended then).
void add_program_end_hook(std::function<void()> hook);

// The procedures whose steps run in run groups: their statements go on past RUN to QUIT, the next
// PROC or the end of the program, and the procedure reads RUN and QUIT itself.
bool runs_past_run(const std::string &proc);
// A macro statement (%LET, %PUT) met among the statements of a step, carried out when the parser
// reaches it: the handler's result, or -1 when the text is no macro statement the host knows.
int run_step_macro_statement(const std::string &text, int line, int column);

struct ProgramResult {
  int steps = 0;
  int failed_steps = 0;
  int errors = 0;           // global statements and program errors
  int last_status = 0;
};
ProgramResult run_program(const std::string &text, const std::string &file);

// Words of an OPTIONS statement: name=value pairs (value may be quoted) or single words.
bool parse_option_words(const std::string &text, std::vector<std::pair<std::string, std::string>> *out,
                        std::string *error);

}  // namespace vekhost
