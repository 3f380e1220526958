// The score-code translator's state: the context record, the variable record and its name trees,
// the output line buffer, and the routines each file of the translator provides.
#pragma once

#include <cstdint>

#include "dsup/vekds.h"
#include "dsup/vekhost.h"
#include "mocod/parse/mcgram.h"

constexpr int MC_NAME = 32;
// The longest record of the input-variable list.
constexpr int MC_INVARS_RECORD = 32767;

// Roles of a variable.
enum : char {
  MC_ROLE_NONE = 0, MC_ROLE_OUTPUT = 'o', MC_ROLE_UPDATED = 'u', MC_ROLE_AUTO = 'a', MC_ROLE_TARGET = 't',
  MC_ROLE_FORMAT = 'f', MC_ROLE_INPUT = 'i',
};
enum : char { MC_TYPE_NONE = 0, MC_TYPE_CHAR = 'c', MC_TYPE_NUM = 'n' };
enum : int16_t { MC_KIND_NONE = 0, MC_KIND_FUNCTION = 'f', MC_KIND_VARIABLE = 'n' };

// One name of a tree; links first, then the blank-padded name that keys it.
struct MocodeVariable {
  MocodeVariable *left;
  MocodeVariable *right;
  uint32_t priority;
  char name[MC_NAME];
  char *cname;         // prefix and name, zero-ended; null: the name is the C name
  int16_t kind;        // MC_KIND_*
  int16_t used;        // MC_KIND_VARIABLE once referenced as a variable
  char type;           // MC_TYPE_*
  char role;           // MC_ROLE_*
  int16_t length;      // character length; 0 not given
  int32_t assigned;
  int32_t array;
  char *label;         // LABEL text, or the XML-escaped INVARS description
  int32_t refs;
  int32_t has_values;  // array with initial values
  int32_t dims;        // array: number of dimensions
  int32_t body_refs;   // references in statements that compute (not DROP, LENGTH, LABEL, RETAIN)
  int32_t line;        // where the name was first met (messages)
  int32_t column;
  int16_t subscripted; // met with subscripts: must be an array
  int16_t char_arg;    // an argument of %QJNORMIP or %QJNORMCP: must be character
  int16_t text_cmp;    // compared with a quoted text: must be character
  int16_t num_cmp;     // the SELECT variable of a WHEN with a number: must be numeric
  int16_t num_value;   // assigned a number or the result of an operator: must be numeric
  int16_t num_use;     // used as a number (arithmetic, a condition, a numeric argument): must be numeric
  int32_t num_use_line, num_use_column;
  int16_t text_use;    // the value of SUBSTR on the left, or of PUT with a $ format: must be character
  int32_t text_use_line, text_use_column;
  int32_t num_value_line, num_value_column;
  char decl_type;      // the type the C declarations give it (after the collection pass)
};

// Two variables compared with each other: they must be of one type.
struct MocodeTypePair {
  MocodeTypePair *next;
  MocodeVariable *left, *right;
  int32_t line, column;
};

// What the arguments of an open call must be.
enum : int8_t { MC_ARGS_ANY = 0, MC_ARGS_NUMBERS = 1, MC_ARGS_TEXT_FIRST = 2 };
constexpr int MC_CALL_DEPTH = 64;

struct MocodeTree {
  MocodeVariable *root;
  int64_t count;
};

struct MocodeDecl {
  MocodeDecl *next;
  int32_t sequence;
  int32_t length;
  char text[1];
};

struct MocodeSelectBlock {
  char *name;
  int32_t name_length;  // plus one
  int32_t count;
  int32_t when_seen;
};
struct MocodeSelectFrame {
  MocodeSelectFrame *next;
  MocodeSelectBlock *block;
};

constexpr int MC_MARK_DEPTH = 32;
struct MocodeOperandMark {
  int64_t start;   // where the operand (expression, term) begins
  int64_t op;      // where the operator was about to be written
  int32_t epoch;
  int32_t chars;   // character references before the mark
  int32_t rewrites;
  int32_t op_chars;
  int8_t logic;     // an expression with AND or OR: its operands are truth values already
  int8_t compared;  // an expression whose top is a comparison: its value is 1 or 0
};

