#!/usr/bin/python3
"""Reference values of the boosting tests (kel/boost/testdata) from scikit-learn.

Run with Debian's python3 (numpy, scikit-learn):  /usr/bin/python3 tools/refdata/make_boost_ref.py

Each case is a training and a validation table on a grid of input values that float32 holds
exactly (scikit-learn's trees compare float32 inputs with midpoints between training values; the
test trainer cuts at the same midpoints)
and the per-iteration statistics of scikit-learn's gradient boosting with the same settings:
squared_error trees, the same learning rate, max_depth, min_samples_leaf, min_samples_split, no
subsampling.  Per iteration: the average squared error (for a class target over classes and rows,
as the fit statistics define it) and the misclassification rate, on training and validation rows;
and the final predictions (F, or the posteriors) of the validation rows.

The system's two-class F is half scikit-learn's raw score, so the posteriors agree while F differs
by the factor 2; the multi-class model starts from F0 = 0 (init='zero').
"""
import os

import numpy as np
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "kel", "boost", "testdata")
SETTINGS = dict(learning_rate=0.2, n_estimators=8, max_depth=3, min_samples_leaf=5, min_samples_split=12,
                criterion="squared_error", subsample=1.0, random_state=0)


def tables(rng, n, kind):
    x = rng.integers(0, 33, size=(n, 3)) / 32.0  # exact in float32, as scikit-learn's trees hold them
    f = np.sin(3 * x[:, 0]) + 2 * (x[:, 1] > 0.55) - x[:, 2] * x[:, 0]
    if kind == "squared":
        y = f + rng.normal(0, 0.3, n)
    elif kind == "binary":
        y = (rng.random(n) < 1 / (1 + np.exp(-2 * (f - 0.8)))).astype(float)
    else:
        z = np.stack([f, 1.5 * x[:, 2], 2 * (x[:, 0] > 0.4)], axis=1)
        p = np.exp(z) / np.exp(z).sum(axis=1, keepdims=True)
        y = np.array([rng.choice(3, p=q) for q in p], dtype=float)
    return x, y


def class_stats(y, proba):
    k = proba.shape[1]
    ind = np.eye(k)[y.astype(int)]
    ase = ((ind - proba) ** 2).sum() / (k * len(y))
    misc = np.mean(np.argmax(proba, axis=1) != y)
    return ase, misc


def write(name, header, rows):
    with open(os.path.join(OUT, name), "w") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            f.write(",".join(repr(float(v)) for v in r) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.default_rng(20261217)
    for kind in ("squared", "binary", "multi"):
        xt, yt = tables(rng, 300, kind)
        xv, yv = tables(rng, 150, kind)
        write(f"boost_{kind}_train.csv", ["x1", "x2", "x3", "y"], np.column_stack([xt, yt]))
        write(f"boost_{kind}_valid.csv", ["x1", "x2", "x3", "y"], np.column_stack([xv, yv]))
        stats = []
        if kind == "squared":
            model = GradientBoostingRegressor(loss="squared_error", **SETTINGS).fit(xt, yt)
            for i, (ft, fv) in enumerate(zip(model.staged_predict(xt), model.staged_predict(xv))):
                stats.append([i + 1, np.mean((yt - ft) ** 2), np.mean((yv - fv) ** 2), 0, 0])
            pred = model.predict(xv)[:, None]
        else:
            init = "zero" if kind == "multi" else None
            model = GradientBoostingClassifier(loss="log_loss", init=init, **SETTINGS).fit(xt, yt)
            for i, (pt, pv) in enumerate(zip(model.staged_predict_proba(xt), model.staged_predict_proba(xv))):
                at, mt = class_stats(yt, pt)
                av, mv = class_stats(yv, pv)
                stats.append([i + 1, at, av, mt, mv])
            pred = model.predict_proba(xv)
        write(f"boost_{kind}_expect.csv", ["iteration", "train_ase", "valid_ase", "train_misc", "valid_misc"], stats)
        write(f"boost_{kind}_pred.csv", [f"p{j}" for j in range(pred.shape[1])], pred)
        if kind == "squared":
            # The Huber loss on the same table (alpha 0.9): the initial value and the first threshold
            # by the exact quantile rule (numpy's averaged_inverted_cdf).
            f0 = np.percentile(yt, 50, method="averaged_inverted_cdf")
            delta = np.percentile(np.abs(yt - f0), 90, method="averaged_inverted_cdf")
            write("boost_huber_expect.csv", ["f0", "delta"], [[f0, delta]])


if __name__ == "__main__":
    main()
