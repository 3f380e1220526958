"""Scored and fit-statistics data sets of the regression step (SCORE OUT= and OUTFIT=) against
independent computations: least squares and the binary logit refitted with numpy (predictions,
residuals, leverage, standardised and studentised residuals, delta-method limits, fit statistics),
the exact misclassification limits with SciPy's beta quantiles, the limits of the average squared
error with its chi-square quantiles, and the generalised-logit and cumulative posteriors refitted
by Newton's method, and at R's estimates against predict() of ordinal::clm and VGAM::vglm (stored
by tools/refdata/make_qjr_clm_vglm_ref.R).  The likelihood models start from INEST= at the refitted
optimum, so that their posteriors can be compared to 1e-10.  Also: a class target fitted by least
squares (rounded levels, misclassification), and the limits of posteriors adjusted to decision
priors.  Run: /usr/bin/python3 tools/refdata/qjrscore_check.py
path/to/vek.  Exit 77 when numpy, scipy or pandas is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
    from scipy import optimize, special, stats
except ImportError:
    sys.exit(77)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "examples", "data")
failures = []


def close(what, got, want, tol):
    got, want = np.asarray(got, float), np.asarray(want, float)
    bad = ~((np.isnan(got) & np.isnan(want)) | (np.abs(got - want) <= tol * np.maximum(1.0, np.abs(want))))
    if bad.any():
        i = int(np.argmax(bad))
        failures.append(f"{what}: row {i}: {got.ravel()[i]!r} against {want.ravel()[i]!r} ({int(bad.sum())} rows)")


def run(vek, work, program):
    path = os.path.join(work, "run.vek")
    with open(path, "w") as f:
        f.write(program)
    p = subprocess.run([vek, path], capture_output=True, text=True, cwd=ROOT, timeout=250)
    if p.returncode != 0:
        print(p.stderr)
        failures.append(f"vek ended with {p.returncode}")
    return p


def leastSquares(work):
    """Iris: sepal_length on petal_length and petal_width, scored on the training data and on a
    separate copy of diabetes-sized data (the training rows four times, 600 rows) for the limits of
    the average squared error."""
    iris = pd.read_csv(os.path.join(DATA, "iris.csv"))
    tr = pd.read_csv(os.path.join(work, "ls_train.csv"))
    te = pd.read_csv(os.path.join(work, "ls_test.csv"))
    fit = pd.read_csv(os.path.join(work, "ls_fit.csv"))
    tfit = pd.read_csv(os.path.join(work, "ls_tfit.csv"))
    X = np.column_stack([np.ones(len(iris)), iris.petal_length, iris.petal_width])
    y = iris.sepal_length.to_numpy()
    XtXi = np.linalg.inv(X.T @ X)
    b = XtXi @ X.T @ y
    p = X @ b
    r = y - p
    h = np.einsum("ij,jk,ik->i", X, XtXi, X)
    n, k = X.shape
    sse = float(r @ r)
    s2 = sse / (n - k)
    rs = r / np.sqrt(s2 * (1 - h))
    rt = rs * np.sqrt((n - k - 1) / (n - k - rs ** 2))
    close("least squares P_", tr.P_sepal_length, p, 1e-10)
    close("least squares R_", tr.R_sepal_length, r, 1e-9)
    close("least squares E_", tr.E_sepal_length, r ** 2, 1e-9)
    close("least squares RS_ (rstandard)", tr.RS_sepal_length, rs, 1e-8)
    close("least squares RT_ (rstudent)", tr.RT_sepal_length, rt, 1e-8)
    ase = sse / n
    mse = sse / (n - k)
    want = {"_ASE_": ase, "_MSE_": mse, "_FPE_": mse * (n + k) / n, "_AIC_": n * np.log(ase) + 2 * k,
            "_SBC_": n * np.log(ase) + k * np.log(n), "_DFE_": n - k, "_NOBS_": n, "_SSE_": sse,
            "_MAX_": np.abs(r).max()}
    for name, v in want.items():
        close("least squares " + name, fit[name], [v], 1e-10)
    # The separate data: the scoring form of the standardised residuals and the error limits.
    Xt = np.vstack([X] * 4)
    yt = np.concatenate([y] * 4)
    pt = Xt @ b
    rt_ = yt - pt
    ht = np.einsum("ij,jk,ik->i", Xt, XtXi, Xt)
    close("separate P_", te.P_sepal_length, pt, 1e-10)
    close("separate RS_", te.RS_sepal_length, rt_ / np.sqrt(s2 * (1 + ht)), 1e-8)
    e = rt_ ** 2
    N = len(e)
    mu, m2, m3 = e.mean(), (e ** 2).mean(), (e ** 3).mean()
    v = m2 - mu ** 2
    g = (m3 - 3 * m2 * mu + 2 * mu ** 3) / v ** 1.5
    shape = mu ** 2 / v
    if g > 0:
        shape = min(shape, 4 / g ** 2)
    nu, c = 2 * shape * N, (mu / shape) * 0.5 / N
    close("_TASE_", tfit._TASE_, [mu], 1e-10)
    close("_TASEL_", tfit._TASEL_, [stats.chi2.ppf(0.025, nu) * c], 1e-8)
    close("_TASEU_", tfit._TASEU_, [stats.chi2.ppf(0.975, nu) * c], 1e-8)


def logitOptimum(train, cols):
    """The binary logit's estimates for level 0 by Newton's method to machine precision."""
    ok = train[cols].notna().all(axis=1)
    X = np.column_stack([np.ones(ok.sum())] + [train.loc[ok, c] for c in cols])
    y0 = (train.loc[ok, "bad"] == 0).to_numpy(float)
    b = np.zeros(X.shape[1])
    for _ in range(100):
        p = 1 / (1 + np.exp(-(X @ b)))
        step = np.linalg.solve(X.T @ (X * (p * (1 - p))[:, None]), X.T @ (y0 - p))
        b += step
        if np.abs(step).max() < 1e-14 * (1 + np.abs(b).max()):
            break
    p = 1 / (1 + np.exp(-(X @ b)))
    return b, np.linalg.inv(X.T @ (X * (p * (1 - p))[:, None])), ok


def glogitOptimum():
    """The generalised logit of diabetes' three progression levels on bmi and bp (the last level the
    reference) by Newton's method: a 2 x 3 block of intercepts and slopes, and the posteriors."""
    d = pd.read_csv(os.path.join(ROOT, "tests", "data", "qjr_diab3.csv"))
    X = np.column_stack([np.ones(len(d)), d.bmi, d.bp])
    y = d.prog3.to_numpy() - 1
    K, p = 3, X.shape[1]
    B = np.zeros((K - 1, p))

    def posteriors(B):
        E = np.column_stack([X @ B.T, np.zeros(len(d))])
        E -= E.max(axis=1, keepdims=True)
        P = np.exp(E)
        return P / P.sum(axis=1, keepdims=True)

    for _ in range(100):
        P = posteriors(B)
        g = np.concatenate([X.T @ ((y == k) - P[:, k]) for k in range(K - 1)])
        H = np.zeros(((K - 1) * p, (K - 1) * p))
        for a in range(K - 1):
            for c in range(K - 1):
                H[a * p:(a + 1) * p, c * p:(c + 1) * p] = X.T @ (X * (P[:, a] * ((a == c) - P[:, c]))[:, None])
        step = np.linalg.solve(H, g)
        B += step.reshape(K - 1, p)
        if np.abs(step).max() < 1e-14 * (1 + np.abs(B).max()):
            break
    # The covariance in the order of the estimates: for each column, the slopes of both levels.
    order = [k * p + j for j in range(p) for k in range(K - 1)]
    glogitOptimum.cov = np.linalg.inv(H)[np.ix_(order, order)]
    glogitOptimum.X = X
    return B, posteriors(B)


