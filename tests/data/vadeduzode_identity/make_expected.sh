#!/usr/bin/env bash
# make_expected.sh DRIVER: writes expected/ from the runs of commands.txt made with
# DRIVER on the input of make_input.sh. Run it with the build before a change that
# must not change calls; tests/integration/vadeduzode_identity.sh checks every later
# build against it.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
bash "$here/make_input.sh" "$tmp/in"
rm -rf "$here/expected"; mkdir -p "$here/expected"
grep -v '^#' "$here/commands.txt" | while IFS=$'\t' read -r name args; do
  [ -n "$name" ] || continue
  out=$tmp/$name.vcf.gz
  args=${args//\{ref\}/$tmp/in/ref.fa}; args=${args//\{bam\}/$tmp/in/S.bam}; args=${args//\{out\}/$out}
  # shellcheck disable=SC2086
  "$driver" $args 2>"$tmp/$name.err" || { tail "$tmp/$name.err" >&2; exit 1; }
  bcftools view -H "$out" >"$tmp/$name.body"
  sha256sum <"$tmp/$name.body" | cut -d' ' -f1 >"$here/expected/$name.sha256"
  wc -l <"$tmp/$name.body" | tr -d ' ' >"$here/expected/$name.lines"
done
head "$here"/expected/*.lines
