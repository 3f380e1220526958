"""Times pandas.read_csv on the benchmark table that hs_data_bench makes (bench/hs_data_bench.cpp).

Usage: python3 bench/pandas_read.py [folder]   (default /tmp/vek_bench, or VEK_BENCH_DIR)
"""
import os
import sys
import time

import pandas as pd


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VEK_BENCH_DIR", "/tmp/vek_bench")
    path = os.path.join(folder, "wide.csv")
    times = []
    for _ in range(3):
        t = time.perf_counter()
        df = pd.read_csv(path)
        total = float(df["x1"].sum() + df["x20"].sum())
        times.append(time.perf_counter() - t)
    print(f"pandas.read_csv {path}: rows={len(df)} best={min(times) * 1000:.0f} ms "
          f"mean={sum(times) / len(times) * 1000:.0f} ms (checksum {total:.3f})")


if __name__ == "__main__":
    main()
