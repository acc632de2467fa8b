# Sourced by the benchmark scripts: `best cmd args...` prints the best wall time in
# seconds of three runs of the command (its output discarded). A failing run ends
# the script with a message: a timing of a run that failed means nothing.
best() {
  local b="" s e t
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "$(basename "$0"): failed: $*" >&2; exit 1; }
    e=$(date +%s.%N)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.6f", e - s }')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

# `keep_best KEY cmd args...`, for scripts that alternate their runs: runs the command
# once under /usr/bin/time and, when its wall time is the best so far under KEY, keeps
# it in the caller's associative array `wall` and the run's user+system CPU seconds
# in `cpu`; when the caller also has an associative array `mem`, the highest peak
# resident memory (KiB) of any run under KEY goes there. A failing run ends the
# script, as above.
keep_best() {
  local k=$1 f e u s m
  shift
  f=$(mktemp)
  /usr/bin/time -f '%e %U %S %M' -o "$f" "$@" >/dev/null 2>&1 || { rm -f "$f"; echo "$(basename "$0"): failed: $*" >&2; exit 1; }
  read -r e u s m <"$f"
  rm -f "$f"
  if declare -p mem >/dev/null 2>&1 && { [ -z "${mem[$k]:-}" ] || [ "$m" -gt "${mem[$k]}" ]; }; then mem[$k]=$m; fi
  if [ -z "${wall[$k]:-}" ] || awk -v a="$e" -v b="${wall[$k]}" 'BEGIN { exit !(a < b) }'; then
    wall[$k]=$e
    cpu[$k]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  fi
}

# `keep_least_cpu KEY cmd args...`: runs the command once under /usr/bin/time and keeps
# its user+system CPU seconds in the caller's associative array `cpu` when they are
# the least so far under KEY (for CPU comparisons, where wall time is not the point).
keep_least_cpu() {
  local k=$1 f u s c
  shift
  f=$(mktemp)
  /usr/bin/time -f '%U %S' -o "$f" "$@" >/dev/null 2>&1 || { rm -f "$f"; echo "$(basename "$0"): failed: $*" >&2; exit 1; }
  read -r u s <"$f"
  rm -f "$f"
  c=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  if [ -z "${cpu[$k]:-}" ] || awk -v a="$c" -v b="${cpu[$k]}" 'BEGIN { exit !(a < b) }'; then cpu[$k]=$c; fi
}