def binaryLogit(work):
    """Credit: bad on age, income and debt, fitted on the first 400 rows, scored on them and on
    the other 200 (validation)."""
    credit = pd.read_csv(os.path.join(DATA, "credit.csv"))
    train, valid = credit.iloc[:400], credit.iloc[400:]
    tr = pd.read_csv(os.path.join(work, "lg_train.csv"))
    va = pd.read_csv(os.path.join(work, "lg_valid.csv"))
    vfit = pd.read_csv(os.path.join(work, "lg_vfit.csv"))
    cols = ["age", "income", "debt"]
    b, V, ok = logitOptimum(train, cols)
    z = stats.norm.ppf(0.975)

    def expected(frame):
        rows = frame[cols].notna().all(axis=1).to_numpy()
        Z = np.column_stack([np.ones(len(frame))] + [frame[c].fillna(0) for c in cols])
        eta = Z @ b
        se = z * np.sqrt(np.einsum("ij,jk,ik->i", Z, V, Z))
        p0 = 1 / (1 + np.exp(-eta))
        lo, hi = 1 / (1 + np.exp(-(eta - se))), 1 / (1 + np.exp(-(eta + se)))
        h = np.einsum("ij,jk,ik->i", Z, V, Z)
        return rows, p0, lo, hi, h

    prior = (train.loc[ok, "bad"] == 0).mean()
    for name, frame, got in (("training", train, tr), ("validation", valid, va)):
        rows, p0, lo, hi, h = expected(frame)
        p0 = np.where(rows, p0, prior)
        close(name + " P_bad0", got.P_bad0, p0, 1e-10)
        close(name + " PLC_bad0", got.PLC_bad0[rows], lo[rows], 1e-8)
        close(name + " PUC_bad0", got.PUC_bad0[rows], hi[rows], 1e-8)
        close(name + " PLC_bad1", got.PLC_bad1[rows], 1 - hi[rows], 1e-8)
        y0f = (frame.bad == 0).to_numpy(float)
        r0 = y0f - p0
        w = p0 * (1 - p0)
        form = 1 - w * h if name == "training" else 1 + w * h
        close(name + " RS_bad0", got.RS_bad0[rows], (r0 / np.sqrt(form))[rows], 1e-7)
        close(name + " R_bad1", got.R_bad1, -r0, 1e-8)
        warn = got._WARN_.fillna("").astype(str).str.startswith("M").to_numpy()
        if (warn != ~rows).any():
            failures.append(name + ": _WARN_ M does not mark the rows with a missing input")
    # Validation statistics: misclassification and its exact limits.
    rows, p0, *_ = expected(valid)
    p0 = np.where(rows, p0, prior)
    pred0 = p0 >= 0.5
    wrong = int(((valid.bad == 0).to_numpy() != pred0).sum())
    N = len(valid)
    lo = stats.beta.ppf(0.025, wrong, N - wrong + 1) if wrong > 0 else 0.0
    hi = stats.beta.ppf(0.975, wrong + 1, N - wrong) if wrong < N else 1.0
    close("_VMISC_", vfit._VMISC_, [wrong / N], 1e-12)
    close("_VNOBS_", vfit._VNOBS_, [N], 0)
    tr_rows, tp0, *_ = expected(train)
    q = np.where(train.bad == 0, np.where(tr_rows, tp0, prior), 1 - np.where(tr_rows, tp0, prior))
    tfit = pd.read_csv(os.path.join(work, "lg_fit.csv"))
    close("_ERR_", tfit._ERR_, [-2 * np.log(q).sum()], 1e-9)
    close("_AIC_", tfit._AIC_, [-2 * np.log(q).sum() + 2 * 4], 1e-9)
    close("_MISC_", tfit._MISC_, [((train.bad == 0).to_numpy() != (np.where(tr_rows, tp0, prior) >= 0.5)).mean()], 1e-12)
    test = pd.read_csv(os.path.join(work, "lg_tfit.csv"))
    close("_TMISL_", test._TMISL_, [lo], 1e-9)
    close("_TMISU_", test._TMISU_, [hi], 1e-9)


