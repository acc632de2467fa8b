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
