// Records of the host's data-set, format, utility-file and library-member services whose byte
// layout the modules read or write.  Both sides include this header; every offset that a module
// relies on is fixed by a static assertion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsup/vekhost.h"

// ---------------------------------------------------------------------------------------------
// Missing values.  Every double whose top 16 bits are all ones is missing.  The standard missing
// value is 0xFFFF000000000000 (the control block's `missing`); the special missing values .A to
// .Z and ._ carry the character code of their letter in the low byte:
//   .A = 0xFFFF000000000041 ... .Z = 0xFFFF00000000005A, ._ = 0xFFFF00000000005F.
// They are all missing, all distinct, and keep their letter through a write and a read.
constexpr uint64_t VEK_MISSING_BITS = 0xFFFF000000000000ull;
constexpr uint64_t vek_special_missing_bits(char letter) {  // 'A'..'Z', '_'; anything else: '.'
  return ((letter >= 'A' && letter <= 'Z') || letter == '_')
             ? VEK_MISSING_BITS | static_cast<uint8_t>(letter)
             : VEK_MISSING_BITS;
}
// The letter of a missing value ('.' for the standard one, 'A'..'Z' or '_'); 0 when not missing.
constexpr char vek_missing_letter(uint64_t bits) {
  if ((bits >> 48) != 0xFFFFu) return 0;
  uint64_t low = bits & 0xFFFFFFFFFFFFull;
  if ((low >= 'A' && low <= 'Z') || low == '_') return static_cast<char>(low);
  return '.';
}

// ---------------------------------------------------------------------------------------------
// Host statuses of these services (negative: error; positive: warning; 0: success).
constexpr int VEK_DS_LIBRARY_MISSING = static_cast<int>(0x80003806u);  // library not assigned
constexpr int VEK_DS_MEMBER_MISSING = static_cast<int>(0x80003809u);   // no such member
constexpr int VEK_DS_OPEN_FAILED = static_cast<int>(0x8000380Au);      // bad table, name or folder
constexpr int VEK_DS_WRITE_FAILED = static_cast<int>(0x8000380Bu);     // a write or commit failed
constexpr int VEK_DS_BAD_REQUEST = static_cast<int>(0x8000380Cu);      // bad handle, item or argument
constexpr int VEK_DS_END = static_cast<int>(0x80003810u);              // no more rows (xofprc)
constexpr int VEK_DS_VAR_NOT_FOUND = static_cast<int>(0x8001F82Du);    // xvfind: no such variable
constexpr int VEK_DS_DUPLICATE_NAME = 129043;                          // xvputcv: name defined already
constexpr int VEK_DS_TYPE_MISMATCH = static_cast<int>(0x8001F82Eu);    // binding of the wrong type
constexpr int VEK_DS_NOT_SORTED = static_cast<int>(0x8001F830u);       // BY values out of order
constexpr int VEK_FMT_NOT_FOUND = static_cast<int>(0x8001F840u);       // xfrname: no such format
constexpr int VEK_CB_NO_PAGE = static_cast<int>(0x80004204u);          // xcbgetp: page does not exist
constexpr int VEK_CB_FAILED = static_cast<int>(0x80004205u);           // other utility-file failure
constexpr int VEK_LM_FAILED = static_cast<int>(0x80004301u);           // library-member failure
constexpr int VEK_LM_END = static_cast<int>(0x80004302u);              // xlmread: no more records
constexpr int VEK_SYM_REFUSED = static_cast<int>(0x80005001u);         // macro variable refused
constexpr int VEK_FILEREF_MISSING = static_cast<int>(0x80001004u);     // file reference not assigned