def classLeastSquares(work):
    """Diabetes' three progression levels as a class target fitted by least squares: the level
    index (0, 1, 2) on bmi and bp, scored on the training data and again as test data.  The
    predicted level rounds the prediction into 0 .. 2; the fit statistics add the
    misclassification rate and its exact limits."""
    d = pd.read_csv(os.path.join(ROOT, "tests", "data", "qjr_diab3.csv"))
    tr = pd.read_csv(os.path.join(work, "lsc_train.csv"))
    te = pd.read_csv(os.path.join(work, "lsc_test.csv"))
    fit = pd.read_csv(os.path.join(work, "lsc_fit.csv"))
    tfit = pd.read_csv(os.path.join(work, "lsc_tfit.csv"))
    X = np.column_stack([np.ones(len(d)), d.bmi, d.bp])
    y = (d.prog3 - 1).to_numpy(float)
    XtXi = np.linalg.inv(X.T @ X)
    b = XtXi @ X.T @ y
    p = X @ b
    r = y - p
    h = np.einsum("ij,jk,ik->i", X, XtXi, X)
    n, k = X.shape
    s2 = float(r @ r) / (n - k)
    rs = r / np.sqrt(s2 * (1 - h))
    rt = rs * np.sqrt((n - k - 1) / (n - k - rs ** 2))
    level = np.clip(np.trunc(p + 0.5), 0, 2).astype(int)
    for name, got in (("training", tr), ("test", te)):
        close(f"class least squares {name} P_", got.P_prog3, p, 1e-10)
        close(f"class least squares {name} R_", got.R_prog3, r, 1e-9)
        if (got.I_prog3.astype(int).to_numpy() != level + 1).any():
            failures.append(f"class least squares {name}: I_ is not the rounded prediction")
        if (got.U_prog3.astype(int).to_numpy() != level + 1).any():
            failures.append(f"class least squares {name}: U_ is not the rounded prediction")
        if (got.F_prog3.astype(int).to_numpy() != d.prog3.to_numpy()).any():
            failures.append(f"class least squares {name}: F_ is not the observed level")
    close("class least squares RS_ (rstandard)", tr.RS_prog3, rs, 1e-8)
    close("class least squares RT_ (rstudent)", tr.RT_prog3, rt, 1e-8)
    wrong = int((level != y).sum())
    close("class least squares _MISC_", fit._MISC_, [wrong / n], 1e-12)
    est = pd.read_csv(os.path.join(work, "lsc_est.csv"))
    close("class least squares OUTEST= _MISC_", est._MISC_.iloc[:1], [wrong / n], 1e-12)
    close("class least squares OUTEST= estimates", est.loc[est._TYPE_ == "PARMS", ["Intercept", "bmi", "bp"]].iloc[0], b,
          1e-10)
    close("class least squares _ASE_", fit._ASE_, [float(r @ r) / n], 1e-10)
    close("class least squares _TMISC_", tfit._TMISC_, [wrong / n], 1e-12)
    close("class least squares _TMISL_", tfit._TMISL_, [stats.beta.ppf(0.025, wrong, n - wrong + 1)], 1e-9)
    close("class least squares _TMISU_", tfit._TMISU_, [stats.beta.ppf(0.975, wrong + 1, n - wrong)], 1e-9)


