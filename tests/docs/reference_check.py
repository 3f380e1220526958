"""Fails when a statement, option or keyword value that a procedure's grammar accepts is missing
from its reference page in docs/.

The grammars are read from the generated grammar tables (the host parser's grammar form) of the
batch tree, multi-pass tree and regression procedures; the translator's PROC options, PROC QJDB's
options and statements, the host's global statements and the system options the host reads are
read from their source.  A statement's section is the "## " heading that holds one of its names
(the PROC statement's is "## PROC name"); its options and values must appear in it as words, or in
a section it links to with "](#anchor)" on the same page: an option in the first cell of a table
row or in an "Also accepted" sentence (anywhere in a section without a table), a keyword value
anywhere.  Names that end in "$" in a grammar are
hidden aliases: they need not appear, but an option or statement all of whose names are hidden
must appear by its first name."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grammar_tables  # noqa: E402

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
failures = []


def anchor(heading):
    a = heading.strip().lower()
    a = re.sub(r"[^a-z0-9 _-]", "", a)
    return a.replace(" ", "-")


def sections(page):
    """{heading: text} of a page's "## " sections."""
    out, head, buf = {}, None, []
    for line in open(page, encoding="utf-8").read().splitlines():
        if line.startswith("## "):
            if head is not None:
                out[head] = "\n".join(buf)
            head, buf = line[3:].strip(), []
        elif head is not None:
            buf.append(line)
    if head is not None:
        out[head] = "\n".join(buf)
    return out


def has_word(text, word):
    return re.search(r"(?<![A-Za-z0-9_])" + re.escape(word) + r"(?![A-Za-z0-9_])", text, re.I) is not None


def required(text):
    vis, hid = grammar_tables.names(text)
    return vis if vis else hid[:1]


def described(text):
    """The text where a section describes its options: the first cells of its tables and its "Also
    accepted" sentences; all of it when it has no table."""
    lines = text.splitlines()
    rows = [l for l in lines if l.startswith("|") and not re.match(r"^\|[-| ]+\|$", l)]
    if not rows:
        return text
    out = [l.split("|")[1] for l in rows]
    para = " ".join(lines)
    out += re.findall(r"Also accepted[^.]*(?:\([^)]*\)[^.]*)*\.", para)
    return "\n".join(out)


def section_text(secs, heading):
    """(where the section and the sections it links to describe options, their whole text)."""
    text, names = secs[heading], described(secs[heading])
    by_anchor = {anchor(h): h for h in secs}
    for a in re.findall(r"\]\(#([a-z0-9_-]+)\)", secs[heading]):
        if a in by_anchor and by_anchor[a] != heading:
            text += "\n" + secs[by_anchor[a]]
            names += "\n" + described(secs[by_anchor[a]])
    return names, text


def find_section(secs, names, head):
    for h in secs:
        words = h.upper().split()
        if head:
            if len(words) >= 2 and words[0] == "PROC" and words[1] in names:
                return h
        elif words and any(n in words for n in names):
            return h
    return None


def check_grammar(tables, page):
    if not os.path.exists(os.path.join(ROOT, page)):
        failures.append(f"{page} does not exist")
        return
    secs = sections(os.path.join(ROOT, page))
    for st in grammar_tables.read(os.path.join(ROOT, tables)):
        vis, hid = grammar_tables.names(st["names"])
        names = [n.upper() for n in vis + hid]
        head = st["head"]
        h = find_section(secs, names, head) or find_section(secs, names, not head)
        if h is None:
            failures.append(f"{page}: no section for the statement {st['names']}")
            continue
        names_text, text = section_text(secs, h)
        for v in st["values"]:
            for n in grammar_tables.names(v)[0]:
                if not has_word(text, n):
                    failures.append(f"{page} ## {h}: the value {n} of the statement is not described")
        for o in st["options"]:
            for n in required(o["names"]):
                if not has_word(names_text, n):
                    failures.append(f"{page} ## {h}: the option {n} is not described")
            for k in o["keywords"]:
                for n in grammar_tables.names(k)[0]:
                    if not has_word(text, n):
                        failures.append(f"{page} ## {h}: the value {n} of {o['names']} is not described")


def check_words(page, words, what):
    if not os.path.exists(os.path.join(ROOT, page)):
        failures.append(f"{page} does not exist")
        return
    text = open(os.path.join(ROOT, page), encoding="utf-8").read()
    if not words:
        failures.append(f"no {what} found in the source (the check reads nothing)")
    for w in sorted(set(words)):
        if not has_word(text, w):
            failures.append(f"{page}: the {what} {w} is not described")


def source(path):
    return open(os.path.join(ROOT, path), encoding="utf-8").read()


def main():
    check_grammar("kel/frame/kelgrm_tables.cpp", "docs/kel.md")
    check_grammar("syl/front/grammar/sylgrm_tables.cpp", "docs/sylva.md")
    check_grammar("qjr/control/qjrgrm_tables.cpp", "docs/qjreg.md")

    # The translator's PROC statement and its file references.
    body = source("mocod/parse/mcgram.cpp").split("int mocode_parse_proc_options", 1)[1].split("\n}\n", 1)[0]
    words = re.findall(r'is\(p, "([A-Z]+)"\)', body) + re.findall(r'"([A-Z0-9]+)"', body.split("opts[] = {", 1)[1].split("}", 1)[0])
    refs = re.findall(r'const char REF_\w+\[9\] = "([A-Z0-9]+) *"', source("mocod/mcmain.cpp"))
    check_words("docs/mocode.md", words + refs + ["INVARS"], "PROC MOCODE word")

    # PROC QJDB: its options and statements.
    q = source("host/qjdb.cpp")
    check_words("docs/qjreg.md", re.findall(r'(?:key|kw) == "([A-Z]+)"', q), "PROC QJDB word")

    # The host: global statements and the system options it reads.
    stmts, opts = [], []
    for d in ("host", "dsup"):
        for f in sorted(os.listdir(os.path.join(ROOT, d))):
            if f.endswith(".cpp") and not f.endswith("_test.cpp"):
                t = source(os.path.join(d, f))
                stmts += re.findall(r'register_global_statement\("([A-Z%]+)"', t)
                opts += re.findall(r'(?:get_option|option|option_int|option_on)\("([A-Z]+)"', t)
                opts += re.findall(r'name == "([A-Z]+)"', t)
    check_words("docs/host.md", stmts, "global statement")
    check_words("docs/host.md", opts, "system option")

    for f in failures:
        print("MISSING:", f)
    print(f"{len(failures)} missing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
