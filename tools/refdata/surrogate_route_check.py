#!/usr/bin/python3
"""End-to-end check that SCORE routes a row whose split input is missing by the node's surrogate
rules.

  Hand-made table: 40 rows, x = 1..40, z = 10 x (so z orders the rows as x does), y = 1 exactly
  when x > 30. With LEAFSIZE=1 the root splits on x between 30 and 31 into a leaf of the 30 rows
  with y = 0 and a leaf of the 10 rows with y = 1; z, which agrees with x on every row, is the
  surrogate. A scored row with x missing and z = 350 therefore belongs to the y = 1 leaf
  (P_y1 = 1), one with z = 50 to the y = 0 leaf (P_y1 = 0), whatever branch takes missing values
  of x. Without surrogates (NSURRS=0) both rows take one branch, the same one.
  credit with NSURRS=2: the tree's rules are read from OUTRULES; every row reaches the leaf that
  the descent written out here gives: the primary cut when the row has the split input, else the
  first surrogate that has a value (its cut and its ORDER), else the primary rule's missing-value
  branch. Four rows with income missing are placed by node 3's surrogate on debt, each in
  another child than the missing-value branch would give. The training table is also the
  validation table: each leaf's VN (validation pass) equals its N (the training rows' descent)
  and the number of rows SCORE puts in it.

Run: /usr/bin/python3 tools/refdata/surrogate_route_check.py build/host/vek
Exit 0 agreement, 1 a difference, 77 when pandas is missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decision_check import check, run, run_all  # noqa: E402 (exits 77 without pandas)

import pandas as pd  # noqa: E402


def table(work, name, frame, columns):
    frame.to_csv(os.path.join(work, name + ".csv"), index=False)
    with open(os.path.join(work, name + ".schema"), "w") as f:
        f.write("vek-schema 1\ntable label \"\" type \"\"\n" + "".join(f'column "{c}" num 8\n' for c in columns))


def hand_case(vek, work):
    x = list(range(1, 41))
    train = pd.DataFrame({"x": x, "z": [10 * v for v in x], "y": [1 if v > 30 else 0 for v in x]})
    table(work, "train", train, ["x", "z", "y"])
    scored = pd.DataFrame({"x": [None, None, 35, 3], "z": [350, 50, None, None], "y": [None] * 4})
    table(work, "toscore", scored, ["x", "z", "y"])
    got = {}
    for nsurrs in (1, 0):
        ok = run(vek, work, f"""proc kel data=o.train maxdepth=1 leafsize=1 splitsize=2 nsurrs={nsurrs};
   target y / level=binary;
   input x z;
   score data=o.toscore out=o.hand{nsurrs};
