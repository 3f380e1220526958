"""The splits of credit's first nodes (target bad, Gini, two branches) when every input is counted
in a target-by-input table, as passes by variable count them: written from the tables' rules
alone, without the module's code.

Tables: a class table of 2 classes without weights buffers its rows raw (a bin per distinct value,
at preparation) while 4 x bins >= 2 x rows, a nominal one while 2 x bins >= 2 x rows; else it is
binned.  The root (600 rows) and its children (396, 204) bin every input; nodes 5, 6 and 7 (171,
153, 51 rows) buffer income and debt raw.
- Interval input: bounds are the input's minimum and maximum over the table, narrowed by the rules
  on the input along the node's path (debt < 23222.355 or >= 23222.355 below the root); INTERVALBINS is 100
  (10 x max(MAXBRANCH, 10)); with the split precision unset the step is 1, and when 1 exceeds
  range / 100 the bins are ceil(range / 1); the missing bin is one more when the input has missing
  values.  nb counts the missing bin; a value goes to floor((v - lo) / range x (nb - 1)), kept
  within 0 .. nb - 2 (so without a missing bin the last bin stays empty).  Each bin keeps its
  smallest and largest value; empty bins are dropped at the end.
- Nominal input: one bin per level (the identity map: a level per bin, missing last); levels
  counted fewer than MINCATSIZE (5) times in the node are pooled into the missing bin.
Search (binary shortcut of the merge engine, MAXBRANCH 2): the ordered atoms are cut at every
position, the missing atom going to the side that gains most (missing policy 2: the missing bin is
searched); the Gini worth is P - sum (W_b / g) I_b, plus with a missing row the best over the sides
of (W_b / g) I_b - ((W_b + u) / (g + u)) I'_b; the first position with the strictly largest worth
wins; the rule then keeps the worth of its whole partition (the missing row in the branch it
went to).  Nominal atoms are sorted by the share of class 0 and cut, then single atoms are switched
while that raises the worth.  A cut between interval atoms lies halfway between the lower atom's
largest and the upper atom's smallest value.

Prints each input's best worth and cut at nodes 1, 2, 3, 5, 6 and 7 (the bins of debt and age span
the part of their range that the node's path leaves them); the largest worth is the node's rule,
the next two its competitors.  Values held in tests/cases/sylva_train_modes_credit_byvar.vek.

Run: python3 tools/refdata/binned_root_credit.py (from the top folder).
"""
import csv
import math

ROWS = list(csv.DictReader(open("examples/data/credit.csv")))
Y = [int(r["bad"]) for r in ROWS]
C = 2
LEAF = 5          # the smallest branch count: the default leaf size of 600 rows
MINCAT = 5        # MINCATSIZE


def num(v):
    return None if v in ("", ".") else float(v)


def gini(shares):
    return 1.0 - sum(p * p for p in shares)


def worth_two(left, right, miss, allowed):
    """Gini worth of a two-branch table (class weights per branch), the missing row placed on the
    allowed side that gains most (the first side on ties).  Returns (worth, side)."""
    wl, wr = sum(left), sum(right)
    g = wl + wr
    if g < 1e-12:
        return 0.0, None
    u = sum(miss) if miss else 0.0
    tot = [left[k] + right[k] + (miss[k] if miss else 0.0) for k in range(C)]
    parent = gini([t / (g + u) for t in tot])
    imp = [gini([b[k] / w for k in range(C)]) if w > 0 else 0.0 for b, w in ((left, wl), (right, wr))]
    worth = parent - (wl / g) * imp[0] - (wr / g) * imp[1]
    side = None
    if miss:
        best = None
        for s in (0, 1):
            if not allowed[s]:
                continue
            b, w = (left, wl) if s == 0 else (right, wr)
            i2 = gini([(b[k] + miss[k]) / (w + u) for k in range(C)])
            gain = (w / g) * imp[s] - ((w + u) / (g + u)) * i2
            if best is None or gain > best:
                best, side = gain, s
        worth += best
    return max(worth, 0.0), side


def interval_atoms(col, node, bounds):
    every = [num(r[col]) for r in ROWS]
    known = [v for v in every if v is not None]
    lo, hi = bounds.get(col, (min(known), max(known)))
    has_missing = len(known) < len(every)
    vals = [every[i] for i in node]
    ys = [Y[i] for i in node]
    rng = hi - lo
    nb = 100
    if 1.0 > rng / nb:
        nb = math.ceil(rng / 1.0)
    if has_missing:
        nb += 1
    raw = 4 * nb >= 2 * len(node)   # buffered rows take no more room than the bins: a bin per value
    bins = {}
    miss = [0.0] * C
    for v, y in zip(vals, ys):
        if v is None:
            miss[y] += 1
            continue
        if raw:
            cell = bins.setdefault(v, [[0.0] * C, v, v])
            cell[0][y] += 1
            continue
        b = math.floor((v - lo) / rng * (nb - 1))
        b = min(max(b, 0), nb - 2)
        cell = bins.setdefault(b, [[0.0] * C, v, v])
        cell[0][y] += 1
        cell[1] = min(cell[1], v)
        cell[2] = max(cell[2], v)
    atoms = [bins[b] for b in sorted(bins)]
    return atoms, (miss if has_missing and sum(miss) > 0 else None), nb


