#!/usr/bin/env python3
"""Writes the reference values of the numeric subroutines' tests (subs/testdata/*.csv).

Every value comes from mpmath at high precision (or SciPy/NumPy where stated), independent of the
C++ code.  Run from the repository root: python3 tools/refdata/make_subs_ref.py
Needs Debian's python3-mpmath, python3-scipy and python3-numpy."""
import csv
import math
import os
import sys

import mpmath as mp
import numpy as np

mp.mp.dps = 40
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "subs", "testdata")


def write(name, header, rows):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name + ".csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([repr(float(v)) if not isinstance(v, str) else v for v in r])
    print(name, len(rows), file=sys.stderr)


def logspace(a, b, n):
    return [10 ** (a + (b - a) * i / (n - 1)) for i in range(n)]


# Log gamma, log beta, log(1+x) ------------------------------------------------------------------
def special():
    xs = logspace(-8, 3, 120) + [0.5, 1.5, 2.5, 7.5, 3, 4, 10, 14, 14.999, 15, 15.001, 1 - 1e-9,
                                  1.49999, 1.50001, 2 + 1e-9, 0.999, 1e5, 1e10]
    write("lgamma", ["x", "lgamma"], [(x, mp.loggamma(x)) for x in xs])
    ab = [(a, b) for a in [1e-3, 0.1, 0.5, 1, 2.5, 7, 14.9, 15, 20, 150, 1e4, 1e7]
          for b in [1e-3, 0.3, 1, 3.5, 15.5, 40, 1e3, 1e6]]
    write("lbeta", ["a", "b", "lbeta"], [(a, b, mp.log(mp.beta(a, b))) for a, b in ab])
    xs = [-0.9999, -0.5, -0.03125, -0.0312, -1e-5, -1e-300, 1e-300, 1e-12, 1e-5, 0.01, 0.03125,
          0.0313, 0.5, 3, 1e10] + [(-1) ** i * 10 ** (-i / 7) for i in range(2, 80)]
    write("ln1px", ["x", "log1p"], [(x, mp.log1p(x)) for x in xs if x > -1])


# Normal ---------------------------------------------------------------------------------------
def normal():
    xs = [i / 64 for i in range(-640, 641, 3)] + [0.46875, 0.46876, 4, 4.0001, 26, 26.5, 27,
                                                  -26.5, 1e-17, 1e-10, -1e-10, 1e-3]
    write("erf", ["x", "erf", "erfc"], [(x, mp.erf(x), mp.erfc(x)) for x in xs])
    zs = [i / 8 for i in range(-320, 320)] + [-37, -38, -39, -100, -1000, -1e5, 37, 38.5, 5, -5,
                                               4.999, -4.999]
    rows = []
    for z in zs:
        z = mp.mpf(z)
        cdf = mp.ncdf(z)
        sdf = mp.ncdf(-z)
        rows.append((z, mp.log(cdf), mp.log(sdf), -z * z / 2 - mp.log(mp.sqrt(2 * mp.pi))))
    write("lognrm", ["x", "logcdf", "logsdf", "logpdf"], rows)
    ms = [i / 4 for i in range(-40, 20)] + [-10.5, -11, 5, 6, 10, 100, 1e4, 1e8, 4.999]
    write("millsr", ["x", "r"],
          [(x, mp.ncdf(-x) / mp.npdf(x)) for x in map(mp.mpf, ms)])
    ps = logspace(-300, -0.302, 200) + [0.5, 0.01, 0.0100001, 1e-16, 9.9e-17, 0.3, 0.7, 0.99,
                                         0.999999, 1 - 2 ** -53, 1 - 1e-10, 0.9]
    write("probit", ["p", "z"], [(p, probit_ref(p)) for p in ps])
    rows = []
    for lam in [0.01, 0.5, 1, 4, 30, 200]:
        for x in [0.01, 0.1, 0.5, 1, 2, 5, 20]:
            l, xx = mp.mpf(lam), mp.mpf(x)
            v = mp.ncdf(mp.sqrt(l / xx) * (xx - 1)) + mp.exp(2 * l) * mp.ncdf(-mp.sqrt(l / xx) * (xx + 1))
            rows.append((x, lam, v))
    write("prbigs", ["x", "lambda", "cdf"], rows)


