#!/usr/bin/env bash
# The annotators' exact tests and rank-sum z beside independent oracles, on a seeded
# table of random cases run through build/tests/statool:
# - fisherExactTest, two-sided, on the table as scaled above 2 x cap, against
#   scipy.stats.fisher_exact and against an exact rational sum over the hypergeometric
#   tables; one-sided against the tail away from the mode (the smaller tail at the mode);
# - hetExcessPValue against an exact rational sum of the heterozygote-count
#   distribution given the allele counts (half weight on the observed count);
# - the rank-sum z against scipy.stats.rankdata midranks: complete enumeration with the
#   mid-p normal quantile when both samples have at most 9 values, else the normal
#   approximation with tie correction and the continuity correction whose sign a
#   non-zero direction fixes.
# Usage: annotator_oracles.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
tool=$build/tests/statool
[ -x "$tool" ] || { echo "annotator_oracles: $tool not built" >&2; exit 1; }
py=/usr/bin/python3
if ! "$py" -c 'import scipy.stats' 2>/dev/null; then
  echo "annotator_oracles: SKIP, scipy is not installed for $py"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

"$py" - <<'PY'
import random
rng = random.Random(20)
cases = []
def cell(big):
    return rng.randrange(0, 3000) if big else rng.choice([rng.randrange(0, 6), rng.randrange(0, 40)])
for i in range(300):
    big = i % 5 == 0
    cap = rng.choice([200, 200, 50, 10])
    t = [cell(big) for _ in range(4)]
    cases.append('fisher %d %d %d %d %d %d' % (cap, i % 3 == 0, *t))
for t in ([0, 0, 0, 0], [1, 1, 1, 1], [5, 0, 0, 5], [0, 5, 5, 0], [1000, 0, 0, 1000], [401, 0, 0, 0]):
    for one in (0, 1):
        cases.append('fisher 200 %d %d %d %d %d' % (one, *t))
for i in range(250):
    n = rng.choice([1, 2, 3, 5, 10, 10, 40, 150, 600])
    p = rng.random()
    g = [0, 0, 0]
    for _ in range(n):
        k = (rng.random() < p) + (rng.random() < p)
        if rng.random() < 0.2:
            k = 1
        g[k] += 1
    cases.append('hetexcess %d %d %d' % tuple(g))
for g in ([0, 0, 0], [1, 0, 0], [0, 1, 0], [9, 1, 0], [0, 10, 0], [5, 0, 5]):
    cases.append('hetexcess %d %d %d' % tuple(g))
for i in range(300):
    small = i % 2 == 0
    n1 = rng.randrange(1, 10) if small else rng.randrange(1, 60)
    n2 = rng.randrange(1, 10) if small else rng.randrange(10, 60)
    if rng.random() < 0.5:
        n1, n2 = n2, n1
    spread = rng.choice([2, 5, 40])
    shift = rng.choice([0, 0, 1, 3])
    s1 = [rng.randrange(0, spread) + shift for _ in range(n1)]
    s2 = [rng.randrange(0, spread) for _ in range(n2)]
    d = rng.choice([-1, 0, 1])
    cases.append('ranksum %d %d %s %d %s' % (d, n1, ' '.join(map(str, s1)), n2, ' '.join(map(str, s2))))
for c in ('ranksum -1 0 3 1 2 3', 'ranksum 0 2 4 5 0', 'ranksum -1 12 %s 12 %s' % (' '.join(['7'] * 12), ' '.join(['7'] * 12)),
          'ranksum 1 3 7 7 7 3 7 7 7'):
    cases.append(c)
open('cases.txt', 'w').write('\n'.join(cases) + '\n')
PY

"$tool" < cases.txt > ours.txt
[ "$(wc -l < ours.txt)" = "$(wc -l < cases.txt)" ] || { echo "FAIL: statool gave $(wc -l < ours.txt) results for $(wc -l < cases.txt) cases" >&2; exit 1; }

