#!/usr/bin/env bash
# make_expected.sh DRIVER [FOLDER]: writes FOLDER/expected/ (FOLDER: this one) from
# the runs of FOLDER/commands.txt made with DRIVER on the input of make_input.py. A VCF
# is kept as its data lines, another output file without its command-line header
# lines (they hold the paths of the run); one above 256 kB is kept as the sha256 of
# that text (NAME.sha256); indexes are not kept. Made once with the build before a
# change that must not change outputs; tests/support/identity_runs.h checks every
# later build against it.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
folder=$(cd "${2:-$here}" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
python3 "$here/make_input.py" "$tmp/in"
rm -rf "$folder/expected"
grep -v '^#' "$folder/commands.txt" | while IFS=$'\t' read -r name args; do
  [ -n "$name" ] || continue
  out=$tmp/$name; mkdir -p "$out" "$folder/expected/$name"
  args=${args//\{ref\}/$tmp/in/ref.fa}; args=${args//\{bam\}/$tmp/in/in.bam}
  args=${args//\{data\}/$folder}; args=${args//\{out\}/$out}
  # shellcheck disable=SC2086
  "$driver" $args 2>"$tmp/$name.err" || { cat "$tmp/$name.err" >&2; exit 1; }
  for f in "$out"/*; do
    b=$(basename "$f")
    case $b in
      *.tbi | *.idx) continue ;;
      *.vcf | *.vcf.gz) bcftools view -H "$f" >"$tmp/text" ;;
      *) grep -v '^#GalvorinCommandLine' "$f" >"$tmp/text" || true ;;
    esac
    if [ "$(stat -c %s "$tmp/text")" -gt 262144 ]; then
      sha256sum <"$tmp/text" | cut -d' ' -f1 >"$folder/expected/$name/$b.sha256"
    else
      cp "$tmp/text" "$folder/expected/$name/$b"
    fi
  done
done
du -sh "$folder/expected"
