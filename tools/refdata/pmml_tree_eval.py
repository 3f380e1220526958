#!/usr/bin/python3
"""An independent evaluator of PMML TreeModel documents, written from the PMML TreeModel
semantics (predicates with three-valued logic, CompoundPredicate and/or/xor/surrogate,
SimpleSetPredicate, True/False, Node descent with missingValueStrategy none or
weightedConfidence, ScoreDistribution confidences) and from the document's own transformation
functions:

  VEK-QX-String-Normalize(width, text): leading blanks dropped, at most `width` characters kept,
      upper case, trailing blanks dropped.
  VEK-FORMAT-BESTw([width,] number): the number in at most `width` columns (12 without one), as
      many significant digits as fit, right aligned; a missing value is ".".
  VEK-FORMAT-$CHARw([width,] text): the text cut to `width` characters (whole without one).
  MapValues over an InlineTable: the row whose input column equals the value; none gives missing.

Rows are dicts of field name to text ("" is missing); names match case-blind.  score(row) gives (node id, score,
{level: confidence}) of the node the row reaches, or the weighted confidences of several nodes
under weightedConfidence.

Run: pmml_tree_eval.py DOC.xml ROWS.csv  (prints node id, score and confidences per row)
"""
import csv
import math
import sys

try:  # lxml where the interpreter has it (Debian's python3-lxml), else the standard library
    from lxml import etree as ET
except ImportError:
    import xml.etree.ElementTree as ET

UNKNOWN = None


def _tag(e):
    # lxml gives comments a tag that is not a text
    return e.tag.rsplit("}", 1)[-1] if isinstance(e.tag, str) else "#comment"


def _children(e, name=None):
    return [c for c in e if _tag(c) != "#comment" and (name is None or _tag(c) == name)]


def _parts(e):
    """The child elements that take part in evaluation: no comments, no Extension."""
    return [c for c in e if _tag(c) not in ("#comment", "Extension")]


def _number(text):
    if text is None:
        return None
    t = text.strip()
    if t in ("", "."):
        return None
    try:
        x = float(t)
    except ValueError:
        return None
    return None if math.isnan(x) else x


def normalize(width, text):
    if text is None:
        return None
    t = text.lstrip(" ")[: int(width)].upper().rstrip(" ")
    return t


def best(x, width=12):
    w = int(width) if width else 12
    if x is None:
        return ".".rjust(w)
    if x == int(x) and len("%d" % x) <= w:
        return ("%d" % x).rjust(w)
    for digits in range(min(w, 15), 0, -1):
        s = "%.*g" % (digits, x)
        if "e" in s:
            mant, exp = s.split("e")
            s = mant + "E" + str(int(exp))
        if len(s) <= w:
            return s.rjust(w)
    return "*" * w


def model_element(root, kind):
    """The document's model: the root itself (a bare model element), or the PMML root's child of
    that kind.  Element names lose their namespace (the PMML one), so that they read plain."""
    for e in root.iter():
        if isinstance(e.tag, str) and "}" in e.tag:
            e.tag = e.tag.split("}", 1)[1]
    if _tag(root) == "PMML":
        found = [c for c in root if _tag(c) == kind]
        return found[0] if found else root
    return root


