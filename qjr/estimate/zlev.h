// The regression design: the model table built from the MODEL statement (inputs, effects, their
// levels, codings and column layout) and the level counter that gives every class input its
// ordered levels, reference level and coding matrix, and every interval input its range.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "dsup/vekeffect.h"

// ----- records -----------------------------------------------------------------------------------
// A variable of the data set as the design keeps it.
struct ZlevVariable {
  char name[33];
  int32_t name_length;
  char label[257];
  int32_t label_length;
  int32_t type;        // 1 numeric, 2 character
  int32_t length;
  char format[33];     // format name, "" none
  int32_t format_width;
  int32_t formatted_width;  // the width of its formatted value
  int32_t has_format;  // a format or an informat
  int32_t varnum;
};

struct ZlevLevelValue {
  double value;   // numeric inputs
  char *bytes;    // character inputs: a copy of the raw bytes
  int32_t length;
};

enum : int32_t { ZLEV_REF_FIRST = -1, ZLEV_REF_LAST = -2, ZLEV_REF_TEXT = -3 };
enum : int32_t {
  ZLEV_CODE_EFFECT = 0, ZLEV_CODE_OEFFECT = 1, ZLEV_CODE_REFERENCE = 2, ZLEV_CODE_OREFERENCE = 3,
  ZLEV_CODE_POLY = 4, ZLEV_CODE_OPOLY = 5, ZLEV_CODE_NONE = 6, ZLEV_CODE_THERMO = 7,
  ZLEV_CODE_OTHERMO = 8, ZLEV_CODE_BATH = 9, ZLEV_CODE_OBATH = 10,
};
constexpr int ZLEV_REF_TEXT_LENGTH = 17;

struct ZlevClassInput {
  ZlevVariable *var;
  void *reserved0;
  int32_t level_count;
  char **levels;             // formatted values, blank-padded to the formatted length, level order
  void *reserved1;
  int32_t formatted_length;
  int32_t offset;            // in the concatenation of all formatted values
  int32_t order;             // 'D', 'F', 'I', 'M'; anything else ('U') the model's default
  int32_t order_note;
  int32_t truncation_note;
  int32_t note_set;          // 0: the standard truncation note 172/14
  int32_t note_number;
  int32_t coding;            // ZLEV_CODE_*
  int32_t missing_level;     // a blank or missing value counts as a level
  int32_t reserved2;
  char *reference_text;      // 17 characters, blank-padded (selector ZLEV_REF_TEXT)
  int32_t reference;         // selector, then the reference level index
  int32_t descending;
  int32_t cprefix, lprefix;
  double *matrix;            // levels rows of levels - 1 columns (orthogonal codings)
  ZlevLevelValue *values;    // raw values in level order
};

struct ZlevIntervalInput {
  ZlevVariable *var;
  void *reserved;
  int32_t range_status;  // 0 nothing seen, 1 constant, 2 varying
  double location;
  double scale;
};

struct ZlevEffect {
  char *name;
  int32_t first_column;
  int32_t column_count;
  int32_t interval_count;
  int32_t *interval;
  int32_t crossed_count;
  int32_t *classes;      // crossed, then nested; followed by room for the strides
  int32_t nested_count;
  int32_t *nested;       // the tail of classes
  int32_t class_count;
  int32_t *class_list;   // classes again
  int32_t cell_count;
  int32_t *cells;        // class_count level indices per observed cell, or null
  int32_t *strides;      // one per class input, or null
};

struct ZlevEffectValue {
  double value;
  int32_t cell;
};

enum : uint8_t {
  ZLEV_NO_NAMES = 0x01,
  ZLEV_IGNORE_BY = 0x02,
  ZLEV_NO_ORDER_NOTE = 0x04,
  ZLEV_CELLS_FROM_INPUTS = 0x08,
  ZLEV_PARAMETERISED = 0x10,
  ZLEV_RAW_INTERVALS = 0x20,
  ZLEV_NOINT = 0x40,
};

