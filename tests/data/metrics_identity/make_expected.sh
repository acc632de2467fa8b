#!/usr/bin/env bash
# make_expected.sh DRIVER: writes expected/ from the runs of commands.txt made with
# DRIVER on the input of make_input.py. Each output file is kept without its
# command-line header lines (they hold the paths of the run); one above 256 kB is kept
# as the sha256 of that text (NAME.sha256). Made once with the build before a change
# that must not change outputs; tests/algo/metrics/metrics_identity_test.cpp checks
# every later build against it.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
python3 "$here/make_input.py" "$tmp/in"
rm -rf "$here/expected"
grep -v '^#' "$here/commands.txt" | while IFS=$'\t' read -r name args; do
  [ -n "$name" ] || continue
  out=$tmp/$name; mkdir -p "$out" "$here/expected/$name"
  args=${args//\{ref\}/$tmp/in/ref.fa}; args=${args//\{bam\}/$tmp/in/in.bam}
  args=${args//\{data\}/$here}; args=${args//\{out\}/$out}
  # shellcheck disable=SC2086
  "$driver" $args 2>"$tmp/$name.err" || { cat "$tmp/$name.err" >&2; exit 1; }
  for f in "$out"/*; do
    b=$(basename "$f")
    grep -v '^#GalvorinCommandLine' "$f" >"$tmp/text" || true
    if [ "$(stat -c %s "$tmp/text")" -gt 262144 ]; then
      sha256sum <"$tmp/text" | cut -d' ' -f1 >"$here/expected/$name/$b.sha256"
    else
      cp "$tmp/text" "$here/expected/$name/$b"
    fi
  done
done
du -sh "$here/expected"
