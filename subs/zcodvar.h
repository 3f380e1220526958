// Score code of one input from its transformation record: the record is completed and checked,
// then a class input is looked up (its normalised formatted value selects the row of the value
// table that fills its columns) and an interval input is checked for missing values, replaced
// and standardised.  Any caller holding a code writer may use these writers.
#pragma once
#include <cstdint>

#include "subs/zcod.h"
#include "subs/zip.h"

constexpr int32_t ZIP_NO_MISSING_LEVEL = 2147000000;

// What the catalog holds of one variable: its kind, its levels with their formatted texts (each
// `formattedLength` characters, blank padded), unformatted values and frequencies, and its display
// format.  An interval variable has no levels.
struct ZipCatalog {
  const char *name;
  int32_t nameLength;
  int32_t type;              // 1 numeric, 2 character
  int32_t levels;            // the missing level included
  int32_t rawLength;         // stored length
  int32_t formattedLength;
  const char *displayFormat;  // the display format as written in code ("BEST12.", "$UPCASE8."); none:
  int32_t displayFormatLength;  // length 0 (a character variable written as it is)
  const char *formatName;    // the format's name, width and decimals for PMML ("" and a character
  int32_t formatWidth;       // variable: the value as it is)
  int32_t formatDecimals;
  int32_t missingIndex;      // ZIP_NO_MISSING_LEVEL when none
  const char *const *formatted;
  const double *numeric;     // unformatted values of a numeric variable
  const char *const *raw;    // unformatted values of a character variable (rawLength each)
  const double *freq;        // frequency of each level
};

// zcodvar mode bits.
enum : int {
  ZCOD_M_WARN = 1, ZCOD_M_BAD = 2, ZCOD_M_FIND = 4, ZCOD_M_DELETE = 8, ZCOD_M_COUNT = 0x10,
  ZCOD_M_XNAME = 0x20, ZCOD_M_MINING = 0x100, ZCOD_M_NOUT = 0x200, ZCOD_M_NIN = 0x400, ZCOD_M_FMTONLY = 0x800,
};

// Lengths of a text without its trailing blanks.
int zstrips(const char *text, int length);
int zstripl(const char *text, int length);
int zstripx(const ZipDesc *name);

// Completes the record from the catalog and checks it: 0, 4 (a warning was written) or 2000.
// The record's `off` field asks for no output columns.
int zipfix(ZIPVAR *zv, const ZipCatalog *cat);
// The code of one input: zipfix, then the class lookup or the interval code.  Above 4 the line
// "ABORT; ***...;" is written into the code so that the generated step fails visibly.
int zcodvar(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *cat, int mode);
int zcodlook(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *cat, int mode);
int zcodmisc(CodeWriter *w, ZIPVAR *zv, const ZipCatalog *cat, int mode);
// The normalised formatted value of the variable into the key named `key` (null: the temporary
// "_qj<varnum>").
void zcodnorm(CodeWriter *w, const ZipCatalog *cat, const char *key, int keyLength, int varnum);
// Temporary arrays of the level values (bit 1 unformatted, 2 stored-length text, 4 formatted),
// leaving out skipLevel when it is a level.
void zcodvcl(CodeWriter *w, const char *name, int nameLength, const ZipCatalog *cat, int skipLevel, int which);
// The automatic lookup method of a class input: 3 (chain by frequency) or 4 (bisection).
int zcod_lookup_method(const ZIPVAR *zv, const ZipCatalog *cat);
