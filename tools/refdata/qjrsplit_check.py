"""Training, validation and test data of the regression step against numpy: credit, iris and
diabetes are cut into three parts (row number modulo 3; the script writes them), fitted on the
training part with VALIDATA= and TESTDATA=, and scored on every part.  The training, validation and
test blocks of OUTEST= (per BY group) and of every OUTFIT=, and the rows of every scored data set, are
compared with fits made by numpy: least squares by BY group (diabetes by sex, iris by species) and a
binary logit by Newton's method (credit).  Run: /usr/bin/python3 tools/refdata/qjrsplit_check.py
path/to/vek.  Exit 77 when numpy or pandas is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
except ImportError:
    sys.exit(77)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "examples", "data")
failures = []


def close(what, got, want, tol=1e-8):
    got, want = np.asarray(got, float), np.asarray(want, float)
    if got.shape != want.shape:
        failures.append(f"{what}: shape {got.shape} against {want.shape}")
        return
    bad = ~((np.isnan(got) & np.isnan(want)) | (np.abs(got - want) <= tol * np.maximum(1.0, np.abs(want))))
    if bad.any():
        i = int(np.argmax(bad))
        failures.append(f"{what}: row {i}: {got.ravel()[i]!r} against {want.ravel()[i]!r} ({int(bad.sum())} rows)")


def split(work, name, schema=False, by=None):
    d = pd.read_csv(os.path.join(DATA, name + ".csv"))
    if by is not None:
        d = d.sort_values(by, kind="stable")
    parts = {}
    for k, role in enumerate(("train", "valid", "test")):
        part = d.iloc[k::3]
        part.to_csv(os.path.join(work, f"{name}_{role}.csv"), index=False)
        if schema:
            shutil.copy(os.path.join(DATA, name + ".schema"), os.path.join(work, f"{name}_{role}.schema"))
        parts[role] = part.reset_index(drop=True)
    return parts


def ls_blocks(parts, by, y, xs):
    """Per BY value: the squared errors of the validation and test parts under the training fit."""
    out = {}
    for g, tr in parts["train"].groupby(by):
        X = np.column_stack([np.ones(len(tr))] + [tr[x] for x in xs])
        b = np.linalg.lstsq(X, tr[y].to_numpy(float), rcond=None)[0]
        res = {}
        for role in ("train", "valid", "test"):
            s = parts[role][parts[role][by] == g]
            Xs = np.column_stack([np.ones(len(s))] + [s[x] for x in xs])
            r = s[y].to_numpy(float) - Xs @ b
            res[role] = (len(s), float(r @ r), Xs @ b)
        out[g] = res
    return out


def check_ls(name, got_est, got_fit, got_out, blocks, by):
    for g, res in blocks.items():
        row = got_est[(got_est[by] == g) & (got_est._TYPE_ == "PARMS")].iloc[0]
        for role, prefix in (("train", "_"), ("valid", "_V"), ("test", "_T")):
            n, sse, pred = res[role]
            close(f"{name} {g} OUTEST {prefix}NOBS_", row[prefix + "NOBS_"], n)
            close(f"{name} {g} OUTEST {prefix}SSE_", row[prefix + "SSE_"], sse)
            close(f"{name} {g} OUTEST {prefix}ASE_", row[prefix + "ASE_"], sse / n)
            fit = got_fit[role]
            fr = fit[fit[by] == g].iloc[0]
            close(f"{name} {g} OUTFIT {prefix}ASE_", fr[prefix + "ASE_"], sse / n)
            out = got_out[role]
            close(f"{name} {g} OUT {role} P_", out[out[by] == g].filter(regex="^P_").iloc[:, 0], pred)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: qjrsplit_check.py path/to/vek")
    vek = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="qjrsplit_")
    try:
        credit, iris, diab = split(work, "credit", True), split(work, "iris"), split(work, "diabetes", by="sex")
        prog = [f"libname s '{work}';\n"]

        def step(data, cat, catalog, body, tag):
            prog.append(f"proc qjdb data=s.{data}_train catalog=work.{cat}; {catalog} run;\n")
            prog.append(f"proc qjreg data=s.{data}_train validata=s.{data}_valid testdata=s.{data}_test"
                        f" qjdbcat=work.{cat} outest=s.{tag}_est noprint; {body}")
            for role in ("train", "valid", "test"):
                prog.append(f" score data=s.{data}_{role} role={role} out=s.{tag}_{role}_out outfit=s.{tag}_{role}_fit;")
            prog.append(" run;\n")

        step("credit", "ccat", "class job region bad; var age income debt; target bad;",
             "class bad; model bad = age income debt;", "c")
        step("iris", "icat", "class species; var sepal_length petal_length petal_width; target sepal_length;",
             "by species; model sepal_length = petal_length petal_width;", "i")
        step("diabetes", "dcat", "var sex bmi bp progression; target progression;",
             "by sex; model progression = bmi bp;", "d")
        path = os.path.join(work, "run.vek")
        with open(path, "w") as f:
            f.write("".join(prog))
        p = subprocess.run([vek, path], capture_output=True, text=True, cwd=ROOT, timeout=250)
        if p.returncode != 0:
            print(p.stderr)
            sys.exit(f"vek ended with {p.returncode}")
        read = lambda n: pd.read_csv(os.path.join(work, n + ".csv"))
        for tag, parts, by, y, xs in (("i", iris, "species", "sepal_length", ["petal_length", "petal_width"]),
                                      ("d", diab, "sex", "progression", ["bmi", "bp"])):
            fits = {r: read(f"{tag}_{r}_fit") for r in ("train", "valid", "test")}
            outs = {r: read(f"{tag}_{r}_out") for r in ("train", "valid", "test")}
            for r in ("train", "valid", "test"):
                close(f"{tag} {r} scored rows", len(outs[r]), len(parts[r]))
            check_ls(tag, read(f"{tag}_est"), fits, outs, ls_blocks(parts, by, y, xs), by)
        # Credit: a binary logit of bad = 0 by Newton's method on the complete training rows.
        tr = credit["train"].dropna(subset=["age", "income", "debt", "bad"])
        X = np.column_stack([np.ones(len(tr)), tr.age, tr.income, tr.debt])
        yy = (tr.bad.to_numpy() == 0).astype(float)
        sc = np.abs(X).max(axis=0)
        Xs, b = X / sc, np.zeros(X.shape[1])
        for _ in range(50):
            q = 1 / (1 + np.exp(-Xs @ b))
            b += np.linalg.solve(Xs.T @ (Xs * (q * (1 - q))[:, None]), Xs.T @ (yy - q))
        b /= sc
        est = read("c_est")
        row = est[est._TYPE_ == "PARMS"].iloc[0]
        for role, prefix in (("train", "_"), ("valid", "_V"), ("test", "_T")):
            # A row with a missing input keeps its target and gets the training proportions.
            s = credit[role].dropna(subset=["bad"])
            Z = np.column_stack([np.ones(len(s)), s.age, s.income, s.debt])
            p0 = np.where(np.isnan(Z).any(axis=1), yy.mean(), 1 / (1 + np.exp(-Z @ b)))
            obs0 = s.bad.to_numpy() == 0
            post = np.column_stack([p0, 1 - p0])
            r = np.column_stack([obs0, ~obs0]).astype(float) - post
            n = len(s)
            pred0 = p0 - (1 - p0) > 1e-8
            misc = np.mean(pred0 != obs0)
            for what, frame in (("OUTEST", row), ("OUTFIT", read(f"c_{role}_fit").iloc[0])):
                close(f"credit {what} {prefix}NOBS_", frame[prefix + "NOBS_"], n)
                close(f"credit {what} {prefix}ASE_", frame[prefix + "ASE_"], (r * r).sum() / (2 * n), 1e-6)
                close(f"credit {what} {prefix}MISC_", frame[prefix + "MISC_"], misc)
                err = -2 * np.log(np.where(obs0, p0, 1 - p0)).sum()
                close(f"credit {what} {prefix}ERR_", frame[prefix + "ERR_"], err, 1e-6)
            out = read(f"c_{role}_out")
            close(f"credit {role} scored rows", len(out), len(credit[role]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("qjrsplit_check:", "failed" if failures else "ok")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
