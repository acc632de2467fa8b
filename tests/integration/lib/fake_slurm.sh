#!/usr/bin/env bash
# A stand-in Slurm for workflow tests, run under the names sbatch, sacct, squeue,
# scontrol and scancel (symbolic links to this file). Jobs run at once on this machine,
# each in a session of its own; their states live in $FAKE_SLURM_DIR (<id>.state).
#
#   sbatch [--parsable] [--output=PATTERN] [other options] SCRIPT
#       prints "<id>;fake"; %j in PATTERN is the id. A job whose script matches the
#       extended regular expression $FAKE_SLURM_KILL is killed (SIGKILL to its session)
#       a second after it starts and ends OUT_OF_MEMORY, as Slurm ends a job at its
#       memory limit; one matching $FAKE_SLURM_HOLD stays RUNNING without running until
#       it is cancelled. The ids of both are appended to $FAKE_SLURM_DIR/killed and /held.
#   sacct -j ID ...     the state (nothing while PENDING, as accounting lags behind)
#   squeue -h -j ID ... the state while PENDING or RUNNING, else nothing
#   scontrol show job ID  "JobId=ID JobState=STATE"
#   scancel ID...       kills the jobs still running (CANCELLED); appends the ids to
#                       $FAKE_SLURM_DIR/cancelled
# A file <id>.noacct makes sacct know nothing of the job (accounting switched off).
set -u
dir=${FAKE_SLURM_DIR:?}
state() { cat "$dir/$1.state" 2>/dev/null; }
# A reader sees the old state or the new one, never an empty file between them.
setstate() { echo "$2" >"$dir/$1.state.$BASHPID" && mv -f "$dir/$1.state.$BASHPID" "$dir/$1.state"; }
jobid() {  # the job id among the arguments: after -j, or -jID / --jobs=ID
  while [ $# -gt 0 ]; do
    case $1 in
      -j | --jobs) echo "${2%%;*}"; return ;;
      --jobs=*) v=${1#--jobs=}; echo "${v%%;*}"; return ;;
      -j*) v=${1#-j}; echo "${v%%;*}"; return ;;
    esac
    shift
  done
}

case $(basename "$0") in
  sbatch)
    output=slurm-%j.out script=
    for a in "$@"; do
      case $a in --output=*) output=${a#--output=} ;; -*) ;; *) script=$a ;; esac
    done
    [ -f "$script" ] || { echo "sbatch: no job script $script" >&2; exit 1; }
    id=$(flock "$dir/.lock" sh -c 'n=$(cat "$1/.next" 2>/dev/null || echo 1000); echo $((n + 1)) >"$1/.next"; echo $n' _ "$dir")
    log=${output//%j/$id}
    cp "$script" "$dir/$id.sh"
    setstate "$id" PENDING
    kill= hold=
    [ -n "${FAKE_SLURM_KILL:-}" ] && grep -Eq -- "$FAKE_SLURM_KILL" "$script" && kill=1 && echo "$id" >>"$dir/killed"
    [ -n "${FAKE_SLURM_HOLD:-}" ] && grep -Eq -- "$FAKE_SLURM_HOLD" "$script" && hold=1 && echo "$id" >>"$dir/held"
    (
      exec </dev/null >>"$log" 2>&1
      setstate "$id" RUNNING
      if [ -n "$hold" ]; then
        setsid -w sh -c 'echo $$ >"$1"; while :; do sleep 1; done' _ "$dir/$id.pid"
      elif [ -n "$kill" ]; then
        setsid -w bash -c 'echo $$ >"$1"; exec bash "$2"' _ "$dir/$id.pid" "$dir/$id.sh" &
        sleep 1
        kill -KILL -- -"$(cat "$dir/$id.pid")" 2>/dev/null
        wait
        echo "slurmstepd: error: Detected 1 oom_kill event in StepId=$id.batch. Some of the step tasks have been OOM Killed."
        setstate "$id" OUT_OF_MEMORY
        exit 0
      else
        setsid -w bash -c 'echo $$ >"$1"; exec bash "$2"' _ "$dir/$id.pid" "$dir/$id.sh"
      fi
      rc=$?
      [ "$(state "$id")" = CANCELLED ] && exit 0
      [ $rc = 0 ] && setstate "$id" COMPLETED || setstate "$id" FAILED
    ) &
    for a in "$@"; do [ "$a" = --parsable ] && { echo "$id;fake"; exit 0; }; done
    echo "Submitted batch job $id"
    ;;
  sacct)
    id=$(jobid "$@")
    [ -e "$dir/$id.noacct" ] && exit 0
    s=$(state "$id")
    [ -z "$s" ] || [ "$s" = PENDING ] || echo "$s"
    ;;
  squeue)
    id=$(jobid "$@")
    s=$(state "$id")
    case $s in PENDING | RUNNING) echo "$s" ;; esac
    ;;
  scontrol)
    id=$3
    s=$(state "${id%%;*}")
    [ -n "$s" ] || { echo "slurm_load_jobs error: Invalid job id specified" >&2; exit 1; }
    echo "JobId=${id%%;*} JobName=x UserId=u(1) JobState=$s Reason=None"
    ;;
  scancel)
    for id in "$@"; do
      id=${id%%;*}
      echo "$id" >>"$dir/cancelled"
      case $(state "$id") in
        PENDING | RUNNING)
          setstate "$id" CANCELLED
          [ -f "$dir/$id.pid" ] && kill -KILL -- -"$(cat "$dir/$id.pid")" 2>/dev/null
          ;;
        "") echo "scancel: error: Invalid job id $id" >&2 ;;
      esac
    done
    exit 0
    ;;
  *) echo "fake_slurm.sh: run it as sbatch, sacct, squeue, scontrol or scancel" >&2; exit 1 ;;
esac
