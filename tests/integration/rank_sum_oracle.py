"""The rank-sum z score of sample 1 against sample 2, from scipy.stats.rankdata midranks.

Both samples of at most 9 values: every arrangement of the pooled midranks is
enumerated and the z is the normal quantile of the mid-p lower tail of sample 1's rank
sum. Otherwise the normal approximation with the tie correction and a continuity
correction whose sign a non-zero direction fixes (the sign of the difference when the
direction is 0). NaN when either sample is empty, 0 when every value ties.
"""
import itertools
import math

import scipy.stats as st


def rank_z(direction, s1, s2):
    n1, n2 = len(s1), len(s2)
    if n1 == 0 or n2 == 0:
        return float('nan')
    pooled = list(s1) + list(s2)
    ranks = st.rankdata(pooled)
    N = n1 + n2
    if n1 <= 9 and n2 <= 9:
        obs = sum(ranks[:n1])
        below = at = total = 0
        for pos in itertools.combinations(range(N), n1):
            s = sum(ranks[i] for i in pos)
            total += 1
            if abs(s - obs) < 1e-9:
                at += 1
            elif s < obs:
                below += 1
        return float(st.norm.ppf((below + 0.5 * at) / total))
    groups = {}
    for v in pooled:
        groups[v] = groups.get(v, 0) + 1
    T = sum(t * (t * t - 1) for t in groups.values())
    if T == N * (N * N - 1):
        return 0.0
    u2 = float(2 * sum(ranks[:n1]) - n1 * (n1 + 1))
    diff = direction if direction != 0 else u2 - n1 * n2
    s = int(diff > 0) - int(diff < 0)
    return (u2 - n1 * n2 - s) / math.sqrt(n1 * n2 * (N + 1) * (1 - T / (N ** 3 - N)) / 3)
