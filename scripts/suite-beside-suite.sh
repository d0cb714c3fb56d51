#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A developer's check, which CI does not run: the whole default suite twice at the same time,
# each from a build tree of its own and with a temporary folder of its own, as two developers (or
# a developer and CI) would run it on one machine. Both pass only when every end-to-end test meets
# just the boards, ports, pseudo-terminals and files it made itself.
#
# scripts/suite-beside-suite.sh [JOBS]   (JOBS per suite, default 2; the second tree is
# build/beside, configured from the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
trees=(build/default build/beside)

cmake --preset default >/dev/null
cmake --preset default -B build/beside >/dev/null
# With debug information ccache keys objects by the build folder too; the second tree may take
# the first one's objects (its debug information then names the first folder, which no test reads).
export CCACHE_NOHASHDIR=1
for tree in "${trees[@]}"; do
  echo "building $tree"
  cmake --build "$tree" -j2 >/dev/null
done

scratch=$(mktemp -d /tmp/zelport-beside-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
pids=()
for i in 0 1; do
  mkdir -p "$scratch/tmp$i"
  TMPDIR="$scratch/tmp$i" ctest --test-dir "${trees[$i]}" -j"$jobs" --output-on-failure \
    >"$scratch/suite$i.log" 2>&1 &
  pids+=($!)
done
echo "running both suites (logs: ${trees[0]}/Testing, ${trees[1]}/Testing)"
status=0
for i in 0 1; do
  wait "${pids[$i]}" || status=1
  echo "=== ${trees[$i]}"
  grep -E "tests passed|tests failed|\(Failed\)|\(Timeout\)|\*\*\*Failed|\*\*\*Exception" "$scratch/suite$i.log" || true
  cp "$scratch/suite$i.log" "${trees[$i]}/Testing/beside-suite.log"
done
echo "full output: build/*/Testing/beside-suite.log"
exit $status
