/* Run time of generated score functions (see cscore.h). */
#include "cscore.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

double qj_missing(void) { return NAN; }
int ismiss(double x) { return isnan(x); }
double missingn(double x) { return isnan(x) ? 1.0 : 0.0; }

/* A text of blanks only (or none) is missing. */
double missingc(const char *s) {
  for (; *s != '\0'; ++s)
    if (*s != ' ') return 0.0;
  return 1.0;
}

double nmiss(int k, ...) {
  va_list ap;
  double c = 0;
  va_start(ap, k);
  for (int i = 0; i < k; ++i) c += isnan(va_arg(ap, double)) ? 1 : 0;
  va_end(ap);
  return c;
}

double n(int k, ...) {
  va_list ap;
  double c = 0;
  va_start(ap, k);
  for (int i = 0; i < k; ++i) c += isnan(va_arg(ap, double)) ? 0 : 1;
  va_end(ap);
  return c;
}

double nmax(int k, ...) {
  va_list ap;
  double m = nan("");
  va_start(ap, k);
  for (int i = 0; i < k; ++i) {
    double x = va_arg(ap, double);
    if (!isnan(x) && (isnan(m) || x > m)) m = x;
  }
  va_end(ap);
  return m;
}

double qjint(double x) { return isnan(x) ? x : trunc(x); }
double probnorm(double x) { return isnan(x) ? x : 0.5 * erfc(-x / sqrt(2.0)); }
int qjt(double x) { return !isnan(x) && x != 0; }
double qjdiv(double a, double b) { return (isnan(a) || isnan(b) || b == 0) ? nan("") : a / b; }

/* Comparisons of the data step: a missing value is below every number and equal to itself. */
static int qjorder(double a, double b) {
  if (isnan(a)) return isnan(b) ? 0 : -1;
  if (isnan(b)) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}
int qjlt(double a, double b) { return qjorder(a, b) < 0; }
int qjle(double a, double b) { return qjorder(a, b) <= 0; }
int qjgt(double a, double b) { return qjorder(a, b) > 0; }
int qjge(double a, double b) { return qjorder(a, b) >= 0; }
int qjeq(double a, double b) { return qjorder(a, b) == 0; }
int qjne(double a, double b) { return qjorder(a, b) != 0; }

void strncpyn(char *dst, int room, const char *src) {
  int k = 0;
  for (; k < room && src[k] != '\0'; ++k) dst[k] = src[k];
  dst[k] = '\0';
}

/* Texts compare as if the shorter were padded with blanks: one pass, no length taken first. */
static int cmp(const char *a, const char *b) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (; *p != '\0' && *q != '\0'; ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  for (; *p != '\0'; ++p)
    if (*p != ' ') return *p < ' ' ? -1 : 1;
  for (; *q != '\0'; ++q)
    if (*q != ' ') return ' ' < *q ? -1 : 1;
  return 0;
}
int streq(const char *a, const char *b) { return cmp(a, b) == 0; }
int strlt(const char *a, const char *b) { return cmp(a, b) < 0; }
int strgt(const char *a, const char *b) { return cmp(a, b) > 0; }
int strlteq(const char *a, const char *b) { return cmp(a, b) <= 0; }
int strgteq(const char *a, const char *b) { return cmp(a, b) >= 0; }

/* SUBSTR on the left: the variable holds `room` characters, blank-padded, whatever its text
 * currently ends with; the piece from pos (of len characters, or to the end when len is negative)
 * takes the value, padded with blanks or cut to the piece.  A piece that begins outside the
 * variable changes nothing; one that reaches past its end is cut there. */
void lsubstr(char *s, int room, double pos, double len, const char *value) {
  if (isnan(pos) || isnan(len) || pos < 1 || pos > room) return;
  int have = (int)strlen(s);
  int p = (int)pos - 1;
  int l = len < 0 ? room - p : len > room - p ? room - p : (int)len;
  if (l <= 0) return;
  int vl = (int)strlen(value);
  int n = vl < l ? vl : l;
  for (int k = have; k < p; ++k) s[k] = ' ';
  memmove(s + p, value, (size_t)n);
  for (int k = n; k < l; ++k) s[p + k] = ' ';
  if (p + l > have) s[p + l] = '\0';
}

