// The metadata catalog of the encoded data base step: the records of its entries, the loaded
// catalog (one private pool holds all of it), the reader and the writer, the class-level lookups,
// the tree library's handle on a catalog, and the tree import from a QJSPLIT entry.
//
// Records are stored as the writing program holds them in memory: 32-bit integers and doubles in
// native order, character fields blank padded and not terminated.  Every layout below is fixed by
// the entries on disk, hence the offset checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

struct KelVariableSet;
struct KelLevelTable;
struct KelFormatDescriptor;

// Record type codes of the entries.
enum : uint16_t {
  QJ_REC_HEADER = 305,
  QJ_REC_CLASS = 306,
  QJ_REC_CHARS = 307,
  QJ_REC_DOUBLES = 308,
  QJ_REC_R2_ROWS = 309,
  QJ_REC_INTS = 310,
  QJ_REC_EFFECTS = 311,
  QJ_REC_INTERVAL = 313,
  QJ_REC_NODE = 316,
  QJ_REC_TARGET = 325,
};

// Results of the reader and the writer.
constexpr int QJ_HOST_FAILED = 1008;
constexpr int QJ_NO_MEMORY = -10000;
constexpr int QJ_NOT_BOUND = -1;
constexpr int QJ_BAD_REMAP = 1;
// A loaded catalog whose records contradict each other (ids, indexes, counts): the reader refuses
// it with this result after a log line that says what is wrong.
constexpr int QJ_BAD_CATALOG = 1009;
// A catalog refused by the reader (damaged, or a host service failed), already logged: the stop
// code the catalog handle passes up, which ends the step without a further message.
constexpr int KEL_QJDB_REFUSED = 5;

constexpr int32_t QJ_NO_MISSING_LEVEL = 2147000000;
constexpr int32_t QJ_HEADER_STAMP = 80000;

// INFO header (568 bytes).
struct QjHeader {
  int32_t classCount;        // 0   u
  int32_t intervalCount;     // 4   t
  int32_t targetCount;       // 8   v
  int32_t otherCount;        // 12  b
  int32_t rsquareCount;      // 16  c (replaced by RSQUARES)
  char catalogLibref[8];     // 20
  int16_t catalogNameLength; // 28
  char catalogName[32];      // 30
  uint8_t r0[200];
  char dataALibref[8];       // 262
  int16_t dataANameLength;   // 270
  char dataAName[32];        // 272
  uint8_t r1[16];
  char dataBLibref[8];       // 320
  int16_t dataBNameLength;   // 328
  char dataBName[32];        // 330
  uint8_t r2[2];
  int32_t stamp;             // 364: 80000
  double writtenAt;          // 368: host date-time at writing
  double observations;       // 376 (replaced by CLASSES)
  uint8_t r3[8];
  int32_t hasFrequency;      // 392
  int32_t hasWeight;         // 396
  char frequencyName[32];    // 400
  char weightName[32];       // 432
  double frequencyValue;     // 464: in memory only
  double weightValue;        // 472: in memory only
  uint8_t r4[88];
};
static_assert(sizeof(QjHeader) == 568);
static_assert(offsetof(QjHeader, rsquareCount) == 16 && offsetof(QjHeader, catalogLibref) == 20);
static_assert(offsetof(QjHeader, catalogNameLength) == 28 && offsetof(QjHeader, catalogName) == 30);
static_assert(offsetof(QjHeader, dataALibref) == 262 && offsetof(QjHeader, dataANameLength) == 270);
static_assert(offsetof(QjHeader, dataAName) == 272 && offsetof(QjHeader, dataBLibref) == 320);
static_assert(offsetof(QjHeader, dataBNameLength) == 328 && offsetof(QjHeader, dataBName) == 330);
static_assert(offsetof(QjHeader, stamp) == 364 && offsetof(QjHeader, writtenAt) == 368);
static_assert(offsetof(QjHeader, observations) == 376 && offsetof(QjHeader, hasFrequency) == 392);
static_assert(offsetof(QjHeader, frequencyName) == 400 && offsetof(QjHeader, weightName) == 432);
static_assert(offsetof(QjHeader, frequencyValue) == 464 && offsetof(QjHeader, weightValue) == 472);

// Interval-variable record (448 bytes).
struct QjIntervalRecord {
  char name[32];        // 0
  char formatName[32];  // 32
  int32_t width;        // 64 (0 means 8)
  int32_t decimals;     // 68
  char label[256];      // 72
  double minimum;       // 328
  double maximum;       // 336
  double count;         // 344: non-missing values
  uint8_t r0[16];
  double sum;           // 368: missing when there is none
  uint8_t r1[72];
};
static_assert(sizeof(QjIntervalRecord) == 448);
static_assert(offsetof(QjIntervalRecord, label) == 72 && offsetof(QjIntervalRecord, minimum) == 328);
static_assert(offsetof(QjIntervalRecord, count) == 344 && offsetof(QjIntervalRecord, sum) == 368);

