// Formats: the table of known formats, parsing of format texts, formatting of numbers and texts,
// and the numbers of CSV tables (reading and writing with the missing values kept).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>

#include "host/hs_data.h"
#include "host/hs_data_table.h"
#include "host/host.h"

namespace vekhost {
namespace {

const VekFormatInfo kFormats[] = {
    {"", VEK_FMT_W, 1, 1, 32, 8, 0, 31, 0},
    {"F", VEK_FMT_W, 1, 1, 32, 8, 0, 31, 0},
    {"BEST", VEK_FMT_BEST, 1, 1, 32, 12, 0, 0, 0},
    {"E", VEK_FMT_E, 1, 7, 32, 12, 0, 0, 0},
    {"COMMA", VEK_FMT_COMMA, 1, 1, 32, 6, 0, 31, 0},
    {"DOLLAR", VEK_FMT_DOLLAR, 1, 2, 32, 6, 0, 31, 0},
    {"PERCENT", VEK_FMT_PERCENT, 1, 2, 32, 6, 0, 31, 0},
    {"DATE", VEK_FMT_DATE, 1, 5, 11, 7, 0, 0, 0},
    {"DDMMYY", VEK_FMT_DDMMYY, 1, 6, 10, 8, 0, 0, 0},
    {"MMDDYY", VEK_FMT_MMDDYY, 1, 6, 10, 8, 0, 0, 0},
    {"YYMMDD", VEK_FMT_YYMMDD, 1, 6, 10, 8, 0, 0, 0},
    {"TIME", VEK_FMT_TIME, 1, 5, 20, 8, 0, 6, 0},
    {"DATETIME", VEK_FMT_DATETIME, 1, 7, 40, 16, 0, 6, 0},
    {"MONYY", VEK_FMT_MONYY, 1, 5, 7, 5, 0, 0, 0},
    {"YEAR", VEK_FMT_YEAR, 1, 2, 4, 4, 0, 0, 0},
    {"$", VEK_FMT_CHAR, 2, 1, 32767, 0, 0, 0, 0},
    {"$CHAR", VEK_FMT_CHARW, 2, 1, 32767, 0, 0, 0, 0},
};

const char *kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};


std::string right(const std::string &s, int w) {
  if (static_cast<int>(s.size()) >= w) return s;
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

std::string stars(int w) { return std::string(static_cast<size_t>(w < 1 ? 1 : w), '*'); }

bool is_missing(double v, char *letter) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  char c = vek_missing_letter(b);
  if (c == 0) return false;
  *letter = c;
  return true;
}

std::string missing_text(char letter, int w) {
  return right(std::string(1, letter == '.' ? '.' : letter), w);
}

// The shortest decimal form of a (finite, > 0) that reads back as the same double: its digits
// (the first not 0) and the power of ten of the first digit.
void shortest_decimal(double a, std::string *digits, int *exp10) {
  if (!std::isfinite(a)) a = std::numeric_limits<double>::max();  // callers keep it finite
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string t(buf, r.ptr);
  size_t e = t.find('e');
  digits->clear();
  for (size_t i = 0; i < e; ++i)
    if (t[i] >= '0' && t[i] <= '9') *digits += t[i];
  *exp10 = std::atoi(t.c_str() + e + 1);
}

// Adds one to a string of decimal digits.
void add_one(std::string *n) {
  size_t i = n->size();
  while (i > 0) {
    --i;
    if ((*n)[i] == '9') {
      (*n)[i] = '0';
    } else {
      ++(*n)[i];
      return;
    }
  }
  n->insert(n->begin(), '1');
}

// The first n significant digits of a (finite, > 0) as it reads, halves up; *exp10 gets the power
// of ten of the first digit (one more when the rounding carried into a new digit).
std::string significant_digits(double a, int n, int *exp10) {
  std::string digits;
  shortest_decimal(a, &digits, exp10);
  std::string r = digits.substr(0, std::min<size_t>(digits.size(), static_cast<size_t>(n)));
  r.resize(static_cast<size_t>(n), '0');
  if (static_cast<size_t>(n) < digits.size() && digits[static_cast<size_t>(n)] >= '5') {
    add_one(&r);
    if (r.size() > static_cast<size_t>(n)) {
      r.pop_back();
      ++*exp10;
    }
  }
  return r;
}

// Rounds |v| to d decimals, halves away from zero, forgiving the last bits of binary error (so
// 2.675 to two decimals gives 2.68, as it reads).  Gives the digits of the rounded value without
// sign, with d decimals.
bool fixed_digits(double v, int d, std::string *out) {
  double a = std::fabs(v);
  double scale = std::pow(10.0, d);
  double s = a * scale;
  std::string digits;
  if (!(s < 4.0e15)) {
    // Too large for exact integer scaling: round the value as it reads.
    int e;
    shortest_decimal(a, &digits, &e);
    int keep = e + d + 1;  // digits at or above the last decimal
    bool up = static_cast<size_t>(keep) < digits.size() && digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep), '0');
    if (up) add_one(&digits);
  } else {
    // A fraction within a few units of the last bit below one half counts as one half; the
    // window stays far below a half, so that large values are not rounded up.
    double whole = std::floor(s);
    double window = std::min(s * 4e-15, 1e-3);
    double r = s - whole >= 0.5 - window ? whole + 1 : whole;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", r);
    digits = buf;
  }
  if (d > 0) {
    if (static_cast<int>(digits.size()) <= d) digits = std::string(static_cast<size_t>(d) - digits.size() + 1, '0') + digits;
    digits.insert(digits.size() - static_cast<size_t>(d), ".");
  }
  *out = digits;
  return true;
}

