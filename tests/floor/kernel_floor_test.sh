#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The lowest kernel set must hold no instruction above the floor that the
# tool and the bindings check (SSE4.1): no SSE4.2, POPCNT, BMI or AVX
# encoding, whatever the compiler chose under its -msse4.2.
# kernel_floor_test.sh OBJDUMP ARCHIVE...
set -euo pipefail
objdump=$1
shift

above_floor='^(pcmpgtq|pcmp[ei]str[im]|crc32[bwlq]?|popcnt[wlq]?|lzcnt[wlq]?|tzcnt[wlq]?|andn|bextr|blsi|blsmsk|blsr|bzhi|pdep|pext|mulx|rorx|sarx|shlx|shrx|movbe|aes.*|pclmul.*|v.*)$'

status=0
for archive in "$@"; do
  listing=$("$objdump" -d --no-show-raw-insn "$archive")
  # Each instruction line: "  addr:\tmnemonic operands".
  mnemonics=$(awk -F'\t' 'NF >= 2 { split($2, w, " "); print w[1] }' <<<"$listing" | sort -u)
  [ -n "$mnemonics" ] || { echo "no instructions in $archive"; exit 1; }
  found=$(grep -E "$above_floor" <<<"$mnemonics" || true)
  wide=$(grep -cE '%[yz]mm|%k[0-7]' <<<"$listing" || true)
  if [ -n "$found" ] || [ "$wide" -ne 0 ]; then
    echo "instructions above the SSE4.1 floor in $archive:"
    echo "$found"
    echo "lines using ymm/zmm/mask registers: $wide"
    status=1
    continue
  fi
  echo "$(basename "$archive"): $(wc -l <<<"$mnemonics") distinct mnemonics, none above SSE4.1"
done
exit "$status"
