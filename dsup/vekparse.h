// The statement parser's records as the modules read them, and the form in which a module hands
// its statement grammar to the host parser.  Layouts are fixed byte for byte (static_asserts).
//
// A module describes its statement language as constant tables (statements, their parts, options,
// value forms and keyword values) and hands them to the parser in a 320-byte grammar descriptor.
// The parser reads the procedure's statements, checks every value and fills one statement record
// per statement: a flag area and an area of numbered 24-byte slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsup/vekhost.h"

// ---------------------------------------------------------------------------------------------
// Tokens (the host tokenizer xttk).
enum : int32_t {
  VEK_TK_END = 1,        // end of statement ";"
  VEK_TK_NAME = 2,       // name
  VEK_TK_QS = 3,         // quoted string (text without quotes, doubled quotes collapsed)
  VEK_TK_INT = 4,        // integer
  VEK_TK_NBR = 5,        // number with a fraction or an exponent
  VEK_TK_COMPOUND = 6,   // dotted name a.b or a.b.c
  VEK_TK_FMT = 7,        // format best12. $char8. comma10.2
  VEK_TK_DATE = 8,       // '01jan2020'd, value in days from 1 January 1960
  VEK_TK_TIME = 9,       // '10:30't, value in seconds
  VEK_TK_DATETIME = 10,  // '01jan2020:10:30:00'dt, value in seconds from 1 January 1960
  VEK_TK_MISSING = 11,   // a lone "."
  VEK_TK_NLIT = 12,      // name literal 'a b'n (text without quotes)
  VEK_TK_SPECIAL = 20,   // punctuation and operators; the text tells which
  VEK_TK_ERROR = 98,     // text that is no token (an unterminated string, a stray character)
  VEK_TK_EOF = 99,       // end of the text ("$$$")
};

struct VekToken {
  int32_t cls;         // VEK_TK_*
  int32_t length;      // length of text
  const char *text;    // the token's text (for strings and name literals: the content)
  double value;        // numbers, dates, times
  int32_t line;        // line and column of the first character in the program
  int32_t column;
  int32_t blanks;      // blanks before the token on its line
  int32_t reserved;
};
static_assert(sizeof(VekToken) == 40 && offsetof(VekToken, value) == 16 && offsetof(VekToken, line) == 24);

// ---------------------------------------------------------------------------------------------
// Statement records.  Flag k is bit 0x80 >> (k % 8) of byte k / 8 of the flag area.  Slot k is the
// 24 bytes at offset 24 k of the slot area.
constexpr int VEK_FLAG_BYTES = 16;

struct VekStmtRecord {
  VekStmtRecord *next;              // next statement record, null after the last
  char keyword[8];                  // the statement's keyword, upper case, blank padded
  unsigned char flags[VEK_FLAG_BYTES];
  unsigned char *slots;             // slot area
  // Kept by the parser for its own use and for messages.
  int32_t slot_count;
  int32_t line;                     // where the statement starts
  int32_t column;
  int32_t statement;                // index of the statement in the grammar
};
static_assert(offsetof(VekStmtRecord, next) == 0 && offsetof(VekStmtRecord, keyword) == 8 &&
              offsetof(VekStmtRecord, flags) == 16 && offsetof(VekStmtRecord, slots) == 32 &&
              sizeof(VekStmtRecord) == 56);

// The first 4 bytes of the head (procedure) record's slot area hold the pass-through integer that
// was given to xsproc; slot 1 of a record holds its statement kind when the grammar gives one.
constexpr size_t VEK_SLOT_SIZE = 24;

// Slot kinds (byte 0).
enum : uint8_t {
  VEK_SLOT_ABSENT = 0,
  VEK_SLOT_NUMBER = 2,     // double at 8 (numbers and coded keywords)
  VEK_SLOT_TEXT = 3,       // quoted text: int32 length at 8, NUL-terminated text at 16
  VEK_SLOT_NAME = 4,       // name, two-level name or format: int32 length at 8, text at 16
  VEK_SLOT_INTLIST = 5,    // int32 count at 8, int32 elements at 16 (variable or node numbers)
  VEK_SLOT_NUMLIST = 6,    // int32 count at 8, doubles at 16
  VEK_SLOT_NAMELIST = 7,   // int32 count at 8, chained name list at 16 (read with zgetnmr)
  VEK_SLOT_TABLE = 8,      // open table handle at 8, NUL-terminated name as written at 16
  VEK_SLOT_CATNAME = 9,    // int32 level count at 8, VekCatalogName at 16
  VEK_SLOT_EFFECTS = 10,   // int32 effect count at 8, chained name list of effect texts at 16
};
// Slot forms (byte 1), where one option accepts two forms of value.
enum : uint8_t {
  VEK_FORM_PATH = 0,       // FILE given as a quoted path (a VEK_SLOT_TEXT slot)
  VEK_FORM_FILEREF = 2,    // FILE given as a file reference name: 8 characters inline at 8
};