// ---------------------------------------------------------------------------------------------
// Open request of xoopen (784 bytes, zero except these fields).
constexpr uint32_t VEK_OPEN_INPUT = 0x1800001u;
constexpr uint32_t VEK_OPEN_OUTPUT = 0x2000002u;
constexpr int VEK_CLOSE_DISCARD = 0x1;  // xoclose: drop an output table unsaved
struct VekOpenRequest {
  char libref[8];          // 0: blank padded
  uint8_t r0[24];
  uint16_t member_length;  // 32
  char member[32];         // 34: blank padded
  uint8_t r1[14];
  uint32_t mode;           // 80: VEK_OPEN_INPUT or VEK_OPEN_OUTPUT (low byte 1 input, 2 output)
  uint8_t r2[12];
  int64_t minus_one;       // 96: -1
  int32_t one;             // 104: 1
  uint8_t r3[12];
  int64_t buffer_size;     // 120: 8192
  uint8_t r4[376];
  uint32_t flags504;       // 504: 0x80001
  uint8_t r5[276];
};
static_assert(sizeof(VekOpenRequest) == 784);
static_assert(offsetof(VekOpenRequest, member_length) == 32);
static_assert(offsetof(VekOpenRequest, member) == 34);
static_assert(offsetof(VekOpenRequest, mode) == 80);
static_assert(offsetof(VekOpenRequest, minus_one) == 96);
static_assert(offsetof(VekOpenRequest, one) == 104);
static_assert(offsetof(VekOpenRequest, buffer_size) == 120);
static_assert(offsetof(VekOpenRequest, flags504) == 504);

// ---------------------------------------------------------------------------------------------
// Read and write request (96 bytes, zero-filled by its owner).  The request keeps the reading
// position: its row word is the 1-based number of the row it delivered last (0: none yet).
struct VekReadRequest;
typedef int (*VekEngineRoutine)(VekReadRequest *request);
constexpr int VEK_REQ_POINT = 1;      // request code: position at the start
constexpr int VEK_REQ_POINT_IDLE = 2;  // the same, and no row is read for a while: the host may give
                                       // the rows' memory back and read them again when asked
constexpr int VEK_REQ_POINT_LAST = 3;  // the same, and the rows are read once more, in order, and
                                       // then not for a while: the host may give back each row's
                                       // memory once it is read
constexpr int VEK_REQ_NEXT = 11;      // request code: read the next row
constexpr uint64_t VEK_REQ_COUNT = 0x40;  // request flag: count the row read
struct VekReadRequest {
  VekDataSet *data_set;   // 0
  uint64_t r0[2];         // 8
  uint64_t row;           // 24: row word
  uint64_t r1[2];         // 32
  uint64_t flags;         // 48
  int32_t code;           // 56
  int32_t r2;             // 60
  uint64_t r3[4];         // 64
};
static_assert(sizeof(VekReadRequest) == 96);
static_assert(offsetof(VekReadRequest, row) == 24);
static_assert(offsetof(VekReadRequest, flags) == 48);
static_assert(offsetof(VekReadRequest, code) == 56);

// Engine vector of a data set: routine 0 reads the next row (code 11), routine 1 appends the row
// that the put list has assembled.  Results: 0 done; VEK_ENGINE_END no more rows (the handle's
// flag 0x2 is set); VEK_ENGINE_ERROR a failure (message given, status kept in the handle).
constexpr int VEK_ENGINE_READ = 0;
constexpr int VEK_ENGINE_WRITE = 1;
constexpr int VEK_ENGINE_END = 1;
constexpr int VEK_ENGINE_ERROR = 2;

// ---------------------------------------------------------------------------------------------
// Data-set handle.  Modules read the fields below; the rest is the host's.
constexpr uint64_t VEK_DS_NO_ROW = 0x2;  // flag: the last read delivered no row
struct VekDataSet {
  char eyecatcher[8];          // 0: "VEKDSET "
  void *host;                  // 8: host-private table
  uint32_t mode;               // 16: 1 input, 2 output
  uint32_t r0;                 // 20
  VekEngineRoutine *engine;    // 24: engine vector
  uint64_t current_row;        // 32: current-row word (1-based row of the get lists)
  int32_t status;              // 40: result of the last engine call
  int32_t r1;                  // 44
  int64_t rows;                // 48: rows of an input, rows written to an output
  uint64_t r2[2];              // 56
  uint64_t flags;              // 72
  int64_t read_count;          // 80
  uint64_t r3;                 // 88
};
static_assert(sizeof(VekDataSet) == 96);
static_assert(offsetof(VekDataSet, engine) == 24);
static_assert(offsetof(VekDataSet, current_row) == 32);
static_assert(offsetof(VekDataSet, status) == 40);
static_assert(offsetof(VekDataSet, flags) == 72);
static_assert(offsetof(VekDataSet, read_count) == 80);

