// Likelihood contributions, the optimisation bridge and the fits they make against R's glm,
// ordinal::clm, VGAM::vglm, MASS::polr and nnet::multinom (tools/refdata/make_qjr_lik_ref.R), and
// the block kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qjr/estimate/qjrlik.h"

namespace {

struct RefRows {
  std::vector<double> sex2, bmi, mid, old, w;
  std::vector<int32_t> yb, y3, y4;
};

RefRows readRows() {
  RefRows r;
  std::ifstream in(std::string(QJR_TESTDATA) + "/qjr_lik_rows.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string f;
    std::vector<double> v;
    while (std::getline(ss, f, ',')) v.push_back(std::stod(f));
    r.sex2.push_back(v[0]);
    r.bmi.push_back(v[1]);
    r.mid.push_back(v[2]);
    r.old.push_back(v[3]);
    r.w.push_back(v[4]);
    r.yb.push_back(static_cast<int32_t>(v[5]));
    r.y3.push_back(static_cast<int32_t>(v[6]));
    r.y4.push_back(static_cast<int32_t>(v[7]));
  }
  return r;
}

// model -> what -> values.
std::map<std::string, std::map<std::string, std::vector<double>>> readRef() {
  std::map<std::string, std::map<std::string, std::vector<double>>> ref;
  std::ifstream in(std::string(QJR_TESTDATA) + "/qjr_lik_ref.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string model, what, index, value;
    std::getline(ss, model, ',');
    std::getline(ss, what, ',');
    std::getline(ss, index, ',');
    std::getline(ss, value, ',');
    ref[model][what].push_back(std::stod(value));
  }
  return ref;
}

struct Problem {
  QjrLikModel model;
  QjrLikRows rows;
  std::vector<double> work;
  int64_t parms;
  int mode = 1;  // of the Hessian the optimiser gets: 1 information, 2 outer product
};

int evalProblem(void *user, const double *x, double *f, double *g, double *H) {
  auto *p = static_cast<Problem *>(user);
  const int64_t N = p->parms;
  if (g != nullptr) std::fill(g, g + N, 0.0);
  if (H != nullptr) std::fill(H, H + N * (N + 1) / 2, 0.0);
  QjrLikSums sums{0, 0};
  qjrlikacc(&p->model, &p->rows, x, H, g, p->mode, &sums, p->work.data());
  *f = sums.objective;
  return 0;
}

// Design rows: binary and generalised logit [1, sex2, bmi, mid, old]; cumulative k zero slots then
// the four slopes.
std::vector<double> design(const RefRows &r, int slots, bool intercept) {
  std::vector<double> v;
  for (size_t i = 0; i < r.w.size(); ++i) {
    for (int s = 0; s < slots; ++s) v.push_back(0.0);
    if (intercept) v.push_back(1.0);
    v.insert(v.end(), {r.sex2[i], r.bmi[i], r.mid[i], r.old[i]});
  }
  return v;
}

struct FitOut {
  int rc;
  QjrNloResult res;
  std::vector<double> x, se;
  double m2ll;
};

FitOut fit(Problem &p, std::vector<double> x, int technique) {
  const int64_t N = p.parms;
  // Tight criteria: Newton techniques to the rounding level, quasi-Newton near it.
  const bool newton = technique <= QJR_TECH_NRRIDG || technique == QJR_TECH_LEVMAR;
  QjrNloOptions opt{technique, 0, 0, newton ? 1e-30 : 1e-20, newton ? 1e-10 : 1e-7, NAN};
  std::vector<double> work(static_cast<size_t>(qjrnlowork(N)));
  FitOut out{};
  out.rc = qjrnlorun(&opt, N, x.data(), evalProblem, nullptr, &p, work.data(), &out.res);
  std::vector<double> g(static_cast<size_t>(N)), H(static_cast<size_t>(N * (N + 1) / 2));
  double f = 0;
  const int mode = p.mode;
  p.mode = 1;  // the standard errors from the information whatever the optimiser used
  evalProblem(&p, x.data(), &f, g.data(), H.data());
  p.mode = mode;
  std::vector<char> flags(static_cast<size_t>(N));
  std::vector<double> w2(static_cast<size_t>(2 * N));
  EXPECT_EQ(qjrnloinv(H.data(), N, 1e-12, flags.data(), w2.data()), N);
  for (int64_t i = 0; i < N; ++i) out.se.push_back(std::sqrt(H[static_cast<size_t>(i * (i + 1) / 2 + i)]));
  out.x = x;
  out.m2ll = 2.0 * f;
  return out;
}

void expectRel(const std::vector<double> &got, const std::vector<double> &want, double tol, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * std::fmax(std::fabs(want[i]), 1e-3)) << what << " [" << i << "]";
}

}  // namespace

