#!/usr/bin/env bash
# The include-direction check: passes on the tree, and on a small tree of its own it
# refuses an include that runs up the order, an internal header used from another
# folder and a file outside every layer, while allowing includes downwards.
set -u
root=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
check="python3 $root/scripts/check_layers.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

$check --root "$root" 2>"$tmp/err" || { echo "FAIL: the tree breaks its layer order:"; cat "$tmp/err"; fail=1; }

mk() { mkdir -p "$(dirname "$tmp/t/src/$1")"; printf '%s\n' "$2" >"$tmp/t/src/$1"; }
mk layers.txt $'# lowest first\nbase\nreaddata/stream\nreaddata/bam\nalgo\nalgo/family\ndriver'
mk base/util.h '#pragma once'
mk base/http/conn.h '#include "base/util.h"'
mk readdata/stream/io.h '#include "base/http/conn.h"'
mk readdata/stream/zip_internal.h '#include "readdata/stream/io.h"'
mk readdata/stream/zip.cpp '#include "readdata/stream/zip_internal.h"'
mk readdata/bam/bam.h $'#include "readdata/stream/io.h"\n#include <vector>'
mk algo/algo.h '#include "readdata/bam/bam.h"'
mk algo/family/fam.cpp $'#include "algo/algo.h"\n#include "not/in/tree.h"'
mk driver/driver.cpp '#include "algo/family/fam.h"'
$check --root "$tmp/t" 2>"$tmp/err" || { echo "FAIL: downward includes refused:"; cat "$tmp/err"; fail=1; }

# expect_refused <file> <include> <text the report must hold>
expect_refused() {
  cp -r "$tmp/t" "$tmp/bad"
  printf '#include "%s"\n' "$2" >>"$tmp/bad/src/$1"
  if $check --root "$tmp/bad" 2>"$tmp/err"; then
    echo "FAIL: $1 including $2 passed the check"; fail=1
  elif ! grep -qF "$3" "$tmp/err"; then
    echo "FAIL: $1 including $2: report lacks '$3':"; cat "$tmp/err"; fail=1
  fi
  rm -rf "$tmp/bad"
}
expect_refused base/util.h readdata/stream/io.h 'base/util.h:2: includes "readdata/stream/io.h" of layer readdata/stream, above base'
expect_refused readdata/stream/io.h readdata/bam/bam.h 'of layer readdata/bam, above readdata/stream'
expect_refused readdata/bam/bam.h algo/algo.h 'of layer algo, above readdata/bam'
expect_refused algo/algo.h algo/family/fam.cpp 'of layer algo/family, above algo'
expect_refused algo/family/fam.cpp driver/driver.cpp 'of layer driver, above algo/family'
expect_refused readdata/bam/bam.h readdata/stream/zip_internal.h 'internal to readdata/stream'

cp -r "$tmp/t" "$tmp/bad"; mk_bad() { printf '#pragma once\n' >"$tmp/bad/src/$1"; }
mkdir -p "$tmp/bad/src/tools"; mk_bad tools/stray.h
if $check --root "$tmp/bad" 2>"$tmp/err" || ! grep -qF 'tools/stray.h: not in any layer' "$tmp/err"; then
  echo "FAIL: a file outside every layer was not reported:"; cat "$tmp/err"; fail=1
fi

[ $fail = 0 ] && echo "layer check: ok"
exit $fail
