"""Decodes a saved model (an OUTTREE= table: ID, X, Y, LABEL) as the saved-model layout describes
it, independently of the library: the four variables, the member type and label, the record
groups in stream order, the text convention, and the nodes with their rules.  With --data it
also routes the rows of a CSV table through the decoded splits and checks every node's
observation count (and, for a class target, its class counts) against the routed rows.

    python3 outtree_decode.py FOLDER/MEMBER [--data CSV --target NAME] [--expect-groups -9,-14,...]

Prints a summary and exits 1 with the reasons when a check fails.
"""
import argparse
import csv
import math
import sys

GROUPS = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -17, -18, -19, -20, -21, -22,
          -23, -24, -25, -26, -27, -28, -29, -30, -31, -80}


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def num(s):
    return None if s == "" or s.startswith(".") else float(s)


def read_table(path):
    schema = open(path + ".schema", encoding="utf-8").read().splitlines()
    cols = [l.split() for l in schema if l.startswith("column ")]
    if [(c[1].strip('"'), c[2], c[3]) for c in cols] != [("ID", "num", "8"), ("X", "num", "8"), ("Y", "num", "8"),
                                                         ("LABEL", "char", "16")]:
        fail(f"columns {cols}")
    head = [l for l in schema if l.startswith("table ")]
    if not head or 'label "Data Splits Tree"' not in head[0] or 'type "DSPLITS' not in head[0]:
        fail(f"table line {head}")
    rows = []
    with open(path + ".csv", newline="", encoding="utf-8") as f:
        r = csv.reader(f)
        if next(r) != ["ID", "X", "Y", "LABEL"]:
            fail("header")
        for rec in r:
            rows.append((float(rec[0]), num(rec[1]), num(rec[2]), rec[3].ljust(16)[:16]))
    return rows


class Stream:
    def __init__(self, rows):
        self.rows, self.i = rows, 0

    def next(self):
        if self.i >= len(self.rows):
            fail("the stream ends inside a group")
        r = self.rows[self.i]
        self.i += 1
        return r

    def text(self, first):
        """A text from its first row: Y > 0 its length in 16-byte pieces, Y 0 empty or '.',
        Y < 0 pieces up to a closing row with Y 0."""
        _, _, y, label = first
        if y is None:
            fail(f"text row without a length: {first}")
        if y == 0:
            return None if label.startswith(".") and label.strip() == "." else ""
        if y > 0:
            n = int(y)
            out = label[:min(n, 16)]
            while len(out) < n:
                out += self.next()[3][:min(16, n - len(out))]
            return out
        out = label[:int(-y)]
        while True:
            r = self.next()
            if r[2] == 0:
                return out
            out += r[3][:int(r[2])]


def decode(rows):
    s = Stream(rows)
    order, nodes, rules = [], {}, {}
    variables, high, levels = [], None, []
    ranges = {}
    current = None
    while s.i < len(rows):
        r = s.next()
        rid, x, y, label = r
        if rid < 0:
            code = int(rid)
            if code not in GROUPS:
                fail(f"unknown group {code}")
            first_row = not order or order[-1] != code
            if first_row:
                order.append(code)
            if code == -8 and label.startswith("VARIABLES"):
                for _ in range(int(x)):
                    first = s.next()
                    role = first[1]
                    name = s.text(first)
                    variables.append((name, int(role)))
                    while True:  # the entry's rows up to its label text (first X missing, after the format row)
                        e = s.next()
                        if e[0] == -80:
                            continue
                        if e[3].strip() not in ("INTERVAL", "INTERVAL ATDATUM", "INTERVAL BETWEEN", "NOMINAL",
                                                "ORDINAL", "MIN MAX", "N NON MISSING", "AVERAGE", "IMPUTE",
                                                "DECISION ID", "MINCATSIZE", "SPLITPRECISION") and \
                                not e[3].startswith("MISS"):
                            break  # the format row
                    s.text(s.next())  # the label
                if s.next()[3].strip() != "END":
                    fail("VARIABLES without END")
            elif code == -1 and first_row and x is not None and x > 0 and label.strip() not in ("F", "VARIANCE", "PF"):
                # The class levels of the target in the model's order (current layout).
                for _ in range(int(x)):
                    levels.append(s.text(s.next()))
            elif code == -5 and label.startswith("ROOTID"):
                high = int(y)
            elif code == -17:
                high = int(x)
            continue
        if high is None or rid > high:
            node, kind = current, None
            for k, (a, n) in ranges.get(current, {}).items():
                if a <= rid < a + n:
                    kind = k
            if kind is None:
                fail(f"rule id {rid} outside the ranges of node {current}")
            rule = {"kind": label.strip(), "branches": int(x), "node": current, "list": kind}
            first = s.next()
            rule["worth"] = first[1]
            rule["var"] = s.text(first)
            cuts, cats, rows_seen = [], [], []
            while True:
                e = s.next()
                lab = e[3].strip()
                if lab == "END" and e[1] == 0:
                    break
                if rule["kind"] == "INTERVAL" and lab in ("<", "<=", ">", ">=", "*"):
                    rule["op"] = lab
                    cuts.append((e[1], e[2]))
                elif rule["kind"] == "NOMINAL" and e[1] is not None and e[1] >= 1 and not lab.startswith(
                        ("MISS", "RULE", "SEARCHED", "DECIMALS", "MAX BRANCH", "CONCORDANCE")):
                    cats.append((int(e[1]), s.text(e)))
                elif lab.startswith("MISS"):
                    rule["policy"], rule["missing_branch"] = lab, e[2]
                rows_seen.append(lab)
            rule["cuts"], rule["cats"] = cuts, cats
            rules[rid] = rule
            continue
        nid = int(rid)
        current = nid
        if label.strip() == "NODE":
            n = {"id": nid, "count": x, "parent": int(y), "rules": []}
            while True:
                e = s.next()
                lab = e[3].strip()
                if lab == "CHILDREN":
                    n["first_child"], n["children"] = e[1], int(e[2])
                elif lab == "DECISION":
                    n["decision"] = e[1]
                elif lab == "PROBNODE":
                    n["prob"] = e[1]
                elif lab in ("RULEID", "SURRID", "WINGID"):
                    ranges.setdefault(nid, {})[lab] = (int(e[1]), int(e[2]))
                elif lab == "END":
                    break
            e = s.next()
            if e[3].strip() != "NOBS":
                fail(f"node {nid} without NOBS")
            n["nobs"], n["counts"] = e[1], []
            while True:
                e = s.next()
                lab = e[3].strip()
                if lab == "COUNT":
                    n["counts"].append(e[1])
                elif lab == "AVERAGE":
                    n.setdefault("average", e[1])
                elif lab == "END":
                    break
            nodes[nid] = n
        elif label.startswith("WING") or label.startswith("OPTION RULES"):
            while s.next()[3].strip() != "END":
                pass
        else:
            fail(f"node row {r}")
    return order, variables, nodes, rules, levels


