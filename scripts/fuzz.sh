#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for the given number of seconds (default 60).
# A target with seeds in fuzz/seeds/<target>/ starts from them (they are read, never written):
# capture_fuzz's are real captures made by the tests, so it reaches the replay's paths at once.
# To make them again, run with ZEL_FUZZ_SEEDS_OUT=$PWD/fuzz/seeds/capture_fuzz (one command line)
#   build/default/tests/replay/zel_replay_fidelity_tests --gtest_filter='ReplayFidelity.ClientSees*'
#   build/default/tests/trace/zel_trace_tests --gtest_filter='TraceCapture.TsharkLists*'
# ("coverage from the seeds" below is libFuzzer's count once it has run them all.)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
# Only the fuzz targets: the rest of the tree is not linked with the fuzzer runtime.
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
cmake --build --preset fuzz --target $targets
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds} s${seeds:+ from the seeds in ${seeds[0]}}"
  log=$(mktemp)
  status=0
  "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  if [ ${#seeds[@]} -ne 0 ]; then
    sed -n 's/^#[0-9]*[[:space:]]*INITED cov: \([0-9]*\).*/coverage from the seeds: \1/p' "$log"
  fi
  tail -n 15 "$log"
  rm -rf "$corpus" "$log"
  [ "$status" -eq 0 ] || exit "$status"
done