def priorLimits(work):
    """Credit's binary logit (at the refitted optimum) with a decision table whose priors (0.5,
    0.5) differ from the training proportions: the scored posteriors are adjusted to the priors,
    and their limits are p' -+ z sqrt(g'Vg) with g the gradient of the adjusted posterior."""
    credit = pd.read_csv(os.path.join(DATA, "credit.csv"))
    train = credit.iloc[:400]
    got = pd.read_csv(os.path.join(work, "lgp_train.csv"))
    cols = ["age", "income", "debt"]
    b, V, ok = logitOptimum(train, cols)
    z = stats.norm.ppf(0.975)
    pi0 = (train.loc[ok, "bad"] == 0).mean()
    r0, r1 = 0.5 / pi0, 0.5 / (1 - pi0)
    rows = ok.to_numpy()
    Z = np.column_stack([np.ones(len(train))] + [train[c].fillna(0) for c in cols])
    p0 = np.where(rows, 1 / (1 + np.exp(-(Z @ b))), pi0)
    S = r0 * p0 + r1 * (1 - p0)
    pa = r0 * p0 / S
    G = (r0 * r1 / S ** 2 * p0 * (1 - p0))[:, None] * Z
    se = z * np.sqrt(np.einsum("ij,jk,ik->i", G, V, G))
    close("prior-adjusted P_bad0", got.P_bad0, pa, 1e-10)
    close("prior-adjusted P_bad1", got.P_bad1, 1 - pa, 1e-10)
    if abs(pa[rows] - p0[rows]).max() < 0.05:
        failures.append("prior-adjusted posteriors: the priors change nothing; the case shows nothing")
    close("prior-adjusted PLC_bad0", got.PLC_bad0[rows], np.maximum(0, pa - se)[rows], 1e-8)
    close("prior-adjusted PUC_bad0", got.PUC_bad0[rows], np.minimum(1, pa + se)[rows], 1e-8)
    close("prior-adjusted PLC_bad1", got.PLC_bad1[rows], np.maximum(0, 1 - pa - se)[rows], 1e-8)
    close("prior-adjusted PUC_bad1", got.PUC_bad1[rows], np.minimum(1, 1 - pa + se)[rows], 1e-8)
    if got.PLC_bad0[~rows].notna().any():
        failures.append("prior-adjusted limits: a row with a missing input has limits")


