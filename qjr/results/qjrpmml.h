// The fitted regression model as a PMML RegressionModel, written from the same view of the model
// as the data-step score code.
#pragma once

struct QjrContext;
struct CodeWriter;

struct QjrPmmlName {
  const char *name;
  int nameLength;
  const char *label;
  int labelLength;
};

struct QjrPmmlModel {
  const QjrContext *ctx;
  CodeWriter *w;
  int target;       // the target's class index (likelihood models)
  int K;            // target levels
  int n;            // linear predictors
  int shift;        // 1 without an intercept: the design columns follow an empty slot
  bool noFit;       // no model: the document holds the schema and the outputs only
  const char *interval, *coded, *full;  // usage of the interval and class inputs
  QjrPmmlName names[5];                 // P_, E_, R_, I_, U_ of the target
  const QjrPmmlName *levelP, *levelR;   // per level
  const char *targetName;
  int targetNameLength;
  const double *coef;        // per coefficient slot, n each
  const double *intercepts;  // n
  const int *map;            // generalised logit: predictor -> level, the reference last
  int (*dummyOf)(const void *gen, int e, int c, int k, bool *isFull);
  const void *gen;
  double coefficient(int z, int i) const { return coef[z * n + i]; }
  double intercept(int i) const { return intercepts[i]; }
  int dummy(int e, int c, int k, bool *isFull) const { return dummyOf(gen, e, c, k, isFull); }
};

// Writes the document into the writer's destination (opened by the caller): 0, 1016 or 1012 (a
// failed element or flush: the caller keeps nothing).
int qjr_pmml_model(const QjrPmmlModel &p);
