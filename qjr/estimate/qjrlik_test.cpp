// Likelihood contributions, the optimisation bridge and the fits they make against R's glm,
// MASS::polr and nnet::multinom (tools/refdata/make_qjr_lik_ref.R), and the block kernels.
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
};

int evalProblem(void *user, const double *x, double *f, double *g, double *H) {
  auto *p = static_cast<Problem *>(user);
  const int64_t N = p->parms;
  if (g != nullptr) std::fill(g, g + N, 0.0);
  if (H != nullptr) std::fill(H, H + N * (N + 1) / 2, 0.0);
  QjrLikSums sums{0, 0};
  qjrlikacc(&p->model, &p->rows, x, H, g, 1, &sums, p->work.data());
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
  const bool newton = technique <= QJR_TECH_NRRIDG;
  QjrNloOptions opt{technique, 0, 0, newton ? 1e-30 : 1e-20, newton ? 1e-10 : 1e-7, NAN};
  std::vector<double> work(static_cast<size_t>(qjrnlowork(N)));
  FitOut out{};
  out.rc = qjrnlorun(&opt, N, x.data(), evalProblem, nullptr, &p, work.data(), &out.res);
  std::vector<double> g(static_cast<size_t>(N)), H(static_cast<size_t>(N * (N + 1) / 2));
  double f = 0;
  evalProblem(&p, x.data(), &f, g.data(), H.data());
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

// Cumulative models (cut points first, slopes in the form F(theta_j + eta)) against MASS::polr,
// and the generalised logit, reference last, against nnet::multinom: both reference fits stop on
// a relative change of the objective, so estimates and standard errors agree to about 1e-5; our
// -2 log L is never above theirs.
TEST(QjrLikFit, CumulativeAndGeneralisedLogitEqualPolrAndMultinom) {
  const RefRows r = readRows();
  auto ref = readRef();
  struct Case { const char *name; int kind, link, levels; };
  const Case cases[] = {{"cumul3_logistic", QJR_KIND_CUMULATIVE, QJR_LINKFN_LOGIT, 3},
                        {"cumul4_logistic", QJR_KIND_CUMULATIVE, QJR_LINKFN_LOGIT, 4},
                        {"cumul3_probit", QJR_KIND_CUMULATIVE, QJR_LINKFN_PROBIT, 3},
                        {"cumul3_cloglog", QJR_KIND_CUMULATIVE_MAPPED, QJR_LINKFN_CLOGLOG, 3},
                        {"glogit3", QJR_KIND_GLOGIT, QJR_LINKFN_LOGIT, 3}};
  const int32_t identity[3] = {0, 1, 2};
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
    expectRel(o.x, ref[c.name]["estimate"], 2e-5, std::string(c.name) + " estimate");
    // polr's Hessian is a difference quotient: for the cloglog link it is good to about 1e-4.
    expectRel(o.se, ref[c.name]["se"], c.link == QJR_LINKFN_CLOGLOG ? 5e-4 : 2e-5, std::string(c.name) + " se");
    const double theirs = ref[c.name]["m2ll"][0];
    EXPECT_LE(o.m2ll, theirs + 1e-9 * theirs) << c.name;
    EXPECT_NEAR(o.m2ll, theirs, 1e-8 * theirs) << c.name;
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
