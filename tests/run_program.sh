#!/usr/bin/env bash
# Runs a test program under the build's Wine. Now and then Wine fails to start a process at all
# under load (a non-zero exit before the program wrote a byte); such a start is reported and tried
# again. A program that started, even one that then crashed, keeps its result: GoogleTest flushes
# its first line before any test runs.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp "${TMPDIR:-/tmp}/vqn-run.XXXXXX")
trap 'rm -f "$out"' EXIT
rc=0
for attempt in 1 2 3; do
  "$ROOT/scripts/wine" "$@" >"$out" 2>&1
  rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ]; then break; fi
  echo "run_program: '$1' ended with exit code $rc before writing anything (start $attempt of 3)" >&2
  sleep 0.5
done
cat "$out"
exit "$rc"