bool all_zero(const std::string &s) {
  for (char c : s)
    if (c >= '1' && c <= '9') return false;
  return true;
}

std::string with_commas(const std::string &digits) {
  size_t point = digits.find('.');
  std::string ip = point == std::string::npos ? digits : digits.substr(0, point);
  std::string rest = point == std::string::npos ? "" : digits.substr(point);
  std::string r;
  int n = static_cast<int>(ip.size());
  for (int i = 0; i < n; ++i) {
    r += ip[static_cast<size_t>(i)];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) r += ',';
  }
  return r + rest;
}

std::string fmt_w(double v, int w, int d) {
  std::string digits;
  fixed_digits(v, d, &digits);
  bool neg = v < 0 && !all_zero(digits);
  std::string s = (neg ? "-" : "") + digits;
  if (static_cast<int>(s.size()) <= w) return right(s, w);
  if (d > 0) return format_best(v, w);
  return format_best(v, w);
}

int sig_digits_needed(double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", a);
  // mantissa digits without trailing zeros
  std::string m(buf, std::strchr(buf, 'e'));
  size_t last = m.find_last_not_of('0');
  m = m.substr(0, last + 1);
  int n = 0;
  for (char c : m)
    if (c >= '0' && c <= '9') ++n;
  return n;
}

