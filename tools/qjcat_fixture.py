#!/usr/bin/env python3
"""Writes the metadata-catalog fixture of the catalog tests with nothing but struct.

Each catalog (library folder kel/vars/testdata, catalogs QJCAT, QJROOT, QJEVEN, QJTARG, QJDEEP and QJNEG)
holds the entries INFO, TARGET, CLASSES, LEVELS, RSQUARES and QJSPLIT in the host's entry files: the 8 bytes "VEKMEM1\\n", the
description as a 16-bit length and its text, then each record as a 16-bit type code, a 64-bit
length and its bytes.  Byte order and layouts are those of the x86-64 build.

Variables: GRADE (character, levels A B C), SIZE (numeric with a missing level: . 1 2 3), BAD
(the class target, 0 and 1), the interval variable AGE (minimum 2, maximum 10) and the other
variables NOTE and ID.  The catalogs differ only in their stored trees (TREES below).
Run from the top of the tree: python3 tools/qjcat_fixture.py
"""
import os
import struct

TESTDATA = os.path.join(os.path.dirname(__file__), "..", "kel", "vars", "testdata")
MISSING = struct.unpack("<d", b"\x00\x00\x00\x00\x00\x00\xff\xff")[0]


def pad(text, width):
    b = text.encode()
    assert len(b) <= width
    return b + b" " * (width - len(b))


def entry(out, name, typ, description, records):
    data = b"VEKMEM1\n" + struct.pack("<H", len(description)) + description.encode()
    for code, payload in records:
        if payload:
            data += struct.pack("<Hq", code, len(payload)) + payload
    with open(os.path.join(out, f"{name.lower()}.{typ.strip().lower()}"), "wb") as f:
        f.write(data)


def header(name):
    h = bytearray(568)
    struct.pack_into("<iiiii", h, 0, 3, 1, 1, len(OTHERS), 99)  # u t v b, c (RSQUARES replaces it)
    h[20:28] = pad("TESTLIB", 8)
    struct.pack_into("<h", h, 28, len(name))
    h[30:62] = pad(name, 32)
    h[262:270] = pad("TESTLIB", 8)
    struct.pack_into("<h", h, 270, 5)
    h[272:304] = pad("TRAIN", 32)
    h[320:328] = pad("TESTLIB", 8)
    struct.pack_into("<h", h, 328, 6)
    h[330:362] = pad("TRAINB", 32)
    struct.pack_into("<i", h, 364, 80000)
    struct.pack_into("<d", h, 368, 1234.5)
    struct.pack_into("<d", h, 376, 111.0)  # CLASSES replaces it
    return bytes(h)


def class_record(name, kind, order, levels, fwidth, rwidth, kwidth, missing, label):
    r = bytearray(424)
    r[0:32] = pad(name, 32)
    struct.pack_into("<iiii", r, 32, kind, order, levels, fwidth)
    struct.pack_into("<ii", r, 52, rwidth, kwidth)
    r[60:92] = pad("$" if kind != 1 else "BEST", 32)
    struct.pack_into("<ii", r, 96, 0, missing)
    r[104:360] = pad(label, 256)
    return bytes(r)


def interval_record(name, minimum, maximum, count, total):
    r = bytearray(448)
    r[0:32] = pad(name, 32)
    r[32:64] = pad("BEST", 32)
    struct.pack_into("<ii", r, 64, 12, 0)
    r[72:328] = pad("Age in years", 256)
    struct.pack_into("<ddd", r, 328, minimum, maximum, count)
    struct.pack_into("<d", r, 368, total)
    return bytes(r)


def target_record(name, kind, e, f, g):
    r = bytearray(128)
    struct.pack_into("<h", r, 0, len(name))
    r[2:34] = pad(name, 32)
    r[34] = ord(kind)
    struct.pack_into("<iii", r, 44, e, f, g)
    return bytes(r)


