#!/usr/bin/python3
"""Exports the small public tables that the growing runs read, from Debian's python3-sklearn and R.

  examples/data/cancer.csv    breast cancer (569 rows): 30 interval inputs, binary target
                              "diagnosis" (1 malignant, 0 benign)
  examples/data/diabetes.csv  diabetes (442 rows, unscaled): 10 inputs (sex coded 1/2), interval
                              target "progression"
  examples/data/solder.csv    R's rpart solder (900 rows): 5 nominal inputs, interval target "skips",
                              and binary target "skipped" (1 when skips is above 0)

Column names are valid variable names of at most 32 characters (spaces become underscores).  The
cancer inputs keep the 4 to 6 significant digits of the original table, so every value is exact
in the CSV and the reference trees are grown on the very values that vek reads.

Run: /usr/bin/python3 tools/refdata/export_grow_tables.py   (needs python3-sklearn, r-cran-rpart)
"""
import os
import re
import subprocess
import sys

import pandas as pd
from sklearn import datasets

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "data")


def clean(name):
    n = re.sub(r"[^A-Za-z0-9_]", "_", name.strip())
    assert re.match(r"^[A-Za-z_][A-Za-z0-9_]{0,31}$", n), n
    return n


def write(df, name):
    path = os.path.normpath(os.path.join(OUT, name))
    df.to_csv(path, index=False, lineterminator="\n")
    size = os.path.getsize(path)
    assert size < 150_000, (path, size)
    print(f"{path}: {len(df)} rows, {size} bytes", file=sys.stderr)


def main():
    bc = datasets.load_breast_cancer()
    cancer = pd.DataFrame(bc.data, columns=[clean(c) for c in bc.feature_names])
    # sklearn codes malignant as 0; the event is malignant here.
    cancer.insert(0, "diagnosis", (bc.target == 0).astype(int))
    write(cancer, "cancer.csv")

    db = datasets.load_diabetes(scaled=False)
    diabetes = pd.DataFrame(db.data, columns=[clean(c) for c in db.feature_names])
    for c in diabetes.columns:
        if (diabetes[c] == diabetes[c].round()).all():
            diabetes[c] = diabetes[c].astype(int)
    diabetes["progression"] = db.target.astype(int)
    write(diabetes, "diabetes.csv")

    r = subprocess.run(["Rscript", "-e", "data(solder, package='rpart'); "
                        "write.csv(solder, stdout(), row.names=FALSE, quote=FALSE)"],
                       check=True, capture_output=True, text=True)
    solder = pd.read_csv(pd.io.common.StringIO(r.stdout), dtype=str)
    solder.columns = [clean(c).lower() for c in solder.columns]
    # Panel is a factor of digits; a letter keeps it a character column when the CSV is inferred.
    solder["panel"] = "P" + solder["panel"]
    solder["skips"] = solder["skips"].astype(float).astype(int)
    solder["skipped"] = (solder["skips"] > 0).astype(int)
    write(solder, "solder.csv")


if __name__ == "__main__":
    main()
