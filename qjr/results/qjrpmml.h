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
  int n;            // regression tables before the last one: the intercepts (K - 1), 1 for least squares
  int shift;        // 1 without an intercept: the design columns follow an empty slot
  bool noFit;       // no model: the document holds the schema and the outputs only
  const char *interval, *coded, *full;  // usage of the interval and class inputs
  QjrPmmlName names[5];                 // P_, E_, R_, I_, U_ of the target
  const QjrPmmlName *levelP, *levelR;   // per level
  const char *targetName;
  int targetNameLength;
  const double *coef;        // per coefficient slot, stride each
  int stride;                // coefficients per slot: n for the generalised logit, else 1
  const double *intercepts;  // n
  const int *map;            // generalised logit: predictor -> level, the reference last
  int (*dummyOf)(const void *gen, int e, int c, int k, bool *isFull);
  int (*inputs)(const void *gen);  // writes the class inputs' fields: a status
  const void *gen;
  double coefficient(int z, int i) const { return coef[z * stride + (stride > 1 ? i : 0)]; }
  double intercept(int i) const { return intercepts[i]; }
  int dummy(int e, int c, int k, bool *isFull) const { return dummyOf(gen, e, c, k, isFull); }
};

// Writes the document into the writer's destination (opened by the caller): 0, 1016 or 1012 (a
// failed element or flush: the caller keeps nothing).
int qjr_pmml_model(const QjrPmmlModel &p);