run;
""")
        if not ok:
            return
        got[nsurrs] = pd.read_csv(os.path.join(work, f"hand{nsurrs}.csv"))
    s = got[1]
    p1 = [c for c in s.columns if c.upper() == "P_Y1"]
    check(len(p1) == 1, f"hand: scored columns {list(s.columns)}")
    if not p1:
        return
    p1 = p1[0]
    # x missing: z decides; x present: x decides (z is not asked).
    for i, want in enumerate([1.0, 0.0, 1.0, 0.0]):
        check(abs(s[p1].iloc[i] - want) <= 1e-12, f"hand row {i}: {p1} {s[p1].iloc[i]} != {want}")
    n = got[0]
    check(n[p1].iloc[0] == n[p1].iloc[1], f"hand without surrogates: {n[p1].iloc[0]} and {n[p1].iloc[1]} differ")
    check(s["_NODE_"].iloc[0] != s["_NODE_"].iloc[1], "hand: the two rows reach one leaf")


def tree_of(rules):
    """Node id -> (primary (variable, cut, missing branch, first child), [surrogates (variable, cut,
    order)]) from OUTRULES, for interval rules; a nominal rule gives None in its place."""
    nodes = {}
    for node, g in rules.groupby("NODE"):
        def stat(role, rank, name):
            r = g[(g["ROLE"] == role) & (g["RANK"] == rank) & (g["STAT"] == name)]
            return None if r.empty else (r["CHARACTER_VALUE"].iloc[0] if name == "VARIABLE" else r["NUMERIC_VALUE"].iloc[0])
        if stat("PRIMARY", 1, "VARIABLE") is None:
            continue
        cut = stat("PRIMARY", 1, "INTERVAL")
        primary = None if cut in (None, "") else (stat("PRIMARY", 1, "VARIABLE"), float(cut),
                                                   int(stat("PRIMARY", 1, "MISSING")), int(stat("PRIMARY", 1, "NEWNODE")))
        surrogates = []
        for rank in sorted(set(g[g["ROLE"] == "SURROGATE"]["RANK"])):
            cut = stat("SURROGATE", rank, "INTERVAL")
            surrogates.append(None if cut in (None, "") else (stat("SURROGATE", rank, "VARIABLE"), float(cut),
                                                               int(stat("SURROGATE", rank, "ORDER"))))
        nodes[int(node)] = (primary, surrogates)
    return nodes


def credit_case(vek, work):
    """credit with NSURRS=2: node 3 (reached with debt of 26372.59 or more) splits on income and
    sends missing incomes to its second branch; its first surrogate is debt, which places every
    such row by its own debt. The leaves follow from OUTRULES by the descent written out here."""
    ok = run(vek, work, """proc kel data=ex.credit nsurrs=2 validata=ex.credit outrules=o.rules outleaf=o.leaf;
   target bad / level=binary;
   input age income debt;
   input job region / level=nominal;
   score data=ex.credit out=o.credit;
run;
""")
    if not ok:
        return
    rules = pd.read_csv(os.path.join(work, "rules.csv"), keep_default_na=False)
    s = pd.read_csv(os.path.join(work, "credit.csv"))
    tree = tree_of(rules)
    leaf = pd.read_csv(os.path.join(work, "leaf.csv"))
    leaves = set(int(v) for v in leaf["_NODE_"])

    def descend(r, use_surrogates):
        node, by_surrogate = 1, False
        while node in tree and node not in leaves:
            primary, surrogates = tree[node]
            check(primary is not None, f"credit: node {node} has no interval primary rule")
            if primary is None:
                return None, by_surrogate
            var, cut, missing, first = primary
            if not pd.isna(r[var]):
                branch = 1 if r[var] < cut else 2
            else:
                branch = missing
                for sur in surrogates if use_surrogates else []:
                    if sur is None:  # a nominal surrogate: none precedes an interval one here
                        check(False, f"credit: node {node} asks a nominal surrogate first")
                        break
                    svar, scut, order = sur
                    if not pd.isna(r[svar]):
                        low = r[svar] < scut
                        branch = (1 if low else 2) if order == 1 else (2 if low else 1)
                        by_surrogate = True
                        break
            node = first + branch - 1
        return node, by_surrogate

    moved = 0
    routed = 0
    for i, r in s.iterrows():
        want, by_surrogate = descend(r, True)
        check(s["_NODE_"].iloc[i] == want, f"credit row {i} (income {r['income']}): leaf {s['_NODE_'].iloc[i]} != {want}")
        routed += by_surrogate
        moved += by_surrogate and descend(r, False)[0] != want
    # Some missing incomes are placed by the surrogate, and some of them elsewhere than the
    # missing-value branch would have sent them.
    check(routed > 0 and moved > 0, f"credit: {routed} rows placed by a surrogate, {moved} of them moved")
    # The validation pass routes as scoring does: with the training table as validation data
    # every leaf's validation count is its training count and the number of rows scored into it.
    counts = s["_NODE_"].value_counts()
    for _, r in leaf.iterrows():
        check(r["VN"] == r["N"] == counts.get(r["_NODE_"], 0),
              f"credit leaf {r['_NODE_']}: VN {r['VN']}, N {r['N']}, {counts.get(r['_NODE_'], 0)} rows scored")
    print(f"credit: {routed} rows placed by a surrogate, {moved} elsewhere than the missing-value branch")


def main():
    return run_all([hand_case, credit_case])


if __name__ == "__main__":
    sys.exit(main())