std::string strip_zeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  size_t last = s.find_last_not_of('0');
  s = s.substr(0, last + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Fixed candidate for BEST: text and significant digits shown; false when it cannot fit.
bool best_fixed(double a, int avail, std::string *text, int *shown) {
  int intdigits = a >= 1.0 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 1;
  if (intdigits > avail) return false;
  int d = avail - intdigits - 1;
  if (d < 0) d = 0;
  // at most 15 significant digits: a double holds no more
  int lead = a >= 1.0 ? intdigits : -static_cast<int>(std::floor(std::log10(a))) - 1;
  int cap = a >= 1.0 ? 15 - lead : lead + 15;
  if (cap < 0) cap = 0;
  if (d > cap) d = cap;
  for (; d >= 0; --d) {
    std::string s;
    fixed_digits(a, d, &s);
    if (static_cast<int>(s.size()) <= avail) {
      // significant digits: from the first non-zero digit to the end
      size_t first = s.find_first_of("123456789");
      int n = 0;
      if (first != std::string::npos)
        for (size_t i = first; i < s.size(); ++i)
          if (s[i] >= '0' && s[i] <= '9') ++n;
      *text = strip_zeros(s);
      *shown = n;
      // Below 1 in a narrow width the leading zero gives way when it leaves no digit to show.
      if (a < 1.0 && avail >= 2 && (n == 0 || d == 0)) {
        std::string b2;
        fixed_digits(a, avail - 1, &b2);
        if (b2[0] == '0' && b2[1] == '.') {
          std::string t = strip_zeros(b2.substr(1));
          size_t f2 = t.find_first_of("123456789");
          if (f2 != std::string::npos) {
            *text = t;
            *shown = static_cast<int>(t.size() - f2);
          }
        }
      }
      return true;
    }
  }
  return false;
}

bool best_e(double a, int avail, std::string *text, int *shown) {
  int e = static_cast<int>(std::floor(std::log10(a)));
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string es = "E" + std::to_string(e);
    int mav = avail - static_cast<int>(es.size());
    if (mav < 1) return false;
    int d = mav - 2;
    if (d < 0) d = 0;
    if (d > 14) d = 14;
    int e2;
    std::string m = significant_digits(a, d + 1, &e2);
    if (e2 != e) {  // rounding carried into a new digit, or log10 was off by one
      e = e2;
      continue;
    }
    if (d > 0) m.insert(1, ".");
    *text = strip_zeros(m) + es;
    *shown = d + 1;
    return true;
  }
  return false;
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

// Days since 1 January 1960 to a date; false outside years 1582 to 9999.
bool date_parts(double days, int64_t *y, unsigned *m, unsigned *d) {
  if (!std::isfinite(days)) return false;
  double f = std::floor(days);
  if (std::fabs(f) > 4.0e6) return false;
  civil_from_days(static_cast<int64_t>(f) + days_from_civil(1960, 1, 1), y, m, d);
  return *y >= 1582 && *y <= 9999;
}

std::string two(int64_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", static_cast<int>(v % 100));
  return b;
}

std::string fmt_date(double v, int id, int w) {
  int64_t y;
  unsigned m, d;
  if (!date_parts(v, &y, &m, &d)) return stars(w);
  std::string dd = two(d), mm = two(m), mon = kMonths[m - 1], yy = two(y), yyyy = std::to_string(y);
  std::string s;
  switch (id) {
    case VEK_FMT_DATE:
      if (w < 7) s = dd + mon;
      else if (w < 9) s = dd + mon + yy;
      else if (w < 11) s = dd + mon + yyyy;
      else s = dd + "-" + mon + "-" + yyyy;
      break;
    case VEK_FMT_DDMMYY:
      s = w < 8 ? dd + mm + yy : w < 10 ? dd + "/" + mm + "/" + yy : dd + "/" + mm + "/" + yyyy;
      break;
    case VEK_FMT_MMDDYY:
      s = w < 8 ? mm + dd + yy : w < 10 ? mm + "/" + dd + "/" + yy : mm + "/" + dd + "/" + yyyy;
      break;
    case VEK_FMT_YYMMDD:
      s = w < 8 ? yy + mm + dd : w < 10 ? yy + "-" + mm + "-" + dd : yyyy + "-" + mm + "-" + dd;
      break;
    case VEK_FMT_MONYY:
      s = w < 7 ? mon + yy : mon + yyyy;
      break;
    case VEK_FMT_YEAR:
      s = w < 4 ? yy : yyyy;
      break;
    default:
      return stars(w);
  }
  return right(s, w);
}

// Times at or past these many seconds have more digits of hours than the widest TIME or DATETIME
// shows (20 places), in the h:mm:ss and the h:mm form.
constexpr double kSecondsShown = 1e18;
constexpr double kMinutesShown = 3.6e20;

// h:mm:ss[.ddd] of a count of seconds (below kSecondsShown; below kMinutesShown for h:mm).
std::string clock_text(double secs, int d, bool with_seconds) {
  double a = std::fabs(secs);
  std::string digits;
  fixed_digits(a, d, &digits);  // rounded seconds
  size_t point = digits.find('.');
  int64_t whole = std::atoll(digits.substr(0, point).c_str());
  int64_t h = whole / 3600, mi = (whole / 60) % 60, s = whole % 60;
  if (!with_seconds) {
    // minutes rounded
    int64_t total = static_cast<int64_t>(std::floor(a / 60.0 + 0.5));
    h = total / 60;
    mi = total % 60;
  }
  std::string t = std::to_string(h) + ":" + two(mi);
  if (with_seconds) {
    t += ":" + two(s);
    if (d > 0 && point != std::string::npos) t += digits.substr(point);  // ".ddd"
  }
  // A time that rounds to zero has no sign.
  if (secs < 0 && t.find_first_of("123456789") != std::string::npos) t = "-" + t;
  return t;
}

std::string fmt_time(double v, int w, int d) {
  if (!std::isfinite(v) || std::fabs(v) >= kMinutesShown) return stars(w);
  std::string s;
  if (w >= 8 && std::fabs(v) < kSecondsShown) {
    int dd = d;
    while (dd > 0 && static_cast<int>(clock_text(v, dd, true).size()) > w) --dd;
    s = clock_text(v, dd, true);
    if (static_cast<int>(s.size()) > w) s = clock_text(v, 0, false);
  } else {
    s = clock_text(v, 0, false);
  }
  if (static_cast<int>(s.size()) > w) return stars(w);
  return right(s, w);
}

std::string fmt_datetime(double v, int w, int d) {
  if (!std::isfinite(v)) return stars(w);
  double day = std::floor(v / 86400.0);
  double secs = v - day * 86400.0;
  // rounding the time to what is shown may carry into the next day
  int dec = w >= 20 ? std::min(d, w - 19) : 0;
  bool carry;
  if (w >= 13 && w < 16) {
    carry = std::floor(secs / 60.0 + 0.5) >= 1440.0;  // minutes shown
  } else {
    std::string digits;
    fixed_digits(secs, dec, &digits);
    carry = std::atof(digits.c_str()) >= 86400.0;
  }
  if (carry) {
    day += 1;
    secs = 0;
  }
  int64_t y;
  unsigned m, dd;
  if (!date_parts(day, &y, &m, &dd)) return stars(w);
  std::string date = two(dd) + kMonths[m - 1] + (w >= 18 ? std::to_string(y) : two(y));
  std::string s;
  if (w < 13) {
    s = date;
  } else if (w < 16) {
    std::string c = clock_text(secs, 0, false);
    s = date + ":" + (c.size() < 5 ? "0" + c : c);
  } else {
    std::string c = clock_text(secs, dec, true);
    if (c.find(':') == 1) c = "0" + c;
    s = date + ":" + c;
  }
  if (static_cast<int>(s.size()) > w) return stars(w);
  return right(s, w);
}

std::string fmt_e(double v, int w) {
  double a = std::fabs(v);
  std::string sign = v < 0 ? "-" : " ";
  for (int d = w - 7 < 0 ? 0 : w - 7; d >= 0; --d) {
    // The mantissa's digits as the value reads (no digits of binary noise in wide widths).
    int e = 0;
    std::string m = a == 0 ? std::string(static_cast<size_t>(d) + 1, '0') : significant_digits(a, d + 1, &e);
    if (d > 0) m.insert(1, ".");
    char ex[16];
    std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    std::string t = sign + m + ex;
    if (static_cast<int>(t.size()) <= w) return right(t, w);
  }
  return stars(w);
}

std::string fmt_money(double v, int w, int d, const char *prefix, bool commas, const char *suffix, double scale) {
  double x = v * scale;
  if (!std::isfinite(x)) return stars(w);  // a percentage of a value near the largest number
  std::string digits;
  fixed_digits(x, d, &digits);
  bool neg = x < 0 && !all_zero(digits);
  std::string body = commas ? with_commas(digits) : digits;
  std::string s = std::string(neg ? "-" : "") + prefix + body + suffix;
  if (static_cast<int>(s.size()) <= w) return right(s, w);
  s = std::string(neg ? "-" : "") + prefix + digits + suffix;  // without the commas
  if (static_cast<int>(s.size()) <= w) return right(s, w);
  if (*suffix != '\0') {
    // A percentage never loses its sign: the number alone would read as a value a hundred times
    // too large.  Fewer decimals first, then the best number that leaves room for the sign.
    for (int dd = d - 1; dd >= 0; --dd) {
      fixed_digits(x, dd, &digits);
      neg = x < 0 && !all_zero(digits);
      s = std::string(neg ? "-" : "") + prefix + digits + suffix;
      if (static_cast<int>(s.size()) <= w) return right(s, w);
    }
    int room = w - static_cast<int>(std::strlen(suffix));
    std::string b = room >= 1 ? format_best(x, room) : std::string();
    if (b.empty() || b.find('*') != std::string::npos) return stars(w);
    return b + suffix;
  }
  return format_best(x, w);
}

}  // namespace

