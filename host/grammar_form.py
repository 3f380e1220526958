# The host parser's grammar form (dsup/vekparse.h) built from Python: a procedure's generator
# declares its keywords, forms, options, parts and statements with these helpers, then writes them
# as constant tables with `write_tables`.
import os

VK = dict(NONE=0, INTEGER=1, NUMBER=2, KEYWORD=3, KEYWORDS=4, TABLE=5, NAME=6, NAME2=7, TEXT=8, FORMAT=9,
          FILE=10, CATALOG=11, VARLIST=12, VAR=13, NODELIST=14, NUMLIST=15, COST=16, PAIRS=17, CONST=18,
          EFFECTS=19, NAMES=20, PUNCT=21, RULEVALUES=22)
keywords = []   # (text, code, flag)
forms = []      # dict
options = []    # dict
parts = []
statements = []

def kw(lst):
    first = len(keywords)
    for t in lst:
        keywords.append(t)
    return first, len(lst)

# Where a form without keywords points its (empty) keyword list: at 0, or, when a generator sets
# this true, at the place the next keyword would take.
KEYWORDLESS_AT_NEXT = False

def form(kind, slot=0, slot2=0, slot3=0, flag=0, mode=0, kws=None, low=None, high=None, maxlen=0, table=0, code=None):
    fk, kc = (len(keywords) if KEYWORDLESS_AT_NEXT else 0, 0)
    if kws is not None:
        fk, kc = kw(kws)
    rng = 0
    if low is not None: rng = 1
    if high is not None: rng = 2
    if code is not None: low = code
    forms.append(dict(kind=VK[kind], mode=mode, range=rng, slot=slot, slot2=slot2, slot3=slot3, flag=flag,
                      fk=fk, kc=kc, maxlen=maxlen, table=table, low=low or 0, high=high or 0))
    return len(forms) - 1

def opt(names, eq, fl=None, flag=0, must=0):
    # fl: list of form indexes (consecutive)
    ff = fl[0] if fl else 0
    fc = len(fl) if fl else 0
    if fl:
        assert fl == list(range(ff, ff + fc))
    options.append(dict(names=names, eq=eq, flag=flag, ff=ff, fc=fc, must=must))
    return len(options) - 1

def flagopt(names, flag):
    return opt(names, 0, None, flag)

def intopt(names, slot, low, high=None):
    return opt(names, 1, [form('INTEGER', slot, low=low, high=high)])

def numopt(names, slot, low=None, high=None):
    return opt(names, 1, [form('NUMBER', slot, low=low, high=high)])

def tabopt(names, slot, mode):
    return opt(names, 1, [form('TABLE', slot, mode=mode)])

def kwopt(names, slot, kws, flag=0, eq=1, multi=False):
    return opt(names, eq, [form('KEYWORDS' if multi else 'KEYWORD', slot, kws=kws)], flag)

def group(fn):
    first = len(options)
    fn()
    return first, len(options) - first

def part(kind, forms_=None, opts=(0, 0), slash=(0, 0), optional=0):
    ff = forms_[0] if forms_ else 0
    fc = len(forms_) if forms_ else 0
    parts.append(dict(kind=kind, optional=optional, ff=ff, fc=fc, fo=opts[0], oc=opts[1], sf=slash[0], sc=slash[1]))
    return len(parts) - 1

VALUE, OPTIONS, REQUIRED = 1, 2, 3
HEAD, INTO_HEAD, CHAINED = 1, 2, 4

def stmt(names, props, slots, kind, plist, end_slot=0, end_mode=0, follows=0, name_flag=0):
    statements.append(dict(names=names, props=props, slots=slots, kind=kind, fp=plist[0] if plist else 0,
                           pc=len(plist), end_slot=end_slot, end_mode=end_mode, follows=follows,
                           name_flag=name_flag))
    return len(statements) - 1

def num(x):
    if x == int(x):
        return "%d.0" % x
    return repr(float(x))

def write_tables(path, head, include, statement_comment, tail, column_comments=True):
    """Writes the tables to `path`: `head` and `statement_comment` are lists of comment lines, `tail`
    the line that names the tables; `column_comments` names the columns of the forms, options and
    parts."""
    out = []
    w = out.append
    for line in head:
        w(line)
    w('#include "%s"' % include)
    w("")
    w("namespace {")
    w("")
    w("const VekGrmKeyword kKeywords[] = {")
    for i, (t, c, fl) in enumerate(keywords):
        w('    {"%s", %s, %d, {0, 0, 0}},  // %d' % (t, num(c), fl, i))
    w("};")
    w("")
    if column_comments:
        w("// kind, mode, range, -, slot, slot2, slot3, flag, first keyword, keyword count, max length, table slot, -,")
        w("// low, high")
    w("const VekGrmForm kForms[] = {")
    for i, f in enumerate(forms):
        w("    {%d, %d, %d, 0, %d, %d, %d, %d, %d, %d, %d, %d, 0, %s, %s},  // %d" % (
            f['kind'], f['mode'], f['range'], f['slot'], f['slot2'], f['slot3'], f['flag'], f['fk'], f['kc'],
            f['maxlen'], f['table'], num(f['low']), num(f['high']), i))
    w("};")
    w("")
    if column_comments:
        w("// names, equals sign, -, flag, first form, form count, must follow")
    w("const VekGrmOption kOptions[] = {")
    for i, o in enumerate(options):
        w('    {"%s", %d, 0, %d, %d, %d, %d, {0, 0, 0}},  // %d' % (o['names'], o['eq'], o['flag'], o['ff'], o['fc'], o['must'], i))
    w("};")
    w("")
    if column_comments:
        w("// kind, optional, first form, form count, first option, option count, first and count after \"/\"")
    w("const VekGrmPart kParts[] = {")
    for i, p in enumerate(parts):
        w("    {%d, %d, %d, %d, %d, %d, %d, %d, 0},  // %d" % (p['kind'], p['optional'], p['ff'], p['fc'], p['fo'], p['oc'], p['sf'], p['sc'], i))
    w("};")
    w("")
    for line in statement_comment:
        w(line)
    w("const VekGrmStatement kStatements[] = {")
    for i, s in enumerate(statements):
        w('    {"%s", %d, %d, %d, %d, %d, %d, %d, 0, %d, {%d, 0, 0}},  // %d' % (
            s['names'], s['props'], s['slots'], s['kind'], s['fp'], s['pc'], s['end_slot'], s['end_mode'],
            s['follows'], s['name_flag'], i))
    w("};")
    w("")
    w("const VekGrmCounts kCounts = {%d, %d, %d, %d, %d, 0};" % (len(statements), len(parts), len(options), len(forms), len(keywords)))
    w("")
    w("}  // namespace")
    w("")
    w(tail)
    open(path, 'w').write("\n".join(out) + "\n")
    print(len(statements), len(parts), len(options), len(forms), len(keywords))
