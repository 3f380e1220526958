// Recursive-descent parser of score code (see mcgram.h).  Each routine is one construct of the
// grammar; the actions run in the order written in the construct, before the token they precede.
#include "mocod/parse/mcgram.h"

#include <cstring>

namespace {

// Returns from the enclosing routine when the back end refuses, so it fits only routines that
// return int and have the parser in p. The back end sees the token that is current now, so an
// action about a token must come before its take.
#define ACT(n, a)                                 \
  do {                                            \
    if (int st_ = act(p, (n), (a)); st_ != 0) return st_; \
  } while (0)
#define TXT(code) ACT(13, (code))
#define RUN(call)                      \
  do {                                 \
    if (int st_ = (call); st_ != 0) return st_; \
  } while (0)

const MocodeToken *cur(MocodeParser *p);

// cur comes before the status test because handing over a pending comment can itself set the
// status. Once the status is set, no further action reaches the back end.
int act(MocodeParser *p, int n, int a) {
  const MocodeToken *t = cur(p);
  if (p->status != 0) return p->status;
  int st = p->be->action(p->be->self, n, a, t);
  if (st != 0) p->status = st;
  return st;
}

// The current token: comments before it are given to the back end first.
const MocodeToken *cur(MocodeParser *p) {
  // The loop needs a token that is no comment at the end of the list; MT_EOF serves as that. After
  // an error, comments are still passed over but no longer handed on.
  while (p->toks->tok[p->pos].kind == MT_COMMENT) {
    const MocodeToken *prev = p->pos > 0 ? &p->toks->tok[p->pos - 1] : nullptr;
    if (p->status == 0 && p->be->comment != nullptr) {
      int st = p->be->comment(p->be->self, &p->toks->tok[p->pos], prev);
      if (st != 0) p->status = st;
    }
    ++p->pos;
  }
  return &p->toks->tok[p->pos];
}

// MT_EOF is not stepped over, so there is a current token however often this is called.
void take(MocodeParser *p) {
  cur(p);
  if (p->toks->tok[p->pos].kind != MT_EOF) ++p->pos;
}

// Keeps the first error: a later call returns the status already set and leaves line, column and
// reason alone. It looks past comments without handing them to the back end.
int fail(MocodeParser *p, const char *reason) {
  const MocodeToken *t = &p->toks->tok[p->pos];
  while (t->kind == MT_COMMENT) ++t;
  if (p->status == 0) {
    p->error_line = t->line;
    p->error_column = t->column;
    // An MT_ERROR token brings its own message in its text, which says more than the reason of the
    // grammar routine.
    p->error_reason = t->kind == MT_ERROR ? t->text : reason;
    p->status = MOCODE_SYNTAX;
  }
  return p->status;
}

// Not a pure test: through cur it moves past comments, hands them to the back end and may set the
// status.
bool is(MocodeParser *p, const char *w) { return mocode_is(cur(p), w); }
bool kind(MocodeParser *p, int k) { return cur(p)->kind == k; }

// An action whose current token is the name of an operand parsed before.
int act_on(MocodeParser *p, int n, int a, int64_t at) {
  // Takes the token by index and does not call cur, so it can point back at a name taken long
  // before without moving the parser.
  if (p->status != 0) return p->status;
  int st = p->be->action(p->be->self, n, a, &p->toks->tok[at]);
  if (st != 0) p->status = st;
  return st;
}

// An operand of the given shape is used as a number: a name is told to the back end.
int numeric(MocodeParser *p, int8_t shape, int64_t at) {
  // In X + 1 the name X is reported with MA_NUMBER, and the constant 1 causes no action.
  return shape == MS_NAME ? act_on(p, MA_NUMBER, 0, at) : p->status;
}

int expect(MocodeParser *p, const char *w, const char *reason) {
  if (!is(p, w)) return fail(p, reason);
  take(p);
  // Returns the status and not 0, because a comment handed over during the test may have failed.
  return p->status;
}

int expect_kind(MocodeParser *p, int k, const char *reason) {
  if (!kind(p, k)) return fail(p, reason);
  take(p);
  return p->status;
}

int expression(MocodeParser *p);
int sum(MocodeParser *p);
int unary(MocodeParser *p);
int statement(MocodeParser *p);

bool is_number(MocodeParser *p) {
  int k = cur(p)->kind;
  return k == MT_INT || k == MT_NBR || k == MT_DATE || k == MT_TIME || k == MT_DATETIME;
}

int number(MocodeParser *p) {
  if (!is_number(p)) return fail(p, "a number is expected");
  take(p);
  return p->status;
}

// constant: [2] number ; [9] MISSING
int constant(MocodeParser *p) {
  p->shape = MS_CONSTANT;
  if (kind(p, MT_MISSING)) {
    ACT(9, 0);
    take(p);
    return p->status;
  }
  if (!is_number(p)) return fail(p, "a number or a missing value is expected");
  ACT(2, 0);
  return number(p);
}

// signed-constant: [20:1] "-" [20:0] constant
int signed_constant(MocodeParser *p) {
  // For -5 the back end gets 20 with 1, then 20 with 0 once the minus is taken, then action 2 at
  // the 5.
  if (is(p, "-")) {
    ACT(20, 1);
    take(p);
    ACT(20, 0);
  }
  return constant(p);
}

// string: [17] [1:2000] QS { [34] "||" [17] [1:2000] QS }
int string(MocodeParser *p) {
  p->shape = MS_STRING;
  ACT(17, 0);
  ACT(1, 2000);
  RUN(expect_kind(p, MT_QS, "a quoted text is expected"));
  // Only quoted texts can be joined: 'A' || X fails at X.
  while (is(p, "||")) {
    ACT(34, 0);
    take(p);
    ACT(17, 0);
    ACT(1, 2000);
    RUN(expect_kind(p, MT_QS, "a quoted text is expected after ||"));
  }
  return p->status;
}

// Subscripts after "[": sum, then at most one more "," sum.  `target` selects the order of the
// texts of an assignment target.
// Each subscript is cast whole: "(int)(" sum ")".
int subscripts(MocodeParser *p, bool target) {
  // For [I,J] the texts run: cast and parenthesis, I, closing parenthesis, MX_MINUS1, MX_LBRACKET,
  // then the same around J. The MX_MINUS1 after the last subscript is left to the caller. A
  // subscript is a sum, so a comparison in it must stand in parentheses.
  TXT(MX_INTCAST);
  TXT(MX_LPAREN);
  RUN(sum(p));
  RUN(numeric(p, p->shape, p->shape_at));
  TXT(MX_RPAREN);
  if (is(p, ",")) {
    TXT(MX_MINUS1);
    TXT(MX_LBRACKET);
    take(p);
    TXT(MX_INTCAST);
    TXT(MX_LPAREN);
    RUN(sum(p));
    RUN(numeric(p, p->shape, p->shape_at));
    TXT(MX_RPAREN);
  }
  (void)target;
  return p->status;
}

int close_bracket(MocodeParser *p, bool curly) {
  if (!is(p, curly ? "}" : "]")) return fail(p, curly ? "\"}\" is expected" : "\"]\" is expected");
  take(p);
  return p->status;
}

// name-or-format: [5] NAMEX name-suffix ; [16] FMT
int name_or_format(MocodeParser *p) {
  if (kind(p, MT_FMT)) {
    // A format counts as a constant, so it is not reported as a variable when it is used as an
    // operand.
    ACT(16, 0);
    take(p);
    p->shape = MS_CONSTANT;
    return p->status;
  }
  ACT(5, 0);
  // The position is exact here: the action before it has moved past any comments, so p->pos is the
  // name itself.
  int64_t name_at = p->pos;
  take(p);
  if (is(p, "(")) {
    // call-arguments: [27:0] [7] "(" arguments [15] ")"
    ACT(27, 0);
    ACT(7, 0);
    take(p);
    if (!is(p, ")")) {
      int argument = 0;
      RUN(expression(p));
      // Packs the zero-based argument number and the shape into one value: the second argument
      // gives 8 plus its shape. The token sent along is the name when the argument is one,
      // otherwise the comma or parenthesis after it.
      RUN(act_on(p, MA_ARGUMENT, 8 * argument + p->shape, p->shape == MS_NAME ? p->shape_at : p->pos));
      while (is(p, ",")) {
        ACT(27, 1);
        ACT(3, 0);
        take(p);
        RUN(expression(p));
        ++argument;
        RUN(act_on(p, MA_ARGUMENT, 8 * argument + p->shape, p->shape == MS_NAME ? p->shape_at : p->pos));
      }
    }
    ACT(15, 0);
    // Set after the arguments, since parsing them overwrites the shape.
    p->shape = MS_CALL;
    return expect(p, ")", "\")\" or \",\" is expected in the argument list");
  }
  if (is(p, "[") || is(p, "{")) {
    // subscript: [6] [13 "["] open [13 "(int)"] sum more [13 "-1]"] close
    bool curly = is(p, "{");
    ACT(6, 0);
    TXT(MX_LBRACKET);
    take(p);
    RUN(subscripts(p, false));
    TXT(MX_MINUS1);
    // The subscripts have overwritten shape and shape_at. Both are set back to the array name, so
    // that a later check of A[I] as a number or a text concerns A and not I.
    p->shape = MS_NAME;
    p->shape_at = name_at;
    return close_bracket(p, curly);
  }
  ACT(6, 0);
  p->shape = MS_NAME;
  p->shape_at = name_at;
  return p->status;
}

// primary: name-or-format ; constant ; [3] "(" expression [3] ")"
int primary(MocodeParser *p) {
  if (kind(p, MT_NAME) || kind(p, MT_FMT)) return name_or_format(p);
  // Parentheses let the inner shape through: (X) is still a name at the position of X, while (X +
  // 1) is an operation.
  if (is(p, "(")) {
    ACT(3, 0);
    take(p);
    RUN(expression(p));
    ACT(3, 0);
    return expect(p, ")", "\")\" is expected");
  }
  if (is_number(p) || kind(p, MT_MISSING)) return constant(p);
  return fail(p, "an operand is expected");
}

// Runs one nested construct, failing when the nesting is already at its limit.
int nested(MocodeParser *p, int (*construct)(MocodeParser *)) {
  // Parentheses recurse through unary and branches through statement, so this one counter bounds
  // the recursion. In Y = ((X)); it reaches 4 at X: one for the statement, one for each pair of
  // parentheses and one for X. It goes down again on failure too.
  if (p->nesting >= MOCODE_MAX_NESTING) return fail(p, "the code is nested too deeply");
  ++p->nesting;
  int st = construct(p);
  --p->nesting;
  return st;
}

int operand(MocodeParser *p);

// unary: opt-not-prefix opt-minus operand
int unary(MocodeParser *p) { return nested(p, operand); }

// Reads an optional NOT, then an optional minus, then a quoted text or a primary. Either prefix
// makes a name behind it a number and turns the shape into an operation, so even -5 is no longer a
// constant to the callers.
int operand(MocodeParser *p) {
  bool sign = false, negation = false;
  if (is(p, "NOT") || is(p, "^")) {
    TXT(MX_NOT);
    take(p);
    ACT(1, MM_NOT_BEGIN);
    sign = negation = true;
  }
  if (is(p, "-")) {
    ACT(20, 1);
    take(p);
    ACT(20, 0);
    sign = true;
  }
  if (kind(p, MT_QS)) {
    ACT(20, 0);
    RUN(string(p));
  } else {
    RUN(primary(p));
  }
  if (sign) {
    RUN(numeric(p, p->shape, p->shape_at));
    p->shape = MS_OPERATION;
  }
  // NOT before an IN test negates the test (the list is written after the operand).
  bool in = is(p, "IN") || is(p, "NOTIN") || ((is(p, "NOT") || is(p, "^")) && mocode_is(&p->toks->tok[p->pos + 1], "IN"));
  // NOT X IN (1,2) ends with MM_NOT_IN, because the list is still to come; NOT X = 1 ends with
  // MM_NOT_END right after X.
  if (negation) ACT(1, in ? MM_NOT_IN : MM_NOT_END);
  return p->status;
}

// power: unary { [19] [13 ","] "**" signed-constant [13 ")"] }
int power(MocodeParser *p) {
  // The sign belongs to the base: -X ** 2 raises -X. The exponent has to be a constant, so X ** -2
  // is accepted and X ** Y fails. Without ** the shape of the operand passes through unchanged.
  RUN(unary(p));
  while (is(p, "**")) {
    RUN(numeric(p, p->shape, p->shape_at));
    ACT(19, 0);
    TXT(MX_COMMA);
    take(p);
    RUN(signed_constant(p));
    TXT(MX_RPAREN);
    p->shape = MS_OPERATION;
  }
  return p->status;
}

// A single operand keeps its shape, so a lone name is not yet declared a number; that happens when
// an operator follows. For A / B the markers run MM_TERM_BEGIN, MM_DIV_OP, MM_DIV_END,
// MM_TERM_END, with MM_DIV_OP after A and MM_DIV_END after B.
int term(MocodeParser *p) {
  ACT(1, MM_TERM_BEGIN);
  RUN(power(p));
  while (is(p, "*") || is(p, "/")) {
    RUN(numeric(p, p->shape, p->shape_at));
    // Noted before the operator is taken, because it is needed again after the right operand.
    bool div = is(p, "/");
    if (div) ACT(1, MM_DIV_OP);
    ACT(3, 0);
    take(p);
    RUN(power(p));
    RUN(numeric(p, p->shape, p->shape_at));
    if (div) ACT(1, MM_DIV_END);
    p->shape = MS_OPERATION;
  }
  ACT(1, MM_TERM_END);
  return p->status;
}

// In A + B - C each name is reported as a number once: A before the plus, B and C after they are
// read. The shape is an operation after B, so the left side of the minus causes no second report.
int sum(MocodeParser *p) {
  RUN(term(p));
  while (is(p, "+") || is(p, "-")) {
    RUN(numeric(p, p->shape, p->shape_at));
    ACT(3, 0);
    take(p);
    RUN(term(p));
    RUN(numeric(p, p->shape, p->shape_at));
    p->shape = MS_OPERATION;
  }
  return p->status;
}

// NOT and ^ are in the list for the sake of NOT IN. Without IN behind them, relation finds no
// operator and fails.
bool comparison_start(MocodeParser *p) {
  static const char *ops[] = {"&", "AND", "|", "OR", "<", "<=", ">", ">=", "=", "^=", "LT", "LE", "GT",
                              "GE", "EQ", "NE", "NOT", "^", "IN", "NOTIN", nullptr};
  for (int k = 0; ops[k] != nullptr; ++k)
    if (is(p, ops[k])) return true;
  return false;
}

// in-test: opt-not [11] in-keyword [2] "(" in-list [2] ")"
int in_test(MocodeParser *p) {
  if (is(p, "NOT") || is(p, "^")) {
    TXT(MX_NOT);
    take(p);
  }
  ACT(11, 0);
  if (is(p, "NOTIN")) {
    TXT(MX_NOT);
    take(p);
  } else {
    RUN(expect(p, "IN", "IN is expected"));
  }
  ACT(2, 0);
  RUN(expect(p, "(", "\"(\" is expected after IN"));
  // The first element settles the type of the whole list. After 'A', a comma followed by a number
  // ends the loop and the closing parenthesis is missed; after 1, a quoted text fails as not being
  // a number.
  bool strings = kind(p, MT_QS);
  ACT(49, strings ? 1 : 2);
  bool first = true;
  do {
    // A comma between elements is optional, so (1 2 3) reads like (1,2,3). MX_OR goes before every
    // element but the first.
    if (!first) {
      TXT(MX_OR);
      if (is(p, ",")) take(p);
    }
    first = false;
    if (strings) {
      TXT(MX_STREQ);
      ACT(28, 0);
      TXT(MX_COMMA);
      ACT(3, 0);
      RUN(expect_kind(p, MT_QS, "a quoted text is expected in the IN list"));
      TXT(MX_RPAREN);
    } else {
      TXT(MX_LPAREN);
      ACT(28, 0);
      TXT(MX_EQ);
      ACT(2, 0);
      // Elements take no sign and no missing value: IN (-1) fails here.
      RUN(number(p));
      TXT(MX_RPAREN);
    }
  } while (strings ? (kind(p, MT_QS) || (is(p, ",") && p->toks->tok[p->pos + 1].kind == MT_QS))
                   : (is_number(p) || is(p, ",")));
  ACT(2, 0);
  return expect(p, ")", "\")\" is expected at the end of the IN list");
}

// relation: operator sum [1:501]
int relation(MocodeParser *p) {
  bool logic = is(p, "&") || is(p, "AND") || is(p, "|") || is(p, "OR");
  if (logic) ACT(1, MM_LOGIC_OP);
  else ACT(1, MM_CMP_OP);
  if (is(p, "&") || is(p, "AND")) {
    TXT(MX_AND);
    take(p);
  } else if (is(p, "|") || is(p, "OR")) {
    TXT(MX_OR);
    take(p);
  } else if (is(p, "<") || is(p, "<=") || is(p, ">") || is(p, ">=")) {
    // Action 32 needs the operator itself as the current token, so it comes before take.
    ACT(32, 0);
    ACT(3, 0);
    take(p);
  } else if (is(p, "=")) {
    // The sign is taken before its text is chosen, because => and =< arrive as two tokens: =
    // followed by > becomes MX_GE.
    take(p);
    if (is(p, ">")) {
      TXT(MX_GE);
      take(p);
    } else if (is(p, "<")) {
      TXT(MX_LE);
      take(p);
    } else {
      TXT(MX_EQ);
    }
  } else if (is(p, "^=") || is(p, "NE")) {
    ACT(1, 500);
    TXT(MX_NE);
    take(p);
  } else {
    static const struct { const char *w; int code; } mn[] = {{"LT", MX_LT}, {"LE", MX_LE}, {"GT", MX_GT},
                                                            {"GE", MX_GE}, {"EQ", MX_EQ}};
    bool found = false;
    for (const auto &m : mn)
      if (is(p, m.w)) {
        TXT(m.code);
        take(p);
        found = true;
        break;
      }
    // Reached, for example, by X NOT 5: the NOT let the loop of expression in, but no operator
    // matches.
    if (!found) return fail(p, "an operator is expected");
  }
  if (logic) ACT(1, MM_OPERAND);
  RUN(sum(p));
  if (!logic) ACT(1, MM_CMP_END);
  ACT(1, 501);
  return p->status;
}

bool logic_start(MocodeParser *p) { return is(p, "&") || is(p, "AND") || is(p, "|") || is(p, "OR"); }

// Two operands of a comparison: names must be of one type; a name compared with a number, a call or
// the result of an operator is a number, one compared with a quoted text a text.
int compared(MocodeParser *p, int8_t ls, int64_t la, int8_t rs, int64_t ra) {
  if (ls == MS_NAME && rs == MS_NAME) {
    RUN(act_on(p, MA_SAME_TYPE, 0, la));
    return act_on(p, MA_SAME_TYPE, 1, ra);
  }
  if (ls == MS_NAME && rs == MS_STRING) return act_on(p, MA_COMPARED_TEXT, 0, la);
  if (ls == MS_STRING && rs == MS_NAME) return act_on(p, MA_COMPARED_TEXT, 0, ra);
  if (rs == MS_CONSTANT || rs == MS_OPERATION || rs == MS_CALL) RUN(numeric(p, ls, la));
  if (ls == MS_CONSTANT || ls == MS_OPERATION || ls == MS_CALL) RUN(numeric(p, rs, ra));
  return p->status;
}

// A chain of operands joined by comparisons, IN tests, AND and OR.  Comparisons bind closer than
// AND and OR, and the C keeps the chain's order, so an operand next to AND or OR on both sides (or
// at an end of the chain) is a condition, that is a number.  A comparison that follows another
// compares the other's right operand, as the data step reads 0 < X < 1 as 0 < X AND X < 1.
int expression(MocodeParser *p) {
  // ls and la describe the operand to the left of the next operator; ms and ma keep the right
  // operand of the last comparison. In 0 < X < Y, the first step makes X a number and the second
  // pairs X with Y, although ls is an operation by then.
  ACT(1, MM_EXPR_BEGIN);
  RUN(sum(p));
  int8_t ls = p->shape;
  int64_t la = p->shape_at;
  // After a comparison, a comparison that follows compares its right operand (a chain).
  int8_t ms = ls;
  int64_t ma = la;
  bool any = false, after_logic = false, after_comparison = false;
  while (comparison_start(p)) {
    // Decided before anything is taken, since NOT IN starts with a token that relation would
    // refuse.
    bool in = is(p, "IN") || is(p, "NOTIN") ||
              ((is(p, "NOT") || is(p, "^")) && (mocode_is(&p->toks->tok[p->pos + 1], "IN")));
    bool logic = !in && logic_start(p);
    if (logic) RUN(numeric(p, ls, la));
    RUN(in ? in_test(p) : relation(p));
    any = true;
    if (in) {
      ls = MS_OPERATION;
      after_logic = false;
    } else if (logic) {
      ls = p->shape;
      la = p->shape_at;
      // The operand after AND is not yet called a number, because a comparison may follow: in A
      // AND B = 'N' the name B is a text. It is reported at the next AND or OR, or after the loop.
      after_logic = true;
    } else {
      if (after_comparison) RUN(compared(p, ms, ma, p->shape, p->shape_at));
      else RUN(compared(p, ls, la, p->shape, p->shape_at));
      ms = p->shape;
      ma = p->shape_at;
      ls = MS_OPERATION;
      after_logic = false;
    }
    after_comparison = !in && !logic;
  }
  if (after_logic) RUN(numeric(p, ls, la));
  // Without an operator the shape stays that of the single operand, so in Y = X the assignment
  // still sees a name.
  if (any) p->shape = MS_OPERATION;
  ACT(1, MM_EXPR_END);
  return p->status;
}

// Whether the value that begins at the parser's position has a comparison, an IN test, AND or OR
// outside parentheses and brackets: then it is a truth value, 1 or 0.
bool truth_value_ahead(const MocodeParser *p) {
  static const char *const ops[] = {"=", "^=", "<", "<=", ">", ">=", "EQ", "NE", "LT", "LE", "GT", "GE",
                                     "IN", "NOTIN", "AND", "OR", "&", "|", nullptr};
  int depth = 0;
  for (int64_t k = p->pos; k < p->toks->count; ++k) {
    const MocodeToken *t = &p->toks->tok[k];
    if (t->kind == MT_END || t->kind == MT_EOF) return false;
    if (t->kind == MT_COMMENT) continue;
    if (mocode_is(t, "(") || mocode_is(t, "[") || mocode_is(t, "{")) ++depth;
    else if (mocode_is(t, ")") || mocode_is(t, "]") || mocode_is(t, "}")) --depth;
    else if (depth == 0)
      for (int q = 0; ops[q] != nullptr; ++q)
        if (mocode_is(t, ops[q])) return true;
  }
  return false;
}

// assignment: [23] [4] NAMEX opt-target-subscript assign-operator expression
int assignment(MocodeParser *p) {
  // Both actions come before take, while the target name is still the current token.
  ACT(23, 0);
  ACT(4, 0);
  take(p);
  if (is(p, "[") || is(p, "{")) {
    bool curly = is(p, "{");
    TXT(MX_LBRACKET);
    take(p);
    RUN(subscripts(p, true));
    TXT(MX_MINUS1);
    RUN(close_bracket(p, curly));
  }
  // A plus straight after the target makes a sum statement: N + 1; adds 1 to N.
  bool sum_statement = is(p, "+");
  if (sum_statement) {
    TXT(MX_PLUSEQ);
    take(p);
  } else {
    ACT(2, 0);
    RUN(expect(p, "=", "\"=\" is expected"));
  }
  // Asked here, after the assignment sign is taken, so that this sign is not counted as a
  // comparison, and before expression moves the position away from the value.
  if (truth_value_ahead(p)) ACT(1, MM_TRUTH_VALUE);
  RUN(expression(p));
  // A sum statement adds its value to the target: arithmetic whatever the value is.
  ACT(1, MM_VALUE + (sum_statement ? static_cast<int>(MS_OPERATION) : p->shape));
  return p->status;
}

// argument-groups of CALL and macro calls.
int argument_groups(MocodeParser *p) {
  // Groups may be absent or repeated, and a group may be empty.
  while (is(p, "(")) {
    ACT(2, 0);
    take(p);
    if (!is(p, ")")) {
      RUN(expression(p));
      while (is(p, ",")) {
        ACT(2, 0);
        take(p);
        RUN(expression(p));
      }
    }
    ACT(2, 0);
    RUN(expect(p, ")", "\")\" or \",\" is expected"));
  }
  return p->status;
}

// Opens a block that END closes.
int open_block(MocodeParser *p, char kind) {
  // The stack of open blocks lasts from statement to statement, since END arrives as a statement
  // of its own. The limit is tested before the entry is written.
  if (p->blocks >= MOCODE_MAX_NESTING) return fail(p, "the code is nested too deeply");
  p->block_kind[p->blocks++] = kind;
  return p->status;
}

int do_statement(MocodeParser *p) {
  // A DO that is the branch of IF ... THEN is marked 'i', so that its END allows an ELSE. Others,
  // such as the DO of an ELSE or a WHEN, get 'd'. The flag is cleared at once so that it serves
  // one DO.
  char block = p->then_branch ? 'i' : 'd';
  p->then_branch = 0;
  ACT(1, 2);
  ACT(1, 1000);
  ACT(47, 0);
  take(p);  // DO
  // Tested before the loop variable, because keywords are name tokens too and WHILE would be read
  // as a variable.
  if (is(p, "WHILE")) {
    ACT(33, 0);
    ACT(2, 0);
    take(p);
    ACT(2, 0);
    RUN(expect(p, "(", "\"(\" is expected after WHILE"));
    ACT(1, MM_COND_BEGIN);
    RUN(expression(p));
    RUN(numeric(p, p->shape, p->shape_at));
    ACT(1, MM_COND_END);
    ACT(2, 0);
    RUN(expect(p, ")", "\")\" is expected"));
    TXT(MX_LBRACE);
    ACT(25, 0);
    ACT(21, 1);
  } else if (kind(p, MT_NAME) || is(p, "(")) {
    // The loop head may stand in parentheses: DO (I = 1 TO 10).
    bool paren = is(p, "(");
    if (paren) take(p);
    if (!kind(p, MT_NAME)) return fail(p, "a loop variable is expected");
    ACT(23, 0);
    ACT(24, 0);
    RUN(act_on(p, MA_NUMBER, 0, p->pos));
    take(p);
    RUN(expect(p, "=", "\"=\" is expected after the loop variable"));
    TXT(MX_FOR);
    // The source names the variable once; action 28 stands at the three places of the loop head
    // that need it: before MX_ASSIGN, MX_LE and MX_INCR. Both bounds are plain numbers, so DO I =
    // 1 TO N fails at N.
    ACT(28, 0);
    TXT(MX_ASSIGN);
    ACT(2, 0);
    RUN(number(p));
    TXT(MX_SEMI);
    RUN(expect(p, "TO", "TO is expected"));
    ACT(28, 0);
    TXT(MX_LE);
    ACT(2, 0);
    RUN(number(p));
    if (paren) RUN(expect(p, ")", "\")\" is expected"));
    TXT(MX_SEMI);
    ACT(28, 0);
    TXT(MX_INCR);
    TXT(MX_RPAREN);
    TXT(MX_LBRACE);
    ACT(25, 0);
    ACT(21, 1);
  } else {
    TXT(MX_LBRACE);
    ACT(21, 1);
  }
  ACT(1, 102);
  return open_block(p, block);
}

// An array dimension: a whole number from 1 to 2^31 - 1 (an array of C and Java has that many
// elements, no fewer and no other count).
int dimension(MocodeParser *p) {
  const MocodeToken *t = cur(p);
  if (t->kind != MT_INT || t->value < 1 || t->value > 2147483647.0)
    return fail(p, "an array dimension must be a whole number from 1 to 2147483647");
  // The token is known to be a whole number, so unary reads just that constant and runs its usual
  // actions.
  return unary(p);
}

int array_statement(MocodeParser *p) {
  TXT(MX_DOUBLE);
  ACT(26, 0);
  take(p);  // ARRAY
  if (!kind(p, MT_NAME)) return fail(p, "an array name is expected");
  ACT(4, 0);
  take(p);
  // array-dimensions
  TXT(MX_LBRACKET);
  bool curly = is(p, "{");
  if (!curly && !is(p, "[")) return fail(p, "\"{\" or \"[\" is expected after the array name");
  take(p);
  RUN(dimension(p));
  // At most two dimensions: after the second one only the closing bracket is accepted.
  if (is(p, ",")) {
    TXT(MX_RBRACKET);
    TXT(MX_LBRACKET);
    take(p);
    RUN(dimension(p));
  }
  TXT(MX_RBRACKET);
  RUN(close_bracket(p, curly));
  // The length after $ is required and becomes one more bracketed size behind the dimensions.
  if (is(p, "$")) {
    ACT(31, 0);
    take(p);
    TXT(MX_LBRACKET);
    ACT(2, 0);
    RUN(number(p));
    ACT(35, 0);
    TXT(MX_RBRACKET);
  }
  if (is(p, "_TEMPORARY_")) take(p);
  if (is(p, "(")) {
    TXT(MX_ASSIGN);
    TXT(MX_LBRACE);
    take(p);
    bool first = true;
    // Values are separated by blanks in the source, and MX_COMMA is written between them: (1 2 3)
    // sends it twice.
    while (!is(p, ")")) {
      if (!first) TXT(MX_COMMA);
      first = false;
      if (kind(p, MT_QS)) {
        RUN(string(p));
      } else {
        RUN(signed_constant(p));
        // After a count and *, the repeated item may be a constant, a quoted text or a
        // parenthesised group of them.
        if (is(p, "*")) {
          take(p);
          if (is(p, "(")) {
            take(p);
            do {
              if (kind(p, MT_QS)) RUN(string(p));
              else RUN(signed_constant(p));
            } while (!is(p, ")") && !kind(p, MT_END) && !kind(p, MT_EOF));
            RUN(expect(p, ")", "\")\" is expected"));
          } else if (kind(p, MT_QS)) {
            RUN(string(p));
          } else {
            RUN(signed_constant(p));
          }
        }
      }
      // Catches a list without its closing parenthesis at the end of the statement, with a message
      // that names the real cause.
      if (kind(p, MT_END) || kind(p, MT_EOF)) return fail(p, "\")\" is expected at the end of the initial values");
    }
    TXT(MX_RBRACE);
    take(p);
  }
  return p->status;
}

int names_with(MocodeParser *p, int action, int arg) {
  while (kind(p, MT_NAME)) {
    ACT(action, arg);
    take(p);
  }
  return p->status;
}

// Chooses the statement by its first word. Branches of IF, ELSE, WHEN and OTHERWISE go through
// statement again, which raises the nesting; a nesting of 1 therefore means that the word begins
// the whole statement.
int keyword_statement(MocodeParser *p) {
  const MocodeToken *t = cur(p);
  if (t->kind == MT_SPECIAL && mocode_is(t, "%")) {
    take(p);
    if (!kind(p, MT_NAME)) return fail(p, "a macro name is expected after %");
    ACT(3, 0);
    take(p);
    return argument_groups(p);
  }
  if (t->kind != MT_NAME) return fail(p, "a statement is expected");
  if (is(p, "IF")) {
    ACT(22, 1);
    ACT(25, 0);
    TXT(MX_IF);
    take(p);
    ACT(1, MM_COND_BEGIN);
    RUN(expression(p));
    RUN(numeric(p, p->shape, p->shape_at));
    ACT(1, MM_COND_END);
    ACT(22, 0);
    TXT(MX_RPAREN);
    RUN(expect(p, "THEN", "THEN is expected"));
    p->else_allowed = 0;
    p->then_branch = 1;
    // Compared after the branch: with IF A THEN B = 1; the count is unchanged and an ELSE may
    // follow at once. With IF A THEN DO; it has grown, and the ELSE has to wait for the END.
    int blocks = p->blocks;
    RUN(statement(p));
    p->then_branch = 0;
    if (p->blocks == blocks) p->if_done = 1;  // a DO of the branch ends later, with its END
    return p->status;
  }
  if (is(p, "ELSE")) {
    // The permission lasts for one statement. ELSE IF ... THEN grants it anew through the inner
    // IF, so chains work; after a plain ELSE Y = 2; a second ELSE fails.
    if (p->nesting != 1 || !p->else_allowed) return fail(p, "ELSE must follow IF ... THEN");
    p->else_allowed = 0;
    TXT(MX_ELSE);
    take(p);
    return statement(p);
  }
  // The innermost open block must be the SELECT: inside a DO of a WHEN branch, another WHEN fails
  // until that DO is ended.
  if ((is(p, "WHEN") || is(p, "OTHERWISE")) && (p->nesting != 1 || p->blocks == 0 || p->block_kind[p->blocks - 1] != 's'))
    return fail(p, "WHEN and OTHERWISE belong in a SELECT block");
  if (is(p, "WHEN")) {
    TXT(MX_WHEN_IF);
    take(p);
    RUN(expect(p, "(", "\"(\" is expected after WHEN"));
    // The two forms differ in order: for a text the call text comes first and action 41 follows
    // it, for a number action 41 comes before MX_EQ. One value is accepted, so WHEN (1,2) fails at
    // the comma.
    if (kind(p, MT_QS)) {
      TXT(MX_STREQ);
      ACT(41, 0);
      TXT(MX_COMMA);
      ACT(3, 0);
      take(p);
      TXT(MX_RPAREN);
    } else {
      ACT(41, 0);
      TXT(MX_EQ);
      RUN(signed_constant(p));
    }
    ACT(2, 0);
    RUN(expect(p, ")", "\")\" is expected"));
    return statement(p);
  }
  if (is(p, "END")) {
    if (p->nesting != 1 || p->blocks == 0) return fail(p, "END has no DO or SELECT to end");
    TXT(MX_RBRACE);
    ACT(1, 1000);
    ACT(48, 0);
    take(p);
    ACT(21, 0);
    // The block is popped after its closing actions have succeeded. Kind 'i' completes the IF that
    // opened it, so the next statement may be ELSE.
    if (p->status == 0 && p->block_kind[--p->blocks] == 'i') p->if_done = 1;
    return p->status;
  }
  if (is(p, "OTHERWISE")) {
    ACT(25, 0);
    take(p);
    // An empty OTHERWISE; writes no else text.
    if (kind(p, MT_END)) {
      ACT(1, 1000);
      return p->status;
    }
    TXT(MX_ELSE);
    return statement(p);
  }
  if (is(p, "CALL")) {
    ACT(2, 0);
    take(p);
    if (!kind(p, MT_NAME)) return fail(p, "a routine name is expected after CALL");
    ACT(24, 0);
    take(p);
    return argument_groups(p);
  }
  if (is(p, "DO")) return do_statement(p);
  // SUBSTR on the left of an assignment. It gets here because statement_body looks at the token
  // after the name, which is a parenthesis and not an equal sign.
  if (is(p, "SUBSTR")) {
    TXT(MX_LSUBSTR);
    take(p);
    ACT(2, 0);
    RUN(expect(p, "(", "\"(\" is expected after SUBSTR"));
    if (!kind(p, MT_NAME)) return fail(p, "a variable is expected");
    ACT(43, 0);
    take(p);
    ACT(2, 0);
    RUN(expect(p, ",", "\",\" is expected"));
    RUN(sum(p));
    RUN(numeric(p, p->shape, p->shape_at));
    if (is(p, ",")) {
      ACT(2, 0);
      take(p);
      RUN(sum(p));
      RUN(numeric(p, p->shape, p->shape_at));
    } else {
      // Fills the place of the length when the source gives two arguments.
      TXT(MX_NOLENGTH);
    }
    // The value becomes the last argument of the call: a comma is written here, the source's
    // parenthesis and equal sign are taken without an action, and MX_RPAREN closes the call after
    // the value.
    TXT(MX_COMMA);
    RUN(expect(p, ")", "\")\" is expected"));
    RUN(expect(p, "=", "\"=\" is expected"));
    // The value is one operand, or quoted texts joined by ||; a sum needs parentheses.
    RUN(unary(p));
    RUN(act_on(p, MA_TEXT, p->shape, p->shape == MS_NAME ? p->shape_at : p->pos));
    TXT(MX_RPAREN);
    return p->status;
  }
  if (is(p, "ARRAY")) return array_statement(p);
  if (is(p, "SET")) {
    take(p);
    return expect_kind(p, MT_COMPOUND, "a two-level table name is expected");
  }
  if (is(p, "SELECT")) {
    take(p);
    RUN(expect(p, "(", "\"(\" is expected after SELECT"));
    if (!kind(p, MT_NAME)) return fail(p, "a variable is expected");
    ACT(40, 0);
    take(p);
    RUN(expect(p, ")", "\")\" is expected"));
    ACT(1, 1000);
    TXT(MX_LBRACE);
    ACT(21, 1);
    return open_block(p, 's');
  }
  if (is(p, "DROP")) {
    take(p);
    while (kind(p, MT_NAME)) {
      ACT(8, 0);
      take(p);
      // A colon after a name is taken without telling the back end.
      if (is(p, ":")) take(p);
    }
    ACT(1, 1000);
    return p->status;
  }
  if (is(p, "LABEL")) {
    take(p);
    while (kind(p, MT_NAME)) {
      // For X = 'A' || 'B' the actions are 29 at X, 38 at 'A', 34 at ||, and 38 at 'B'.
      ACT(29, 0);
      take(p);
      RUN(expect(p, "=", "\"=\" is expected"));
      if (!kind(p, MT_QS)) return fail(p, "a quoted label is expected");
      ACT(38, 0);
      take(p);
      while (is(p, "||")) {
        ACT(34, 0);
        take(p);
        if (!kind(p, MT_QS)) return fail(p, "a quoted label is expected");
        ACT(38, 0);
        take(p);
      }
    }
    ACT(1, 1000);
    return p->status;
  }
  if (is(p, "FORMAT") || is(p, "OPTIONS")) {
    take(p);
    // Passes over the operands without any action. The first token of another kind ends the loop,
    // and unless it is the semicolon, mocode_parse_statement reports it.
    for (;;) {
      const MocodeToken *u = cur(p);
      if (u->kind == MT_NAME || u->kind == MT_FMT || u->kind == MT_QS || is_number(p) || mocode_is(u, "$") ||
          mocode_is(u, "%") || mocode_is(u, "=") || mocode_is(u, "||"))
        take(p);
      else
        break;
    }
    ACT(1, 1000);
    return p->status;
  }
  if (is(p, "ENDVEK")) {
    take(p);
    return p->status;
  }
  if (is(p, "LENGTH")) {
    take(p);
    while (kind(p, MT_NAME)) {
      ACT(29, 0);
      take(p);
      RUN(expect(p, "$", "\"$\" is expected: LENGTH takes character lengths only"));
      ACT(30, 0);
      RUN(number(p));
    }
    ACT(1, 1000);
    return p->status;
  }
  if (is(p, "GO") || is(p, "GOTO")) {
    TXT(MX_GOTO);
    // Remembered before take, since GO needs a TO behind it and GOTO does not; both give the same
    // text.
    bool go = is(p, "GO");
    take(p);
    if (go) RUN(expect(p, "TO", "TO is expected after GO"));
    if (!kind(p, MT_NAME)) return fail(p, "a label is expected");
    ACT(2, 0);
    take(p);
    return p->status;
  }
  if (is(p, "INVAR") || is(p, "INVARS") || is(p, "OUTVAR") || is(p, "OUTVARS")) {
    int which = (is(p, "INVAR") || is(p, "INVARS")) ? 1 : 2;
    take(p);
    return names_with(p, 42, which);
  }
  if (is(p, "RETAIN")) {
    take(p);
    // Names only: RETAIN X 0; stops at the 0 and fails for want of the semicolon.
    RUN(names_with(p, 45, 0));
    ACT(1, 1000);
    return p->status;
  }
  if (is(p, "UDF_DB2")) {
    take(p);
    ACT(46, 1);
    return p->status;
  }
  return fail(p, "a statement is expected");
}

int statement_body(MocodeParser *p);
int statement(MocodeParser *p) { return nested(p, statement_body); }

int statement_body(MocodeParser *p) {
  const MocodeToken *t = cur(p);
  if (t->kind == MT_NAME) {
    // Looks at the next token without taking anything, so comments in between still reach the back
    // end later and in order. The check comes before the keywords: IF = 3; assigns to a variable
    // named IF.
    const MocodeToken *n = &p->toks->tok[p->pos + 1];
    int64_t k = p->pos + 1;
    while (n->kind == MT_COMMENT) n = &p->toks->tok[++k];
    if (mocode_is(n, "=") || mocode_is(n, "[") || mocode_is(n, "{") || (mocode_is(n, "+") && !mocode_is(t, "DO")))
      return assignment(p);
  }
  return keyword_statement(p);
}

// Moves past the semicolon, so that the next statement can be parsed after an error. Comments on
// the way are not handed over.
void skip_statement(MocodeParser *p) {
  while (p->toks->tok[p->pos].kind != MT_END && p->toks->tok[p->pos].kind != MT_EOF) ++p->pos;
  if (p->toks->tok[p->pos].kind == MT_END) ++p->pos;
}

}  // namespace

