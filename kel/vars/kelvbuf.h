// The value buffer: where one host row arrives and becomes the library's value vector (one double
// per variable), with the response text, the decision-alternative values, key grouping and the
// translation of outside codes.
#pragma once

#include <cstdint>
#include <cstring>

#include "kel/kel.h"

struct KelVariableSet;
struct KelLevelTable;
struct KelLevelMemo;

constexpr uint32_t KEL_VBUF_TAG = 5943;
constexpr int32_t KEL_VBUF_NONE = INT32_MIN;  // no gene-name or allele variable
constexpr int32_t KEL_VBUF_RESPONSE_TEXT = 32;

// flags bits.
enum : uint32_t {
  KEL_VBUF_KEY_GROUPS = 0x1,    // key grouping requested
  KEL_VBUF_GENE_LOOKUP = 0x2,   // the row's gene name chooses the alleles' level table
  KEL_VBUF_GROUPING = 0x4,      // grouping active in this pass: two vectors alternate
  KEL_VBUF_GENOTYPE = 0x8,      // rows go to the genotype buffer in this pass
  KEL_VBUF_REJECTED = 0x10,     // the last row was rejected
};

// Run-context flag (first word) that asks for key grouping.
constexpr uint32_t KEL_RUN_KEY_GROUPS = 0x4000000;

struct KelValueBuffer {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t variableCount;
  int64_t rowAreaSize;
  int32_t alternativeCount;
  int32_t translateCodes;
  int32_t responseVariable;
  int32_t responseTextLength;
  int32_t keyVariable;
  int64_t rowCounter;
  int32_t slot;
  int32_t modelKind;
  int32_t geneNameVariable;
  int32_t firstAlleleVariable;
  int32_t secondAlleleVariable;
  KelLevelTable *geneLevelTable;
  uint64_t responseTextOffset;
  uint64_t entryLengthsOffset;
  uint64_t entryOffsetsOffset;
  uint64_t vectorOffset;
  uint64_t secondVectorOffset;
  uint64_t alternativeVariablesOffset;
  uint64_t alternativeValuesOffset;
  uint64_t rowAreaOffset;
  // The memos of the level lookups, one per variable, while a pass that keeps its level tables in
  // place reads rows through the buffer (kel_vbuf_memos_begin); null otherwise.
  KelLevelMemo *memos;
  // The plan of a pass that reads rows through the buffer into its own vector (kel_vbuf_plan_begin):
  // a word per variable, KEL_VBUF_UNBOUND for a variable without a raw entry, KEL_VBUF_CLASS for a
  // class input whose codes are not translated (its table's code of its text, 0 when missing or not
  // found), 0 for one that takes every step, else the count of plain variables from it on (numbers
  // without a level table, nor allele, response, key or gene name: each one's value, or the missing
  // value, goes straight to the vector).  Null otherwise.
  int32_t *plan;
};
constexpr int32_t KEL_VBUF_UNBOUND = -1, KEL_VBUF_CLASS = -2;

// Gives the buffer one memo per variable for a pass over the rows in which no level table is freed
// (none when they would take more than a few MB or the memory is short: the lookups then go to the
// tables), and frees them at the pass's end.
void kel_vbuf_memos_begin(KelValueBuffer *buffer);
void kel_vbuf_memos_end(KelValueBuffer *buffer);
// Plans a pass over the rows in which no variable gets or loses a level table and the buffer's
// flags, codes and response stay as they are (none when the memory is short: every variable then
// takes every step), and ends it.
void kel_vbuf_plan_begin(KelValueBuffer *buffer, KelVariableSet *set);
void kel_vbuf_plan_end(KelValueBuffer *buffer);
// Both, for a pass that reads the rows of a table into the buffer's vector while no level table is
// freed or made (scoring, measuring a fitted model): a buffer that groups rows by a key or looks
// genes up takes neither, as their passes may add variables and tables.  true when begun; the end
// ends what was begun.
bool kel_vbuf_pass_begin(KelValueBuffer *buffer, KelVariableSet *set);
void kel_vbuf_pass_end(KelValueBuffer *buffer);  // ends the plan and the memos, whoever began them
// The two for the life of a reading loop's scope.
struct KelVbufPass {
  KelValueBuffer *buffer;
  bool begun;
  KelVbufPass(KelValueBuffer *b, KelVariableSet *set) : buffer(b), begun(kel_vbuf_pass_begin(b, set)) {}
  ~KelVbufPass() {
    if (begun) kel_vbuf_pass_end(buffer);
  }
  KelVbufPass(const KelVbufPass &) = delete;
  KelVbufPass &operator=(const KelVbufPass &) = delete;
};

int kel630(KelContext *ctx, int32_t alternatives, int32_t slot, int64_t *out_bytes);
int kel635(KelContext *ctx, void *block, int64_t bytes, int32_t slot, int32_t translate);
int kel_vbuf_convert_init(KelContext *ctx, KelValueBuffer *buffer);
int kel637(KelValueBuffer *buffer, KelVariableSet *set, VekDataSet *ds, VekGetList **out);
int kel636(KelContext *ctx, KelValueBuffer *buffer, int32_t slot, int32_t no_grouping);
int kel632(KelValueBuffer *buffer, KelContext *ctx, int32_t strictness, double *caller, double **out);
// A row kel632 made (strictness 0, into the buffer's own vector) made again from what it left:
// kel_vbuf_made_bytes gives the bytes a row's keeping takes beside its values (its response text
// and that text's length), or -1 when the buffer's settings (key groups, grouping, genes, rule
// induction's check) make a row that cannot be made again so; kel_vbuf_keep_made keeps them in
// `to` right after kel632; kel_vbuf_made_again leaves the buffer as kel632 on the same row area
// would leave it again, from the row's values (the vector kel632 gave) and what was kept, and
// gives the vector.
int64_t kel_vbuf_made_bytes(KelValueBuffer *buffer);
void kel_vbuf_keep_made(KelValueBuffer *buffer, char *to);
double *kel_vbuf_made_again(KelValueBuffer *buffer, const double *values, const char *from);
int kel633(KelValueBuffer *buffer, int32_t *n, int32_t **lengths, int64_t **offsets, char **row,
           double **alternative_values);
int kel634(KelValueBuffer *buffer, int32_t length, char *text);
int kel631(KelValueBuffer *buffer, int32_t model_kind, int32_t response, int32_t response_length);
KelValueBuffer *kel_vbuf_get_ptr(const void *p);

// Reading the entries of a row: a double stored in a raw entry, and whether a character entry is
// all blanks (a missing character value).
inline double kel_vbuf_entry_double(const char *p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}
inline bool kel_vbuf_entry_blank(const char *p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}
