#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Guards the binary interfaces of both libraries against their last release:
#   1. builds libzelport.so and libzelport-events.so with -g -Og (build/abi/) and dumps the ABI
#      that include/ declares (abi-dumper -public-headers include): functions, their types,
#      constants, structures;
#   2. compares each with its release's baseline in abi/ (abi-compliance-checker) and fails on
#      any change that would break a program built against that release (the HTML reports say
#      what): abi/zelport-<version>.dump for libzelport, abi/zelport-events-<version>.dump for
#      the events library;
#   3. checks that the events library exports exactly the functions of its baseline
#      (abi/zelport-events-<version>.exports, the five ZelEvents functions), which are exactly the
#      ones include/zelport_events.h declares;
#   4. cross-builds zelport.dll (build/abi-win/) and checks that it exports exactly the names
#      and ordinals of include/zelport.def, and that the .def files keep their release's
#      ordinals; where the cross build makes the events DLL, that it exports the same five
#      functions.
# CI runs it with no arguments.
#
# Usage: scripts/abi-check.sh                      check against the newest baselines in abi/
#        scripts/abi-check.sh --baseline REV [LIBRARY]
#            (re)make the baselines of the tree at git tag or commit REV (e.g. v1.0.0), built the
#            same way in a scratch git worktree: abi/zelport-<version>.{dump,def,constants} and,
#            where that tree has the events library, abi/zelport-events-<version>.{dump,exports,
#            constants} (and .def, with the DLL's); LIBRARY (zelport or zelport-events) makes
#            only that library's
# Debian: apt-get install abi-dumper abi-compliance-checker universal-ctags g++-mingw-w64-x86-64-posix
set -euo pipefail
export LC_ALL=C  # one sort order for the lists compared with comm
cd "$(dirname "$0")/.."
root=$(pwd)
say() { echo "abi-check: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for tool in cmake abi-dumper abi-compliance-checker ctags nm x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null ||
    fail "missing $tool (Debian: abi-dumper abi-compliance-checker universal-ctags binutils g++-mingw-w64-x86-64-posix)"
done

project_version() { sed -n 's/^project(zelport VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt"; }
# The tree in $1 has the events library (a tree from before it has not).
has_events() { [ -f "$1/events/zelport_events.map" ]; }

# Builds the shared libraries of the tree in $1 into $2 with debug information: libzelport, and
# the events library where the tree has it.
build_libraries() {
  local source=$1 build=$2 targets=(zelport)
  has_events "$source" && targets+=(zelport_events)
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-g -Og" -DCMAKE_CXX_FLAGS="-g -Og" \
    -DZELPORT_BUILD_TESTS=OFF -DZELPORT_BUILD_BENCH=OFF -DZELPORT_BUILD_SOAK=OFF -DZELPORT_BUILD_TOOLS=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; fail "configuring $source"; }
  cmake --build "$build" --target "${targets[@]}" -j2 >"$build.build.log" 2>&1 ||
    { tail -30 "$build.build.log"; fail "building the libraries of $source"; }
}

# The built lib$3.so.<version> of the tree in $1, built into $2.
built_library() {
  local version library
  version=$(project_version "$1")
  library=$(find "$2" -name "lib$3.so.$version" -type f | head -1)
  [ -n "$library" ] || fail "no lib$3.so.$version in $2"
  echo "$library"
}

# Dumps the ABI of library $3 (zelport, zelport-events) of the tree in $1, built into $2, into
# $4: what the tree's include/ declares.
dump_abi() {
  local source=$1 build=$2 name=$3 dump=$4 version library
  version=$(project_version "$source")
  library=$(built_library "$source" "$build" "$name")
  abi-dumper "$library" -o "$dump" -lver "$version" -public-headers "$source/include" -quiet >/dev/null ||
    fail "abi-dumper on $library"
  say "dumped the ABI of $library (version $version) to $dump"
}

# The header's constants, one "NAME VALUE" a line: #define ZEL_... and enumerators ZEL_... = N.
# A dump made from the library's debug information holds no macros, nor an enumeration that no
# function's type reaches, so they are compared as text.
constants() {
  sed -nE 's@/\*.*@@; s/^[[:space:]]*#[[:space:]]*define[[:space:]]+(ZEL_[A-Za-z0-9_]+)[[:space:]]+(.*[^[:space:]])[[:space:]]*$/\1 \2/p;
           s/^[[:space:]]*(ZEL_[A-Za-z0-9_]+)[[:space:]]*=[[:space:]]*([^,[:space:]]+)[[:space:]]*,?[[:space:]]*$/\1 \2/p' "$1" |
    tr -s ' \t' ' ' | sort
}

# The functions a shared library exports (its defined dynamic symbols), one a line.
exported() { nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort; }
# The functions a header declares with its export macro $2, one a line.
declared() { sed -nE "s/^$2 [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p" "$1" | sort; }
# The functions a DLL exports by name (objdump -p's name table), one a line.
dll_exported() {
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ {names = 1; next} names && NF == 0 {names = 0}
         names && match($0, /\] [A-Za-z_][A-Za-z0-9_]*/) {print substr($0, RSTART + 2, RLENGTH - 2)}' | sort
}

if [ "${1:-}" = "--baseline" ]; then
  rev=${2:?"usage: $0 --baseline REV [zelport|zelport-events]"}
  only=${3:-}
  case $only in "" | zelport | zelport-events) ;; *) fail "no library $only (zelport or zelport-events)" ;; esac
  git rev-parse -q --verify "$rev^{commit}" >/dev/null || fail "no tag or commit $rev"
  scratch=$(mktemp -d)
  trap 'git worktree remove --force "$scratch/tree" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  git worktree add --detach "$scratch/tree" "$rev" >/dev/null 2>&1 || fail "checking out $rev"
  tree=$scratch/tree
  version=$(project_version "$tree")
  [ "$only" != zelport-events ] || has_events "$tree" || fail "$rev has no events library"
  mkdir -p abi
  build_libraries "$tree" "$scratch/build"
  made=()
  if [ "$only" != zelport-events ]; then
    dump_abi "$tree" "$scratch/build" zelport "$root/abi/zelport-$version.dump"
    cp "$tree/include/zelport.def" "$root/abi/zelport-$version.def"
    constants "$tree/include/zelport.h" >"$root/abi/zelport-$version.constants"
    made+=("abi/zelport-$version.{dump,def,constants}")
  fi
  if [ "$only" != zelport ] && has_events "$tree"; then
    dump_abi "$tree" "$scratch/build" zelport-events "$root/abi/zelport-events-$version.dump"
    exported "$(built_library "$tree" "$scratch/build" zelport-events)" >"$root/abi/zelport-events-$version.exports"
    constants "$tree/include/zelport_events.h" >"$root/abi/zelport-events-$version.constants"
    made+=("abi/zelport-events-$version.{dump,exports,constants}")
    if [ -f "$tree/events/zelport_events.def" ]; then
      cp "$tree/events/zelport_events.def" "$root/abi/zelport-events-$version.def"
      made+=("abi/zelport-events-$version.def")
    fi
  fi
  say "baseline ${made[*]} made from $rev ($(git rev-parse --short "$rev^{commit}")); commit them"
  exit 0
