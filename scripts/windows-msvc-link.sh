#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves lib/zelport.lib the way a user of Microsoft's tools takes it: compiles
# tests/windows/msvc_link_check.c with clang for the MSVC target, links it with lld-link against
# DIR/lib/zelport.lib (and the system's kernel32, from mingw-w64's import library), and runs it
# under wine with DIR/bin/zelport.dll beside it. Where DIR holds the events library too
# (lib/zelport_events.lib), tests/windows/msvc_events_link_check.c is proved the same way against
# it. Called by scripts/windows-test.sh (on the cross build's install) and scripts/packages.sh
# (on the unpacked zip).
#
# Usage: scripts/windows-msvc-link.sh DIR    (DIR holds include/, lib/ and bin/ as the zip does)
# Environment (optional): WINEPREFIX, default build/windows/wineprefix (made when missing);
#   ZEL_WINESERVER_RUNNING=1 when the caller runs wine's server and stops it itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
say() { echo "windows-msvc-link: $*"; }
[ $# -eq 1 ] || { say "usage: $0 DIR"; exit 2; }
dir=$(cd "$1" && pwd)

for tool in clang lld-link; do
  command -v "$tool" >/dev/null || { say "missing $tool (Debian: clang lld)"; exit 1; }
done
kernel32=/usr/x86_64-w64-mingw32/lib/libkernel32.a
[ -f "$kernel32" ] || { say "missing $kernel32 (Debian: mingw-w64-x86-64-dev)"; exit 1; }
wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then wine=$(command -v "$candidate"); break; fi
done
[ -n "$wine" ] || { say "missing wine (Debian: wine64)"; exit 1; }
for file in include/zelport.h lib/zelport.lib bin/zelport.dll; do
  [ -f "$dir/$file" ] || { say "$dir has no $file"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# link_check NAME LIBRARY DLL: NAME.c from tests/windows, compiled with nothing but DIR/include on
# the include path and linked with DIR/lib/LIBRARY alone of zelport's files.
checks=()
link_check() {
  local name=$1 library=$2 dll=$3
  clang --target=x86_64-pc-windows-msvc -Wall -Wextra -Werror -I"$dir/include" \
    -c "$root/tests/windows/$name.c" -o "$work/$name.obj"
  lld-link /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib /out:"$work/$name.exe" \
    "$work/$name.obj" "$dir/lib/$library" "$kernel32"
  cp "$dir/bin/$dll" "$work/"
  checks+=("$name")
  say "linked $name.exe with lld-link against $dir/lib/$library"
}
link_check msvc_link_check zelport.lib zelport.dll
if [ -f "$dir/lib/zelport_events.lib" ]; then
  [ -f "$dir/bin/zelport_events.dll" ] || { say "$dir has lib/zelport_events.lib but no bin/zelport_events.dll"; exit 1; }
  link_check msvc_events_link_check zelport_events.lib zelport_events.dll
fi

export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wineprefix} WINEDEBUG=-all DISPLAY='' WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# The server is started apart, without this script's output streams, so that nothing it leaves
# running can hold them open.
if [ "${ZEL_WINESERVER_RUNNING:-0}" != 1 ]; then
  "$wineserver_bin" -p >/dev/null 2>&1 </dev/null &
  trap 'rm -rf "$work"; "$wineserver_bin" -k >/dev/null 2>&1 || true' EXIT
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "making the wine prefix $WINEPREFIX (once)"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1 </dev/null || true
fi
# wine's own messages (a prefix updated, a helper missing) go to its log, shown only on failure.
for name in "${checks[@]}"; do
  status=0
  listed=()
  # The events check's first event is its one listed network location (nothing listens there).
  [ "$name" = msvc_events_link_check ] && listed=(ZELPORT_SCAN=0 ZELPORT_DEVICES="socket://127.0.0.1:9")
  (cd "$work" && env "${listed[@]}" timeout 300 "$wine" "$name.exe" \
    </dev/null >"$work/$name.out" 2>"$work/$name.wine.log") || status=$?
  tr -d '\r' <"$work/$name.out"
  if [ "$status" -ne 0 ] || ! tr -d '\r' <"$work/$name.out" | grep -q '^PASSED: 0 failure'; then
    tr -d '\r' <"$work/$name.wine.log"
    say "FAILED: $name (exit $status)"
    exit 1
  fi
done
say "passed: programs linked by lld-link against the import libraries run with their DLLs (${checks[*]})"
