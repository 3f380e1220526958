// Muting and the mirror of an in-memory saved-model writer: a muted writer only counts its rows
// (its client measures a group before it writes it); the mirror data set VEKUSER.SYLVAGEB gets a
// copy of every row, muted ones too, with a marker row where a muted stretch begins and ends.
#define DSUP_MODULE "kelmem"
#include "dsup/vekds.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"

namespace {

// The writer behind p, or null with the condition for code `bad` raised.
KelModelWriter *writer_of(KelModelWriter *p, int bad, int *rc) {
  if (!kel_save_tagged(p, KEL_WRITER_TAG)) {
    *rc = DSUP_RAISE(bad);
    return nullptr;
  }
  *rc = 0;
  return p;
}

// A marker row (ID -14, X the row count, Y the next array index): written while the writer is
// muted, so it reaches the mirror only; it is not counted as a row of the model.
int marker(KelModelWriter *w, const char *label) {
  int rc = kel_save_row(w, -14, w->row_count, w->next_index, label);
  if (rc != 0) return DSUP_TRACE(rc);
  --w->row_count;
  return 0;
}

}  // namespace

int kel934(KelContext *, KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = writer_of(writer, 323, &rc);
  if (w == nullptr) return rc;
  if (!(w->sink & KEL_SINK_MEMORY) || (w->sink & KEL_SINK_MIRROR)) return 0;
  if ((rc = kel_save_xoopen(w, nullptr, "VEKUSER ", 8, "SYLVAGEB")) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_save_xvputd(w)) != 0) {
    kel_save_close_table(w);
    return DSUP_TRACE(rc);
  }
  w->sink |= KEL_SINK_MIRROR;
  return 0;
}

int kel933(KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = writer_of(writer, 323, &rc);
  if (w == nullptr) return rc;
  // Only the mirror is closed here: a data-set writer's own table stays open for its rows.
  if (w->sink & KEL_SINK_MIRROR) rc = kel_save_close_table(w);
  w->sink &= static_cast<uint16_t>(~KEL_SINK_MIRROR);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel944(KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = writer_of(writer, 342, &rc);
  if (w == nullptr) return rc;
  w->sink |= KEL_SINK_MUTED;
  if (w->sink & KEL_SINK_MIRROR) return marker(w, "MUTE ON");
  return 0;
}

int kel943(KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = writer_of(writer, 342, &rc);
  if (w == nullptr) return rc;
  if ((w->sink & KEL_SINK_MIRROR) && (rc = marker(w, "MUTE OFF")) != 0) return rc;
  w->sink &= static_cast<uint16_t>(~KEL_SINK_MUTED);
  return 0;
}