fi

# The newest release's baseline of each library: the highest version among its dumps.
baseline=$(find abi -maxdepth 1 -name 'zelport-[0-9]*.dump' | sort -V | tail -1)
[ -n "$baseline" ] || fail "no baseline in abi/ (make one: $0 --baseline v<version>)"
old_version=$(basename "$baseline" .dump | sed 's/^zelport-//')
events_baseline=$(find abi -maxdepth 1 -name 'zelport-events-[0-9]*.dump' | sort -V | tail -1)
[ -n "$events_baseline" ] || fail "no events baseline in abi/ (make one: $0 --baseline REV zelport-events)"
events_old_version=$(basename "$events_baseline" .dump | sed 's/^zelport-events-//')

work=$root/build/abi
mkdir -p "$work"
build_libraries "$root" "$work/build"

# Compares the dump $3 of library $1 with its baseline $2 (report: $4).
compare_abi() {
  local name=$1 old=$2 new=$3 report=$4 status=0 version
  version=$(basename "$old" .dump | sed "s/^$name-//")
  abi-compliance-checker -l "$name" -old "$old" -new "$new" -binary -source \
    -report-path "$report" >"${report%.html}.log" 2>&1 || status=$?
  grep -E '^(Binary|Source) compatibility' "${report%.html}.log" | sed 's/^/  /' || true
  case $status in
    0) say "lib$name is compatible with $version (report: $report)" ;;
    1) grep -iE 'problem|removed' "${report%.html}.log" | sed 's/^/  /' || true
       fail "lib$name is incompatible with release $version: see $report" ;;
    *) cat "${report%.html}.log"; fail "abi-compliance-checker ended with $status on lib$name" ;;
  esac
}

dump_abi "$root" "$work/build" zelport "$work/current.dump"
compare_abi zelport "$baseline" "$work/current.dump" "$work/report.html"
# Every constant of the release keeps its name and value.
lost=$(comm -23 "abi/zelport-$old_version.constants" <(constants include/zelport.h))
[ -z "$lost" ] || fail "include/zelport.h changed or dropped constants of release $old_version: $(tr "\n" ";" <<<"$lost")"

