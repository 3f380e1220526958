// The code writer: every generator of program text (score code, rule descriptions, decision code,
// PMML text) writes through one CodeWriter, which routes the host's print output to the request's
// destination (the log, the listing, a file, a catalog entry) while it is open and puts it back
// when it is closed.
#pragma once
#include <cstdint>

#include "dsup/vekds.h"
#include "dsup/vekparse.h"

struct PmmlObject;

struct ZcodName32 {
  int16_t length;
  char text[32];
};

struct CodeWriter {
  ZcodName32 default_entry;   // "VEKCODE" when empty
  ZcodName32 default_type;    // "SOURCE" ("XML" in PMML mode) when empty
  ZcodName32 extension;       // "txt" ("xml") when empty; 8 characters used
  int8_t residual;            // RESIDUAL / NORESIDUAL
  int8_t error;               // ERROR / NOERROR
  int8_t dummy;               // DUMMY / NODUMMY
  const VekStmtRecord *statement;
  int8_t kind;                // 0 log, 1 listing, 2 a name, 3 a path
  int16_t dest_capacity;
  int16_t dest_length;
  char dest[260];             // kind 2: 8 characters; kind 3: the path
  int8_t catalog;             // the code goes to a catalog entry
  ZcodName32 entry[4];        // library, catalog, entry, type
  int16_t format_capacity;
  int16_t format_length;
  char format[36];            // FORMAT= text
  int32_t line_size;          // 78
  char prefix[16];            // GROUP=, blank padded
  int32_t lookup;
  void *task;
  int32_t precision;          // 99
  int32_t width;              // 20
  char temp_ref[8];
  int16_t ref_assigned;
  char previous_route[134];
  int32_t previous_mode;      // -99 none
  int32_t indent;
  VekLineRecord *line;
  VekLineRecord saved_line;
  int32_t last_status;
  char saved_missing;
  int32_t pmml;
  PmmlObject *pmml_document;
  const char *comment_begin;
  const char *comment_end;
  // Set by a generator that stops on a failure before zcodcls: the routed output is not kept, so a
  // failed request leaves no half-written file or entry.
  int8_t discard;
  int8_t routed;              // zcodopn routed the print output (zcodcls gives it back)
  // Set by the caller: a file destination keeps what it holds and the code is added after it (the
  // code of a later BY group); a catalog entry is replaced as a whole all the same.
  int8_t append;
};

extern const char zcodcombegvek[];   // "***"
extern const char zcodcomendvek[];   // ";"
extern const char zcodcombegpmml[];  // "<!--"
extern const char zcodcomendpmml[];  // "-->"

// zcodqs flags.
enum : int {
  ZCOD_STRIP = 1,      // strip trailing blanks first
  ZCOD_DOUBLE = 2,     // double quotes
  ZCOD_WHOLE = 8,      // never split the literal (lists of values, labels): written in one piece
};

// Statement slots and flags of CODE and DESCRIBE.
enum : int {
  ZCOD_SLOT_FILE = 11, ZCOD_SLOT_CATALOG = 12, ZCOD_SLOT_FORMAT = 13, ZCOD_SLOT_LINESIZE = 14,
  ZCOD_SLOT_LOOKUP = 15, ZCOD_SLOT_GROUP = 17,
  ZCOD_FLAG_RESIDUAL = 11, ZCOD_FLAG_NORESIDUAL = 12, ZCOD_FLAG_ERROR = 13, ZCOD_FLAG_NOERROR = 14,
  ZCOD_FLAG_DUMMY = 15, ZCOD_FLAG_NODUMMY = 16, ZCOD_FLAG_PMML = 17,
};

// Fills the writer from a parsed CODE, DESCRIBE or PMML statement (the caller zero-filled it and
// set its defaults): 0, or 2000 when both FILE= and CATALOG= were given (messages printed).
int zcodpar(CodeWriter *w, const VekStmtRecord *statement);
// Opens the destination: 0; 4 after a warning (prefix or format corrected); 1020 when routing or
// assigning failed.  description: a 16-bit length and up to 256 characters, or null.
int zcodopn(CodeWriter *w, const void *description);
// Puts the host's output back as it was at open: 0, or 1020 when re-routing failed.
int zcodcls(CodeWriter *w);
void zcodind(CodeWriter *w, int amount);
void zcodqs(CodeWriter *w, const char *text, int length, int flags);
void zcodasq(CodeWriter *w, const char *name, int name_length, const char *text, int text_length);
void zcodlab(CodeWriter *w, const char *name, int name_length, const char *text, int text_length);
void zcodmat(CodeWriter *w, const char *name, int name_length, const double *values, int rows, int columns);
void zcodvec(CodeWriter *w, const char *name, int name_length, const double *values, int count);
int zldfmt(const char *format_text, int length, int32_t *precision_out, int32_t *width_out);
int zltoa(int64_t value, char *buffer);
void reverse(char *text, int length);

// Free room on the writer's current line (size - (margin - 1) - used); 0 without a line.
int zcod_free(const CodeWriter *w);
// The writer's name prefix without trailing blanks: its length.
int zcod_prefix_length(const CodeWriter *w);
