# The reference side of dump.py: the same fields read with pysam.
import json
import sys

import pysam

CIGAR_OPS = "MIDNSHP=XB"


def blocks(read):
    ref, off, out = read.reference_start, 0, []
    for op, length in read.cigartuples or []:
        if op == 5:
            continue
        ref_end = ref + length if op in (0, 2, 3, 7, 8) else ref
        off_end = off + length if op in (0, 1, 4, 7, 8) else off
        out.append([CIGAR_OPS[op], ref, ref_end, off, off_end])
        ref, off = ref_end, off_end
    return out


def value(v, kind=None):
    # pysam reads an I value above 2^31 as negative; the field holds it unsigned.
    if kind == "I" and isinstance(v, int) and v < 0:
        return v + (1 << 32)
    return list(v) if not isinstance(v, (int, float, str)) else v


with pysam.AlignmentFile(sys.argv[1]) as bam:
    rgs = {rg["ID"]: {k: str(v) for k, v in rg.items()} for rg in bam.header.to_dict().get("RG", [])}
    for r in bam:
        if r.is_unmapped:
            continue
        tags = r.get_tags(with_value_type=True)
        print(json.dumps([
            r.query_name, r.flag, r.cigarstring or "", r.reference_name, r.reference_start,
            r.reference_end, r.next_reference_name, r.next_reference_start & 0xFFFFFFFF,
            r.template_length, r.mapping_quality, r.query_sequence,
            list(r.query_qualities) if r.query_qualities is not None else None,
            [(t, value(v, k)) for t, v, k in tags], blocks(r),
            value(r.get_tag("XA")) if r.has_tag("XA") else None, None,
            sorted(rgs[r.get_tag("RG")].items()) if r.has_tag("RG") else None,
            [type(value(v)).__name__.replace("list", "tuple") for _, v, _ in tags]]))
