#!/usr/bin/env bash
# Lumenvar --bam_output passes the Vadeduzode's haplotype-BAM checks (samtools
# quickcheck and index, ZH/ZR tags, MAPQ, CIGARs against SEQ, thread count, inline
# assembly, an unwritable path).
# Usage: lumenvar_hapbam.sh <driver> <build-dir>
GERMLINE_CALLER=Lumenvar exec bash "$(dirname "$0")/vadeduzode_hapbam.sh" "$@"
