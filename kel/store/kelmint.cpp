// Small steps shared by the group readers of a saved model: texts cut into label pieces, level
// values, missing-value policy labels, highest node ids and format versions taken from a row.
#define DSUP_MODULE "kelmint"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/data/kelin.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// A label is 16 bytes compared and copied by count, so nothing here relies on a terminating zero.
constexpr int32_t kLabel = 16;
constexpr int32_t kLevelText = 256;

}  // namespace

// This is a prefix test: "MISS" also matches "MISS DISTRIBUTE", so a caller that tells longer
// labels apart must test those as well. A literal over 16 bytes does not match, which keeps the
// comparison inside the label.
bool kel_min_label_is(const char *label, const char *literal) {
  const size_t n = std::strlen(literal);
  return n <= static_cast<size_t>(kLabel) && std::memcmp(label, literal, n) == 0;
}

int KelMinRows::next() {
  const int rc = kel_min_next(source, row, label);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

bool KelMinRows::is(const char *literal) const { return kel_min_label_is(label, literal); }

// Without a source the position is 0. A data set gives its current row, while an array source
// gives its next row when its marker is 4 and 0 otherwise.
int64_t KelMinRows::position() const {
  if (source == nullptr) return 0;
  if (source->data_set != nullptr) return static_cast<int64_t>(source->data_set->current_row);
  return source->array_marker == 4 ? source->next_row : 0;
}

int kel_min_next(KelDataSetReader *source, double *row, char *label) {
  const int rc = kel456(source, row, label);
  // Result 1 is turned into a raised 302, so a caller that needs another row sees either 0 or an
  // error.
  if (rc == 1) return DSUP_RAISE(302);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Y of the first row picks the form: 0 is an empty text, a negative value a chain of pieces, a
// positive value the total length. Further rows are read into the caller's row and label, which on
// return hold the last row used; in the chained form that is the closing row.
int kel302(KelDataSetReader *source, double *row, char *label, int32_t buffer_length, char *buffer,
           int32_t *length) {
  const double y = row[2];
  if (wzmis(y) || y > buffer_length) return DSUP_RAISE(302);
  int32_t total = 0;
  if (y == 0) {
    std::memset(buffer, ' ', static_cast<size_t>(buffer_length));
  } else if (y < 0) {
    // Pieces of the lengths their rows give, up to a closing row of length 0.
    int32_t piece = y < -kLabel ? kLabel + 1 : static_cast<int32_t>(-y);
    // Lengths below -16 were mapped to 17 before the cast, so a huge value is refused here without
    // overflowing the integer.
    if (piece > kLabel) return DSUP_RAISE(302);
    for (;;) {
      // The piece is held against the room left before the copy, so a long chain ends in 302 and
      // not past the buffer.
      if (piece > buffer_length - total) return DSUP_RAISE(302);
      std::memcpy(buffer + total, label, static_cast<size_t>(piece));
      total += piece;
      int rc = kel_min_next(source, row, label);
      if (rc != 0) return DSUP_TRACE(rc);
      const double py = row[2];
      if (wzmis(py) || py < 0 || py > kLabel) return DSUP_RAISE(302);
      if (py == 0) break;
      piece = static_cast<int32_t>(py);
      if (piece != py) return DSUP_RAISE(302);
    }
  } else {
    const int32_t n = static_cast<int32_t>(y);
    for (;;) {
      // A length of 40 is copied as 16, 16 and 8 bytes, which takes two rows beyond the first. Y
      // of those further rows is not looked at.
      const int32_t piece = n - total < kLabel ? n - total : kLabel;
      std::memcpy(buffer + total, label, static_cast<size_t>(piece));
      total += piece;
      if (total >= n) break;
      int rc = kel_min_next(source, row, label);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  if (length != nullptr) *length = total;
  return 0;
}

// Returns 0, or 374 when the level was found only after the table had been replaced. 374 is a
// success: *table then points to the new table, and a caller must go on with that pointer.
int kel_min_char_value(KelDataSetReader *source, double *row, char *label, KelContext *ctx, int32_t v,
                       KelLevelTable **table, int32_t *level) {
  // A zero length with a point in the label stands for the missing level, code 0. Zero length with
  // another label goes on as an empty text.
  if (row[2] == 0 && label[0] == '.') {
    *level = 0;
    return 0;
  }
  if (wzmis(row[2]) || row[2] > kLevelText) return DSUP_RAISE(302);
  char text[kLevelText];
  int32_t length = 0;
  int rc = kel302(source, row, label, kLevelText, text, &length);
  if (rc != 0) return DSUP_TRACE(rc);
  if (table == nullptr || *table == nullptr) return DSUP_RAISE(390);
  double code = 0;
  rc = kel601(*table, text, length, &code);
  int result = 0;
  // Both results lead to one attempt with the table from kel75a; if the second lookup fails too,
  // its error goes back.
  if (rc == 374 || rc == 379) {
    KelLevelTable *grown = nullptr;
    rc = kel75a(ctx, v, 20, &grown);
    if (rc != 0) return DSUP_TRACE(rc);
    *table = grown;
    rc = kel601(grown, text, length, &code);
    result = 374;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  if (wzmis(code) || code < -kIdLimit || code > kIdLimit) return DSUP_RAISE(302);
  *level = static_cast<int32_t>(code);
  return result;
}

// Returns 1 with code 10 when the label does not begin with MISS. A MISS label with no known
// policy returns 0, also with code 10, so the code and not the result tells whether a policy was
// named.
int kel_min_miss(const char *label, int32_t *code) {
  static const struct {
    const char *literal;
    int32_t code;
  } kPolicies[] = {
      {"MISS USEINSEARCH", 2}, {"MISS BEST BRANCH", 3}, {"MISS DISTRIBUTE", 1}, {"MISS BIG BRANCH", 4},
      {"MISS NO BRANCH", 5},   {"MISS OK VALUE", 2},    {"MISS SEPARATE", 8},   {"MISS SEPIFANY", 9},
      {"MISS FIRSTBRANCH", 6}, {"MISS LAST BRANCH", 7},
  };
  int32_t found = 10;
  int result = 1;
  if (kel_min_label_is(label, "MISS")) {
    result = 0;
    for (const auto &p : kPolicies) {
      if (kel_min_label_is(label, p.literal)) {
        found = p.code;
        break;
      }
    }
  }
  if (code != nullptr) *code = found;
  return result;
}

int kel_min_high_id(void *, void *, const double *row, int32_t *id) {
  const double x = row[1];
  if (wzmis(x) || !(x > 0) || !(x < kIdLimit)) return DSUP_RAISE(302);
  // The id may be null, in which case the row is just checked.
  if (id != nullptr) *id = static_cast<int32_t>(x);
  return 0;
}

// The context is touched after the version has been accepted, so a refused row leaves its flags
// and version as they were. A value of 3.7 counts as version 3.
int kel_min_version(KelContext *ctx, void *, const double *row, int32_t *version) {
  const double x = row[1];
  // A version below 1 once truncated (0.5) is no version either.
  if (wzmis(x) || !(x >= 1) || x > kIdLimit) return DSUP_RAISE(302);
  const int32_t found = static_cast<int32_t>(x);
  if (found == 1) return DSUP_RAISE(415);
  if (found > KEL_MIN_NEWEST_VERSION) {
    const int code = DSUP_STATUS(413);
    int32_t newest = KEL_MIN_NEWEST_VERSION;
    // Both the version found and the newest one readable go along as message arguments.
    wrmksub(2, &found, 4, &newest, 4);
    return code;
  }
  if (found == 2) ctx->run_flags |= KEL_RUN_VERSION2;
  if (found == 3) ctx->run_flags |= KEL_RUN_VERSION3;
  if (found == 4) ctx->run_flags |= KEL_RUN_VERSION4;
  ctx->read_model_version = found;
  if (version != nullptr) *version = found;
  return 0;
}
