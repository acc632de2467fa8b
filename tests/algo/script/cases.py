# Scripts that fail, one class per row of the error table (and the two groups'
# isolation check). Nothing is written before close succeeds.
import sys

import shared_counter  # beside this script: one instance count per interpreter


class Base:
    def __init__(self, context, output="out.txt"):
        self.output = output
        shared_counter.count += 1

    def open(self):
        pass

    def engine(self, context):
        return Engine(self, context)

    def accumulate(self, value):
        pass

    def close(self):
        with open(self.output, "w") as f:
            f.write("instances %d\n" % shared_counter.count)


class Engine:
    def __init__(self, algo, context):
        self.algo = algo
        self.context = context
        self.kept = None

    def start(self):
        pass

    def step(self, start, end):
        if isinstance(self.algo, StepFails):
            raise ValueError("no step at %d" % start)
        if isinstance(self.algo, KeepsRead):
            if self.kept is not None:
                self.kept.name
            reads = self.context.fetch_reads(start, end)
            if reads:
                self.kept = reads[0]

    def stop(self):
        return 1


class StepFails(Base):
    pass


class KeepsRead(Base):
    pass


class AccumulateFails(Base):
    def accumulate(self, value):
        raise KeyError("accumulate")


class CloseFails(Base):
    def close(self):
        raise RuntimeError("cannot close")


class Exits(Base):
    def open(self):
        sys.exit("bye")


class ExitsQuietly(Base):
    def open(self):
        sys.exit(3)


class InitFails(Base):
    def __init__(self, context, output):
        raise ValueError("bad arguments: %s" % output)


class NoRun(Base):
    pass


class NoEngine:
    def __init__(self, context, output):
        pass

    def open(self):
        pass

    def run(self):
        pass

    def close(self):
        pass


NotCallable = 5

# A class whose name makes the mode message longer than any fixed buffer would hold.
globals()["Long" + "g" * 300] = NoEngine
