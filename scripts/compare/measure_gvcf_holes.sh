#!/usr/bin/env bash
# measure_gvcf_holes.sh DRIVER [OUTDIR] [make_indel_dataset.py options...]: the larger
# version of tests/integration/vadeduzode_gvcf_shards.sh. Makes a seeded donor (by
# default 30x over three contigs of 10.2 Mb; SNVs and 1-60 bp indels) with
# scripts/data/make_germline_data.sh, runs `Vadeduzode --emit_mode gvcf` at the default
# shards, -t 1, -t 8, --traverse_param 20000/100, 10000/100 and 5000/100, and prints
# per setting the bases that no record covers or that two cover
# (scripts/check/check_gvcf_coverage.py), and how many data lines differ from the default
# run (a failed run is reported as such). Reuses OUTDIR/data when it is complete. Exits
# 1 when any setting fails, has a hole, a doubly covered base or a differing line.
set -euo pipefail
driver=$(readlink -f "$1")
out=${2:-build/gvcf_holes}
shift $(( $# >= 2 ? 2 : 1 ))
[ $# -gt 0 ] || set -- --lengths 5000000,3500000,1700000 --seed 46 --donor-seed 1 --snv-share 0.6 --min-gap 60
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
BWA_THREADS=${BWA_THREADS:-8} bash "$here/data/make_germline_data.sh" "$out/data" S "$@" >/dev/null
ref=$out/data/ref.fa bam=$out/data/S.bam
body() { bcftools view -H "$1"; }
bad=0
printf '%-22s %10s %10s %10s %8s\n' setting uncovered doubled differing seconds
for setting in default t1 t8 20000/100 10000/100 5000/100; do
  opts=(-t 4)
  case $setting in
    default) ;;
    t1) opts=(-t 1) ;;
    t8) opts=(-t 8) ;;
    *) opts+=(--traverse_param "$setting") ;;
  esac
  o=$out/${setting//\//_}.g.vcf.gz
  t0=$(date +%s)
  if ! "$driver" "${opts[@]}" -r "$ref" -i "$bam" --algo Vadeduzode --emit_mode gvcf "$o" 2>"$o.err"; then
    printf '%-22s run failed: %s\n' "$setting" "$(tail -1 "$o.err")"
    bad=1
    continue
  fi
  t1=$(date +%s)
  python3 "$here/check/check_gvcf_coverage.py" "$o" --fai "$ref.fai" --max-list 5 >"$o.cover" || true
  holes=$(awk '{ for (i = 1; i < NF; i++) if ($i == "uncovered") s += $(i + 1) } END { print s + 0 }' "$o.cover")
  doubled=$(awk '{ for (i = 1; i < NF; i++) if ($i == "covered") s += $(i + 1) } END { print s + 0 }' "$o.cover")
  differing=0
  [ "$setting" = default ] || differing=$(diff <(body "$out/default.g.vcf.gz") <(body "$o") | grep -c '^[<>]' || true)
  printf '%-22s %10d %10d %10d %8d\n' "$setting" "$holes" "$doubled" "$differing" $((t1 - t0))
  [ "$holes" -eq 0 ] && [ "$doubled" -eq 0 ] && [ "$differing" -eq 0 ] || bad=1
done
exit $bad