// Class record (424 bytes).
struct QjClassRecord {
  char name[32];           // 0
  int32_t kind;            // 32: 1 numeric
  int32_t order;           // 36: 1 to 5
  int32_t levels;          // 40: L, the missing level included
  int32_t formattedWidth;  // 44
  int32_t r0;
  int32_t rawWidth;        // 52
  int32_t keyWidth;        // 56
  char formatName[32];     // 60
  int32_t r1;
  int32_t decimals;        // 96
  int32_t missingIndex;    // 100: QJ_NO_MISSING_LEVEL when none
  char label[256];         // 104
  double boundRaw;         // 360: 1.0 when bound as a raw number
  uint8_t r2[56];
};
static_assert(sizeof(QjClassRecord) == 424);
static_assert(offsetof(QjClassRecord, rawWidth) == 52 && offsetof(QjClassRecord, formatName) == 60);
static_assert(offsetof(QjClassRecord, decimals) == 96 && offsetof(QjClassRecord, missingIndex) == 100);
static_assert(offsetof(QjClassRecord, label) == 104 && offsetof(QjClassRecord, boundRaw) == 360);

// Target record (128 bytes).
struct QjTargetRecord {
  int16_t nameLength;  // 0
  char name[32];       // 2
  char kind;           // 34: 'C' class, 'V' interval
  uint8_t r0[9];
  int32_t effects;     // 44: E records of 88 bytes
  int32_t rows;        // 48: F rows of 80 bytes
  int32_t doubles;     // 52: G doubles
  uint8_t r1[72];
};
static_assert(sizeof(QjTargetRecord) == 128);
static_assert(offsetof(QjTargetRecord, kind) == 34 && offsetof(QjTargetRecord, effects) == 44);

// Effect record of RSQUARES (88 bytes): the fields the reader needs to find the remap counts.
struct QjEffectRecord {
  uint8_t r0[12];
  char kind;       // 12: 'C' a class effect
  uint8_t r1[35];
  int32_t klass;   // 48: class index of a class effect
  int32_t count;   // 52: K remap values
  uint8_t r2[32];
};
static_assert(sizeof(QjEffectRecord) == 88);
static_assert(offsetof(QjEffectRecord, klass) == 48 && offsetof(QjEffectRecord, count) == 52);

// Tree-node record of QJSPLIT (48 bytes).
struct QjNodeRecord {
  int32_t id;         // 0: 1 to N, the root 1
  int32_t parent;     // 4: 0 for the root
  int32_t variable;   // 8: index among the class ('C') or interval ('V') records; negative: a leaf
  char kind;          // 12
  uint8_t r0;
  uint8_t branch;     // 14: 0 the parent's first branch
  uint8_t missingRight;  // 15: interval split, missing values to the second branch
  double value;       // 16: interval split value
  uint8_t r1[8];
  double count;       // 32
  double events;      // 40: observations of the second target level
};
static_assert(sizeof(QjNodeRecord) == 48);
static_assert(offsetof(QjNodeRecord, branch) == 14 && offsetof(QjNodeRecord, value) == 16);
static_assert(offsetof(QjNodeRecord, count) == 32 && offsetof(QjNodeRecord, events) == 40);

// In-memory forms: each stored record followed by what the reader adds.
struct QjClass {
  QjClassRecord rec;
  int32_t position;     // in a bound data set
  int32_t pad;
  int32_t *order;       // L: level index of the k-th level in the variable's order
  int32_t *codes;       // L: the code a lookup of level j returns
  double *values;       // L: carried
  char *formatted;      // L x formattedWidth
  char *keys;           // L x keyWidth, ascending
  char *raw;            // L x rawWidth (doubles for numeric variables)
};
struct QjNode {
  QjNodeRecord rec;
  uint8_t *levels;      // 'C': one byte per level of the class variable
  QjNode *first;
  QjNode *second;
  QjNode *next;
};
// One slot per target, whichever entry filled it; every walk steps by the slot.
struct QjTarget {
  QjTargetRecord rec;
  QjEffectRecord *effects;
  char *rows;           // F x 80
  double *doubles;      // G
  int32_t *remapFlags;  // n
  int32_t **remap;      // n: K values for a nonzero flag, else null
};

struct QjHashTable;

struct CatalogContents {
  QjHeader header;
  char *classNames;       // u x 32
  int32_t *classInts;     // u
  char *intervalNames;    // t x 32
  char *targetNames;      // v x 32
  uint8_t *targetUsage;   // v x (t + u)
  int32_t *otherPositions;
  char *otherNames;       // b x 32
  VekPool *pool;
  char *next;             // next free byte of the current chunk
  char *end;              // end of the current chunk
  int64_t total;          // bytes obtained from the pool
  VekLibrary *library;
  VekMember *member;
  QjClass *classes;
  QjIntervalRecord *intervals;
  VekDataSet *dataSets[2];
  double *means;
  double *minimums;
  double *scales;
  double *values;         // t + u value slots
  int32_t *classValues;   // u
  VekGetList *getList;
  QjTarget *targets;
  char *rows[2];
  int64_t rowLength;
  char *classBuffer;
  QjNode *root;
  QjNode **nodeTable;     // N + 1 entries, by id
  int32_t nodeCount;
  char splitTarget[32];   // QJSPLIT's target name
  bool refused;           // a size read from the catalog was negative or too large (logged)
};

