#!/usr/bin/env python3
"""An independent reading of a PMML RegressionModel document, written from the PMML semantics of
RegressionTable (intercept, NumericPredictor, PredictorTerm), the normalisation methods none,
softmax and the cumulative links logit, probit and cloglog, and the document's own derived fields
(a FieldRef, the host's format of a number as BEST. writes it, and MapValues over an InlineTable).
model_of(text) gives the RegressionModel element of a document (a bare model element or a whole
PMML document, names without their namespace); pmml_scores(text, row) the posteriors by target
category, or the prediction under None, of one row (a dict of field name to text; None when an
input is missing)."""
import math
import xml.etree.ElementTree as ET


def model_of(doc):
    root = ET.fromstring(doc)
    for e in root.iter():
        if isinstance(e.tag, str) and "}" in e.tag:
            e.tag = e.tag.split("}", 1)[1]
    if root.tag == "PMML":
        found = root.find("RegressionModel")
        return found if found is not None else root
    return root


def pmml_scores(doc, row):
    """An independent reading of the RegressionModel: the posteriors (or the prediction) of one row,
    by target category (None for a least-squares model), or None when an input is missing."""
    model = model_of(doc)
    fields = {k.lower(): v for k, v in row.items()}
    values = {}
    for dfield in model.iter("DerivedField"):
        name = dfield.get("name")
        ref = dfield.find("FieldRef")
        mv = dfield.find("MapValues")
        if ref is not None:
            values[name] = fields.get(ref.get("field").lower(), "").strip()
        elif mv is None and dfield.find(".//FieldRef") is not None:
            # A formatted value (an Apply of the host's format): plain numbers as BEST. writes them.
            raw = fields.get(dfield.find(".//FieldRef").get("field").lower(), "").strip()
            try:
                raw = "%.12g" % float(raw) if raw else raw
            except ValueError:
                pass
            values[name] = raw
        elif mv is not None:
            key = values.get(mv.find("FieldColumnPair").get("field"), "")
            hit = [r.find("To").text for r in mv.iter("row") if (r.find("From").text or "") == key]
            values[name] = float(hit[0]) if hit else None
    def value(name):
        if name in values:
            return values[name]
        v = fields.get(name.lower(), "")
        return float(v) if v not in ("", None) else None
    etas = []
    for table in model.findall("RegressionTable"):
        eta = float(table.get("intercept"))
        for npred in table.findall("NumericPredictor"):
            x = value(npred.get("name"))
            if x is None:
                return None
            eta += float(npred.get("coefficient")) * x
        for term in table.findall("PredictorTerm"):
            prod = float(term.get("coefficient"))
            for ref in term.findall("FieldRef"):
                x = value(ref.get("field"))
                if x is None:
                    return None
                prod *= x
            eta += prod
        etas.append((table.get("targetCategory"), eta))
    method = model.get("normalizationMethod")
    if method == "none":
        return {None: etas[0][1]}
    if method == "softmax":
        top = max(e for _, e in etas)
        z = sum(math.exp(e - top) for _, e in etas)
        return {c: math.exp(e - top) / z for c, e in etas}
    cdf = {"logit": lambda t: 1 / (1 + math.exp(-t)), "probit": lambda t: 0.5 * math.erfc(-t / math.sqrt(2)),
           "cloglog": lambda t: 1 - math.exp(-math.exp(t))}[method]
    out, prev = {}, 0.0
    for c, e in etas:
        cum = cdf(e)
        out[c] = cum - prev
        prev = cum
    return out
