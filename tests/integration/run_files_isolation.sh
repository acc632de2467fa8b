#!/usr/bin/env bash
# A run's files are its own: no other run, process namespace, copy, user or name can
# make it lose or overwrite data, and no secret it is given is written anywhere. One
# table of rows, every row run, each failing row named:
#  - job folder: two runs in two PID namespaces (both process 1) sharing --temp_dir
#    both end well with whole outputs, the folder left empty (skipped, saying so,
#    where unshare is not allowed);
#  - stale locks: a forged list naming a file elsewhere, a list whose job folder is a
#    symbolic link, a list of a process still running, and a copy of a live run's
#    folder rerun in the copy remove nothing of anybody else's;
#  - other users (when root, as nobody; skipped otherwise): another user's output in a
#    sticky or a shared folder, for several writers, is refused before the walk with
#    the reason and stays as it was, and no new index is left beside it; the user's own
#    read-only output is refused with the reason;
#  - an output named as another output's lock, temporary or index name is refused;
#  - a symbolic link as output: data and index both land at the link's target;
#  - URL user-info in every form (a password holding ' " <, a lone token, a
#    percent-encoded pair) appears in no message, BAM @PG CL or VCF header;
#  - script arguments: the whole word, the value after '=' and words after '--' naming
#    an input, an input's index, the reference, its index, the script or another
#    output (or its index) of the run are refused and the file stays as it was; a plain
#    name.ext argument is held against another run; an argument in a folder the user
#    cannot write, or outside the folders the run writes to, is passed on, and no
#    lock file is made beside it;
#  - messages: --interval - reads standard input; a streamed reference and a URL
#    output are refused saying why.
# Usage: run_files_isolation.sh <driver> <build-dir>
set -uo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools bcftools python3; do command -v $t >/dev/null || { echo "missing $t (scripts/install-deps.sh)"; exit 1; }; done
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
cd "$tmp" || exit 1
rows=0
skipped=()
failed=()
bad() {
  echo "FAIL: $row: $*" >&2
  [ "${failed[-1]:-}" = "$row" ] || failed+=("$row")
}
begin() { row=$1; rows=$((rows + 1)); echo "row: $row"; }

bash "$src/scripts/data/make_bam.sh" data 6000 5 --contigs 3 --length 60000 >/dev/null || { echo "setup failed"; exit 1; }
ref=data/ref.fa
in=data/reads.bam
chr3=$(samtools view -c $in chr3)
R=(-t 2 -r $ref -i $in)

# W writes every argument it is given (the value of key=value), R only reads, Slow
# sleeps at every step.
cat >w.py <<'EOF'
import os
import time


class Engine:
    def __init__(self, context, slow):
        self.slow = slow

    def start(self):
        pass

    def step(self, start, end):
        if self.slow:
            time.sleep(0.02)

    def stop(self):
        return None


class Base:
    slow = False

    def __init__(self, context, *args):
        self.args = args

    def open(self):
        pass

    def engine(self, context):
        return Engine(context, self.slow)

    def accumulate(self, value):
        pass

    def paths(self):
        return [a.split("=", 1)[1] if "=" in a else a for a in self.args]


class W(Base):
    def close(self):
        for p in self.paths():
            with open(p, "w") as f:
                f.write("written by the script\n")


class R(Base):
    def close(self):
        for p in self.paths():
            open(p).read()


class Slow(W):
    slow = True


class SlowR(R):
    slow = True
EOF
[ "$(id -u)" = 0 ] && runuser -u nobody -- true 2>/dev/null && asnobody=1 || asnobody=""

