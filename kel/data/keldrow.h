// Rows of an input data set read through the data set's own engine, as the passes over the
// training data and the saved-model reader read them: positioning at the first row, reading the
// next row (the end of the rows told apart from a failed read), and moving the row's values to
// their places through a get list.
#pragma once

#include "dsup/vekds.h"

// Clears the request, binds it to the data set and positions it before the first row.  A failing
// host call gives -298 after the host's status; a warning is noted and the read goes on.
// The request code may tell the host more: VEK_REQ_POINT_LAST (the rows are read once more, in
// order, then not for a while) or VEK_REQ_POINT_IDLE (no row is read for a while); the host may
// then give the rows' memory back and read them again when they are next read.
int kel_drow_point(VekReadRequest *req, VekDataSet *ds, int code = VEK_REQ_POINT);
// Reads the next row: 0 a row, 1 the end of the rows, -298 (after the host's status) when the
// read failed.
int kel_drow_next(VekReadRequest *req);
// Moves the row read through the get list (its direct routine when it has one): 0, or -298 after
// the host's status; a warning is noted.
int kel_drow_move(VekGetList *gl);
