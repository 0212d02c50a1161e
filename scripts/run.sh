#!/usr/bin/env bash
# Builds the programmer and runs it on the virtual board the way the USB download host would:
# says which images it carries, prints its console, how the run ended and the result record, and
# keeps the NAND image. Extra arguments go to `fwprog-host run` (for example --faults 'bad=5,77').
set -euo pipefail
cd "$(dirname "$0")/.."

# A summary left by an earlier run must not pass for this one's, even when this one never starts.
rm -f build/run.json

scripts/setup.sh
cmake --preset default >/dev/null
# Only what the run needs: the programmer and the host tool, not the tests' firmware variants.
cmake --build --preset default --target firmware fwprog-host

# The payload is the one the build's cache holds, which an earlier configure may have chosen.
images=$(sed -n 's/^FWPROG_IMAGES:[A-Z]*=//p' build/CMakeCache.txt)
echo
echo "carried images: FWPROG_IMAGES=${images:-default}, kept in build/CMakeCache.txt from the last configure"
echo "(cmake --preset default -DFWPROG_IMAGES=default returns to the default job's five):"
cat build/firmware/payload/carried.txt
echo

status=0
build/tools/fwprog-host run --image build/firmware/fwprog.bin --nand build/fwprog.nand \
  --json build/run.json "$@" || status=$?
echo
if [ -f build/run.json ]; then
  echo "NAND image (2048 + 64 bytes per page, kept for the next run): build/fwprog.nand"
  echo "run summary (JSON): build/run.json"
else
  echo "no run summary: fwprog-host wrote none (its reason is above)"
fi
exit "$status"
