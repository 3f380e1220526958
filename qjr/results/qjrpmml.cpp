// The fitted regression model as a PMML RegressionModel: the mining schema, the output fields, the
// target's levels with their priors, the class inputs' dummy columns as mapped values of their
// formatted values, and one regression table per linear predictor (a likelihood model one more).
#define DSUP_MODULE "qjrpmml"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/assess/zdec.h"
#include "qjr/control/qjrctx.h"
#include "qjr/results/qjrcode.h"
#include "qjr/results/qjrpmml.h"
#include "subs/zcod.h"
#include "subs/zpw.h"
#include "subs/zpwelem.h"

namespace {

// Vocabulary numbers used here.
enum : int32_t {
  V_CLASSIFICATION = 3, V_REGRESSION = 4, V_CATEGORICAL = 6, V_ORDINAL = 7, V_CONTINUOUS = 8, V_STRING = 9,
  V_DOUBLE = 12, V_ACTIVE = 20, V_PREDICTED = 21, V_PREDICTED_VALUE = 49, V_PREDICTED_DISPLAY = 50,
  V_PROBABILITY = 51, V_STANDARD_ERROR = 53, V_RESIDUAL = 54, V_PMML = 56, V_NONE = 334, V_LOGIT = 336,
  V_SOFTMAX = 337, V_PROBIT = 338, V_CLOGLOG = 339,
};

int len(const char *t, int n) { return wzstrip(t, n); }

// The first failure of the writer is kept; the rest of the document is still built.
struct Doc {
  PmmlObject *o;
  int failed = 0;
  int line = 0;
  // Success and every failure after the first are ignored, so the code and line that
  // qjr_pmml_model logs belong to the earliest failing call.
  void check(int rc, int at) {
    if (rc != 0 && failed == 0) {
      failed = rc;
      line = at;
    }
  }
};
// Needs a Doc named d in scope wherever it is used. __LINE__ takes the line of the use, so each
// element call is told apart in the log.
#define PW(call) d.check((call), __LINE__)

// Inputs come first and the target last. An input the model does not use gets no field.
void miningSchema(Doc &d, const QjrPmmlModel &p) {
  const QjrContext *ctx = p.ctx;
  const ZlevModel &m = ctx->model;
  PW(PW_openMiningSchemaElem(d.o));
  for (int i = 0; i < m.interval_count; ++i) {
    if (!p.interval[i]) continue;
    const ZlevVariable &v = *m.intervals[i].var;
    PW(PW_openMiningFieldElem(d.o, v.name, len(v.name, v.name_length), V_ACTIVE, V_CONTINUOUS, 0, pw_absent(), pw_absent(), nullptr, 0, 0));
    PW(PW_closeMiningFieldElem(d.o));
  }
  for (int v = 0; v < m.class_count; ++v) {
    // The target is itself one of the model's class variables, so it is skipped here and written
    // once below as the predicted field. Another class input counts as used when either its coded
    // or its full flag is set.
    if (v == p.target || !(p.coded[v] || p.full[v])) continue;
    const ZlevVariable &var = *m.classes[v].var;
    PW(PW_openMiningFieldElem(d.o, var.name, len(var.name, var.name_length), V_ACTIVE, V_CATEGORICAL, 0, pw_absent(), pw_absent(), nullptr, 0, 0));
    PW(PW_closeMiningFieldElem(d.o));
  }
  // With three levels in a cumulative model n is 2 and the target is ordinal; with two levels n is
  // 1 and order carries no information, so it is categorical, as it is for a generalised logit.
  const int optype = ctx->leastSquares ? V_CONTINUOUS : (ctx->glogit || p.n == 1) ? V_CATEGORICAL : V_ORDINAL;
  PW(PW_openMiningFieldElem(d.o, p.targetName, p.targetNameLength, V_PREDICTED, optype, 0, pw_absent(), pw_absent(), nullptr, 0, 0));
  PW(PW_closeMiningFieldElem(d.o));
  PW(PW_closeMiningSchemaElem(d.o));
}

void outputField(Doc &d, const QjrPmmlModel &p, const QjrPmmlName &n, int optype, int type, int feature,
                 const char *value, int valueLength) {
  PW(PW_openOutputFieldElem(d.o, n.name, n.nameLength, n.label, n.labelLength, optype, type, p.targetName,
                            p.targetNameLength, feature, value, valueLength));
  PW(PW_closeOutputFieldElem(d.o));
}

void output(Doc &d, const QjrPmmlModel &p) {
  PW(PW_openOutputElem(d.o));
  if (p.ctx->leastSquares) {
    outputField(d, p, p.names[0], V_CONTINUOUS, V_DOUBLE, V_PREDICTED_VALUE, nullptr, 0);
    outputField(d, p, p.names[1], V_CONTINUOUS, V_DOUBLE, V_PREDICTED_VALUE, nullptr, 0);
    outputField(d, p, p.names[2], V_CONTINUOUS, V_DOUBLE, V_RESIDUAL, nullptr, 0);
  } else {
    const ZlevClassInput &tg = p.ctx->model.classes[p.target];
    outputField(d, p, p.names[3], V_CATEGORICAL, V_STRING, V_PREDICTED_VALUE, nullptr, 0);
    outputField(d, p, p.names[4], V_CATEGORICAL, V_STRING, V_PREDICTED_DISPLAY, nullptr, 0);
    outputField(d, p, p.names[1], V_CONTINUOUS, V_DOUBLE, V_STANDARD_ERROR, nullptr, 0);
    // The formatted level goes along as the field's value and ties the field to its level; the
    // fields above pass none because they describe the target as a whole.
    for (int i = 0; i < p.K; ++i)
      outputField(d, p, p.levelR[i], V_CONTINUOUS, V_DOUBLE, V_RESIDUAL, tg.levels[i], len(tg.levels[i], tg.formatted_length));
    for (int i = 0; i < p.K; ++i)
      outputField(d, p, p.levelP[i], V_CONTINUOUS, V_DOUBLE, V_PROBABILITY, tg.levels[i], len(tg.levels[i], tg.formatted_length));
  }
  PW(PW_closeOutputElem(d.o));
}

void targets(Doc &d, const QjrPmmlModel &p) {
  const QjrContext *ctx = p.ctx;
  PW(PW_openTargetsElem(d.o));
  if (ctx->leastSquares) {
    PW(PW_openTargetElem(d.o, p.targetName, p.targetNameLength, V_CONTINUOUS));
    // Zeros are left out: a mean of 0 gives a value without attributes.
    PW(PW_addTargetValueElem(d.o, nullptr, 0, nullptr, 0, pw_absent(), ctx->responseMean != 0 ? ctx->responseMean : pw_absent()));
  } else {
    // Probit and cloglog make the target ordinal even with two levels; the remaining link does so
    // from three levels on.
    const int optype = ctx->glogit ? V_CATEGORICAL
                       : ctx->modelCode == QJR_PROBIT || ctx->modelCode == QJR_CLOGLOG ? V_ORDINAL
                       : p.n == 1 ? V_CATEGORICAL : V_ORDINAL;
    PW(PW_openTargetElem(d.o, p.targetName, p.targetNameLength, optype));
    const ZlevClassInput &tg = ctx->model.classes[p.target];
    const int rawLength = tg.var->length > 0 ? tg.var->length : 8;
    for (int i = 0; i < p.K; ++i) {
      char raw[300];
      int rl;
      if (tg.var->type == VEK_TYPE_CHAR) {
        rl = std::min(tg.values[i].length, rawLength);
        if (tg.values[i].bytes != nullptr) std::memcpy(raw, tg.values[i].bytes, static_cast<size_t>(rl));
        else rl = 0;
        rl = len(raw, rl);
      } else {
        // The precision follows the same rule as zpwSetDblFmt gets below: anything above 30
        // becomes 17. With precision 2 a level value of 1 is written as 1.00.
        rl = std::snprintf(raw, sizeof raw, "%-.*f", p.w->precision > 30 ? 17 : p.w->precision, tg.values[i].value);
      }
      // Without stored proportions the prior becomes 0, which the call below turns into an absent
      // attribute.
      const double prior = ctx->levelProportion != nullptr ? ctx->levelProportion[i] : 0.0;
      PW(PW_addTargetValueElem(d.o, tg.levels[i], len(tg.levels[i], tg.formatted_length), raw, rl,
                               prior != 0 ? prior : pw_absent(), pw_absent()));
    }
  }
  // Closes the Target element opened in whichever branch ran, so each branch must open exactly
  // one.
  PW(PW_closeTargetElem(d.o));
  PW(PW_closeTargetsElem(d.o));
}

// The terms of one effect for predictor i.
void effectTerms(Doc &d, const QjrPmmlModel &p, int e, int i) {
  const ZlevModel &m = p.ctx->model;
  const ZlevEffect &f = m.effects[e];
  // One term is written per design column, also when its coefficient is 0.
  for (int c = 0; c < f.column_count; ++c) {
    // The slot counts from the effect's first column: with shift 1, first_column 0 and c = 2 it is
    // slot 3. The predictor i matters only when stride exceeds 1; otherwise all tables share the
    // same slopes.
    const double b = p.coefficient(p.shift + f.first_column + c, i);
    std::vector<std::string> refs;
    // A term multiplies the fields it refers to, so an interval listed twice in the effect enters
    // squared.
    for (int j = 0; j < f.interval_count; ++j) {
      const ZlevVariable &v = *m.intervals[f.interval[j]].var;
      refs.emplace_back(v.name, static_cast<size_t>(len(v.name, v.name_length)));
    }
    const int intervals = static_cast<int>(refs.size());
    for (int k = 0; k < f.class_count; ++k) {
      bool isFull = false;
      const int dummy = p.dummy(e, c, k, &isFull);
      char name[40];
      // Class 2 with dummy 3 gives _2_3, or _n2_3 when dummy() reports the full coding. These
      // names refer to the derived fields written by p.inputs, so both sides must keep the same
      // pattern.
      std::snprintf(name, sizeof name, isFull ? "_n%d_%d" : "_%d_%d", f.class_list[k], dummy);
      refs.emplace_back(name);
    }
    // A single factor, interval or dummy, needs no product and becomes a numeric predictor; two or
    // more become a term with one field reference each.
    if (refs.size() == 1) {
      PW(PW_addNumericPredictorElem(d.o, refs[0].data(), static_cast<int>(refs[0].size()), 0, b));
    } else if (refs.empty()) {
      // A constant effect adds to the intercept: a term without fields.
      PW(PW_openPredictorTermElem(d.o, b));
      PW(PW_closePredictorTermElem(d.o));
    } else {
      PW(PW_openPredictorTermElem(d.o, b));
      for (const std::string &r : refs) PW(PW_addFieldRefElem(d.o, r.data(), static_cast<int>(r.size())));
      PW(PW_closePredictorTermElem(d.o));
    }
    (void)intervals;
  }
}

}  // namespace