// ---------------------------------------------------------------------------------------------
// Get and put lists.  The direct routine: when the list's flag word has its bit (0x1 get, 0x2
// put) and its engine record's word at 32 is not zero, a module may clear the status word, copy
// that word into the routine word copy and call the routine record's first word with the record
// in place of xyvget / xyvput.
struct VekRoutineRecord;
typedef int (*VekListRoutine)(VekRoutineRecord *record);
struct VekRoutineRecord {
  VekListRoutine routine;  // 0
  void *list;              // 8: the get or put list
};
struct VekEngineRecord {
  uint64_t r0[4];          // 0
  uint64_t direct;         // 32: direct routine word; 0 when none
};
static_assert(offsetof(VekEngineRecord, direct) == 32);

constexpr uint64_t VEK_GL_DIRECT = 0x1;
struct VekGetList {
  char eyecatcher[8];          // 0: "VEKGETL "
  VekDataSet *data_set;        // 8
  VekEngineRecord *engine;     // 16
  void *host;                  // 24
  VekRoutineRecord *routine;   // 32
  uint64_t routine_copy;       // 40
  int64_t status;              // 48
  uint64_t r0;                 // 56
  uint64_t flags;              // 64
};
static_assert(offsetof(VekGetList, engine) == 16);
static_assert(offsetof(VekGetList, routine) == 32);
static_assert(offsetof(VekGetList, routine_copy) == 40);
static_assert(offsetof(VekGetList, status) == 48);
static_assert(offsetof(VekGetList, flags) == 64);

constexpr uint64_t VEK_PL_DIRECT = 0x2;
struct VekPutList {
  char eyecatcher[8];          // 0: "VEKPUTL "
  VekDataSet *data_set;        // 8
  VekEngineRecord *engine;     // 16
  void *host;                  // 24
  VekRoutineRecord *routine;   // 32
  uint64_t routine_copy;       // 40
  int64_t status;              // 48
  uint64_t r0;                 // 56
  uint64_t flags;              // 64
  void *buffer;                // 72: the output row buffer
};
static_assert(offsetof(VekPutList, flags) == 64);
static_assert(offsetof(VekPutList, buffer) == 72);

// Kinds of xvgetd.
constexpr int VEK_GET_NUMERIC = 1;    // a double (length 8)
constexpr int VEK_GET_CHAR = 2;       // raw character bytes, blank padded to the length
constexpr int VEK_GET_FORMATTED = 4;  // the formatted value in the given width

// Variable descriptor of xvnamei / xvputd (host layout).
constexpr int VEK_TYPE_NUMERIC = 1;
constexpr int VEK_TYPE_CHAR = 2;
struct VekVarDesc {
  const char *name;          // 0
  int32_t name_length;       // 8
  int32_t type;              // 12: 1 numeric, 2 character
  const char *label;         // 16
  int32_t label_length;      // 24
  int32_t length;            // 28: 8 for numeric; the byte length of a character variable
  const char *format;        // 32: format name ("BEST", "$CHAR", "" plain) or a whole format text
  int32_t format_length;     // 40
  int32_t format_width;      // 44: 0 the format's default
  int32_t format_decimals;   // 48
  int32_t r0;                // 52
};
static_assert(sizeof(VekVarDesc) == 56);

