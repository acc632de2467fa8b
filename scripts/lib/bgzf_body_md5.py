#!/usr/bin/env python3
"""bgzf_body_md5.py BAM: MD5 of the compressed blocks behind the BAM header.

The header carries the command line (thread count, output name), so two runs differ
there; the blocks that hold the records must be byte-identical whatever the thread
count. Fails when the header does not end on a block boundary, which our writer
guarantees and which would make the figure meaningless.
"""
import hashlib
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    at, seen, text = 0, 0, b""
    header_end = None
    while at < len(data):
        size = struct.unpack("<H", data[at + 16:at + 18])[0] + 1
        text += zlib.decompress(data[at + 18:at + size - 8], -15)
        at += size
        if header_end is None and len(text) >= 12:
            l_text = struct.unpack("<i", text[4:8])[0]
            off = 8 + l_text
            if len(text) >= off + 4:
                n_ref = struct.unpack("<i", text[off:off + 4])[0]
                off += 4
                for _ in range(n_ref):
                    if len(text) < off + 4:
                        break
                    l_name = struct.unpack("<i", text[off:off + 4])[0]
                    off += 4 + l_name + 4
                else:
                    header_end = off
        if header_end is not None:
            if len(text) != header_end:
                sys.exit("%s: the header does not end on a block boundary" % path)
            print(hashlib.md5(data[at:]).hexdigest())
            return
    sys.exit("%s: no complete BAM header" % path)


if __name__ == "__main__":
    main(sys.argv[1])
