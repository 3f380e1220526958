// The treatment regression task (task kind 11), see sylttrg.h.
#define DSUP_MODULE "sylttrg"
#include "syl/tasks/sylttrg.h"

#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfsmp.h"
#include "syl/tasks/syltreg.h"
#include "syl/tasks/syltsmp.h"

namespace {

// Gathers a node's observations in an embedded sample task and, at the end of the pass, regresses
// an estimate made from them on the input. syl706 takes the sample and the regression record from
// the pool of the context, and syl707 may then replace the column numbers. syl700 passes each row
// to the sample alone; the regression sees nothing until syl704, which closes the sample, has
// syl643 compute the estimates and feeds them in one by one. syl703 gives both blocks back, while
// the record itself stays with the caller.
constexpr uint32_t kInitialised = 0x01;
constexpr uint32_t kRowLayout = 0x02;
constexpr int32_t kNoColumn = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool missing(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return vek_is_missing_bits(bits) || std::isnan(x);
}

int64_t rounded(int64_t n) { return (n + 7) / 8 * 8; }

// The least-squares observation limit of the embedded regression: it keeps no observations.
constexpr int64_t kNoLimit = -9007199254740992;  // -2^53

// Target, treatment and the fifth column are there in each sample; frequency and response add
// their bits only for positive positions. syl483 and syl490 must get the same flags, so that the
// block is sized for the layout it then receives.
uint32_t sample_flags(int32_t freq, int32_t response) {
  uint32_t f = SYL_TSMP_TARGET | SYL_TSMP_FIFTH | SYL_TSMP_TREATMENT;
  if (freq > 0) f |= SYL_TSMP_FREQ;
  if (response > 0) f |= SYL_TSMP_INPUT;
  return f;
}

// The embedded regression: its record from the pool, started as least squares with its model and
// training area.
int start_regression(SylTreatmentRegressionTask *t, KelContext *ctx, int32_t row_layout) {
  int64_t bytes = 0;
  int rc = syl633(ctx, SYL_TREG_LEAST_SQUARES, kNoLimit, &bytes, nullptr);
  if (rc != 0) return traced(rc);
  auto *r = static_cast<SylRegressionTask *>(syl_rday_take(ctx, bytes));
  if (r == nullptr) return -374;
  rc = syl637(r, bytes, ctx, SYL_TREG_LEAST_SQUARES, t->freq_position, t->target_position, kNoLimit, row_layout,
              t->input_position);
  if (rc == 0) rc = syl_treg_init_wreg(r);
  // The record is stored in t only after both steps succeed, so on failure it must be closed and
  // given back here; syl703 would not find it.
  if (rc != 0) {
    syl634(r);
    syl_rday_give(ctx, r);
    return traced(rc);
  }
  t->regression = r;
  return 0;
}

}  // namespace

SylTreatmentRegressionTask *syl_ttrg_get_struct_ptr(void *record) {
  return static_cast<SylTreatmentRegressionTask *>(kel_capsule_get_ptr(record, SYL_TTRG_TAG, DSUP_MODULE, __LINE__));
}

// Declares t in the calling function and returns -390 from it when the record is refused. It
// therefore fits only functions that return int, once per scope and before t is used.
#define TTRG_GET(t, record)                               \
  SylTreatmentRegressionTask *t = syl_ttrg_get_struct_ptr(record); \
  if (t == nullptr) return -390

int syl702(KelContext *ctx, int64_t capacity, int64_t *record_bytes, int64_t *pool_bytes) {
  int64_t sample = 0, regression = 0, model = 0;
  int rc = syl483(capacity, 0x7C, &sample);
  if (rc == 0) rc = syl633(ctx, SYL_TREG_LEAST_SQUARES, kNoLimit, &regression, &model);
  if (rc != 0) return traced(rc);
  if (record_bytes != nullptr) *record_bytes = rounded(sizeof(SylTreatmentRegressionTask));
  if (pool_bytes != nullptr) *pool_bytes = sample + regression + model;
  return 0;
}