// Attribute record of xvname (192 bytes).
struct VekVarAttr {
  const char *name;          // 0: the data set's spelling of the name (name_length bytes)
  uint16_t name_length;      // 8
  uint8_t r0[6];
  int64_t number;            // 16: variable number
  uint16_t format_width;     // 24: format width (0 none given)
  uint16_t format_decimals;  // 26
  uint8_t r1[28];
  int32_t length;            // 56: 8 numeric; byte length of a character variable
  uint8_t r2[6];
  uint16_t label_length;     // 66
  uint8_t type;              // 68: 1 numeric, 2 character
  uint8_t r3[43];
  const char *label;         // 112: label text (label_length bytes)
  uint8_t r4[4];
  uint16_t formatted_width;  // 124: width of the formatted value
  uint8_t r5[26];
  int64_t format_handle;     // 152: the host's format handle (xfrname); 0 none
  const char *format_name;   // 160: format name without width ("" none), e.g. "BEST", "$CHAR"
  uint8_t r6[8];
  uint16_t format_name_length;  // 176
  uint8_t r7[14];
};
static_assert(sizeof(VekVarAttr) == 192);
static_assert(offsetof(VekVarAttr, format_width) == 24);
static_assert(offsetof(VekVarAttr, format_decimals) == 26);
static_assert(offsetof(VekVarAttr, length) == 56);
static_assert(offsetof(VekVarAttr, label_length) == 66);
static_assert(offsetof(VekVarAttr, type) == 68);
static_assert(offsetof(VekVarAttr, label) == 112);
static_assert(offsetof(VekVarAttr, formatted_width) == 124);
static_assert(offsetof(VekVarAttr, format_name) == 160);
static_assert(offsetof(VekVarAttr, format_name_length) == 176);

// xoinfo items.  Read: 2 and 3 row count (int64; -1 unknown), 11 libref (8 characters), 12
// member (16-bit length and 32 characters), 13 member type (8 characters), 14 label (16-bit
// length and 256 characters), 95 variable count (int32).  Set: 21 member type (8 characters),
// 22 label (16-bit length and text).
constexpr int VEK_INFO_ROWS = 2;
constexpr int VEK_INFO_ROWS2 = 3;
constexpr int VEK_INFO_LIBREF = 11;
constexpr int VEK_INFO_MEMBER = 12;
constexpr int VEK_INFO_TYPE = 13;
constexpr int VEK_INFO_LABEL = 14;
constexpr int VEK_INFO_SET_TYPE = 21;
constexpr int VEK_INFO_SET_LABEL = 22;
constexpr int VEK_INFO_VARCOUNT = 95;

// ---------------------------------------------------------------------------------------------
// Formats.  xfrname gives a handle that addresses this record.  xpfmtf and xpfmtc take a
// "precision": the format's identifier plus its decimals (identifiers are multiples of 100,
// except BEST, 99; the plain w.d format is 0, so a precision of 0..31 is w.d).
struct VekFormatInfo {
  const char *name;          // upper case, "$" included; "" for the plain w.d format
  int32_t id;                // identifier
  int32_t category;          // 1 numeric, 2 character, 3 a user's format (VEK_FMT_USER)
  int32_t min_width, max_width, default_width;
  int32_t min_decimals, max_decimals, default_decimals;
};
constexpr int VEK_FMT_W = 0;
constexpr int VEK_FMT_BEST = 99;
constexpr int VEK_FMT_E = 100;
constexpr int VEK_FMT_COMMA = 200;
constexpr int VEK_FMT_DOLLAR = 300;
constexpr int VEK_FMT_PERCENT = 400;
constexpr int VEK_FMT_DATE = 500;
constexpr int VEK_FMT_DDMMYY = 600;
constexpr int VEK_FMT_MMDDYY = 700;
constexpr int VEK_FMT_YYMMDD = 800;
constexpr int VEK_FMT_TIME = 900;
constexpr int VEK_FMT_DATETIME = 1000;
constexpr int VEK_FMT_MONYY = 1100;
constexpr int VEK_FMT_YEAR = 1200;
constexpr int VEK_FMT_CHAR = 2000;     // $w.
constexpr int VEK_FMT_CHARW = 2100;    // $CHARw.
constexpr int VEK_FMT_REQUEST = 70;
constexpr int VEK_FMT_USER = 3;        // the category of a format a user defined    // the lookup request of xfrname

