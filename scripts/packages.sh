#!/usr/bin/env bash
# Makes the two packages with CPack, from the install rules, and checks them:
#   zelport_<version>_amd64.deb   Release build in build/package-deb
#   zelport-<version>-win64.zip   Release cross build in build/package-win, configured with the
#                                 toolchain file alone (no tests), as a user would
# The .deb must hold exactly what `cmake --install` puts in place; the zip the DLL (stripped) and
# import libraries for mingw and Microsoft's linker. zelport.lib is proven by linking a program
# with lld-link and running it under wine (scripts/windows-msvc-link.sh).
#
# Usage: scripts/packages.sh [--install]
#   --install  also installs the .deb on this machine with apt-get (needs root), runs zelctl from it,
#              builds examples/read_word.c against it with pkg-config, and purges it again (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
install_deb=0
[ "${1:-}" = "--install" ] && install_deb=1
say() { echo "packages: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for tool in cmake cpack dpkg-deb dpkg-shlibdeps unzip x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump llvm-dlltool; do
  command -v "$tool" >/dev/null || fail "missing $tool (Debian: cmake dpkg-dev unzip g++-mingw-w64-x86-64-posix llvm)"
done
version=$(sed -n 's/^project(zelport VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# --- Debian package ---
deb_build=$root/build/package-deb
say "building the Debian package in $deb_build"
cmake -S "$root" -B "$deb_build" -DCMAKE_BUILD_TYPE=Release -DZELPORT_WERROR=ON -DZELPORT_BUILD_TESTS=OFF \
  -DZELPORT_BUILD_BENCH=OFF -DZELPORT_UDEV_RULES_DIR=lib/udev/rules.d >/dev/null
cmake --build "$deb_build" -j2
rm -rf "$deb_build/packages"
(cd "$deb_build" && cpack -G DEB >/dev/null)
deb=$deb_build/packages/zelport_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"

# The package holds what the install rules install, under /usr, and nothing else.
stage=$deb_build/stage
rm -rf "$stage"
DESTDIR=$stage cmake --install "$deb_build" --prefix /usr >/dev/null
expected=$(cd "$stage" && find . ! -type d | sed 's|^\./|/|' | sort)
packed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort)
[ "$expected" = "$packed" ] || fail "the .deb differs from the install: $(diff <(echo "$expected") <(echo "$packed") | tr '\n' ' ')"
for file in /usr/lib/libzelport.so.$version /usr/lib/libzelport.so.1 /usr/lib/libzelport.so /usr/include/zelport.h \
            /usr/lib/pkgconfig/zelport.pc /usr/lib/cmake/zelport/zelportConfig.cmake \
            /usr/lib/cmake/zelport/zelportConfigVersion.cmake /usr/bin/zelctl /usr/bin/zelsim \
            /usr/lib/udev/rules.d/60-zelport.rules /usr/share/doc/zelport/README.md; do
  grep -qx "$file" <<<"$packed" || fail "the .deb has no $file"
done
unpacked=$deb_build/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
soname=$(objdump -p "$unpacked/usr/lib/libzelport.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libzelport.so.1" ] || fail "the library's soname is '$soname'"
[ "$(readlink "$unpacked/usr/lib/libzelport.so.1")" = "libzelport.so.$version" ] || fail "libzelport.so.1 does not point at the library"
objdump -h "$unpacked/usr/bin/zelctl" | grep -q '\.debug_' && fail "zelctl is not stripped"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libgcc-s1; do
  grep -q "\b$package\b" <<<"$depends" || fail "Depends lacks $package: $depends"
done
dpkg-deb -I "$deb" shlibs | grep -q '^libzelport 1 zelport' || fail "no shlibs entry for libzelport.so.1"
say "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"

# --- Windows zip ---
win_build=$root/build/package-win
say "building the Windows zip in $win_build (toolchain file alone)"
cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELPORT_WERROR=ON >/dev/null
cmake --build "$win_build" -j2
rm -rf "$win_build/packages"
(cd "$win_build" && cpack -G ZIP >/dev/null)
zip=$win_build/packages/zelport-${version}-win64.zip
[ -f "$zip" ] || fail "no $zip"
listing=$(unzip -Z1 "$zip")
wanted=(bin/zelport.dll include/zelport.h lib/zelport.def lib/zelport.lib lib/libzelport.dll.a README.md)
# zelctl.exe is packed whenever the Windows build makes zelctl; it is checked only then.
if cmake --build "$win_build" --target help | grep -q '^\.\.\. zelctl$'; then wanted+=(bin/zelctl.exe); fi
for file in "${wanted[@]}"; do
  grep -qx "$file" <<<"$listing" || fail "the zip has no $file"
done
zip_dir=$win_build/unzipped
rm -rf "$zip_dir"
mkdir -p "$zip_dir"
unzip -q "$zip" -d "$zip_dir"
x86_64-w64-mingw32-objdump -h "$zip_dir/bin/zelport.dll" | grep -q '\.debug_' && fail "zelport.dll is not stripped"
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$zip_dir/bin/zelport.dll" -DDEF="$root/include/zelport.def" \
  -P "$root/tests/windows/check_dll.cmake"
say "$(basename "$zip"): $(stat -c %s "$zip") bytes; $(echo "$listing" | tr '\n' ' ')"
"$root/scripts/windows-msvc-link.sh" "$zip_dir"

# --- the .deb installed on this machine ---
if [ "$install_deb" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  dpkg -s zelport >/dev/null 2>&1 && fail "a zelport package is installed already; not touching it"
  say "installing $(basename "$deb") with apt-get"
  trap 'apt-get purge -y -qq zelport >/dev/null 2>&1 || true' EXIT
  apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
  work=$(mktemp -d)
  /usr/bin/zelctl --sim read 0x100 | tee "$work/zelctl.out"
  grep -qi '0x0100' "$work/zelctl.out" || fail "zelctl --sim read 0x100 did not show the word"
  # shellcheck disable=SC2046
  cc -Wall -Wextra -Werror -o "$work/read_word" "$root/examples/read_word.c" $(pkg-config --cflags --libs zelport)
  status=0
  "$work/read_word" || status=$?  # no board here: it must fail cleanly, with 1
  [ "$status" -le 1 ] || fail "read_word ended with $status"
  rm -rf "$work"
  apt-get purge -y -qq zelport >/dev/null
  trap - EXIT
  [ ! -e /usr/lib/libzelport.so.1 ] || fail "purging left /usr/lib/libzelport.so.1"
  say "installed, used (zelctl, read_word built with pkg-config) and purged the .deb"
fi
say "all passed"