int syl706(void *record, int64_t bytes, KelContext *ctx, int32_t node_id, int64_t capacity, int32_t freq_position,
           int32_t treatment_position, int32_t response_position, int32_t target_position, int32_t input_position,
           int32_t row_layout) {
  if (record == nullptr || bytes < static_cast<int64_t>(sizeof(SylTreatmentRegressionTask))) return DSUP_RAISE(388);
  // Treatment, target and input are required. Frequency and response may be 0 or negative, which
  // means absent.
  if (treatment_position < 1 || target_position < 1 || input_position < 1) return DSUP_RAISE(387);
  std::memset(record, 0, static_cast<size_t>(bytes));
  auto *t = static_cast<SylTreatmentRegressionTask *>(record);
  t->header.type_tag = SYL_TTRG_TAG;
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->freq_position = freq_position;
  t->response_position = response_position;
  t->treatment_position = treatment_position;
  t->target_position = target_position;
  t->input_position = input_position;
  t->pool = ctx;
  int32_t *columns[] = {&t->response_column, &t->freq_column, &t->treatment_column, &t->target_column,
                        &t->input_column};
  const int32_t positions[] = {response_position, freq_position, treatment_position, target_position,
                               input_position};
  // The two arrays pair up by index, so their order must match. With a row layout, position 4
  // becomes column 3; without one, the columns stay unset until syl707.
  for (int k = 0; k < 5; ++k) *columns[k] = row_layout && positions[k] > 0 ? positions[k] - 1 : kNoColumn;
  if (row_layout) t->flags |= kRowLayout;
  const uint32_t flags = sample_flags(freq_position, response_position);
  int64_t sample_bytes = 0;
  int rc = syl483(capacity, flags, &sample_bytes);
  if (rc != 0) return traced(rc);
  void *sample = syl_rday_take(ctx, sample_bytes);
  if (sample == nullptr) return -374;
  rc = syl490(sample, sample_bytes, node_id, flags, capacity, freq_position, treatment_position,
              response_position > 0 ? response_position : -1, target_position, input_position, row_layout);
  // The sample is not in the record yet, so syl703 could not release it.
  if (rc != 0) {
    syl_rday_give(ctx, sample);
    return traced(rc);
  }
  // Stored before the regression starts: if that fails, syl703 can still give the sample back.
  t->sample = sample;
  if ((rc = start_regression(t, ctx, row_layout)) != 0) return rc;
  t->flags |= kInitialised;
  return 0;
}

int syl705(void *record, int32_t capacity, int32_t *positions, int32_t *count) {
  TTRG_GET(t, record);
  return traced(syl489(static_cast<SylSampleTask *>(t->sample), capacity, positions, count, nullptr));
}

int syl707(void *record, const int32_t *column_map) {
  TTRG_GET(t, record);
  const int rc = syl495(static_cast<SylSampleTask *>(t->sample), 0, column_map);
  if (rc != 0) return traced(rc);
  int32_t *columns[] = {&t->response_column, &t->freq_column, &t->treatment_column, &t->target_column,
                        &t->input_column};
  // The map is indexed by the 1-based position itself, so position 3 takes column_map[3], with
  // nothing subtracted. Absent variables keep kNoColumn.
  const int32_t positions[] = {t->response_position, t->freq_position, t->treatment_position, t->target_position,
                               t->input_position};
  for (int k = 0; k < 5; ++k)
    if (positions[k] > 0) *columns[k] = column_map[positions[k]];
  return 0;
}

int syl700(void *record, const double *row, double multiplier) {
  TTRG_GET(t, record);
  return traced(syl480(static_cast<SylSampleTask *>(t->sample), 0, row, multiplier));
}

int syl704(KelContext *ctx, void *record) {
  TTRG_GET(t, record);
  auto *sample = static_cast<SylSampleTask *>(t->sample);
  if (sample == nullptr || t->regression == nullptr) return DSUP_RAISE(387);
  int rc = syl485(sample);
  if (rc != 0) return traced(rc);
  int64_t n = 0;
  double *weights = nullptr, *treatment = nullptr, *response = nullptr, *target = nullptr, *input = nullptr;
  rc = syl486(sample, &n, &weights, &treatment, &response, &target, &input);
  // A 1 from syl486 is turned into an error here, so it never reaches the caller as a plain
  // result.
  if (rc != 0) return rc == 1 ? DSUP_RAISE(387) : traced(rc);
  const bool real_response = t->response_position > 0;
  // Without a real response the target array is the outcome, and the estimates replace it. With
  // one, only the response array is overwritten, so the target values are still there for the
  // subtraction below.
  double *outcomes = real_response ? response : target;
  if (outcomes == nullptr || input == nullptr || treatment == nullptr) return DSUP_RAISE(387);
  // The estimates overwrite the outcome array.
  rc = syl643(ctx, n, weights, outcomes, treatment, input, outcomes);
  if (rc != 0) return traced(rc);
  for (int64_t i = 0; i < n; ++i) {
    // With a real response, an estimate of 0.8 and a target value of 0.5 give 0.3 as the regressed
    // value; without one, the estimate is used as it is.
    const double r = real_response ? outcomes[i] - target[i] : outcomes[i];
    const double w = weights != nullptr ? weights[i] : 1.0;
    // An observation without an estimate, a weight or a regressor value has nothing to offer.
    if (missing(r) || missing(w) || missing(input[i])) continue;
    if ((rc = syl631(t->regression, w, r, input[i], 1.0)) != 0) return traced(rc);
  }
  // Codes above 3, such as 58 and 59, pass through traced unchanged and reach the caller as
  // results.
  return traced(syl635(t->regression));
}

int syl703(void *record) {
  TTRG_GET(t, record);
  // syl706 stores the regression only after the sample, so without a sample there is nothing to
  // give back. This also makes a second call return 0.
  if (t->sample == nullptr) return 0;
  const int rc = syl484(static_cast<SylSampleTask *>(t->sample));
  syl_rday_give(t->pool, t->sample);
  t->sample = nullptr;
  // The regression's model, training area and record go back with the sample.
  int released = 0;
  if (t->regression != nullptr) {
    released = syl634(t->regression);
    syl_rday_give(t->pool, t->regression);
    t->regression = nullptr;
  }
  // Both blocks are given back whatever the closing calls return; the sample's code wins over the
  // regression's.
  return traced(rc != 0 ? rc : released);
}