void mocode_parser_init(MocodeParser *p, const MocodeTokens *toks, const MocodeBackEnd *be) {
  // Clears the position, the block stack and the ELSE permission. The tokens and the back end are
  // kept by pointer and must outlive the parser.
  std::memset(p, 0, sizeof *p);
  p->toks = toks;
  p->be = be;
}

// Unlike cur, this shows a comment as it stands and does not hand it to the back end.
const MocodeToken *mocode_peek_raw(const MocodeParser *p) { return &p->toks->tok[p->pos]; }

void mocode_take_raw(MocodeParser *p) {
  if (p->toks->tok[p->pos].kind != MT_EOF) ++p->pos;
}

const MocodeToken *mocode_take_label(MocodeParser *p) {
  // Works on the raw token: when a comment is next it returns nullptr and moves nothing. On
  // success the position is behind the colon.
  const MocodeToken *t = &p->toks->tok[p->pos];
  if (t->kind == MT_NAME && mocode_is(&p->toks->tok[p->pos + 1], ":")) {
    p->pos += 2;
    return t;
  }
  return nullptr;
}

int mocode_parse_statement(MocodeParser *p) {
  p->status = 0;
  p->nesting = 0;
  // The permission left by the statement before is moved over and cleared, so an ELSE can use it
  // just once. The open blocks are not reset here, because they reach across statements.
  p->else_allowed = p->else_ok;
  p->else_ok = 0;
  p->then_branch = 0;
  p->if_done = 0;
  p->error_reason = nullptr;
  p->statement_begin = p->pos;
  ACT(14, 0);
  int st = statement(p);
  if (st == 0) {
    if (!kind(p, MT_END)) {
      st = fail(p, "\";\" is expected");
    } else {
      // Action 10 runs while the semicolon is still the current token.
      st = act(p, 10, 0);
      if (st == 0) take(p);
    }
  }
  if (st == 0) p->else_ok = p->if_done;
  // Only a syntax error skips to the next statement; after a refusal by the back end the position
  // stays where it was.
  if (st == MOCODE_SYNTAX) skip_statement(p);
  return st;
}

