#!/usr/bin/python3
"""A binary target over a nominal input of 150 levels (shop) and one interval input (x).

Shops S001-S050 default with probability 0.85, the others with 0.15; x adds a small logistic
effect.  12 rows per shop, 1800 rows.  Writes tests/data/plr_many_levels.csv and .schema."""
import numpy as np

rng = np.random.default_rng(54)
rows = []
for shop in range(1, 151):
    p = 0.85 if shop <= 50 else 0.15
    for _ in range(12):
        x = round(float(rng.normal(0.0, 1.0)), 4)
        lo = np.log(p / (1 - p)) + 0.3 * x
        y = int(rng.random() < 1 / (1 + np.exp(-lo)))
        rows.append((y, x, f"S{shop:03d}"))
rng.shuffle(rows)
with open("tests/data/plr_many_levels.csv", "w") as f:
    f.write("y,x,shop\n")
    for y, x, s in rows:
        f.write(f"{y},{x},{s}\n")
with open("tests/data/plr_many_levels.schema", "w") as f:
    f.write('vek-schema 1\ntable label "Generated: a 150-level nominal input with a known effect" type ""\n')
    f.write('column "y" num 8 label "Event (1 yes, 0 no)"\n')
    f.write('column "x" num 8 label "Interval input"\n')
    f.write('column "shop" char 4 label "Shop (150 levels)"\n')