# ------------------------------------------------------------------ job folder
begin "two PID namespaces share --temp_dir"
if unshare -p -f --mount-proc true 2>/dev/null; then
  mkdir td a b && chmod 777 td
  unshare -p -f --mount-proc "$driver" "${R[@]}" --temp_dir td --algo ReadWriter a/rw.bam --algo Vudazered a/v.vcf.gz \
    --algo Python w.py Slow >ns1.log 2>&1 &
  first=$!
  pids+=($first)
  for _ in $(seq 1000); do
    [ -n "$(find td -type f 2>/dev/null)" ] && break
    kill -0 $first 2>/dev/null || break
    sleep 0.01
  done
  rc2=0
  # Slow too, so that it still runs when the first one ends.
  unshare -p -f --mount-proc "$driver" "${R[@]}" --temp_dir td --algo ReadWriter b/rw.bam --algo Vudazered b/v.vcf.gz \
    --algo Python w.py Slow >ns2.log 2>&1 || rc2=$?
  rc1=0
  wait $first || rc1=$?
  if [ $rc1 != 0 ] || [ $rc2 != 0 ]; then
    bad "statuses $rc1 and $rc2: $(tail -1 ns1.log) / $(tail -1 ns2.log)"
  elif ! samtools quickcheck a/rw.bam b/rw.bam || [ "$(samtools view -c a/rw.bam)" != "$(samtools view -c $in)" ]; then
    bad "an output is damaged"
  elif [ -n "$(ls -A td)" ]; then
    bad "left in --temp_dir: $(ls -A td)"
  fi
else
  skipped+=("PID namespaces (unshare -p not allowed here)")
fi

# ------------------------------------------------------------------ stale locks
begin "a forged lock names a file elsewhere"
mkdir -p shared elsewhere && echo precious >elsewhere/thesis.tex
printf '2147483646\nF %s/elsewhere/thesis.tex\nD %s/elsewhere\nf %s/elsewhere/thesis.tex\n' "$PWD" "$PWD" "$PWD" >shared/.o.bam.lock
"$driver" "${R[@]}" --algo ReadWriter shared/o.bam >forged.log 2>&1 || bad "the run failed: $(tail -1 forged.log)"
[ "$(cat elsewhere/thesis.tex 2>/dev/null)" = precious ] || bad "elsewhere/thesis.tex was removed"

begin "a stale lock's job folder is a symbolic link"
mkdir -p linked target tdl && echo precious >target/rw_1_AAAAAA.bam && ln -s ../target tdl/job999
printf '2147483646\nD %s/tdl/job999\nF %s/tdl/job999/rw_1_AAAAAA.bam\n' "$PWD" "$PWD" >linked/.rw.bam.lock
"$driver" "${R[@]}" --temp_dir tdl --algo ReadWriter linked/rw.bam >linked.log 2>&1 || bad "the run failed: $(tail -1 linked.log)"
[ "$(cat target/rw_1_AAAAAA.bam 2>/dev/null)" = precious ] || bad "a file behind the link was removed"

begin "a stale-looking lock of a process still running"
mkdir -p alive && echo mine >alive/.rw.bam.Xy12Zq
printf '%s\nF %s/alive/.rw.bam.Xy12Zq\n' $$ "$PWD" >alive/.rw.bam.lock
"$driver" "${R[@]}" --algo ReadWriter alive/rw.bam >alive.log 2>&1 || bad "the run failed: $(tail -1 alive.log)"
[ "$(cat alive/.rw.bam.Xy12Zq 2>/dev/null)" = mine ] || bad "a live process's file was removed"

begin "a folder copied while its run is going, rerun in the copy"
mkdir -p orig tdc
"$driver" "${R[@]}" --temp_dir tdc --algo ReadWriter orig/rw.bam --algo Vudazered orig/v.vcf.gz --algo Python w.py Slow \
  >orig.log 2>&1 &
first=$!
pids+=($first)
for _ in $(seq 1000); do
  [ -n "$(find tdc -type f 2>/dev/null)" ] && [ -n "$(ls -A orig | grep -v '\.lock$' | grep '^\.')" ] && break
  kill -0 $first 2>/dev/null || break
  sleep 0.01
done
cp -a orig copy
rcc=0
"$driver" "${R[@]}" --temp_dir tdc --algo ReadWriter copy/rw.bam --algo Vudazered copy/v.vcf.gz >copy.log 2>&1 || rcc=$?
rco=0
wait $first || rco=$?
[ $rco = 0 ] && [ $rcc = 0 ] || bad "statuses $rco (original) and $rcc (copy): $(tail -1 orig.log)"
samtools quickcheck orig/rw.bam copy/rw.bam 2>/dev/null || bad "an output is damaged or missing"
grep -q "^Removed what process" copy.log && bad "the copy's run removed what the live run made: $(grep '^Removed' copy.log)"

