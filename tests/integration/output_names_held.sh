#!/usr/bin/env bash
# An output name is held by the run writing it, for the run's life:
#  - a second run writing the same name (or an index name of it, or the same file
#    through a symbolic link) is refused at start with status 1 and "X is being
#    written by process N", N the first run's process, and creates nothing;
#  - the first run, held all that time by a FIFO output nobody reads yet, then ends
#    well with its own output and index, and no lock file is left;
#  - once it has ended the name is free again; a run stopped by SIGTERM frees it too;
#  - runs writing other names are not held up.
# Usage: output_names_held.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools strace; do command -v $t >/dev/null || { echo "missing $t (scripts/install-deps.sh)"; exit 1; }; done
tmp=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$src/scripts/data/make_bam.sh" data 8000 5 --contigs 2 --length 150000 >/dev/null
ref=data/ref.fa
in=data/reads.bam
mkdir out
"$driver" -t 2 -r $ref -i $in --algo ReadWriter out/o.bam >before.log 2>&1 || fail "setup: $(tail -3 before.log)"
ln -s out/o.bam link.bam

# hold: starts a run writing out/o.bam (and its index) and its per-locus depth table into a
# FIFO, and returns once that run has opened the FIFO (a text table streams; a BAM, written
# with its index, may not): it has taken its names by then (they are taken before anything
# is opened), and it waits there, unread, until release.
hold() {
  rm -f held.depth && mkfifo held.depth
  "$driver" -t 2 -r $ref -i $in --algo CoverageMetrics held.depth --algo ReadWriter out/o.bam >first.log 2>&1 &
  first=$!
  exec 3<held.depth
}
release() {
  cat <&3 >held.out.depth
  exec 3<&-
  local rc=0
  wait "$first" || rc=$?
  first=""
  return $rc
}

hold
# Each of these writes a name the first run holds.
while IFS='|' read -r what name cmd; do
  [ -z "$what" ] && continue
  rc=0
  eval "strace -f -qq -o trace.txt -e trace=open,openat,creat,mkdir,rename,renameat,renameat2,unlink,unlinkat \
    \"$driver\" $cmd" >second.log 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "$what: status $rc, not 1: $(tail -3 second.log)"
  grep -qx "$name is being written by process $first" second.log ||
    fail "$what: no message naming $name and the first run ($first): $(tail -3 second.log)"
  # It opened lock files only, and removed only those of names it had taken itself
  # (x.bam): it created, wrote, renamed or removed nothing else.
  made=$(grep -E 'O_WRONLY|O_RDWR|O_CREAT|creat\(|mkdir|rename|unlink' trace.txt | grep -v ' = -1 ' |
    grep -v '\.lock", O_RDWR|O_CREAT|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC' | grep -Ev 'unlink(at)?\(.*/\.x\.bam(\.bai)?\.lock"' || true)
  [ -z "$made" ] || fail "$what: the refused run wrote: $made"
done <<'CASES'
the same name|out/o.bam|-t 2 -r $ref -i $in --algo ReadWriter out/o.bam
the same name, another algorithm|out/o.bam|-t 2 -r $ref -i $in --algo Vudazered out/o.bam
through a symbolic link|link.bam|-t 2 -r $ref -i $in --algo ReadWriter link.bam
its index as another output|out/o.bam.bai|-t 2 -r $ref -i $in --algo ReadWriter x.bam --algo ReadWriter out/o.bam.bai
CASES
# Another name is not held up.
"$driver" -t 2 -r $ref -i $in --algo ReadWriter out/other.bam >other.log 2>&1 ||
  fail "a run writing another name failed: $(tail -3 other.log)"
release || fail "the first run failed: $(tail -5 first.log)"
samtools quickcheck out/o.bam || fail "the first run's output is damaged"
[ "$(samtools view -c out/o.bam)" -gt 1000 ] && [ "$(grep -c . held.out.depth)" -gt 1000 ] ||
  fail "the first run's outputs do not hold its reads"
samtools idxstats out/o.bam >/dev/null || fail "the first run's index does not load"
[ -z "$(find . -name '*.lock')" ] || fail "lock files left: $(find . -name '*.lock')"

# Free again once the holder has ended, by success or by a stop signal.
"$driver" -t 2 -r $ref -i $in --algo ReadWriter out/o.bam >again.log 2>&1 ||
  fail "the name is not free after the first run: $(tail -3 again.log)"
hold
kill -TERM "$first"
release && fail "a run stopped by SIGTERM ended well"
[ -z "$(find . -name '*.lock')" ] || fail "a stopped run left its lock: $(find . -name '*.lock')"
"$driver" -t 2 -r $ref -i $in --algo ReadWriter out/o.bam >again.log 2>&1 ||
  fail "the name is not free after a stopped run: $(tail -3 again.log)"
echo "output_names_held: a held name refused 4 ways, freed by success and by SIGTERM"