def same_level(value, text):
    try:
        return float(value) == float(text)
    except ValueError:
        return value.strip().upper() == text.strip().upper()


def route(nodes, rules, data, target):
    """The rows that reach each node, following the primary rule of every split node."""
    byparent = {}
    for n in nodes.values():
        byparent.setdefault(n["parent"], []).append(n["id"])
    root = [n for n in nodes.values() if n["parent"] == 0 or n["parent"] not in nodes][0]
    reach = {root["id"]: data}
    stack = [root["id"]]
    while stack:
        nid = stack.pop()
        n = nodes[nid]
        if n.get("children", 0) == 0:
            continue
        first = ranges_first(n, rules)
        rule = rules[first]
        kids = sorted(byparent[nid])
        parts = {k: [] for k in kids}
        for row in reach[nid]:
            v = row[rule["var"]]
            b = branch(rule, v)
            parts[kids[b - 1]].append(row)
        for k in kids:
            reach[k] = parts[k]
            stack.append(k)
    return reach


def ranges_first(n, rules):
    ids = [rid for rid, r in rules.items() if r["node"] == n["id"] and r["list"] == "RULEID"]
    return min(ids)


def branch(rule, v):
    if v == "" or v is None:
        return int(rule["missing_branch"])
    if rule["kind"] == "NOMINAL":
        for b, text in rule["cats"]:
            if text is not None and text.rstrip().upper() == v.strip().upper():
                return b
        return int(rule["missing_branch"])
    v = float(v)
    for j, (_, cut) in enumerate(rule["cuts"], start=1):
        if (rule["op"] == "<" and v < cut) or (rule["op"] == "<=" and v <= cut):
            return j
    return len(rule["cuts"]) + 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("table")
    ap.add_argument("--data")
    ap.add_argument("--target")
    ap.add_argument("--expect-groups")
    ap.add_argument("--expect-nodes", type=int)
    ap.add_argument("--expect-leaves", type=int)
    a = ap.parse_args()
    rows = read_table(a.table)
    if rows[0][:2] != (-9.0, 10.0) or rows[0][3].strip() != "VERSION":
        fail(f"first row {rows[0]}")
    order, variables, nodes, rules, levels = decode(rows)
    print("groups:", ",".join(str(g) for g in order if g < 0 and g != -80))
    print("variables:", variables)
    print("nodes:", len(nodes), "leaves:", sum(1 for n in nodes.values() if n.get("children", 0) == 0))
    if a.expect_groups:
        want = [int(g) for g in a.expect_groups.split(",")]
        got = [g for g in order if g != -80]
        # Node rows break a group run; the groups are compared in their order of first appearance.
        seen = []
        for g in got:
            if g not in seen:
                seen.append(g)
        if seen != want:
            fail(f"groups {seen}, expected {want}")
    if a.expect_nodes is not None and len(nodes) != a.expect_nodes:
        fail(f"{len(nodes)} nodes")
    leaves = [n for n in nodes.values() if n.get("children", 0) == 0]
    if a.expect_leaves is not None and len(leaves) != a.expect_leaves:
        fail(f"{len(leaves)} leaves")
    for n in nodes.values():
        if n.get("children", 0) > 0:
            kids = [m for m in nodes.values() if m["parent"] == n["id"]]
            if len(kids) != n["children"] or abs(sum(k["nobs"] for k in kids) - n["nobs"]) > 1e-9:
                fail(f"node {n['id']}: children {[(k['id'], k['nobs']) for k in kids]}")
    if a.data:
        with open(a.data, newline="", encoding="utf-8") as f:
            data = [r for r in csv.DictReader(f) if r[a.target] != ""]  # rows without a target are not used
        reach = route(nodes, rules, data, a.target)
        for nid, n in nodes.items():
            got = reach.get(nid, [])
            if len(got) != n["nobs"]:
                fail(f"node {nid}: {len(got)} rows routed, NOBS {n['nobs']}")
            if n["counts"]:
                want = [sum(1 for r in got if same_level(r[a.target], lv)) for lv in levels]
                if want != [int(c) for c in n["counts"]]:
                    fail(f"node {nid}: class counts {n['counts']}, routed {want}")
            elif "average" in n and got:
                mean = sum(float(r[a.target]) for r in got) / len(got)
                if not math.isclose(mean, n["average"], rel_tol=1e-9, abs_tol=1e-9):
                    fail(f"node {nid}: average {n['average']}, routed {mean}")
        print("routed rows agree with every node")
    print("OK")


if __name__ == "__main__":
    main()