TEST(QjrLikFit, BinaryLinksEqualGlm) {
  const RefRows r = readRows();
  auto ref = readRef();
  const std::vector<double> v = design(r, 0, true);
  struct Case { const char *name; int kind, link, technique; };
  const Case cases[] = {{"binary_logit", QJR_KIND_BINARY_LOGIT, QJR_LINKFN_LOGIT, QJR_TECH_NRRIDG},
                        {"binary_logit", QJR_KIND_BINARY_LINK, QJR_LINKFN_LOGIT, QJR_TECH_NEWRAP},
                        {"binary_probit", QJR_KIND_BINARY_LINK, QJR_LINKFN_PROBIT, QJR_TECH_NRRIDG},
                        {"binary_cloglog", QJR_KIND_BINARY_LINK, QJR_LINKFN_CLOGLOG, QJR_TECH_NRRIDG},
                        {"binary_logit", QJR_KIND_BINARY_LOGIT, QJR_LINKFN_LOGIT, QJR_TECH_QUANEW},
                        {"binary_probit", QJR_KIND_BINARY_LINK, QJR_LINKFN_PROBIT, QJR_TECH_TRUREG}};
  for (const Case &c : cases) {
    Problem p{};
    p.model.kind = c.kind;
    p.model.k = 1;
    ASSERT_EQ(qjrlinkset(c.link, &p.model.link), 0);
    p.rows = {static_cast<int64_t>(r.w.size()), 5, v.data(), r.yb.data(), r.w.data()};
    p.parms = 5;
    FitOut o = fit(p, std::vector<double>(5, 0.0), c.technique);
    const std::string tag = std::string(c.name) + " technique " + std::to_string(c.technique);
    EXPECT_GE(o.rc, 0) << tag;
    const double tol = c.technique == QJR_TECH_QUANEW ? 1e-6 : 1e-8;
    expectRel(o.x, ref[c.name]["estimate"], tol, tag + " estimate");
    expectRel(o.se, ref[c.name]["se"], std::fmax(tol, 1e-7), tag + " se");
    EXPECT_NEAR(o.m2ll, ref[c.name]["m2ll"][0], 1e-10 * o.m2ll) << tag;
  }
}

// Cumulative models (cut points first, slopes in the form F(theta_j + eta)) against
// ordinal::clm and the generalised logit, reference last, against VGAM::vglm(multinomial): both
// are Newton fits to the gradient's rounding level, so estimates and standard errors agree to
// 1e-8.  MASS::polr and nnet::multinom stop on a relative change of the objective: 1e-5, and our
// -2 log L is never above theirs.
TEST(QjrLikFit, CumulativeAndGeneralisedLogitEqualClmAndVglm) {
  const RefRows r = readRows();
  auto ref = readRef();
  struct Case { const char *name; int kind, link, levels; };
  const Case cases[] = {{"cumul3_logistic", QJR_KIND_CUMULATIVE, QJR_LINKFN_LOGIT, 3},
                        {"cumul4_logistic", QJR_KIND_CUMULATIVE, QJR_LINKFN_LOGIT, 4},
                        {"cumul3_probit", QJR_KIND_CUMULATIVE, QJR_LINKFN_PROBIT, 3},
                        {"cumul4_probit", QJR_KIND_CUMULATIVE, QJR_LINKFN_PROBIT, 4},
                        {"cumul3_cloglog", QJR_KIND_CUMULATIVE_MAPPED, QJR_LINKFN_CLOGLOG, 3},
                        {"cumul4_cloglog", QJR_KIND_CUMULATIVE, QJR_LINKFN_CLOGLOG, 4},
                        {"glogit3", QJR_KIND_GLOGIT, QJR_LINKFN_LOGIT, 3}};
  const int32_t identity[4] = {0, 1, 2, 3};
  for (const Case &c : cases) {
    const int k = c.levels - 1;
    const bool gl = c.kind == QJR_KIND_GLOGIT;
    const std::vector<double> v = gl ? design(r, 0, true) : design(r, k, false);
    Problem p{};
    p.model.kind = c.kind;
    p.model.k = k;
    p.model.levelMap = identity;
    ASSERT_EQ(qjrlinkset(c.link, &p.model.link), 0);
    const int32_t n = gl ? 5 : k + 4;
    p.rows = {static_cast<int64_t>(r.w.size()), n, v.data(), c.levels == 4 ? r.y4.data() : r.y3.data(), r.w.data()};
    p.parms = qjrlikparms(&p.model, n);
    p.work.resize(static_cast<size_t>(qjrlikwork(&p.model, n)));
    std::vector<double> x0(static_cast<size_t>(p.parms), 0.0);
    if (!gl)
      for (int j = 0; j < k; ++j) x0[static_cast<size_t>(j)] = j - 0.5 * (k - 1);  // increasing cut points
    FitOut o = fit(p, x0, QJR_TECH_NRRIDG);
    EXPECT_GE(o.rc, 0) << c.name;
    const std::string name = c.name;
    expectRel(o.x, ref[name]["estimate"], 1e-8, name + " estimate");
    expectRel(o.se, ref[name]["se"], 1e-8, name + " se");
    const double theirs = ref[name]["m2ll"][0];
    EXPECT_NEAR(o.m2ll, theirs, 1e-12 * theirs) << name;
    // The fits that stop on the objective's change.
    const std::string other = gl ? "multinom_" : "polr_";
    expectRel(o.x, ref[name][other + "estimate"], 1e-5, name + " " + other + "estimate");
    // polr's Hessian is a difference quotient: for the cloglog link it is good to about 1e-4.
    expectRel(o.se, ref[name][other + "se"], c.link == QJR_LINKFN_CLOGLOG ? 5e-4 : 2e-5, name + " " + other + "se");
  }
}