def probit_ref(p):
    from scipy.special import ndtri
    p = mp.mpf(p)
    z0 = float(ndtri(float(p))) if p > 1e-300 else -37.0
    return mp.findroot(lambda z: mp.log(mp.ncdf(z)) - mp.log(p), mp.mpf(z0))


# Incomplete gamma -----------------------------------------------------------------------------
def gamma():
    rows = []
    shapes = [1e-6, 1e-3, 0.1, 0.5, 0.99, 1, 1.5, 3, 9.99, 10, 25, 100, 1e3, 1e5, 1e8, 2e9, 1e12]
    for a in shapes:
        am = mp.mpf(a)
        xs = sorted(set([a * f for f in [1e-6, 1e-3, 0.1, 0.5, 0.7, 0.9, 0.99, 1, 1.01, 1.1, 1.3, 2,
                                         5, 20, 99, 100, 300]] + [1e-3, 0.5, 1, 2, 30, 700]))
        for x in xs:
            xm = mp.mpf(x)
            try:
                if a >= 1e5:
                    raise mp.libmp.NoConvergence
                P = mp.gammainc(am, 0, xm, regularized=True)
                Q = mp.gammainc(am, xm, mp.inf, regularized=True)
            except mp.libmp.NoConvergence:  # mpmath's series is too slow: SciPy's forms
                from scipy.special import gammainc, gammaincc
                P, Q = mp.mpf(gammainc(a, x)), mp.mpf(gammaincc(a, x))
            ld = (am - 1) * mp.log(xm) - xm - mp.loggamma(am)
            if P == 0 or Q == 0:
                continue
            rows.append((x, a, P, Q, mp.exp(ld), mp.log(P), mp.log(Q), ld))
    write("gamma", ["x", "a", "P", "Q", "dens", "logP", "logQ", "logdens"], rows)
    rows = []
    for a in [1e-3, 0.3, 1, 2.5, 10, 150, 1e4]:
        for p in [1e-300, 1e-100, 1e-20, 1e-6, 0.01, 0.3, 0.5, 0.9, 0.999, 0.99999999]:
            x = gamma_quantile(a, p)
            if x > 1e-300:
                rows.append((p, a, x))
    write("gamma_quantile", ["p", "a", "x"], rows)


def gamma_quantile(a, p):
    a, p = mp.mpf(a), mp.mpf(p)
    lp = mp.log(p)
    f = lambda lx: mp.log(mp.gammainc(a, 0, mp.exp(lx), regularized=True)) - lp
    lo, hi = mp.mpf(-800), mp.log(a + 50 * mp.sqrt(a) + 800)
    for _ in range(200):
        mid = (lo + hi) / 2
        if f(mid) < 0:
            lo = mid
        else:
            hi = mid
    return mp.exp((lo + hi) / 2)


# Incomplete beta ------------------------------------------------------------------------------
def beta():
    rows = []
    for a in [0.01, 0.3, 1, 2, 5.5, 40, 300, 6000]:
        for b in [0.02, 0.5, 1, 3, 12, 200, 7000]:
            am, bm = mp.mpf(a), mp.mpf(b)
            for x in [1e-10, 1e-4, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.9999, a / (a + b)]:
                xm = mp.mpf(x)
                I = beta_tail(xm, am, bm)
                J = beta_tail(1 - xm, bm, am)
                ld = (am - 1) * mp.log(xm) + (bm - 1) * mp.log1p(-xm) - mp.log(mp.beta(am, bm))
                if isinstance(I, mp.mpc) or isinstance(J, mp.mpc) or not (I > 0 and J > 0):
                    continue
                rows.append((x, a, b, I, J, ld, mp.log(I), mp.log(J)))
    write("beta", ["x", "a", "b", "I", "J", "logdens", "logI", "logJ"], rows)
    rows = []
    for a in [0.05, 0.5, 1, 2, 7, 60, 500]:
        for b in [0.05, 0.5, 1, 3, 30, 800]:
            for p in [1e-12, 1e-5, 0.01, 0.2, 0.5, 0.8, 0.99, 0.99999]:
                rows.append((p, a, b, beta_quantile(a, b, p)))
    write("beta_quantile", ["p", "a", "b", "x"], rows)


