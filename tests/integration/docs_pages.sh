#!/usr/bin/env bash
# The pages of docs/ run as written: every command block of every page is cut out of the
# page itself (tests/integration/lib/doc_blocks.py) and run, top to bottom, in an empty
# folder of the page's own, as a user following the page would. The check supplies
# nothing but what the README's set-up gives every page: `driver` on PATH and links to
# the source tree's `scripts` and `tests`. So a page's first blocks must make (with the
# project's generators) every input its later blocks use. A block that is a synopsis
# (placeholders, not a command) is marked with the line <!-- synopsis --> before it and
# is listed, not run.
#
# The settings a block exports (GALVORIN_*) hold for the blocks after it in the same
# folder, as in one shell. A block that fails names the page, the section, the block and
# its last lines of standard error; the blocks after it on that page are not run (they
# build on it). The summary counts the blocks that passed, failed, were not run after a
# failure, and the synopses; any but passed blocks and synopses fail the check.
#
# The pages share no folder, so they run side by side (DOCS_JOBS at once, default 3).
# DOCS_KEEP=1 keeps the pages' folders.
# Usage: docs_pages.sh <driver> <build-dir> [PAGE.md ...]   (default: every page)
set -euo pipefail
driver=$(readlink -f "$1")
shift 2
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bwa samtools bcftools tabix bgzip openssl art_illumina picard-tools; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
if [ -n "${DOCS_KEEP:-}" ]; then trap 'echo "the pages ran in $tmp/pages"' EXIT; else trap 'rm -rf "$tmp"' EXIT; fi
lib=$src/tests/integration/lib
mkdir "$tmp/bin"
ln -s "$driver" "$tmp/bin/driver"
export PATH=$tmp/bin:$PATH
start=$SECONDS

