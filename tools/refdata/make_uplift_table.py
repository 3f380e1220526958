#!/usr/bin/env python3
"""Writes tests/data/uplift.csv: a treatment/control table with a known effect.

400 rows; x1 is an integer from 1 to 100, x2 a nominal input without effect, trt "T" (treated)
or "C" (control), each with probability 1/2.  The event y has probability 0.3 for every control
row and for treated rows with x1 <= 50; treated rows with x1 > 50 have 0.8.  The treatment's
effect therefore changes at x1 = 50/51 and nowhere else.  x3 is x1 less a fraction in (0, 1)
with four decimals, different on every row: it orders the rows as x1 does, without ties (a
moving window keyed by it has one order), and its effect changes at x3 = 50.  Python's own
generator (seeded) makes the table, so no package is needed to rebuild it."""
import os
import random

rng = random.Random(20261218)
rows = []
for i in range(400):
    x1 = rng.randint(1, 100)
    x2 = rng.choice("abc")
    treated = rng.random() < 0.5
    p = 0.8 if treated and x1 > 50 else 0.3
    y = 1 if rng.random() < p else 0
    rows.append((i + 1, y, x1, x2, treated))
# A stream of its own for x3, so that the columns above stay as they were.
fractions = random.Random(3).sample(range(1, 10000), len(rows))
out = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "uplift.csv")
with open(out, "w", newline="") as f:
    f.write("id,y,x1,x2,trt,trtn,x3\n")
    for (i, y, x1, x2, treated), k in zip(rows, fractions):
        x3 = f"{x1 - 1}.{10000 - k:04d}"
        f.write(f"{i},{y},{x1},{x2},{'T' if treated else 'C'},{1 if treated else 0},{x3}\n")