struct VekSlot {
  uint8_t kind;
  uint8_t form;
  uint8_t reserved[6];
  union {
    double number;
    int32_t length;
    int32_t count;
    VekDataSet *table;
    char inline8[8];
  } value;
  void *ptr;
};
static_assert(sizeof(VekSlot) == VEK_SLOT_SIZE && offsetof(VekSlot, value) == 8 && offsetof(VekSlot, ptr) == 16);

inline VekSlot *vek_slot(const VekStmtRecord *r, int k) {
  return reinterpret_cast<VekSlot *>(r->slots + VEK_SLOT_SIZE * static_cast<size_t>(k));
}
inline bool vek_flag(const VekStmtRecord *r, int k) {
  return k >= 0 && k < 8 * VEK_FLAG_BYTES && (r->flags[k / 8] & (0x80u >> (k % 8))) != 0;
}

// A catalog entry name: up to four dotted levels in parts 0 to 3 (from the first), the "READ"
// value in part 4 and the "PROTECT" value in part 5; each a 16-bit length and 32 blank-padded
// characters.
struct VekNamePart {
  uint16_t length;
  char text[32];
};
struct VekCatalogName {
  VekNamePart part[6];
};
static_assert(sizeof(VekNamePart) == 34 && sizeof(VekCatalogName) == 204);

// Name lists in slots are chains of blocks: next block at byte 8, the 16-bit index of the block's
// last name at byte 18, then from byte 20 the names, each a length byte and its characters.

// ---------------------------------------------------------------------------------------------
// Grammar form.  Tables are constant data of the module; indexes refer to the module's own tables.

// Value kinds of an option form.
enum : uint8_t {
  VEK_VK_NONE = 0,      // no value: the option only sets its flag
  VEK_VK_INTEGER = 1,   // an integer token, range-checked, stored as a number
  VEK_VK_NUMBER = 2,    // any numeric token (integer, decimal, date, time, datetime), range-checked
  VEK_VK_KEYWORD = 3,   // one keyword of the form's list: its code into the slot and/or its flag
  VEK_VK_KEYWORDS = 4,  // one or more keywords of the form's list, each as for VEK_VK_KEYWORD
  VEK_VK_TABLE = 5,     // a table, opened in the form's mode (1 input, 2 output)
  VEK_VK_NAME = 6,      // a name or name literal, at most max_length characters
  VEK_VK_NAME2 = 7,     // a name of one or two levels
  VEK_VK_TEXT = 8,      // a quoted text
  VEK_VK_FORMAT = 9,    // a format
  VEK_VK_FILE = 10,     // a quoted path or a file reference name
  VEK_VK_CATALOG = 11,  // a catalog entry name, optionally ( READ= name PROTECT= name )
  VEK_VK_VARLIST = 12,  // a variable list, resolved against the table of table_slot
  VEK_VK_VAR = 13,      // one variable, resolved likewise
  VEK_VK_NODELIST = 14, // node numbers with TO and BY
  VEK_VK_NUMLIST = 15,  // numbers
  VEK_VK_COST = 16,     // items, each a variable name or a number (slots: entries, names, numbers)
  VEK_VK_PAIRS = 17,    // level = probability pairs (slots: level texts, probabilities)
  VEK_VK_CONST = 18,    // no token: the form's code (low) into the slot
  VEK_VK_EFFECTS = 19,  // model effects: a b a*b c(a) a|b@2, ranges and special lists
  VEK_VK_NAMES = 20,    // names in parentheses
  VEK_VK_PUNCT = 21,    // one of the punctuation texts of the form's keyword list ("=" between a
                        // target and its effects): its flag and code as for VEK_VK_KEYWORD
};

// Mode of an effects form whose names may each be followed by options in parentheses: the options
// of the statement's part after "/", each form writing its value (a keyword's code, a number, or
// -3 for a text) as the next element of the number list in its slot2, the name's place in the list
// (from 1) into the number list in its slot3, and, when the option has a text form, the text (or
// "" for another value) into the name list in slot2 + 1.
constexpr uint8_t VEK_MODE_PER_NAME_OPTIONS = 4;

// Range of a numeric form.
enum : uint8_t { VEK_RANGE_NONE = 0, VEK_RANGE_LOW = 1, VEK_RANGE_BOTH = 2 };

struct VekGrmKeyword {
  const char *text;     // keyword; a trailing "$" marks a hidden alias
  double code;          // stored in the form's slot (when the form has one)
  int16_t flag;         // set when the keyword is given (0: none)
  int16_t reserved[3];
};
static_assert(sizeof(VekGrmKeyword) == 24);

struct VekGrmForm {
  uint8_t kind;          // VEK_VK_*
  uint8_t mode;          // tables: 1 input, 2 output
  uint8_t range;         // VEK_RANGE_*
  uint8_t reserved;
  int16_t slot;          // slot filled (0: none)
  int16_t slot2;         // second and third slot (COST names and numbers; PAIRS probabilities)
  int16_t slot3;
  int16_t flag;          // set when this form is taken (0: none)
  int16_t first_keyword; // keyword values of the form
  int16_t keyword_count;
  int16_t max_length;    // names and texts (0: 32 for names, 32767 for texts)
  int16_t table_slot;    // variables: the table's slot; > 0 in this record, < 0 in the head record
  int32_t reserved2;
  double low, high;      // range
};
static_assert(sizeof(VekGrmForm) == 40);