// ---------------------------------------------------------------------------------------------
// The line record of a print channel (xplrec): text is added at the end of the current line
// (`used` characters after the margin); xpoflsh writes the line with margin - 1 blanks in front
// and empties it.  Free room on the line: size - (margin - 1) - used.  A line that text overflows
// is broken by the host after its last blank and continued `continuation` columns further in.
constexpr int VEK_LINE_CAPACITY = 1024;
struct VekLineRecord {
  int32_t size;          // line size
  int32_t used;          // characters on the current line after the margin
  int32_t margin;        // left margin column, 1 = none
  int32_t continuation;  // indentation of a line the host breaks
  char buffer[VEK_LINE_CAPACITY];
  int32_t page[4];       // page attributes: 0 titles, 1 plain file, 2 no page breaks, 3 no carriage control
};

// ---------------------------------------------------------------------------------------------
// Utility page files and library members.
struct VekUtilFile;   // an open utility file
struct VekLibrary;    // an open library (catalog)
struct VekMember;     // an open library member (catalog entry)
constexpr int VEK_CB_CREATE = 16;  // xcbgetp flag: create the page when it does not exist

// Library open request of xlopen (368 bytes).
struct VekLibRequest {
  uint8_t r0;
  char libref[8];            // 1
  uint8_t r1;
  uint16_t catalog_length;   // 10
  char catalog[32];          // 12
  uint8_t r2[268];
  int32_t mode;              // 312: 1 read, 2 write, 8 update
  uint8_t r3[52];
};
static_assert(sizeof(VekLibRequest) == 368);
static_assert(offsetof(VekLibRequest, libref) == 1);
static_assert(offsetof(VekLibRequest, catalog_length) == 10);
static_assert(offsetof(VekLibRequest, mode) == 312);

// Member open request of xlmopen (416 bytes).
struct VekMemberRequest {
  VekLibrary *library;        // 0
  uint16_t name_length;       // 8
  char name[32];              // 10
  uint8_t r0;
  char type[8];               // 43
  uint8_t r1[85];
  int32_t mode;               // 136: 1 read, 2 write
  uint16_t description_length;  // 140
  char description[256];        // 142
  uint8_t r2[18];
};
static_assert(sizeof(VekMemberRequest) == 416);
static_assert(offsetof(VekMemberRequest, name_length) == 8);
static_assert(offsetof(VekMemberRequest, name) == 10);
static_assert(offsetof(VekMemberRequest, type) == 43);
static_assert(offsetof(VekMemberRequest, mode) == 136);
static_assert(offsetof(VekMemberRequest, description_length) == 140);
static_assert(offsetof(VekMemberRequest, description) == 142);

// Record request of xlmread / xlmwrit (40 bytes).  Read: the host copies the next record to
// `data` and sets `length` and `type`; when `capacity` is not zero a longer record is refused
// (VEK_LM_FAILED) and nothing is copied.  Write: `data`, `length` and `type` are given.
struct VekRecordRequest {
  void *data;                // 0
  int64_t length;            // 8
  uint16_t type;             // 16
  uint8_t r0[6];
  int64_t capacity;          // 24
  uint64_t r1;               // 32
};
static_assert(sizeof(VekRecordRequest) == 40);
static_assert(offsetof(VekRecordRequest, length) == 8);
static_assert(offsetof(VekRecordRequest, type) == 16);

// File references: the open block of xxropen (40 bytes): mode at 0 (0x11 read text, 0x12 write
// text), record length at 4, and 1 at 24 to replace an existing file.
struct VekFileOpenBlock {
  int32_t mode;              // 0
  int32_t record_length;     // 4
  uint8_t r0[16];
  int32_t replace;           // 24
  uint8_t r1[12];
};
static_assert(sizeof(VekFileOpenBlock) == 40);
struct VekFile;               // an open file of a file reference