// Levenberg-Marquardt on the outer-product Hessian (mode 2) reaches the optimum that NRRIDG
// reaches on the information, for a binary, a cumulative and the generalised logit model.
TEST(QjrLikFit, LevenbergMarquardtOnTheOuterProductReachesTheNewtonOptimum) {
  const RefRows r = readRows();
  struct Case { int kind, link, levels; };
  const Case cases[] = {{QJR_KIND_BINARY_LOGIT, QJR_LINKFN_LOGIT, 2},
                        {QJR_KIND_BINARY_LINK, QJR_LINKFN_CLOGLOG, 2},
                        {QJR_KIND_CUMULATIVE, QJR_LINKFN_PROBIT, 4},
                        {QJR_KIND_GLOGIT, QJR_LINKFN_LOGIT, 3}};
  const int32_t identity[4] = {0, 1, 2, 3};
  for (const Case &c : cases) {
    const int k = c.levels - 1;
    const bool cum = c.kind == QJR_KIND_CUMULATIVE;
    const std::vector<double> v = cum ? design(r, k, false) : design(r, 0, true);
    Problem p{};
    p.model.kind = c.kind;
    p.model.k = k;
    p.model.levelMap = identity;
    ASSERT_EQ(qjrlinkset(c.link, &p.model.link), 0);
    const int32_t n = cum ? k + 4 : 5;
    const int32_t *y = c.levels == 4 ? r.y4.data() : c.levels == 3 ? r.y3.data() : r.yb.data();
    p.rows = {static_cast<int64_t>(r.w.size()), n, v.data(), y, r.w.data()};
    p.parms = qjrlikparms(&p.model, n);
    p.work.resize(static_cast<size_t>(qjrlikwork(&p.model, n)));
    std::vector<double> x0(static_cast<size_t>(p.parms), 0.0);
    if (cum)
      for (int j = 0; j < k; ++j) x0[static_cast<size_t>(j)] = j - 0.5 * (k - 1);
    const std::string tag = "kind " + std::to_string(c.kind) + " link " + std::to_string(c.link);
    const FitOut newton = fit(p, x0, QJR_TECH_NRRIDG);
    ASSERT_GE(newton.rc, 0) << tag;
    p.mode = 2;
    const FitOut lm = fit(p, x0, QJR_TECH_LEVMAR);
    EXPECT_GE(lm.rc, 0) << tag;
    EXPECT_EQ(lm.res.technique, QJR_TECH_LEVMAR) << tag;
    // The outer product is not the information: more iterations than Newton's, to one optimum
    // (the generalised logit's Hessian is its information in every mode).
    if (c.kind != QJR_KIND_GLOGIT) {
      EXPECT_GT(lm.res.iterations, newton.res.iterations) << tag;
    }
    expectRel(lm.x, newton.x, 1e-8, tag + " estimate");
    EXPECT_NEAR(lm.m2ll, newton.m2ll, 1e-12 * newton.m2ll) << tag;
  }
}

// Gradient against central differences of the objective and the information (mode 1) against
// central differences of the gradient, for every kind and link, at a point away from the optimum.
TEST(QjrLikKernel, GradientAndHessianEqualCentralDifferences) {
  const RefRows r = readRows();
  struct Case { int kind, link, levels; };
  const Case cases[] = {{QJR_KIND_BINARY_LOGIT, QJR_LINKFN_LOGIT, 2},   {QJR_KIND_BINARY_LINK, QJR_LINKFN_LOGIT, 2},
                        {QJR_KIND_BINARY_LINK, QJR_LINKFN_PROBIT, 2},   {QJR_KIND_BINARY_LINK, QJR_LINKFN_CLOGLOG, 2},
                        {QJR_KIND_CUMULATIVE, QJR_LINKFN_LOGIT, 4},     {QJR_KIND_CUMULATIVE, QJR_LINKFN_PROBIT, 3},
                        {QJR_KIND_CUMULATIVE, QJR_LINKFN_CLOGLOG, 3},   {QJR_KIND_CUMULATIVE, QJR_LINKFN_CLOGLOG, 2},
                        {QJR_KIND_GLOGIT, QJR_LINKFN_LOGIT, 3}};
  for (const Case &c : cases) {
    const int k = c.levels - 1;
    const bool binary = c.kind <= QJR_KIND_BINARY_LINK, gl = c.kind == QJR_KIND_GLOGIT;
    const std::vector<double> v = binary || gl ? design(r, 0, true) : design(r, k, false);
    Problem p{};
    p.model.kind = c.kind;
    p.model.k = k;
    ASSERT_EQ(qjrlinkset(c.link, &p.model.link), 0);
    const int32_t n = binary || gl ? 5 : k + 4;
    const int32_t *y = c.levels == 4 ? r.y4.data() : c.levels == 3 ? r.y3.data() : r.yb.data();
    p.rows = {static_cast<int64_t>(r.w.size()), n, v.data(), y, r.w.data()};
    p.parms = qjrlikparms(&p.model, n);
    p.work.resize(static_cast<size_t>(qjrlikwork(&p.model, n)));
    const size_t N = static_cast<size_t>(p.parms);
    std::vector<double> x(N);
    for (size_t i = 0; i < N; ++i) x[i] = 0.02 * static_cast<double>(i % 5) - 0.03;
    if (binary) x[0] = -1.0;
    if (!binary && !gl)
      for (int j = 0; j < k; ++j) x[static_cast<size_t>(j)] = -0.5 + 0.6 * j;
    std::vector<double> g(N), H(N * (N + 1) / 2), gp(N), gm(N), none(N * (N + 1) / 2);
    double f = 0, fp = 0, fm = 0;
    evalProblem(&p, x.data(), &f, g.data(), H.data());
    const std::string tag = "kind " + std::to_string(c.kind) + " link " + std::to_string(c.link) + " levels " +
                            std::to_string(c.levels);
    for (size_t i = 0; i < N; ++i) {
      const double h = 1e-5 * std::fmax(1.0, std::fabs(x[i]));
      std::vector<double> xp = x, xm = x;
      xp[i] += h;
      xm[i] -= h;
      evalProblem(&p, xp.data(), &fp, gp.data(), none.data());
      evalProblem(&p, xm.data(), &fm, gm.data(), none.data());
      EXPECT_NEAR(g[i], (fp - fm) / (2 * h), 1e-5 * std::fmax(1.0, std::fabs(g[i]))) << tag << " g" << i;
      for (size_t j = 0; j < N; ++j) {
        const double want = (gp[j] - gm[j]) / (2 * h);
        const double got = j <= i ? H[i * (i + 1) / 2 + j] : H[j * (j + 1) / 2 + i];
        EXPECT_NEAR(got, want, 1e-5 * std::fmax(1.0, std::fabs(want))) << tag << " H" << i << "," << j;
      }
    }
  }
}

