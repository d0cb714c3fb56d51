#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked C or C++ file differs from what clang-format makes of it (.clang-format),
# or when a tracked source file lacks its licence line. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format not found (Debian: clang-format)"; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are not formatted; scripts/check-format.sh --fix formats them"
  exit 1
fi
# Every source file names its licence within its first lines (after a shebang).
unlicensed=$(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.py' '*.lua' '*.sh' '*.cmake' '*CMakeLists.txt' |
  while read -r f; do head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"; done)
if [ -n "$unlicensed" ]; then
  printf 'check-format: these files lack "SPDX-License-Identifier: MIT" in their first lines:\n%s\n' "$unlicensed"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted ($(clang-format --version))"