def glogitPriorLimits(work):
    """The generalised logit of diabetes (at the refitted optimum) with priors (0.2, 0.3, 0.5):
    posteriors adjusted from the training proportions, and the limits from the gradient of the
    adjusted posteriors, c_j grad p_j - p'_j sum_l c_l grad p_l with c = r / sum r p."""
    B, P = glogitOptimum()
    X, V = glogitOptimum.X, glogitOptimum.cov
    d = pd.read_csv(os.path.join(ROOT, "tests", "data", "qjr_diab3.csv"))
    got = pd.read_csv(os.path.join(work, "glp_train.csv"))
    pi = np.array([(d.prog3 == v).mean() for v in (1, 2, 3)])
    r = np.array([0.2, 0.3, 0.5]) / pi
    S = P @ r
    PA = P * r / S[:, None]
    c = r / S[:, None]
    n, p = X.shape
    # grad[i] is rows x parameters: for each column j, the slopes of levels 0 and 1.
    grad = np.zeros((3, n, 2 * p))
    for i in range(3):
        for k in range(2):
            for j in range(p):
                grad[i][:, 2 * j + k] = P[:, i] * ((i == k) - P[:, k]) * X[:, j]
    z = stats.norm.ppf(0.975)
    total = sum(c[:, l][:, None] * grad[l] for l in range(3))
    for i in range(3):
        G = c[:, i][:, None] * grad[i] - PA[:, i][:, None] * total
        se = z * np.sqrt(np.einsum("ij,jk,ik->i", G, V, G))
        close("glogit prior-adjusted P_prog3%d" % (i + 1), got["P_prog3%d" % (i + 1)], PA[:, i], 1e-10)
        close("glogit prior-adjusted PLC_prog3%d" % (i + 1), got["PLC_prog3%d" % (i + 1)], np.maximum(0, PA[:, i] - se), 1e-8)
        close("glogit prior-adjusted PUC_prog3%d" % (i + 1), got["PUC_prog3%d" % (i + 1)], np.minimum(1, PA[:, i] + se), 1e-8)


def readRModels():
    """The estimates and posteriors that R's ordinal::clm and VGAM::vglm gave
    (tools/refdata/make_qjr_clm_vglm_ref.R)."""
    est, rows = {}, []
    with open(os.path.join(ROOT, "tests", "data", "qjr_clm_vglm_ref.txt")) as f:
        for line in f:
            w = line.split()
            if w[0] == "row":
                rows.append([float(v) for v in w[2:]])
            else:
                est[w[0]] = [float(v) for v in w[1:]]
    return est, np.array(rows)


