#!/usr/bin/env bash
# Snakemake's cluster cancel command for Slurm (cluster-cancel in config.yaml): when the
# workflow is interrupted (Ctrl-C), cancels the jobs it submitted. Snakemake passes the
# ids as `sbatch --parsable` printed them ("12345" or "12345;cluster"); scancel takes
# the number alone. Jobs already ended are skipped by scancel.
set -u
[ $# -gt 0 ] || exit 0
exec scancel "${@%%;*}"
