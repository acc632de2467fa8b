#!/usr/bin/env bash
# The pages of docs/ run as written: every command block of the sections below is cut
# out of the page itself and run, in page order, in a folder holding what the page
# says a user brings (made by the project's generators, small); a command that fails
# names the page, the section and the command. A page that drifts from the program
# fails here, not on a user's first day.
#
# A command block is a fenced block, or a run of lines indented four or more columns
# past the text they belong to (an indented block, also inside a list item). Every
# block of a listed section must run; examples that cannot run stay inline.
#
# Checked sections (page|heading prefix|set-up):
#   learned-filters.md  the certificate, the germline model's seven steps, the somatic
#                       filter's training and use;
#   copy-number.md      the three CNV steps;
#   somatic.md          ContaminationAssessment, including the population VCF made from
#                       AF-only sites.
# Usage: docs_pages.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bwa samtools bcftools tabix bgzip openssl art_illumina; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lib=$src/tests/integration/lib
mkdir "$tmp/bin"
ln -s "$driver" "$tmp/bin/driver"
[ "$py" = python3 ] || ln -s $py "$tmp/bin/python3"  # the one with the Debian packages
export PATH=$tmp/bin:$PATH
failed=0

# blocks PAGE HEADING: the page's command blocks under the heading (a "## " heading
# starting with HEADING, up to the next "## "), each as one script, NUL-separated.
blocks() {
  $py - "$src/docs/$1" "$2" <<'PY'
import re, sys
page, heading = sys.argv[1], sys.argv[2]
lines = open(page).read().split("\n")
inside, out, block, fence, text_indent, prev_blank = False, [], [], None, 0, True
def flush():
    global block
    if block:
        width = min(len(l) - len(l.lstrip()) for l in block if l.strip())
        out.append("\n".join(l[width:] for l in block).rstrip() + "\n")
    block = []
for line in lines:
    if line.startswith("## "):
        flush()
        inside = line[3:].startswith(heading)
        continue
    if not inside:
        continue
    indent = len(line) - len(line.lstrip())
    if fence is not None:
        if line.strip().startswith("```"):
            fence = None
            flush()
        else:
            block.append(line[fence:] if line[:fence].strip() == "" else line)
        continue
    if line.strip().startswith("```"):
        flush()
        fence = indent
        continue
    if not line.strip():
        if block:
            block.append("")
        prev_blank = True
        continue
    if indent >= text_indent + 4 and (prev_blank or block):
        block.append(line)
        prev_blank = False
        continue
    flush()
    m = re.match(r"(\s*)([-*]|\d+\.)\s+", line)
    text_indent = len(m.group(0)) if m else indent
    prev_blank = False
flush()
sys.stdout.write("\0".join(out))
PY
}