# ------------------------------------------------------------------ other users
if [ -n "$asnobody" ]; then
  mkdir -p st sh && chmod 1777 st && chmod 777 sh
  for kind in "sticky st" "shared sh"; do
    set -- $kind
    for writer in "ReadWriter o.bam" "Vudazered r.vcf.gz" "AlignmentStat m.txt"; do
      set -- $kind $writer
      folder=$2 algo=$3 out=$4
      begin "$1 folder: another user's $out ($algo)"
      echo "root's file" >$folder/$out && chmod 644 $folder/$out
      rc=0
      runuser -u nobody -- "$driver" "${R[@]}" --algo $algo $folder/$out >other.log 2>&1 || rc=$?
      [ $rc = 1 ] || bad "status $rc (refused at start is 1): $(tail -1 other.log)"
      grep -qE "belongs to user root|Permission denied" other.log || bad "no reason given: $(tail -2 other.log)"
      [ "$(cat $folder/$out)" = "root's file" ] && [ "$(stat -c %U $folder/$out)" = root ] || bad "the file was replaced"
      [ -z "$(ls -A $folder | grep -v "^$out\$")" ] || bad "left beside it: $(ls -A $folder)"
      rm -f $folder/*
    done
  done
else
  skipped+=("another user's files (needs root and runuser)")
fi
# The user's own read-only output (as nobody when root, who may write anything).
as=()
[ -n "$asnobody" ] && as=(runuser -u nobody --)
mkdir -p ro && chmod 777 ro
for writer in "Vadeduzode v.vcf.gz" "QualCal q.table"; do
  set -- $writer
  begin "the user's own read-only output ($1)"
  "${as[@]}" sh -c "echo old >ro/$2 && chmod 444 ro/$2"
  rc=0
  "${as[@]}" "$driver" "${R[@]}" --algo $1 ro/$2 >ro.log 2>&1 || rc=$?
  [ $rc = 1 ] && grep -q "is read-only" ro.log || bad "status $rc, no reason: $(tail -1 ro.log)"
  [ "$(cat ro/$2)" = old ] || bad "the file was replaced"
  [ -z "$(ls -A ro | grep -v "^$2\$")" ] || bad "left beside it: $(ls -A ro)"
  rm -f ro/$2
done

# ------------------------------------------------------------------ names the run keeps
for name in .o.bam.lock .o.bam.Ab12Cd o.bam.bai o.bai; do
  begin "an output named $name beside o.bam"
  rm -rf kept && mkdir kept
  rc=0
  "$driver" "${R[@]}" --algo ReadWriter kept/o.bam --algo AlignmentStat kept/$name >kept.log 2>&1 || rc=$?
  [ $rc = 1 ] && grep -qE "refusing to write it as an output|is written twice in one run" kept.log ||
    bad "status $rc: $(tail -1 kept.log)"
  [ -z "$(ls -A kept)" ] || bad "the refused run made $(ls -A kept)"
done

# ------------------------------------------------------------------ symbolic links
for kind in bam vcf.gz; do
  begin "a symbolic link as $kind output"
  rm -rf el ln && mkdir el ln
  if [ $kind = bam ]; then
    samtools view -b -o el/real.bam $in chr1 && samtools index el/real.bam
    ln -s ../el/real.bam ln/out.bam
    "$driver" "${R[@]}" --algo ReadWriter ln/out.bam >ln.log 2>&1 || bad "the run failed: $(tail -1 ln.log)"
    [ "$(samtools view -c el/real.bam chr3 2>/dev/null)" = "$chr3" ] || bad "the target's index is not the new file's"
  else
    "$driver" "${R[@]}" --interval chr1:1-10 --algo Vudazered el/real.vcf.gz >ln.log 2>&1
    ln -s ../el/real.vcf.gz ln/out.vcf.gz
    "$driver" "${R[@]}" --algo Vudazered ln/out.vcf.gz >ln.log 2>&1 || bad "the run failed: $(tail -1 ln.log)"
    all=$(bcftools view -H el/real.vcf.gz 2>/dev/null | wc -l)
    [ "$all" -gt 0 ] && [ "$(bcftools view -H -r chr1,chr2,chr3 el/real.vcf.gz 2>/dev/null | wc -l)" = "$all" ] ||
      bad "the target's index is not the new file's"
  fi
  [ "$(ls -A ln)" = "out.$kind" ] || bad "left beside the link: $(ls -A ln)"
done

# ------------------------------------------------------------------ secrets
mkdir www && cp $in $in.bai $ref $ref.fai www/ && cp w.py www/
# shellcheck source=lib/range_server.sh
source "$src/tests/integration/lib/range_server.sh"
start_range_server www server.log
port=$range_port
pids+=("$range_server_pid")
for userinfo in "alice:S3cret'PW42" 'alice:S3cret"PW42' 'alice:S3c<ret>PW42' 'S3cretPW42TOKEN' 'alice%3AS3cretPW42'; do
  begin "user-info $userinfo"
  url="http://$userinfo@127.0.0.1:$port"
  rm -rf sec && mkdir sec
  "$driver" -t 2 -r $ref -i "$url/reads.bam" --algo ReadWriter sec/o.bam --algo Vudazered sec/v.vcf.gz >sec.out 2>sec.err ||
    bad "the run failed: $(tail -1 sec.err)"
  "$driver" -t 2 -r $ref -i $in --algo Python "$url/missing.py" W >>sec.out 2>>sec.err && bad "a missing script ran"
  { cat sec.out sec.err; samtools view -H sec/o.bam; bcftools view -h sec/v.vcf.gz; cat sec/.*lock 2>/dev/null; } >sec.all 2>&1
  grep -F "S3c" sec.all | head -2 | sed 's/^/  shown: /' >&2
  grep -qF "S3c" sec.all && bad "the secret is shown"
  grep -q "Failed to open script file http://.*127.0.0.1" sec.err || bad "the script's failure is not told: $(tail -1 sec.err)"
done

# ------------------------------------------------------------------ script arguments
# name | refused? | driver args before the script group | script group (W, then its arguments)
while IFS='|' read -r name refused before group; do
  [ -z "$name" ] && continue
  begin "script argument: $name"
  rm -rf sa && mkdir sa && cp $ref $ref.fai $in $in.bai w.py sa/
  echo keep >sa/c.txt
  sum=$(cd sa && cat ref.fa ref.fa.fai reads.bam reads.bam.bai w.py c.txt | md5sum)
  rc=0
  (cd sa && eval "\"$driver\" -t 2 -r ref.fa -i reads.bam $before --algo Python w.py $group") >sa.log 2>&1 || rc=$?
  if [ "$refused" = yes ]; then
    [ $rc = 1 ] && grep -q "refusing to hand" sa.log || bad "status $rc, not refused: $(tail -1 sa.log)"
    [ "$(cd sa && cat ref.fa ref.fa.fai reads.bam reads.bam.bai w.py c.txt | md5sum)" = "$sum" ] || bad "a file was overwritten"
  else
    [ $rc = 0 ] || bad "status $rc: $(tail -1 sa.log)"
  fi
done <<'EOF'
input, whole word|yes||W reads.bam
input's index, whole word|yes||W reads.bam.bai
input's index after =|yes||W out=reads.bam.bai
input's index after -- and --key=|yes||W -- --out=reads.bam.bai
reference after -- and --key=|yes||W -- --out=ref.fa
reference index after =|yes||W out=ref.fa.fai
the script after =|yes||W out=w.py
another output, bare word|yes|--algo AlignmentStat c|W c
another output after =|yes|--algo AlignmentStat c.txt|W out=c.txt
another output's index|yes|--algo ReadWriter o.bam|W o.bam.bai
another output's index after =|yes|--algo ReadWriter o.bam|W x=o.bai
a new file of its own after =|no||W out=new.tsv
EOF
# Nothing of the refused rows is left, and the accepted one wrote its file.
[ "$(cat sa/new.tsv 2>/dev/null)" = "written by the script" ] || { row="script argument: new file"; bad "not written"; }

# Waits up to 5 s for a file a run in the background makes (its lock, say).
wait_for_file() {
  local _
  for _ in $(seq 500); do
    [ -e "$1" ] && return 0
    sleep 0.01
  done
  return 1
}

begin "a plain name.ext script argument is held against another run"
rm -rf hold && mkdir hold
(cd hold && exec "$driver" "${R[@]/#data/../data}" --algo Python ../w.py Slow x.tsv) >hold1.log 2>&1 &
first=$!
pids+=($first)
wait_for_file hold/.x.tsv.lock
rc=0
(cd hold && "$driver" -t 2 -r ../$ref -i ../$in --algo AlignmentStat x.tsv) >hold2.log 2>&1 || rc=$?
wait $first
[ $rc = 1 ] && grep -q "x.tsv is being written by process $first" hold2.log || bad "status $rc: $(tail -1 hold2.log)"

# /etc as a user who cannot write it: nobody when root, else the user running the test.
if [ -n "$asnobody" ] || [ "$(id -u)" != 0 ]; then
  begin "a script argument in a folder the user cannot write"
  mkdir -p nb && chmod 777 nb
  rc=0
  (cd nb && "${as[@]}" "$driver" -t 2 -r ../$ref -i ../$in --algo Python ../w.py R /etc/hostname) >nb.log 2>&1 || rc=$?
  [ $rc = 0 ] || bad "status $rc: $(tail -1 nb.log)"
else
  skipped+=("a script argument in a folder the user cannot write (root without runuser)")
fi

# A file the user could write (root can write /etc) but outside the folders the run
# writes to: the script reads it, and no lock is made beside it while the run goes.
begin "a script argument outside the run's folders"
mkdir -p sys run && echo table >sys/t.tsv
(cd run && exec "$driver" -t 2 -r ../$ref -i ../$in --algo AlignmentStat a.txt --algo Python ../w.py SlowR ../sys/t.tsv) \
  >sys.log 2>&1 &
first=$!
pids+=($first)
wait_for_file run/.a.txt.lock
[ -e run/.a.txt.lock ] || bad "the run's own output was never held: $(tail -1 sys.log)"
sleep 0.2
kill -0 $first 2>/dev/null || bad "the run ended before its names could be looked at"
[ -e sys/.t.tsv.lock ] && bad "a lock file was made beside the script's argument"
rc=0
wait $first || rc=$?
[ $rc = 0 ] && [ "$(cat sys/t.tsv)" = table ] && [ -z "$(ls -A sys | grep -v '^t.tsv$')" ] || bad "status $rc: $(tail -1 sys.log)"

# ------------------------------------------------------------------ messages
begin "--interval - reads standard input"
rc=0
printf 'chr2\t100\t5000\n' | "$driver" "${R[@]}" --interval - --algo ReadWriter int.bam >int.log 2>&1 || rc=$?
[ $rc = 0 ] && [ "$(samtools view -c int.bam)" = "$(samtools view -c $in chr2:101-5000)" ] || bad "status $rc: $(tail -1 int.log)"

begin "a streamed reference"
rc=0
"$driver" -t 2 -r <(cat $ref) -i $in --algo ReadWriter pipe.bam >pipe.log 2>&1 || rc=$?
[ $rc = 1 ] && grep -q "the reference must be an indexed FASTA file" pipe.log || bad "status $rc: $(tail -1 pipe.log)"

begin "an s3:// output"
rc=0
"$driver" "${R[@]}" --algo Vudazered s3://bucket/o.vcf.gz >s3.log 2>&1 || rc=$?
[ $rc = 1 ] && grep -q "outputs are written to local files only" s3.log || bad "status $rc: $(tail -1 s3.log)"

closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The exchange is told once, and the last line names the server's answer or the
# connection's failure, not the errno it stands for.
for kind in "404|http://127.0.0.1:$port/missing.bam|Response 404 Not Found|: the server answered 404 Not Found" \
  "refused connection|http://127.0.0.1:$closed/missing.bam|Connection refused|: Failed to connect: Connection refused"; do
  IFS='|' read -r what url says last <<<"$kind"
  begin "an HTTP failure ($what) is told once"
  rc=0
  "$driver" "${R[@]/$in/$url}" --algo ReadWriter http.bam >http.log 2>&1 || rc=$?
  final=$(grep -v '^$' http.log | tail -n 1)
  [ $rc = 1 ] && [ "$(grep -c "^Request " http.log)" = 1 ] && grep -q "$says" http.log &&
    [ "${final%"$last"}" != "$final" ] ||
    bad "status $rc, $(grep -c "^Request " http.log) exchanges told: $(grep -m1 "$says" http.log); last line: $final"
done

for s in "${skipped[@]}"; do echo "skipped: $s"; done
[ ${#failed[@]} = 0 ] || { echo "run_files_isolation: ${#failed[@]} of $rows rows failed" >&2; exit 1; }
echo "run_files_isolation: $rows rows pass"
