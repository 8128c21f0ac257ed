#!/usr/bin/env bash
# Builds the installer and runs its main job under Wine against the local stand-in
# services, on the current display or on a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
exec python3 tools/demo.py "$@"
