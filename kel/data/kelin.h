// The row source of the saved-model reader: rows of an identifier, two numbers and a 16-character
// label, taken either from a data set of exactly four variables or from four arrays in memory.
// The model reader opens it in one of the two modes and then asks for the next row until the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

constexpr uint32_t KEL_READER_TAG = 4913;

enum : int16_t {
  KEL_IN_CLOSED = 0,
  KEL_IN_ARRAYS = 1,
  KEL_IN_DATA_SET = 2,
};

// An array value that stands for the missing value, and what the outputs hold at the end.
constexpr double KEL_IN_ARRAY_MISSING = -29999.0;
constexpr double KEL_IN_END_VALUE = -9999.0;

struct KelDataSetReader {
  KelCapsuleHeader header;
  double row_id;          // the current row (the get list writes here in data-set mode)
  double row_x;
  double row_y;
  char row_label[16];     // blank padded, not terminated
  int16_t mode;
  VekGetList *get_list;   // data-set mode
  VekDataSet *data_set;
  int64_t caller_value;   // data-set mode: the value given at opening
  int32_t array_marker;   // array mode: 4
  int32_t row_count;      // array mode
  int32_t next_row;
  const int32_t *ids;
  const double *xs;
  const double *ys;
  const char *const *labels;
  VekReadRequest request;  // data-set mode; its data set is null when there is none
};
static_assert(offsetof(KelDataSetReader, row_id) == 16 && offsetof(KelDataSetReader, row_label) == 40);

int kel450(int64_t *bytes);
int kel453(KelContext *ctx, void *block, int64_t bytes, VekDataSet *ds, int64_t caller_value);
int kel455(void *block, int64_t bytes);
int kel458(KelDataSetReader *r, int32_t rows, const int32_t *ids, const double *xs, const double *ys,
           const char *const *labels);
int kel459(KelDataSetReader *r);
int kel456(KelDataSetReader *r, double *values, char *label);
int kel451(KelDataSetReader *r);
KelDataSetReader *kel_in_get_ptr(void *block);
