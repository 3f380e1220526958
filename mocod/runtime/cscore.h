/* Run time of generated score functions: missing values, character values and the functions the
 * translated code calls, under the data step's rules (a missing value is a NaN; MAX and NMISS
 * skip or count missing arguments). */
#ifndef CSCORE_H
#define CSCORE_H
#include <math.h>

#ifndef QVDKeyWords
#define QVDKeyWords
#endif
#ifndef FMTLIB
#define FMTLIB 0
#endif

#define MISSING ((double)NAN)
typedef char char32[33];

double qj_missing(void);
int ismiss(double x);
double missingn(double x);
double missingc(const char *s);
double nmiss(int n, ...);
double n(int n, ...);
double nmax(int n, ...);
double qjint(double x);
/* The standard normal distribution function; missing for a missing argument. */
double probnorm(double x);
double qjdiv(double a, double b);
/* A value as a truth value: neither missing nor 0. */
int qjt(double x);
int qjlt(double a, double b);
int qjle(double a, double b);
int qjgt(double a, double b);
int qjge(double a, double b);
int qjeq(double a, double b);
int qjne(double a, double b);
void qjfillmiss(double *a, int n);

void strncpyn(char *dst, int room, const char *src);
int streq(const char *a, const char *b);
int strlt(const char *a, const char *b);
int strgt(const char *a, const char *b);
int strlteq(const char *a, const char *b);
int strgteq(const char *a, const char *b);
void lsubstr(char *s, int room, double pos, double len, const char *value);
/* The functions whose value is a text write it into dst, within room characters and a zero
 * byte, and return dst. */
char *substr(const char *s, double pos, double len, char *dst, int room);
char *nput(double x, const char *fmt, double w, double d, char *dst, int room);
char *cput(const char *x, const char *fmt, double w, double d, char *dst, int room);
void qjnormip(char *s);
char *qjnormcp(const char *src, char *dst, int room);
char *left(const char *src, char *dst, int room);
char *upcase(const char *src, char *dst, int room);
char *trim(const char *src, char *dst, int room);
char *strip(const char *src, char *dst, int room);
#define QJNORMIP(s) qjnormip(s)
#define QJNORMCP(src, dst, room) qjnormcp((src), (dst), (room))
#endif
