#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# On an emulated processor below the floor, the tool and the Python package
# must refuse with the missing features named, never die of SIGILL.
# below_floor_test.sh QEMU CPU MISSING TOOL [PYTHON PYTHONPATH]
set -uo pipefail
qemu=$1 cpu=$2 missing=$3 tool=$4
python=${5:-} pythonpath=${6:-}
failed=0

# expect NAME EXPECTED_RC PATTERN COMMAND...
expect() {
  local name=$1 want_rc=$2 pattern=$3
  shift 3
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want_rc" ] || ! grep -qF -- "$pattern" <<<"$out"; then
    echo "FAIL $name: exit $rc (want $want_rc), output lacks '$pattern':"
    tail -n 5 <<<"$out"
    failed=1
  else
    echo "ok   $name: exit $rc, '$pattern'"
  fi
}

expect "info" 1 "lacks $missing" "$qemu" -cpu "$cpu" "$tool" info
expect "info floor line" 1 "NOT MET, missing $missing" "$qemu" -cpu "$cpu" "$tool" info
expect "demo" 1 "norvane demo: this processor lacks $missing" "$qemu" -cpu "$cpu" "$tool" demo
if [ -n "$python" ]; then
  expect "import norvane" 1 "ImportError: norvane: this processor lacks $missing" \
    env PYTHONPATH="$pythonpath" "$qemu" -cpu "$cpu" "$python" -c 'import norvane'
fi
exit "$failed"
