// Rows of an input data set through its engine (see keldrow.h).
#define DSUP_MODULE "keldrow"
#include "kel/data/keldrow.h"

#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"

int kel_drow_point(VekReadRequest *req, VekDataSet *ds, int code) {
  std::memset(req, 0, sizeof *req);
  req->data_set = ds;
  req->code = code;
  return DSUP_HOSTCHECK(xopnt(req));
}

int kel_drow_next(VekReadRequest *req) {
  int status = 0;
  if (dsup_read_row(req, &status)) return 0;
  if (status == VEK_DS_END) return 1;
  // A failed read is an error, not the end of the rows.
  if (status < 0) return DSUP_HOSTFAIL(status);
  return DSUP_RAISE(298);
}

int kel_drow_move(VekGetList *gl) {
  int status;
  if ((gl->flags & VEK_GL_DIRECT) && gl->engine != nullptr && gl->engine->direct != 0) {
    gl->status = 0;
    gl->routine_copy = gl->engine->direct;
    status = gl->routine->routine(gl->routine);
  } else {
    status = xyvget(gl, 0);
  }
  return DSUP_HOSTCHECK(status);
}
