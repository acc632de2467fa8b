"""Independent oracles for the pairwise aligners, on seeded random pairs.

A full-matrix dynamic programme of the tie rules (vector engine with its retracing
traceback; scalar engine with zero floor and direction traceback, LOCAL included) gives
CIGAR, offset and end cell; parasail gives the optimal scores under each strategy's
end rules. Every pair goes through `asmtool sw --batch` once per strategy.

usage: sw_oracle.py ASMTOOL WORKDIR [SEED] [PAIRS] [LANE_WIDTH]
"""
import random
import subprocess
import sys

import parasail

SENT = -1073741824
MATCH, MISMATCH, OPEN, EXTEND = 200, -150, -260, -11
STRATEGIES = ["SOFTCLIP", "END_TO_END", "FREE_REFERENCE_END", "OVERHANG_AS_MATCH"]


def subst(r, q):
    r = r if r in "ACGTN" else "N"
    return MATCH if q == r else MISMATCH


def push(runs, state, length):
    if length > 0:
        if runs and runs[-1][0] == state:
            runs[-1][1] += length
        else:
            runs.append([state, length])


def text(runs):
    return "".join("%d%s" % (n, s) for s, n in reversed(runs))


def end_cell(strategy, H, n, m, local=False):
    if strategy == "END_TO_END":
        return n, m, 0
    if local:
        best, bi, bj = None, 0, m
        for i in range(n + 1):
            for j in range(m + 1):
                v = H[i][j]
                if best is None or v > best or (v == best and abs(i - j) < abs(bi - bj)):
                    best, bi, bj = v, i, j
        return bi, bj, m - bj
    best, bi, bj, over = H[0][m], 0, m, 0
    for i in range(n + 1):
        if H[i][m] >= best:
            best, bi = H[i][m], i
    if strategy == "FREE_REFERENCE_END":
        return bi, bj, 0
    for j in range(m + 1):
        v = H[n][j]
        if v > best or (v == best and abs(n - j) < abs(bi - bj)):
            best, bi, bj, over = v, n, j, m - j
    return bi, bj, over


def finish(strategy, runs, state, run, i, j):
    if strategy in ("SOFTCLIP", "LOCAL"):
        push(runs, state, run)
        push(runs, "S", j)
        return i
    if strategy == "OVERHANG_AS_MATCH":
        if state == "M":
            push(runs, "M", run + j)
        else:
            push(runs, state, run)
            push(runs, "M", j)
        return i - j
    push(runs, state, run)
    if i > 0:
        push(runs, "D", i)
    else:
        push(runs, "I", j)
    return 0


def vector_engine(ref, read, strategy):
    n, m = len(ref), len(read)
    pen = strategy in ("END_TO_END", "FREE_REFERENCE_END")
    H = [[0] * (m + 1) for _ in range(n + 1)]
    E = [[SENT] * (m + 1) for _ in range(n + 1)]
    F = [[SENT] * (m + 1) for _ in range(n + 1)]
    if pen:
        for j in range(1, m + 1):
            H[0][j] = OPEN + (j - 1) * EXTEND
    for i in range(1, n + 1):
        border = OPEN + (i - 1) * EXTEND if pen else 0
        hp, h, e, f = H[i - 1], H[i], E[i], F[i]
        ep = E[i - 1]
        for c in range(m + 1):
            e[c] = max(ep[c] + EXTEND, hp[c] + OPEN)
            d = border if c == 0 else hp[c - 1] + subst(ref[i - 1], read[c - 1])
            h[c] = max(e[c], d)
        f[0] = SENT
        for c in range(m + 1):
            h[c] = max(h[c], f[c])
            if c + 1 <= m:
                f[c + 1] = max(h[c] + OPEN, f[c] + EXTEND)
    i, j, over = end_cell(strategy, H, n, m)
    score = H[i][j]
    er, ec = i, j
    runs = []
    state, run = "M", 0
    if strategy == "SOFTCLIP":
        push(runs, "S", over)
    else:
        run = over

    def step(s, k):
        nonlocal state, run
        if s == state:
            run += k
        else:
            push(runs, state, run)
            state, run = s, k

    while i > 0 or j > 0:
        if j == 0:
            step("D", i)
            i = 0
        elif i == 0:
            step("I", j)
            j = 0
        else:
            here = H[i][j]
            if H[i - 1][j - 1] + subst(ref[i - 1], read[j - 1]) == here:
                step("M", 1)
                i, j = i - 1, j - 1
            elif here == F[i][j]:
                k = 1
                while F[i][j - k] == here - k * EXTEND:
                    k += 1
                step("I", k)
                j -= k
            else:
                k = 1
                while E[i - k][j] == here - k * EXTEND:
                    k += 1
                step("D", k)
                i -= k
        if not (i > 0 and j > 0):
            break
    off = finish(strategy, runs, state, run, i, j)
    return text(runs), off, score, er, ec, H


