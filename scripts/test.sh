#!/usr/bin/env bash
# Builds the firmware, the virtual board, the host tool and the tests, and runs every test: once
# in the default build and once with the host code under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

for preset in default asan; do
  echo "=== preset: $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
