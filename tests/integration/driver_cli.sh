#!/usr/bin/env bash
# The built driver executable (no test-only registrations): outputs, streams and exit
# statuses of the front end, as a user sees them.
set -u
driver=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# expect <status> <stdout-file-expected-or-"-"> <stderr-grep-or-"-"> -- args...
expect() {
  local want=$1 out=$2 err=$3
  shift 4
  "$driver" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: driver $* exited $got, want $want"; cat "$tmp/err"; fail=1; return
  fi
  if [ "$out" != "-" ] && [ "$(cat "$tmp/out")" != "$out" ]; then
    echo "FAIL: driver $*: stdout '$(cat "$tmp/out")', want '$out'"; fail=1
  fi
  if [ "$out" = "-" ] && [ -s "$tmp/out" ]; then
    echo "FAIL: driver $*: unexpected stdout"; cat "$tmp/out"; fail=1
  fi
  if [ "$err" != "-" ] && ! grep -qF -- "$err" "$tmp/err"; then
    echo "FAIL: driver $*: stderr lacks '$err'"; cat "$tmp/err"; fail=1
  fi
}

expect 0 - "Usage: $driver [options] --algo <algo_name> [algo_options]" --
expect 0 "galvorin-genomics-201808.05" - -- --version
expect 0 - "Available algos:" -- --help algo
expect 0 - "For algo or other help information, type" -- -h
expect 0 - "-1	" -- --query_error_format
expect 1 - "Unknown option" -- --no_such_option
expect 1 - "Invalid thread count 0" -- -t 0 --algo X
expect 1 - "Please specify at least one algo." -- --passthru
expect 1 - "Unknown --help no_such_topic" -- --help no_such_topic
expect 1 - "Unknown algo NoSuchAlgo" -- --passthru --algo NoSuchAlgo
expect 0 - "Unknown algo NoSuchAlgo" -- -h --algo NoSuchAlgo
if grep -q "_Test" <("$driver" --help algo 2>&1); then
  echo "FAIL: test-only algorithms are in the production registry"; fail=1
fi
exit $fail
