#!/usr/bin/env bash
# What a run leaves in its output folder when it does not succeed, and what it keeps
# secret. After a refused run (output = input), a run over a damaged input, a run
# stopped by SIGINT or SIGTERM and a run whose output disk fills up (a small tmpfs,
# skipped when the machine does not allow mounting one), the folder holds exactly what
# it held before, byte for byte; a successful run replaces the output and its index
# and removes an older index under another name. A URL password and a presigned
# signature on the command line appear in none of standard error, the output's
# header (samtools view -H) or its index.
# Usage: failed_runs.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
mnt=""
cleanup() {
  [ -n "$mnt" ] && umount "$mnt" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Names, sizes and checksums of everything in a folder, hidden files included.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%P %s\n' | sort && find . -type f -exec md5sum {} + | sort -k2); }

bash "$src/scripts/data/make_bam.sh" data 60000 5 >/dev/null
ref=data/ref.fa
in=data/reads.bam
mkdir out
"$driver" -t 4 -r $ref -i $in --algo ReadWriter out/out.bam 2>err.txt || { cat err.txt; fail "first run"; }
samtools quickcheck out/out.bam || fail "first output"
before=$(snapshot out)

# --- an output that is the input is refused before anything is written
cp $in out/same.bam
cp $in.bai out/same.bam.bai
before_same=$(snapshot out)
set +e
"$driver" -t 2 -r $ref -i out/same.bam --algo ReadWriter out/./same.bam 2>err.txt
rc=$?
set -e
[ $rc -eq 1 ] || fail "output = input: exit $rc"
grep -q "Output file out/./same.bam is the input file out/same.bam" err.txt || { cat err.txt; fail "output = input message"; }
[ "$(snapshot out)" = "$before_same" ] || fail "output = input changed the folder"
rm out/same.bam out/same.bam.bai

# --- a damaged input: the earlier output and its index stay, nothing is added
head -c $(( $(stat -c %s $in) * 2 / 3 )) $in > cut.bam
cp $in.bai cut.bam.bai
set +e
"$driver" -t 4 -r $ref -i cut.bam --algo ReadWriter out/out.bam 2>err.txt
rc=$?
set -e
[ $rc -ne 0 ] || fail "damaged input: exit 0"
[ "$(snapshot out)" = "$before" ] || { diff <(echo "$before") <(snapshot out) || true; fail "damaged input left the folder changed"; }

# --- SIGINT and SIGTERM while shard parts and the temporary output exist
cp -a out out.saved
for sig in INT TERM; do
  for attempt in 1 2 3; do
    "$driver" -t 1 --progress 0 -r $ref -i $in --algo ReadWriter out/out.bam 2>err.txt &
    pid=$!
    seen=0
    for _ in $(seq 2000); do
      if ls -A out | grep -q '^\.out\.bam\.' && ls out | grep -q '^out\.bam_'; then seen=1; break; fi
      kill -0 $pid 2>/dev/null || break
      sleep 0.01
    done
    if [ $seen = 1 ]; then
      # Freeze the run and look again: on a busy machine it may have finished between
      # the look and the signal, which would then test nothing.
      kill -STOP $pid 2>/dev/null || seen=0
      if [ $seen = 1 ] && ls -A out | grep -q '^\.out\.bam\.' && ls out | grep -q '^out\.bam_'; then
        kill -$sig $pid
      else
        seen=0
      fi
      kill -CONT $pid 2>/dev/null || true
    fi
    set +e
    wait $pid
    rc=$?
    set -e
    [ $seen = 1 ] && break
    # On a busy machine the run may end before it was seen with its parts: put the
    # folder back as it was and try again.
    rm -rf out && cp -a out.saved out
  done
  [ $seen = 1 ] || fail "SIG$sig: the run was never seen with its parts"
  want=$((128 + $(kill -l $sig)))
  [ $rc -eq $want ] || { cat err.txt; fail "SIG$sig: exit $rc, expected $want"; }
  [ "$(snapshot out)" = "$before" ] || { diff <(echo "$before") <(snapshot out) || true; fail "SIG$sig left the folder changed"; }
done

# --- a full output disk
mkdir disk
if mount -t tmpfs -o size=1m tmpfs disk 2>/dev/null; then
  mnt=$tmp/disk
  echo keep > disk/keep.txt
  before_disk=$(snapshot disk)
  set +e
  "$driver" -t 4 -r $ref -i $in --algo ReadWriter disk/out.bam 2>err.txt
  rc=$?
  set -e
  [ $rc -ne 0 ] || fail "full disk: exit 0"
  grep -q "No space left on device" err.txt || { cat err.txt; fail "full disk message"; }
  [ "$(snapshot disk)" = "$before_disk" ] || { snapshot disk; fail "full disk left debris"; }
  umount disk
  mnt=""
else
  echo "skipped: the full-disk case needs a tmpfs mount, which this machine does not allow"
fi

# --- a successful run replaces the output, its index, and an index left by another name
cp out/out.bam.bai out/out.bai
"$driver" -t 2 -r $ref -i $in --algo ReadWriter out/out.bam 2>err.txt || { cat err.txt; fail "second run"; }
[ ! -e out/out.bai ] || fail "stale out.bai kept beside the new output"
[ "$(ls -A out | sort | tr '\n' ' ')" = "out.bam out.bam.bai " ] || fail "unexpected files: $(ls -A out)"
diff <(samtools idxstats out/out.bam) <(cp out/out.bam peer.bam && samtools index peer.bam && samtools idxstats peer.bam) \
  || fail "the index does not describe the new output"

# --- secrets on the command line and in remote names
pw=Pa55w0rdSECRET
sig=SiGnAtUrE0123abcd
"$driver" -t 2 -r $ref -i $in --cram_read_options "ref=https://alice:$pw@example.invalid/r.fa?X-Amz-Signature=$sig" \
  --algo ReadWriter --cram_write_options "url=https://bob:$pw@example.invalid/?X-Amz-Security-Token=$sig" \
  secret.bam 2>err.txt || { cat err.txt; fail "run with secrets on the command line"; }
grep -q "https://alice:\*\*\*@example.invalid/r.fa?X-Amz-Signature=\*\*\*" err.txt || { cat err.txt; fail "cmdline not masked"; }
samtools view -H secret.bam > header.txt
grep -q "^@PG.*CL:.*https://bob:\*\*\*@example.invalid/?X-Amz-Security-Token=\*\*\*" header.txt || { cat header.txt; fail "@PG CL not masked"; }
for f in err.txt header.txt secret.bam.bai; do
  ! grep -q -e "$pw" -e "$sig" $f || fail "a secret in $f"
done
for url in "http://carol:$pw@127.0.0.1:1/x.bam" "http://127.0.0.1:1/x.bam?X-Amz-Credential=AKIA&X-Amz-Signature=$sig"; do
  set +e
  "$driver" -t 1 -i "$url" --algo ReadWriter remote.bam 2>err.txt
  rc=$?
  set -e
  [ $rc -ne 0 ] || fail "unreachable remote input: exit 0"
  ! grep -q -e "$pw" -e "$sig" err.txt || { cat err.txt; fail "a secret in the messages of $url"; }
  [ ! -e remote.bam ] || fail "output of a failed remote run"
done
echo "failed_runs: ok"
