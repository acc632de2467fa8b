#!/usr/bin/env python3
"""cram_damage.py TOOL REF CRAM COUNT SEED: COUNT seeded damaged copies of CRAM (cut
short, or 1-4 bytes after the file definition replaced) read by `TOOL view -r REF`.
Every run must end by itself with status 0 or 1 (never a signal or a sanitizer's
status), and a failure must name the file. Exit 1 when any run breaks that."""
import os
import random
import subprocess
import sys


def main():
    tool, ref, src, n, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    data = open(src, "rb").read()
    rng = random.Random(seed)
    tmp = src + ".damaged"
    bad, codes = 0, {}
    for _ in range(n):
        d = bytearray(data)
        if rng.random() < 0.3:
            d = d[:rng.randint(26, len(d) - 1)]
        else:
            for _ in range(rng.randint(1, 4)):
                d[rng.randint(26, len(d) - 1)] = rng.randint(0, 255)
        with open(tmp, "wb") as f:
            f.write(d)
        r = subprocess.run([tool, "view", "-r", ref, tmp], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=120)
        codes[r.returncode] = codes.get(r.returncode, 0) + 1
        if r.returncode not in (0, 1) or (r.returncode == 1 and os.path.basename(tmp).encode() not in r.stderr):
            bad += 1
            keep = "%s.broken%d" % (src, bad)
            os.rename(tmp, keep)
            print("status %d on %s: %s" % (r.returncode, keep, r.stderr[-400:].decode(errors="replace")))
    if os.path.exists(tmp):
        os.remove(tmp)
    print("exit statuses %s, %d bad" % (codes, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