struct ZlevModel {
  int32_t total_columns;
  uint8_t flags;
  uint8_t name_flags;
  int32_t class_count;
  ZlevClassInput *classes;
  int32_t interval_count;
  ZlevIntervalInput *intervals;
  ZlevVariable **frequency;     // the frequency input, or null
  double frequency_value;
  int32_t effect_count;
  ZlevEffect *effects;
  ZlevEffectValue *effect_values;
  int32_t default_order;
  int32_t default_coding;
  int32_t default_missing_level;
  int32_t default_reference;
  int32_t default_cprefix, default_lprefix;
  int32_t default_descending;
  char **names;
  char **labels;
  int32_t formatted_option;     // -1 each input's own width, 0 16 characters, n > 0 n
  int32_t longest_formatted;
  int32_t total_formatted;
  VekDataSet *data_set;         // the data set the inputs were taken from
};

// ----- the level counter -------------------------------------------------------------------------
struct ZlevCounter;
typedef int (*ZlevRewind)(void *owner);
typedef int (*ZlevNext)(void *owner);
typedef int (*ZlevValues)(void *owner, ZlevCounter *counter, ZlevModel *model);

// A level node: tree links, the raw value, the frequency, the appearance number, then the
// formatted value as the key.
struct ZlevLevelNode {
  ZlevLevelNode *left;   // after listing: the next node in ascending order
  ZlevLevelNode *right;
  int16_t balance;
  int16_t pad[3];
  union {
    double value;
    char *bytes;
  } raw;
  int32_t raw_length;
  int32_t pad2;
  int64_t frequency;
  int64_t appearance;
  char key[8];           // the formatted length in all
};
static_assert(offsetof(ZlevLevelNode, raw) == 24 && offsetof(ZlevLevelNode, raw_length) == 32 &&
              offsetof(ZlevLevelNode, frequency) == 40 && offsetof(ZlevLevelNode, appearance) == 48 &&
              offsetof(ZlevLevelNode, key) == 56);
constexpr int ZLEV_KEY_OFFSET = 56;

struct ZlevCharValue {
  char *bytes;
  int32_t length;
};

struct ZlevCounter {
  VekPool *pool;
  int32_t key_offset;
  int32_t node_size;
  int32_t *level_counts;
  void **trees;
  double *minima;
  double *maxima;
  int32_t numeric_count, character_count;
  int32_t *numeric_classes, *character_classes;
  double *interval_values;
  char **formatted;
  double *numeric_raw;
  ZlevCharValue *character_raw;
  void *owner;
  ZlevRewind rewind;
  ZlevNext next;
  ZlevValues values;
};

// ----- interfaces --------------------------------------------------------------------------------
constexpr int ZLEV_OUT_OF_MEMORY = 1016;
constexpr int ZLEV_BAD_REFERENCE = 3000;

// Fills the model from rows of the statement table (a negative row skips it; a negative effects
// row stops there).  0, or 1016 when the procedure pool has no room.
int zlevmod(ZlevModel *model, VekDataSet *ds, int continuous_row, int class_row, const ZefTable *table,
            int effects_row, int noint, int parameterised);
// Appends the class target (no effect uses it) as the last CLASS input; its index, or -1 without memory.
int zlevtgt(ZlevModel *model, VekDataSet *ds, int varnum, int descending);
ZlevEffect *zlevglm(ZlevEffect *effect, const ZefEffect *parsed);
int zlevedf(const ZlevModel *model, int effect);
int zlevchk(const ZlevModel *model);

