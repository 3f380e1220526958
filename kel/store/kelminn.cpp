// Reader of the data-name group: the training or validation data set a saved model was grown
// from, kept in the run context unless the run opened data of its own.
#define DSUP_MODULE "kelminn"
#include <cstring>

#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/tree/kelctx.h"

int kel_min_data_name(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  // The form: a missing X is the training form.
  const double x = row[1];
  int form = 4;
  if (!wzmis(x)) {
    if (!(x >= 0 && x < 7)) return DSUP_RAISE(302);
    form = static_cast<int>(x);
    if (form != 4 && form != 5) return DSUP_RAISE(302);
  }
  char libref[8];
  int32_t libref_length = 0;
  int rc = kel302(source, row, label, 8, libref, &libref_length);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_min_next(source, row, label);
  if (rc != 0) return DSUP_TRACE(rc);
  char member[32];
  int32_t member_length = 0;
  rc = kel302(source, row, label, 32, member, &member_length);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_min_next(source, row, label);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  // A run with data of its own keeps its own names.
  if (form == 4 && ctx->data_table == nullptr) {
    std::memset(ctx->training_libref, ' ', sizeof ctx->training_libref);
    std::memcpy(ctx->training_libref, libref, static_cast<size_t>(libref_length));
    std::memset(ctx->training_member.text, ' ', sizeof ctx->training_member.text);
    std::memcpy(ctx->training_member.text, member, static_cast<size_t>(member_length));
    ctx->training_member.length = static_cast<int16_t>(member_length);
  } else if (form == 5 && ctx->validation_table == nullptr) {
    std::memset(ctx->validation_libref.text, ' ', sizeof ctx->validation_libref.text);
    std::memcpy(ctx->validation_libref.text, libref, static_cast<size_t>(libref_length));
    ctx->validation_libref.length = static_cast<int16_t>(libref_length);
    std::memset(ctx->validation_member.text, ' ', sizeof ctx->validation_member.text);
    std::memcpy(ctx->validation_member.text, member, static_cast<size_t>(member_length));
    ctx->validation_member.length = static_cast<int16_t>(member_length);
  }
  return 0;
}
