#!/usr/bin/python3
"""Checks the stored TRAINGLM references of tools/refdata/glm_leaves.R against a second, independent
fit: statsmodels' Logit (Newton, tolerance 1e-14) of the event on the same leaf designs
(syl/tasks/testdata/glm_<case>_design.csv).  The coefficients (intercept first) must equal R's within
1e-6 relative or 1e-8 absolute, the fitted probabilities within 1e-8 and the deviance within 1e-9
relative: the tolerances sylglm_test.cpp holds our fit to.  A design whose columns are linearly
dependent (the base leaves hold no rows) is fitted on the columns R keeps (a pivoted QR in the same
column order) and compared on probabilities and deviance only, as the test does.
Run: /usr/bin/python3 tools/refdata/glm_leaves_statsmodels.py   (exit status 0 when every case agrees)
"""
import os
import sys

import numpy as np
import pandas as pd
import statsmodels.api as sm

DIR = os.path.join("syl", "tasks", "testdata")
CASES = ["credit", "logit", "cancer", "credit_grouping", "cancer_grouping", "credit_woe", "cancer_woe"]


def independent_columns(x):
    """The columns kept by a left-to-right rank test, as R's qr keeps them on these designs."""
    keep = []
    for j in range(x.shape[1]):
        trial = keep + [j]
        if np.linalg.matrix_rank(x[:, trial], tol=1e-9 * max(1.0, np.abs(x).max())) == len(trial):
            keep = trial
    return keep


def main():
    bad = 0
    for case in CASES:
        d = pd.read_csv(os.path.join(DIR, f"glm_{case}_design.csv"))
        y = d["y"].to_numpy(float)
        x = np.column_stack([np.ones(len(d)), d.drop(columns="y").to_numpy(float)])
        keep = independent_columns(x)
        fit = sm.Logit(y, x[:, keep]).fit(method="newton", tol=1e-14, maxiter=200, disp=0)
        p = fit.predict(x[:, keep])
        dev = -2.0 * np.sum(y * np.log(p) + (1 - y) * np.log1p(-p))
        ref = pd.read_csv(os.path.join(DIR, f"glm_{case}_coef.csv"))["VALUE"].to_numpy(float)
        r_coef, r_dev = ref[:-1], ref[-1]
        r_fit = pd.read_csv(os.path.join(DIR, f"glm_{case}_fit.csv"))["FITTED"].to_numpy(float)
        worst_p = np.max(np.abs(p - r_fit))
        dev_rel = abs(dev - r_dev) / abs(r_dev)
        line = f"{case}: {x.shape[1]} columns, {len(keep)} kept; max |p - R| {worst_p:.2e}; deviance rel {dev_rel:.2e}"
        ok = worst_p <= 1e-8 and dev_rel <= 1e-9
        if len(keep) == x.shape[1]:
            c = fit.params
            err = np.abs(c - r_coef)
            within = (err <= 1e-8) | (err <= 1e-6 * np.abs(r_coef))
            line += f"; coefficients max abs diff {err.max():.2e}"
            ok = ok and bool(within.all())
        else:
            line += "; coefficients not determined (compared on probabilities and deviance)"
        print(("ok   " if ok else "DIFF ") + line)
        bad += not ok
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
