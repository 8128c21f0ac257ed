#!/usr/bin/env bash
# Prints the size of the release executable against its 900 KiB budget, the largest
# contributors by section, and whether two builds in different folders are
# byte-identical: built from two clones of the committed tree in different
# folders (the unsigned release build must be reproducible). The release preset
# takes real pins only, so a fixed stand-in for them is written here.
set -euo pipefail
cd "$(dirname "$0")/.."
budget=$((900 * 1024))
pins="$PWD/build/bench-pins.txt"
mkdir -p build
printf 'version 16.0.3.1018\nhash 3f9c2a7e51d84b06a9e3c1f27d5b8e40\nimage Baklava64\ninstaller x64/Nimbra-Installer_16.0.3.1018_amd64_native.exe 123456789 %s\n' \
  "$(printf 'bench' | sha256sum | cut -c1-64)" > "$pins"
for clone in build/clone-a build/clone-b; do
  rm -rf "$clone"
  git clone -q "$PWD" "$clone"
  (cd "$clone" && cmake --preset release -DNMB_PINS_FILE="$pins" >/dev/null &&
   cmake --build --preset release --target nimbra_installer -j 8 >/dev/null)
done
mkdir -p build/release
cp build/clone-a/build/release/Nimbra-Installer.exe build/release/Nimbra-Installer.exe
exe=build/clone-a/build/release/Nimbra-Installer.exe
size=$(stat -c %s "$exe")
python3 -c "import sys; s=int(sys.argv[1]); b=int(sys.argv[2]); print('Nimbra-Installer.exe: %d bytes (%.1f KiB), budget %d KiB, %.0f%% used' % (s, s/1024, b//1024, 100*s/b))" "$size" "$budget"
x86_64-w64-mingw32-objdump -h "$exe" | python3 -c "
import sys
for line in sys.stdin:
    f = line.split()
    if len(f) > 2 and f[0].isdigit() and f[1].startswith('.'):
        print('  %-8s %8d bytes' % (f[1], int(f[2], 16)))"
if cmp -s "$exe" build/clone-b/build/release/Nimbra-Installer.exe; then
  echo "reproducible: the builds of two clones are byte-identical"
else
  echo "NOT reproducible: the two builds differ"; exit 1
fi