def beta_quantile(a, b, p):
    a, b, p = mp.mpf(a), mp.mpf(b), mp.mpf(p)
    lo, hi = mp.mpf(-2000), mp.mpf(2000)  # bisection on the logit of x
    for _ in range(250):
        mid = (lo + hi) / 2
        if betainc_safe(a, b, 1 / (1 + mp.exp(-mid))) < p:
            lo = mid
        else:
            hi = mid
    return 1 / (1 + mp.exp(-(lo + hi) / 2))


def beta_tail(x, a, b):
    """I_x(a, b) = x^a (1 - x)^b / (a B(a, b)) 2F1(a + b, 1; a + 1; x)."""
    x, a, b = mp.mpf(x), mp.mpf(a), mp.mpf(b)
    lead = a * mp.log(x) + b * mp.log1p(-x) - mp.log(a) - (mp.loggamma(a) + mp.loggamma(b) -
                                                         mp.loggamma(a + b))
    return mp.exp(lead) * mp.hyp2f1(a + b, 1, a + 1, x, maxterms=10**6)


def betainc_safe(a, b, x):
    return beta_tail(x, a, b) if x <= 0.5 else 1 - beta_tail(1 - x, b, a)


# Bessel I -------------------------------------------------------------------------------------
def bessel():
    rows = []
    for nu in [0, 0.25, 0.5, 1, 2.7, 3, 5, 10, 20, 34.5, 35, 35.5, 40, 100, 500, 1e4]:
        for x in [1e-5, 0.1, 1, 1.9, 2, 5, 10, 12, 12.5, 15, 16.9, 17, 20, 50, 100, 1000, 1e4, 1e5]:
            v = mp.besseli(nu, x, maxterms=10**6)
            rows.append((x, nu, mp.log(v)))
    write("bessel", ["x", "nu", "logI"], rows)


# Noncentral chi-square: Poisson mixtures of gamma tails summed by stable recurrences ------------
def ncx2_logs(x, k, lam):
    x2, a, mu = mp.mpf(x) / 2, mp.mpf(k) / 2, mp.mpf(lam) / 2
    if mu == 0:
        P = mp.gammainc(a, 0, x2, regularized=True)
        Q = mp.gammainc(a, x2, mp.inf, regularized=True)
        return mp.log(P), mp.log(Q)
    sd = mp.sqrt(mu)
    j0, j1 = 0, int(mu + 25 * sd + 60)  # from 0: far in the lower tail the small j dominate
    lw = lambda j: j * mp.log(mu) - mu - mp.loggamma(j + 1)
    # D_j = x2^(a+j) e^-x2 / Gamma(a+j+1);  Q_(j+1) = Q_j + D_j;  P_j = P_(j+1) + D_j
    D = {j0: mp.exp((a + j0) * mp.log(x2) - x2 - mp.loggamma(a + j0 + 1))}
    for j in range(j0, j1):
        D[j + 1] = D[j] * x2 / (a + j + 1)
    Q = mp.gammainc(a + j0, x2, mp.inf, regularized=True)
    sdf = 0
    for j in range(j0, j1 + 1):
        sdf += mp.exp(lw(j)) * Q
        Q += D[j]
    P = mp.gammainc(a + j1, 0, x2, regularized=True)
    cdf = 0
    for j in range(j1, j0 - 1, -1):
        cdf += mp.exp(lw(j)) * P
        if j > j0:
            P += D[j - 1]
    return mp.log(cdf), mp.log(sdf)


