#!/usr/bin/env bash
# scripts/install-deps.sh installs every tool that the tests, the benchmarks, the scripts
# and the docs pages call: the tools they probe with command -v, alone or in the
# lists of tools looped over before a run, the ones called by absolute path
# (/usr/bin/time, /usr/bin/python3) and the commands of every docs page block. Each
# tool found on this machine is traced to the Debian package that holds it, which must
# be in the script's list, required by one that is (two levels down), or essential.
# A tool this machine lacks is named and not judged (no package to trace it to).
# Usage: install_deps.sh <driver> <build-dir>
set -euo pipefail
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
command -v dpkg-query >/dev/null || { echo "SKIP: no dpkg on this machine"; exit 0; }
py=/usr/bin/python3; [ -x $py ] || py=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The script's package list, as it would install it.
sed -n '/^pkgs=(/,/^)/p' "$src/scripts/install-deps.sh" | sed '1d;$d' | tr -s ' \t' '\n\n' | grep -v '^$' \
  | sort -u >"$tmp/listed"
[ "$(wc -l <"$tmp/listed")" -gt 20 ] || { echo "FAIL: no package list read from scripts/install-deps.sh" >&2; exit 1; }
# What those packages pull in, two levels down (alternatives such as java resolve to
# the package behind them).
deps() { xargs -r dpkg-query -W -f='${Depends},${Pre-Depends}\n' 2>/dev/null | tr ',|' '\n\n' |
  sed 's/([^)]*)//; s/:any//; s/^ *//; s/ *$//' | grep -v '^$' | sort -u; }
deps <"$tmp/listed" >"$tmp/dep1"
deps <"$tmp/dep1" >"$tmp/dep2"
sort -u "$tmp/listed" "$tmp/dep1" "$tmp/dep2" >"$tmp/covered"

# The tools called.
{
  grep -rhoE "command -v [A-Za-z0-9_.+-]+" "$src/scripts" "$src/tests" "$src/bench" "$src/.ci" 2>/dev/null |
    awk '{ print $3 }'
  # a loop over a list of tool names whose body (on its line or the next) probes each
  find "$src/scripts" "$src/tests" "$src/bench" -name '*.sh' -print0 2>/dev/null | xargs -0 awk '
    list != "" && /command -v "?\$t/ { print list } { list = "" }
    match($0, /for t in [A-Za-z0-9_.\/ +-]+; do/) {
      l = substr($0, RSTART + 9, RLENGTH - 13)
      if ($0 ~ /command -v "?\$t/) print l; else list = l
    }' | tr ' ' '\n'
  grep -rhoE "/usr/bin/[A-Za-z0-9_.+-]+" "$src/scripts" "$src/tests" "$src/bench" "$src/docs" 2>/dev/null
  for page in "$src"/docs/*.md; do
    # blocks that run (not synopses), the first word of each command of a pipeline
    $py "$src/tests/integration/lib/doc_blocks.py" "$page" | tr '\0' '\n' |
      awk -F'\x1f' 'NF == 3 { on = $2 == 0; if (on) print $3; next } on { print }'
  done | sed 's/\\$//' | tr '|;&()' '\n\n\n\n\n' | awk '{ print $1 }' |
    while read -r w; do if command -v "$w" >/dev/null 2>&1; then echo "$w"; fi; done
} | grep -E '^(/usr/bin/)?[A-Za-z][A-Za-z0-9_.+-]*$' | sort -u >"$tmp/tools"

fail=0 judged=0
while read -r t; do
  case $t in driver|testdriver|def|export|cd|echo|cat|for|do|done|if|then|fi|ulimit|EOF|ls|cp|mv|rm|mkdir) continue ;; esac
  path=$(command -v "$t" 2>/dev/null) || { echo "not on this machine, not judged: $t"; continue; }
  case $path in /*) ;; *) continue ;; esac  # a shell builtin or keyword
  pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null ||
    dpkg -S "${path#/usr}" 2>/dev/null || :)
  pkg=$(sed -n '1{s/:.*//; s/,.*//; s/^diversion by //; s/ from$//; p}' <<<"$pkg")
  [ -n "$pkg" ] || { echo "no package holds $path (installed otherwise), not judged: $t"; continue; }
  pkg=${pkg%%:*}
  judged=$((judged + 1))
  grep -qx "$pkg" "$tmp/covered" && continue
  dpkg-query -W -f='${Essential} ${Priority}\n' "$pkg" 2>/dev/null | grep -Eq '^yes|required$' && continue
  echo "FAIL: $t ($path, package $pkg) is called but scripts/install-deps.sh does not install it" >&2
  fail=1
done <"$tmp/tools"
[ $judged -ge 20 ] || { echo "FAIL: only $judged tools traced to a package" >&2; fail=1; }
[ $fail = 0 ] || exit 1
echo "install_deps: $judged tools, each installed by scripts/install-deps.sh"