char *substr(const char *s, double pos, double len, char *dst, int room) {
  int have = (int)strlen(s);
  int p = (int)pos - 1;
  int k = 0;
  if (p >= 0 && p < have) {
    int l = len < 0 ? have - p : (int)len;
    for (; k < l && p + k < have && k < room; ++k) dst[k] = s[p + k];
  }
  dst[k] = '\0';
  return dst;
}

/* Formatted values: w.d and BESTw. (and any other numeric format as BEST), right-aligned. */
char *nput(double x, const char *fmt, double w, double d, char *dst, int room) {
  char buf[64];
  int wi = w > 0 && w < 40 ? (int)w : 12;
  int di = d >= 0 && d < 20 ? (int)d : 0;
  if (isnan(x)) {
    snprintf(buf, sizeof buf, "%*s", wi, ".");
  } else if (strcmp(fmt, "F") == 0) {
    snprintf(buf, sizeof buf, "%*.*f", wi, di, x);
  } else {
    int prec = wi;
    for (; prec > 0; --prec) {
      snprintf(buf, sizeof buf, "%*.*g", wi, prec, x);
      if ((int)strlen(buf) <= wi) break;
    }
  }
  if ((int)strlen(buf) > wi) memset(buf, '*', (size_t)wi), buf[wi] = '\0';
  strncpyn(dst, room, buf);
  return dst;
}

char *cput(const char *x, const char *fmt, double w, double d, char *dst, int room) {
  (void)fmt;
  (void)d;
  int wi = w > 0 ? (int)w : (int)strlen(x);
  int k = 0;
  for (; k < wi && k < room && x[k] != '\0'; ++k) dst[k] = x[k];
  dst[k] = '\0';
  return dst;
}

/* Normalised text: leading blanks dropped, upper case, at most 32 characters. */
char *qjnormcp(const char *src, char *dst, int room) {
  while (*src == ' ') ++src;
  int k = 0;
  for (; k < room && k < 32 && src[k] != '\0'; ++k) dst[k] = (char)toupper((unsigned char)src[k]);
  dst[k] = '\0';
  return dst;
}

/* The character functions write their value into dst (room characters and a zero byte) and
 * return it; src may be dst, as every character moves left or stays.  A text's trailing blanks
 * are insignificant, so LEFT (leading blanks moved to the end) keeps what follows them. */
char *left(const char *src, char *dst, int room) {
  while (*src == ' ') ++src;
  strncpyn(dst, room, src);
  return dst;
}
char *trim(const char *src, char *dst, int room) {
  strncpyn(dst, room, src);
  int k = (int)strlen(dst);
  while (k > 0 && dst[k - 1] == ' ') --k;
  dst[k] = '\0';
  return dst;
}
char *strip(const char *src, char *dst, int room) {
  while (*src == ' ') ++src;
  return trim(src, dst, room);
}
/* Upper case of the letters a to z; other bytes (those of UTF-8 sequences too) stay. */
char *upcase(const char *src, char *dst, int room) {
  int k = 0;
  for (; k < room && src[k] != '\0'; ++k) dst[k] = src[k] >= 'a' && src[k] <= 'z' ? (char)(src[k] - 'a' + 'A') : src[k];
  dst[k] = '\0';
  return dst;
}

/* In place: every character moves left (or stays), so it is read before anything overwrites it. */
void qjnormip(char *s) {
  const char *src = s;
  while (*src == ' ') ++src;
  int k = 0;
  for (; k < 32 && src[k] != '\0'; ++k) s[k] = (char)toupper((unsigned char)src[k]);
  s[k] = '\0';
}

/* An array without initial values starts missing. */
void qjfillmiss(double *a, int n) {
  for (int i = 0; i < n; ++i) a[i] = nan("");
}
