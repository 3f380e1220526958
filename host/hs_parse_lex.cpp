// The tokenizer of the statement parser: names, name literals, numbers, date and time literals,
// quoted strings, formats, dotted names, operators and punctuation; comments are dropped.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/hs_parse.h"

namespace vekhost {
namespace {

bool name_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

const char *const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Parses ddMMMyy or ddMMMyyyy at s[*i..]; advances *i.
bool parse_date_at(const std::string &s, size_t *i, double *days) {
  size_t p = *i;
  int d = 0, nd = 0;
  while (p < s.size() && digit(static_cast<unsigned char>(s[p])) && nd < 2) d = d * 10 + (s[p++] - '0'), ++nd;
  if (nd == 0 || p + 3 > s.size()) return false;
  int m = -1;
  for (int k = 0; k < 12; ++k) {
    bool eq = true;
    for (int j = 0; j < 3; ++j)
      if (std::toupper(static_cast<unsigned char>(s[p + j])) != kMonths[k][j]) eq = false;
    if (eq) m = k + 1;
  }
  if (m < 0) return false;
  p += 3;
  int64_t y = 0;
  int ny = 0;
  while (p < s.size() && digit(static_cast<unsigned char>(s[p])) && ny < 4) y = y * 10 + (s[p++] - '0'), ++ny;
  if (ny != 2 && ny != 4) return false;
  if (ny == 2) y += y >= 20 ? 1900 : 2000;
  static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int lim = mdays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  if (d < 1 || d > lim) return false;
  *days = static_cast<double>(days_from_civil(y, m, d) - days_from_civil(1960, 1, 1));
  *i = p;
  return true;
}

// Parses hh:mm[:ss[.fff]] at s[*i..]; advances *i.
bool parse_time_at(const std::string &s, size_t *i, double *secs) {
  size_t p = *i;
  double parts[3] = {0, 0, 0};
  int np = 0;
  while (np < 3) {
    int nd = 0;
    double v = 0;
    while (p < s.size() && digit(static_cast<unsigned char>(s[p])) && nd < 6) v = v * 10 + (s[p++] - '0'), ++nd;
    if (nd == 0) return false;
    if (np == 2 && p < s.size() && s[p] == '.') {
      ++p;
      double scale = 0.1;
      while (p < s.size() && digit(static_cast<unsigned char>(s[p]))) v += (s[p++] - '0') * scale, scale /= 10;
    }
    parts[np++] = v;
    if (p < s.size() && s[p] == ':' && np < 3) {
      ++p;
      continue;
    }
    break;
  }
  if (np < 2 || parts[1] >= 60 || parts[2] >= 60) return false;
  *secs = parts[0] * 3600 + parts[1] * 60 + parts[2];
  *i = p;
  return true;
}

const char *const kReasons[] = {"The text is not a token.", "The comment is not terminated.",
                                "The quoted string is not terminated.",
                                "The date, time or datetime literal is not valid.", "The number is too large.",
                                "A character format needs its period.", "The character is not valid here."};
}  // namespace

const char *lex_reason(int code) { return code >= 1 && code <= 6 ? kReasons[code] : kReasons[0]; }

double date_value(const std::string &text) {
  size_t i = 0;
  double d;
  if (!parse_date_at(text, &i, &d) || i != text.size()) return -1e300;
  return d;
}

std::vector<Token> tokenize(const std::string &src, int line0, int column0) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = src.size();
  int line = line0, col = column0, blanks = 0;
  bool statement_start = true;

