"""Agreement of the first surrogate (debt < 634.5) with node 2's primary rule (job: OFFICE and
MANAGER to branch 1, the other levels to 2) on credit, the node being the rows that the root's rule
(debt < 26372.59, else income < 53988.755 as its surrogate, else branch 1) sends to branch 1.

Printed twice: as the batch search measures it (the rows whose job is known, each weighing 1) and as
the node sample's search does (those rows weighed to the node's class counts: a class k row weighs
(sum W / sum N) x N[k] / W[k], N the node's class counts, W those of the rows whose job is known).
Values held in tests/cases/sylva_train_vs_kel_tables.vek.
"""
import numpy as np
import pandas as pd

d = pd.read_csv("examples/data/credit.csv")


def root_branch(r):
    if not np.isnan(r.debt):
        return 1 if r.debt < 26372.59 else 2
    if not np.isnan(r.income):
        return 1 if r.income < 53988.755 else 2
    return 1


d["b"] = d.apply(root_branch, axis=1)
node = d[d.b == 1]
placed = node[node.job.notna()]
primary = placed.job.str.upper().isin({"OFFICE", "MANAGER"}).map({True: 1, False: 2})
known = placed.debt.notna()
agree = known & (primary == np.where(placed.debt < 634.5, 1, 2))
print("counted rows:", repr(agree.sum() / len(placed)))
N = node.bad.value_counts()
W = placed.bad.value_counts()
factor = {k: (W.sum() / N.sum()) * N[k] / W[k] for k in N.index}
w = placed.bad.map(factor)
print("weighed to the node's classes:", repr((w * agree).sum() / w.sum()))
