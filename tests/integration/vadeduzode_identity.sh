#!/usr/bin/env bash
# Vadeduzode calls of this build beside those of a build known to be right: each run of
# tests/data/vadeduzode_identity/commands.txt (VCF at 4 and 1 threads, the multi-k-mer
# assembler, gVCF, and Lumenvar, which runs the same engine) on the seeded donor of make_input.sh must give the same data lines,
# compared by their sha256 and count in expected/. Changes to how the caller stores its
# work (arenas, tables, buffers) must leave every call as it was.
# Usage: vadeduzode_identity.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
data=$src/tests/data/vadeduzode_identity
for t in bwa samtools bcftools; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
bash "$data/make_input.sh" "$tmp/in"
n=0
while IFS=$'\t' read -r name args; do
  case $name in ''|'#'*) continue ;; esac
  out=$tmp/$name.vcf.gz
  args=${args//\{ref\}/$tmp/in/ref.fa}; args=${args//\{bam\}/$tmp/in/S.bam}; args=${args//\{out\}/$out}
  # shellcheck disable=SC2086
  "$driver" $args 2>"$tmp/$name.err" || { tail "$tmp/$name.err" >&2; fail "$name: driver failed"; }
  bcftools view -H "$out" >"$tmp/$name.body"
  lines=$(wc -l <"$tmp/$name.body" | tr -d ' ')
  # A run that calls nothing would match an expectation made from an empty run.
  [ "$lines" -gt 100 ] || fail "$name: only $lines data lines"
  want=$(cat "$data/expected/$name.lines")
  [ "$lines" = "$want" ] || fail "$name: $lines data lines, expected $want"
  got=$(sha256sum <"$tmp/$name.body" | cut -d' ' -f1)
  [ "$got" = "$(cat "$data/expected/$name.sha256")" ] || { head -3 "$tmp/$name.body" >&2; fail "$name: data lines differ"; }
  n=$((n + 1))
done <"$data/commands.txt"
runs=$(grep -cv '^#\|^$' "$data/commands.txt")
[ "$n" -eq "$runs" ] || fail "ran $n of the $runs runs"
echo "OK: $n runs identical"