def interior_best(strategy, H):
    """The best end-scan score over cells that align at least one base of each
    sequence: parasail's end rules, which leave out row 0 and column 0."""
    n, m = len(H) - 1, len(H[0]) - 1
    if strategy == "END_TO_END":
        return H[n][m]
    cells = [H[i][m] for i in range(1, n + 1)]
    if strategy != "FREE_REFERENCE_END":
        cells += [H[n][j] for j in range(1, m + 1)]
    return max(cells)


def scalar_engine(ref, read, w, strategy):
    """The scalar engine: byte-equality scores, zero floor, direction traceback."""
    match, mismatch, go, ge = w
    n, m = len(ref), len(read)
    H = [[0] * (m + 1) for _ in range(n + 1)]
    D = [[0] * (m + 1) for _ in range(n + 1)]
    if strategy in ("END_TO_END", "FREE_REFERENCE_END"):
        for j in range(1, m + 1):
            H[0][j], D[0][j] = go + (j - 1) * ge, -j
        for i in range(1, n + 1):
            H[i][0], D[i][0] = go + (i - 1) * ge, i
    V, KV = [SENT] * (m + 1), [0] * (m + 1)
    for i in range(1, n + 1):
        G, KG = SENT, 0
        for j in range(1, m + 1):
            diag = H[i - 1][j - 1] + (match if ref[i - 1] == read[j - 1] else mismatch)
            V[j] += ge
            if H[i - 1][j] + go > V[j]:
                V[j], KV[j] = H[i - 1][j] + go, 1
            else:
                KV[j] += 1
            G += ge
            if H[i][j - 1] + go > G:
                G, KG = H[i][j - 1] + go, 1
            else:
                KG += 1
            if diag >= V[j] and diag >= G:
                H[i][j], D[i][j] = max(diag, 0), 0
            elif G >= V[j]:
                H[i][j], D[i][j] = max(G, 0), -KG
            else:
                H[i][j], D[i][j] = max(V[j], 0), KV[j]
    i, j, over = end_cell(strategy, H, n, m, local=strategy == "LOCAL")
    score, er, ec = H[i][j], i, j
    runs = []
    state, run = "M", 0
    if strategy in ("SOFTCLIP", "LOCAL"):
        push(runs, "S", over)
    else:
        run = over
    while i > 0 and j > 0:
        if strategy == "LOCAL" and H[i][j] == 0:
            break
        d = D[i][j]
        s, k = ("D", d) if d > 0 else ("I", -d) if d < 0 else ("M", 1)
        if s == state:
            run += k
        else:
            push(runs, state, run)
            state, run = s, k
        if d > 0:
            i -= d
        elif d < 0:
            j += d
        else:
            i, j = i - 1, j - 1
    off = finish(strategy, runs, state, run, i, j)
    return text(runs), off, score, er, ec


def mutate(rng, s):
    s = list(s)
    for _ in range(rng.randint(0, 6)):
        if not s:
            break
        p = rng.randrange(len(s))
        kind = rng.random()
        if kind < 0.4:
            s[p] = rng.choice("ACGT")
        elif kind < 0.7:
            s[p:p] = [rng.choice("ACGT") for _ in range(rng.randint(1, 12))]
        else:
            del s[p:p + rng.randint(1, 12)]
    return "".join(s) or "A"


def pairs(seed, count):
    rng = random.Random(seed)
    out = []
    for k in range(count):
        # Lengths 1..400, most of them short so the pure-Python matrices stay quick.
        n = rng.randint(1, 400) if k % 8 == 0 else rng.randint(1, 90)
        ref = "".join(rng.choice("ACGT" if k % 5 else "ACGTN") for _ in range(n))
        if k % 4 == 0:
            read = "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 90 if n < 100 else 300)))
        else:
            a = rng.randint(0, n - 1)
            read = mutate(rng, ref[a:a + rng.randint(1, n)])
            if rng.random() < 0.3:
                read = "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 8))) + read
        out.append((ref, read))
    return out


