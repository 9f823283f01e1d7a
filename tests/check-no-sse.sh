#!/usr/bin/env bash
# check-no-sse.sh OBJDUMP MODULE: fails, naming the instruction, if the
# module's code touches an SSE or MMX register.
set -euo pipefail
objdump=$1 module=$2
found=$("$objdump" -d --no-show-raw-insn "$module" | grep -E '%(x|y|z)mm[0-9]|%mm[0-9]' | head -3 || true)
if [[ -n $found ]]; then
    echo "$module: uses SSE or MMX instructions:" >&2
    echo "$found" >&2
    exit 1
fi
echo "$module: x87 and integer code only"
