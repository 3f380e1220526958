// Tokenizer of data-step score code.
#include "mocod/parse/mctok.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dsup/dsup.h"

namespace {

// Turns score code into one array of tokens that ends with MT_EOF. This state is shared by the
// main loop and its helpers: the loop reads at i, push() adds to the list, and line with
// line_start gives every token its place. A helper that passes a newline must move line and
// line_start together, or later lines and columns are wrong. Faults in the code become MT_ERROR
// tokens and reading goes on; only a failed allocation stops it, with status 1016.
struct Lexer {
  VekPool *pool;
  const char *s;
  int64_t n;
  int64_t i = 0;
  int line;
  int col;
  int64_t line_start = 0;  // offset of the start of the current line
  int first_col;           // column of the first line's first character
  MocodeTokens *out;
  // Slots allocated in out->tok; out->count of them are in use.
  int64_t cap = 0;
  // True at the start of the code and after a ";": only there does "*" open a comment statement
  // instead of meaning multiplication.
  bool statement_start = true;
};

// Callers cast to unsigned char first, because isalpha and isalnum are undefined for negative
// values other than EOF.
bool is_name_start(int c) { return std::isalpha(c) || c == '_'; }
bool is_name_char(int c) { return std::isalnum(c) || c == '_'; }

// Adds a zeroed token, or returns null when the pool gives no memory. Growing moves the array (256
// slots, then 512, 1024), so a token pointer obtained earlier must not be used after another push.
MocodeToken *push(Lexer &lx) {
  if (lx.out->count == lx.cap) {
    int64_t ncap = lx.cap == 0 ? 256 : lx.cap * 2;
    auto *nt = static_cast<MocodeToken *>(vmalcp_handler(lx.pool, ncap * static_cast<int64_t>(sizeof(MocodeToken)), 0x2000));
    if (nt == nullptr) return nullptr;
    if (lx.out->count > 0) std::memcpy(nt, lx.out->tok, static_cast<size_t>(lx.out->count) * sizeof(MocodeToken));
    if (lx.out->tok != nullptr) vmfree_handler(lx.pool, lx.out->tok, -1, 4);
    lx.out->tok = nt;
    lx.cap = ncap;
  }
  MocodeToken *t = &lx.out->tok[lx.out->count++];
  // The zeros matter: the tokenizer reads length 0 as "not set yet", and flags such as hex and
  // last_piece are set only where they apply.
  std::memset(t, 0, sizeof *t);
  return t;
}

// Columns count from 1; a line longer than the largest column reports the largest one.
int column_of(const Lexer &lx, int64_t at) {
  // Only the first line starts at the caller's column: with first_col 5, offset 3 there is column
  // 8, while offset 3 of a later line is column 4.
  int64_t c = (at - lx.line_start) + (lx.line_start == 0 ? lx.first_col : 1);
  return c < 1 ? 1 : c > INT32_MAX ? INT32_MAX : static_cast<int>(c);
}

// Counts the spaces and tabs directly before a position, never past the start of its line.
int blanks_before(const Lexer &lx, int64_t at) {
  int b = 0;
  while (at - 1 - b >= lx.line_start && (lx.s[at - 1 - b] == ' ' || lx.s[at - 1 - b] == '\t')) ++b;
  return b;
}

// Upper-case copy of a name from the pool.
const char *upper_copy(Lexer &lx, int64_t from, int64_t len) {
  auto *p = static_cast<char *>(vmalcp_handler(lx.pool, len + 1, 0x2000));
  if (p == nullptr) return nullptr;
  for (int64_t k = 0; k < len; ++k) p[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(lx.s[from + k])));
  p[len] = '\0';
  return p;
}

// Three letters a month, so that the offset of a match gives the month: MAR is at 6, and 6 / 3 + 1
// = 3.
const char *MONTHS = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

