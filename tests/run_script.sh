#!/usr/bin/env bash
# Runs a test script through cscript. The script prints "ok ..." or "not ok ..." lines, then "END",
# and quits with the number of failures; an uncaught script error ends cscript silently under Wine,
# so a missing "END" line is a failure too.
set -uo pipefail
script=$1
BUILD_DIR=${2:-$BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
winpath="Z:$(echo "$script" | tr / '\\')"
out=$(cd "$BUILD_DIR/tests" && BUILD_DIR=$BUILD_DIR bash "$ROOT/tests/run_program.sh" cscript //nologo "$winpath" 2>&1 | tr -d '\r')
rc=$?
printf '%s\n' "$out"
last=$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)
if [ "$rc" -ne 0 ] || [ "$last" != "END" ] || printf '%s\n' "$out" | grep -q '^not ok'; then
  echo "FAILED: exit code $rc, last line '$last'"
  exit 1
fi