namespace {
// The logit pieces written from log1p and the logistic F, for differences.
double logitPiece(int kind, double a, double b) {
  auto F = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
  switch (kind) {
    case 0: return -std::log(F(a) * (1 - F(a)));
    case -1: return -std::log(1 - F(a));
    case -2: return -std::log(F(a));
    default: return -std::log(F(a + b) - F(a - b));
  }
}
}  // namespace

// Logit values against direct formulas, derivatives against central differences of those values.
TEST(QjrLogitLink, ValuesAndDerivatives) {
  struct Case { int kind; double a, b; };
  const Case cases[] = {{0, 0.7, 0},  {0, -1.3, 0},   {-1, -3.0, 0},  {-1, 2.5, 0},   {-2, 3.0, 0},
                        {-2, -0.4, 0}, {-3, 0.3, 0.8}, {-3, -1.2, 0.5}, {-3, 2.0, 0.6}, {-3, 0.0, 1.5}};
  const double h = 1e-4;
  for (const Case &c : cases) {
    double x[2] = {c.a, c.b}, l = 0, d[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(prbllg(c.kind, x, nullptr, &l), 0);
    EXPECT_NEAR(l, logitPiece(c.kind, c.a, c.b), 1e-13) << c.kind << " " << c.a;
    ASSERT_EQ(prbwlg(c.kind, x, nullptr, d), 0);
    auto g = [&](double p, double q) { return logitPiece(c.kind, p, q); };
    std::vector<double> want = {(g(c.a + h, c.b) - g(c.a - h, c.b)) / (2 * h),
                                (g(c.a + h, c.b) - 2 * g(c.a, c.b) + g(c.a - h, c.b)) / (h * h)};
    if (c.kind == -3) {
      want.push_back((g(c.a, c.b + h) - g(c.a, c.b - h)) / (2 * h));
      want.push_back((g(c.a + h, c.b + h) - g(c.a + h, c.b - h) - g(c.a - h, c.b + h) + g(c.a - h, c.b - h)) /
                     (4 * h * h));
      want.push_back((g(c.a, c.b + h) - 2 * g(c.a, c.b) + g(c.a, c.b - h)) / (h * h));
    }
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(d[i], want[i], 2e-5 * std::fmax(1.0, std::fabs(want[i]))) << c.kind << " " << c.a << " out " << i;
  }
  // Distribution functions of the table's links.
  for (int link : {QJR_LINKFN_LOGIT, QJR_LINKFN_PROBIT, QJR_LINKFN_CLOGLOG}) {
    QjrLinkTable t{};
    ASSERT_EQ(qjrlinkset(link, &t), 0);
    for (double z : {-2.0, 0.3, 1.7}) {
      double l = 0;
      t.negLogLik(-2, &z, nullptr, &l);
      EXPECT_NEAR(std::exp(-l), t.cdf(z), 1e-14) << link << " " << z;
    }
  }
  QjrLinkTable t{};
  EXPECT_EQ(qjrlinkset(3, &t), 1);
}

// The worked values and guards of the link routines.
TEST(QjrLogitLink, GuardsAndWorkedValues) {
  double out[5] = {0, 0, 0, 0, 0};
  double x[2] = {800, 0};
  prbllg(-2, x, nullptr, out);
  EXPECT_EQ(out[0], 0.0);
  prbllg(-1, x, nullptr, out);
  EXPECT_DOUBLE_EQ(out[0], 800.0);
  // 2 x1 = 1e-10: the tangent line, u = log(1e-10); the band piece is then -log(F(h) - F(-h)) at 0.
  double band[2] = {0.0, 5e-11};
  prbllg(-3, band, nullptr, out);
  EXPECT_NEAR(out[0], 2.0 * std::log1p(std::exp(-5e-11)) - std::log(1e-10), 1e-13);
  // Probit: the tail series from z = -10 on, continuous with -log Phi; the band penalty.
  double z = -10.0, s = 0;
  logilnm(-2, &z, nullptr, &s);
  EXPECT_NEAR(s, -std::log(0.5 * std::erfc(10.0 / std::sqrt(2.0))), 1e-6 * s);
  z = 10.0;
  logilnm(-1, &z, nullptr, &s);
  EXPECT_NEAR(s, -std::log(0.5 * std::erfc(10.0 / std::sqrt(2.0))), 1e-6 * s);
  double narrow[2] = {0.3, 1e-9};
  logilnm(-3, narrow, nullptr, &s);
  EXPECT_EQ(s, 100.0);
  // Complementary log-log overflow guard, its distribution function's cap, the logistic tail.
  z = 400;
  EXPECT_EQ(logilwb(-2, &z, nullptr, &s), 0);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(logilwb(-1, &z, nullptr, &s), 1);
  EXPECT_EQ(s, 1.3407807929943e+154);
  EXPECT_EQ(logicwb(710), 1.0);
  EXPECT_EQ(logiclg(-800), 0.0);  // below the smallest double, not an overflow
  EXPECT_GT(logiclg(-700), 0.0);
  EXPECT_LT(logiclg(-700), 1e-300);
  double cl[2] = {0.4, 0.7};
  logilwb(-3, cl, nullptr, &s);
  EXPECT_NEAR(s, -std::log(std::exp(-std::exp(0.4 - 0.7)) - std::exp(-std::exp(0.4 + 0.7))), 1e-14);
  cl[0] = -0.4;
  logilwb(-3, cl, nullptr, &s);
  EXPECT_NEAR(s, -std::log(std::exp(-std::exp(-0.4 - 0.7)) - std::exp(-std::exp(-0.4 + 0.7))), 1e-14);
}

// Rate and exact limits: scipy.stats.beta.ppf(0.025, 7, 14) and ppf(0.975, 8, 13) for 13 of 20.
TEST(QjrLogitLink, MisclassificationLimits) {
  double rate, lo, hi;
  qjrmisc(20, 13, &rate, &lo, &hi);
  EXPECT_DOUBLE_EQ(rate, 0.35);
  EXPECT_NEAR(lo, 0.15390920478454118, 1e-9);
  EXPECT_NEAR(hi, 0.5921885345328282, 1e-9);
  qjrmisc(20, 20, &rate, &lo, &hi);
  EXPECT_EQ(rate, 0.0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_NEAR(hi, 0.16843347098308536, 1e-15);
  qjrmisc(20, 0, &rate, &lo, &hi);
  EXPECT_EQ(rate, 1.0);
  EXPECT_NEAR(lo, 1.0 - 0.16843347098308536, 1e-15);
  EXPECT_EQ(hi, 1.0);
}

// Edge rows of the contributions: far predictors, ties of the classification, the probability
// floor of the generalised logit, and the cumulative prediction's tie rule.
TEST(QjrLikKernel, EdgeRows) {
  QjrLikModel logit{QJR_KIND_BINARY_LOGIT, 1, {}, nullptr};
  const double one = 1.0, w = 1.0;
  struct Row { double eta; int32_t y; double piece, correct; };
  const Row rows[] = {{800, 0, 0.0, 1}, {800, 1, 800.0, 0}, {-800, 0, 800.0, 0}, {-800, 1, 0.0, 1},
                      {0, 0, std::log(2.0), 0}, {0, 1, std::log(2.0), 1}};
  for (const Row &r : rows) {
    QjrLikRows rs{1, 1, &one, &r.y, &w};
    QjrLikSums s{0, 0};
    double g = 0, H = 0;
    qjrlikacc(&logit, &rs, &r.eta, &H, &g, 1, &s, nullptr);
    EXPECT_NEAR(s.objective, r.piece, 1e-12) << r.eta << " " << r.y;
    EXPECT_EQ(s.correct, r.correct) << r.eta << " " << r.y;
    EXPECT_TRUE(std::isfinite(g) && std::isfinite(H));
  }
  // Kind 1: fitted probability exactly one half is not correct.
  QjrLikModel link{QJR_KIND_BINARY_LINK, 1, {}, nullptr};
  qjrlinkset(QJR_LINKFN_PROBIT, &link.link);
  const int32_t y0 = 0;
  const double zero = 0.0;
  QjrLikRows rs{1, 1, &one, &y0, &w};
  QjrLikSums s{0, 0};
  qjrlikacc(&link, &rs, &zero, nullptr, nullptr, 0, &s, nullptr);
  EXPECT_EQ(s.correct, 0.0);
  // Kind 4: all predictors 0 give 1/(k+1) and the reference; p_y = 1e-12 takes the tangent.
  QjrLikModel gl{QJR_KIND_GLOGIT, 2, {}, nullptr};
  std::vector<double> work(static_cast<size_t>(qjrlikwork(&gl, 1)));
  const double x0[2] = {0, 0};
  const int32_t y2 = 2, y1 = 1;
  QjrLikRows g1{1, 1, &one, &y2, &w};
  s = {0, 0};
  std::vector<double> H(3, 0.0);
  qjrlikacc(&gl, &g1, x0, H.data(), nullptr, 0, &s, work.data());
  EXPECT_NEAR(s.objective, std::log(3.0), 1e-15);
  EXPECT_EQ(s.correct, 1.0);
  EXPECT_NEAR(H[0], 1.0 / 3 - 1.0 / 9, 1e-15);  // information added whatever the mode
  EXPECT_NEAR(H[1], -1.0 / 9, 1e-15);
  const double big = std::log(1e12);  // function 0 at log(1e12): p_1 is about 1e-12
  const double xb[2] = {big, 0};
  QjrLikRows g2{1, 1, &one, &y1, &w};
  s = {0, 0};
  qjrlikacc(&gl, &g2, xb, nullptr, nullptr, 0, &s, work.data());
  const double p1 = 1.0 / (1e12 + 2.0);
  EXPECT_NEAR(s.objective, -(p1 * 1e10 - 24.025850929940457), 1e-12);
  // Cumulative prediction: ties keep the lower level; k = 1 has no band.
  const double th[2] = {0.0, 1e-300};
  EXPECT_EQ(Misc_Predict(logiclg, 2, th, 0.0), 0);
  const double th2[2] = {-5.0, 5.0};
  EXPECT_EQ(Misc_Predict(logiclg, 2, th2, 0.0), 1);
  EXPECT_EQ(Misc_Predict(logiclg, 2, th2, -10.0), 2);
  EXPECT_EQ(Misc_Predict(logiclg, 1, th2, 10.0), 0);
  EXPECT_EQ(Misc_Predict(logiclg, 1, th2, 1.0), 1);
}

// The block kernels against plain loops.
TEST(QjrLikKernel, BlockKernels) {
  EXPECT_EQ(szinner(nullptr, nullptr, nullptr, 0), 0.0);
  const double vals[] = {2.0, 3.0, 9, 9, 9, 0.5, /* row 2 */ 4.0, 9, 9, 9, -1.0};
  const int32_t idx[] = {2, 0, 3, 1, 2};
  double y[4] = {0, 0, 0, 0};
  EXPECT_EQ(bsvxay11(2, vals, idx, 3, y), 2);
  EXPECT_DOUBLE_EQ(y[0], 1.0);
  EXPECT_DOUBLE_EQ(y[3], 1.5);
  EXPECT_DOUBLE_EQ(y[2], -4.0);
  const double yy[4] = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(szinner(vals, idx + 1, yy, 2), 2.0 * 1 + 3.0 * 4);
  const double block[] = {1, 2, 0, 0, 0, 3, /* row 2 */ 4, 5, 0, 0, 0, -1};
  double z[2] = {0, 0};
  bvxay11(2, z, block, 2, 6, 3);
  EXPECT_DOUBLE_EQ(z[0], 3.0 - 4.0);
  EXPECT_DOUBLE_EQ(z[1], 6.0 - 5.0);
  // A (order 2) (x) B (order 3), against the full Kronecker product.
  const double A[] = {2, 1, 3}, B[] = {1, 0.5, 4, -1, 2, 5};
  auto at = [](const double *P, int i, int j) { return i >= j ? P[i * (i + 1) / 2 + j] : P[j * (j + 1) / 2 + i]; };
  std::vector<double> R(21, 1.0);
  sdp1(A, 2, B, 3, R.data());
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_DOUBLE_EQ(R[static_cast<size_t>(i * (i + 1) / 2 + j)], 1.0 + at(A, i / 3, j / 3) * at(B, i % 3, j % 3));
  double O[6] = {0, 0, 0, 0, 0, 0};
  const double a[2] = {1, 2}, b[3] = {3, 4, 5};
  sdp2(a, 2, b, 3, O);
  EXPECT_DOUBLE_EQ(O[4], 8.0);
  sdp2(a, 2, b, 0, O);
  EXPECT_DOUBLE_EQ(O[0], 3.0);
}

namespace {
// f = sum (x_i - i)^2 / 2 + x_0^4: Newton converges; the counters of the callbacks.
struct Quad { int calls = 0, stopAt = -1; };
int quadEval(void *u, const double *x, double *f, double *g, double *H) {
  auto *q = static_cast<Quad *>(u);
  ++q->calls;
  *f = 0.5 * (x[0] * x[0] + (x[1] - 1) * (x[1] - 1)) + x[0] * x[0] * x[0] * x[0];
  if (g != nullptr) {
    g[0] = x[0] + 4 * x[0] * x[0] * x[0];
    g[1] = x[1] - 1;
  }
  if (H != nullptr) {
    H[0] = 1 + 12 * x[0] * x[0];
    H[1] = 0;
    H[2] = 1;
  }
  return 0;
}
int quadTerm(void *u, int iteration, double, const double *) {
  return iteration == static_cast<Quad *>(u)->stopAt ? QJR_NLO_STOP_CODE : 0;
}
}  // namespace

// Technique choice, the stop request, the limits and the singular inverse.
TEST(QjrNloBridge, TechniquesStopsLimitsAndInverse) {
  int sub = 0;
  struct T { int given; int64_t n; int want, substituted; };
  const T techs[] = {{0, 39, QJR_TECH_NRRIDG, 0},  {0, 40, QJR_TECH_QUANEW, 0},  {0, 399, QJR_TECH_QUANEW, 0},
                     {0, 400, QJR_TECH_CONGRA, 0}, {QJR_TECH_NEWRAP, 500, QJR_TECH_NEWRAP, 0},
                     {QJR_TECH_LEVMAR, 5, QJR_TECH_LEVMAR, 0}, {14, 5, QJR_TECH_NRRIDG, 1},
                     {QJR_TECH_NONE, 5, QJR_TECH_NONE, 0},     {QJR_TECH_OLDRAP, 5, QJR_TECH_OLDRAP, 0},
                     {QJR_TECH_HYQUAN, 5, QJR_TECH_HYQUAN, 0}, {QJR_TECH_DBLDOG, 5, QJR_TECH_DBLDOG, 0},
                     {QJR_TECH_DUQUAN, 5, QJR_TECH_DUQUAN, 0}};
  for (const T &t : techs) {
    EXPECT_EQ(qjrnlotech(t.given, t.n, &sub), t.want) << t.given << " " << t.n;
    EXPECT_EQ(sub, t.substituted) << t.given;
  }
  std::vector<double> work(static_cast<size_t>(qjrnlowork(2)));
  // Every technique runs as itself (none is replaced by another) and reaches the minimum.
  for (int tech : {QJR_TECH_NRRIDG, QJR_TECH_NEWRAP, QJR_TECH_QUANEW, QJR_TECH_CONGRA, QJR_TECH_LEVMAR,
                   QJR_TECH_OLDRAP, QJR_TECH_HYQUAN, QJR_TECH_DBLDOG, QJR_TECH_DUQUAN}) {
    Quad q;
    double x[2] = {2.0, -3.0};
    QjrNloOptions opt{tech, 0, 0, NAN, 1e-9, NAN};
    QjrNloResult res{};
    const int rc = qjrnlorun(&opt, 2, x, quadEval, quadTerm, &q, work.data(), &res);
    EXPECT_GE(rc, 0) << tech;
    EXPECT_EQ(res.technique, tech);
    EXPECT_NEAR(x[0], 0.0, 1e-6) << tech;
    EXPECT_NEAR(x[1], 1.0, 1e-6) << tech;
    EXPECT_EQ(res.evaluations, q.calls);
    // A stop request after the second iteration.
    Quad s;
    s.stopAt = 2;
    double y[2] = {2.0, -3.0};
    EXPECT_EQ(qjrnlorun(&opt, 2, y, quadEval, quadTerm, &s, work.data(), &res), QJR_NLO_STOP) << tech;
    EXPECT_EQ(res.iterations, 2);
    // One iteration allowed: -8; three evaluations: -9.
    double z[2] = {2.0, -3.0};
    QjrNloOptions one{tech, 1, 0, NAN, 1e-12, NAN};
    EXPECT_EQ(qjrnlorun(&one, 2, z, quadEval, nullptr, &s, work.data(), &res), QJR_NLO_ITER_LIMIT) << tech;
    double u[2] = {2.0, -3.0};
    QjrNloOptions three{tech, 0, 3, NAN, 1e-12, NAN};
    EXPECT_EQ(qjrnlorun(&three, 2, u, quadEval, nullptr, &s, work.data(), &res), QJR_NLO_FUNC_LIMIT) << tech;
  }
  // A criterion's count: ABSFCONV must hold for that many successive iterations.
  {
    int its[2];
    for (int k = 0; k < 2; ++k) {
      Quad q;
      double x[2] = {2.0, -3.0};
      QjrNloOptions opt{QJR_TECH_CONGRA, 0, 0, -1, -1, NAN, 1e-2, 1, 1, 1, k == 0 ? 1 : 3};  // only ABSFCONV
      QjrNloResult res{};
      ASSERT_GE(qjrnlorun(&opt, 2, x, quadEval, nullptr, &q, work.data(), &res), 0);
      EXPECT_EQ(res.criterion, 4);
      its[k] = res.iterations;
    }
    EXPECT_GE(its[1], its[0] + 2);
  }
  // NONE: the start is kept, evaluated once.
  {
    Quad q;
    double x[2] = {2.0, -3.0};
    QjrNloOptions opt{QJR_TECH_NONE, 0, 0, NAN, 1e-9, NAN};
    QjrNloResult res{};
    EXPECT_EQ(qjrnlorun(&opt, 2, x, quadEval, quadTerm, &q, work.data(), &res), 0);
    EXPECT_EQ(res.technique, QJR_TECH_NONE);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], -3.0);
    EXPECT_EQ(res.iterations, 0);
    EXPECT_EQ(q.calls, 1);
    EXPECT_DOUBLE_EQ(res.objective, 0.5 * (4 + 16) + 16);
  }
  // The inverse: a singular third column is flagged '0' and zeroed, the rest inverted.
  double H[6] = {4, 2, 3, 6, 5, 9};  // column 2 = column 0 + column 1
  char flags[3];
  double w2[6];
  EXPECT_EQ(qjrnloinv(H, 3, 1e-9, flags, w2), 2);
  EXPECT_EQ(std::string(flags, 3), "110");
  EXPECT_NEAR(H[0], 3.0 / 8, 1e-14);
  EXPECT_NEAR(H[1], -2.0 / 8, 1e-14);
  EXPECT_NEAR(H[2], 4.0 / 8, 1e-14);
  EXPECT_EQ(H[3], 0.0);
  EXPECT_EQ(H[5], 0.0);
}

