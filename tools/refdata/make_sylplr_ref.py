#!/usr/bin/python3
"""Reference values for the selection of the penalised-regression model (syl/engine/sylplr_test.cpp,
fixture syl/engine/testdata/sylplr_ref.h).

Data: 160 rows with three interval inputs x1, x2, x3, a nominal input z (levels A, B, C) and a
binary target y drawn from a logistic model with an x1*x2 interaction.

An independent bake-off: every candidate model is fitted by maximising
    loglik(beta) - (lambda / 2) * sum_{j >= 1} beta_j^2
with scipy.optimize (trust-exact, analytic gradient and Hessian); its effective degrees of freedom
are the trace of W^1/2 X (X'WX + lambda D)^-1 X' W^1/2 (numpy), and its criterion is
deviance + df * ln(n).  Design: an intercept, an interval input's value, one column per level of a
nominal input, an interaction as the outer product of its members' columns (first member slowest).

Selection (the same rules as the engine, written again here): forward rounds add the term with the
smallest criterion (pairs of a main effect P with an input c, c not a main effect or a main effect
numbered above P, a pair never offered twice; then every input not yet a main effect), without a
test of improvement, until the term budget (5) is full; the partner of a winning pair that is not a
main effect yet is added at once in a round of its own.  Backward rounds leave out one term (main
effects that are not members of an interaction, last first, then interactions, last first), take
the largest criterion, and keep the winner as the model only when its criterion is not above that of
the model that entered the backward pass.  Strict comparisons: ties keep the earlier candidate.

Run: /usr/bin/python3 tools/refdata/make_sylplr_ref.py > syl/engine/testdata/sylplr_ref.h
"""
import numpy as np
from scipy.optimize import minimize

rng = np.random.RandomState(20261218)
n = 160
x1 = np.round(rng.normal(0.0, 1.0, n), 3)
x2 = np.round(rng.uniform(-2.0, 2.0, n), 3)
x3 = np.round(rng.normal(0.0, 1.0, n), 3)
zi = rng.randint(0, 3, n)
z = np.array(["A", "B", "C"])[zi]
eta_true = -0.4 + 1.2 * x1 - 0.8 * x2 + np.array([0.0, 0.9, -0.6])[zi] + 0.9 * x1 * x2
y = (rng.uniform(size=n) < 1.0 / (1.0 + np.exp(-eta_true))).astype(float)
# A second target unrelated to the inputs: the forward pass still fills the budget, and the backward
# pass then drops terms.
noise = (rng.uniform(size=n) < 0.4).astype(float)
target = y

INPUTS = ["x1", "x2", "x3", "z"]  # in the order of their variable numbers
COLS = {"x1": x1[:, None], "x2": x2[:, None], "x3": x3[:, None],
        "z": np.column_stack([(zi == k).astype(float) for k in range(3)])}
TERMS = 5


def design(mains, iacts):
    blocks = [np.ones((n, 1))]
    blocks += [COLS[v] for v in mains]
    for a, b in iacts:
        A, B = COLS[a], COLS[b]
        blocks.append(np.einsum("ni,nj->nij", A, B).reshape(n, -1))
    return np.column_stack(blocks)


def fit(mains, iacts, lam):
    X = design(mains, iacts)
    B = X.shape[1]
    D = np.eye(B)
    D[0, 0] = 0.0

    y = target

    def f(b):
        e = X @ b
        return -(np.sum(y * e - np.logaddexp(0.0, e)) - 0.5 * lam * b @ D @ b)

    def g(b):
        p = 1.0 / (1.0 + np.exp(-(X @ b)))
        return -(X.T @ (y - p) - lam * D @ b)

    def h(b):
        p = 1.0 / (1.0 + np.exp(-(X @ b)))
        return X.T @ (X * (p * (1.0 - p))[:, None]) + lam * D

    y = target
    r = minimize(f, np.zeros(B), jac=g, hess=h, method="trust-exact", options={"gtol": 1e-12})
    b = r.x
    p = 1.0 / (1.0 + np.exp(-(X @ b)))
    dev = -2.0 * np.sum(np.log(np.where(y == 0.0, 1.0 - p, p)))
    w = p * (1.0 - p)
    Xw = X * np.sqrt(w)[:, None]
    df = np.trace(Xw @ np.linalg.solve(X.T @ (X * w[:, None]) + lam * D, Xw.T))
    return {"beta": b, "dev": dev, "df": df, "sbc": dev + np.log(n) * df, "mains": list(mains),
            "iacts": [tuple(t) for t in iacts]}


def bakeoff(cands, lam, minimise):
    best, won = (np.inf if minimise else -1.3407807929943e154), None
    for mains, iacts, term in cands:
        m = fit(mains, iacts, lam)
        if (m["sbc"] < best) if minimise else (m["sbc"] > best):
            best, won = m["sbc"], (m, term)
    return won


def without(terms, i):
    """The list without entry i: the last entry takes its place (as the engine lays it out)."""
    rest = list(terms)
    rest[i], rest[-1] = rest[-1], rest[i]
    return rest[:-1]