ORACLE_DIR=$here "$py" - <<'PY'
import math, os, sys
from fractions import Fraction
import scipy.stats as st
sys.path.insert(0, os.environ['ORACLE_DIR'])
from rank_sum_oracle import rank_z

def hyper(t):
    a, b, c, d = t
    r1, r2, c1, n = a + b, c + d, a + c, a + b + c + d
    return Fraction(math.comb(r1, a) * math.comb(r2, c), math.comb(n, c1))

def fisher_exact_sum(t, one_sided):
    a, b, c, d = t
    r1, c1, n = a + b, a + c, a + b + c + d
    lo, hi = max(0, c1 - (n - r1)), min(r1, c1)
    probs = {x: hyper([x, r1 - x, c1 - x, n - r1 - c1 + x]) for x in range(lo, hi + 1)}
    p0 = probs[a]
    if not one_sided:
        return float(sum(p for p in probs.values() if p <= p0))
    less = sum(p for x, p in probs.items() if x <= a)
    greater = sum(p for x, p in probs.items() if x >= a)
    below_mode = all(probs[x] <= p0 for x in range(lo, a))
    above_mode = all(probs[x] <= p0 for x in range(a + 1, hi + 1))
    if below_mode and above_mode:
        return float(min(less, greater))
    return float(less if below_mode else greater)

def scaled(cap, t):
    n = sum(t)
    if n > 2 * cap:
        f = cap / n
        t = [int(v * f) for v in t]
    return t

def het_excess(hr, het, ha):
    n = hr + het + ha
    rare = 2 * min(hr, ha) + het
    if rare < 2:
        return 0.5
    # P(h | n, rare) is proportional to 2^h / (h! ((rare-h)/2)! (n-h-(rare-h)/2)!).
    w = {}
    for h in range(rare % 2, rare + 1, 2):
        r = (rare - h) // 2
        c = n - h - r
        if c < 0:
            continue
        w[h] = Fraction(2 ** h, math.factorial(h) * math.factorial(r) * math.factorial(c))
    tot = sum(w.values())
    tail = w[het] / 2 + sum(v for h, v in w.items() if h > het)
    return float(tail / tot)

def close(x, y, rel, absolute=0.0):
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return abs(x - y) <= max(absolute, rel * max(abs(x), abs(y)))

bad = 0
counts = {}
cases = open('cases.txt').read().split('\n')[:-1]
ours = [float(v) for v in open('ours.txt').read().split()]
for line, got in zip(cases, ours):
    f = line.split()
    op = f[0]
    counts[op] = counts.get(op, 0) + 1
    problems = []
    if op == 'fisher':
        cap, one = int(f[1]), f[2] == '1'
        t = scaled(cap, [int(v) for v in f[3:7]])
        exact = fisher_exact_sum(t, one)
        if not close(got, exact, 1e-9, 1e-300):
            problems.append('exact sum %.17g' % exact)
        if not one:
            _, sp = st.fisher_exact([[t[0], t[1]], [t[2], t[3]]])
            if not close(got, sp, 1e-6, 1e-300):
                problems.append('scipy %.17g' % sp)
    elif op == 'hetexcess':
        exact = het_excess(*[int(v) for v in f[1:4]])
        if not close(got, exact, 1e-9, 1e-300):
            problems.append('exact sum %.17g' % exact)
    elif op == 'ranksum':
        d = int(f[1])
        n1 = int(f[2]); s1 = [int(v) for v in f[3:3 + n1]]
        n2 = int(f[3 + n1]); s2 = [int(v) for v in f[4 + n1:4 + n1 + n2]]
        want = rank_z(d, s1, s2)
        if not close(got, want, 1e-9, 1e-9):
            problems.append('oracle %.17g' % want)
    if problems:
        bad += 1
        if bad <= 20:
            print('FAIL: %s: ours %.17g, %s' % (line[:120], got, ', '.join(problems)), file=sys.stderr)
print('annotator_oracles: %s cases, %d mismatches' % (', '.join('%d %s' % (n, k) for k, n in sorted(counts.items())), bad))
sys.exit(1 if bad else 0)
PY
