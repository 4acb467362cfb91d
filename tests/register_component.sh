#!/usr/bin/env bash
# Registers the built component in the test prefix through regsvr32; the tests that need a
# registered component depend on this one.
set -u
BUILD_DIR=${1:-$BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$BUILD_DIR/bin"
BUILD_DIR=$BUILD_DIR bash "$ROOT/tests/run_program.sh" regsvr32 /s vQNScripting.dll
rc=$?
echo "regsvr32 exit code $rc"
exit $rc
