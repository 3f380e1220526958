// Category-to-bin tables of the plots of input variables: the bins of an interval input span its
// range, those of a class input are its categories, with an optional catch-all bin last.  A table
// hangs on the "0_VPLT_<n>" pseudo variable generated for input n.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_VPLT_TAG = 7447;

enum : uint32_t {
  KEL_VPLT_LOADED = 0x1,
  KEL_VPLT_SORTED = 0x2,
  KEL_VPLT_RANGE = 0x4,
  KEL_VPLT_CATCH_ALL = 0x8,
};

struct KelCategoryBinTable {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t variable;
  int32_t levelCount;
  int32_t valuesPerBinAsked;
  int32_t valuesPerBin;
  int32_t valueCapacity;
  int32_t valuesInUse;
  int32_t binCapacity;
  int32_t auxiliary;
  int32_t entries;
  double rangeMin;
  double rangeMax;
  uint64_t valuesOffset;
  uint64_t categoriesOffset;
  uint64_t keysOffset;
};

int kelv90(KelContext *ctx, int32_t count, const int32_t *variables);
int kelv82(KelContext *ctx, int32_t v, int32_t f, int32_t g, int64_t *out_bytes);
int kelv81(KelContext *ctx, int32_t v, int32_t f, int32_t g, KelCategoryBinTable **out);
int kelv89(KelContext *ctx, int32_t v, int32_t f, int32_t g, int32_t c, const double *values,
           KelCategoryBinTable **out);
int kelv83(KelCategoryBinTable *table);
int kelv93(KelCategoryBinTable *table, int32_t entries);
int kelv92(KelCategoryBinTable *table, double minimum, double maximum);
int kelv94(KelCategoryBinTable *table, int32_t value);
int kelv91(KelCategoryBinTable *table, int32_t n);
int KEL_VPLT_GET_BIN_GIVEN_CAT(KelCategoryBinTable *table, int32_t category, int32_t *bin);
int kelv84(KelCategoryBinTable *table, int32_t *entries, int32_t *distinct, int32_t **categories);
int kelv85(KelCategoryBinTable *table, int32_t *variable, int32_t *levels, int32_t *asked, int32_t *entries,
           int32_t *auxiliary, int32_t *bins);
int kelv86(KelCategoryBinTable *table, double *minimum, double *maximum);
int kelv87(KelCategoryBinTable *table, int32_t *capacity, int32_t *in_use, double **values);
int kelv88(KelContext *ctx, void *block, int32_t v, int32_t f, int32_t g, int64_t bytes);
int kel_vplt_init_struct(KelContext *ctx, KelCategoryBinTable *record, int32_t v, int32_t f, int32_t g,
                         int64_t *out_bytes);
KelCategoryBinTable *kel_vplt_get_struct_ptr(const void *p);
