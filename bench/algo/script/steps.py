# Benchmark scripts for scripts/bench/bench_python.sh.
#   Steps:  step does nothing                     -> step calls/s through the lock
#   Reads:  step counts the reads starting in it  -> reads/s through fetch_reads
#   Depth:  coverage over each step's reads       -> positions/s through coverage


class _Engine:
    def __init__(self, context, kind):
        self.context = context
        self.kind = kind

    def start(self):
        self.n = 0

    def step(self, start, end):
        if self.kind == "steps":
            self.n += 1
        elif self.kind == "reads":
            self.n += sum(1 for r in self.context.fetch_reads(start, end) if r.start >= start)
        else:
            self.n += sum(self.context.coverage(start, end, self.context.fetch_reads(start, end)))

    def stop(self):
        return self.n


class Count:
    def __init__(self, context, kind, output):
        self.kind = kind
        self.output = output
        self.total = 0

    def open(self):
        pass

    def engine(self, context):
        return _Engine(context, self.kind)

    def accumulate(self, n):
        self.total += n

    def close(self):
        with open(self.output, "w") as f:
            f.write("%d\n" % self.total)
