#!/usr/bin/env bash
# An output name is held by the run writing it, for the run's life:
#  - a second run writing the same name (or an index name of it, or the same file
#    through a symbolic link) is refused at start with status 1 and "X is being
#    written by process N", N the first run's process, and creates nothing;
#  - the first run, held all that time by a FIFO output nobody reads yet, then ends
#    well with its own output and index, and no lock file is left;
#  - once it has ended the name is free again; a run stopped by SIGTERM frees it too;
#  - runs writing other names are not held up;
#  - a script's arguments that name files are held like outputs, both ways, and another
#    user's run (when the test runs as root and can become nobody) is refused too;
#  - a lock name that is a symbolic link (to a file, or to nothing), a folder, a FIFO, a
#    second name of a file or another user's file refuses the run with the reason, for
#    several writers (a script's output among them), and what it names stays as it was;
#  - the rerun of a run killed by SIGKILL removes what that run left (its temporary
#    outputs and indexes, shard parts, its job folder under --temp_dir, its other locks)
#    and says so in one line, and leaves a file of that name pattern it did not make.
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
  "$driver" -t 2 -r $ref -i $in --algo CoverageMetrics held.depth --algo ReadWriter out/o.bam \
    --algo Python "$src/tests/algo/script/depth.py" Depth out/depth.tsv >first.log 2>&1 &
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
a script writing it|out/o.bam|-t 2 -r $ref -i $in --algo Python "$src/tests/algo/script/depth.py" Depth out/o.bam
a script's output, by another writer|out/depth.tsv|-t 2 -r $ref -i $in --algo AlignmentStat out/depth.tsv
CASES
# Another user's run into the same shared folder: refused as well, not run unheld.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chmod 755 "$tmp" && chmod 777 out
  rc=0
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$driver" -t 2 -r $ref -i $in --algo ReadWriter out/o.bam \
    >second.log 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "another user's run: status $rc, not 1: $(tail -3 second.log)"
  grep -qx "out/o.bam is being written by process $first of user $(id -un)" second.log ||
    fail "another user's run: no message naming the holder: $(tail -3 second.log)"
  chmod 755 out
  users="another user's run refused; "
else
  users=""
  echo "another user's run: skipped (needs root, setpriv and the user nobody)"
fi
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

# ------------------------------------------------------------------ lock names planted
# what|plant|reason|writer: the lock name of the writer's output is made by `plant` first.
echo precious >victim.txt
victim=$(md5sum <victim.txt)
while IFS='|' read -r what plant reason cmd; do
  [ -z "$what" ] && continue
  rm -rf planted && mkdir planted
  eval "$plant"
  before=$(cd planted && ls -lAi --time-style=+ | md5sum)
  rc=0
  eval "\"$driver\" $cmd" >planted.log 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "lock $what: status $rc, not 1: $(tail -3 planted.log)"
  grep -qF -- "$reason" planted.log || fail "lock $what: no '$reason' in: $(tail -3 planted.log)"
  [ "$(md5sum <victim.txt)" = "$victim" ] || fail "lock $what: the file it names was changed"
  [ "$(cd planted && ls -lAi --time-style=+ | md5sum)" = "$before" ] ||
    fail "lock $what: the folder changed: $(ls -lA planted)"
  [ ! -e nothere ] || fail "lock $what: the link's target was created"