# The events library: the same comparison, its constants, and its exports exactly the five
# functions of its baseline, all declared by its header and nothing else exported.
dump_abi "$root" "$work/build" zelport-events "$work/events-current.dump"
compare_abi zelport-events "$events_baseline" "$work/events-current.dump" "$work/events-report.html"
lost=$(comm -23 "abi/zelport-events-$events_old_version.constants" <(constants include/zelport_events.h))
[ -z "$lost" ] ||
  fail "include/zelport_events.h changed or dropped constants of release $events_old_version: $(tr "\n" ";" <<<"$lost")"
events_exports=abi/zelport-events-$events_old_version.exports
now_exported=$(exported "$(built_library "$root" "$work/build" zelport-events)")
[ "$now_exported" = "$(cat "$events_exports")" ] ||
  fail "libzelport-events exports $(tr "\n" " " <<<"$now_exported")but $events_exports lists $(tr "\n" " " <"$events_exports")"
[ "$(declared include/zelport_events.h ZELPORT_EVENTS_API)" = "$now_exported" ] ||
  fail "include/zelport_events.h declares $(declared include/zelport_events.h ZELPORT_EVENTS_API | tr "\n" " ")but the library exports $(tr "\n" " " <<<"$now_exported")"
say "libzelport-events exports exactly the $(wc -l <"$events_exports") functions of $events_exports"

# The DLL: the release's exports and ordinals are all still in zelport.def, and the DLL exports
# exactly what zelport.def lists.
exports() { grep -Eo '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]+@[0-9]+' "$1" | tr -s ' \t' ' ' | sed 's/^ //' | sort; }
lost=$(comm -23 <(exports "abi/zelport-$old_version.def") <(exports include/zelport.def))
[ -z "$lost" ] || fail "include/zelport.def no longer exports, at the same ordinal: $(tr "\n" " " <<<"$lost")"
if [ -f "abi/zelport-events-$events_old_version.def" ]; then
  lost=$(comm -23 <(exports "abi/zelport-events-$events_old_version.def") <(exports events/zelport_events.def))
  [ -z "$lost" ] || fail "events/zelport_events.def no longer exports, at the same ordinal: $(tr "\n" " " <<<"$lost")"
fi
win=$root/build/abi-win
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DZELPORT_BUILD_TESTS=OFF -DZELPORT_BUILD_BENCH=OFF -DZELPORT_BUILD_TOOLS=OFF >"$win.configure.log" 2>&1 ||
  { cat "$win.configure.log"; fail "configuring the cross build"; }
# The events DLL is built where the cross build has its target (a folder of its own per target).
win_targets=(zelport)
[ -d "$win/events/CMakeFiles/zelport_events.dir" ] && win_targets+=(zelport_events)
cmake --build "$win" --target "${win_targets[@]}" -j2 >"$win.build.log" 2>&1 ||
  { tail -30 "$win.build.log"; fail "building ${win_targets[*]} for Windows"; }
dll=$(find "$win" -name zelport.dll -type f | head -1)
[ -n "$dll" ] || fail "no zelport.dll in $win"
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$dll" -DDEF="$root/include/zelport.def" \
  -P "$root/tests/windows/check_dll.cmake" || fail "zelport.dll's exports differ from include/zelport.def"
events_dll_note="the cross build makes no events DLL yet"
if [ "${#win_targets[@]}" -eq 2 ]; then
  events_dll=$(find "$win/events" -maxdepth 1 -name '*.dll' -type f | head -1)
  [ -n "$events_dll" ] || fail "the cross build made no events DLL in $win/events"
  dll_now=$(dll_exported "$events_dll")
  [ "$dll_now" = "$(cat "$events_exports")" ] ||
    fail "$(basename "$events_dll") exports $(tr "\n" " " <<<"$dll_now")but $events_exports lists $(tr "\n" " " <"$events_exports")"
  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$events_dll" -DDEF="$root/events/zelport_events.def" \
    -DCOUNT="$(wc -l <"$events_exports")" -DBASE=1 -P "$root/tests/windows/check_dll.cmake" ||
    fail "$(basename "$events_dll")'s exports differ from events/zelport_events.def"
  events_dll_note="$(basename "$events_dll") the same five functions at the ordinals of zelport_events.def"
fi
say "passed: libzelport keeps release $old_version's ABI, libzelport-events release $events_old_version's;" \
  "zelport.dll exports what zelport.def lists, $events_dll_note"
