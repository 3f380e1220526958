#!/usr/bin/python3
"""Expected catalog contents of PROC QJDB on the four example tables, computed with pandas.

For each case (table, CLASS, VAR, FREQ) it writes the observation count, then per class variable
its levels in catalog order (character: ascending byte order of the upper-cased value, a blank
value being the missing level; numeric: ascending values, the missing level first) with their
frequencies (sums of the frequency counts), then per interval variable its minimum and maximum
over the non-missing values and the sums of the counts and of count x value.  A row's frequency
count is 1 without FREQ, else its FREQ value truncated, 0 when missing, below 1 or above
2147483647; a row of count 0 still makes its levels and widens the ranges.
Run from the top of the tree: /usr/bin/python3 tools/refdata/make_qjdb_ref.py
"""
import math
import os

import pandas as pd

TOP = os.path.join(os.path.dirname(__file__), "..", "..")
OUT = os.path.join(TOP, "host", "testdata", "qjdb_ref.txt")

# name, table, class variables, interval variables, frequency variable
CASES = [
    ("iris", "iris", ["species"], ["sepal_length", "sepal_width", "petal_length", "petal_width"], None),
    ("credit", "credit", ["job", "region", "bad"], ["age", "income", "debt"], None),
    ("cancer", "cancer", ["diagnosis"], ["mean_radius", "mean_texture", "worst_area"], None),
    ("diabetes", "diabetes", ["sex"], ["age", "bmi", "bp", "s6"], "s4"),
]


def number(x):
    return repr(float(x))


def main():
    lines = []
    for name, table, classes, intervals, freq in CASES:
        raw = pd.read_csv(os.path.join(TOP, "examples", "data", table + ".csv"), keep_default_na=False, dtype=str)
        d = pd.read_csv(os.path.join(TOP, "examples", "data", table + ".csv"))
        if freq is None:
            w = pd.Series(1.0, index=d.index)
        else:
            f = d[freq].astype(float)
            w = f.where(f.notna() & (f >= 1) & (f <= 2147483647), 0.0).apply(math.trunc).astype(float)
        keep = pd.Series(True, index=d.index)
        lines.append(f"CASE {name} {table} {freq or '-'} {len(classes)} {len(intervals)}")
        lines.append(f"OBS {number(len(d))}")
        for c in classes:
            numeric = pd.api.types.is_numeric_dtype(d[c])
            if numeric:
                col = d.loc[keep, c]
                levels = []
                if col.isna().any():
                    levels.append((".", w[keep][col.isna()].sum()))
                for v, f in w[keep][col.notna()].groupby(col[col.notna()]).sum().sort_index().items():
                    text = str(int(v)) if float(v).is_integer() else repr(float(v))
                    levels.append((text, f))
            else:
                col = raw.loc[keep, c].str.strip().str.upper()
                sums = w[keep].groupby(col).sum()
                keys = sorted(sums.index, key=lambda k: k.encode())
                levels = [(k if k else "", sums[k]) for k in keys]
            missing = next((j for j, (t, _) in enumerate(levels) if t in (".", "")), -1)
            lines.append(f"CLASS {c.upper()} {1 if numeric else 2} {len(levels)} {missing}")
            for text, f in levels:
                lines.append(f"LEVEL {number(f)} {text}")
        for v in intervals:
            x = d.loc[keep, v]
            ok = x.notna()
            ww = w[keep][ok]
            lines.append(f"INTERVAL {v.upper()} {number(x[ok].min())} {number(x[ok].max())} "
                         f"{number(ww.sum())} {number((ww * x[ok]).sum())}")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
