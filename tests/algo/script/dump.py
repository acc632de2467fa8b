# One line per read starting in a step: its attributes as Python literals, for a
# comparison with pysam. Reads are fetched with mask 0 (every read).
import json

from depth import write_whole  # beside this script


class DumpEngine:
    def __init__(self, context):
        self.context = context

    def start(self):
        self.rows = []

    def step(self, start, end):
        for r in self.context.fetch_reads(start, end, 0):
            if not start <= r.start < end:
                continue
            aux = [(tag, list(v) if isinstance(v, tuple) else v) for tag, v in r.aux()]
            blocks = [list(b) for b in r.cigar_blocks]
            assert r.cigar_blocks is r.cigar_blocks  # made once, kept
            self.rows.append(json.dumps([
                r.name, r.flags, r.cigar, r.chr, r.start, r.end, r.mate_chr, r.mate_start,
                r.insert_size, r.map_qual, r.bases, list(r.quals) if r.quals is not None else None,
                aux, blocks, r.aux("XA"), r.aux("zz"), sorted(r.group.items()) if r.group else None,
                [type(v).__name__ for _, v in r.aux()]]))

    def stop(self):
        return self.rows


class Dump:
    def __init__(self, context, output):
        self.output = output
        self.rows = []

    def open(self):
        pass

    def engine(self, context):
        return DumpEngine(context)

    def accumulate(self, rows):
        self.rows.extend(rows)

    def close(self):
        write_whole(self.output, "".join(row + "\n" for row in self.rows))