# run_page FILE DIR: the blocks of the page FILE, in order, in the new empty folder DIR.
# Writes DIR.blocks, one line per block: its number and passed, failed, not-run or
# synopsis; a failure is told on standard error. Fails when a block failed.
run_page() {
  local page=$1 dir=$2 i=0 section mark b state=run name=${1##*/}
  mkdir "$dir"
  ln -s "$src/scripts" "$dir/scripts"
  ln -s "$src/tests" "$dir/tests"
  : >"$dir.blocks"
  while IFS=$'\x1f' read -r -d '' section mark b; do
    i=$((i + 1))
    if [ "$mark" = 1 ]; then echo "$i synopsis" >>"$dir.blocks"; continue; fi
    if [ $state = stop ]; then echo "$i not-run" >>"$dir.blocks"; continue; fi
    if (cd "$dir" && bash -euo pipefail -c "[ ! -e .env ] || . ./.env
$b
export -p | grep ' GALVORIN_' >.env || :" >"$dir.out" 2>"$dir.err" </dev/null); then
      echo "$i passed" >>"$dir.blocks"
    else
      echo "$i failed" >>"$dir.blocks"
      {
        echo "FAIL: docs/$name, \"$section\", block $i does not run as written in an empty folder:"
        sed 's/^/    /' <<<"$b"
        tail -4 "$dir.err" | sed 's/^/  | /'
      } >&2
      state=stop
    fi
  done < <($py "$lib/doc_blocks.py" "$page")
  [ $state = run ]
}

# account DIR...: the counts of the pages run in the folders DIR (their DIR.blocks).
account() {
  local d
  passed=0 failed=0 notrun=0 synopses=0
  for d in "$@"; do
    passed=$((passed + $(grep -c ' passed$' "$d.blocks" || :)))
    failed=$((failed + $(grep -c ' failed$' "$d.blocks" || :)))
    notrun=$((notrun + $(grep -c ' not-run$' "$d.blocks" || :)))
    synopses=$((synopses + $(grep -c ' synopsis$' "$d.blocks" || :)))
  done
}

# The runner and the counts on a page of their own first: a block that runs, a synopsis,
# a failing block in a list item and one after it; then a page whose blocks all run,
# fenced, indented and indented in a list item.
mkdir "$tmp/selftest"
cat >"$tmp/selftest/self.md" <<'EOF'
# Self

    driver --version >version.txt

<!-- synopsis -->

    driver [options]

## Fenced

- a list item:

      ls no-such-input.bam

  and after it:

      touch after.txt
EOF
cat >"$tmp/selftest/good.md" <<'EOF'
# Good

```
export GALVORIN_SELFTEST=1
```

    [ "$GALVORIN_SELFTEST" = 1 ] && touch made.txt

- then:

      cat made.txt
EOF
if run_page "$tmp/selftest/self.md" "$tmp/selftest/self" 2>"$tmp/selftest/err.txt"; then
  echo "FAIL: a page with a failing block ran as passed" >&2; exit 1
fi
run_page "$tmp/selftest/good.md" "$tmp/selftest/good" 2>>"$tmp/selftest/err.txt" ||
  { cat "$tmp/selftest/err.txt" >&2; echo "FAIL: a page of blocks that run failed" >&2; exit 1; }
account "$tmp/selftest/self" "$tmp/selftest/good"
if [ "$passed $failed $notrun $synopses" != "4 1 1 1" ] || [ ! -s "$tmp/selftest/self/version.txt" ] ||
   [ -e "$tmp/selftest/self/after.txt" ] ||
   ! grep -q '^FAIL: docs/self[.]md, "Fenced", block 3 does not run' "$tmp/selftest/err.txt" ||
   ! grep -q 'no-such-input.bam' "$tmp/selftest/err.txt"; then
  echo "FAIL: the runner on test pages: $passed passed, $failed failed, $notrun not run, $synopses synopses; want 4 1 1 1" >&2
  cat "$tmp/selftest/err.txt" >&2
  exit 1
fi

# Every page, each in its own empty folder.
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=("$src"/docs/*.md)
mkdir "$tmp/pages"
dirs=()
jobs=${DOCS_JOBS:-3}
for page in "${pages[@]}"; do
  case $page in */*) ;; *) page=$src/docs/$page ;; esac
  [ -f "$page" ] || { echo "FAIL: no page $page" >&2; exit 1; }
  name=${page##*/}
  d=$tmp/pages/${name%.md}
  dirs+=("$d")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || :; done
  ( s=$SECONDS; rc=0; run_page "$page" "$d" 2>"$d.fail" || rc=1
    echo "docs/$name: $(grep -c ' passed$' "$d.blocks" || :) blocks passed ($((SECONDS - s)) s)" >"$d.line"; exit $rc ) &
done
wait || :
fails=0
for d in "${dirs[@]}"; do
  cat "$d.line"
  [ ! -s "$d.fail" ] || { cat "$d.fail" >&2; fails=1; }
done

# What the pages promise, beyond running.
p=$tmp/pages
promise() {  # promise PAGE TEXT COMMAND...: the page ran whole, and COMMAND holds
  local page=$1 text=$2; shift 2
  [ -d "$p/$page" ] && ! grep -q ' failed$\| not-run$' "$p/$page.blocks" || return 0
  "$@" >/dev/null 2>&1 || { echo "FAIL: docs/$page.md: $text" >&2; fails=1; }
}
promise germline "the joint VCF has not two samples" \
  bash -c '[ "$(bcftools query -l "$1" | wc -l)" = 2 ]' _ "$p/germline/joint.vcf.gz"
promise germline "the list on standard input gives another joint VCF than -v" \
  bash -c 'cmp <(bcftools view -H "$1") <(bcftools view -H "$2")' _ "$p/germline/joint.vcf.gz" \
  "$p/germline/joint.list.vcf.gz"
promise germline "the callers' calls are not each in a file of their own" \
  test -s "$p/germline/s1.vadeduzode.vcf.gz" -a -s "$p/germline/s1.lumenvar.vcf.gz" -a -s "$p/germline/s1.vudazered.vcf.gz"
promise variant-recalibration "ApplyVarCal passes or filters no call of the page's run" \
  bash -c 'f=$(bcftools query -f "%FILTER\n" "$1"); grep -qx PASS <<<"$f" && grep -q "^VQSRTranche" <<<"$f"' _ \
  "$p/variant-recalibration/out.vcf.gz"
promise metrics "no hybrid-selection table" grep -q '^BAIT_SET' "$p/metrics/hs_metrics.txt"
promise learned-filters "no model ID in the model's calls" \
  bash -c 'bcftools view -h "$1" | grep -qx "##GalvorinModelID=M1"' _ "$p/learned-filters/model_calls.vcf.gz"
for f in model_calls somarix dedurarudaze2; do
  promise learned-filters "the filter scored no call of $f.vcf.gz" \
    bash -c '[ "$(bcftools view -H -i "INFO/ML_PROB!=\".\"" "$1" | wc -l)" -gt 0 ]' _ "$p/learned-filters/$f.filtered.vcf.gz"
done
promise copy-number "no segment table" test -s "$p/copy-number/T.seg" -a -s "$p/copy-number/tn.seg"
promise somatic "no contamination row" bash -c '[ "$(wc -l <"$1")" -ge 2 ]' _ "$p/somatic/contamination.txt"
for c in dedurarudaze2 devuroderadu vevez somarix; do
  promise somatic "$c wrote no calls of its own" test -s "$p/somatic/$c.vcf.gz"
done

account "${dirs[@]}"
echo "docs: $((passed + failed + notrun + synopses)) blocks of ${#dirs[@]} pages: $passed passed, $failed failed," \
  "$notrun not run after a failed block, $synopses synopses ($((SECONDS - start)) s)"
[ $fails = 0 ] && [ $failed = 0 ] && [ $notrun = 0 ] || exit 1
echo OK
