# Depth at every reference position, as `samtools depth -a` prints it: one line
# "contig<TAB>1-based position<TAB>depth" per base, in genome order.
import os


def write_whole(path, text):
    """Writes `text` to `path` under a temporary name beside it, renamed onto `path`
    once the file is complete and closed: a run that fails on the way (a full disk)
    keeps an earlier output whole and leaves no partial one."""
    folder, name = os.path.split(path)
    temp = os.path.join(folder, ".%s.%d.tmp" % (name, os.getpid()))
    try:
        with open(temp, "w") as f:
            f.write(text)
        os.replace(temp, path)
    except BaseException:
        if os.path.lexists(temp):
            os.unlink(temp)
        raise


class DepthEngine:
    def __init__(self, context):
        self.context = context

    def start(self):
        self.lines = []

    def step(self, start, end):
        contig = self.context.fragment[0]
        reads = self.context.fetch_reads(start, end)
        depth = self.context.coverage(start, end, reads)
        self.lines.extend("%s\t%d\t%d\n" % (contig, start + i + 1, d) for i, d in enumerate(depth))

    def stop(self):
        return "".join(self.lines)


class Depth:
    def __init__(self, context, output):
        self.output = output
        self.parts = []

    def open(self):
        pass

    def engine(self, context):
        return DepthEngine(context)

    def accumulate(self, text):
        self.parts.append(text)

    def close(self):
        # Written only once the run has succeeded: a failing run leaves no file.
        write_whole(self.output, "".join(self.parts))


class PassDepth(Depth):
    """Without a traversal: the algorithm-level context reads each named region."""

    def __init__(self, context, output, *regions):
        Depth.__init__(self, context, output)
        self.context = context
        self.regions = regions

    def run(self):
        for region in self.regions:
            contig, span = region.split(":")
            start, end = (int(x) for x in span.split("-"))
            reads = self.context.fetch_reads(contig, start - 1, end)
            depth = self.context.coverage(start - 1, end, reads)
            self.parts.append("".join("%s\t%d\t%d\n" % (contig, start + i, d) for i, d in enumerate(depth)))


class EdgeEngine:
    def __init__(self, context):
        self.context = context

    def start(self):
        self.lines = []

    def step(self, start, end):
        contig, first, last = self.context.fragment
        left, right = self.context.extension
        if start == first:
            self.edge(contig, max(0, first - left), first)
        if end == last:
            self.edge(contig, last, min(last + right, self.context.contig[2]))

    def edge(self, contig, start, end):
        depth = self.context.coverage(start, end, self.context.fetch_reads(start, end))
        self.lines.extend("%s\t%d\t%d\n" % (contig, start + i + 1, d) for i, d in enumerate(depth))

    def stop(self):
        return "".join(self.lines)


class EdgeDepth(Depth):
    """Depth of the bases the extension keeps within reach beyond each shard."""

    def __init__(self, context, output, left, right):
        Depth.__init__(self, context, output)
        context.extension = (int(left), int(right))

    def engine(self, context):
        return EdgeEngine(context)


class LagEngine(DepthEngine):
    """Counts each step's bases one step late: advance keeps the reads it needs."""

    def start(self):
        DepthEngine.start(self)
        self.previous = None

    def step(self, start, end):
        if self.previous is not None:
            DepthEngine.step(self, *self.previous)
        self.previous = (start, end)
        self.context.advance(start)
        if end == self.context.fragment[2]:
            DepthEngine.step(self, start, end)


class LagDepth(Depth):
    def engine(self, context):
        return LagEngine(context)