def interval_search(col, node, bounds):
    atoms, miss, nb = interval_atoms(col, node, bounds)
    tot = [sum(a[0][k] for a in atoms) for k in range(C)]
    nm = sum(miss) if miss else 0
    left = [0.0] * C
    best = (-1.0, None, None)
    for p in range(len(atoms) - 1):
        for k in range(C):
            left[k] += atoms[p][0][k]
        right = [tot[k] - left[k] for k in range(C)]
        nl, nr = sum(left), sum(right)
        if miss is None:
            if nl < LEAF:
                continue
            if nr < LEAF:
                break
            allowed = None
        else:
            if nl + nm < LEAF:
                continue
            if nl >= LEAF:
                if nr + nm < LEAF:
                    break
                allowed = (True, True) if nr >= LEAF else (False, True)
            else:
                if nr < LEAF:
                    continue
                allowed = (True, False)
        w, side = worth_two(left, right, miss, allowed)
        if w > best[0]:
            cut = (atoms[p][2] + atoms[p + 1][1]) / 2
            best = (w, cut, side, left[:], right)
    w, cut, side, left, right = best
    if miss is not None:
        # The rule keeps the worth of its whole partition, the missing row in its branch.
        if side == 0:
            left = [left[k] + miss[k] for k in range(C)]
        else:
            right = [right[k] + miss[k] for k in range(C)]
        w, _ = worth_two(left, right, None, None)
    return (w, cut, side), nb


def nominal_search(col, node):
    levels = {}
    for i in node:
        levels.setdefault(ROWS[i][col] or "", [0.0] * C)[Y[i]] += 1
    # Categories counted fewer than MINCATSIZE times share the missing values' bin.
    for k in [k for k in levels if k and sum(levels[k]) < MINCAT]:
        pooled = levels.setdefault("", [0.0] * C)
        for c in range(C):
            pooled[c] += levels[k][c]
        del levels[k]
    names = sorted(k for k in levels if k) + ([""] if "" in levels else [])
    rows = [levels[n] for n in names]
    tot = [sum(r[k] for r in rows) for k in range(C)]
    best = (-1.0, None)
    for key in range(C if C > 2 else 1):
        order = sorted(range(len(rows)),
                       key=lambda i: rows[i][key] / sum(rows[i]) if sum(rows[i]) >= 1e-12 else 1.8e308)
        left = [0.0] * C
        kbest = (-1.0, None)
        for p in range(len(order) - 1):
            for k in range(C):
                left[k] += rows[order[p]][k]
            right = [tot[k] - left[k] for k in range(C)]
            if sum(left) < LEAF:
                continue
            if sum(right) < LEAF:
                break
            w, _ = worth_two(left, right, None, None)
            if w > kbest[0]:
                kbest = (w, p)
        sides = [0 if order.index(i) <= kbest[1] else 1 for i in range(len(rows))]
        cur = kbest[0]
        while True:
            move = (cur, None)
            for i in range(len(rows)):
                s = sides[:]
                s[i] ^= 1
                lt = [sum(rows[j][k] for j in range(len(rows)) if s[j] == 0) for k in range(C)]
                rt = [tot[k] - lt[k] for k in range(C)]
                if sum(lt) < LEAF or sum(rt) < LEAF:
                    continue
                w, _ = worth_two(lt, rt, None, None)
                if w > move[0]:
                    move = (w, i)
            if move[1] is None:
                break
            sides[move[1]] ^= 1
            cur = move[0]
        if cur > best[0]:
            best = (cur, [names[i] or "(missing)" for i in range(len(rows)) if sides[i] == 0])
    return best


def node_report(name, node, bounds):
    print(f"{name}: {len(node)} rows")
    for col in ("age", "income", "debt"):
        (w, cut, side), nb = interval_search(col, node, bounds)
        print(f"  {col}: bins {nb}, worth {w!r}, cut {cut!r}, missing side {side}")
    for col in ("job", "region"):
        w, group = nominal_search(col, node)
        print(f"  {col}: worth {w!r}, one side {group}")


if __name__ == "__main__":
    everyone = list(range(len(ROWS)))
    node_report("root", everyone, {})
    # The root's rule: debt < 23222.355 (debt has no missing values).  The children's bins of debt
    # span the part of its range that their path leaves them; the other inputs keep their whole range.
    debt = [num(r["debt"]) for r in ROWS]
    lo, hi = min(debt), max(debt)
    node_report("node 2", [i for i in everyone if debt[i] < 23222.355], {"debt": (lo, 23222.355)})
    node_report("node 3", [i for i in everyone if debt[i] >= 23222.355], {"debt": (23222.355, hi)})
    # Node 2's rule sends SELF and OTHER to node 5 (its missing jobs go to node 4); node 3's cuts age
    # at 64.  Nodes of 200 rows or fewer buffer an interval input raw when its bins are 100 or 101.
    self_other = [i for i in everyone if debt[i] < 23222.355 and ROWS[i]["job"] in ("Self", "Other")]
    node_report("node 5", self_other, {"debt": (lo, 23222.355)})
    age = [num(r["age"]) for r in ROWS]
    node_report("node 6", [i for i in everyone if debt[i] >= 23222.355 and age[i] < 64],
                {"debt": (23222.355, hi), "age": (min(age), 64.0)})
    node_report("node 7", [i for i in everyone if debt[i] >= 23222.355 and age[i] >= 64],
                {"debt": (23222.355, hi), "age": (64.0, max(age))})