done <<'CASES'
a link to a file|ln -s ../victim.txt planted/.x.bam.lock|.x.bam.lock is a symbolic link, which is never followed|-t 2 -r $ref -i $in --algo ReadWriter planted/x.bam
a link to a VCF writer's file|ln -s ../victim.txt planted/.x.vcf.gz.lock|.x.vcf.gz.lock is a symbolic link|-t 2 -r $ref -i $in --algo Vudazered planted/x.vcf.gz
a link to a script's file|ln -s ../victim.txt planted/.x.tsv.lock|.x.tsv.lock is a symbolic link|-t 2 -r $ref -i $in --algo Python "$src/tests/algo/script/depth.py" Depth planted/x.tsv
a link to nothing|ln -s ../nothere planted/.x.bam.lock|.x.bam.lock is a symbolic link|-t 2 -r $ref -i $in --algo ReadWriter planted/x.bam
a link at an index's lock|ln -s ../victim.txt planted/.x.bam.bai.lock|.x.bam.bai.lock is a symbolic link|-t 2 -r $ref -i $in --algo ReadWriter planted/x.bam
a folder|mkdir planted/.x.txt.lock|.x.txt.lock is a directory|-t 2 -r $ref -i $in --algo AlignmentStat planted/x.txt
a FIFO|mkfifo planted/.x.bam.lock|.x.bam.lock is not a regular file|-t 2 -r $ref -i $in --algo ReadWriter planted/x.bam
a second name of a file|ln victim.txt planted/.x.bam.lock|.x.bam.lock has other names (hard links)|-t 2 -r $ref -i $in --algo ReadWriter planted/x.bam
CASES
# Another user's lock that no run holds any more: theirs to remove, not ours.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  rm -rf planted && mkdir planted && echo 1 >planted/.x.bam.lock && chown nobody planted/.x.bam.lock
  rc=0
  "$driver" -t 2 -r $ref -i $in --algo ReadWriter planted/x.bam >planted.log 2>&1 || rc=$?
  [ $rc -eq 1 ] && grep -qF ".x.bam.lock belongs to user nobody" planted.log ||
    fail "another user's stale lock: status $rc: $(tail -3 planted.log)"
  [ "$(ls -A planted)" = .x.bam.lock ] || fail "another user's stale lock: the folder changed: $(ls -A planted)"
fi

# ------------------------------------------------------------------ a killed run's leftovers
# A run slowed by a script that sleeps at every step is killed outright while its
# temporary outputs, shard parts and job folder exist; its rerun removes them.
cat >slow.py <<'EOF'
import time


class Engine:
    def __init__(self, context):
        pass

    def start(self):
        pass

    def step(self, start, end):
        time.sleep(0.02)

    def stop(self):
        return None


class Slow:
    def __init__(self, context):
        pass

    def open(self):
        pass

    def engine(self, context):
        return Engine(context)

    def accumulate(self, value):
        pass

    def close(self):
        pass
EOF
rm -rf kill tmpdir && mkdir kill tmpdir
"$driver" -t 3 -r $ref -i $in --temp_dir tmpdir --algo ReadWriter kill/rw.bam --algo Vudazered kill/v.vcf.gz \
  --algo Python slow.py Slow >killed.log 2>&1 &
killed=$!
for _ in $(seq 1000); do
  [ -n "$(find tmpdir -type f -size +0 2>/dev/null)" ] && [ -n "$(ls -A kill | grep -v '\.lock$' | grep '^\.')" ] && break
  kill -0 $killed 2>/dev/null || break
  sleep 0.01
done
kill -KILL $killed 2>/dev/null || true
wait $killed 2>/dev/null || true
left=$(ls -A kill | grep -v '\.lock$' | grep -c '^\.' || true)
[ "$left" -ge 2 ] && [ -n "$(find tmpdir -mindepth 2 -type f)" ] ||
  fail "the killed run left too little to test: kill: $(ls -A kill); tmpdir: $(find tmpdir)"
# A file of the same pattern that the killed run did not make (another run's) stays.
echo other >kill/.rw.bam.Other1
"$driver" -t 3 -r $ref -i $in --temp_dir tmpdir --algo ReadWriter kill/rw.bam --algo Vudazered kill/v.vcf.gz \
  >rerun.log 2>&1 || fail "the rerun failed: $(tail -3 rerun.log)"
[ "$(grep -c "^Removed what process $killed, which ended without finishing kill/" rerun.log)" = 1 ] ||
  fail "the rerun does not say once what it removed: $(grep -i remov rerun.log)"
[ "$(ls -A kill | tr '\n' ' ')" = ".rw.bam.Other1 rw.bam rw.bam.bai v.vcf.gz v.vcf.gz.tbi " ] ||
  fail "the rerun left debris or removed another's file: $(ls -A kill)"
[ -z "$(ls -A tmpdir)" ] || fail "the killed run's job folder is left: $(find tmpdir)"
samtools quickcheck kill/rw.bam || fail "the rerun's output is damaged"

echo "output_names_held: a held name refused 6 ways, ${users}freed by success and by SIGTERM; planted lock names refused; a killed run's leftovers removed"
