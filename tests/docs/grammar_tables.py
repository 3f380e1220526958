"""Reads a procedure's generated grammar tables (the constant tables of the host parser's grammar
form, e.g. kel/frame/kelgrm_tables.cpp) back into statements, their options and keyword values."""
import re

_ROW = re.compile(r'^\s*\{(.*)\},\s*//\s*(\d+)\s*$')


def _rows(text, table):
    body = text.split("const %s k" % table, 1)[1].split("};", 1)[0]
    out = []
    for line in body.splitlines():
        m = _ROW.match(line)
        if m:
            # The fields: a leading quoted text (keywords, options, statements) and numbers.
            f = m.group(1)
            name = None
            if f.startswith('"'):
                name, f = f[1:].split('"', 1)
                f = f.lstrip(", ")
            nums = [x.strip() for x in re.sub(r"\{[^}]*\}", "", f).split(",") if x.strip()]
            out.append((name, [float(x) for x in nums]))
    return out


def names(text):
    """The names of an option, statement or keyword: (visible names, hidden names)."""
    vis, hid = [], []
    for n in text.split("|"):
        (hid if n.endswith("$") else vis).append(n.rstrip("$"))
    return vis, hid


def read(path):
    """[{"names": names, "head": the PROC statement, "options": [{"names": names, "keywords": [names...], "slash": bool}],
    "values": [keyword names...]}] in table order, names as the tables write them ("A|B$")."""
    text = open(path, encoding="utf-8").read()
    kws = [n for n, _ in _rows(text, "VekGrmKeyword")]
    forms = [v for _, v in _rows(text, "VekGrmForm")]
    opts = _rows(text, "VekGrmOption")
    parts = [v for _, v in _rows(text, "VekGrmPart")]
    stmts = _rows(text, "VekGrmStatement")

    def form_keywords(first, count):
        out = []
        for fi in range(int(first), int(first + count)):
            f = forms[fi]  # kind, mode, range, -, slot, slot2, slot3, flag, first keyword, keyword count, ...
            out += kws[int(f[8]):int(f[8] + f[9])]
        return out

    def option(i, slash):
        name, v = opts[i]  # equals, -, flag, first form, form count, ...
        return dict(names=name, keywords=form_keywords(v[3], v[4]), slash=slash)

    result = []
    for name, v in stmts:  # props, slots, kind, first part, part count, ...
        st = dict(names=name, options=[], values=[], head=bool(int(v[0]) & 1))
        for pi in range(int(v[3]), int(v[3] + v[4])):
            kind, _opt, ff, fc, fo, oc, sf, sc = parts[pi][:8]
            if kind == 1:
                st["values"] += form_keywords(ff, fc)
            st["options"] += [option(i, False) for i in range(int(fo), int(fo + oc))]
            st["options"] += [option(i, True) for i in range(int(sf), int(sf + sc))]
        result.append(st)
    return result