def rModels(work):
    """Posteriors of the cumulative and generalised logits at R's estimates (INEST=) against
    predict() of clm and vglm."""
    _, P = readRModels()
    n = len(P)
    for stem, what, at in (("rc_cum", "clm", 0), ("rc_gl", "vglm", 3)):
        got = pd.read_csv(os.path.join(work, stem + ".csv")).iloc[:n]
        for j in range(3):
            close("%s P_prog3%d" % (what, j + 1), got["P_prog3%d" % (j + 1)], P[:, at + j], 1e-10)


def cumulativeOptimum():
    """The cumulative logit of diabetes' three ordered progression levels on bmi and bp,
    P(level <= j) = F(a_j + b'x), by BFGS and Newton steps with the analytic gradient and a Hessian
    of its central differences."""
    d = pd.read_csv(os.path.join(ROOT, "tests", "data", "qjr_diab3.csv"))
    X = np.column_stack([d.bmi, d.bp])
    y = d.prog3.to_numpy() - 1

    def posteriors(th):
        eta = X @ th[2:]
        c0, c1 = special.expit(th[0] + eta), special.expit(th[1] + eta)
        return np.column_stack([c0, c1 - c0, 1 - c1])

    def nll(th):
        return -np.log(posteriors(th)[np.arange(len(y)), y]).sum()

    def grad(th):
        # d(-log P)/d theta, P = c_y - c_(y-1), c_j = F(a_j + eta), c_-1 = 0 and c_2 = 1.
        eta = X @ th[2:]
        c = [special.expit(th[j] + eta) for j in range(2)]
        f = [cj * (1 - cj) for cj in c]
        P = posteriors(th)[np.arange(len(y)), y]
        up = np.where(y < 2, np.where(y == 0, f[0], f[1]), 0.0)      # density at the upper cut
        lo = np.where(y > 0, np.where(y == 2, f[1], f[0]), 0.0)      # density at the lower cut
        ga = [-(np.where(y == j, up, 0.0) - np.where(y == j + 1, lo, 0.0)) / P for j in range(2)]
        gb = -((up - lo) / P)[:, None] * X
        return np.concatenate([[ga[0].sum(), ga[1].sum()], gb.sum(axis=0)])

    th = optimize.minimize(nll, np.array([-1.0, 1.0, 0.0, 0.0]), jac=grad, method="BFGS", options={"gtol": 1e-9}).x
    n = len(th)
    for _ in range(10):
        H = np.zeros((n, n))
        for i in range(n):
            h = 1e-6 * max(1.0, abs(th[i]))
            e = np.zeros(n)
            e[i] = h
            H[:, i] = (grad(th + e) - grad(th - e)) / (2 * h)
        H = (H + H.T) / 2
        th = th - np.linalg.solve(H, grad(th))
    cumulativeOptimum.cov = np.linalg.inv(H)
    cumulativeOptimum.X = X
    return th, posteriors(th)


def likelihoodModels(work):
    """The generalised logit and the cumulative logit, each started (and left) at its optimum:
    posteriors to 1e-10 and I_ the level of the largest; left to itself each fit stops near, not
    at, the optimum (its convergence criteria): a few parts in a million."""
    B, P = glogitOptimum()
    # Limits of each posterior: p -+ z sqrt(g'Vg), g the posterior's gradient (delta method).
    V, X = glogitOptimum.cov, glogitOptimum.X
    grads = []
    for i in range(3):
        G = np.zeros((len(X), 6))
        for l in range(2):
            f = P[:, i] * ((i == l) - P[:, l])
            for j in range(3):
                G[:, j * 2 + l] = f * X[:, j]
        grads.append(G)
    compare(work, "generalised logit", "gl", P, grads, V)
    th, P = cumulativeOptimum()
    # Limits by the delta method; the covariance comes from differences of the gradient.
    V, X = cumulativeOptimum.cov, cumulativeOptimum.X
    eta = X @ th[2:]
    d0, d1 = special.expit(th[0] + eta), special.expit(th[1] + eta)
    d0, d1 = d0 * (1 - d0), d1 * (1 - d1)
    zero = np.zeros(len(X))
    grads = (np.column_stack([d0, zero, d0[:, None] * X]), np.column_stack([-d0, d1, (d1 - d0)[:, None] * X]),
             np.column_stack([zero, -d1, -d1[:, None] * X]))
    compare(work, "cumulative", "cu", P, grads, V)


