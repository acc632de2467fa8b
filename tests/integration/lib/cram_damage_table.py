#!/usr/bin/env python3
"""cram_damage_table.py SRC OUTDIR: damaged copies of SRC (a CRAM indexed by SRC.crai) in
OUTDIR, one name per line in OUTDIR/cases.txt. For the second, a middle and the
second-last slice: one byte flipped in its container's header, its compression header,
its slice header and its data; for the second, a middle and the last container: the
file cut in its middle and at its start; and the file without its EOF container."""
import gzip, os, struct, sys
src, out = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
rows = [l.split() for l in gzip.open(src + ".crai", "rt")]
containers = sorted({int(r[3]) for r in rows})
eof = len(data) - (38 if data[4] == 3 else 30)
def body(c):  # the first byte behind the container header at c
    nxt = next((x for x in containers if x > c), eof)
    return nxt - struct.unpack("<i", data[c:c + 4])[0]
slices = sorted({(int(r[3]), int(r[4]), int(r[5])) for r in rows})
cases = []
def emit(name, d):
    open(os.path.join(out, name + ".cram"), "wb").write(d)
    cases.append(name)
def flip(at):
    d = bytearray(data)
    d[at] ^= 0x5a
    return bytes(d)
for i, (c, lm, size) in enumerate([slices[1], slices[len(slices) // 2], slices[-2]]):
    b = body(c)
    emit("flip%d_container_header" % i, flip(c + 5))
    emit("flip%d_compression_header" % i, flip(b + lm // 2))
    emit("flip%d_slice_header" % i, flip(b + lm + 12))
    emit("flip%d_slice_data" % i, flip(b + lm + size * 2 // 3))
for i, c in enumerate([containers[1], containers[len(containers) // 2], containers[-1]]):
    nxt = next((x for x in containers if x > c), eof)
    emit("cut%d_mid_container" % i, data[:(body(c) + nxt) // 2])
    emit("cut%d_at_container" % i, data[:c])
emit("cut_eof_container", data[:eof])
open(os.path.join(out, "cases.txt"), "w").write("".join(n + "\n" for n in cases))
