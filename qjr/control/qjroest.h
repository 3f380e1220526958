// The output data sets of the regression step that hold its estimates: OUTEST= (estimates, t
// values, limits, covariances and the iterations of ESTITER=) and OUTTERMS= (the terms of the
// fitted model), with the helpers that every writer of an output data set shares.
#pragma once

#include <cstdint>

struct VekDataSet;
struct VekPutList;
struct VekStmtRecord;
struct QjrContext;
struct QjrFitShape;

// Fields that the variables of OUTEST= and OUTTERMS= are bound to; a row is written by filling
// them and putting the row.  Both data sets stay open for the whole step.
struct QjrOutputs {
  VekDataSet *outest;
  VekPutList *outestList;
  VekDataSet *outterms;
  VekPutList *outtermsList;
  char type[8];      // _TYPE_
  char name[32];     // _NAME_ (as wide as the variable: the name of the longest parameter)
  char chosen[8];    // _CHOSEN_
  double iteration;  // _ITER_
  int32_t parameters;  // m, the parameters of the full model
  double *row;         // m values of the parameter variables
  char *names;         // m names of 33 bytes: the _NAME_ of the COV rows
  // OUTTERMS=.
  double term, coefficient, tValue;
  char variable[32];
  char *classLevel;
  int32_t classWidth;
  char *targetLevel;
  int32_t targetWidth;
  int32_t variableWidth;
  // ESTITER=: the estimates of every n-th iteration of the optimiser (iteration, -2 log L, then
  // the fitted parameters on the optimiser's scale).
  void *history;
  int32_t savedIterations;
  int32_t historyWidth;
  uint8_t historyBroken;  // a record could not be kept: the fit's later iterations are not kept
  uint8_t failed;  // a row could not be written: the data sets are dropped at the end of the step
};

// Opens the output data set named by a slot of the statement record (a one-level name is a
// WORK member): 0, or 1 when it cannot be opened.
int qjr_open_output(const VekStmtRecord *r, int slot, VekDataSet **out);
// Opens LIBREF.MEMBER for output: 0, or 1 when it cannot be opened.
int qjr_open_member(const char *libref, int librefLength, const char *member, int memberLength, VekDataSet **out);
// A temporary catalog entry of the step (a stream of bytes): 0, or 1 when it cannot be made.
int qjr_temporary_entry(void **entry);
// Puts the row assembled in the bound fields and hands it to the engine: 0, or 1 after the host
// reported the failure.
int qjr_write_row(VekDataSet *ds, VekPutList *list);
// Copies text, without trailing blanks and cut to the width, into a blank-padded field.
void qjr_fill(char *field, int width, const char *text);

// Defines OUTEST= and OUTTERMS= (once, with the design of the first BY group): 0, or 1 when one
// of them cannot be opened or defined (its message printed, nothing kept of it).
int logiout(QjrContext *ctx);
// The OUTEST= rows of a likelihood fit: PARMS, COV (COVOUT), T, LCLPARMS and UCLPARMS; `shape` is
// the fitted vector before it was spread over levels without data.
void qjr_outest_likelihood(QjrContext *ctx, const QjrFitShape *shape);
// The OUTEST= rows of a least-squares fit from the swept matrix and the mean square error.
void qjr_outest_ols(QjrContext *ctx, double mse);
// The COV rows of a likelihood fit (the covariance over the fitted parameters of `shape`).
void LogCovOut(QjrContext *ctx, const QjrFitShape *shape, const double *covariance);
// Full-vector position of fitted parameter q of `shape`.
int64_t qjr_full_position(const QjrContext *ctx, const QjrFitShape *shape, int q);
// ESTITER=: keeps iteration `iteration` (every n-th) of the optimiser with -2 log L.
void qjr_keep_iteration(QjrContext *ctx, int iteration, double objective, const double *x, int64_t n);
// ESTITER=: writes the kept iterations before the final one as PARMS rows with their _ITER_;
// `shape` is the fitted vector as the optimiser saw it.
void EstimateIteration(QjrContext *ctx, const QjrFitShape *shape, int finalIteration);
// The OUTTERMS= rows of the fitted model of the group.
int FlushOutterms(QjrContext *ctx);
// Ends OUTEST= and OUTTERMS=: kept when `keep` and every row was written, else dropped with a
// message; 0, or 1 when a data set could not be kept.
int qjr_outputs_end(QjrContext *ctx, bool keep);
