// The saved-model row source (see kelin.h).
#define DSUP_MODULE "kelin"
#include "kel/data/kelin.h"

#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldrow.h"
#include "kel/tree/kelctx.h"

namespace {

// Delivers saved-model rows one at a time, as three numbers and a 16-byte label, from a bound data
// set or from the caller's arrays. A caller sizes a block with kel450, opens it with kel453 (data
// set) or kel455 (arrays, then supplied through kel458), and calls kel456 until it returns 1. The
// mode field picks the source; kel453 sets it only after binding succeeds, so a failed open counts
// as closed.
constexpr int kVariables = 4;

// Returns from the enclosing function when the block lacks the reader tag, so it has to come
// before the first field access.
#define CHECKED(r, code)                                                               \
  do {                                                                                 \
    if (kel_capsule_get_ptr((r), KEL_READER_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(code);                                                         \
  } while (0)

// A host call's status: negative fails with -298 after the host's status, positive is a note.
int host_status(int status) {
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

// The match is exact: -29999.0 becomes missing, while -29998.0 passes through as data.
double from_array(double v) { return v == KEL_IN_ARRAY_MISSING ? dsup_missing() : v; }

// Stamps a cleared block.
KelDataSetReader *stamp(void *block, int64_t bytes) {
  auto *r = static_cast<KelDataSetReader *>(block);
  std::memset(r, 0, sizeof *r);
  kel901(r, KEL_READER_TAG);
  r->header.byte_length = static_cast<uint64_t>(bytes);
  return r;
}

// Member type and label of the data set into the run context.
int describe_table(KelContext *ctx, VekDataSet *ds) {
  char type[8];
  int rc = host_status(xoinfo(ds, VEK_INFO_TYPE, type));
  if (rc != 0) return rc;
  std::memcpy(ctx->model_table_type, type, 8);
  // Trailing blanks and nulls are not counted, but the length never drops below 1: "DSPLITS "
  // gives 7, an all-blank type gives 1.
  int16_t length = 8;
  while (length > 1 && (type[length - 1] == ' ' || type[length - 1] == '\0')) --length;
  ctx->model_table_type_length = length;
  char label[2 + 256];
  if ((rc = host_status(xoinfo(ds, VEK_INFO_LABEL, label))) != 0) return rc;
  uint16_t label_length = 0;
  std::memcpy(&label_length, label, 2);
  if (label_length > 256) label_length = 256;
  ctx->model_table_label.length = static_cast<int16_t>(label_length);
  std::memcpy(ctx->model_table_label.text, label + 2, 256);
  return 0;
}

// Selects the four variables and binds them to the current row.
int bind_row(KelDataSetReader *r) {
  VekDataSet *ds = r->data_set;
  int rc = kel_drow_point(&r->request, ds);
  if (rc != 0) return DSUP_TRACE(rc);
  int count = 0;
  if ((rc = host_status(xvallvr(ds, &count))) != 0) return rc;
  if ((rc = host_status(xvsele(ds))) != 0) return rc;
  if (count != kVariables) return DSUP_RAISE(302);
  VekGetList *gl = nullptr;
  if ((rc = host_status(xvgeti(ds, kVariables, &gl))) != 0) return rc;
  // The get list is given addresses inside the block, so kel_drow_move refreshes these fields in
  // place and the block must not move while the reader is open.
  double *numbers[] = {&r->row_id, &r->row_x, &r->row_y};
  for (int v = 0; v < 3; ++v)
    if ((rc = host_status(xvgetd(gl, v + 1, 0, numbers[v], 8, VEK_GET_NUMERIC))) != 0) return rc;
  if ((rc = host_status(xvgetd(gl, 4, 0, r->row_label, 16, VEK_GET_CHAR))) != 0) return rc;
  if ((rc = host_status(xvgete(gl))) != 0) return rc;
  r->get_list = gl;
  return 0;
}

}  // namespace

KelDataSetReader *kel_in_get_ptr(void *block) {
  return static_cast<KelDataSetReader *>(kel_capsule_get_ptr(block, KEL_READER_TAG, DSUP_MODULE, __LINE__));
}

int kel450(int64_t *bytes) {
  if (bytes == nullptr) return DSUP_RAISE(323);
  *bytes = static_cast<int64_t>(kel731(sizeof(KelDataSetReader)));
  return 0;
}

int kel453(KelContext *ctx, void *block, int64_t bytes, VekDataSet *ds, int64_t caller_value) {
  if (block == nullptr || ctx == nullptr || ds == nullptr) return DSUP_RAISE(323);
  if (bytes < static_cast<int64_t>(sizeof(KelDataSetReader))) return DSUP_RAISE(323);
  KelDataSetReader *r = stamp(block, bytes);
  r->data_set = ds;
  r->caller_value = caller_value;
  int rc = describe_table(ctx, ds);
  if (rc == 0) rc = bind_row(r);
  if (rc != 0) {
    // A reader that could not be opened gives no rows.
    r->request.data_set = nullptr;
    r->get_list = nullptr;
    return DSUP_TRACE(rc);
  }
  r->mode = KEL_IN_DATA_SET;
  return 0;
}

int kel455(void *block, int64_t bytes) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(KelDataSetReader))) return DSUP_RAISE(323);
  KelDataSetReader *r = stamp(block, bytes);
  r->mode = KEL_IN_ARRAYS;
  r->array_marker = kVariables;
  return 0;
}