def select(lam, pairs):
    num = {v: i for i, v in enumerate(INPUTS)}
    budget = TERMS if pairs else min(TERMS, len(INPUTS))
    model, pending, main_flag = None, None, set()
    while True:
        mains = model["mains"] if model else []
        iacts = model["iacts"] if model else []
        if len(mains) + len(iacts) + 1 > budget:
            break
        cands = []
        if pending is not None:
            cands.append((mains + [pending], iacts, ("m", pending)))
        else:
            if pairs and mains:
                for P in mains:
                    for c in INPUTS:
                        if c in main_flag and num[c] <= num[P]:
                            continue
                        if any(set(t) <= {P, c} for t in iacts):
                            continue
                        cands.append((mains, iacts + [(P, c)], ("i", P, c)))
            for v in INPUTS:
                if v not in main_flag:
                    cands.append((mains + [v], iacts, ("m", v)))
        if not cands:
            break
        won = bakeoff(cands, lam, True)
        if won is None:
            break
        model, term = won
        pending = None
        if term[0] == "m":
            main_flag.add(term[1])
        else:
            for v in term[1:]:
                if v not in main_flag:
                    pending = v
                    break
    entered = model["sbc"]
    mains, iacts = list(model["mains"]), list(model["iacts"])
    while len(mains) + len(iacts) > 1:
        cands = []
        for i in range(len(mains) - 1, -1, -1):
            if pairs and any(mains[i] in t for t in iacts):
                continue
            cands.append((without(mains, i), iacts, ("m", mains[i])))
        for k in range(len(iacts) - 1, -1, -1):
            i2 = list(iacts)
            i2[k], i2[-1] = i2[-1], i2[k]
            cands.append((mains, i2[:-1], ("i",) + iacts[k]))
        if not cands:
            break
        won = bakeoff(cands, lam, False)
        if won is None:
            break
        m, term = won
        if term[0] == "m":
            idx = mains.index(term[1])
            mains[idx] = mains[-1]
            mains.pop()
        else:
            idx = iacts.index(term[1:])
            iacts[idx] = iacts[-1]
            iacts.pop()
        if not (m["sbc"] > entered):
            model = m
    return model


def importances(model, lam):
    D = model["dev"]
    imp = {}
    for i in range(len(model["mains"]) - 1, -1, -1):
        v = model["mains"][i]
        imp[v] = max(0.0, fit(without(model["mains"], i), model["iacts"], lam)["dev"] - D)
    top = max(imp.values())
    return sorted(((v, s / top) for v, s in imp.items()), key=lambda t: -t[1])


def terms_text(model):
    return " ".join(model["mains"] + ["%s*%s" % t for t in model["iacts"]])


grid = [10.0 ** e for e in (-3, -2, -1, 0, 1)]
cv = []
best, best_value = np.finfo(float).max, None
for lam in grid:
    m = select(lam, True)
    cv.append((lam, m["sbc"], terms_text(m)))
    if m["sbc"] < 0.9999 * best:
        best, best_value = m["sbc"], lam

final = select(best_value, True)
mains_only = select(best_value, False)
imp = importances(final, best_value)
target = noise
noise_model = select(0.1, True)
target = y


def arr(fmt, v):
    return ", ".join(fmt % t for t in v)


print("// Generated by tools/refdata/make_sylplr_ref.py (an independent bake-off over SciPy penalised fits).")
print("#pragma once")
print("namespace sylplrref {")
print("inline constexpr int kRows = %d;" % n)
rows = "y,x1,x2,x3,z,noise\\n" + "".join(
    "%d,%.3f,%.3f,%.3f,%s,%d\\n" % (y[i], x1[i], x2[i], x3[i], z[i], noise[i]) for i in range(n))
print('inline const char *const kTable = "%s";' % rows)
print("// CVLAMBDA LOGMINMAX -3 1 (five values, interactions allowed): penalty, criterion of the model chosen.")
print("inline const double kCvLambda[] = {%s};" % arr("%.17g", [t[0] for t in cv]))
print("inline const double kCvCriterion[] = {%s};" % arr("%.17g", [t[1] for t in cv]))
print("inline const char *const kCvTerms[] = {%s};" % arr('"%s"', [t[2] for t in cv]))
print("inline constexpr double kBestLambda = %.17g;" % best_value)
print("// The model chosen at the best penalty: its terms in the order of its design columns.")
print('inline const char *const kFinalTerms = "%s";' % terms_text(final))
print("inline const double kFinalBeta[] = {%s};" % arr("%.17g", final["beta"]))
print("inline constexpr double kFinalDeviance = %.17g;" % final["dev"])
print("inline constexpr double kFinalDf = %.17g;" % final["df"])
print("inline constexpr double kFinalCriterion = %.17g;" % final["sbc"])
print("// Without interactions (PLRNWAY=1) at the same penalty.")
print('inline const char *const kMainsOnlyTerms = "%s";' % terms_text(mains_only))
print("inline constexpr double kMainsOnlyCriterion = %.17g;" % mains_only["sbc"])
print("// The target noise at the penalty 0.1: the model the backward pass leaves.")
print('inline const char *const kNoiseTerms = "%s";' % terms_text(noise_model))
print("inline constexpr double kNoiseCriterion = %.17g;" % noise_model["sbc"])
print("// Importance of the final model's main effects (deviance without the input less the model's),")
print("// scaled to a largest value of 1, in decreasing order.")
print('inline const char *const kImportanceNames = "%s";' % " ".join(v for v, _ in imp))
print("inline const double kImportance[] = {%s};" % arr("%.17g", [s for _, s in imp]))
print("}  // namespace sylplrref")
