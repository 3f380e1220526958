// The optimisation server: the host image "VEKNLOBR" that minimises the likelihood fits.  The
// procedure loads it by name once per step; the image's entry point fills the routine vector of
// the server handle with its numbered routines, and every exchange goes through that vector, the
// server's option block and its problem record.  The release of a BY group (slot 2) ends that
// group's use only: the server stays loaded and runs the next group's fits; `qjr_nlo_close`
// unloads it at the end of the step.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dsup/vekparse.h"

// The stamp an option block of this layout carries at +0x08; an image whose block lacks it is
// not used.
constexpr int32_t QJR_NLO_LAYOUT = 19840926;
constexpr int QJR_NLO_BLOCK_SIZE = 1064;

// The numbered routines of the vector.
enum QjrNloSlot {
  QJR_NLO_RELEASE_RUN = 0,      // (handle): the run's storage released
  QJR_NLO_RELEASE_GROUP = 2,    // (handle): a BY group's use ended; repeated calls are accepted
  QJR_NLO_PARSE_OPTIONS = 4,    // (option block, NLOPTIONS node): the block filled from the statement
  QJR_NLO_PREPARE = 5,          // (handle): 0 when the problem in the option block is accepted
  QJR_NLO_OWN_TERM = 13,        // (handle): the server's own stop code (0 goes on)
  QJR_NLO_FUNCTION = 17,        // (handle): objective; installed by the procedure
  QJR_NLO_GRADIENT = 18,        // (handle): objective and gradient
  QJR_NLO_HESSIAN = 19,         // (handle): objective, gradient and, for Newton techniques, Hessian
  QJR_NLO_TERM = 25,            // (handle): 10000 stops the run
  QJR_NLO_HEADER = 27,          // (handle): header print callback
  QJR_NLO_ITERATION = 29,       // (handle): per-iteration print callback
  QJR_NLO_REPORT = 30,          // (handle): the end-of-run report into the state record
  QJR_NLO_RUN = 32,             // (handle): the run's result
  QJR_NLO_SLOTS = 40,
};

// Capability flags in the option block's first word.
constexpr uint32_t QJR_NLO_HAS_FUNCTION = 0x2, QJR_NLO_HAS_GRADIENT = 0x4, QJR_NLO_HAS_HESSIAN = 0x8,
                   QJR_NLO_HAS_TERM = 0x400, QJR_NLO_HAS_PRINT = 0x1000;

// The option block (1,064 bytes).  Fields named by their offsets; the rest is the server's.
struct QjrNloBlock {
  uint32_t capabilities;  // +0x00
  uint32_t reserved04;
  int32_t layout;  // +0x08 QJR_NLO_LAYOUT
  char pad0c[0x20 - 0x0c];
  uint16_t printWord;  // +0x20 cleared at loading
  char pad22[0x4c - 0x22];
  int32_t mode;     // +0x4c 2: the statement asks for what the server cannot run
  int32_t maxIter;  // +0x50 MAXITER= (0: the technique's default)
  int32_t maxFunc;  // +0x54 MAXFUNC= (0: the technique's default)
  int32_t noPrint;  // +0x58 NOPRINT of the statement
  char pad5c[0x64 - 0x5c];
  int32_t hessianFlag;  // +0x64 1: quasi-Newton techniques start from the exact Hessian
  int32_t technique;    // +0x68 (below 1: chosen by the number of parameters)
  char pad6c[0x90 - 0x6c];
  int64_t n;  // +0x90 number of parameters
  char pad98[0xf8 - 0x98];
  int32_t fixedFlag;  // +0xf8 set to 1 by the procedure before each run
  char padfc[0x1a0 - 0xfc];
  double value;     // +0x1a0 V (missing: not given)
  double tolA;      // +0x1a8 tolerance A
  double absgconv;  // +0x1b0 ABSGCONV= (missing: the default)
  double tolB;      // +0x1b8 tolerance B
  double gconv;     // +0x1c0 GCONV= (missing: the default)
  double fconv;     // +0x1c8 FCONV= (missing: not used)
  double absfconv;  // +0x1d0 ABSFCONV= (missing: not used)
  // +0x1d8 the optional counts of GCONV=, ABSGCONV=, FCONV= and ABSFCONV=: the successive
  // iterations that must meet each (0: one).
  int32_t gconvCount, absgconvCount, fconvCount, absfconvCount;
  char pad1e8[0x288 - 0x1e8];
  int32_t tolACount;  // +0x288
  int32_t reserved28c;
  char pad290[0x358 - 0x290];
  double *x;  // +0x358 the parameter vector: the start, then the result
  char pad360[0x3b0 - 0x360];
  void *context;  // +0x3b0 the caller's context
  char pad3b8[QJR_NLO_BLOCK_SIZE - 0x3b8];
};
static_assert(sizeof(QjrNloBlock) == QJR_NLO_BLOCK_SIZE);
static_assert(offsetof(QjrNloBlock, layout) == 0x08 && offsetof(QjrNloBlock, printWord) == 0x20 &&
              offsetof(QjrNloBlock, mode) == 0x4c && offsetof(QjrNloBlock, hessianFlag) == 0x64 &&
              offsetof(QjrNloBlock, technique) == 0x68 && offsetof(QjrNloBlock, n) == 0x90 &&
              offsetof(QjrNloBlock, fixedFlag) == 0xf8 && offsetof(QjrNloBlock, value) == 0x1a0 &&
              offsetof(QjrNloBlock, tolA) == 0x1a8 && offsetof(QjrNloBlock, tolB) == 0x1b8 &&
              offsetof(QjrNloBlock, tolACount) == 0x288 && offsetof(QjrNloBlock, x) == 0x358 &&
              offsetof(QjrNloBlock, context) == 0x3b0);