int kel458(KelDataSetReader *r, int32_t rows, const int32_t *ids, const double *xs, const double *ys,
           const char *const *labels) {
  CHECKED(r, 342);
  if (r->mode != KEL_IN_ARRAYS) return DSUP_RAISE(316);
  // Null arrays are accepted only with zero rows. A refused call leaves the previous arrays and
  // position as they were.
  if (rows < 0 || (rows > 0 && (ids == nullptr || xs == nullptr || ys == nullptr || labels == nullptr)))
    return DSUP_RAISE(388);
  r->row_count = rows;
  r->next_row = 0;
  // Only the pointers are kept, so the arrays and label strings must stay valid while rows are
  // still being read.
  r->ids = ids;
  r->xs = xs;
  r->ys = ys;
  r->labels = labels;
  return 0;
}

int kel459(KelDataSetReader *r) {
  CHECKED(r, 342);
  r->row_count = 0;
  r->next_row = 0;
  r->ids = nullptr;
  r->xs = r->ys = nullptr;
  r->labels = nullptr;
  return 0;
}

// Returns 0 with a row, 1 at the end and a negative code on failure. At the end only array mode
// overwrites the outputs; data-set mode and a closed reader leave them untouched.
int kel456(KelDataSetReader *r, double *values, char *label) {
  CHECKED(r, 323);
  if (r->mode == KEL_IN_DATA_SET) {
    if (r->request.data_set == nullptr) return 1;
    int rc = kel_drow_next(&r->request);
    if (rc == 1) return 1;
    // A failed read is an error: taking it for the end would leave a silently shortened model.
    if (rc == 0) rc = kel_drow_move(r->get_list);
    if (rc != 0) return DSUP_TRACE(rc);
    values[0] = r->row_id;
    values[1] = r->row_x;
    values[2] = r->row_y;
    std::memcpy(label, r->row_label, 16);
    return 0;
  }
  if (r->mode != KEL_IN_ARRAYS) return 1;
  if (r->next_row >= r->row_count) {
    values[0] = values[1] = values[2] = KEL_IN_END_VALUE;
    std::memset(label, 0, 16);
    return 1;
  }
  const int32_t k = r->next_row++;
  // An int32 converts to double exactly, so an identifier of -29999 also becomes missing.
  values[0] = from_array(static_cast<double>(r->ids[k]));
  values[1] = from_array(r->xs[k]);
  values[2] = from_array(r->ys[k]);
  // Copies 16 bytes whatever the string's length, so the caller must pad shorter labels.
  std::memcpy(label, r->labels[k], 16);
  return 0;
}

int kel451(KelDataSetReader *r) {
  CHECKED(r, 323);
  // The tag stays in place, so kel456 on a closed reader passes its check and returns 1 instead of
  // failing. The data set itself is not closed here.
  r->mode = KEL_IN_CLOSED;
  r->request.data_set = nullptr;
  r->get_list = nullptr;
  return 0;
}
