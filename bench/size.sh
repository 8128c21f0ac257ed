#!/usr/bin/env bash
# Prints the size of the release executable against its 900 KiB budget, the largest
# contributors by section, and whether two builds in different folders are
# byte-identical (the release build must be reproducible).
set -euo pipefail
cd "$(dirname "$0")/.."
budget=$((900 * 1024))
for dir in build/release build/release-again; do
  cmake --preset release -B "$dir" >/dev/null
  cmake --build "$dir" --target nimbra_installer >/dev/null
done
exe=build/release/Nimbra-Installer.exe
size=$(stat -c %s "$exe")
python3 -c "import sys; s=int(sys.argv[1]); b=int(sys.argv[2]); print('Nimbra-Installer.exe: %d bytes (%.1f KiB), budget %d KiB, %.0f%% used' % (s, s/1024, b//1024, 100*s/b))" "$size" "$budget"
x86_64-w64-mingw32-objdump -h "$exe" | python3 -c "
import sys
for line in sys.stdin:
    f = line.split()
    if len(f) > 2 and f[0].isdigit() and f[1].startswith('.'):
        print('  %-8s %8d bytes' % (f[1], int(f[2], 16)))"
if cmp -s "$exe" build/release-again/Nimbra-Installer.exe; then
  echo "reproducible: two builds in different folders are byte-identical"
else
  echo "NOT reproducible: the two builds differ"; exit 1
fi