// Days from 1 January 1960 of ddMMMyy(yy); false when the text is no date.
bool date_days(const char *t, int64_t len, double *days) {
  int64_t k = 0;
  int d = 0;
  while (k < len && std::isdigit(static_cast<unsigned char>(t[k])) && k < 2) d = d * 10 + (t[k++] - '0');
  // At least one day digit and room for three month letters are needed; the check also keeps the
  // copy below within the text.
  if (k == 0 || k + 3 > len) return false;
  char m[3];
  for (int j = 0; j < 3; ++j) m[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[k + j])));
  const char *f = nullptr;
  for (int j = 0; j < 12; ++j)
    if (std::memcmp(MONTHS + 3 * j, m, 3) == 0) f = MONTHS + 3 * j;
  if (f == nullptr) return false;
  int mon = static_cast<int>((f - MONTHS) / 3) + 1;
  k += 3;
  int64_t ys = k;
  int y = 0;
  // The year has two or four digits: more is no date (and is not summed).
  while (k < len && std::isdigit(static_cast<unsigned char>(t[k])) && k - ys < 4) y = y * 10 + (t[k++] - '0');
  if (k != len || (k - ys != 2 && k - ys != 4)) return false;
  // Two-digit years below 20 belong to the 2000s, the others to the 1900s: 19 is 2019, 20 is 1920.
  if (k - ys == 2) y += y < 20 ? 2000 : 1900;
  static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d < 1 || d > mdays[mon - 1] + (mon == 2 && leap ? 1 : 0)) return false;
  // Days from the civil calendar (proleptic Gregorian), 1960-01-01 = 0.
  auto civil = [](int yy, int mm, int dd) {
    // The year is counted from March, so that a leap day falls at its end: January and February
    // belong to the year before.
    yy -= mm <= 2;
    // Rounds down for negative years too: January of year 0000 has yy = -1, which gives era -1 and
    // yoe 399.
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    // Day of the year from 1 March = 0. The division reproduces the month lengths: April gives
    // (153 * 1 + 2) / 5 = 31, the days of March.
    int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days. The origin of this count does not matter, since the caller
    // subtracts two results: 2 March 2020 less 1 January 1960 is 737791 - 715815 = 21976.
    return era * 146097 + doe;
  };
  *days = civil(y, mon, d) - civil(1960, 1, 1);
  return true;
}