// Equals sign after an option keyword.
enum : uint8_t { VEK_EQ_NONE = 0, VEK_EQ_REQUIRED = 1, VEK_EQ_OPTIONAL = 2 };

struct VekGrmOption {
  const char *names;     // keyword and aliases separated by "|"; a trailing "$" marks a hidden alias
  uint8_t equals;        // VEK_EQ_*
  uint8_t reserved;
  int16_t flag;          // set whenever the option is given (0: none)
  int16_t first_form;    // value forms, tried in order by the kind of the token that follows
  int16_t form_count;
  int16_t must_follow;   // 1 + index of an option that must come right after this one (0: none)
  int16_t reserved2[3];
};
static_assert(sizeof(VekGrmOption) == 24);

// Parts of a statement, in order.
enum : uint8_t {
  VEK_PART_VALUE = 1,    // a value without keyword: forms first_form .. + form_count
  VEK_PART_OPTIONS = 2,  // options in any order: first_option .. + option_count; after a "/" also
                         // slash_first .. + slash_count
  VEK_PART_REQUIRED = 3, // exactly one option of first_option .. + option_count
};

struct VekGrmPart {
  uint8_t kind;          // VEK_PART_*
  uint8_t optional;      // a VALUE part that may be left out (the statement may end there)
  int16_t first_form;
  int16_t form_count;
  int16_t first_option;
  int16_t option_count;
  int16_t slash_first;
  int16_t slash_count;
  int16_t reserved;
};
static_assert(sizeof(VekGrmPart) == 16);

// Statement properties.
enum : uint16_t {
  VEK_STMT_HEAD = 0x1,       // the procedure statement: its keywords are procedure names
  VEK_STMT_INTO_HEAD = 0x2,  // writes into the head record instead of a record of its own
  VEK_STMT_CHAINED = 0x4,    // only right after the statement named by follows, chained to it
};

struct VekGrmStatement {
  const char *names;     // keyword and aliases, "|"-separated
  uint16_t properties;   // VEK_STMT_*
  int16_t slots;         // record size in slots
  int16_t kind;          // statement kind stored as a number in slot 1 (0: none)
  int16_t first_part;
  int16_t part_count;
  int16_t end_table_slot; // at the end of the statement: open a default table in this slot when
  uint8_t end_table_mode; //   none was given (mode 1 input, 2 output); 0: no end action
  uint8_t reserved;
  int16_t follows;       // VEK_STMT_CHAINED: 1 + index of the statement it follows
  int16_t reserved2[3];
};
static_assert(sizeof(VekGrmStatement) == 32);

struct VekGrmCounts {
  int32_t statements, parts, options, forms, keywords, reserved;
};

// The 320-byte grammar descriptor.  In this encoding, the tables at offsets 8 to 48 are the
// statement, part, option, form and keyword tables and the counts; the others are null.
constexpr size_t VEK_GRM_SIZE = 320;
constexpr size_t VEK_GRM_STATEMENTS = 8;
constexpr size_t VEK_GRM_PARTS = 16;
constexpr size_t VEK_GRM_OPTIONS = 24;
constexpr size_t VEK_GRM_FORMS = 32;
constexpr size_t VEK_GRM_KEYWORDS = 40;
constexpr size_t VEK_GRM_COUNTS = 48;
constexpr size_t VEK_GRM_XLATE_TABLE = 112;  // handed to wztxdotr
constexpr size_t VEK_GRM_TOKEN_ROUTINE = 136;
constexpr size_t VEK_GRM_SEM_ROUTINE = 144;
constexpr size_t VEK_GRM_ANCHOR = 248;
constexpr uint16_t VEK_GRM_FORMAT = 1;

// Events handed to a semantic routine (xsem or a module's own): a statement record is complete,
// RUN, QUIT, a statement that could not be parsed (its message is printed; no record).  The
// standard routine chains the records from the parse control, and a parse with errors keeps none
// of them.  Records handed to a module's own routine are the module's: they stay in the procedure
// pool whatever follows, and the routine sees each statement before the next one is read.
enum : int { VEK_SEM_STATEMENT = 1, VEK_SEM_RUN = 2, VEK_SEM_QUIT = 3, VEK_SEM_ERROR = 4 };
// The routines have the signatures of the services xttk and xsem (token: a VekToken, record: a
// VekStmtRecord).
using VekTokenRoutine = int (*)(void *anchor, int mode, void *token);
using VekSemRoutine = int (*)(void *parse_control, int event, void *record);

// xsproc flags.
enum : int { VEK_PARSE_TRACE_SEM = 1, VEK_PARSE_TRACE_SYN = 2 };
// Parse statuses (also the host exit status of a step that cannot run its statements).
constexpr int VEK_PARSE_STATEMENT_ERROR = 2000;
constexpr int VEK_PARSE_NO_MEMORY = 1016;
