#!/usr/bin/env python3
"""Gatm models end to end.
- On credit (bad on age, income and debt): the model is trained when SAVE needs it, one tree per
  input and then four refit rounds of every tree (the debug trace names rounds 1 to 4, three trees
  each, and no round 0); SCORE gives every row a probability, the saved model read back scores every
  row to the same probabilities (to 1e-12), and the model's log-likelihood beats the constant model's (the
  event share) on the training rows.
- On cancer with seven inputs (more than the five trees wanted): trained, scored, read back alike
  (to 1e-12: the trees are summed in another order), well above the constant model.  Read back with
  its training data named, the complete model is trained a second time: five refit rounds, 0 to 4.
- On credit with an interval response (income on age and debt): the model read back scores alike,
  and its residual sum of squares on the training rows is below 0.9 of the mean's.
- A response whose second level holds 1 row in 100,001 (a share below 1e-5) stops the training:
  note "The target has only one level.", module error 187, no model saved."""
import csv, math, os, re, subprocess, sys, tempfile

VEK, SRC = sys.argv[1], sys.argv[2]
# Under the sanitizers only credit and the rare level run (cancer and the interval response take the
# same roads with more rows).
SANITIZED = "--sanitized" in sys.argv[3:]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def vek(prog):
    p = subprocess.run([VEK], input=prog, capture_output=True, text=True, cwd=SRC, timeout=250)
    return p.returncode, p.stderr


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def close(a, b):
    # The model read back sums its trees in plant order, the trained one in the order they grew.
    return len(a) == len(b) and all(abs(x - y) <= 1e-12 for x, y in zip(a, b))


def loglik_gain(rows, column, event, level):
    p = [float(r[column]) for r in rows]
    events = [r[event] == level for r in rows]
    share = sum(events) / len(events)
    ll = sum(math.log(q if e else 1 - q) for q, e in zip(p, events))
    ll0 = sum(math.log(share if e else 1 - share) for e in events)
    return ll - ll0


def round_trip(work, name, table, target, inputs):
    """Trains a gatm model (by SAVE), scores the table, reads the model back and scores it again:
    the exit code, the log and the two scored tables."""
    code, log = vek(f"""libname ex 'examples/data';
libname o '{work}';
proc sylva data=ex.{table} proc=gatm;
   target {target};
   input {inputs} / level=interval;
   save model=o.{name}m;
   score data=ex.{table} out=o.{name}1;
run;
proc sylva inmodel=o.{name}m;
   score data=ex.{table} out=o.{name}2;
quit;
""")
    check(code == 0, f"{name}: exit {code}\n{log}")
    return rows(os.path.join(work, f"{name}1.csv")), rows(os.path.join(work, f"{name}2.csv"))


def second_training(work, name, table, event):
    """The saved model read back with its training data named: its plant 0 holds only the start
    root, so the first result statement trains it again.  A complete model (all trees wanted grown)
    gets five refit rounds, 0 to 4, each over its five trees; the refits reuse the free scratch
    plant, so the saved model keeps its plants; it scores every row, above the constant model."""
    code, log = vek(f"""options debugswitches='sylgatm';
libname ex 'examples/data';
libname o '{work}';
proc sylva data=ex.{table} inmodel=o.{name}m;
   score data=ex.{table} out=o.{name}3;
   save model=o.{name}n;
quit;
""")
    check(code == 0, f"{name} again: exit {code}\n{log}")
    rounds = [int(m) for m in re.findall(r"^iteration (\d+), passes=", log, re.M)]
    check(rounds == [r for r in range(5) for _ in range(5)], f"{name} again: refit rounds {rounds}")
    plants = lambda m: [l for l in open(os.path.join(work, f"{name}{m}.csv")) if ",TROVE ROOT" in l]
    check(len(plants("n")) == len(plants("m")) == 7, f"{name} again: plants {len(plants('n'))}")
    s3 = rows(os.path.join(work, f"{name}3.csv"))
    check(len(s3) == 569, f"{name} again: {len(s3)} scored rows")
    gain = loglik_gain(s3, f"P_{event}1", event, "1")
    check(gain > 200, f"{name} again: log-likelihood gain {gain} over the constant model")