class Document:
    def __init__(self, path):
        self.root = model_element(ET.parse(path).getroot(), "TreeModel")
        if _tag(self.root) != "TreeModel":
            raise ValueError("the root is not a TreeModel: " + _tag(self.root))
        self.strategy = self.root.get("missingValueStrategy", "none")
        self.function = self.root.get("functionName")
        lt = _children(self.root, "LocalTransformations")
        self.derived = _children(lt[0], "DerivedField") if lt else []
        self.node = _children(self.root, "Node")[0]
        self.fields = {}
        for mf in _children(_children(self.root, "MiningSchema")[0], "MiningField"):
            self.fields[mf.get("name")] = mf.get("optype")

    # ----- expressions
    def _expr(self, e, env):
        t = _tag(e)
        if t == "Constant":
            return e.text or ""
        if t == "FieldRef":
            return env.get(e.get("field").upper())
        if t == "Apply":
            args = [self._expr(a, env) for a in _parts(e)]
            f = e.get("function")
            if f == "VEK-QX-String-Normalize":
                return normalize(int(args[0]), args[1])
            if f == "VEK-FORMAT-BESTw":
                x = args[-1]
                width = int(args[0]) if len(args) > 1 else 12
                return best(_number(x) if isinstance(x, str) else x, width)
            if f == "VEK-FORMAT-$CHARw":
                x = args[-1] if args[-1] is not None else ""
                return x[: int(args[0])] if len(args) > 1 else x
            raise ValueError("function not evaluated here: " + f)
        if t == "MapValues":
            pairs = _children(e, "FieldColumnPair")
            out = e.get("outputColumn")
            table = _children(e, "InlineTable")[0]
            for row in _children(table, "row"):
                cells = {_tag(c): (c.text or "") for c in _children(row)}
                if all(env.get(p.get("field").upper()) == cells.get(p.get("column")) for p in pairs):
                    return cells.get(out)
            return None
        raise ValueError("expression not evaluated here: " + t)

    def fields_of(self, row):
        env = {k.upper(): v for k, v in row.items()}
        for d in self.derived:
            exprs = _parts(d)
            env[d.get("name").upper()] = self._expr(exprs[0], env) if exprs else None
        return env

    # ----- predicates
    def _value(self, env, field):
        v = env.get(field.upper())
        if v is None or v == "":
            return None
        return v

    def predicate(self, p, env):
        t = _tag(p)
        if t == "True":
            return True
        if t == "False":
            return False
        if t == "SimplePredicate":
            op, field = p.get("operator"), p.get("field")
            v = self._value(env, field)
            if op == "isMissing":
                return v is None or _number(v) is None and self.fields.get(field) == "continuous"
            if op == "isNotMissing":
                return not (v is None or _number(v) is None and self.fields.get(field) == "continuous")
            x = _number(v) if v is not None else None
            if x is None:
                return UNKNOWN
            c = float(p.get("value"))
            return {"equal": x == c, "notEqual": x != c, "lessThan": x < c, "lessOrEqual": x <= c,
                    "greaterThan": x > c, "greaterOrEqual": x >= c}[op]
        if t == "SimpleSetPredicate":
            v = self._value(env, p.get("field"))
            if v is None:
                return UNKNOWN
            values = (_children(p, "Array")[0].text or "").split()
            inside = v in values
            return inside if p.get("booleanOperator") == "isIn" else not inside
        if t == "CompoundPredicate":
            op = p.get("booleanOperator")
            parts = _parts(p)
            if op == "surrogate":
                for c in parts:
                    r = self.predicate(c, env)
                    if r is not UNKNOWN:
                        return r
                return UNKNOWN
            rs = [self.predicate(c, env) for c in parts]
            if op == "and":
                if any(r is False for r in rs):
                    return False
                return UNKNOWN if any(r is UNKNOWN for r in rs) else True
            if op == "or":
                if any(r is True for r in rs):
                    return True
                return UNKNOWN if any(r is UNKNOWN for r in rs) else False
            if op == "xor":
                if any(r is UNKNOWN for r in rs):
                    return UNKNOWN
                return sum(1 for r in rs if r) % 2 == 1
        raise ValueError("predicate not evaluated here: " + t)

    def _node_predicate(self, n, env):
        for c in _parts(n):
            if _tag(c) not in ("Node", "ScoreDistribution"):
                return self.predicate(c, env)
        raise ValueError("a Node without a predicate")

    @staticmethod
    def confidences(n):
        ds = _children(n, "ScoreDistribution")
        total = sum(float(d.get("recordCount", 0)) for d in ds)
        out = {}
        for d in ds:
            c = d.get("confidence")
            out[d.get("value")] = float(c) if c is not None else (float(d.get("recordCount")) / total if total else 0)
        return out

    def _descend(self, n, env):
        """(node, confidences, unknown_seen) of the node a row reaches below n."""
        while True:
            kids = _children(n, "Node")
            if not kids:
                return n, self.confidences(n)
            chosen = None
            results = []
            for k in kids:
                r = self._node_predicate(k, env)
                results.append(r)
                if r is True:
                    chosen = k
                    break
                if r is UNKNOWN and self.strategy == "weightedConfidence":
                    break
            if chosen is not None:
                n = chosen
                continue
            if self.strategy == "weightedConfidence" and UNKNOWN in results:
                total, acc = 0.0, {}
                for k in kids:
                    if self._node_predicate(k, env) is False:
                        continue
                    w = float(k.get("recordCount", 0))
                    _, conf = self._descend(k, env)
                    total += w
                    for key, v in conf.items():
                        acc[key] = acc.get(key, 0.0) + w * v
                return n, {k: v / total for k, v in acc.items()} if total else self.confidences(n)
            # No child is true: the prediction stops here (a complete tree never does this).
            return n, self.confidences(n)

    def score(self, row):
        env = self.fields_of(row)
        if self._node_predicate(self.node, env) is not True:
            return None, None, {}
        n, conf = self._descend(self.node, env)
        return n.get("id"), n.get("score"), conf


def main(argv):
    doc = Document(argv[1])
    with open(argv[2], newline="") as f:
        for row in csv.DictReader(f):
            node, score, conf = doc.score(row)
            print(node, score, " ".join("%s=%.17g" % kv for kv in sorted(conf.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
