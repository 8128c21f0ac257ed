#!/usr/bin/env bash
# Prints the size of the release executable against its 900 KiB budget and its
# 600,000-byte goal, its sections, where its bytes come from by component (from the
# linker's map: our code, messages, pictures, icon, runtimes, imports; set
# NMB_BENCH_MEMBERS=N to list the N largest runtime members too), and whether two
# builds in different folders are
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
  # The map file is written beside the executable; it does not change the executable.
  (cd "$clone" && cmake --preset release -DNMB_PINS_FILE="$pins" \
     -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=Nimbra-Installer.map" >/dev/null &&
   cmake --build --preset release --target nimbra_installer -j 8 >/dev/null)
done
mkdir -p build/release
cp build/clone-a/build/release/Nimbra-Installer.exe build/release/Nimbra-Installer.exe
exe=build/clone-a/build/release/Nimbra-Installer.exe
size=$(stat -c %s "$exe")
goal=600000
python3 -c "import sys; s=int(sys.argv[1]); b=int(sys.argv[2]); g=int(sys.argv[3]); print('Nimbra-Installer.exe: %d bytes (%.1f KiB), budget %d KiB, %.0f%% used; goal %d bytes: %s' % (s, s/1024, b//1024, 100*s/b, g, 'met' if s <= g else 'missed by %d' % (s - g)))" "$size" "$budget" "$goal"
x86_64-w64-mingw32-objdump -h "$exe" | python3 -c "
import sys
for line in sys.stdin:
    f = line.split()
    if len(f) > 2 and f[0].isdigit() and f[1].startswith('.'):
        print('  %-8s %8d bytes' % (f[1], int(f[2], 16)))"
python3 bench/size_breakdown.py build/clone-a/build/release/Nimbra-Installer.map "$exe" \
  build/clone-a/resources/icon/nimbra.ico --members "${NMB_BENCH_MEMBERS:-0}"
if cmp -s "$exe" build/clone-b/build/release/Nimbra-Installer.exe; then
  echo "reproducible: the builds of two clones are byte-identical"
else
  echo "NOT reproducible: the two builds differ"; exit 1
fi
