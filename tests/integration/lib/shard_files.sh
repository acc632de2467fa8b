# Counting the shard files a run creates: a run under `traced TRACE cmd...` records the
# files it opens; `files_created TRACE TEXT` counts those created exclusively (as every
# shard file is) whose name holds TEXT. Source it; strace comes with install-deps.sh.
# Where tracing is not allowed (a container without ptrace) `can_trace` is false and
# the callers say so instead of checking.
can_trace() { strace -f -qq -o /dev/null true 2>/dev/null; }
traced() {
  local trace=$1
  shift
  strace -f -qq -s 4096 -e trace=open,openat,creat -o "$trace" "$@"
}
files_created() { grep -F -- "$2" "$1" | grep -c 'O_CREAT|O_EXCL\|O_EXCL|O_CREAT' || true; }
