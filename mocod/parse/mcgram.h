// The statement grammar of score code, parsed by recursive descent.  At fixed points inside each
// construct the parser calls the back end's action routine with an action number, its argument and
// the current token (the next token not yet taken); a back end turns those calls into its own
// output.  Action 13 carries a text code (`MocodeText`).  Comments met inside a statement are
// handed to the back end's comment routine piece by piece as the parser reads past them.
#pragma once

#include <cstdint>

#include "mocod/parse/mctok.h"

// Texts of action 13.
enum MocodeText : int32_t {
  MX_LPAREN = 1, MX_COMMA = 2, MX_RPAREN = 3, MX_ASSIGN = 4, MX_LBRACE = 5, MX_RBRACE = 6,
  MX_PLUSEQ = 7, MX_DOUBLE = 8, MX_LBRACKET = 11, MX_RBRACKET = 12, MX_GOTO = 13, MX_LT = 16,
  MX_LE = 17, MX_GT = 18, MX_GE = 19, MX_EQ = 20, MX_NE = 21, MX_LSUBSTR = 22, MX_OR = 24,
  MX_AND = 25, MX_ELSE = 26, MX_IF = 28, MX_STREQ = 32, MX_INTCAST = 34, MX_MINUS1 = 35,
  MX_FOR = 36, MX_INCR = 37, MX_SEMI = 38, MX_NOT = 39, MX_NOLENGTH = 40, MX_WHEN_IF = 42,
};

// Marks of action 1 that tell a back end where operands begin and end, so that it can turn an
// infix operator into a call of its run time (comparisons that know missing values, division
// that gives a missing value for a zero divisor).  Text positions recorded at a mark stay valid
// while the back end only appends.
enum MocodeMark : int32_t {
  MM_CMP_OP = 502,     // a comparison operator follows (the left operand is complete)
  MM_CMP_END = 503,    // the right operand of that comparison is complete
  MM_TERM_BEGIN = 504, // a product or quotient begins
  MM_DIV_OP = 505,     // "/" follows
  MM_DIV_END = 506,    // the divisor is complete
  MM_TERM_END = 507,
  MM_EXPR_BEGIN = 510, // an expression (a chain of comparisons, AND and OR) begins
  MM_EXPR_END = 511,
  MM_LOGIC_OP = 512,   // AND or OR follows
  MM_OPERAND = 513,    // the operand after AND or OR begins
  // The operand of NOT, and the condition of IF and of DO WHILE: each is a truth value, which a
  // missing value is not.
  MM_NOT_BEGIN = 514,
  MM_NOT_END = 515,
  MM_COND_BEGIN = 516,
  MM_COND_END = 517,
  MM_NOT_IN = 518,     // in place of MM_NOT_END: the NOT negates the IN test that follows
  // After the value of an assignment, before its ";": what the value is (MocodeShape added).
  MM_VALUE = 520,
  // Before the value of an assignment that is a comparison, an IN test or AND or OR: its
  // operands are compared (texts too), the value is 1 or 0.
  MM_TRUTH_VALUE = 530,
};

// What an operand or expression is, as far as its form tells: a name (a variable or an element of
// an array), a call, a quoted text, a number or missing value, or an operation (an operator at its
// top level: arithmetic, a comparison, AND or OR, a sign or NOT).  Parentheses do not change it.
enum MocodeShape : int8_t { MS_NAME = 0, MS_CALL = 1, MS_STRING = 2, MS_CONSTANT = 3, MS_OPERATION = 4 };

struct MocodeBackEnd {
  void *self;
  // Returns 0 to go on; any other status ends the parse and is returned by it.
  int (*action)(void *self, int number, int argument, const MocodeToken *current);
  // A comment piece met inside a statement; `previous` is the last token taken.
  int (*comment)(void *self, const MocodeToken *piece, const MocodeToken *previous);
};

constexpr int MOCODE_SYNTAX = 4;  // parse status of a statement in error
// The deepest nesting of operands (parentheses, calls, subscripts) and of statements (IF ... THEN,
// ELSE, WHEN) that the parser follows; deeper is a syntax error.
constexpr int MOCODE_MAX_NESTING = 200;

struct MocodeParser {
  const MocodeTokens *toks;
  int64_t pos;                 // next token, comments included
  const MocodeBackEnd *be;
  int status;
  // The error of the last statement: where and why.
  int32_t error_line;
  int32_t error_column;
  const char *error_reason;
  int64_t statement_begin;     // token index where the statement began
  int32_t nesting;             // operands and statements now open
  // Blocks open across statements: 'd' DO, 'i' DO that is the THEN branch of an IF, 's' SELECT.
  int32_t blocks;
  char block_kind[MOCODE_MAX_NESTING];
  int8_t else_ok;              // the last statement was IF ... THEN (or ended its DO): ELSE may follow
  int8_t else_allowed;         // within a statement: ELSE may begin it
  int8_t then_branch;          // within a statement: the next DO is an IF's THEN branch
  int8_t if_done;              // within a statement: it was an IF ... THEN without a block
  int8_t shape;                // MocodeShape of the operand or expression parsed last
  int64_t shape_at;            // with MS_NAME: the token of the name
};

// Actions that tell a back end where an operand that is a name (a variable or an element of an
// array) needs a number or a value of the type of another operand.  Their current token is the
// operand's name, not the parser's next token.
enum MocodeOperandAction : int32_t {
  MA_NUMBER = 50,     // the operand is used as a number (arithmetic, a sign, NOT, a condition, a loop)
  MA_SAME_TYPE = 51,  // argument 0: left operand of a comparison with another name; 1: that name
  MA_ARGUMENT = 52,   // an argument of the call now open: argument = 8 * its index + its MocodeShape
  MA_TEXT = 53,       // the value of SUBSTR on the left (argument: its MocodeShape) must be a text
  MA_COMPARED_TEXT = 54,  // the operand is compared with a quoted text
};

void mocode_parser_init(MocodeParser *p, const MocodeTokens *toks, const MocodeBackEnd *be);

// The next token without taking it (comments included).
const MocodeToken *mocode_peek_raw(const MocodeParser *p);
// Takes the next token (comments included).
void mocode_take_raw(MocodeParser *p);
// A statement label "name:" at the parser's position: taken and returned, or null.
const MocodeToken *mocode_take_label(MocodeParser *p);

// Parses one statement of score code through its ";": 0, MOCODE_SYNTAX or the back end's status.
// After a syntax error the rest of the statement is skipped.
int mocode_parse_statement(MocodeParser *p);
// The end of the code: MOCODE_SYNTAX with the error fields set when a DO or SELECT block is
// still open, else 0.
int mocode_parse_end(MocodeParser *p);
// Parses the options of the PROC statement (code type, options, ";").
int mocode_parse_proc_options(MocodeParser *p);

// Source text of the statement that began at token `from` through the token before the parser's
// position (for messages).
void mocode_statement_text(const MocodeParser *p, int64_t from, const char **text, int64_t *length);
