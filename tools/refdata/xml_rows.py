#!/usr/bin/env python3
"""Reads the XML text of a saved model back into its rows, written from the layout alone.

    xml_rows.py MODEL.xml              prints one row a line: id, x, y and the label's 16 bytes
                                       as a Python bytes literal
    xml_rows.py MODEL.xml TABLE.csv    compares the rows with the saved-model table of the same
                                       save (columns ID, X, Y, LABEL); exit status 1 on a difference

The layout: a comment, then <sylvads> holding one <obs id= x= y= label=/> element per row.  The
numbers are the texts a table holds (missing "." in the XML, an empty field in the table; special
missing values ".I"); the label is 16 bytes, a character from U+E000 to U+E0FF standing for the one
byte of its low eight bits, every other character for its UTF-8 bytes.
"""
import csv
import sys
import xml.etree.ElementTree as ET


def label_bytes(text):
    out = bytearray()
    for ch in text:
        code = ord(ch)
        if 0xE000 <= code <= 0xE0FF:
            out.append(code - 0xE000)
        else:
            out += ch.encode("utf-8")
    return bytes(out)


def xml_rows(path):
    root = ET.parse(path).getroot()
    if root.tag != "sylvads":
        raise SystemExit("root element %r, not sylvads" % root.tag)
    rows = []
    for obs in root:
        if obs.tag != "obs" or sorted(obs.attrib) != ["id", "label", "x", "y"]:
            raise SystemExit("unexpected element %r %r" % (obs.tag, obs.attrib))
        label = label_bytes(obs.attrib["label"])
        if len(label) != 16:
            raise SystemExit("label of %d bytes: %r" % (len(label), label))
        rows.append((obs.attrib["id"], obs.attrib["x"], obs.attrib["y"], label))
    return rows


def table_rows(path):
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        reader = csv.reader(f)
        header = next(reader)
        if header != ["ID", "X", "Y", "LABEL"]:
            raise SystemExit("table columns %r" % header)
        return [(r[0], r[1] or ".", r[2] or ".", r[3].encode("utf-8", "surrogateescape")) for r in reader]


def main():
    rows = xml_rows(sys.argv[1])
    if len(sys.argv) == 2:
        for r in rows:
            print(r[0], r[1], r[2], repr(r[3]))
        return 0
    table = table_rows(sys.argv[2])
    bad = 0
    if len(rows) != len(table):
        print("%d rows in the XML, %d in the table" % (len(rows), len(table)))
        bad = 1
    for i, (a, b) in enumerate(zip(rows, table)):
        # The table keeps a character value without its trailing blanks.
        if a[:3] != b[:3] or a[3].rstrip(b" ") != b[3]:
            print("row %d: xml %r table %r" % (i + 1, a, b))
            bad = 1
    if not bad:
        print("%d rows equal" % len(rows))
    return bad


if __name__ == "__main__":
    sys.exit(main())