def ncx2_logpdf(x, k, lam):
    x, k, lam = mp.mpf(x), mp.mpf(k), mp.mpf(lam)
    if lam == 0:
        return (k / 2 - 1) * mp.log(x / 2) - x / 2 - mp.loggamma(k / 2) - mp.log(2)
    return (-(x + lam) / 2 + (k / 4 - mp.mpf(1) / 2) * mp.log(x / lam) +
            mp.log(mp.besseli(k / 2 - 1, mp.sqrt(lam * x))) - mp.log(2))


def chi():
    from scipy import stats
    rows, qrows = [], []
    for k in [0.5, 1, 3, 10, 60]:
        for lam in [0, 0.3, 5, 40, 499.5, 500, 500.5, 1500]:
            m, sd = k + lam, math.sqrt(2 * (k + 2 * lam))
            xs = set()
            for p in [1e-12, 1e-3, 0.1, 0.5, 0.9, 0.999, 1 - 1e-12]:
                xs.add(float(stats.ncx2.ppf(p, k, lam)) if lam > 0 else float(stats.chi2.ppf(p, k)))
            xs |= {m + 15 * sd, m + 40 * sd, max(m - 4 * sd, m / 50), 1e-3 * m}
            for x in sorted(xs):
                if not (x > 0):
                    continue
                lc, ls = ncx2_logs(x, k, lam)
                rows.append((x, k, lam, lc, ls, ncx2_logpdf(x, k, lam)))
            for p in [1e-10, 0.01, 0.5, 0.95, 0.999999]:
                qrows.append((p, k, lam, float(stats.ncx2.ppf(p, k, lam)) if lam > 0 else
                              float(stats.chi2.ppf(p, k))))
    rows.append((2000, 1, 0) + ncx2_logs(2000, 1, 0) + (ncx2_logpdf(2000, 1, 0),))
    write("chisq", ["x", "k", "lam", "logcdf", "logsdf", "logpdf"], rows)
    write("chisq_quantile", ["p", "k", "lam", "x"], qrows)


# Noncentral F: Poisson mixtures of beta tails ----------------------------------------------------
def ncf_logs(x, m, n, lam):
    x, m, n, mu = mp.mpf(x), mp.mpf(m), mp.mpf(n), mp.mpf(lam) / 2
    y = m * x / (n + m * x)
    b = n / 2
    if mu == 0:
        return mp.log(beta_tail(y, m / 2, b)), mp.log(beta_tail(1 - y, b, m / 2))
    sd = mp.sqrt(mu)
    j0, j1 = 0, int(mu + 25 * sd + 60)
    lw = lambda j: j * mp.log(mu) - mu - mp.loggamma(j + 1)
    a = lambda j: m / 2 + j
    T = {j0: mp.exp(a(j0) * mp.log(y) + b * mp.log(1 - y) - mp.log(a(j0)) -
                    (mp.loggamma(a(j0)) + mp.loggamma(b) - mp.loggamma(a(j0) + b)))}
    for j in range(j0, j1):
        T[j + 1] = T[j] * y * (a(j) + b) / (a(j) + 1)
    J = beta_tail(1 - y, b, a(j0))
    sdf = 0
    for j in range(j0, j1 + 1):
        sdf += mp.exp(lw(j)) * J
        J += T[j]
    I = beta_tail(y, a(j1), b)
    cdf = 0
    for j in range(j1, j0 - 1, -1):
        cdf += mp.exp(lw(j)) * I
        if j > j0:
            I += T[j - 1]
    return mp.log(cdf), mp.log(sdf)