const VekFormatInfo *find_format(const std::string &name) {
  std::string n = upper(name);
  for (const VekFormatInfo &f : kFormats)
    if (n == f.name) return &f;
  return nullptr;
}

const VekFormatInfo *format_by_id(int id) {
  for (const VekFormatInfo &f : kFormats)
    if (f.id == id) return &f;
  return nullptr;
}

bool parse_format(const std::string &text0, FormatSpec *out, std::string *error) {
  std::string text = text0;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  size_t b = text.find_first_not_of(' ');
  text = b == std::string::npos ? "" : text.substr(b);
  size_t point = text.rfind('.');
  if (text.empty() || point == std::string::npos) {
    *error = "The format \"" + text + "\" is not a format name with a width and a point.";
    return false;
  }
  std::string dec = text.substr(point + 1);
  std::string head = text.substr(0, point);
  size_t k = head.size();
  while (k > 0 && head[k - 1] >= '0' && head[k - 1] <= '9') --k;
  std::string name = head.substr(0, k), width = head.substr(k);
  for (char c : dec)
    if (c < '0' || c > '9') {
      *error = "The format \"" + text + "\" has bad decimals.";
      return false;
    }
  if (width.size() > 5 || dec.size() > 2) {
    *error = "The format \"" + text + "\" has a width or decimals out of range.";
    return false;
  }
  const VekFormatInfo *f = find_format(name);
  if (f == nullptr) {
    *error = "The format " + upper(name) + " is not known.";
    return false;
  }
  FormatSpec s;
  s.info = f;
  s.width = width.empty() ? 0 : std::atoi(width.c_str());
  s.decimals = dec.empty() ? 0 : std::atoi(dec.c_str());
  if (!width.empty() && (s.width < f->min_width || s.width > f->max_width)) {
    *error = "The width of the format \"" + text + "\" is out of range (" + std::to_string(f->min_width) +
             " to " + std::to_string(f->max_width) + ").";
    return false;
  }
  if (s.decimals > f->max_decimals || (s.width > 0 && s.decimals > 0 && s.decimals >= s.width)) {
    *error = "The decimals of the format \"" + text + "\" are out of range.";
    return false;
  }
  *out = s;
  return true;
}