// Seconds of h:m or h:m:s, where only the seconds may have a fraction: 10:30 is 37800 and 0:1:5 is
// 65. The parts are summed as doubles, so a long run of digits cannot overflow an integer.
bool time_seconds(const char *t, int64_t len, double *secs) {
  double parts[3] = {0, 0, 0};
  int np = 0;
  int64_t k = 0;
  while (np < 3) {
    int64_t b = k;
    double v = 0;
    while (k < len && std::isdigit(static_cast<unsigned char>(t[k]))) v = v * 10 + (t[k++] - '0');
    if (k < len && t[k] == '.' && np == 2) {
      double sc = 0.1;
      ++k;
      while (k < len && std::isdigit(static_cast<unsigned char>(t[k]))) {
        v += (t[k++] - '0') * sc;
        sc /= 10;
      }
    }
    // A part without any character is no number, as in "10:" or ":30".
    if (k == b) return false;
    parts[np++] = v;
    if (k == len) break;
    if (t[k] != ':') return false;
    ++k;
  }
  // A single number is no time: hours and minutes are both required.
  if (k != len || np < 2) return false;
  *secs = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

// Comment text [from, to) as pieces.
int comment_pieces(Lexer &lx, int64_t from, int64_t to, bool statement_comment) {
  int64_t k = from;
  MocodeToken *last = nullptr;
  while (k < to) {
    char c = lx.s[k];
    if (c == '\n') {
      ++k;
      ++lx.line;
      // Kept up to date here because the main loop jumps over the whole comment and does not see
      // its newlines.
      lx.line_start = k;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {  // a vertical tab too: it ends a piece
      ++k;
      continue;
    }
    int64_t b = k;
    if (c == ':' || (statement_comment && k == from && c == '*')) {
      ++k;
    } else {
      while (k < to && !std::isspace(static_cast<unsigned char>(lx.s[k])) && lx.s[k] != ':') ++k;
    }
    MocodeToken *t = push(lx);
    if (t == nullptr) return 1016;
    t->kind = MT_COMMENT;
    t->text = lx.s + b;
    t->length = static_cast<int32_t>(k - b);
    t->line = lx.line;
    t->column = column_of(lx, b);
    t->blanks = blanks_before(lx, b);
    t->statement_comment = statement_comment ? 1 : 0;
    t->opens_comment = b == from ? 1 : 0;
    t->offset = static_cast<int32_t>(b);
    t->end = static_cast<int32_t>(k);
    last = t;
  }
  // Set after the loop, when no further push can move the array that last points into.
  if (last != nullptr) last->last_piece = 1;
  return 0;
}

// Adds an MT_ERROR token whose text is the reason, not source text. The caller decides where
// reading resumes by setting lx.i.
int error_token(Lexer &lx, int64_t at, const char *reason) {
  MocodeToken *t = push(lx);
  if (t == nullptr) return 1016;
  t->kind = MT_ERROR;
  t->text = reason;
  t->length = static_cast<int32_t>(std::strlen(reason));
  t->line = lx.line;
  t->column = column_of(lx, at);
  t->blanks = blanks_before(lx, at);
  t->offset = static_cast<int32_t>(at);
  t->end = static_cast<int32_t>(lx.n);
  return 0;
}

}  // namespace

// Compares bytes exactly, so word must be in upper case and an operator in its canonical spelling
// ("^=", not "~="). A quoted text never matches, whatever it holds.
bool mocode_is(const MocodeToken *t, const char *word) {
  if (t->kind != MT_NAME && t->kind != MT_SPECIAL && t->kind != MT_END) return false;
  size_t n = std::strlen(word);
  return static_cast<size_t>(t->length) == n && std::memcmp(t->text, word, n) == 0;
}

// Returns 0 even when the code has faults, so callers must look for MT_ERROR tokens; 1016 means
// the pool gave no memory. Many tokens point into text, which must therefore live as long as the
// list.
int mocode_tokenize(VekPool *pool, const char *text, int64_t length, int line, int column, MocodeTokens *out) {
  std::memset(out, 0, sizeof *out);
  out->source = text;
  out->source_length = length;
  Lexer lx{pool, text, length, 0, line, column, 0, column, out};
  if (length > MOCODE_MAX_SOURCE) {
    // Offsets of tokens are 32-bit: a longer text is one error, not read.
    lx.n = 0;
    if (error_token(lx, 0, "the score code is longer than 2 GB") != 0) return 1016;
    // The loop below is skipped, and the list is just the error and MT_EOF.
    length = 0;
  }
  const char *s = text;
  int64_t n = length;
  while (lx.i < n) {
    int64_t i = lx.i;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++lx.line;
      lx.i = i + 1;
      lx.line_start = lx.i;
      continue;
    }
    if (std::isspace(c)) {
      ++lx.i;
      continue;
    }
    // The place is taken before the token is read, because newlines inside a quoted text move line
    // and line_start on.
    int tline = lx.line;
    int tcol = column_of(lx, i);
    int tblanks = blanks_before(lx, i);
    // Comments.
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const char *e = nullptr;
      for (int64_t k = i + 2; k + 1 < n; ++k)
        if (s[k] == '*' && s[k + 1] == '/') {
          e = s + k;
          break;
        }
      if (e == nullptr) {
        // The rest is the error; the list still ends with MT_EOF.
        if (error_token(lx, i, "a comment is not closed") != 0) return 1016;
        lx.i = n;
        continue;
      }
      int64_t to = (e - s) + 2;
      if (comment_pieces(lx, i, to, false) != 0) return 1016;
      // statement_start is left as it was: after a comment, "*" still opens a comment statement at
      // the start of a statement and still multiplies within one.
      lx.i = to;
      continue;
    }
    if (c == '*' && lx.statement_start) {
      // The first semicolon ends the comment statement, even one between quotes.
      int64_t k = i + 1;
      while (k < n && s[k] != ';') ++k;
      if (k >= n) {
        if (error_token(lx, i, "a comment statement has no closing semicolon") != 0) return 1016;
        lx.i = n;
        continue;
      }
      if (comment_pieces(lx, i, k + 1, true) != 0) return 1016;
      lx.i = k + 1;
      continue;
    }
    // The slot is taken before the kind is known. A branch that finds a fault gives it back with
    // count-- and lets error_token() use it again.
    MocodeToken *t = push(lx);
    if (t == nullptr) return 1016;
    t->line = tline;
    t->column = tcol;
    t->blanks = tblanks;
    t->offset = static_cast<int32_t>(i);
    t->text = s + i;
    int64_t k = i;
    // A "$" directly before a name or digit may begin a format such as $8.; any other "$" is
    // handled with the operators below.
    if (is_name_start(c) || (c == '$' && i + 1 < n && (is_name_start(static_cast<unsigned char>(s[i + 1])) || std::isdigit(static_cast<unsigned char>(s[i + 1]))))) {
      // Name, dotted name or format.
      bool dollar = c == '$';
      k = i + 1;
      while (k < n && is_name_char(static_cast<unsigned char>(s[k]))) ++k;
      // A point followed by a letter or underscore joins a dotted name instead. So BEST12. and
      // F8.2 are formats, A.B is one compound token, and in "x.;" the point is left to be read as
      // a missing value.
      if (k < n && s[k] == '.' && (k + 1 >= n || !is_name_start(static_cast<unsigned char>(s[k + 1])))) {
        // A format: name[w].[d]; a name without digits takes a dot only when digits follow it.
        bool digits_before = std::isdigit(static_cast<unsigned char>(s[k - 1])) != 0;
        bool digits_after = k + 1 < n && std::isdigit(static_cast<unsigned char>(s[k + 1]));
        if (dollar || digits_before || digits_after) {
          ++k;
          while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
          t->kind = MT_FMT;
        } else {
          t->kind = MT_NAME;
        }
      } else if (!dollar && k + 1 < n && s[k] == '.' && is_name_start(static_cast<unsigned char>(s[k + 1]))) {
        ++k;
        while (k < n && is_name_char(static_cast<unsigned char>(s[k]))) ++k;
        t->kind = MT_COMPOUND;
      } else if (dollar) {
        // "$" then a name or a length: the "$" alone.
        k = i + 1;
        t->kind = MT_SPECIAL;
      } else {
        t->kind = MT_NAME;
      }
      if (t->kind == MT_NAME && k - i > MOCODE_MAX_NAME) {
        // Cut, two names could become one.
        lx.out->count--;
        if (error_token(lx, i, "a name is longer than 32 characters") != 0) return 1016;
        lx.i = k;
        lx.statement_start = false;
        continue;
      }
      if (t->kind == MT_NAME || t->kind == MT_COMPOUND || t->kind == MT_FMT) {
        // Names are stored in upper case so that they compare without regard to case; offset and
        // end still give the spelling in the source.
        t->text = upper_copy(lx, i, k - i);
        if (t->text == nullptr) return 1016;
      }
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      k = i;
      bool frac = false;
      while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      if (k < n && s[k] == '.') {
        frac = true;
        ++k;
        while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      }
      if (k < n && (s[k] == 'e' || s[k] == 'E')) {
        // The "e" belongs to the number only when digits follow it, after an optional sign.
        // Otherwise it stays unread and the check below reports it, as for "2e".
        int64_t e = k + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < n && std::isdigit(static_cast<unsigned char>(s[e]))) {
          frac = true;
          k = e;
          while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
        }
      }
      if (k < n && is_name_start(static_cast<unsigned char>(s[k]))) {
        lx.out->count--;
        if (error_token(lx, i, "a number runs into a name") != 0) return 1016;
        // Reading resumes at the letter, so "2y" gives an error token and then the name Y.
        lx.i = k;
        lx.statement_start = false;
        continue;
      }
      // strtod needs a terminated text, while the source is bounded only by its length.
      char buf[64];
      int64_t m = k - i < 63 ? k - i : 63;
      std::memcpy(buf, s + i, static_cast<size_t>(m));
      buf[m] = '\0';
      t->value = std::strtod(buf, nullptr);
      // An exponent makes it MT_NBR even when the value is whole: 1e2 is MT_NBR, 100 is MT_INT.
      t->kind = frac ? MT_NBR : MT_INT;
    } else if (c == '\'' || c == '"') {
      k = i + 1;
      bool closed = false;
      while (k < n) {
        if (s[k] == static_cast<char>(c)) {
          // A doubled quote stands for one quote within the text and does not close it. The token
          // keeps the source form, with both quotes, the delimiters and any suffix.
          if (k + 1 < n && s[k + 1] == static_cast<char>(c)) {
            k += 2;
            continue;
          }
          closed = true;
          break;
        }
        if (s[k] == '\n') ++lx.line, lx.line_start = k + 1;
        ++k;
      }
      if (!closed) {
        lx.out->count--;
        if (error_token(lx, i, "a quoted text is not closed") != 0) return 1016;
        lx.i = n;
        continue;
      }
      ++k;  // after the closing quote
      // The bounds of the text between the quotes, for the checks of the suffixes.
      int64_t inner_b = i + 1, inner_e = k - 1;
      t->kind = MT_QS;
      int64_t sfx = k;
      while (sfx < n && std::isalpha(static_cast<unsigned char>(s[sfx]))) ++sfx;
      int64_t sl = sfx - k;
      char s1 = sl >= 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[k]))) : 0;
      char s2 = sl >= 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[k + 1]))) : 0;
      if (sl == 1 && s1 == 'X') {
        // An empty literal passes, since zero digits are an even number.
        bool ok = (inner_e - inner_b) % 2 == 0;
        for (int64_t q = inner_b; q < inner_e && ok; ++q) ok = std::isxdigit(static_cast<unsigned char>(s[q])) != 0;
        if (!ok) {
          lx.out->count--;
          if (error_token(lx, i, "a hexadecimal literal needs an even number of hexadecimal digits") != 0) return 1016;
          // Resumes after the suffix, so that its letters are not read as a name.
          lx.i = sfx;
          lx.statement_start = false;
          continue;
        }
        t->hex = 1;
        k = sfx;
      } else if (sl == 1 && (s1 == 'D' || s1 == 'T')) {
        double v;
        bool ok = s1 == 'D' ? date_days(s + inner_b, inner_e - inner_b, &v) : time_seconds(s + inner_b, inner_e - inner_b, &v);
        if (!ok) {
          lx.out->count--;
          if (error_token(lx, i, s1 == 'D' ? "a date literal is not a date" : "a time literal is not a time") != 0) return 1016;
          lx.i = sfx;
          lx.statement_start = false;
          continue;
        }
        t->kind = s1 == 'D' ? MT_DATE : MT_TIME;
        t->value = v;
        k = sfx;
      } else if (sl == 2 && s1 == 'D' && s2 == 'T') {
        const char *in = s + inner_b;
        int64_t il = inner_e - inner_b;
        // The first colon separates the date from the time; later ones belong to the time.
        // '1jan1960:0:1:5'dt splits into 1jan1960 and 0:1:5.
        int64_t colon = 0;
        while (colon < il && in[colon] != ':') ++colon;
        double d, tm;
        if (colon >= il || !date_days(in, colon, &d) || !time_seconds(in + colon + 1, il - colon - 1, &tm)) {
          lx.out->count--;
          if (error_token(lx, i, "a datetime literal is not a datetime") != 0) return 1016;
          lx.i = sfx;
          lx.statement_start = false;
          continue;
        }
        t->kind = MT_DATETIME;
        // Seconds since the start of 1 January 1960: the example above gives 0 * 86400 + 65 = 65.
        t->value = d * 86400 + tm;
        k = sfx;
      } else if (sl > 0) {
        lx.out->count--;
        if (error_token(lx, i, "a quoted text has a suffix that is not X, D, T or DT") != 0) return 1016;
        lx.i = sfx;
        lx.statement_start = false;
        continue;
      }
    } else if (c == '.') {
      // A point before a digit was already taken as a number above. The text is not put in upper
      // case here: ".m" stays ".m".
      k = i + 1;
      // A special missing value (.A to .Z, ._) is a missing value too.
      if (k < n && is_name_start(static_cast<unsigned char>(s[k])) &&
          (k + 1 >= n || !is_name_char(static_cast<unsigned char>(s[k + 1]))))
        ++k;
      t->kind = MT_MISSING;
    } else if (c == ';') {
      k = i + 1;
      t->kind = MT_END;
    } else {
      // Operators and punctuation.
      static const char *two[] = {"**", "||", "<=", ">=", "^=", "~=", "!=", "!!", nullptr};
      t->kind = MT_SPECIAL;
      k = i + 1;
      // Pairs are tried before single characters, or "**" would become two multiplications.
      for (int q = 0; two[q] != nullptr; ++q)
        if (i + 1 < n && s[i] == two[q][0] && s[i + 1] == two[q][1]) {
          k = i + 2;
          break;
        }
      static const char *one = "+-*/()<>=,:[]{}$%&|^~!";
      if (k == i + 1 && std::strchr(one, static_cast<char>(c)) == nullptr) {
        lx.out->count--;
        if (error_token(lx, i, "a character that is no part of the language") != 0) return 1016;
        // Only this one byte is passed over, so "1 @ 2" gives 1, an error token and 2.
        lx.i = i + 1;
        continue;
      }
      // Spellings of the same operator.
      const char *canon = nullptr;
      // Later stages need to know just one spelling of each operator. The text then points to a
      // constant, while offset and end still cover what was written.
      if (k == i + 2 && (s[i] == '~' || s[i] == '!') && s[i + 1] == '=') canon = "^=";
      else if (k == i + 2 && s[i] == '!' && s[i + 1] == '!') canon = "||";
      else if (k == i + 1 && (c == '~')) canon = "^";
      else if (k == i + 1 && (c == '!')) canon = "|";
      if (canon != nullptr) {
        t->text = canon;
        t->length = static_cast<int32_t>(std::strlen(canon));
      }
    }
    // Every kind whose length was not set above spans the source from i to k.
    if (t->length == 0) t->length = static_cast<int32_t>(k - i);
    t->end = static_cast<int32_t>(k);
    lx.i = k;
    lx.statement_start = t->kind == MT_END;
  }
  // Added after errors too, so a reader can stop at MT_EOF without checking count.
  MocodeToken *e = push(lx);
  if (e == nullptr) return 1016;
  e->kind = MT_EOF;
  e->text = "";
  e->line = lx.line;
  e->column = column_of(lx, n);
  e->offset = static_cast<int32_t>(n);
  e->end = static_cast<int32_t>(n);
  return 0;
}