// Builds the whole element tree first and looks at the collected failure only after the model
// element is closed, so opens and closes stay paired whatever fails on the way.
int qjr_pmml_model(const QjrPmmlModel &p) {
  const QjrContext *ctx = p.ctx;
  CodeWriter *w = p.w;
  PmmlObject *o = zpwGetPmmlObj(V_PMML, nullptr);
  if (o == nullptr) return 1016;
  // Set before anything is written because zdeccod below is handed the writer and not the object.
  w->pmml_document = o;
  zpwSetDblFmt(o, w->precision > 30 ? 17 : w->precision, w->width);
  Doc d{o};
  const bool ls = ctx->leastSquares != 0;
  int method = V_NONE;
  if (!ls) {
    // A two-level logit uses softmax: over the predictors eta and 0 it equals the logistic
    // function of eta. That choice goes with the zero intercept of the last table.
    method = ctx->glogit ? V_SOFTMAX
             : ctx->modelCode == QJR_PROBIT ? V_PROBIT
             : ctx->modelCode == QJR_CLOGLOG ? V_CLOGLOG
             : p.K > 2 ? V_LOGIT : V_SOFTMAX;
  }
  PW(PW_openRegressionModelElem(o, nullptr, 0, ls ? V_REGRESSION : V_CLASSIFICATION, nullptr, 0, 0, p.targetName,
                                p.targetNameLength, method));
  miningSchema(d, p);
  output(d, p);
  // Without a fit there are no coefficients to read, so targets, transformations and tables are
  // left out.
  if (!p.noFit) {
    targets(d, p);
    PW(PW_openLocalTransformationsElem(o));
    const int inputs = p.inputs(p.gen);
    // A status up to 4 lets the document stand; only a higher one counts as a failure. The
    // decision step below follows the same rule.
    if (inputs > 4) d.check(inputs, __LINE__);
    PW(PW_closeLocalTransformationsElem(o));
    const ZlevModel &m = ctx->model;
    // With an intercept, effect 0 is the intercept itself. Its value is already in the table's
    // intercept attribute, so the terms start at effect 1.
    const int first = (m.flags & ZLEV_NOINT) ? 0 : 1;
    for (int i = 0; i < p.n; ++i) {
      const ZlevClassInput *tg = ls ? nullptr : &m.classes[p.target];
      // The generalised logit keeps its predictors in model order and needs the map to name the
      // level; the other models have them in level order.
      const int level = ctx->glogit ? p.map[i] : i;
      PW(PW_openRegressionTableElem(o, p.intercept(i), tg != nullptr ? tg->levels[level] : nullptr,
                                    tg != nullptr ? len(tg->levels[level], tg->formatted_length) : 0));
      for (int e = first; e < m.effect_count; ++e)
        if (qjr_effect_in(ctx, e)) effectTerms(d, p, e, i);
      PW(PW_closeRegressionTableElem(o));
    }
    if (!ls) {
      const ZlevClassInput &tg = m.classes[p.target];
      // The level left without a predictor: the reference of the generalised logit, or the last
      // level, K - 1, of the others.
      const int last = ctx->glogit ? p.map[p.n] : p.n;
      // For softmax the reference has predictor 0. In a cumulative model the last table stands for
      // a cumulative probability of 1, and at 120 the inverse of each of the three links rounds to
      // 1 in double precision.
      const double intercept = ctx->glogit || (ctx->modelCode == QJR_LOGIT && p.n == 1) ? 0.0 : 120.0;
      PW(PW_openRegressionTableElem(o, intercept, tg.levels[last], len(tg.levels[last], tg.formatted_length)));
      PW(PW_closeRegressionTableElem(o));
    }
  }
  // The decision library says in the document what it cannot express there.
  if (ctx->decision != nullptr) {
    const int decided = zdeccod(ctx->decision, w, 0);
    if (decided > 4) d.check(decided, __LINE__);
  }
  PW(PW_closeRegressionModelElem(o));
  // Checked before the flush, so a document with a failed element is not flushed.
  if (d.failed != 0) {
    xebug("qjrpmml: the PMML writer failed (%d) at line %d", d.failed, d.line);
    return 1012;
  }
  // A document that could not be written whole fails the statement.
  if (zpwFlushPmmlObj(o) != 0) return 1012;
  return 0;
}
