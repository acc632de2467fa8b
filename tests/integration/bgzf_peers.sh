#!/usr/bin/env bash
# Our BGZF and gzip streams against bgzip and gzip: their tools accept our files, we
# read theirs (and seek by virtual offsets taken from a bgzip index), pool compression
# equals calling-thread compression, and damaged files fail with their error.
# Usage: bgzf_peers.sh <driver> <build-dir>
set -euo pipefail
build=$2
tool=$build/tests/readdata_tests
for t in bgzip gzip python3 cmp; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"' EXIT

run() {  # run <command words...>: our stream tool; its stderr kept in $tmp/err
  GALVORIN_BGZF_TOOL="$*" "$tool" --gtest_filter=BgzfPeerTool.Command >"$tmp/log" 2>"$tmp/err"
}
fail() { echo "FAIL: $*"; cat "$tmp/log" "$tmp/err" 2>/dev/null | tail -20; exit 1; }

# About 6 MB: text-like lines with runs, plus a stretch of random bytes.
python3 - "$tmp/data" <<'PY'
import random, sys
rng = random.Random(20261219)
parts = []
for i in range(60000):
    parts.append(("read%d\t%d\t%s\n" % (i, rng.randrange(1 << 28),
                  "".join(rng.choice("ACGT") for _ in range(rng.randrange(20, 120))))).encode())
parts.append(bytes(rng.randrange(256) for _ in range(300000)))
open(sys.argv[1], "wb").write(b"".join(parts))
PY

# 1. Our files pass bgzip -t and gzip -t, and decompress to the input.
for level in 1 6; do
  run bgzf-compress "$tmp/data" "$tmp/ours$level.gz" $level 0 || fail "compress level $level"
  bgzip -t "$tmp/ours$level.gz" || fail "bgzip -t level $level"
  gzip -t "$tmp/ours$level.gz" || fail "gzip -t level $level"
  bgzip -dc "$tmp/ours$level.gz" | cmp - "$tmp/data" || fail "bgzip -dc level $level"
  # 2. Four pool workers give the same bytes as the calling thread.
  run bgzf-compress "$tmp/data" "$tmp/pool$level.gz" $level 4 || fail "pool compress level $level"
  cmp "$tmp/ours$level.gz" "$tmp/pool$level.gz" || fail "pool output differs at level $level"
done
# The end-of-file block is the last 28 bytes.
tail -c 28 "$tmp/ours6.gz" | od -An -tx1 | tr -d ' \n' | grep -qx \
  1f8b08040000000000ff0600424302001b0003000000000000000000 || fail "EOF block"

# 3. Files from bgzip -@4 read back exactly.
bgzip -@4 -i -I "$tmp/theirs.gz.gzi" -c "$tmp/data" >"$tmp/theirs.gz"
run bgzf-decompress "$tmp/theirs.gz" "$tmp/back" || fail "read bgzip output"
cmp "$tmp/back" "$tmp/data" || fail "bgzip output read back differently"

# 4. Seeks to virtual offsets from a bgzip index (-i while compressing, -r for ours).
for f in theirs ours6; do
  [ -s "$tmp/$f.gz.gzi" ] || bgzip -r "$tmp/$f.gz"  # our file: index it afterwards
  python3 - "$tmp/$f.gz.gzi" "$tmp/data" >"$tmp/probes" <<'PY'
import random, struct, sys, os
raw = open(sys.argv[1], "rb").read()
n = struct.unpack_from("<Q", raw)[0]
entries = [(0, 0)] + [struct.unpack_from("<QQ", raw, 8 + 16 * i) for i in range(n)]
size = os.path.getsize(sys.argv[2])
rng = random.Random(5)
for _ in range(25):
    c, u = rng.choice(entries)
    inblock = rng.randrange(0, 65280) if u + 65280 < size else 0
    length = min(rng.randrange(1, 150000), size - u - inblock)
    if length <= 0: continue
    print((c << 16) | inblock, u + inblock, length)
PY
  [ -s "$tmp/probes" ] || fail "no index probes for $f"
  while read -r voff upos len; do
    run bgzf-read-at "$tmp/$f.gz" "$voff" "$len" "$tmp/piece" || fail "read at $voff in $f"
    [ "$(stat -c %s "$tmp/piece")" = "$len" ] || fail "length at $voff in $f"
    cmp -n "$len" -i "$upos:0" "$tmp/data" "$tmp/piece" || fail "bytes at $voff in $f"
  done <"$tmp/probes"
done

# 5. Gzip: multi-member files read as one stream; our gzip output passes gzip -t.
head -c 1000000 "$tmp/data" | gzip -c >"$tmp/m.gz"
tail -c +1000001 "$tmp/data" | gzip -1 -c >>"$tmp/m.gz"
run gzip-decompress "$tmp/m.gz" "$tmp/back" || fail "multi-member gzip"
cmp "$tmp/back" "$tmp/data" || fail "multi-member gzip content"
run gzip-decompress "$tmp/theirs.gz" "$tmp/back" || fail "BGZF through gzip stream"
cmp "$tmp/back" "$tmp/data" || fail "BGZF through gzip stream content"
run gzip-compress "$tmp/data" "$tmp/g.gz" || fail "gzip compress"
gzip -t "$tmp/g.gz" || fail "gzip -t of our gzip output"
gzip -dc "$tmp/g.gz" | cmp - "$tmp/data" || fail "gzip -dc of our gzip output"

# 6. Damaged files: each fault gives its own error, never a success.
expect_error() {  # expect_error <kind> <file> <text>
  if run "$1" "$2" "$tmp/out"; then fail "$2 read without error"; fi
  grep -qF "stream error: $3" "$tmp/err" || fail "$2: expected '$3'"
}
size=$(stat -c %s "$tmp/ours6.gz")
head -c $((size - 28 - 1000)) "$tmp/ours6.gz" >"$tmp/cut.gz"
expect_error bgzf-decompress "$tmp/cut.gz" "truncated file"
expect_error bgzf-decompress "$tmp/m.gz" "corrupted or invalid header"
python3 - "$tmp/ours6.gz" "$tmp" <<'PY'
import struct, sys
f = bytearray(open(sys.argv[1], "rb").read())
bsize = struct.unpack_from("<H", f, 16)[0] + 1
deflate = bytearray(f); deflate[18:30] = b"\xff" * 12          # corrupt deflate data
crc = bytearray(f); crc[bsize - 8] ^= 0x10                        # flipped CRC of block 0
open(sys.argv[2] + "/deflate.gz", "wb").write(deflate)
open(sys.argv[2] + "/crc.gz", "wb").write(crc)
PY
expect_error bgzf-decompress "$tmp/deflate.gz" "zlib error"
expect_error bgzf-decompress "$tmp/crc.gz" "CRC-32 mismatch"
head -c $(( $(stat -c %s "$tmp/m.gz") - 500 )) "$tmp/m.gz" >"$tmp/mcut.gz"
expect_error gzip-decompress "$tmp/mcut.gz" "truncated file"
echo "bgzf peers: all checks passed"
