#!/usr/bin/env bash
# Builds the programmer and runs it on the virtual board the way the USB download host would:
# prints its console, how the run ended and the result record, and keeps the NAND image.
# Extra arguments go to `fwprog-host run` (for example --faults 'bad=5,77').
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
# Only what the run needs: the programmer and the host tool, not the tests' firmware variants.
cmake --build --preset default --target firmware fwprog-host

status=0
build/tools/fwprog-host run --image build/firmware/fwprog.bin --nand build/fwprog.nand \
  --json build/run.json "$@" || status=$?
echo
echo "NAND image (2048 + 64 bytes per page, kept for the next run): build/fwprog.nand"
echo "run summary (JSON): build/run.json"
exit "$status"
