# Exercises the module's accessors and their refusals; writes what it saw as JSON.
import json
import os


def error(fn):
    try:
        fn()
    except Exception as e:  # the type and text are what the test compares
        return "%s: %s" % (type(e).__name__, e)
    return None


class ProbeEngine:
    def __init__(self, context, algo):
        self.context = context
        self.algo = algo
        self.kept = None
        self.seen = {}

    def start(self):
        c = self.context
        name, cstart, cend = c.contig
        self.seen = {
            "fragment": list(c.fragment), "contig": [name, cstart, cend], "mode": c.mode,
            "extension": list(c.extension), "groups": [dict(g) for g in c.read_groups],
            "ref": c.fetch_ref(0, cend + 100), "ref_past": c.fetch_ref(cend + 5, cend + 10),
            "ref_backwards": error(lambda: c.fetch_ref(10, 5)),
            "cov_backwards": error(lambda: c.coverage(10, 5, [])),
            "cov_not_seq": error(lambda: c.coverage(0, 5, 5)),
            "cov_not_read": error(lambda: c.coverage(0, 5, [1])),
            "cov_empty": list(c.coverage(5, 5, [])),
            "ext_errors": [error(lambda v=v: setattr(c, "extension", v))
                           for v in ([1, 2], (1, 2, 3), (1.5, 2), (True, 1), (-1, 2))],
            "ext_delete": error(lambda: delattr(c, "extension")),
            "ext_after": None, "steps": 0,
        }
        self.seen["ext_after"] = list(c.extension)

    def step(self, start, end):
        c = self.context
        s = self.seen
        first = c.fetch_reads(start, end)
        second = c.fetch_reads(start, end)
        if first and second:
            s["two_batches"] = [first[0].name == second[0].name, second[-1].name == first[-1].name]
        if self.kept is not None and "purged" not in s:
            s["purged"] = [error(lambda: self.kept.name), error(lambda: c.coverage(start, end, [self.kept]))]
        if self.algo.outside is not None and "foreign" not in s:
            s["foreign"] = error(lambda: c.coverage(start, end, [self.algo.outside]))
        if first:
            self.kept = first[0]
        s["steps"] += 1

    def stop(self):
        return self.seen


class Probe:
    def __init__(self, context, output):
        self.context = context
        self.output = output
        self.shards = []
        self.outside = None
        context.extension = (7, 9)

    def open(self):
        c = self.context
        unknown = error(lambda: c.fetch_reads("nope", 0, 10))
        a = c.fetch_reads("c1", 0, 300)
        b = c.fetch_reads("c1", 0, 300)
        path = c.tempfile("probe.txt", 4)
        self.algo = {
            "mode": c.mode, "fragment": c.fragment, "contig": c.contig,
            "first_purged": error(lambda: a[0].name), "second": b[0].name if b else None,
            "tempfile": [os.path.basename(path).startswith("probe_"), path.endswith(".txt"),
                         os.path.exists(path)],
            "unknown_contig": unknown,
            "ref_algo": c.fetch_ref("c1", 0, 10),
        }
        os.unlink(path)
        self.outside = b[0] if b else None

    def engine(self, context):
        return ProbeEngine(context, self)

    def accumulate(self, seen):
        self.shards.append(seen)

    def close(self):
        with open(self.output, "w") as f:
            json.dump({"algo": self.algo, "shards": self.shards}, f, indent=1)


class NoInput:
    """A run without read input: no read groups, no reads, no extension."""

    def __init__(self, context, output):
        self.context = context
        self.output = output

    def open(self):
        pass

    def run(self):
        c = self.context
        seen = [c.read_groups, c.fetch_reads("c1", 0, 10), list(c.extension), c.mode, c.fetch_ref("c1", 2, 6)]
        with open(self.output, "w") as f:
            json.dump(seen, f)

    def close(self):
        pass