std::string format_best(double v, int w) {
  if (w < 1) w = 12;
  char letter;
  if (is_missing(v, &letter)) return missing_text(letter, w);
  if (std::isnan(v)) return right(".", w);
  if (std::isinf(v)) return stars(w);
  if (v == 0) return right("0", w);
  double a = std::fabs(v);
  int avail = w - (v < 0 ? 1 : 0);
  const char *sign = v < 0 ? "-" : "";
  if (a < 1e15 && a == std::floor(a)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", a);
    if (static_cast<int>(std::strlen(buf)) <= avail) return right(sign + std::string(buf), w);
  }
  std::string ft, et;
  int fs = 0, es = 0;
  bool fok = best_fixed(a, avail, &ft, &fs);
  bool eok = best_e(a, avail, &et, &es);
  int need = sig_digits_needed(a);
  // With as many digits shown, the closer of the two wins (0.0005 in 4 places is 5E-4, not .001).
  bool fixed_closer = !eok || std::fabs(std::strtod(ft.c_str(), nullptr) - a) <= std::fabs(std::strtod(et.c_str(), nullptr) - a);
  if (fok && fs > 0 && (!eok || std::min(fs, need) > std::min(es, need) || (std::min(fs, need) == std::min(es, need) && fixed_closer)))
    return right(sign + ft, w);
  if (eok) return right(sign + et, w);
  // A value that rounds to zero has no sign.
  if (fok) return right(ft.find_first_of("123456789") == std::string::npos ? "0" : sign + ft, w);
  return stars(w);
}

std::string format_number(double v, const FormatSpec &f) {
  const VekFormatInfo *info = f.info ? f.info : find_format("BEST");
  int w = f.width > 0 ? f.width : info->default_width;
  int d = f.decimals;
  if (info->category == 2) return format_best(v, w);  // a character format on a number
  char letter;
  if (is_missing(v, &letter)) return missing_text(letter, w);
  if (std::isnan(v)) return right(".", w);
  switch (info->id) {
    case VEK_FMT_W:
      if (std::isinf(v)) return stars(w);
      return fmt_w(v, w, d);
    case VEK_FMT_BEST:
      return format_best(v, w);
    case VEK_FMT_E:
      if (std::isinf(v)) return stars(w);
      return fmt_e(v, w);
    case VEK_FMT_COMMA:
      if (std::isinf(v)) return stars(w);
      return fmt_money(v, w, d, "", true, "", 1.0);
    case VEK_FMT_DOLLAR:
      if (std::isinf(v)) return stars(w);
      return fmt_money(v, w, d, "$", true, "", 1.0);
    case VEK_FMT_PERCENT:
      if (std::isinf(v)) return stars(w);
      return fmt_money(v, w, d, "", false, "%", 100.0);
    case VEK_FMT_TIME:
      return fmt_time(v, w, d);
    case VEK_FMT_DATETIME:
      return fmt_datetime(v, w, d);
    default:
      return fmt_date(v, info->id, w);
  }
}

std::string format_text(const std::string &value, const FormatSpec &f) {
  int w = f.width > 0 ? f.width : static_cast<int>(value.size());
  if (w < 1) w = 1;
  std::string v = value;
  if (f.info == nullptr || f.info->id == VEK_FMT_CHAR) {
    size_t b = v.find_first_not_of(' ');
    v = b == std::string::npos ? "" : v.substr(b);
  }
  v.resize(static_cast<size_t>(w), ' ');
  return v;
}

bool read_number(const char *p, size_t len, double *out) {
  size_t b = 0, e = len;
  while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t' || p[e - 1] == '\r')) --e;
  if (b == e || (e - b == 1 && p[b] == '.')) {
    uint64_t m = VEK_MISSING_BITS;
    std::memcpy(out, &m, 8);
    return true;
  }
  if (e - b == 2 && p[b] == '.') {
    char c = p[b + 1];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if ((c >= 'A' && c <= 'Z') || c == '_') {
      uint64_t m = vek_special_missing_bits(c);
      std::memcpy(out, &m, 8);
      return true;
    }
    if (c < '0' || c > '9') return false;
  }
  bool plus = p[b] == '+';
  if (plus) ++b;
  if (b == e) return false;
  // A number begins with a digit or a point after its sign: no "inf" or "nan"; from_chars takes
  // no hexadecimal form in the general format, and must use up the whole text.
  {
    size_t k = b;
    if (p[k] == '-') {
      if (plus) return false;
      ++k;
    }
    if (k == e || !((p[k] >= '0' && p[k] <= '9') || p[k] == '.')) return false;
  }
  double v = 0;
  auto r = std::from_chars(p + b, p + e, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // overflow gives an infinity, underflow zero, with the sign of the text
    bool neg = p[b] == '-';
    std::string t(p + b, e - b);
    double x = std::strtod(t.c_str(), nullptr);
    v = x;
    (void)neg;
  } else if (r.ec != std::errc() || r.ptr != p + e) {
    return false;
  }
  *out = v;
  return true;
}

