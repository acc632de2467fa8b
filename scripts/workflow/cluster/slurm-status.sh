#!/usr/bin/env bash
# Snakemake's cluster status command for Slurm (cluster-status in config.yaml): given
# the id that `sbatch --parsable` printed ("12345" or "12345;cluster"), prints one
# word, "success", "running" or "failed". A job the scheduler ends (at its time or
# memory limit, a node failure, a cancel) is "failed", so the workflow stops on it,
# naming the rule and this id, instead of waiting for outputs that never come.
#
# The state comes from the accounting (sacct), else the queue (squeue: accounting may
# lag a new job), else the controller's memory of recent jobs (scontrol). A job none
# of them knows is reported failed. For another scheduler, keep the three words and
# replace the queries (docs/across-machines.md).
set -u
# Ctrl-C reaches the whole foreground process group: the query in flight finishes (its
# commands inherit the ignored signal) and Snakemake, told one word, cancels the jobs.
trap '' INT
id=${1%%;*}
state=
if command -v sacct >/dev/null; then
  # -X: the allocation, not its steps; the last line is the latest run of a requeued job.
  state=$(sacct -j "$id" -X -n -P -o State 2>/dev/null | awk 'NF { s = $1 } END { print s }')
fi
[ -n "$state" ] || state=$(squeue -h -j "$id" -o %T 2>/dev/null | awk 'NF { print $1; exit }')
[ -n "$state" ] || state=$(scontrol show job "$id" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1)
case $state in
  COMPLETED) echo success ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_FED | REQUEUE_HOLD | RESIZING | \
    SIGNALING | STAGE_OUT | STOPPED | RESV_DEL_HOLD | POWER_UP_NODE)
    echo running ;;
  "")
    echo "slurm-status.sh: Slurm knows no job $id (sacct, squeue and scontrol have no state for it)" >&2
    echo failed ;;
  *)
    echo "slurm-status.sh: Slurm job $id ended $state" >&2
    echo failed ;;
esac
