#!/usr/bin/env bash
# The VCF 4.1-4.5 conformance files of the public hts-specs repository
# (../shared/hts-specs/vcf beside the source tree, or $GALVORIN_VCF_SUITE; skipped when
# absent) through one reader of each kind (every reader opens a file through the same
# checks): SVSolver -v (copies every record), Vadeduzode --merge
# (the join of split runs, copies every record) and VariantEvaluator --eval (counts
# records); the two with a reference are not run on a file whose contig names no
# FASTA can hold. Each file is made readable as a user would (lib/vcf_suite_prepare.py: data
# lines sorted, a reference from its contigs and REF bases; then bgzip and tabix -p
# vcf). A passed/ file must be read by every reader, and the copies must keep every
# record. A failed/ file must be refused by every reader, naming the file with the
# same message, or read by every reader as bcftools reads it (the copies keep what
# bcftools view keeps); one bcftools refuses and every reader reads, the copies
# keeping every data line, is listed as such (nothing is lost). A file tabix cannot
# index is left out, saying so.
# Usage: vcf_suite.sh <driver> <build-dir>
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
suite=${GALVORIN_VCF_SUITE:-$src/../shared/hts-specs/vcf}
if [ ! -d "$suite/4.2/passed" ]; then
  echo "vcf_suite: SKIP, no VCF conformance files at $suite"
  exit 0
fi
suite=$(cd "$suite" && pwd)
for tool in samtools bgzip tabix bcftools python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
python3 "$src/tests/integration/lib/vcf_suite_prepare.py" "$suite" files >files.list || { echo "FAIL: prepare"; exit 1; }

# One file: "k<TAB>indexed|unindexed<TAB>bcftools records<TAB>reader=rc,records,message ..."
one() {
  local k=$1 d=files/$1 v=files/$1.vcf.gz line
  bgzip -c "$d.vcf" >"$v"
  if ! tabix -f -p vcf "$v" 2>/dev/null; then
    printf '%s\tunindexed\n' "$k"
    return
  fi
  local ref=yes
  [ -e "$d.fa" ] && samtools faidx "$d.fa" 2>/dev/null || ref=no
  local bc=refused
  bcftools view "$v" >"$d.bc" 2>/dev/null && bc=$(grep -vc '^#' "$d.bc")
  rm -f "$d.bc"
  line="$k	indexed	$bc"
  local name args out rc n msg
  while IFS='|' read -r name args out; do
    [ "$ref" = yes ] || [ "${args#*-r }" = "$args" ] || continue
    rm -rf "$d.o"
    mkdir "$d.o"
    # shellcheck disable=SC2086
    "$driver" ${args//@V/$v} >/dev/null 2>"$d.o/err" </dev/null
    rc=$?
    n=-
    [ -s "$d.o/$out" ] && n=$(if [ "${out%.gz}" != "$out" ]; then zcat "$d.o/$out"; else cat "$d.o/$out"; fi | grep -vc '^#')
    # The first error line that names the file, without the reader's own name.
    msg=$(grep -av '^cmdline:' "$d.o/err" | grep -aF -m1 "$v" | sed -e 's/^Error: //' -e 's/^[A-Za-z0-9]*: //' | tr '\t|' '  ')
    grep -qaE "Sanitizer|runtime error:|Segmentation|Aborted|terminate called" "$d.o/err" && rc=crash
    line="$line	$name=$rc|$n|$msg"
  done <<ROWS
SVSolver|-t 2 -r $d.fa --algo SVSolver -v @V $d.o/out.vcf|out.vcf
merge|--algo Vadeduzode --merge $d.o/out.vcf.gz @V|out.vcf.gz
VariantEvaluator|-t 2 -r $d.fa --algo VariantEvaluator --eval @V $d.o/out.txt|out.txt
ROWS
  rm -rf "$d.o"
  printf '%s\n' "$line"
}
export -f one
export driver
cut -f1 files.list | xargs -P 4 -I{} bash -c 'one {}' >results.txt

# The verdicts. Copies must hold every data line (passed) or bcftools' records (failed
# and read); refusals must name the file alike.
python3 - files.list results.txt <<'PY'
import sys
names = {}
for l in open(sys.argv[1]):
    k, rel, lines = l.rstrip("\n").split("\t")
    names[k] = (rel, int(lines))
copiers = ("SVSolver", "merge")
runs_of = lambda runs: [n for n in copiers if n in runs]
failures, counts = [], {"passed": 0, "failed-refused": 0, "failed-read": 0, "failed-kept": 0, "unindexed": 0}
for l in open(sys.argv[2]):
    f = l.rstrip("\n").split("\t")
    k = f[0]
    rel, lines = names[k]
    passed = "/passed/" in rel
    if f[1] == "unindexed":
        counts["unindexed"] += 1
        print("vcf_suite: %s left out: tabix cannot index it" % rel)
        continue
    bc = f[2]
    runs = {}
    for r in f[3:]:
        name, rest = r.split("=", 1)
        rc, n, msg = rest.split("|", 2)
        runs[name] = (rc, n, msg)
    why = []
    for name, (rc, n, msg) in runs.items():
        if rc == "crash":
            why.append("%s crashed" % name)
    ok = [name for name, (rc, _, _) in runs.items() if rc == "0"]
    if passed:
        for name, (rc, n, msg) in runs.items():
            if rc != "0":
                why.append("%s refused it (%s): %s" % (name, rc, msg))
            elif name in copiers and n != str(lines):
                why.append("%s wrote %s of its %d records" % (name, n, lines))
        counts["passed"] += not why
    elif len(ok) == len(runs) and bc == "refused":
        for name in runs_of(runs):
            if runs[name][1] != str(lines):
                why.append("%s wrote %s of its %d records (bcftools refuses it)" % (name, runs[name][1], lines))
        if not why:
            counts["failed-kept"] += 1
            print("vcf_suite: %s read whole, where bcftools refuses it" % rel)
    elif len(ok) == len(runs):
        for name in runs_of(runs):
            if runs[name][1] != bc:
                why.append("%s wrote %s records where bcftools reads %s" % (name, runs[name][1], bc))
        counts["failed-read"] += not why
    elif ok:
        why.append("read by %s, refused by %s" % (", ".join(ok), ", ".join(
            "%s (%s)" % (n, runs[n][2]) for n in runs if n not in ok)))
    else:
        msgs = set(m for _, _, m in runs.values())
        if "" in msgs:
            why.append("refused without naming the file by %s" % ", ".join(n for n in runs if not runs[n][2]))
        elif len(msgs) > 1:
            why.append("refused with other messages: " + " / ".join(sorted(msgs)))
        counts["failed-refused"] += not why
    if why:
        failures.append("FAIL: %s: %s" % (rel, "; ".join(why)))
print("\n".join(failures))
print("vcf_suite: %d passed files read whole, %d failed files refused alike, %d read as bcftools reads them, "
      "%d read whole where bcftools refuses them, %d left out, %d failures" % (
          counts["passed"], counts["failed-refused"], counts["failed-read"], counts["failed-kept"],
          counts["unindexed"], len(failures)))
sys.exit(1 if failures else 0)
PY