// The user block: what the evaluation callbacks exchange with the server.
struct QjrNloUser {
  int64_t n;  // +0x00
  char pad08[0x48 - 0x08];
  double objective;  // +0x48 left by the callbacks
  double *gradient;  // +0x50 where the callbacks put the gradient
  char pad58[0x60 - 0x58];
  void *context;  // +0x60
};
static_assert(offsetof(QjrNloUser, objective) == 0x48 && offsetof(QjrNloUser, gradient) == 0x50 &&
              offsetof(QjrNloUser, context) == 0x60);

// The iteration record.
struct QjrNloIteration {
  char pad00[0x18];
  int64_t functions, gradients, hessians;  // +0x18, +0x20, +0x28 evaluation counts
  // +0x30 the last run's iteration history: rows of four doubles (iteration, evaluations,
  // objective, largest absolute gradient entry), the start first; +0x38 its rows.
  const double *history;
  int32_t historyRows;
  char pad3c[0xd8 - 0x3c];
  double iteration;      // +0xd8 the current iteration number
  double finalIteration;  // +0xe0 the iterations of the last run
  char pade8[0x128 - 0xe8];
  int32_t functionOnly;  // +0x128 set by the objective-only callback
  char pad12c[0x1a0 - 0x12c];
  double *x;  // +0x1a0 the point being evaluated
  char pad1a8[0x208 - 0x1a8];
  double *scaling;  // +0x208 n entries
};
static_assert(offsetof(QjrNloIteration, functions) == 0x18 && offsetof(QjrNloIteration, hessians) == 0x28 &&
              offsetof(QjrNloIteration, iteration) == 0xd8 && offsetof(QjrNloIteration, functionOnly) == 0x128 &&
              offsetof(QjrNloIteration, x) == 0x1a0 && offsetof(QjrNloIteration, scaling) == 0x208);

// The Hessian block.
struct QjrNloHessian {
  int64_t length;  // +0x00 doubles of the packed Hessian
  char pad08[0x20 - 0x08];
  double *H;  // +0x20 the packed Hessian the callbacks fill
};
static_assert(offsetof(QjrNloHessian, H) == 0x20);

// The state record: printing and the end-of-run report.
struct QjrNloState {
  int32_t printLevel;
  int32_t suppress;
  void *outputObject;
  char pad10[0x58 - 0x10];
  int32_t state;  // +0x58 2 while the callbacks evaluate
  int32_t reserved5c;
  char templates[6][32];  // "ConvergenceStatus", "IterHist", "ProblemDescription", "IterStop",
                          // "ParameterEstimatesStart", "IterStart" (blank: not printed)
  char printRequests[64];
  char names[2][32];
  int32_t nameLength[2];
  char extraTemplates[2][32];
  char header[257];  // filled by the header callback
  char report[256];  // the end-of-run report (slot 30)
};
static_assert(offsetof(QjrNloState, state) == 0x58);
enum { QJR_NLO_T_CONVERGENCE, QJR_NLO_T_ITERHIST, QJR_NLO_T_PROBLEM, QJR_NLO_T_ITERSTOP, QJR_NLO_T_ESTSTART,
       QJR_NLO_T_ITERSTART };

// The problem record.
struct QjrNloProblem {
  char pad00[0x88];
  QjrNloUser *user;  // +0x88
  char pad90[0x98 - 0x90];
  int32_t *technique;  // +0x98 the technique that runs
  char pada0[0xb8 - 0xa0];
  QjrNloState *state;          // +0xb8
  QjrNloIteration *iteration;  // +0xc0
  char padc8[0xd8 - 0xc8];
  QjrNloHessian *hessian;  // +0xd8
};
static_assert(offsetof(QjrNloProblem, user) == 0x88 && offsetof(QjrNloProblem, technique) == 0x98 &&
              offsetof(QjrNloProblem, state) == 0xb8 && offsetof(QjrNloProblem, iteration) == 0xc0 &&
              offsetof(QjrNloProblem, hessian) == 0xd8);

// The remote record of a server that runs elsewhere: the REMOTE statement handed to it.
struct QjrNloRemote {
  const VekStmtRecord *statement;
};

// The server handle.
struct QjrNloServer {
  void **vector;          // +0x00 the routine vector (QJR_NLO_SLOTS slots)
  QjrNloBlock *options;   // +0x08 the server's option block
  void *remote;           // +0x10 the remote record (none here)
  void *image;            // +0x18
  QjrNloProblem *problem;  // +0x20
  void *routines[QJR_NLO_SLOTS];  // the vector's storage
};
static_assert(offsetof(QjrNloServer, options) == 0x08 && offsetof(QjrNloServer, problem) == 0x20);

typedef int (*QjrNloRoutine)(QjrNloServer *server);
typedef int (*QjrNloParse)(QjrNloBlock *block, const VekStmtRecord *node);

// The routine of a slot (none when empty or past the vector).
inline QjrNloRoutine qjr_nlo_slot(const QjrNloServer *s, int slot) {
  return s == nullptr || s->vector == nullptr || slot < 0 || slot >= QJR_NLO_SLOTS
             ? nullptr
             : reinterpret_cast<QjrNloRoutine>(s->vector[slot]);
}
inline void qjr_nlo_install(QjrNloServer *s, int slot, QjrNloRoutine r) {
  s->vector[slot] = reinterpret_cast<void *>(r);
}

// Loads the image into a handle that holds an option block and starts it: 0; -1 when the image
// cannot be loaded; -2 when its entry point refuses, leaves a routine out or fills a block
// without the layout stamp (the image is released again).
int qjr_nlo_open(QjrNloServer *server);
// Releases the image (a handle that holds none is left as it is).
void qjr_nlo_close(QjrNloServer *server);