def cancer(work):
    # More inputs than trees wanted (5): the model's plants hold them, the start and the scratch tree.
    inputs = "mean_radius mean_texture mean_perimeter mean_area mean_smoothness mean_compactness worst_radius"
    c1, c2 = round_trip(work, "c", "cancer", "diagnosis / level=binary", inputs)
    second_training(work, "c", "cancer", "diagnosis")
    p1 = [float(r["P_diagnosis1"]) for r in c1]
    check(close(p1, [float(r["P_diagnosis1"]) for r in c2]), "cancer: the model read back scores otherwise")
    gain = loglik_gain(c1, "P_diagnosis1", "diagnosis", "1")
    check(gain > 200, f"cancer: log-likelihood gain {gain} over the constant model")


def credit(work):
    code, log = vek(f"""libname ex 'examples/data';
libname o '{work}';
options debugswitches='sylgatm';
proc sylva data=ex.credit proc=gatm;
   target bad / level=binary;
   input age income debt / level=interval;
   save model=o.gm;
   %put s=&syserr;
   score data=ex.credit out=o.s1;
   %put c=&syserr;
run;
proc sylva inmodel=o.gm;
   score data=ex.credit out=o.s2;
   %put r=&syserr;
quit;
""")
    check(code == 0, f"credit: exit {code}\n{log}")
    for name in ("s", "c", "r"):
        check(f"\n{name}=0\n" in log, f"credit: {name}=0 missing")
    rounds = [int(m) for m in re.findall(r"^iteration (\d+), passes=", log, re.M)]
    check(sorted(rounds) == sorted([1, 2, 3, 4] * 3), f"credit: refit rounds {rounds}")
    s1, s2 = rows(os.path.join(work, "s1.csv")), rows(os.path.join(work, "s2.csv"))
    check(len(s1) == 600 and len(s2) == 600, "credit: 600 scored rows each")
    p1 = [float(r["P_bad1"]) for r in s1]
    check(close(p1, [float(r["P_bad1"]) for r in s2]), "credit: the model read back scores otherwise")
    check(all(abs(float(r["P_bad1"]) + float(r["P_bad0"]) - 1) < 1e-12 for r in s1), "credit: P_ sum to 1")
    gain = loglik_gain(s1, "P_bad1", "bad", "1")
    check(gain > 30, f"credit: log-likelihood gain {gain} over the constant model")
    share = sum(r["bad"] == "1" for r in s1) / len(s1)
    check(abs(sum(p1) / len(p1) - share) < 0.02, f"credit: mean probability {sum(p1) / len(p1)}, share {share}")


def interval(work):
    i1, i2 = round_trip(work, "i", "credit", "income / level=interval", "age debt")
    check([r["P_income"] for r in i1] == [r["P_income"] for r in i2], "interval: the model read back scores otherwise")
    known = [r for r in i1 if r["income"] != ""]
    y = [float(r["income"]) for r in known]
    mean = sum(y) / len(y)
    sse = sum((v - float(r["P_income"])) ** 2 for v, r in zip(y, known))
    sse0 = sum((v - mean) ** 2 for v in y)
    check(sse < 0.9 * sse0, f"interval: residual sum of squares {sse} against the mean's {sse0}")


def rare(work):
    with open(os.path.join(work, "rare.csv"), "w") as f:
        f.write("y,x\n")
        f.write("".join(f"0,{i % 97}\n" for i in range(100000)))
        f.write("1,5\n")
    code, log = vek(f"""libname o '{work}';
proc sylva data=o.rare proc=gatm;
   target y / level=binary;
   input x / level=interval;
   save model=o.rm;
   %put s=&syserr;
quit;
""")
    check(code == 1, f"rare: exit {code}")
    check("The target has only one level." in log, f"rare: note 115 missing\n{log}")
    check(re.search(r"^ERROR: Module error 187", log, re.M) is not None, f"rare: error 187 missing\n{log}")
    check(log.find("The target has only one level.") < log.find("Module error 187"), "rare: note before error")
    check(not os.path.exists(os.path.join(work, "rm.csv")), "rare: a model was saved")


with tempfile.TemporaryDirectory(prefix="sylgatm_") as work:
    credit(work)
    if not SANITIZED:
        cancer(work)
        interval(work)
    rare(work)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
