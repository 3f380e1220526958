"""The pandas side of the pass benchmark (bench/sylpass_bench.cpp): per-leaf sums of the training rows.

The benchmark's RAM run writes the leaf of every row of grow.csv (sylpass_leaf.i32, int32, in row
order, from the tree's own routing) and every leaf's statistics (sylpass_leaf_stats.csv).  Here the
leaf column is joined to the target y of grow.csv beforehand; then groupby(leaf).sum() is timed on
the same columns the node statistics sum: a weight of 1 per row (N and W, no frequency variable) and
the indicators of the two target classes.  Its sums must equal the benchmark's leaf statistics.

Usage: /usr/bin/python3 bench/sylpass_compare.py [folder]   (default /tmp/vek_bench, or VEK_BENCH_DIR)
"""
import os
import sys
import time

import numpy as np
import pandas as pd


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
    y = pd.read_csv(os.path.join(folder, "grow.csv"), usecols=["y"])["y"].to_numpy()
    leaf = np.fromfile(os.path.join(folder, "sylpass_leaf.i32"), dtype=np.int32)
    if len(leaf) != len(y):
        sys.exit(f"{len(leaf)} leaves for {len(y)} rows")
    df = pd.DataFrame({"leaf": leaf, "w": np.ones(len(y)), "c0": (y == 0).astype(np.float64),
                       "c1": (y == 1).astype(np.float64)})
    times = []
    for _ in range(7):
        t = time.perf_counter()
        sums = df.groupby("leaf").sum()
        times.append(time.perf_counter() - t)
    ours = pd.read_csv(os.path.join(folder, "sylpass_leaf_stats.csv")).set_index("leaf").sort_index()
    same = (list(ours.index) == list(sums.index) and (ours["n"] == sums["w"]).all() and
            (ours["w"] == sums["w"]).all() and (ours["c0"] == sums["c0"]).all() and
            (ours["c1"] == sums["c1"]).all())
    print(f"pandas groupby(leaf).sum() on {len(df)} rows, {len(sums)} leaves, columns w c0 c1: "
          f"best={min(times) * 1000:.1f} ms median={sorted(times)[len(times) // 2] * 1000:.1f} ms; "
          f"sums equal the leaf statistics: {'yes' if same else 'NO'}")
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()
