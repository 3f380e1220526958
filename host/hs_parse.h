// The host's statement parser and tokenizer, for host code and the host's own tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dsup/vekparse.h"
#include "host/host.h"

namespace vekhost {

// ----- tokenizer -------------------------------------------------------------------------------
struct Token {
  int cls = VEK_TK_EOF;   // VEK_TK_*
  std::string text;       // as for VekToken; for VEK_TK_ERROR the reason (and value its code)
  std::string raw;        // the characters of the program that make the token
  double value = 0;
  int line = 1;
  int column = 1;
  int blanks = 0;
};

// Splits text into tokens; text starts at the given line and column of the program.  Comments are
// dropped.  The list always ends with one VEK_TK_EOF token; a character sequence that is no token
// becomes a VEK_TK_ERROR token and the tokenizer goes on after it.
std::vector<Token> tokenize(const std::string &text, int line = 1, int column = 1);

// The reason of a VEK_TK_ERROR token, from the code the tokenizer keeps as its value.
const char *lex_reason(int code);

// Dates: days from 1 January 1960 of a day, month and year (no check); -1e300 when not a date.
double date_value(const std::string &text);

// ----- tables the parser opens ------------------------------------------------------------------
struct ParseVariable {
  std::string name;
  bool numeric = true;
};

// How the parser reaches the data-set services.  Opening reports its reason in *error.
struct ParseTableOps {
  std::function<VekDataSet *(const std::string &name, const std::string &options, int mode,
                             std::string *error)>
      open;
  std::function<void(VekDataSet *)> close;
  // The variables of an open table, in order (variable number = position + 1).
  std::function<bool(VekDataSet *, std::vector<ParseVariable> *, std::string *error)> variables;
  // A name for a new output table of the WORK library (SCORE without OUT).
  std::function<std::string()> default_name;
};
void set_parse_table_ops(const ParseTableOps &ops);
void reset_parse_table_ops();  // back to the host's data-set services
const ParseTableOps &parse_table_ops();

// ----- the parser ----------------------------------------------------------------------------------
// A tokenizer anchor over a text (what xtanch gives for the running step).
void *make_token_anchor(const std::string &text, const std::string &file, int line, int column);

// Checks the tables of a grammar descriptor; "" when sound, else the fault.
std::string check_grammar(const unsigned char *grammar);

}  // namespace vekhost
