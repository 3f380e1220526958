// Naming records of the design columns and of the procedure's own naming of its inputs: one
// record per class input with its chain of level values, interval name records, and one record per
// design column.  Texts are blank-padded fields of 32 (names) and 256 (labels) characters.
#pragma once
#include <cstdint>

#include "dsup/dsup.h"

struct ZmnVarInfo;

struct ZmnClassValue {
  ZmnClassValue *next;
  char cls[32];            // the level's formatted value
  char label[256];         // its label text; replaced by the dummy label
  char name_suffix[32];
  char label_suffix[256];
  ZmnVarInfo *owner;
  char dummy_name[32];
  double freq;
  int32_t addflag;
};

struct ZmnVarInfo {
  char name[32];
  char reflev[32];
  char work[256];
  char label[256];
  int32_t nfl;
  int32_t nflen;
  int32_t cprefix;         // -1: the default rule
  int32_t lprefix;         // -1: the whole label
  int32_t name_limit;      // 0 none
  int32_t sepnv_length;
  const char *sepnv;       // null: one blank
  ZmnClassValue *values;
  char reserved[32];
  char order;
  int32_t varnum, nclasses, classnum;
  int32_t numeric;
};

struct ZmnIntervalName {
  char name[32];
  char label[256];
};

struct ZmnColumnName {
  char name[32];
  char label[256];
  ZmnClassValue **values;       // one per class input of the effect, crossed first
  ZmnIntervalName **intervals;
  int32_t class_count, interval_count, crossed_count;
  int32_t separator_length;
  const char *separator;        // null: " * "
  int16_t intervals_first;
  int32_t function, effect;
};

int clcmp(const void *a, const void *b, int ignored, int offset);
ZmnVarInfo *zmnalcl(int count, VekPool *pool);
void zmnprcl(ZmnVarInfo *records, int count);
int zmname(ZmnColumnName *columns, int count);
void zmzname(int rule, char *name, int length, int host_rule);
void zmnsuff(ZmnColumnName *columns, int count, int maximum, const char *suffix, int suffix_length, int overwrite);
void zmncomp(char *dest, const char *a, const char *b, int dest_length, int la, int lb);
void zmnconc(char *dest, const char *a, const char *b, int dest_length, int la, int lb);
void zmnlcon(char *name, const char *text, int name_length, int text_length, const char *sep, int sep_length);
void zmnjust(const char *source, char *dest);
void zmnduef(const ZmnColumnName *columns, int count);
void zmnducl(const ZmnVarInfo *records, int count);
int wzstver(const char *text, int length, const char *set, int set_length);
