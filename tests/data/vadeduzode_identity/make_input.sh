#!/usr/bin/env bash
# make_input.sh OUTDIR: the seeded input of the Vadeduzode identity test, a 30x diploid
# donor over two contigs (260 kb) with SNVs and 1-60 bp indels as close as 25 bases
# apart (scripts/data/make_germline_data.sh): OUTDIR/ref.fa(.fai) and OUTDIR/S.bam(.bai).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BWA_THREADS=${BWA_THREADS:-4} bash "$here/../../../scripts/data/make_germline_data.sh" "$1" S \
  --lengths 160000,100000 --seed 841 --donor-seed 1 --depth 30 --snv-share 0.5 --rate 0.004 --min-gap 25 >/dev/null
