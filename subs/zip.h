// The input-transformation record of one input variable: how its class levels become numeric
// columns, how missing and unrecognised values are replaced, and how each column is standardised.
// The score-code writer fills the descriptive fields and calls, in order, zipenco, zipstat,
// zipmiss and zipstd; each returns 0, 4 (warning), 1016 (out of memory), 2000 (options the
// variable cannot use) or 9999 (inconsistent record), and the writer stops the variable above 4.
#pragma once
#include <cstdint>

#include "dsup/vekhost.h"
#include "subs/zsdz.h"

// The statistics of one input in the encoded data base.
struct QjdbVariable {
  double minimum;
  double maximum;
  double weight;     // total weight of the nonmissing values
  double freq;       // their frequency
  double sum;        // weighted sum
  double uss;        // uncorrected sum of squares
  double css;        // corrected sum of squares
  double std;        // standard deviation
  double *levelValue;  // numeric value of each level
  double *levelFreq;   // frequency of each level
};

// The header values the standardisation reads.
struct QjdbHeader {
  double tolScale;   // tolerance scale of the zero tests
  char vardef[8];
  double nobs;       // number of observations
  double weight;     // total weight
};

struct ZIPVAR {
  ZipDesc name;
  char reserved1[16];
  ZipDesc *namex;    // dim column names (curlen 0..32)
  ZipDesc *labelx;   // dim column labels (curlen 0..256)
  int32_t reserved2;
  int32_t level;     // 1 nominal, 2 ordinal, 3 interval, 0 none
  int32_t encode;    // 0..12
  int32_t std;       // standardisation method 0..17
  double tune;
  int32_t miss;      // missing treatment 0..9
  int32_t levmiss;   // level standing for the missing value (outside 0..cats-1: none)
  int32_t unrec;     // unrecognised treatment 0..8
  QjdbVariable *meta;
  int16_t reserved3;
  int16_t miv;       // nonzero: a missing-indicator column exists
  int32_t mivx;      // its index
  int32_t cats;
  int32_t dums;
  int32_t trans;
  int32_t dim;
  int16_t *empty;    // cats marks; nonzero takes the level out
  int32_t varnum;
  double *value;     // cats x dim
  double *freqx, *weightx, *meanx, *stdx, *minx, *maxx;
  double maxfq;
  int32_t mode;
  int32_t nmodes;
  int32_t medlow, medhigh;
  double *missv;
  double *unrecv;
  double missnum;
  double *location;
  double *stdize;
  double *unstdize;
  int32_t lookup;    // 0..5
  int32_t off;
  char reserved4[8];
  void *datax, *missx;
  char reserved5[8];
  char *tbuff;
  int32_t tbuff_l;
  char reserved6[8];
  ZipDesc *xname, *xxname;
  ZipDesc *namecat, *xnamecat, *xxnamecat, *xxxnamecat;
  ZipDesc *labelroot;
  ZipDesc *labelcat;
  int32_t role;      // PMML usage: 0 an input, 1 the target, other values supplementary
};

// 1: the encoding fills several columns.  1: the writer looks the value up in a table.
extern const int32_t zipxmult[13];
extern const int32_t zipxlook[13];

int zipenco(ZIPVAR *zv, VekPool *pool);
int zipstat(ZIPVAR *zv, VekPool *pool);
int zipmiss(ZIPVAR *zv, VekPool *pool);
// Validates the record (0, else 9999); flags bit 0 prints it.
int zipbug(const ZIPVAR *zv, const char *label, int flags);
// Index sort of values (flag nonzero: nonmissing ones only) into index[0..count-1], ascending;
// index holds 2n entries.  The count.
int zrankl(const double *values, int n, int *index, int flag);
// Location and multiplier of every column; scratch holds cats x 2 doubles (null: interval only).
int zipstd(ZIPVAR *zv, VekPool *pool, const QjdbHeader *header, double *scratch);