def effect(kind, klass, count):
    r = bytearray(88)
    r[12] = ord(kind)
    struct.pack_into("<ii", r, 48, klass, count)
    return bytes(r)


def node(nid, parent, var, kind, branch, right, value, count, events):
    r = bytearray(48)
    struct.pack_into("<iii", r, 0, nid, parent, var)
    r[12] = ord(kind)
    r[14] = branch
    r[15] = right
    struct.pack_into("<d", r, 16, value)
    struct.pack_into("<dd", r, 32, count, events)
    return bytes(r)


# Other variables of the data sets (neither class nor interval): a character one, then a numeric.
OTHERS = ["NOTE", "ID"]

# name, kind, order code, formatted values, keys, raw values, missing index, label
CLASSES = [
    ("GRADE", 2, 1, ["A", "B", "C"], ["A", "B", "C"], ["a", "b", "c"], 2147000000, "Grade"),
    ("SIZE", 1, 1, [".", "1", "2", "3"], [".", "1", "2", "3"], [MISSING, 1.0, 2.0, 3.0], 0, "Size"),
    ("BAD", 1, 1, ["0", "1"], ["0", "1"], [0.0, 1.0], 2147000000, "Bad loan"),
]


def qjsplit(out, nodes):
    """The QJSPLIT entry of a tree given as (record, level bytes or None) in stored order."""
    records = [(307, pad("BAD", 32)), (310, struct.pack("<i", len(nodes))), (325, target_record("BAD", "C", 2, 1, 2))]
    for record, level_bytes in nodes:
        records.append((316, record))
        if level_bytes is not None:
            records.append((307, bytes(level_bytes)))
    entry(out, "QJSPLIT", "QJ_QJSPL", "Qjsplit Results for " + "BAD".ljust(20), records)


def catalog(name, nodes):
    out = os.path.join(TESTDATA, name.lower() + ".catalog")
    os.makedirs(out, exist_ok=True)
    names = b"".join(pad(c[0], 32) for c in CLASSES)
    entry(out, "INFO", "QJ_INFO ", "Class and Variable information", [
        (305, header(name)),
        (307, pad("AGE", 32)),
        (307, names),
        (310, struct.pack("<iii", 7, 8, 9)),
        (307, b"".join(pad(x, 32) for x in OTHERS)),
    ])
    entry(out, "TARGET", "QJ_INFO ", "Target information", [(307, pad("BAD", 32)), (307, bytes([1, 0, 1, 1]))])
    records = [(308, struct.pack("<d", 500.0)), (313, interval_record("AGE", 2.0, 10.0, 5.0, 30.0))]
    levels = []
    for cname, kind, order, fmt, keys, raw, missing, label in CLASSES:
        L = len(fmt)
        records.append((306, class_record(cname, kind, order, L, 8, 8 if kind == 1 else 4, 8, missing, label)))
        records.append((310, struct.pack(f"<{L}i", *range(L))))
        records.append((310, struct.pack(f"<{L}i", *[10 * (j + 1) for j in range(L)])))
        records.append((308, struct.pack(f"<{L}d", *[0.5 * j for j in range(L)])))
        levels.append((307, b"".join(pad(x, 8) for x in fmt)))
        levels.append((307, b"".join(pad(x, 8) for x in keys)))
        if kind == 1:
            levels.append((308, struct.pack(f"<{L}d", *raw)))
        else:
            levels.append((307, b"".join(pad(x, 4) for x in raw)))
    entry(out, "CLASSES", "QJ_CLASS", "Class structures and variable range info", records)
    entry(out, "LEVELS", "QJ_LEVEL", "Class Levels", levels)
    # RSQUARES: c = 9 gives (9 - 1) / 2 - 1 = 3 remap flags; class 1 carries 2 remap values.
    entry(out, "RSQUARES", "QJ_R2   ", "Effect R-Squares and Model selected", [
        (310, struct.pack("<i", 9)),
        (325, target_record("BAD", "C", 2, 1, 2)),
        (311, effect("C", 1, 2) + effect("V", 0, 0)),
        (309, pad("row of eighty bytes", 80)),
        (308, struct.pack("<dd", 0.25, 0.75)),
        (310, struct.pack("<iii", 0, 1, 0)),
        (310, struct.pack("<ii", 3, 4)),
    ])
    qjsplit(out, nodes)


