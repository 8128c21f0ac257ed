#!/usr/bin/env bash
# Draws every screen and dialog of the installer in all 17 languages at scale 1, 1.5
# and 2 with the window's own code under Wine, and writes build/gallery/index.html,
# which shows them side by side by language (with a switch that outlines the texts).
# Options go to tests/gallery/gallery.py (--out, --scales, --languages).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 8 --target gallery_render
exec python3 tests/gallery/gallery.py "$@"