def compare(work, what, stem, P, grads, V):
    """Posteriors, limits (p -+ z sqrt(g'Vg) from each posterior's gradient) and predicted levels of
    the fit at the optimum (stem_train) and of the fit left to itself (stem_fit)."""
    z = stats.norm.ppf(0.975)
    at = pd.read_csv(os.path.join(work, stem + "_train.csv"))
    for i, G in enumerate(grads):
        se = z * np.sqrt(np.einsum("ij,jk,ik->i", G, V, G))
        close("%s PLC_prog3%d" % (what, i + 1), at["PLC_prog3%d" % (i + 1)], np.maximum(0, P[:, i] - se), 1e-8)
        close("%s PUC_prog3%d" % (what, i + 1), at["PUC_prog3%d" % (i + 1)], np.minimum(1, P[:, i] + se), 1e-8)
    for table, tol in ((stem + "_train", 1e-10), (stem + "_fit", 5e-6)):
        got = pd.read_csv(os.path.join(work, table + ".csv"))
        for j in range(3):
            close("%s %s P_prog3%d" % (what, table, j + 1), got["P_prog3%d" % (j + 1)], P[:, j], tol)
        if (got.I_prog3.astype(int).to_numpy() - 1 != P.argmax(axis=1)).any():
            failures.append(what + " I_ is not the level of the largest posterior")


