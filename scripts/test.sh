#!/usr/bin/env bash
# Builds both builds and runs every test: the portable units natively under
# ASan/UBSan (with short fuzz runs), and everything under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
status=0
ctest --preset native || status=1
ctest --preset windows || status=1
exit $status