struct MocodeContext {
  int32_t status;
  char error_text[1024];
  int32_t error_length;
  // Options.
  int16_t parmlist, cbtable, xmlopt1, xml, xmlfile, use_prefix;
  char prefix[MC_NAME + 1];
  int32_t prefix_length;
  int32_t code_type;
  char *package;
  int32_t package_length;
  int32_t max_norm_length;
  int32_t db2;
  int64_t linesize;
  // Memory.
  VekPool *var_pool;
  VekPool *text_pool;
  // Trees.
  MocodeTree vars, invars, targets, formats, invar_list, outvar_list, outcopy;
  MocodeTree labels, gotos;  // statement labels, and the labels GOTO names (collection pass)
  int32_t goto_pending;      // the next name is the label of a GOTO
  MocodeDecl *decls, *decls_tail;
  MocodeVariable *scratch;
  MocodeVariable *current, *previous, *last_declared;
  int32_t inputs, outputs, nformats, ninvar, noutvar, ndecls, narrays;
  // Output.
  char *buf;
  int64_t cap, len;
  int32_t indent;
  int32_t last_line;
  VekFile *out;
  int32_t write_failed;
  int32_t collecting, generating;
  int32_t statements;
  // Parse state of the actions.
  char namebuf[MC_NAME];
  char target[MC_NAME];
  char name2[MC_NAME];
  char fmtbuf[16];
  char closes[64];
  int32_t depth;
  int32_t charfn;
  int32_t in_assign, lit_cont, negate, elseif, nosemi, charcmp, copy_open, close_pending, opcode;
  int32_t array_decl, next_is_array, substr_pending;
  int32_t f_put, f_missing, f_count, argc;  // f_put: PUT calls open
  int32_t last_call_text;  // the call that ended last gives a text
  int32_t longest_text;    // 0 until needed: the longest text of the code's variables and literals
  int16_t name_kind;
  int32_t minus_pending;
  int32_t lower_next;
  // An open %QJNORMCP(source, destination) statement and its parenthesis depth.
  int32_t qjnormcp_open, qjnormcp_parens;
  // The statement is a macro call (%QJNORMIP, %QJNORMCP): the names in it are its arguments.
  int32_t in_macro;
  // Subscripts still to close before an open copy from an array element ends.
  int32_t copy_dims_left;
  // An element of a character array as the assignment target: the target's reference is next
  // (target_ref), its subscripts are being written (1), its value follows (2), done (3).
  int32_t target_ref, elem_target;
  MocodeVariable *elem_array;
  int32_t column;
  MocodeSelectFrame *selects;
  int32_t do_nesting;
  // Faults found while reading the code: the first one is reported and ends the run.
  int32_t refused;
  char refusal[512];
  const MocodeTokens *toks;
  int32_t syntax_errors;
  // Operand positions of the marks of the parser (MocodeMark): open expressions, terms and
  // comparisons of the statement.  `epoch` changes whenever the line buffer is written out or
  // taken back, so a position of an earlier epoch is no longer used.
  MocodeOperandMark expr_marks[MC_MARK_DEPTH], term_marks[MC_MARK_DEPTH], cmp_marks[MC_MARK_DEPTH];
  int32_t nexpr, nterm, ncmp;
  // Where the operand of a NOT, or the condition of IF or DO WHILE, begins.
  MocodeOperandMark truth_marks[MC_MARK_DEPTH];
  int32_t ntruth;
  int32_t epoch;
  int32_t char_refs;     // character variables written at call depth 0
  int32_t cmp_rewrites;  // comparisons already turned into calls by the missing-value action
  // The comparison written last, while a comparison that follows it would chain to it: where its
  // text begins and ends, and its right operand (the next one's left), of that epoch.
  int32_t chain_valid, chain_epoch;
  int64_t chain_from, chain_end, chain_mid_start, chain_mid_end;
  int32_t chain_mid_char;
  int32_t truth_value;  // the assigned value is a comparison, IN test, AND or OR
  int32_t last_truth;  // the expression that ended last is 1 or 0 (a comparison, AND, OR)
  int32_t value_text_call;  // the call at the top of the assigned value is one of a character function
  int32_t value_line, value_column;  // where the assigned value begins
  // Calls open in the statement (a call of an array's name too), each with what its arguments must
  // be and the index of the argument being read.
  int32_t ncalls;
  int8_t call_args[MC_CALL_DEPTH];
  int32_t call_arg[MC_CALL_DEPTH];
  int8_t call_fn[MC_CALL_DEPTH];  // the known function called, or -1
  MocodeVariable *pair_left;
  // The first argument of the PUT call now open: its shape, and its variable when it is a name.
  int8_t put_shape;
  MocodeVariable *put_var;
  MocodeTypePair *pairs;
};

// mctree.cpp: ordered name trees.
MocodeVariable *mc_tree_insert(MocodeTree *t, MocodeVariable *rec);  // existing record, or rec kept
MocodeVariable *mc_tree_find(const MocodeTree *t, const char *name32);
// In-order walk; stops when fn returns non-zero and returns that value.
int mc_tree_walk(const MocodeTree *t, int (*fn)(MocodeContext *, MocodeVariable *), MocodeContext *ctx);
void mc_name32(const char *text, int len, char *name32);  // blank-padded copy, cut at 32
int mc_name_len(const char *name32);

// mcvar.cpp: the variable table and the input list.
MocodeVariable *mc_scratch(MocodeContext *ctx);  // a fresh zeroed record, null when out of memory
// Enters a name in a tree through the scratch record; *fresh is set when it is new.
MocodeVariable *mc_enter(MocodeContext *ctx, MocodeTree *t, const char *name32, bool *fresh);
int mc_get_invars(MocodeContext *ctx);
MocodeVariable *mc_inputvar(MocodeContext *ctx, const MocodeVariable *v);
bool mc_is_variable(const MocodeVariable *v);
const char *mc_cname(const MocodeVariable *v, int *len);
int mc_set_cname(MocodeContext *ctx, MocodeVariable *v);
char *mc_text_copy(MocodeContext *ctx, const char *text, int64_t len);

