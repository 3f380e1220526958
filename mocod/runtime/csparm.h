/* The two vectors of the score function without PARMLIST: one element per input or output. */
#ifndef CSPARM_H
#define CSPARM_H
typedef struct PARM {
  union {
    double fnum; /* a number */
    char *str;   /* a character value: room for its length and a zero byte */
  } data;
} PARM;
#endif
