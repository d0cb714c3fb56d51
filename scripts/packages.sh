#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the packages and checks them:
#   Debian (debian/, dpkg-buildpackage -b on a copy of the tree in build/package-deb/):
#     libzelport1, libzelport-events1, libzelport-dev, zelport-tools, python3-zelport; lintian
#     must report no error and no warning, and the version in debian/changelog must be the
#     project's. Each library has its soname and a symbols file of exactly its exports.
#   Windows (CPack, Release cross build in build/package-win with the toolchain file, no tests):
#     zelport-<version>-win64.zip with one top-level folder zelport-<version>-win64/: the DLL
#     (stripped, version resource), import libraries for mingw and Microsoft's linker, the
#     .def, headers, zelctl.exe, the Python package, the dissector, README, LICENSE; the events
#     DLL with its import library, .def and pkg-config file when the cross build makes it.
#     zelport.lib is proven by linking a program with lld-link and running it under wine.
#
# Usage: scripts/packages.sh [--install]
#   --install  also installs the .debs on this machine with apt-get (needs root), runs zelctl
#              from them, builds examples/read_word.c against libzelport-dev with pkg-config and
#              with CMake, builds tests/packaging/events_consumer against zelport_events.h with
#              pkg-config zelport-events and with CMake's zelport::events and runs it on a listed
#              file it sees arrive and leave, imports zelport with Debian's Python, and purges
#              them again (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
install_debs=0
[ "${1:-}" = "--install" ] && install_debs=1
say() { echo "packages: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for tool in cmake cpack dpkg-buildpackage dh lintian unzip x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            llvm-dlltool; do
  command -v "$tool" >/dev/null ||
    fail "missing $tool (Debian: cmake dpkg-dev debhelper dh-python lintian unzip g++-mingw-w64-x86-64-posix llvm)"
done
version=$(sed -n 's/^project(zelport VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog is at $changelog_version, CMakeLists.txt at $version"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=(libzelport1 libzelport-events1 libzelport-dev zelport-tools python3-zelport)
# The events library's five functions, as include/zelport_events.h declares them.
events_exports=(ZelEventsClose ZelEventsDescriptor ZelEventsNext ZelEventsOpen ZelEventsVersion)

# --- Debian packages ---
# dpkg-buildpackage writes into the tree and beside it, so it builds a copy of the checked-in
# files (and of any changes not yet committed) under build/.
deb_build=$root/build/package-deb
source_copy=$deb_build/zelport-$version
say "building the Debian packages in $source_copy"
rm -rf "$deb_build"
mkdir -p "$source_copy"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$source_copy" 2>/dev/null ||
  fail "copying the tree to $source_copy"
# Two jobs unless the caller says otherwise: the machines that run this have two cores.
(cd "$source_copy" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=2} dpkg-buildpackage -b -us -uc \
  >"$deb_build/build.log" 2>&1) ||
  { tail -40 "$deb_build/build.log"; fail "dpkg-buildpackage (log: $deb_build/build.log)"; }
changes=$deb_build/zelport_${version}_${arch}.changes
[ -f "$changes" ] || fail "no $changes"
declare -A deb_file
for package in "${debs[@]}"; do
  file=$(ls "$deb_build/${package}_${version}_"*.deb 2>/dev/null || true)
  [ -n "$file" ] || fail "no $package .deb"
  deb_file[$package]=$file
done

# lintian: no errors, no warnings; what it still says (information, overrides) is shown.
lintian_out=$(lintian --display-info --show-overrides "$changes" 2>&1 || true)
lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out" || true)
[ -z "$lintian_out" ] || echo "$lintian_out" | sed 's/^/  lintian: /'
if grep -Eq '^[EW]: ' <<<"$lintian_out"; then fail "lintian reports errors or warnings"; fi

contents() { dpkg-deb -c "${deb_file[$1]}" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'; }
expect_files() {
  local package=$1 listing
  shift
  listing=$(contents "$package")
  for file in "$@"; do grep -qx "$file" <<<"$listing" || fail "$package has no $file"; done
}
libdir=/usr/lib/$multiarch
expect_files libzelport1 "$libdir/libzelport.so.$version" "$libdir/libzelport.so.1" /usr/share/doc/libzelport1/copyright
expect_files libzelport-events1 "$libdir/libzelport-events.so.$version" "$libdir/libzelport-events.so.1" \
  /usr/share/doc/libzelport-events1/copyright
expect_files libzelport-dev /usr/include/zelport.h "$libdir/libzelport.so" "$libdir/pkgconfig/zelport.pc" \
  "$libdir/cmake/zelport/zelportConfig.cmake" "$libdir/cmake/zelport/zelportConfigVersion.cmake" \
  "$libdir/cmake/zelport/zelportTargets.cmake" /usr/include/zelport_events.h "$libdir/libzelport-events.so" \
  "$libdir/pkgconfig/zelport-events.pc"
expect_files zelport-tools /usr/bin/zelctl /usr/bin/zelsim /usr/share/man/man1/zelctl.1.gz \
  /usr/share/man/man1/zelsim.1.gz /usr/share/bash-completion/completions/zelctl \
  /usr/lib/udev/rules.d/60-zelport.rules "$libdir/wireshark/plugins/zelport.lua"
# The lab page, where zelctl doctor sends a user for a server's set-up (compressed when large).
contents zelport-tools | grep -Eqx '/usr/share/doc/zelport-tools/lab\.md(\.gz)?' ||
  fail "zelport-tools has no /usr/share/doc/zelport-tools/lab.md"
expect_files python3-zelport /usr/lib/python3/dist-packages/zelport/__init__.py
# Each library file in exactly one package; the Python package finds the system's library.
contents python3-zelport | grep -q 'libzelport' && fail "python3-zelport carries its own copy of the library"
contents zelport-tools | grep -q '\.so' && fail "zelport-tools carries a library"
contents libzelport1 | grep -q 'libzelport-events' && fail "libzelport1 carries the events library"
contents libzelport-events1 | grep -v '^/usr/share/doc/' | grep -vq "^$libdir/libzelport-events\.so\.1" &&
  fail "libzelport-events1 holds more than its library: $(contents libzelport-events1 | tr '\n' ' ')"
# The interface a program links: soname, symbols file, dependencies from the linked libraries.
unpacked=$deb_build/unpacked
dpkg-deb -x "${deb_file[libzelport1]}" "$unpacked"
soname=$(objdump -p "$unpacked$libdir/libzelport.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libzelport.so.1" ] || fail "the library's soname is '$soname'"
symbols=$(dpkg-deb -I "${deb_file[libzelport1]}" symbols | grep -c '^ Zel.*@Base')
[ "$symbols" -eq 23 ] || fail "the symbols file lists $symbols functions, not 23"
# The events library: its own soname, a symbols file of exactly its five functions, and the
# library exporting exactly those (dpkg-gensymbols fails the build on a lost function but only
# warns about a new one).
dpkg-deb -x "${deb_file[libzelport-events1]}" "$unpacked"
events_library=$unpacked$libdir/libzelport-events.so.$version
soname=$(objdump -p "$events_library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libzelport-events.so.1" ] || fail "the events library's soname is '$soname'"
listed=$(dpkg-deb -I "${deb_file[libzelport-events1]}" symbols | sed -n 's/^ \(Zel[A-Za-z]*\)@Base .*/\1/p' | LC_ALL=C sort)
[ "$listed" = "$(printf '%s\n' "${events_exports[@]}")" ] ||
  fail "libzelport-events1's symbols file lists $(tr '\n' ' ' <<<"$listed")"
exported=$(nm -D --defined-only "$events_library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | LC_ALL=C sort)
[ "$exported" = "$(printf '%s\n' "${events_exports[@]}")" ] ||
  fail "libzelport-events.so.1 exports $(tr '\n' ' ' <<<"$exported")"
dev_depends=$(dpkg-deb -f "${deb_file[libzelport-dev]}" Depends)
grep -q "libzelport-events1 (= $version)" <<<"$dev_depends" ||
  fail "libzelport-dev does not depend on libzelport-events1 (= $version): $dev_depends"
# TLS locations need OpenSSL, which the library links when the build finds it (libssl-dev).
library_depends=$(dpkg-deb -f "${deb_file[libzelport1]}" Depends)
grep -q 'libssl' <<<"$library_depends" || fail "libzelport1 does not depend on libssl (built without TLS?): $library_depends"
tools_depends=$(dpkg-deb -f "${deb_file[zelport-tools]}" Depends)
grep -q "libzelport1 (>= $version)" <<<"$tools_depends" || fail "zelport-tools does not depend on libzelport1: $tools_depends"
python_depends=$(dpkg-deb -f "${deb_file[python3-zelport]}" Depends)
grep -q 'python3' <<<"$python_depends" || fail "python3-zelport does not depend on python3: $python_depends"
for package in "${debs[@]}"; do
  say "$(basename "${deb_file[$package]}"): $(stat -c %s "${deb_file[$package]}") bytes, installed $(dpkg-deb -f "${deb_file[$package]}" Installed-Size) KiB"
done

# --- Windows zip ---
win_build=$root/build/package-win
top=zelport-${version}-win64
say "building the Windows zip in $win_build (toolchain file, no tests)"
# Built as a user builds it: warnings are the presets' business (CI builds those with -Werror).
cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELPORT_WERROR=OFF -DZELPORT_BUILD_TESTS=OFF -DZELPORT_BUILD_BENCH=OFF >/dev/null
cmake --build "$win_build" -j2 >"$win_build/build.log" 2>&1 || { tail -40 "$win_build/build.log"; fail "Windows build"; }
rm -rf "$win_build/packages"
(cd "$win_build" && cpack -G ZIP >/dev/null)
zip=$win_build/packages/$top.zip
[ -f "$zip" ] || fail "no $zip"
listing=$(unzip -Z1 "$zip")
grep -v "^$top/" <<<"$listing" && fail "the zip has entries outside $top/"
wanted=(bin/zelport.dll bin/zelctl.exe include/zelport.h lib/zelport.def lib/zelport.lib lib/libzelport.dll.a
        python/zelport/__init__.py python/zelport/zelport.dll share/zelport/wireshark/zelport.lua
        README.md LICENSE CHANGELOG.md doc/README.md doc/lab.md bin/zelsim.exe include/zelport.hpp
        lib/cmake/zelport/zelportConfig.cmake lib/pkgconfig/zelport.pc include/zelport_events.h)
# The events DLL, where the cross build makes it (its name is the build's): the DLL in bin/ and
# inside the Python package, its mingw import library, its pkg-config file, and with its .def
# the .def and the import library for Microsoft's linker.
events_dll=""
[ -d "$win_build/events" ] && events_dll=$(find "$win_build/events" -maxdepth 1 -name '*.dll' -type f | head -1)
if [ -n "$events_dll" ]; then
  events_dll=$(basename "$events_dll")
  events_import=$(find "$win_build/events" -maxdepth 1 -name '*.dll.a' -type f | head -1)
  [ -n "$events_import" ] || fail "the cross build made $events_dll but no import library for it"
  wanted+=("bin/$events_dll" "python/zelport/$events_dll" "lib/$(basename "$events_import")" lib/pkgconfig/zelport-events.pc)
  [ -f "$root/events/zelport_events.def" ] && wanted+=(lib/zelport_events.def "lib/${events_dll%.dll}.lib")
fi
for file in "${wanted[@]}"; do
  grep -qx "$top/$file" <<<"$listing" || fail "the zip has no $top/$file"
done
# Every file in the zip is named in its README, itself or by its folder, so a user can tell what
# each one is for.
zip_dir=$win_build/unzipped
rm -rf "$zip_dir"
mkdir -p "$zip_dir"
unzip -q "$zip" -d "$zip_dir"
dir=$zip_dir/$top
while read -r file; do
  case $file in */) continue ;; esac
  path=${file//\//\\}  # as the README writes it, with backslashes
  named=$path
  until grep -qF "\`$named\`" "$dir/README.md"; do
    [[ $path == *\\* ]] || fail "the zip's README does not mention $file"
    path=${path%\\*}
    named=$path\\
  done
done < <(sed "s|^$top/||" <<<"$listing")
x86_64-w64-mingw32-objdump -h "$dir/bin/zelport.dll" | grep -q '\.debug_' && fail "zelport.dll is not stripped"
x86_64-w64-mingw32-objdump -h "$dir/bin/zelport.dll" | grep -q '\.rsrc' || fail "zelport.dll has no version resource"
# The resource's strings are UTF-16: ProductVersion is the project's version.
x86_64-w64-mingw32-strings -el "$dir/bin/zelport.dll" | grep -qx "$version" ||
  fail "zelport.dll's version resource does not carry $version"
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$dir/bin/zelport.dll" -DDEF="$root/include/zelport.def" \
  -P "$root/tests/windows/check_dll.cmake"
if [ -n "$events_dll" ]; then
  x86_64-w64-mingw32-objdump -h "$dir/bin/$events_dll" | grep -q '\.debug_' && fail "$events_dll is not stripped"
  x86_64-w64-mingw32-strings -el "$dir/bin/$events_dll" | grep -qx "$version" ||
    fail "$events_dll's version resource does not carry $version"
  # The export table's names: exactly the five functions; with its .def, at its ordinals, and
  # the DLL importing from system DLLs alone.
  exported=$(x86_64-w64-mingw32-objdump -p "$dir/bin/$events_dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ {names = 1; next} names && NF == 0 {names = 0}
         names && match($0, /\] [A-Za-z_][A-Za-z0-9_]*/) {print substr($0, RSTART + 2, RLENGTH - 2)}' | LC_ALL=C sort)
  [ "$exported" = "$(printf '%s\n' "${events_exports[@]}")" ] ||
    fail "$events_dll exports $(tr '\n' ' ' <<<"$exported")"
  if [ -f "$root/events/zelport_events.def" ]; then
    cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$dir/bin/$events_dll" -DDEF="$root/events/zelport_events.def" \
      -DCOUNT=${#events_exports[@]} -DBASE=1 -P "$root/tests/windows/check_dll.cmake"
  fi
  say "the zip holds the events library $events_dll, which exports its five functions"
else
  say "the cross build makes no events DLL yet: the zip holds its header alone"
fi
say "$(basename "$zip"): $(stat -c %s "$zip") bytes, $(wc -l <<<"$listing") entries"
"$root/scripts/windows-msvc-link.sh" "$dir"

# --- the .debs installed on this machine ---
if [ "$install_debs" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  for package in "${debs[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 && fail "$package is installed already; not touching it"
  done
  say "installing ${debs[*]} with apt-get"
  trap 'apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || true' EXIT
  work=$(mktemp -d)
  # apt's remarks (debconf without apt-utils, ...) are shown only when the install fails.
  apt-get install -y -qq --no-install-recommends "${deb_file[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install"; }
  /usr/bin/zelctl --sim read 0x100 | tee "$work/zelctl.out"
  grep -qi '0x0100' "$work/zelctl.out" || fail "zelctl --sim read 0x100 did not show the word"
  # The example against libzelport-dev, with pkg-config and with CMake; with no board here it
  # must end cleanly, with 1.
  make -s -C "$work" -f "$root/examples/Makefile" read_word
  cmake -S "$root/examples" -B "$work/cmake" >/dev/null
  cmake --build "$work/cmake" >/dev/null
  for program in "$work/read_word" "$work/cmake/read_word"; do
    status=0
    "$program" >"$work/read_word.out" 2>&1 || status=$?
    [ "$status" -le 1 ] || { cat "$work/read_word.out"; fail "$program ended with $status"; }
  done
  # The events library through libzelport-dev: zelport_events.h and `pkg-config zelport-events`,
  # then CMake's zelport::events. Each program is the only watcher of a file it sees arrive
  # (listed alone, nothing of the machine's) and leave when it removes it.
  consumer=$root/tests/packaging/events_consumer
  # shellcheck disable=SC2046  # pkg-config's flags are words
  cc -Wall -Wextra -Werror $(pkg-config --cflags zelport-events) "$consumer/events_consumer.c" \
    -o "$work/events_consumer" $(pkg-config --libs zelport-events)
  cmake -S "$consumer" -B "$work/events-cmake" >/dev/null
  cmake --build "$work/events-cmake" >/dev/null
  for program in "$work/events_consumer" "$work/events-cmake/events_consumer"; do
    board=$work/listed-board
    touch "$board"
    ZELPORT_SCAN=0 ZELPORT_DEVICES=$board "$program" "$board" >"$work/events.out" 2>&1 ||
      { cat "$work/events.out"; fail "$program did not see $board arrive and leave"; }
    [ "$(cat "$work/events.out")" = "$(printf 'ARRIVED %s\nLEFT %s' "$board" "$board")" ] ||
      { cat "$work/events.out"; fail "$program printed other events"; }
  done
  readelf -d "$work/events_consumer" | grep -q 'NEEDED.*\[libzelport-events\.so\.1\]' ||
    fail "events_consumer does not load libzelport-events.so.1"
  # Wireshark's tools load the dissector from the global Lua plugin folder by themselves.
  if command -v tshark >/dev/null; then
    tshark -G plugins 2>/dev/null | grep -q "$libdir/wireshark/plugins/zelport.lua" ||
      fail "tshark does not load $libdir/wireshark/plugins/zelport.lua"
  fi
  # Debian's Python, with the system's library (no ZELPORT_LIBRARY, no copy beside the package).
  loaded=$(env -u ZELPORT_LIBRARY /usr/bin/python3 -c \
    'import zelport, zelport._library as l; print(l.library._name, zelport.__version__, zelport.version())')
  [ "$loaded" = "libzelport.so.1 $version $version" ] || fail "import zelport gave: $loaded"
  rm -rf "$work"
  apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1
  trap - EXIT
  for library in libzelport.so.1 libzelport-events.so.1; do
    [ ! -e "$libdir/$library" ] || fail "purging left $libdir/$library"
  done
  say "installed, used (zelctl, read_word and events_consumer by pkg-config and CMake, import zelport) and purged the .debs"
fi
say "all passed"