ZlevCounter *zlevini(VekDataSet *ds, ZlevModel *model);
void zlevdel(ZlevCounter *counter);
void *zlevadd(VekDataSet *ds, ZlevCounter *counter, ZlevModel *model);
int zlevad1(VekDataSet *ds, ZlevCounter *counter, ZlevModel *model, ZlevLevelNode **node, ZlevLevelNode **spare);
// The level count, or -1 when memory ran out, or -3000 after note 172/394 (a reference text that
// is no level).
int zlevlls(VekPool *pool, ZlevCounter *counter, ZlevModel *model, int cls, char ***levels);
int zlevror(VekPool *pool, ZlevCounter *counter, ZlevModel *model, int cls, ZlevLevelNode *list, int walk);
int zlevllm(VekDataSet *ds, ZlevCounter *counter, ZlevModel *model, int interval, double *pair);
// The level of a formatted class value (left-justified and put in capitals in place: its key), or
// -1 when no level has that key.
int zlevlwh(VekDataSet *ds, ZlevClassInput *input, char *formatted);
// A class value's key in place: its text in capitals.  zlevkeycmp compares a level's text, taken
// in capitals, with a key over `length` bytes (-1, 0 or 1, byte order).
void zlevkey(char *text, int length);
// The level (of the first L) that a REF= text names, by key; -1 when none.
int zlevref(const ZlevClassInput *input, int L);
int zlevkeycmp(const char *level, const char *key, int length);
// Codings: the coded values of level o (columns 0 to L - 2) in out, times scale.
void zlevflr(const ZlevClassInput *input, double *out, int level, int columns, double scale);

void ShellSort(void *keys, int count, int64_t *companion, const char *kind, int length);
int Compare(const void *a, const void *b, const char *kind, int length);
void Swap(void *a, void *b, const char *kind, int length);
int wzbcoff(const void *a, const void *b, int length, int offset);

// ----- the design: its data source, fit record and row readers -----------------------------------
// The data source as the design uses it: its first four members, then how it is read.
struct QjrDataSource {
  VekDataSet *data_set;
  VekGetList *get_list;
  void *row_buffer;
  VekPool *pool;
  uint8_t by_group;       // 1: rows are read within the current BY group
  VekReadRequest request;  // reading position of the rows read without BY groups
};

struct ZlevDesign;
typedef int (*ZlevFitGetter)(ZlevDesign *design, double *out);
typedef void *(*ZlevFitRoutine)(ZlevDesign *design);
// Test (design, hypothesis of m rows of p coefficients, m, response index or -1, letters).
typedef void *(*ZlevFitTest)(ZlevDesign *design, const double *l, int m, int response, const char *letters);

struct ZlevFit {
  void *cache;
  double *responses;
  int32_t response_count;
  int32_t *permutation;
  int32_t fit_columns;
  int64_t response_argument, weight_argument;
  uint64_t flags;
  ZlevFitGetter get_y;
  ZlevFitGetter get_w;
  ZlevFitRoutine xpx, r, beta, sse, sst;
  ZlevFitTest test;
};

typedef int (*ZlevDesignRewind)(ZlevDesign *design);
typedef int (*ZlevDesignNext)(ZlevDesign *design);
typedef int (*ZlevDesignValues)(ZlevDesign *design, const char *letters, ...);

struct ZlevDesign {
  QjrDataSource *source;
  int32_t response_count;
  ZlevVariable **responses;   // one per response
  ZlevVariable **weight;      // slot of the weight input, or null
  ZlevVariable **frequency;   // slot of the frequency input, or null
  ZlevModel *model;
  int64_t rows;
  int32_t largest_levels;
  int32_t *level_indices;
  double *interval_values;
  double *scratch;
  ZlevFit fit;
  char **formatted;
  void *owner;
  int64_t reserved;
  ZlevDesignRewind rewind;
  ZlevDesignNext next;
  ZlevDesignValues values;
  // The value routine's get list and row buffer layout (built on its first call).
  int32_t *value_offsets;     // z, y, c, w, f, u, b offsets in the row buffer
  // The row of zlevscp: kept with the design, so that no row takes a block of its own.
  double *scp_row;
  int32_t scp_row_size;
};

enum : int { ZLEV_ROW_WEIGHT = 1, ZLEV_ROW_INPUT = 2, ZLEV_ROW_RESPONSE = 4 };

