/* Calls the score function that PROC MOCODE wrote (examples/score_code.vek) on every row of the
 * solder table and prints, per row, the node, the predicted level and the posterior of a skip.
 *
 *   cc -I mocod/runtime -o solder_score examples/score_driver.c results/solder_score.c \
 *      mocod/runtime/cscore.c -lm
 *   ./solder_score < examples/data/solder.csv
 *
 * The function is  void score(PARM *indata, PARM *outdata).  indata holds one element per input
 * variable the code reads, in alphabetical order of their names (here MASK, OPENING, SOLDER: the
 * tree does not use PADTYPE or PANEL); outdata one per variable the code sets, in alphabetical
 * order (I_SKIPPED, P_SKIPPED0, P_SKIPPED1, U_SKIPPED, _LEAF_, _NODE_, _WARN_).  The "#define"
 * lines at the head of solder_score.c list both.  A number is a double in .data.fnum, MISSING
 * (a NaN) when missing; a text is a zero-terminated string in a buffer of the caller's, in
 * .data.str: an output buffer needs the variable's length (the LENGTH statement of the score
 * code) plus one byte. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "cscore.h"
#include "csparm.h"

void score(PARM *indata, PARM *outdata);

enum { IN_MASK, IN_OPENING, IN_SOLDER, N_IN };
enum { OUT_I_SKIPPED, OUT_P_SKIPPED0, OUT_P_SKIPPED1, OUT_U_SKIPPED, OUT_LEAF, OUT_NODE, OUT_WARN, N_OUT };

/* The i-th field (from 0) of a CSV line without quotes, into buf. */
static void field(const char *line, int i, char *buf, size_t room) {
  const char *p = line;
  for (int k = 0; k < i && p != NULL; ++k) {
    p = strchr(p, ',');
    if (p != NULL) ++p;
  }
  size_t n = 0;
  if (p != NULL)
    while (p[n] != '\0' && p[n] != ',' && p[n] != '\n' && p[n] != '\r') ++n;
  if (n >= room) n = room - 1;
  if (p != NULL) memcpy(buf, p, n);
  buf[n] = '\0';
}

int main(void) {
  char line[1024];
  if (fgets(line, sizeof line, stdin) == NULL) return 1; /* the header: opening,solder,mask,... */
  printf("row,_NODE_,I_SKIPPED,P_SKIPPED1\n");
  for (long row = 1; fgets(line, sizeof line, stdin) != NULL; ++row) {
    char opening[33], solder[33], mask[33];
    field(line, 0, opening, sizeof opening);
    field(line, 1, solder, sizeof solder);
    field(line, 2, mask, sizeof mask);

    PARM in[N_IN], out[N_OUT];
    in[IN_MASK].data.str = mask;
    in[IN_OPENING].data.str = opening;
    in[IN_SOLDER].data.str = solder;

    char into[13] = "", warn[5] = ""; /* I_SKIPPED has length 12, _WARN_ 4 */
    out[OUT_I_SKIPPED].data.str = into;
    out[OUT_WARN].data.str = warn;
    for (int k = OUT_P_SKIPPED0; k <= OUT_NODE; ++k) out[k].data.fnum = MISSING;

    score(in, out);

    double node = out[OUT_NODE].data.fnum, p1 = out[OUT_P_SKIPPED1].data.fnum;
    printf("%ld,%.17g,%s,", row, node, into);
    if (isnan(p1)) printf(".\n");
    else printf("%.17g\n", p1);
  }
  return 0;
}