namespace {

// The powers of ten a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// "00" .. "99", two characters a number.
constexpr struct TwoDigits {
  char text[200];
  constexpr TwoDigits() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kTwoDigits;

// The n digits of m ending at end, two at a time.
template <typename Digits>
void put_digits_of(Digits m, int n, char *end) {
  for (; n >= 2; n -= 2) {
    const auto pair = static_cast<size_t>(m % 100) * 2;
    m /= 100;
    *--end = kTwoDigits.text[pair + 1];
    *--end = kTwoDigits.text[pair];
  }
  if (n == 1) *--end = static_cast<char>('0' + m);
}

// Writes the n digits of m ending at end (in 32-bit steps when m has at most 9).
void put_digits(uint64_t m, int n, char *end) {
  if (n <= 9) put_digits_of(static_cast<uint32_t>(m), n, end);
  else put_digits_of(m, n, end);
}

// The eight decimal digits of m (below 10^8, with zeros before it) as the characters of a word, the
// first digit in its lowest byte (first in memory): the halves of four digits in 32-bit lanes,
// then pairs in 16-bit lanes, then digits in bytes, each by a multiply and shift that divides
// exactly in its range (x * 10486 >> 20 is x / 100 below 10^4, x * 103 >> 10 is x / 10 below 100).
inline uint64_t eight_digit_chars(uint32_t m) {
  const uint64_t halves = static_cast<uint64_t>(m / 10000) | static_cast<uint64_t>(m % 10000) << 32;
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  const uint64_t digits = tens | (pairs - tens * 10) << 8;
  return digits | 0x3030303030303030ULL;
}

// shortest_text of the forms it does not cut from a row of characters (more than 8 digits, or
// the exponent form): kept out of line, so that the usual form is made where it is asked for.
[[gnu::noinline]] char *shortest_text_rest(bool negative, uint64_t m, int n, int exp10, char *p) {
  const int exponent_length = n + (n > 1 ? 1 : 0) + 4;
  const int plain_length = exp10 >= 0 ? (exp10 + 1 >= n ? exp10 + 1 : n + 1) : n + 1 - exp10;
  if (negative) *p++ = '-';
  if (plain_length <= exponent_length) {
    if (exp10 < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int z = -exp10 - 1; z > 0; --z) *p++ = '0';
      put_digits(m, n, p + n);
      return p + n;
    }
    if (exp10 + 1 >= n) {
      put_digits(m, n, p + n);
      p += n;
      for (int z = exp10 + 1 - n; z > 0; --z) *p++ = '0';
      return p;
    }
    // a point inside the digits: the integer part's exp10 + 1 digits, then the rest
    const int whole = exp10 + 1;
    put_digits(m, n, p + n + 1);
    for (int i = 0; i < whole; ++i) p[i] = p[i + 1];
    p[whole] = '.';
    return p + n + 1;
  }
  put_digits(m, n, p + n + (n > 1 ? 1 : 0));
  if (n > 1) {
    p[0] = p[1];
    p[1] = '.';
    p += n + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  *p++ = exp10 < 0 ? '-' : '+';
  const int x = exp10 < 0 ? -exp10 : exp10;
  *p++ = kTwoDigits.text[2 * x];
  *p++ = kTwoDigits.text[2 * x + 1];
  return p;
}

// Writes at p the text to_chars gives the number (-1 if negative) m 10^(exp10 - n + 1), m of n
// digits (at most 15) with no trailing zero: the plain form or the exponent form, whichever is
// shorter, the plain one on a tie, the exponent with its sign and two digits (|exp10| < 100).
// The plain form of at most 8 digits is cut from a row of characters without a branch on its
// shape (the shapes come mixed in a table's column), writing up to 31 bytes from p beyond its
// end (p has room for kNumberTextMost).
[[gnu::always_inline]] inline char *shortest_text(bool negative, uint64_t m, int n, int exp10, char *p) {
  const int exponent_length = n + (n > 1 ? 1 : 0) + 4;
  const int plain_length = exp10 >= 0 ? (exp10 + 1 >= n ? exp10 + 1 : n + 1) : n + 1 - exp10;
  if (plain_length <= exponent_length && n <= 8) {
    // 8 zeros, the 8 digits of m with zeros before them (its n digits end at 16), 8 zeros: the
    // digit of 10^0 is at 15 - (n - 1) + exp10 (at least 3: exp10 >= -4, at most 21: at most 5
    // zeros after the digits), the point before the digit after it (u).  The text runs from the
    // first digit, or from the 0 before the point when the number is below 1, to the point and
    // on to the last digit, or to the point alone (no point) when the point is past the digits.
    char row[40];
    const uint64_t zeros = 0x3030303030303030ULL, digits = eight_digit_chars(static_cast<uint32_t>(m));
    std::memcpy(row, &zeros, 8);
    std::memcpy(row + 8, &digits, 8);
    std::memcpy(row + 16, &zeros, 8);
    std::memcpy(row + 24, &zeros, 8);
    std::memcpy(row + 32, &zeros, 8);
    const int u = 17 - n + exp10, start = 16 - n + (exp10 < 0 ? exp10 : 0);
    const int length = exp10 + 1 >= n ? u - start : 17 - start;
    *p = '-';
    p += negative;
    std::memcpy(p, row + start, 16);
    p[u - start] = '.';
    std::memcpy(p + u - start + 1, row + u, 16);
    return p + length;
  }
  return shortest_text_rest(negative, m, n, exp10, p);
}

// The text std::to_chars gives a finite non-zero v whose shortest round-trip decimal has at most 15
// significant digits and whose magnitude lies in [2^-26, 2^50) (the numbers tables mostly hold),
// written at buf; null for any other v (to_chars writes it then).
//
// Why it is to_chars's text: m = nearbyint(|v| 10^k) is an integer below 2^53 and 10^k (0 <= k <= 22)
// is exact, so m / 10^k, rounded once, is what reading the decimal m 10^-k gives; when that is v the
// decimal reads back as v.  Any two decimals of at most 15 significant digits read as different
// doubles, so when m without its trailing zeros has at most 15 digits it is the only such decimal
// that reads as v, hence the shortest one, written as shortest_text has it (|v| in the range has
// a decimal exponent of -8 .. 15).
char *short_number(double v, char *buf) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  if (e2 < -26 || e2 > 49) return nullptr;
  // floor(e2 log10 2) (-8 .. 14), at most the decimal exponent of |v|: m has 15 or 16 digits.
  const int e10 = (e2 * 315653) >> 20;
  int k = 14 - e10;
  const double a = std::fabs(v);
  // Rounded to an integer by adding and taking away 2^52 (the product is below 2^51).
  constexpr double kUnitAt52 = 4503599627370496.0;
  const double scaled = (a * kExactTens[k] + kUnitAt52) - kUnitAt52;
  if (scaled / kExactTens[k] != a) return nullptr;
  auto m = static_cast<uint64_t>(scaled);
  int n = m >= 1000000000000000u ? 16 : 15;  // digits of m, less those of the zeros taken off
  // The zeros at its end taken off, 8, 4, 2 and 1 at a time (m has at most 16 digits).
  constexpr struct {
    uint64_t ten;
    int zeros;
  } kZeros[] = {{100000000, 8}, {10000, 4}, {100, 2}, {10, 1}};
#pragma GCC unroll 4
  for (const auto &z : kZeros)
    if (m % z.ten == 0) {
      m /= z.ten;
      k -= z.zeros;
      n -= z.zeros;
    }
  if (n > 15) return nullptr;
  return shortest_text(v < 0, m, n, n - 1 - k, buf);
}

}  // namespace