int mocode_parse_end(MocodeParser *p) {
  if (p->blocks == 0) return 0;
  // Cleared because fail records a message only while the status is 0; otherwise an earlier error
  // would hide this one.
  p->status = 0;
  return fail(p, "a DO or SELECT block is not closed by END");
}

int mocode_parse_proc_options(MocodeParser *p) {
  p->status = 0;
  p->statement_begin = p->pos;
  ACT(1, 1000);
  if (is(p, "CCODE")) {
    ACT(39, 1);
    take(p);
  } else if (is(p, "JCODE")) {
    ACT(39, 2);
    take(p);
  } else {
    return fail(p, "CCODE or JCODE is expected");
  }
  static const char *opts[] = {"PARMLIST", "CBTABLE", "XMLOPT1", "XML", "XMLFILE"};
  // Options may come in any order and may be repeated. Those of the table go out as action 36 with
  // their place counted from 1: CBTABLE gives 2, XMLFILE gives 5.
  for (;;) {
    bool done = false;
    for (int k = 0; k < 5; ++k)
      if (is(p, opts[k])) {
        ACT(36, k + 1);
        take(p);
        done = true;
        break;
      }
    if (done) continue;
    if (is(p, "PACKAGE")) {
      take(p);
      // The equal sign is optional after PACKAGE but required after VARPREFIX.
      if (is(p, "=")) take(p);
      if (!kind(p, MT_COMPOUND) && !kind(p, MT_NAME)) return fail(p, "a package name is expected");
      ACT(37, 0);
      take(p);
    } else if (is(p, "VARPREFIX")) {
      take(p);
      RUN(expect(p, "=", "\"=\" is expected after VARPREFIX"));
      if (!kind(p, MT_NAME)) return fail(p, "a prefix name is expected");
      ACT(44, 1);
      take(p);
    } else if (is(p, "NOVARPREFIX")) {
      ACT(44, 0);
      take(p);
    } else {
      break;
    }
  }
  if (!kind(p, MT_END)) return fail(p, "an option of PROC MOCODE or \";\" is expected");
  take(p);
  return p->status;
}

// Gives the source from token `from` to the last token taken: with from 5 and the position at 9,
// tokens 5 to 8. The result points into the source and is not zero-terminated, so the length must
// be used. If nothing was taken, it covers the token at `from`.
void mocode_statement_text(const MocodeParser *p, int64_t from, const char **text, int64_t *length) {
  const MocodeToken *b = &p->toks->tok[from];
  int64_t last = p->pos > from ? p->pos - 1 : from;
  const MocodeToken *e = &p->toks->tok[last];
  *text = p->toks->source + b->offset;
  *length = e->end > b->offset ? e->end - b->offset : 0;
}