SIMD = []


def run_asmtool(asmtool, batch, args):
    res = subprocess.run([asmtool, "sw"] + SIMD + args + ["--batch", batch], capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("asmtool sw %s failed: %s" % (" ".join(args), res.stderr))
    lines = []
    for line in res.stdout.splitlines():
        f = dict(kv.split("=", 1) for kv in line.split(" "))
        lines.append((f["cigar"], int(f["offset"]), int(f["score"]), f["end"]))
    return lines


def main():
    asmtool, work = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 2023
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 160
    if len(sys.argv) > 5:
        SIMD.extend(["--simd", sys.argv[5]])
    ps = pairs(seed, count)
    batch = work + "/pairs.txt"
    with open(batch, "w") as f:
        for r, q in ps:
            f.write("%s %s\n" % (r, q))
    mat = parasail.matrix_create("ACGTN", MATCH, MISMATCH)
    # The gap convention: parasail's open is the cost of a gap of length 1, as ours.
    one_gap = parasail.nw("ACGGT", "ACGTACGT", -OPEN, -EXTEND, mat).score
    if one_gap != 5 * MATCH + OPEN + 2 * EXTEND:
        sys.exit("parasail gap convention differs: %d" % one_gap)
    # parasail's s1 is the query (our read), s2 the database (our reference).
    peers = {
        "END_TO_END": parasail.nw,
        "FREE_REFERENCE_END": parasail.sg_de,
        "SOFTCLIP": parasail.sg,
        "OVERHANG_AS_MATCH": parasail.sg,
    }
    bad = 0
    for strategy in STRATEGIES:
        got = run_asmtool(asmtool, batch, ["--strategy", strategy])
        for (ref, read), (cigar, off, score, end) in zip(ps, got):
            want = vector_engine(ref, read, strategy)
            peer = peers[strategy](read, ref, -OPEN, -EXTEND, mat).score
            mine = (cigar, off, score, end)
            exp = (want[0], want[1], want[2], "%d,%d" % (want[3], want[4]))
            # Our scans may also end in row 0 (the read unaligned), which parasail's
            # do not; the interior of the matrix must agree exactly.
            if mine != exp or peer != interior_best(strategy, want[5]) or score < peer:
                bad += 1
                if bad <= 10:
                    print("MISMATCH %s %s %s: ours %s dp %s parasail %d" % (strategy, ref, read, mine, exp, peer))
    lw = (1, -4, -6, -1)
    lmat = parasail.matrix_create("ACGTN", 1, -4)
    got = run_asmtool(asmtool, batch, ["--strategy", "LOCAL", "--engine", "scalar", "--weights", "1,-4,-6,-1"])
    for (ref, read), (cigar, off, score, end) in zip(ps, got):
        want = scalar_engine(ref, read, lw, "LOCAL")
        peer = parasail.sw(read, ref, 6, 1, lmat).score
        exp = (want[0], want[1], want[2], "%d,%d" % (want[3], want[4]))
        if (cigar, off, score, end) != exp or score != peer:
            bad += 1
            if bad <= 10:
                print("MISMATCH LOCAL %s %s: ours %s dp %s parasail %d" % (ref, read, (cigar, off, score, end), exp, peer))
    # The scalar engine under the other strategies: zero floor, direction traceback.
    dw = (MATCH, MISMATCH, OPEN, EXTEND)
    for strategy in STRATEGIES:
        got = run_asmtool(asmtool, batch, ["--strategy", strategy, "--engine", "scalar"])
        for (ref, read), mine in zip(ps, got):
            want = scalar_engine(ref, read, dw, strategy)
            exp = (want[0], want[1], want[2], "%d,%d" % (want[3], want[4]))
            if mine != exp:
                bad += 1
                if bad <= 10:
                    print("MISMATCH scalar %s %s %s: ours %s dp %s" % (strategy, ref, read, mine, exp))
    print("%d pairs x %d strategy/engine runs, %d mismatches" % (len(ps), 2 * len(STRATEGIES) + 1, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