  auto advance = [&](size_t to) {
    while (i < to && i < n) {
      if (src[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
      ++i;
    }
  };
  auto push = [&](int cls, size_t start, int l, int c, std::string text, double value) {
    Token t;
    t.cls = cls;
    t.raw = src.substr(start, i - start);
    t.text = std::move(text);
    t.value = value;
    t.line = l;
    t.column = c;
    t.blanks = blanks;
    out.push_back(std::move(t));
    blanks = 0;
    statement_start = cls == VEK_TK_END;
  };

  while (i < n) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '\n') {
      advance(i + 1);
      blanks = 0;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      advance(i + 1);
      ++blanks;
      continue;
    }
    const size_t start = i;
    const int l = line, cl = col;
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      size_t e = src.find("*/", i + 2);
      if (e == std::string::npos) {
        advance(n);
        push(VEK_TK_ERROR, start, l, cl, "The comment is not terminated.", 1);
        break;
      }
      advance(e + 2);
      continue;
    }
    if (c == '*' && statement_start) {
      // A comment statement: "*" up to the next semicolon.
      size_t e = src.find(';', i);
      advance(e == std::string::npos ? n : e + 1);
      continue;
    }
    if (c == ';') {
      advance(i + 1);
      push(VEK_TK_END, start, l, cl, ";", 0);
      continue;
    }
    if (c == '\'' || c == '"') {
      std::string content;
      size_t p = i + 1;
      bool closed = false;
      while (p < n) {
        if (static_cast<unsigned char>(src[p]) == c) {
          if (p + 1 < n && static_cast<unsigned char>(src[p + 1]) == c) {
            content += static_cast<char>(c);
            p += 2;
            continue;
          }
          closed = true;
          ++p;
          break;
        }
        content += src[p++];
      }
      if (!closed) {
        advance(n);
        push(VEK_TK_ERROR, start, l, cl, "The quoted string is not terminated.", 2);
        break;
      }
      // A suffix letter makes a name, date, time or datetime literal.
      size_t q = p;
      while (q < n && name_char(static_cast<unsigned char>(src[q]))) ++q;
      std::string suffix;
      for (size_t k = p; k < q; ++k) suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(src[k])));
      if (suffix == "N" || suffix == "D" || suffix == "T" || suffix == "DT") {
        advance(q);
        if (suffix == "N") {
          push(VEK_TK_NLIT, start, l, cl, content, 0);
          continue;
        }
        size_t k = 0;
        double v = 0, t = 0;
        bool ok;
        int cls;
        if (suffix == "D") {
          ok = parse_date_at(content, &k, &v) && k == content.size();
          cls = VEK_TK_DATE;
        } else if (suffix == "T") {
          ok = parse_time_at(content, &k, &v) && k == content.size();
          cls = VEK_TK_TIME;
        } else {
          ok = parse_date_at(content, &k, &v) && k < content.size() && content[k] == ':';
          if (ok) {
            ++k;
            ok = parse_time_at(content, &k, &t) && k == content.size();
          }
          v = v * 86400.0 + t;
          cls = VEK_TK_DATETIME;
        }
        if (!ok) {
          push(VEK_TK_ERROR, start, l, cl, "The date, time or datetime literal is not valid.", 3);
          continue;
        }
        push(cls, start, l, cl, src.substr(start, i - start), v);
        continue;
      }
      advance(p);
      push(VEK_TK_QS, start, l, cl, content, 0);
      continue;
    }
    if (digit(c) || (c == '.' && i + 1 < n && digit(static_cast<unsigned char>(src[i + 1])))) {
      size_t p = i;
      bool frac = false;
      while (p < n && digit(static_cast<unsigned char>(src[p]))) ++p;
      if (p < n && src[p] == '.') {
        frac = true;
        ++p;
        while (p < n && digit(static_cast<unsigned char>(src[p]))) ++p;
      }
      if (p < n && (src[p] == 'e' || src[p] == 'E')) {
        size_t q = p + 1;
        if (q < n && (src[q] == '+' || src[q] == '-')) ++q;
        if (q < n && digit(static_cast<unsigned char>(src[q]))) {
          while (q < n && digit(static_cast<unsigned char>(src[q]))) ++q;
          p = q;
          frac = true;
        }
      }
      std::string text = src.substr(i, p - i);
      double v = std::strtod(text.c_str(), nullptr);
      advance(p);
      if (!std::isfinite(v)) {
        push(VEK_TK_ERROR, start, l, cl, "The number is too large.", 4);
        continue;
      }
      push(frac ? VEK_TK_NBR : VEK_TK_INT, start, l, cl, text, v);
      continue;
    }
    if (name_start(c) || (c == '$' && i + 1 < n && name_start(static_cast<unsigned char>(src[i + 1])))) {
      size_t p = i + 1;
      while (p < n && name_char(static_cast<unsigned char>(src[p]))) ++p;
      if (p < n && src[p] == '.' && c != '$' && p + 1 < n && name_start(static_cast<unsigned char>(src[p + 1]))) {
        // Dotted name.
        while (p < n && src[p] == '.' && p + 1 < n && name_start(static_cast<unsigned char>(src[p + 1]))) {
          p += 2;
          while (p < n && name_char(static_cast<unsigned char>(src[p]))) ++p;
        }
        std::string text = src.substr(i, p - i);
        advance(p);
        push(VEK_TK_COMPOUND, start, l, cl, text, 0);
        continue;
      }
      if (p < n && src[p] == '.') {
        // Format: name, ".", decimals.
        ++p;
        while (p < n && digit(static_cast<unsigned char>(src[p]))) ++p;
        std::string text = src.substr(i, p - i);
        advance(p);
        push(VEK_TK_FMT, start, l, cl, text, 0);
        continue;
      }
      std::string text = src.substr(i, p - i);
      advance(p);
      if (c == '$') {
        push(VEK_TK_ERROR, start, l, cl, "A character format needs its period.", 5);
        continue;
      }
      push(VEK_TK_NAME, start, l, cl, text, 0);
      continue;
    }
    if (c == '.') {
      advance(i + 1);
      push(VEK_TK_MISSING, start, l, cl, ".", 0);
      continue;
    }
    static const char *const two[] = {"**", "||", "<=", ">=", "^=", "~=", "=="};
    bool done = false;
    for (const char *t : two) {
      if (i + 1 < n && src[i] == t[0] && src[i + 1] == t[1]) {
        advance(i + 2);
        push(VEK_TK_SPECIAL, start, l, cl, t, 0);
        done = true;
        break;
      }
    }
    if (done) continue;
    if (std::strchr("(),-/:=*+<>^~|&[]{}@%!#?$", c) != nullptr && c != '\0') {
      advance(i + 1);
      push(VEK_TK_SPECIAL, start, l, cl, std::string(1, static_cast<char>(c)), 0);
      continue;
    }
    advance(i + 1);
    push(VEK_TK_ERROR, start, l, cl, "The character is not valid here.", 6);
  }
  Token eof;
  eof.cls = VEK_TK_EOF;
  eof.text = "$$$";
  eof.line = line;
  eof.column = col;
  out.push_back(eof);
  return out;
}

}  // namespace vekhost