# run_section PAGE HEADING DIR: the section's blocks in DIR, one after the other; the
# page's relative paths (scripts/...) name the source tree.
run_section() {
  local page=$1 heading=$2 dir=$3 n=0 b
  ln -sfn "$src/scripts" "$dir/scripts"
  while IFS= read -r -d '' b; do
    [ -n "$b" ] || continue
    n=$((n + 1))
    before_block "$b"
    # The settings a block exports hold for the blocks after it, as in one shell.
    if ! (cd "$dir" && bash -euo pipefail -c "[ ! -e .env ] || . ./.env
$b
export -p | grep ' GALVORIN_' >.env || :" >"$dir/.out" 2>"$dir/.err"); then
      echo "FAIL: docs/$page, \"$heading\", block $n does not run as written:" >&2
      sed 's/^/    /' <<<"$b" >&2
      tail -4 "$dir/.err" | sed 's/^/  | /' >&2
      failed=1
      return
    fi
  done < <(blocks "$page" "$heading"; printf '\0')
  [ $n -gt 0 ] || { echo "FAIL: docs/$page has no command block under \"$heading\"" >&2; failed=1; return; }
  echo "docs/$page \"$heading\": $n blocks ran"
}
before_block() { :; }

# --- learned filters: keys, then the germline road on a seeded donor aligned by bwa
d=$tmp/learn
BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" "$d" s1 --lengths 30000,20000 --seed 5 --depth 20 \
  --snv-share 0.6 --rate 0.004 --min-gap 25 --donor-seed 1 >/dev/null 2>&1
# The comparison a field tool would make of the page's calls (truth_labels.py: every
# label occurs); made once the page has made the calls.
before_block() {
  case $1 in
    *"--truth cmp.vcf.gz"*)
      [ -e "$d/cmp.vcf.gz" ] && return
      (cd "$d" && bcftools view -Ov -o calls.vcf calls.vcf.gz &&
        PYTHONPATH=$lib $py "$lib/truth_labels.py" truth calls.vcf cmp.vcf 11 &&
        bgzip -f cmp.vcf && tabix -p vcf cmp.vcf.gz) ;;
  esac
}
run_section learned-filters.md "Model files" "$d"
run_section learned-filters.md "The germline model filter" "$d"
if [ $failed = 0 ]; then
  grep -qx '##GalvorinModelID=M1' <(bcftools view -h "$d/model_calls.vcf.gz") || { echo "FAIL: no model ID" >&2; failed=1; }
  [ "$(bcftools view -H -i 'INFO/ML_PROB!="."' "$d/out.vcf.gz" | wc -l)" -gt 0 ] \
    || { echo "FAIL: the germline filter scored no call" >&2; failed=1; }
fi
before_block() { :; }

# --- the somatic filter on seeded truth/call pairs
s=$tmp/somatic
mkdir "$s"
(cd "$s" && PYTHONPATH=$lib $py "$src/scripts/data/make_virizod_training.py" . 5 300 1 && samtools faidx ref.fa &&
  mv truth0.vcf truth.vcf && mv calls0.vcf tn.vcf &&
  for f in truth tn; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done
  cp "$d/.env" .) >/dev/null
run_section learned-filters.md "The learned somatic filter" "$s"
[ $failed = 1 ] || [ "$(bcftools view -H -i 'INFO/ML_PROB!="."' "$s/out.vcf.gz" | wc -l)" -gt 0 ] \
  || { echo "FAIL: the somatic filter scored no call" >&2; failed=1; }

# --- copy number: three normals and a sample by art_illumina and bwa
c=$tmp/cnv
bash "$src/scripts/data/make_cnv_data.sh" "$c" 4 2 23 100000 150 >/dev/null 2>&1
mv "$c/N4.bam" "$c/T.bam" && mv "$c/N4.bam.bai" "$c/T.bam.bai"
run_section copy-number.md "\`CNV\`" "$c"
[ $failed = 1 ] || [ -s "$c/T.seg" ] || { echo "FAIL: no segment table" >&2; failed=1; }

# --- contamination: a donor, its genotypes, population sites with INFO/AF only
k=$tmp/contamination
bash "$src/scripts/data/make_germline_data.sh" "$k" in --lengths 40000 --seed 9 --depth 25 --snv-share 0.9 \
  --rate 0.004 --donor-seed 3 >/dev/null 2>&1
(cd "$k" && mv in.truth.vcf.gz gt.vcf.gz && mv in.truth.vcf.gz.tbi gt.vcf.gz.tbi &&
  bcftools view -G -v snps gt.vcf.gz | bcftools annotate -x INFO |
  awk 'BEGIN { OFS = "\t"; srand(4) } /^##/ { print; next }
       /^#/ { print "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">"; print; next }
       { $8 = "AF=" sprintf("%.2f", 0.05 + rand() * 0.4); print }' | bgzip >af.vcf.gz && tabix -p vcf af.vcf.gz)
run_section somatic.md "\`ContaminationAssessment\`" "$k"
[ $failed = 1 ] || [ "$(wc -l <"$k/out.txt")" -ge 2 ] || { echo "FAIL: no contamination row" >&2; failed=1; }

[ $failed = 0 ] || exit 1
echo OK