// mcbuf.cpp: the output line buffer.
void mc_put(MocodeContext *ctx, const char *text, int64_t len);
void mc_puts(MocodeContext *ctx, const char *text);
void mc_fmt(MocodeContext *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void mc_put_name(MocodeContext *ctx, const char *name32);
void mc_put_qs(MocodeContext *ctx, const char *text, int64_t len, bool hex);
void mc_put_comment_text(MocodeContext *ctx, const char *text, int64_t len);
void mc_put_xml_text(MocodeContext *ctx, const char *text, int64_t len, bool c_comment);
void mc_put_xml_name(MocodeContext *ctx, const char *text, int64_t len, bool c_comment);
void mc_pbuf(MocodeContext *ctx, int type);
void mc_prtbuflow(MocodeContext *ctx);
void mc_pad_indent(MocodeContext *ctx);
void mc_line(MocodeContext *ctx, const char *text);  // the text as a whole line (type 2)
void mc_end_line(MocodeContext *ctx);                 // the buffer as a whole line, then empty
int mc_open_output(MocodeContext *ctx, const char *ref8);
int mc_close_output(MocodeContext *ctx, bool keep);
int mc_format_lines(MocodeContext *ctx);  // the formats list, one name a line

// mcact.cpp: the translation actions.
int mc_action(void *self, int number, int argument, const MocodeToken *cur);
int mc_comment_in_statement(void *self, const MocodeToken *piece, const MocodeToken *previous);
void mc_reset_statement(MocodeContext *ctx);

// mcsel.cpp: the SELECT-block stack.
int mc_opensel(MocodeContext *ctx, const char *name, int len);
void mc_closesel(MocodeContext *ctx);

// mcframe.cpp: the C preface, postface and XML descriptors.
void mc_c_preface(MocodeContext *ctx);
void mc_c_postface(MocodeContext *ctx);
int mc_write_xml_file(MocodeContext *ctx, const char *ref8);
void mc_define_lines(MocodeContext *ctx);  // the #define lines of the PARM vectors
void mc_model_xml(MocodeContext *ctx);     // producer, targets, inputs and outputs of a descriptor

// mcdb2.cpp: the DB2 user-defined-function source.
int mc_write_db2(MocodeContext *ctx);

// mcjava.cpp: the Java wrapper class, its descriptor and the call of the Java code image.
int mc_write_score_java(MocodeContext *ctx);
int mc_write_java_xml(MocodeContext *ctx);
int mc_java_image(MocodeContext *ctx, const char *code, int64_t code_length, const char *directory, char *written,
                  int written_size);
bool mc_in_input_vector(MocodeContext *ctx, const MocodeVariable *v);

// mcmain.cpp
int mc_process_input(MocodeContext *ctx, const MocodeTokens *toks);
// Translates score code to C on the listing, with an empty input list (PARMLIST: every variable
// read is a parameter of the score function): 0, or the run's exit code.  For tests and fuzzing.
int mc_translate_text(const char *code, int64_t length, bool parmlist);
void mc_refuse(MocodeContext *ctx, int line, int column, const char *format, ...) __attribute__((format(printf, 4, 5)));

// mcbuild.cpp: routines that build grammar and connector modules (no translation calls them).
constexpr int MC_WORK_FILES = 7;
// The files of the grammar tool chain, as filerefs of 8 blank-padded characters.
struct MocodeToolFiles {
  const char *tool_dir;         // prefix of the programs preproc, vekp and postproc ("" or null: on PATH)
  const char *pre_ref;          // the preprocessed grammar
  const char *out_ref;          // output of the parse-table generator
  const char *ptab_ref;         // parse tables
  const char *etab_ref;         // error tables
  const char *dfile_ref;        // postprocessor output
  const char *tfile_ref;        // postprocessor tables; null when not wanted
  const char *const *options;   // preprocessor options, one argument each, null-ended; may be null
};
// Runs a program from an argument vector (argv[0] a path, or a name looked up on PATH) and waits
// for it: 0 when it ends with status 0, else 1012 with a message.
int mc_run_program(const char *const *argv, int debug);
int mc_xxasgn(char *ref8, const char *path, int length);  // length -1: the path's own length
int mc_xxpname(const char *ref8, char *out, int capacity);
void mc_getpath(const char *path, int length, char *out);
// Makes the seven work files in the WORK folder and assigns a generated fileref to each; the names
// come back zero-ended.  mc_dodasgn deassigns them and removes the files.
int mc_doasgn(char refs[MC_WORK_FILES][9]);
int mc_dodasgn(char refs[MC_WORK_FILES][9]);
// Copies the grammar to a work file and runs the tool chain over it: 0, a host status of a failed
// assign or open, or 1012 when a program fails (the later ones do not run).
int mc_callcmd(const char *grammar_ref8, const MocodeToolFiles *files, int debug);
// Writes the connector source of a module into the WORK folder and compiles it: 0 with the
// object's path, or 1.  `variant` is the module's flag character (0: 'X').
int mc_makeobj(const char *module, int imgtype, const char *compiler, const char *const *options, int debug,
               int variant, char *object, int object_capacity);
