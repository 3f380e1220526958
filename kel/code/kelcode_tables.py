"""Tables of the score-code and PMML tests: the example data with rows the training does not use
(missing inputs, levels never seen), and a writer of a table with its schema."""
import csv
import os

# What failed, each printed as it is found.
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def write_table(path, header, rows, schema):
    with open(path + ".csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)
    open(path + ".schema", "w").write(schema)


def credit(src):
    rows = list(csv.DictReader(open(os.path.join(src, "examples", "data", "credit.csv"))))
    schema = open(os.path.join(src, "examples", "data", "credit.schema")).read()
    header = list(rows[0])
    # Rows the training does not use (their target is missing): missing inputs, levels never seen.
    extra = [{"bad": "", "age": "", "income": "", "debt": "", "job": "", "region": ""},
             {"bad": "", "age": "40", "income": "", "debt": "1000", "job": "Pilot", "region": "Mars"},
             {"bad": "", "age": "", "income": "50000", "debt": "", "job": "office", "region": " West"}]
    return rows, header, schema, extra


def iris(src):
    rows = list(csv.DictReader(open(os.path.join(src, "examples", "data", "iris.csv"))))
    header = list(rows[0])
    schema = "vek-schema 1\ntable label \"\" type \"\"\n" + "".join(
        f'column "{h}" num 8\n' if h != "species" else 'column "species" char 10\n' for h in header)
    return rows, header, schema


# PROC KEL statements of the shared cases: a class target with two surrogate rules per split, and
# iris grown to depth 25.
CREDIT_CLASS = "nsurrs=2;\n target bad / level=nominal;\n input age income debt;\n input job region / level=nominal;"
IRIS_DEEP = ("maxdepth=25 leafsize=1 splitsize=2;\n target species / level=nominal;\n"
             " input sepal_length sepal_width petal_length petal_width;")
