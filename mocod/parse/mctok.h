// Tokens of data-step score code, for the translator's parser and its back ends.  Comments are
// kept as pieces (one per word, with ":" apart) so that a back end can copy them; names come upper
// case; quoted literals keep their quotes and suffix as written.
#pragma once

#include <cstdint>

#include "dsup/vekhost.h"

enum MocodeTokenKind : int32_t {
  MT_EOF = 0,
  MT_END,        // ";"
  MT_NAME,
  MT_QS,         // quoted literal: text as written, quotes and an x suffix included
  MT_INT,
  MT_NBR,
  MT_COMPOUND,   // a.b
  MT_FMT,        // best12.  $char8.  8.2 is a number
  MT_DATE,       // '01jan2020'd: value in days from 1 January 1960
  MT_TIME,       // '10:30't: value in seconds
  MT_DATETIME,   // '01jan2020:10:30'dt
  MT_MISSING,    // a lone "."
  MT_SPECIAL,    // operators and punctuation; the text tells which
  MT_COMMENT,    // one piece of a comment
  MT_ERROR,      // characters that make no token; text is the reason
};

struct MocodeToken {
  int32_t kind;
  int32_t length;      // of text
  const char *text;    // names upper case; other tokens as written
  double value;        // numbers, dates and times
  int32_t line;
  int32_t column;
  int32_t blanks;      // blanks just before the token on its line
  int16_t last_piece;  // comment: the piece that ends the comment
  int16_t statement_comment;  // comment: part of a "*...;" comment statement
  int16_t hex;         // quoted literal with an x suffix
  int16_t opens_comment;     // comment: the first piece ("*" of a comment statement, "/*..." of a block)
  int32_t offset;      // of the token in the source text
  int32_t end;         // offset just after it
};

struct MocodeTokens {
  MocodeToken *tok;
  int64_t count;
  const char *source;
  int64_t source_length;
};

// The longest source text the tokenizer reads (token offsets are 32-bit).
constexpr int64_t MOCODE_MAX_SOURCE = INT32_MAX - 1;

// The longest name; a longer one is an error token.
constexpr int MOCODE_MAX_NAME = 32;

// Splits source text into tokens, from pool memory.  The list always ends with MT_EOF.  Returns 0,
// or 1016 when the pool refuses memory.  An unterminated literal or comment becomes MT_ERROR.
int mocode_tokenize(VekPool *pool, const char *text, int64_t length, int line, int column, MocodeTokens *out);

// True when the token is the special or the name given (upper case).
bool mocode_is(const MocodeToken *t, const char *word);
