#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves lib/zelport.lib the way a user of Microsoft's tools takes it: compiles
# tests/windows/msvc_link_check.c with clang for the MSVC target, links it with lld-link against
# DIR/lib/zelport.lib (and the system's kernel32, from mingw-w64's import library), and runs it
# under wine with DIR/bin/zelport.dll beside it. Called by scripts/windows-test.sh (on the cross
# build's install) and scripts/packages.sh (on the unpacked zip).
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
# Nothing but zelport.h from DIR is on the include path, and only zelport.lib from it is linked.
clang --target=x86_64-pc-windows-msvc -Wall -Wextra -Werror -I"$dir/include" \
  -c "$root/tests/windows/msvc_link_check.c" -o "$work/msvc_link_check.obj"
lld-link /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib /out:"$work/msvc_link_check.exe" \
  "$work/msvc_link_check.obj" "$dir/lib/zelport.lib" "$kernel32"
cp "$dir/bin/zelport.dll" "$work/"
say "linked msvc_link_check.exe with lld-link against $dir/lib/zelport.lib"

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
status=0
# wine's own messages (a prefix updated, a helper missing) go to its log, shown only on failure.
(cd "$work" && timeout 300 "$wine" msvc_link_check.exe </dev/null >"$work/out.log" 2>"$work/wine.log") || status=$?
tr -d '\r' <"$work/out.log"
if [ "$status" -ne 0 ] || ! tr -d '\r' <"$work/out.log" | grep -q '^PASSED: 0 failure'; then
  tr -d '\r' <"$work/wine.log"
  say "FAILED (exit $status)"
  exit 1
fi
say "passed: a program linked by lld-link against zelport.lib runs with zelport.dll"