def main():
    vek = sys.argv[1]
    work = tempfile.mkdtemp(prefix="qjrscore_")
    try:
        credit = pd.read_csv(os.path.join(DATA, "credit.csv"))
        credit.iloc[:400].to_csv(os.path.join(work, "credit_train.csv"), index=False)
        credit.iloc[400:].to_csv(os.path.join(work, "credit_valid.csv"), index=False)
        b, _, _ = logitOptimum(credit.iloc[:400], ["age", "income", "debt"])
        th, _ = cumulativeOptimum()
        with open(os.path.join(work, "d3c_inest.csv"), "w") as f:
            f.write("_TYPE_,Intercept1,Intercept2,bmi,bp\nPARM," + ",".join(repr(float(v)) for v in th) + "\n")
        B, _ = glogitOptimum()
        with open(os.path.join(work, "d3_inest.csv"), "w") as f:
            f.write("_TYPE_,Intercept_1,Intercept_2,bmi_1,bmi_2,bp_1,bp_2\nPARM," +
                    ",".join(repr(float(v)) for v in B.T.ravel()) + "\n")
        with open(os.path.join(work, "credit_inest.csv"), "w") as f:
            f.write("_TYPE_,Intercept,age,income,debt\nPARM," + ",".join(repr(float(v)) for v in b) + "\n")
        with open(os.path.join(work, "credit_prior.csv"), "w") as f:
            f.write("bad,accept,reject,prior\n1,-10,0,0.5\n0,10,0,0.5\n")
        with open(os.path.join(work, "credit_prior.schema"), "w") as f:
            f.write('vek-schema 1\ntable label "" type "PROFIT"\ncolumn "bad" num 8\ncolumn "accept" num 8\n'
                    'column "reject" num 8\ncolumn "prior" num 8\n')
        with open(os.path.join(work, "d3_prior.csv"), "w") as f:
            f.write("prog3,a,b,prior\n1,1,0,0.2\n2,0,1,0.3\n3,1,1,0.5\n")
        with open(os.path.join(work, "d3_prior.schema"), "w") as f:
            f.write('vek-schema 1\ntable label "" type "PROFIT"\ncolumn "prog3" num 8\ncolumn "a" num 8\n'
                    'column "b" num 8\ncolumn "prior" num 8\n')
        rest, _ = readRModels()
        with open(os.path.join(work, "rc_cum_inest.csv"), "w") as f:
            f.write("_TYPE_,Intercept1,Intercept2,bmi,bp\nPARM," + ",".join(repr(v) for v in rest["cumulative"]) + "\n")
        with open(os.path.join(work, "rc_gl_inest.csv"), "w") as f:
            f.write("_TYPE_,Intercept_1,Intercept_2,bmi_1,bmi_2,bp_1,bp_2\nPARM," +
                    ",".join(repr(v) for v in rest["glogit"]) + "\n")
        shutil.copy(os.path.join(DATA, "credit.schema"), os.path.join(work, "credit_train.schema"))
        shutil.copy(os.path.join(DATA, "credit.schema"), os.path.join(work, "credit_valid.schema"))
        iris = pd.read_csv(os.path.join(DATA, "iris.csv"))
        pd.concat([iris] * 4).to_csv(os.path.join(work, "iris4.csv"), index=False)
        program = f"""
libname ex '{DATA}';
libname td '{os.path.join(ROOT, "tests", "data")}';
libname w '{work}';
proc qjdb data=ex.iris catalog=work.ic; class species; var sepal_length sepal_width petal_length petal_width; target sepal_length; run;
proc qjreg data=ex.iris qjdbcat=work.ic noprint; model sepal_length = petal_length petal_width;
  score out=w.ls_train outfit=w.ls_fit addres;
  score data=w.iris4 out=w.ls_test outfit=w.ls_tfit addres; run;
proc qjdb data=w.credit_train catalog=work.cc; class bad; var age income debt; target bad; run;
proc qjreg data=w.credit_train qjdbcat=work.cc validata=w.credit_valid inest=w.credit_inest noprint; class bad; model bad = age income debt;
  score data=w.credit_train out=w.lg_train outfit=w.lg_fit addres clp;
  score data=w.credit_valid out=w.lg_valid outfit=w.lg_vfit addres clp;
  score data=w.credit_valid role=test outfit=w.lg_tfit; run;
proc qjreg data=w.credit_train qjdbcat=work.cc inest=w.credit_inest noprint; class bad; model bad = age income debt;
  decision decdata=w.credit_prior decvars=accept reject priorvar=prior;
  score data=w.credit_train out=w.lgp_train clp; run;
proc qjdb data=td.qjr_diab3 catalog=work.dc; class prog3; var bmi bp; target prog3; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint inest=w.rc_cum_inest; class prog3; model prog3 = bmi bp;
  score out=w.rc_cum; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint inest=w.rc_gl_inest; class prog3; model prog3 = bmi bp / link=mlogit;
  score out=w.rc_gl; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint outest=w.lsc_est; class prog3; model prog3 = bmi bp / error=normal;
  score out=w.lsc_train outfit=w.lsc_fit addres;
  score data=td.qjr_diab3 role=test out=w.lsc_test outfit=w.lsc_tfit; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint inest=w.d3_inest; class prog3; model prog3 = bmi bp / link=mlogit;
  score out=w.gl_train clp; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint; class prog3; model prog3 = bmi bp / link=mlogit;
  score out=w.gl_fit; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint inest=w.d3_inest; class prog3; model prog3 = bmi bp / link=mlogit;
  decision decdata=w.d3_prior decvars=a b priorvar=prior;
  score out=w.glp_train clp; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint inest=w.d3c_inest; class prog3; model prog3 = bmi bp;
  score out=w.cu_train clp; run;
proc qjreg data=td.qjr_diab3 qjdbcat=work.dc noprint; class prog3; model prog3 = bmi bp;
  score out=w.cu_fit; run;
"""
        run(vek, work, program)
        for part in (leastSquares, binaryLogit, likelihoodModels, classLeastSquares, priorLimits, glogitPriorLimits, rModels):
            try:
                part(work)
            except Exception as e:  # a missing table or column is a failure of the run
                failures.append(f"{part.__name__}: {type(e).__name__}: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED", f)
    print("qjrscore_check:", "failed" if failures else "ok")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
