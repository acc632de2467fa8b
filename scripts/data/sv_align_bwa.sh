#!/bin/sh
# The SV engine's realignment aligner: reads (FASTQ) on standard input, SAM on standard
# output, the bwa-indexed reference as the one argument.
exec bwa mem -t "${SV_ALIGN_THREADS:-4}" "$1" -
