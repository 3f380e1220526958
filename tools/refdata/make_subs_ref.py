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


if __name__ == "__main__":
    which = sys.argv[1:] or ["special", "normal", "gamma", "beta", "bessel", "chi", "f", "t",
                             "quant"]
    for name in which:
        globals()[name]()