// A fit on standardised slope columns, brought back by RescaleEstimates, is the fit on the raw
// columns (glm, polr, multinom); qjrstandardise inverts it; the Wald tests from the inverse.
TEST(QjrLikFit, StandardisedFitsRescaleToTheRawFitWithWaldTests) {
  const RefRows r = readRows();
  auto ref = readRef();
  const size_t R = r.w.size();
  // Locations and reciprocal scales of sex2, bmi, mid, old (mean and 1/sd of the unweighted rows).
  std::vector<QjrColumnScale> sc(4);
  const std::vector<double> *cols[4] = {&r.sex2, &r.bmi, &r.mid, &r.old};
  for (int j = 0; j < 4; ++j) {
    double m = 0, s2 = 0;
    for (double v : *cols[j]) m += v;
    m /= static_cast<double>(R);
    for (double v : *cols[j]) s2 += (v - m) * (v - m);
    sc[static_cast<size_t>(j)] = {m, 1.0 / std::sqrt(s2 / static_cast<double>(R - 1))};
  }
  struct Case { const char *name; int kind, levels; const int32_t *y; double tol; };
  const Case cases[] = {{"binary_logit", QJR_KIND_BINARY_LOGIT, 2, r.yb.data(), 1e-8},
                        {"cumul4_logistic", QJR_KIND_CUMULATIVE, 4, r.y4.data(), 2e-5},
                        {"glogit3", QJR_KIND_GLOGIT, 3, r.y3.data(), 2e-5}};
  for (const Case &c : cases) {
    const int k = c.levels - 1;
    const bool cum = c.kind == QJR_KIND_CUMULATIVE;
    const int slots = cum ? k : 0;
    std::vector<double> v;
    for (size_t i = 0; i < R; ++i) {
      for (int s = 0; s < slots; ++s) v.push_back(0.0);
      if (!cum) v.push_back(1.0);
      for (int j = 0; j < 4; ++j)
        v.push_back(((*cols[j])[i] - sc[static_cast<size_t>(j)].location) * sc[static_cast<size_t>(j)].reciprocalScale);
    }
    Problem p{};
    p.model.kind = c.kind;
    p.model.k = c.kind == QJR_KIND_BINARY_LOGIT ? 1 : k;
    qjrlinkset(QJR_LINKFN_LOGIT, &p.model.link);
    const int32_t n = cum ? k + 4 : 5;
    p.rows = {static_cast<int64_t>(R), n, v.data(), c.y, r.w.data()};
    p.parms = qjrlikparms(&p.model, n);
    p.work.resize(static_cast<size_t>(qjrlikwork(&p.model, n)));
    std::vector<double> x0(static_cast<size_t>(p.parms), 0.0);
    if (cum)
      for (int j = 0; j < k; ++j) x0[static_cast<size_t>(j)] = j - 1.0;
    FitOut o = fit(p, x0, QJR_TECH_NRRIDG);
    const int32_t intercepts = c.kind == QJR_KIND_GLOGIT ? 1 : p.model.k;
    const int32_t gk = c.kind == QJR_KIND_GLOGIT ? k : 0;
    std::vector<double> x = o.x;
    RescaleEstimates(x.data(), intercepts, 4, gk, sc.data());
    expectRel(x, ref[c.name]["estimate"], c.tol, std::string(c.name) + " rescaled");
    qjrstandardise(x.data(), intercepts, 4, gk, sc.data());
    expectRel(x, o.x, 1e-13, std::string(c.name) + " standardised again");
  }
  // Wald tests of the glm fit, one aliased parameter missing.
  const std::vector<double> &b = ref["binary_logit"]["estimate"], &se = ref["binary_logit"]["se"];
  std::vector<double> inv(15, 0.0);
  for (size_t i = 0; i < 5; ++i) inv[i * (i + 1) / 2 + i] = se[i] * se[i];
  const char flags[] = "11101";
  std::vector<double> s(5), chi(5), pv(5), lo(5), hi(5);
  QjrEstimateTests t{s.data(), chi.data(), pv.data(), lo.data(), hi.data()};
  const double q = 1.959963984540054;
  qjrmletests(5, inv.data(), flags, b.data(), q, &t);
  for (size_t i = 0; i < 5; ++i) {
    if (i == 3) {
      EXPECT_TRUE(std::isnan(s[i]) && std::isnan(chi[i]) && std::isnan(pv[i]) && std::isnan(lo[i]) && std::isnan(hi[i]));
      continue;
    }
    const double z = b[i] / se[i];
    EXPECT_NEAR(s[i], se[i], 1e-15 * se[i]);
    EXPECT_NEAR(chi[i], z * z, 1e-12 * z * z);
    const double pz = std::erfc(std::fabs(z) / std::sqrt(2.0));
    EXPECT_NEAR(pv[i], pz, 1e-10 * pz) << i;
    EXPECT_NEAR(lo[i], b[i] - q * se[i], 1e-14);
    EXPECT_NEAR(hi[i], b[i] + q * se[i], 1e-14);
  }
}
