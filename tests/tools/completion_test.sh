#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of zelctl, driven the way bash drives it: COMP_WORDS and COMP_CWORD set,
# _zelctl called, COMPREPLY read. Runs in a scratch folder holding a file with spaces in its
# name and a folder.
# Usage: completion_test.sh <tools/completion/zelctl.bash>
set -uo pipefail
export LC_ALL=C
# compopt works only inside a completion that bash started; here it is a no-op that succeeds.
compopt() { :; }
# shellcheck source=/dev/null
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch "my memory.bin" memory2.bin
mkdir "saved dumps"
failures=0

# complete "<expected replies, one a line, sorted>" word...   (the last word is being completed)
complete_case() {
  local expected=$1
  shift
  COMP_WORDS=(zelctl "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _zelctl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
  if [ "$got" != "$expected" ]; then
    echo "FAILED: zelctl $* -> [$(tr '\n' '|' <<<"$got")], expected [$(tr '\n' '|' <<<"$expected")]"
    failures=$((failures + 1))
  fi
}

complete_case $'-V' -V
complete_case $'-h' -h
complete_case $'--version' --vers
complete_case $'dump' du
complete_case $'get\nset' protect ""
complete_case $'my memory.bin' dump "my"
complete_case $'memory2.bin\nmy memory.bin' load "m"
complete_case $'saved dumps' --trace "sa"
complete_case $'-\nmemory2.bin\nmy memory.bin\nsaved dumps' dump ""
complete_case '' --timeout ""
complete_case $'saved dumps' replay "sav"

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases passed"
