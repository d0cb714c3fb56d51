#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Guards the library's binary interface against the last release:
#   1. builds libzelport.so with -g -Og (build/abi/) and dumps the ABI that include/ declares
#      (abi-dumper -public-headers include): functions, their types, constants, structures;
#   2. compares it with the release's baseline in abi/ (abi-compliance-checker) and fails on any
#      change that would break a program built against that release (the HTML report says what);
#   3. cross-builds zelport.dll (build/abi-win/) and checks that it exports exactly the names
#      and ordinals of include/zelport.def.
# CI runs it with no arguments.
#
# Usage: scripts/abi-check.sh                      check against the newest baseline in abi/
#        scripts/abi-check.sh --baseline TAG       (re)make abi/zelport-<version>.dump from the
#                                                  tree at git tag TAG (e.g. v1.0.0), built the
#                                                  same way in a scratch git worktree
# Debian: apt-get install abi-dumper abi-compliance-checker universal-ctags g++-mingw-w64-x86-64-posix
set -euo pipefail
export LC_ALL=C  # one sort order for the lists compared with comm
cd "$(dirname "$0")/.."
root=$(pwd)
say() { echo "abi-check: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for tool in cmake abi-dumper abi-compliance-checker ctags x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null ||
    fail "missing $tool (Debian: abi-dumper abi-compliance-checker universal-ctags g++-mingw-w64-x86-64-posix)"
done

# Builds the shared library of the tree in $1 into $2 with debug information, and dumps the ABI
# of what the tree's include/ declares into $3.
dump_abi() {
  local source=$1 build=$2 dump=$3 version
  version=$(sed -n 's/^project(zelport VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-g -Og" -DCMAKE_CXX_FLAGS="-g -Og" \
    -DZELPORT_BUILD_TESTS=OFF -DZELPORT_BUILD_BENCH=OFF -DZELPORT_BUILD_SOAK=OFF -DZELPORT_BUILD_TOOLS=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; fail "configuring $source"; }
  cmake --build "$build" --target zelport -j2 >"$build.build.log" 2>&1 ||
    { tail -30 "$build.build.log"; fail "building the library of $source"; }
  local library
  library=$(find "$build" -name "libzelport.so.$version" -type f | head -1)
  [ -n "$library" ] || fail "no libzelport.so.$version in $build"
  abi-dumper "$library" -o "$dump" -lver "$version" -public-headers "$source/include" -quiet >/dev/null ||
    fail "abi-dumper on $library"
  say "dumped the ABI of $library (version $version) to $dump"
}

# The header's constants (#define ZEL_...), one "NAME VALUE" a line: a dump made from the
# library's debug information does not hold macros, so they are compared as text.
constants() {
  sed -nE 's@/\*.*@@; s/^[[:space:]]*#[[:space:]]*define[[:space:]]+(ZEL_[A-Za-z0-9_]+)[[:space:]]+(.*[^[:space:]])[[:space:]]*$/\1 \2/p' "$1" |
    tr -s ' \t' ' ' | sort
}

if [ "${1:-}" = "--baseline" ]; then
  tag=${2:?"usage: $0 --baseline TAG"}
  git rev-parse -q --verify "$tag^{commit}" >/dev/null || fail "no tag or commit $tag"
  scratch=$(mktemp -d)
  trap 'git worktree remove --force "$scratch/tree" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  git worktree add --detach "$scratch/tree" "$tag" >/dev/null 2>&1 || fail "checking out $tag"
  version=$(sed -n 's/^project(zelport VERSION \([0-9.]*\).*/\1/p' "$scratch/tree/CMakeLists.txt")
  mkdir -p abi
  dump_abi "$scratch/tree" "$scratch/build" "$root/abi/zelport-$version.dump"
  cp "$scratch/tree/include/zelport.def" "$root/abi/zelport-$version.def"
  constants "$scratch/tree/include/zelport.h" >"$root/abi/zelport-$version.constants"
  say "baseline abi/zelport-$version.{dump,def,constants} made from $tag ($(git rev-parse --short "$tag^{commit}")); commit them"
  exit 0
fi

# The newest release's baseline: the highest version among abi/zelport-*.dump.
baseline=$(find abi -maxdepth 1 -name 'zelport-*.dump' | sort -V | tail -1)
[ -n "$baseline" ] || fail "no baseline in abi/ (make one: $0 --baseline v<version>)"
old_version=$(basename "$baseline" .dump | sed 's/^zelport-//')

work=$root/build/abi
mkdir -p "$work"
dump_abi "$root" "$work/build" "$work/current.dump"
report=$work/report.html
status=0
abi-compliance-checker -l zelport -old "$baseline" -new "$work/current.dump" -binary -source \
  -report-path "$report" >"$work/compare.log" 2>&1 || status=$?
grep -E '^(Binary|Source) compatibility' "$work/compare.log" | sed 's/^/  /' || true
case $status in
  0) say "compatible with $old_version (report: $report)" ;;
  1) grep -iE 'problem|removed' "$work/compare.log" | sed 's/^/  /' || true
     fail "incompatible with release $old_version: see $report" ;;
  *) cat "$work/compare.log"; fail "abi-compliance-checker ended with $status" ;;
esac

# Every constant of the release keeps its name and value.
lost=$(comm -23 "abi/zelport-$old_version.constants" <(constants include/zelport.h))
[ -z "$lost" ] || fail "include/zelport.h changed or dropped constants of release $old_version: $(tr "\n" ";" <<<"$lost")"

# The DLL: the release's exports and ordinals are all still in zelport.def, and the DLL exports
# exactly what zelport.def lists.
exports() { grep -Eo '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]+@[0-9]+' "$1" | tr -s ' \t' ' ' | sed 's/^ //' | sort; }
lost=$(comm -23 <(exports "abi/zelport-$old_version.def") <(exports include/zelport.def))
[ -z "$lost" ] || fail "include/zelport.def no longer exports, at the same ordinal: $(tr "\n" " " <<<"$lost")"
win=$root/build/abi-win
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DZELPORT_BUILD_TESTS=OFF -DZELPORT_BUILD_BENCH=OFF -DZELPORT_BUILD_TOOLS=OFF >"$win.configure.log" 2>&1 ||
  { cat "$win.configure.log"; fail "configuring the cross build"; }
cmake --build "$win" --target zelport -j2 >"$win.build.log" 2>&1 || { tail -30 "$win.build.log"; fail "building zelport.dll"; }
dll=$(find "$win" -name zelport.dll -type f | head -1)
[ -n "$dll" ] || fail "no zelport.dll in $win"
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$dll" -DDEF="$root/include/zelport.def" \
  -P "$root/tests/windows/check_dll.cmake" || fail "zelport.dll's exports differ from include/zelport.def"
say "passed: the library keeps release $old_version's ABI, the DLL the exports of zelport.def"