char *write_code_number_at(char *p, uint32_t code) {
  // bit 31 the sign, bits 26-30 the decimal exponent + 22, bits 0-25 the digits (Numbers::decode)
  uint32_t m = code & ((1u << 26) - 1);
  if (m == 0 || code >= Numbers::kEscapeCode) return write_number_at(p, Numbers::decode(code));
  int exponent = static_cast<int>((code >> 26) & 31) - 22;
  for (; m % 10 == 0; m /= 10) ++exponent;
  // its digits (at most 8), counted without a chain of divisions
  const int n = 1 + (m >= 10) + (m >= 100) + (m >= 1000) + (m >= 10000) + (m >= 100000) + (m >= 1000000) +
                (m >= 10000000);
  return shortest_text((code >> 31) != 0, m, n, n - 1 + exponent, p);
}

char *write_number_at(char *p, double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  const char letter = vek_missing_letter(b);
  if (letter == '.') return p;
  if (letter != 0) {
    *p++ = '.';
    *p++ = letter;
    return p;
  }
  if (std::isnan(v)) return p;
  if (std::isinf(v)) {
    const char *text = v > 0 ? "1e999" : "-1e999";
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
  }
  if (char *end = short_number(v, p)) return end;
  return std::to_chars(p, p + kNumberTextMost, v).ptr;
}

void append_number(std::string *out, double v) {
  char buf[kNumberTextMost];
  out->append(buf, static_cast<size_t>(write_number_at(buf, v) - buf));
}

std::string write_number(double v) {
  std::string text;
  append_number(&text, v);
  return text;
}

}  // namespace vekhost

using namespace vekhost;

namespace vekhost {
const VekFormatInfo *format_by_id(int id);
}

namespace {
// A precision of xpfmtf / xpfmtc: the format's identifier plus its decimals.
bool decode_precision(int precision, FormatSpec *f) {
  int id, d;
  if (precision >= 0 && precision <= 31) {
    id = VEK_FMT_W;
    d = precision;
  } else if (precision == VEK_FMT_BEST) {
    id = VEK_FMT_BEST;
    d = 0;
  } else if (precision >= 100) {
    id = precision / 100 * 100;
    d = precision % 100;
  } else {
    return false;
  }
  const VekFormatInfo *info = format_by_id(id);
  if (info == nullptr || d > info->max_decimals) return false;
  f->info = info;
  f->decimals = d;
  return true;
}
}  // namespace

