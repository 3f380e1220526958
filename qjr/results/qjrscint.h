// Pieces of the scoring pass that the passes of the model-choice criteria use as well: the design
// pointed at a separate data set, the checks of a row's inputs, the decisions of a row with their
// costs, and the posteriors of a likelihood model.
#pragma once

#include <cstdint>

#include "qjr/control/qjrctx.h"
#include "qjr/results/qjrscore.h"

struct DecisionMatrix;

namespace qjrsc {

// The design pointed at a data set to score and back.
struct Reader {
  ZlevDesign *d;
  ZlevModel *m;
  bool swapped, empty;
  QjrDataSource source;
  QjrDataSource *home;       // where the readers are kept between passes
  int32_t **homeOffsets;
  QjrDataSource *savedSource;
  int32_t *savedOffsets;
  ZlevDesignRewind savedRewind;
  ZlevDesignNext savedNext;
  ZlevDesignValues savedValues;
  int32_t savedClassCount, savedResponses;
  ZlevVariable **savedFrequency;
  int32_t *savedVarnums;
  int32_t *savedClassTypes;  // raw data with an encoded training table: type and length per CLASS input
};

// Points the design at a separate data set (its own readers, its variable numbers; without the
// target or the frequency when the data set lacks them): false without memory.  swapOut restores
// the training data.
bool swapIn(QjrContext *ctx, Reader &r, QjrDataSource *src, int32_t **offsets, const int32_t *varnums,
            bool targetPresent, bool encoded);
void swapOut(QjrContext *ctx, Reader &r);
// The test (test true) or validation data read without a SCORE request: false when absent or when
// it lacks an input of the design.
bool separateSource(QjrContext *ctx, bool test, QjrDataSource **src, int32_t ***offsets, const int32_t **varnums,
                    bool *targetPresent);

// Whether an input of the current row (the target t aside) is missing or not a level; a CLASS
// input's level index becomes -1 for a missing value and -2 for a value that is not a level.
bool inputsBad(QjrContext *ctx, int t);
// Missing (1) and unknown (2) values among the inputs of the effects of the current model.
int missingCode(const QjrContext *ctx);

// The decision table's row of every target level (-1 when the table lacks the level).
int32_t *decisionRows(QjrContext *ctx, const DecisionMatrix *dm, int K);
// The decision of one observation: true when its computed consequence (dm->conseq) is not missing.
bool decide(DecisionMatrix *dm, const int32_t *rows, int K, const double *post, double pred, bool known, int observed,
            double y, const double *trainPrior);
// The constant costs into the matrix and the variable numbers of the others (null without costs);
// readCosts reads the current row's costs.
int32_t *costVariables(QjrContext *ctx, DecisionMatrix *dm, ZlevDesign *d);
void readCosts(DecisionMatrix *dm, ZlevDesign *d, const int32_t *costVars);

// A likelihood model in the scorers' form.
struct LikModel {
  int K, k, s;           // levels, intercepts (functions), kept slopes
  int lead;              // fitted intercept parameters
  bool glogit, noint, constant, limitsOk;
  const double *b, *C;
  const int32_t *kept;
  int32_t map[1024];     // generalised logit: function -> target level, the reference last
  double cuts[1024];
  QjrDistDensity dd;
  int (*weight)(int, double, double, double, double *);
  double z;
};
bool likModel(QjrContext *ctx, QjrScoreModel *model, QjrScoreRequest *sreq, LikModel &lm);
// Posteriors and predicted level of the row z (slot 0 the intercept); code not 0 (an input that
// cannot be used) or a constant model: the training proportions.  x receives the kept columns.
int likPredict(QjrContext *ctx, const LikModel &lm, const double *z, int code, double *post, double *limits, double *x);
// The distribution function of the model's link.
double cdfOf(const QjrContext *ctx, double x);

}  // namespace qjrsc
