#!/usr/bin/env bash
# Building and rasterising the Downloading screen and the VirtualizationOff dialog at
# scale 1, 1.5 and 2, in the optimised native build without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native-bench >/dev/null
cmake --build --preset native-bench --target frame_bench >/dev/null
build/native-bench/bench/frame_bench
