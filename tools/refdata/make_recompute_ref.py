"""Reference figures of the engine's recompute test (syl/engine/sylrecompute_data_test.cpp): a saved
model decoded independently of the library (outtree_decode.py), the rows of its training table
routed through the decoded splits, and per node the rows of each target class (the class counts
the recompute must find), the frequency sum and, for an interval target, the mean and the variance.

    python3 tools/refdata/make_recompute_ref.py syl/engine/testdata/irisfp syl/engine/testdata/irisf.csv species [f]
"""
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outtree_decode as od  # noqa: E402


def main():
    table, data_file, target = sys.argv[1], sys.argv[2], sys.argv[3]
    freq = sys.argv[4] if len(sys.argv) > 4 else None
    rows = od.read_table(table)
    _, _, nodes, rules, levels = od.decode(rows)
    with open(data_file, newline="", encoding="utf-8") as f:
        data = [r for r in csv.DictReader(f) if r[target] != ""]
    reach = od.route(nodes, rules, data, target)
    for nid in sorted(nodes):
        got = reach.get(nid, [])
        w = sum(float(r[freq]) if freq else 1.0 for r in got)
        if levels:
            counts = [sum(1 for r in got if od.same_level(r[target], lv)) for lv in levels]
            print(f"{{{nid}, {{{', '.join(str(c) for c in counts)}}}}},  // rows {len(got)}, frequency {w:g}")
        else:
            ys = [float(r[target]) for r in got]
            mean = sum(ys) / len(ys)
            var = sum((y - mean) ** 2 for y in ys) / (len(ys) - 1) if len(ys) > 1 else 0.0
            print(f"{{{nid}, {{{len(ys)}, {mean!r}, {var!r}}}}},")


if __name__ == "__main__":
    main()
