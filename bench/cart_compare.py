"""The comparison CART for kelgrow_bench: scikit-learn's DecisionTreeClassifier on the same table.

Reads grow.csv (training) and grow_valid.csv (holdout) that bench/kelgrow_bench.cpp writes to
VEK_BENCH_DIR (default /tmp/vek_bench), and grows a depth-6 Gini tree with min_samples_leaf=5 and
min_samples_split=10 (the bench's LEAFSIZE=5 SPLITSIZE=10).  This scikit-learn takes no missing
values, so a missing interval value becomes -1e9 (below every value: the tree can send it with the
low values) and a missing nominal value its own level.  The nominal inputs are coded two ways:
ordinal codes 0..8 (A..H, missing 8) and one-hot indicator columns (9 per input).
Prints the fit seconds (best of the repeats, wall clock and CPU), the training and holdout misclassification.

Usage: /usr/bin/python3 bench/cart_compare.py [folder] [repeats]   (Debian's python3-sklearn)
"""
import os
import sys
import time

import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier


def frames(path):
    t = time.perf_counter()
    df = pd.read_csv(path, keep_default_na=False, na_values=[""])
    read_s = time.perf_counter() - t
    y = df["y"].to_numpy()
    xs = df[[f"x{j}" for j in range(1, 41)]].fillna(-1e9).to_numpy(dtype=np.float64)
    cs = df[[f"c{j}" for j in range(1, 11)]]
    ordinal = np.column_stack([cs[c].map({chr(65 + k): k for k in range(8)}).fillna(8).to_numpy() for c in cs])
    return y, xs, ordinal, read_s


def one_hot(ordinal):
    return np.column_stack([(ordinal[:, j] == k).astype(np.float64) for j in range(ordinal.shape[1]) for k in range(9)])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    y, xs, ordinal, read_s = frames(os.path.join(folder, "grow.csv"))
    vy, vxs, vordinal, _ = frames(os.path.join(folder, "grow_valid.csv"))
    print(f"pandas.read_csv of the training table: {read_s:.2f} s")
    for name, enc in (("ordinal", lambda o: o), ("one-hot", one_hot)):
        x = np.hstack([xs, enc(ordinal)])
        vx = np.hstack([vxs, enc(vordinal)])
        times, cpu = [], []
        for _ in range(repeats):
            tree = DecisionTreeClassifier(criterion="gini", max_depth=6, min_samples_leaf=5,
                                          min_samples_split=10, random_state=0)
            t, c = time.perf_counter(), time.process_time()
            tree.fit(x, y)
            times.append(time.perf_counter() - t)
            cpu.append(time.process_time() - c)
        train_misc = float(np.mean(tree.predict(x) != y))
        valid_misc = float(np.mean(tree.predict(vx) != vy))
        print(f"sklearn {name:8s} columns={x.shape[1]} fit best={min(times):.2f} s "
              f"(all {', '.join(f'{s:.2f}' for s in times)}) cpu best={min(cpu):.2f} s leaves={tree.get_n_leaves()} "
              f"train_misc={train_misc:.5f} valid_misc={valid_misc:.5f}")


if __name__ == "__main__":
    main()
