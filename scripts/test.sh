#!/usr/bin/env bash
# Builds both builds and runs every test: the portable units natively under
# ASan/UBSan (with short fuzz runs), and everything under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Builds and the native test groups run as many at a time as this machine has cores
# (those this process may use: `taskset -c 0,1` gives 2). The Wine groups spend most
# of their time waiting (for windows, throttled transfers, the product's timers), so
# twice as many of them run at a time.
jobs=$(nproc)
wine_jobs=$((2 * jobs))
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
status=0
ctest --preset native -j "$jobs" || status=1
ctest --preset windows -j "$wine_jobs" || status=1
exit $status
