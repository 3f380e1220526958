// Threads of the regression step: the performance settings of the step, the per-thread row files
// of a binary likelihood fit, the threaded accumulation over them and the tables that show what
// ran.
#pragma once

#include <cstdint>

#include "dsup/vekrziop.h"
#include "qjr/estimate/qjrest.h"

struct QjrContext;
struct VekPool;

struct QjrThreadState {
  QjrPerform perform;
  // The step's settings (from the PERFORMANCE statement).
  uint8_t utilityFiles;    // per-thread row files wanted
  uint8_t blockRead;       // the host's threaded block reader wanted
  uint8_t sparseMark, denseMark;
  uint8_t firstCall;       // the files are made at the next filling
  int32_t cpuCount, threadCount;
  int32_t threadsInUse;    // reading threads the host granted (0: none)
  uint8_t groupRead;       // the rows of the current group were read on threads
  int64_t pageSizeKb;      // RZIOPPAGESIZE= (0: the toolkit's default)
  int64_t bufferCount;     // RZIOPNUMBUFFERS=
  int64_t obsCutoff, parmsCutoff;
  VekPool *pool;           // per-thread blocks
  // Timing (seconds).
  double blockTime, utilityTime, otherTime;
  // The group: the row files are in use for its fits.
  uint8_t perThreadFiles;
  uint8_t sparseRows;
  int64_t nonzeroTotal;
  int32_t nonzeroMax;
  int32_t rowLength;       // m: values of a stored row
  int32_t threadFileCount; // files that received pages at the last filling
  double scpTime;          // seconds in threaded passes of the group
  // Per thread (threadCount each).
  RzIopExtension *iop;
  RzEutilExtension *eutil;
  RzPagedFile **files;
  RzPageRequest *requests;
  int64_t *pageCounts, *pageSizes;
  double **hessians, **gradients, **denseRows;
  double *objective, *correct;
  int32_t arraysFor;       // p + 1 the per-thread arrays were made for (0: none)
};

// The PERFORMANCE statement and the system options into the step's settings; a per-thread pool
// when threads may be used.
int p_perform(QjrContext *ctx);
// Threads off for the rest of the step (675/950 or 675/951).
void perfcancel(QjrContext *ctx);
// After the likelihood pass of a group: whether its fits use the per-thread row files, and the
// per-thread arrays (a refused request turns threads off and the fits run on one thread).
void qjr_thread_group(QjrContext *ctx);
// The rows of the current group of an encoded table read on the host's threads into the pass's
// fields and the row cache (lo and hi: the column ranges): 1, or 0 when the rows are to be read on
// this thread (threads off, a table or group the host does not read so, memory refused).
int qjr_read_threaded(QjrContext *ctx, double *lo, double *hi);
// Adds f x x' of x = (1, x1..xp) to the packed sscp (order p + 1), the row holding the design
// columns (the intercept column first when first is 1, else none); the slopes x1..xp in the row.
const double *qjr_row_sscp(double *row, int p, int first, double f, double *sscp);
// Fills the per-thread row files with the kept columns of the current fit: 0, or 1 after a
// message (the files are released).
int qjrutfil(QjrContext *ctx);
struct QjrLikSums;
// The threaded pass: objective and correct count into sums, g and H (packed) when given.
int psscp(QjrContext *ctx, const double *x, double *H, double *g, int mode, int kind, QjrLikSums *sums);
// The end of a group: its timing table when asked for; the row files released.
void qjr_threads_group_end(QjrContext *ctx);
// The end of the step: every file and extension released (also on an early end).
void qjr_threads_release(QjrContext *ctx);
// The performance-settings table.
void qjrperfp(QjrContext *ctx);
void qjrtimesp(QjrContext *ctx);