namespace {
// Formats a user defined (category 3): their records stay where they are while the host runs.
std::map<std::string, VekFormatInfo> &user_formats() {
  static std::map<std::string, VekFormatInfo> m;
  return m;
}
}  // namespace

void vekhost::define_user_format(const std::string &name, int default_width) {
  static std::deque<std::string> names;
  const std::string n = upper(name);
  auto it = user_formats().find(n);
  if (it != user_formats().end()) {
    it->second.default_width = default_width;
    return;
  }
  names.push_back(n);
  VekFormatInfo f{};
  f.name = names.back().c_str();
  f.id = -1;
  f.category = VEK_FMT_USER;
  f.min_width = 1;
  f.max_width = 32767;
  f.default_width = default_width;
  user_formats().emplace(n, f);
}

int host_xfrname(void *, const char *name, int namelen, int request, int, int64_t *handle) {
  if (handle == nullptr || namelen < 0 || (namelen > 0 && name == nullptr) || request != VEK_FMT_REQUEST)
    return VEK_DS_BAD_REQUEST;
  std::string n(name ? name : "", static_cast<size_t>(namelen));
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  const VekFormatInfo *f = find_format(n);
  if (f == nullptr) {
    auto it = user_formats().find(upper(n));
    if (it != user_formats().end()) f = &it->second;
  }
  if (f == nullptr) {
    *handle = 0;
    write_line(Channel::Log, "ERROR: The format " + upper(n) + " is not known.");
    return VEK_FMT_NOT_FOUND;
  }
  *handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(f));
  return 0;
}

namespace vekhost {
bool injected_failure(const char *service);
}

int host_xfxpn(double value, int width, int decimals, char *out) {
  if (injected_failure("xfxpn")) return VEK_DS_BAD_REQUEST;
  if (out == nullptr || width < 1 || width > 32 || decimals < 0 || decimals > 31 || (decimals > 0 && decimals >= width))
    return VEK_DS_BAD_REQUEST;
  char b[400];
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  int n = 0;
  if (const char letter = vek_missing_letter(bits); letter != 0) {
    n = letter == '.' ? std::snprintf(b, sizeof b, "%*s", width, ".") : std::snprintf(b, sizeof b, "%*c", width, letter);
  } else {
    if (!std::isfinite(value) || std::fabs(value) >= 1e300) return VEK_DS_BAD_REQUEST;
    n = std::snprintf(b, sizeof b, "%*.*f", width, decimals, value);
    // A negative zero shows no sign.
    if (std::strspn(b, " -0.") == static_cast<size_t>(n)) n = std::snprintf(b, sizeof b, "%*.*f", width, decimals, 0.0);
  }
  if (n < 0 || n > width) return VEK_DS_BAD_REQUEST;
  std::memcpy(out, b, static_cast<size_t>(width));
  return 0;
}

int host_xpfmtf(double value, int width, int precision, char *out) {
  FormatSpec f;
  if (out == nullptr || !decode_precision(precision, &f) || f.info->category != 1) return VEK_DS_BAD_REQUEST;
  f.width = width > 0 ? width : f.info->default_width;
  if (f.width < f.info->min_width || f.width > f.info->max_width) return VEK_DS_BAD_REQUEST;
  std::string s = format_number(value, f);
  // A wide BEST text (program text: the code writers' default is BEST20.) reads back as the same
  // double: 17 significant digits where 15 do not.
  char letter = 0;
  if (f.info->id == VEK_FMT_BEST && f.width >= 18 && std::isfinite(value) && !is_missing(value, &letter) &&
      std::strtod(s.c_str(), nullptr) != value) {
    for (int digits = 16; digits <= 17; ++digits) {
      char b[40];
      int n = std::snprintf(b, sizeof b, "%.*G", digits, value);
      // An exponent without its leading zeros: E-8, not E-08.
      if (char *e = std::strchr(b, 'E'); e != nullptr) {
        char *d = e + 1 + (e[1] == '-' || e[1] == '+');
        char *z = d;
        while (*z == '0' && z[1] != '\0') ++z;
        std::memmove(d, z, std::strlen(z) + 1);
        n = static_cast<int>(std::strlen(b));
      }
      if (n > 0 && n <= f.width && std::strtod(b, nullptr) == value) {
        s = std::string(static_cast<size_t>(f.width - n), ' ') + b;
        break;
      }
    }
  }
  std::memcpy(out, s.data(), static_cast<size_t>(f.width));
  return 0;
}

int host_xpfmtc(const char *value, int len, int width, int precision, char *out) {
  FormatSpec f;
  if (out == nullptr || len < 0 || (len > 0 && value == nullptr) || !decode_precision(precision, &f) ||
      f.info->category != 2)
    return VEK_DS_BAD_REQUEST;
  f.width = width > 0 ? width : (len > 0 ? len : 1);
  std::string s = format_text(std::string(value ? value : "", static_cast<size_t>(len)), f);
  std::memcpy(out, s.data(), static_cast<size_t>(f.width));
  return 0;
}