def f():
    from scipy import stats
    rows, qrows = [], []
    for m in [1, 4, 30]:
        for n in [2.5, 10, 200]:
            for lam in [0, 0.7, 20, 499, 600]:
                xs = set()
                for p in [1e-9, 0.01, 0.5, 0.99, 1 - 1e-9]:
                    xs.add(float(stats.ncf.ppf(p, m, n, lam)) if lam > 0 else
                           float(stats.f.ppf(p, m, n)))
                med = float(stats.ncf.ppf(0.5, m, n, lam)) if lam > 0 else float(stats.f.ppf(0.5, m, n))
                xs |= {med * 1e-12, med * 1e3, med * 1e6}  # far into both tails
                for x in sorted(xs):
                    if not (x > 0):
                        continue
                    lc, ls = ncf_logs(x, m, n, lam)
                    rows.append((x, m, n, lam, lc, ls))
                for p in [1e-6, 0.1, 0.5, 0.9, 0.9999]:
                    qrows.append((p, m, n, lam, float(stats.ncf.ppf(p, m, n, lam)) if lam > 0
                                  else float(stats.f.ppf(p, m, n))))
    write("fdist", ["x", "m", "n", "lam", "logcdf", "logsdf"], rows)
    write("fdist_quantile", ["p", "m", "n", "lam", "x"], qrows)


# Noncentral t: QUADPACK over s = log u of the chi-square mixture, each integrand scaled by its
# peak so that tails far below the double range keep their relative accuracy ----------------------
def nct_log_integral(logg):
    from scipy import integrate
    grid = np.linspace(-120.0, 12.0, 2641)
    vals = np.array([logg(x) for x in grid])
    k = int(np.argmax(vals))
    peak, top = grid[k], vals[k]
    pts = [peak + d for d in (-40, -20, -10, -5, -2, -1, -0.5, 0, 0.5, 1, 2, 5, 10)]
    f = lambda x: math.exp(logg(x) - top)
    total = 0.0
    edges = [-160.0] + sorted(pts) + [16.0]
    for a, b in zip(edges[:-1], edges[1:]):
        v, _ = integrate.quad(f, a, b, epsabs=1e-17, epsrel=2e-14, limit=400)
        total += v
    return top + math.log(total)


def nct_logs(t, nu, d):
    from scipy.special import gammaln, log_ndtr
    if t == 0 or d == 0:
        with mp.workdps(60):
            T, NU, D = mp.mpf(t), mp.mpf(nu), mp.mpf(d)
            if t == 0:
                return (mp.log(mp.ncdf(-D)), mp.log(mp.ncdf(D)),
                        -D * D / 2 + mp.loggamma((NU + 1) / 2) - mp.loggamma(NU / 2) -
                        mp.log(mp.pi * NU) / 2)
            half = beta_tail(NU / (NU + T * T), NU / 2, mp.mpf(1) / 2) / 2
            lpdf = (mp.loggamma((NU + 1) / 2) - mp.loggamma(NU / 2) - mp.log(mp.pi * NU) / 2 -
                    (NU + 1) / 2 * mp.log1p(T * T / NU))
            lo, hi = (half, 1 - half) if t < 0 else (1 - half, half)
            return mp.log(lo), mp.log(hi), lpdf
    # chi-square(nu) density of u = e^x times du = e^x dx
    lchi = lambda x: (nu / 2) * x - math.exp(x) / 2 - (nu / 2) * math.log(2) - gammaln(nu / 2)
    w = lambda x: t * math.sqrt(math.exp(x) / nu) - d
    lc = nct_log_integral(lambda x: float(log_ndtr(w(x))) + lchi(x))
    ls = nct_log_integral(lambda x: float(log_ndtr(-w(x))) + lchi(x))
    lp = nct_log_integral(lambda x: -w(x) ** 2 / 2 - 0.5 * math.log(2 * math.pi) +
                          0.5 * (x - math.log(nu)) + lchi(x))
    return lc, ls, lp