int zlevrgd(ZlevDesign *d, double *responses, double *weight, double *frequency);
int zlevpar(ZlevDesign *d, int effect, double *dest);
ZlevDesign *zlevrgx(ZlevDesign *d, const double *intervals, const int32_t *levels, double *row);
int zlevscp(ZlevDesign *d, double *packed, double weight, int ny, const double *responses);
void CrossMultiply(double *vector, int count, const double *other, int other_count);
int zlevwel(const ZlevEffect *effect, const int32_t *levels);
int EqIntList(const int32_t *list, const int32_t *values, int count, const int32_t *index);
int GetInit(ZlevDesign *d);
int GetNext(ZlevDesign *d);
int GetInitAcrossBy(ZlevDesign *d);
int GetNextAcrossBy(ZlevDesign *d);
int GetVals(ZlevDesign *d, const char *letters, ...);
int LevGetInit(void *design);
int LevGetNext(void *design);
int LevGetVals(void *design, ZlevCounter *counter, ZlevModel *model);
int FitGetY(ZlevDesign *d, double *responses);
int FitGetW(ZlevDesign *d, double *weight);
// 0 ready, 1 nothing to fit, 1016 out of memory.
int zlevrgi(ZlevDesign *d);

// Names and labels of the design columns; the uniqueness rule.  0, or a status.
int ParmName(ZlevDesign *d);
int UniqDups(ZlevModel *m);
// ----- the design's least-squares service ---------------------------------------------------------
// Registers the fit routines into the fit record and empties its cache; 0.
int zlevfx(ZlevFit *fit);
enum : int {
  ZLEV_FIT_XPX = 0, ZLEV_FIT_SWEPT = 1, ZLEV_FIT_BETA = 2, ZLEV_FIT_FREE = 3, ZLEV_FIT_FACTOR = 4,
  ZLEV_FIT_FACTOR_CLEAN = 5, ZLEV_FIT_SSE = 6, ZLEV_FIT_SST = 7, ZLEV_FIT_SSM = 8, ZLEV_FIT_TEST = 9,
  ZLEV_FIT_STORE = 10, ZLEV_FIT_NONE = 11, ZLEV_FIT_SWEEP_RECORD = 12,
};
// The result cache: request 9 takes (a = hypothesis, b = response index, then m and letters).
void *zlevfit(ZlevDesign *d, int request, int64_t a, void *b, ...);
struct ZlevSweepRecord {
  void *reserved;
  double *dependency;  // p x p, row k: how pivot k depends on the pivots swept before it
  int16_t *swept;      // one per pivot
  double tolerance;    // 1e-8
  int32_t columns;     // p
};
struct ZlevTestResult {
  double *ss;     // packed hypothesis SSCP over the responses ('s')
  int64_t rank;   // 'd'
  int64_t count;  // m times the responses ('e' or 'v')
  double *lb;     // 'e'
  double *v;      // 'v'
};
int zlevswp(double *a, int pivot, int order, char *states, double *work, double tol, ZlevSweepRecord *rec);
void invlo(double *l, int order, double *work, double tol);
void *GetXpX(ZlevDesign *d);
// One row into the cross-products: the parameterised design, the observed-cell design with and
// without the column permutation.
void XpX1Nonsing(ZlevDesign *d, ZlevFit *fit, ZlevModel *m, double *row, double *a, double w);
void XpX1Perm(ZlevDesign *d, ZlevFit *fit, ZlevModel *m, double *row, double *a, double w);
void XpX1Noperm(ZlevDesign *d, ZlevFit *fit, ZlevModel *m, double *row, double *a, double w);
// Frees one cached result (a cache entry) into the data source's pool.
void FreeStuffData(QjrDataSource *src, void *entry);
void *GetR(ZlevDesign *d);
void *GetBeta(ZlevDesign *d);
void *GetSSE(ZlevDesign *d);
void *GetSST(ZlevDesign *d);
void *Test(ZlevDesign *d, const double *l, int m, int response, const char *letters);
