#!/usr/bin/env bash
# Every option that README.md or a docs/ page names for an algorithm is listed by
# `driver --help algo NAME` (but for the rows that carry no help text, which a page
# lists as not in the help),
# and the help of every algorithm, hidden ones included, prints its usage. An option is the algorithm's when it follows `--algo NAME` (or
# `NAME`) in a command or code span, or when a code span in the algorithm's table row or
# section names it; the driver's own options are left out. A command that gives an
# algorithm the lone argument `-` with standard input redirected (`- <list`: its inputs
# read from standard input) needs that form
# in the algorithm's usage.
set -u
driver=$1
src=${GALVORIN_SOURCE_DIR:?}
python3 - "$src" "$driver" <<'PY'
import glob, os, re, subprocess, sys
root, driver = sys.argv[1], sys.argv[2]

def helptext(*args):
    return subprocess.run([driver, *args], capture_output=True, text=True).stderr

listed = set(re.findall(r'^  (\S+)$', helptext('--help', 'algo'), re.M))
hidden = {'VAva', 'VariantEvaluator', 'VIRizodTrain', 'ZOZOvevuZezi', 'TNcnv'}
algos = listed | hidden
# The driver's table, including its rows without help text (--shard, --passthru, ...).
driver_src = open(os.path.join(root, 'src/driver/driver.cpp')).read()
driver_opts = set(re.findall(r'^\s*\{"([a-z_]+)", [012], ', driver_src, re.M))
# Rows that carry no help text: the algorithm takes them but its help does not list
# them. A page lists them in an item (a paragraph or list item) that says
# "Not in `driver --help algo NAME`" and names them, and an option is named that way
# only when the help lacks it. Any other documented option missing from the help is a
# fault.
unlisted, declared_at = {}, {}
def items(text):
    item = []
    for line in text.split('\n') + ['']:
        if not line.strip() or line.startswith('#') or re.match(r'\s*([-*]|\d+\.) ', line):
            if item: yield ' '.join(item)
            item = []
        if line.strip() and not line.startswith('#'): item.append(line.strip())
for path in [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md'))):
    for item in items(open(path).read()):
        for a in re.findall(r'Not in `driver --help algo ([A-Za-z0-9_]+)`', item):
            for opt in re.findall(r'`--([a-z][A-Za-z0-9_]*)`', item):
                unlisted.setdefault(a, set()).add(opt)
                declared_at[(a, opt)] = os.path.relpath(path, root)
fail = []
if len(algos) != 39: fail.append('%d algorithms, want 39' % len(algos))
if 'shard' not in driver_opts: fail.append('no driver option table found')

options, usage = {}, {}
def helped(a):
    if a not in options:
        text = helptext('--help', 'algo', a)
        if not text.startswith('Usage for %s' % a): fail.append('driver --help algo %s prints no usage' % a)
        options[a] = set(re.findall(r'--([A-Za-z0-9_]+)', text.split('Options for', 1)[-1]))
        usage[a] = text.split('Options for', 1)[0].split()
    return options[a]

docs = [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
named = 0
stdin_form = {}
for path in docs:
    rel = os.path.relpath(path, root)
    section = []
    # Shell continuation lines are joined so that a command is one line.
    for n, line in enumerate(re.sub(r'\\\n\s*', ' ', open(path).read()).split('\n'), 1):
        if line.startswith('#'):
            section = [a for a in re.findall(r'`([A-Za-z0-9_]+)`', line) if a in algos]
        row = [a for a in re.findall(r'^\| `([A-Za-z0-9_]+)`', line) if a in algos]
        spans = re.findall(r'`([^`]+)`', line) + re.findall(r'^ {4,}(driver .*)$', line)
        for span in spans:
            toks = span.split()
            if not toks: continue
            # Commands of other tools and scripts are not ours to check.
            if toks[0] not in algos and toks[0] != 'driver' and not toks[0].startswith('-'): continue
            cur = toks[0] if toks[0] in algos else None
            for i, t in enumerate(toks):
                if t == '--algo' and i + 1 < len(toks):
                    cur = toks[i + 1]
                    continue
                if t == '-' and cur in algos and i + 1 < len(toks) and toks[i + 1].startswith('<'):
                    stdin_form.setdefault(cur, '%s:%d' % (rel, n))
                m = re.fullmatch(r'--([a-z][A-Za-z0-9_]*)(=.*)?', t)
                if not m: continue
                opt = m.group(1)
                owners = [cur] if cur else (row or section)
                owners = [a for a in owners if a in algos]  # "--algo NAME" stands for any
                if not owners or (not cur and opt in driver_opts):
                    continue
                named += 1
                if any(opt in unlisted.get(a, ()) for a in owners):
                    continue
                if not any(opt in helped(a) for a in owners):
                    fail.append('%s: --%s of %s is not in its help' % ('%s:%d' % (rel, n), opt, '/'.join(owners)))
for a in sorted(algos): helped(a)
for (a, opt), where in sorted(declared_at.items()):
    if a not in algos: fail.append('%s: "Not in driver --help algo %s": no such algorithm' % (where, a))
    elif opt in helped(a): fail.append('%s: --%s is said not to be in the help of %s, which lists it' % (where, opt, a))
for a, where in sorted(stdin_form.items()):
    helped(a)
    if '-' not in usage[a]:
        fail.append('%s: %s takes its inputs from standard input (\'-\'), which its usage does not show' % (where, a))
if 'ZAVAdaziv' not in stdin_form: fail.append('no page gives ZAVAdaziv its inputs on standard input')
if named < 100: fail.append('only %d options found in the docs' % named)
for f in fail: print('FAIL:', f)
if not fail: print('help_options: %d option mentions in %d files, all in the help' % (named, len(docs)))
sys.exit(1 if fail else 0)
PY