def t():
    from scipy import stats
    rows, qrows = [], []
    for nu in [1, 3, 12, 80]:
        for d in [0, 0.5, -1.5, 4, 21, -25]:
            xs = set([0.0, -300.0, 60.0, 400.0])
            for p in [1e-8, 0.01, 0.5, 0.99, 1 - 1e-8]:
                xs.add(float(stats.nct.ppf(p, nu, d)) if d != 0 else float(stats.t.ppf(p, nu)))
            for x in sorted(xs):
                if x != x or abs(x) > 1e6:
                    continue
                rows.append((x, nu, d) + nct_logs(x, nu, d))
            for p in [1e-4, 0.03, 0.5, 0.9, 0.999]:
                qrows.append((p, nu, d, float(stats.nct.ppf(p, nu, d)) if d != 0 else
                              float(stats.t.ppf(p, nu))))
    write("tdist", ["x", "nu", "d", "logcdf", "logsdf", "logpdf"], rows)
    write("tdist_quantile", ["p", "nu", "d", "x"], qrows)


# Sample percentiles: definitions 1 to 5 against NumPy's quantile methods -------------------------
def sample(n):
    return sorted(((i * 7919 + 13) % 101) / 7.0 for i in range(n))


def quant():
    methods = {1: "interpolated_inverted_cdf", 2: "closest_observation", 3: "inverted_cdf",
               4: "weibull", 5: "averaged_inverted_cdf"}
    rows = []
    for n in [1, 2, 3, 5, 10, 11, 37, 200]:
        x = np.array(sample(n))
        for p in [0.001, 0.01, 0.05, 0.1, 0.25, 0.3, 0.35, 0.5, 0.55, 0.75, 0.9, 0.95, 0.99, 0.999]:
            for d, m in methods.items():
                if d == 2:
                    # NumPy 1.24's closest_observation rounds n p - 1 to even, one place off the
                    # nearest-even order statistic of Hyndman and Fan's type 3 (R's quantile
                    # type 3), which is formed here directly: j = floor(n p - 1/2), the j-th
                    # value when n p - 1/2 is whole and j even, else the (j + 1)-th.
                    j = math.floor(n * p - 0.5)
                    g = n * p - 0.5 - j
                    k = j if (g == 0 and j % 2 == 0) else j + 1
                    rows.append((d, n, p, float(x[min(max(k, 1), n) - 1])))
                    continue
                rows.append((d, n, p, float(np.quantile(x, p, method=m))))
    write("percentile", ["def", "n", "p", "value"], rows)


# Matrices: NumPy on random well- and ill-conditioned cases --------------------------------------
def packed(M):
    n = M.shape[0]
    return [M[i, j] for i in range(n) for j in range(i + 1)]