// ----- reader -----------------------------------------------------------------------------------------
int metain(const char *libref8, const char *catalog, CatalogContents **contents, int mode);
int metain2(CatalogContents *c, int mode);
int metain4(CatalogContents *c);
int metain6(CatalogContents *c);
int metain3(CatalogContents *c);
int metain5();
// Carves a block of bytes from the catalog's pool; null after "Out of memory." when it cannot.
void *kel_qjdb_carve(CatalogContents *c, int64_t bytes);
// Deletes the catalog's pool, and with it the contents; the library is left as it is.
void kel_qjdb_delete(CatalogContents *c);
// The class effect of a target that carries the remap values of class i; null when none.
const QjEffectRecord *kel_qjdb_class_effect(const QjTarget &target, int32_t i);

// ----- class-level lookups --------------------------------------------------------------------------
int cr_hashtbl(CatalogContents *c, const QjClass *klass, QjHashTable **table);
int hashlookup(const QjHashTable *table, const char *key, int32_t length);
int hashval(const unsigned char *bytes, int32_t length, int32_t buckets);
int clslookup(const QjClass *klass, const char *key, int32_t length);
int rclslookup(const QjClass *klass, const double *value);
int32_t kel_qjdb_bucket_count(int32_t levels);

// ----- writer ---------------------------------------------------------------------------------------
int metaout(CatalogContents *c);
int metaot0(CatalogContents *c);
int metaot2(CatalogContents *c);
int metaot3(CatalogContents *c, int32_t row, int with_targets);
int metaot6(CatalogContents *c, const char *target_name, QjNode *first, int32_t count);

// ----- the tree library's handle ---------------------------------------------------------------------
constexpr uint32_t KEL_QJDB_TAG = 55259;
enum : uint32_t {
  KEL_QJDB_LOADED = 0x10,
  KEL_QJDB_FLAG20 = 0x20,
};
struct KelCatalogHandle {
  KelCapsuleHeader header;
  uint32_t flags;
  CatalogContents *contents;
  VekLibrary *library;       // kept after the contents were released
  int16_t librefLength;
  char libref[32];
  int16_t catalogLength;
  char catalog[32];
  char dataBLibref[8];
  int16_t dataBNameLength;
  char dataBName[32];
  int32_t classCount;
  int32_t intervalCount;
  int64_t observations;
};
static_assert(sizeof(KelCatalogHandle) <= 168);

int kel778(int64_t *bytes);
int kel787(KelCatalogHandle *h, int64_t bytes, int32_t flags, const char *libref, const char *catalog);
int kel780(KelCatalogHandle *h);
int kel779(KelCatalogHandle *h);
int kel781(KelCatalogHandle *h, int32_t ignored, VekLibrary **library);
int kel782(KelCatalogHandle *h, int32_t *variables, double *observations);
int kel783(KelCatalogHandle *h, char *libref8, char *name);
int kel784(KelCatalogHandle *h, char *libref8, char *name);
bool kel_qjdb_is_match(int32_t n, const char *name, const char *stored);
// The length of a stored text of `width` bytes without its trailing blanks and NULs.
int32_t kel_qjdb_text_length(const char *text, int32_t width);
int kel_qjdb_find_variable(KelCatalogHandle *h, int32_t n, const char *name, QjIntervalRecord **interval,
                           QjClass **klass, int32_t *is_target);
int kel785(KelCatalogHandle *h, int32_t n, const char *name, char *label256, int32_t *role, int32_t *level,
           int32_t *order, KelFormatDescriptor *format, int32_t *levels, double *minimum, double *maximum,
           int32_t *width, int32_t *raw_length, int32_t *key_width);
int kel789(KelCatalogHandle *h, KelContext *ctx);
int kel788(KelContext *ctx, int32_t v);
int kel_qjdb_vchr_trans_ordinal(KelContext *ctx, int32_t v, KelLevelTable *t, QjClass *klass);
int kel_qjdb_vchr_trans_nominal(KelLevelTable *t, QjClass *klass);
KelCatalogHandle *kel_qjdb_get_ptr(const void *p);

// ----- metadata set-up and tree import ------------------------------------------------------------
int kel893(KelContext *ctx, const char *libref8, const char *member, VekDataSet **out, int *status);
int kel_qjdb_in_qjsplit_tree(KelContext *ctx, CatalogContents *c, int32_t target_levels);
int kel_qjdb_in_qjsplit_proportion(KelContext *ctx);