# Class indexes of the split records: GRADE 0, SIZE 1, BAD 2; interval index: AGE 0.
TREES = {
    # Root AGE < 5 (missing to the second branch); node 2 on GRADE: A first, B and C second.
    "QJCAT": [
        (node(1, 0, 0, "V", 0, 1, 5.0, 500.0, 100.0), None),
        (node(2, 1, 0, "C", 0, 0, 0.0, 300.0, 40.0), [0, 1, 1]),
        (node(3, 1, -1, "C", 1, 0, 0.0, 200.0, 60.0), None),
        (node(4, 2, -1, "C", 0, 0, 0.0, 120.0, 10.0), None),
        (node(5, 2, -1, "C", 1, 0, 0.0, 180.0, 30.0), None),
    ],
    # A root alone, larger than the largest leaf size.
    "QJROOT": [(node(1, 0, -1, "C", 0, 0, 0.0, 9000.0, 3000.0), None)],
    # Two children of equal counts; the stored tree sends missing AGE to the second branch.
    "QJEVEN": [
        (node(1, 0, 0, "V", 0, 1, 5.0, 500.0, 100.0), None),
        (node(2, 1, -1, "C", 0, 0, 0.0, 250.0, 40.0), None),
        (node(3, 1, -1, "C", 1, 0, 0.0, 250.0, 60.0), None),
    ],
    # The root splits on the target.
    "QJTARG": [
        (node(1, 0, 2, "C", 0, 0, 0.0, 500.0, 100.0), [0, 1]),
        (node(2, 1, -1, "C", 0, 0, 0.0, 400.0, 0.0), None),
        (node(3, 1, -1, "C", 1, 0, 0.0, 100.0, 100.0), None),
    ],
    # Three levels: AGE < 5 at the root; GRADE below node 2 (A | B C); SIZE below node 3
    # (1 | . 2 3, the missing level with the second branch), and SIZE again below node 7, where
    # only ., 2 and 3 arrive (. 2 | 3).
    "QJDEEP": [
        (node(1, 0, 0, "V", 0, 1, 5.0, 500.0, 100.0), None),
        (node(2, 1, 0, "C", 0, 0, 0.0, 300.0, 40.0), [0, 1, 1]),
        (node(3, 1, 1, "C", 1, 0, 0.0, 200.0, 60.0), [1, 0, 1, 1]),
        (node(4, 2, -1, "C", 0, 0, 0.0, 120.0, 10.0), None),
        (node(5, 2, -1, "C", 1, 0, 0.0, 180.0, 30.0), None),
        (node(6, 3, -1, "C", 0, 0, 0.0, 120.0, 20.0), None),
        (node(7, 3, 1, "C", 1, 0, 0.0, 80.0, 40.0), [0, 0, 0, 1]),
        (node(8, 7, -1, "C", 0, 0, 0.0, 50.0, 25.0), None),
        (node(9, 7, -1, "C", 1, 0, 0.0, 30.0, 15.0), None),
    ],
    # As QJEVEN, but node 3 counts more events than rows: its first level's count is negative.
    "QJNEG": [
        (node(1, 0, 0, "V", 0, 1, 5.0, 500.0, 100.0), None),
        (node(2, 1, -1, "C", 0, 0, 0.0, 250.0, 40.0), None),
        (node(3, 1, -1, "C", 1, 0, 0.0, 250.0, 260.0), None),
    ],
}


def main():
    for name, nodes in TREES.items():
        catalog(name, nodes)


if __name__ == "__main__":
    main()