def matrix():
    rng = np.random.default_rng(20261216)
    rows = []
    for case, (n, m, cond) in enumerate([(1, 3, 1.0), (4, 3, 10.0), (7, 5, 1e3), (9, 4, 1e10)]):
        Q, _ = np.linalg.qr(rng.standard_normal((n, n)))
        ev = np.geomspace(1.0, 1.0 / cond, n)
        A = Q @ np.diag(ev) @ Q.T            # symmetric positive definite, condition cond
        A = (A + A.T) / 2
        B = rng.standard_normal((n, n)); B = B + B.T
        Lr = np.tril(rng.standard_normal((n, n))) + 3 * np.eye(n)
        R = rng.standard_normal((m, n))       # m x n
        X = rng.standard_normal((n, m))       # n x m
        x = rng.standard_normal(n); y = rng.standard_normal(n)
        U = Lr.T
        C = np.linalg.cholesky(A)
        b = rng.standard_normal(n)
        arrays = {
            1: packed(A), 2: packed(B), 3: packed(Lr), 4: R.ravel(), 5: X.ravel(), 6: x, 7: y,
            8: (R @ U).ravel(),                       # zmxru
            9: packed(Lr @ B @ Lr.T),                 # zmxlsu
            10: packed(Lr.T @ B @ Lr),                # zmxusl
            11: packed(A @ B @ A),                    # zmxsss
            12: packed(Lr @ Lr.T),                    # zmxllt
            13: packed(Lr.T @ Lr),                    # zmxltl
            14: packed(X.T @ B @ X),                  # zmxrts
            15: packed(R @ B @ R.T),                  # zmxrsr
            16: (A @ B).ravel(),                      # zmxss
            17: packed(A @ B + B @ A),                # zmxss1
            18: (B @ Lr).ravel(),                     # zmxsl
            19: (Lr @ X).ravel(),                     # zmxlr
            20: (R @ Lr).ravel(),                     # zmxrl
            21: [x @ B @ y, x @ B @ x, np.trace(X.T @ B @ X), np.trace(A @ B), np.trace(B)],
            22: packed(C),                             # zchol
            23: packed(np.linalg.inv(Lr)),            # zinvlo
            24: b, 25: np.linalg.solve(A, b),         # zcgrad
            26: packed(A + 2.5 * np.outer(x, x)),     # zmxscp
            27: (B @ X).ravel(),                      # zmxsr
            28: (R @ B).ravel(),                      # zmxrs
            29: packed(A @ A),                         # zmxs2
            30: packed(X.T @ X), 31: packed(R.T @ R),  # zmxrtr (n x m), zmxrrt
        }
        for k, v in arrays.items():
            for i, val in enumerate(v):
                rows.append((case, n, m, cond, k, i, float(val)))
    write("matrix", ["case", "n", "m", "cond", "id", "i", "v"], rows)


# Far edges: the beta density at very large shapes, the noncentral chi-square's upper tail far
# below the double's epsilon.  kind 1: zibeta's density at (x, a, b); kind 2: zplbcnc's upper tail
# at (x, df, ncp), with its CDF.
def edges():
    rows = []
    for x, a, b in [(0.5, 4e15, 4e15), (0.5 + 1e-8, 4e15, 4e15), (0.5 - 3e-9, 4e15, 4e15),
                    (0.25, 1e12, 3e12), (0.4999, 1e6, 1e6), (0.3, 2e5, 5e5), (2e-6, 3, 1e6)]:
        xm, am, bm = mp.mpf(x), mp.mpf(a), mp.mpf(b)
        ld = (am - 1) * mp.log(xm) + (bm - 1) * mp.log1p(-xm) - (mp.loggamma(am) + mp.loggamma(bm) -
                                                                mp.loggamma(am + bm))
        rows.append((1, x, a, b, mp.exp(ld), 0))
    for x, k, lam in [(700, 2, 1), (300, 3, 5), (1000, 10, 20), (200, 1, 0.5)]:
        sdf = ncx2_upper(x, k, lam)
        rows.append((2, x, k, lam, sdf, 1 - sdf))
    write("edges", ["kind", "x", "p1", "p2", "value", "other"], rows)


def ncx2_upper(x, k, lam):
    """P(X > x) = sum_j Pois(j; lam/2) Q(k/2 + j, x/2), summed until the terms stop mattering."""
    x2, a, mu = mp.mpf(x) / 2, mp.mpf(k) / 2, mp.mpf(lam) / 2
    total, j = mp.mpf(0), 0
    while True:
        w = mp.exp(-mu + j * mp.log(mu) - mp.loggamma(j + 1))
        term = w * mp.gammainc(a + j, x2, mp.inf, regularized=True)
        total += term
        if j > mu and term < total * mp.mpf(10) ** -40:
            return total
        j += 1


if __name__ == "__main__":
    which = sys.argv[1:] or ["special", "normal", "gamma", "beta", "bessel", "chi", "f", "t",
                             "quant", "matrix", "edges"]
    for name in which:
        globals()[name]()
