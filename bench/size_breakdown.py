#!/usr/bin/env python3
"""Where the bytes of the executable come from, from the linker's map file:
every input section that made it into the image is counted for the component its
object belongs to (messages, pictures, the icon and other resources, the C++ and
C runtimes, winpthread, DLL imports, our own code). What the map does not show
(PE headers, section alignment in the file) is the rest.

    size_breakdown.py <map file> <exe> <icon file> [--members N]
"""
import re
import struct
import sys
from collections import defaultdict

# Output sections that take no room in the file.
NO_FILE_ROOM = {".bss", "/DISCARD/"}
CONTRIBUTION = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT_SECTION = re.compile(r"^(\.\S+|/DISCARD/)\s*(0x[0-9a-f]+)?")


def component(source):
    name = source.replace("\\", "/")
    if "libnmb_look.a(strings.cpp.obj)" in name:
        return "messages"
    if "libnmb_ui.a(images.cpp.obj)" in name:
        return "pictures"
    if name.endswith(".res"):
        return "resources"
    if "libstdc++" in name or "libsupc++" in name:
        return "C++ runtime (libstdc++)"
    if "libwinpthread" in name:
        return "winpthread"
    if "delayimp/" in name or re.search(r"/lib[a-z0-9_]+\.a\(lib[a-z0-9_]+s\d+\.o\)|\(d\d+\.o\)|_h\.o\)|_t\.o\)", name):
        return "DLL imports"
    if re.search(r"libmingwex|libmingw32|libmsvcrt|libgcc|crt2u?\.o|crtbegin|crtend|libucrt", name):
        return "C runtime (mingwex, msvcrt, gcc)"
    return "our code"


def read_map(path):
    """(component, member) -> bytes, for the sections that are in the file."""
    sizes = defaultdict(int)
    members = defaultdict(int)
    in_memory_map = False
    output = None
    pending = None  # an input section whose name took the whole line
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_memory_map:
                in_memory_map = line.startswith("Linker script and memory map")
                continue
            if line.startswith("LOAD ") or not line.strip():
                continue
            out = OUTPUT_SECTION.match(line)
            if out and not line.startswith(" "):
                output = out.group(1)
                pending = None
                continue
            if output is None or output in NO_FILE_ROOM or output.startswith(".debug"):
                continue
            if line.startswith(" *fill*"):
                continue  # alignment between input sections is counted with the rest
            stripped = line.strip()
            if line.startswith(" .") and " " not in stripped:
                pending = stripped
                continue
            m = CONTRIBUTION.match(line)
            if not m:
                pending = None
                continue
            name = m.group(1) or pending
            pending = None
            if not name or not name.startswith("."):
                continue
            size = int(m.group(3), 16)
            source = m.group(4).strip()
            if size == 0 or source.startswith("0x"):
                continue
            sizes[component(source)] += size
            members[source] += size
    return sizes, members


def icon_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    images = sum(struct.unpack_from("<I", data, 6 + 16 * i + 8)[0] for i in range(count))
    return images + 6 + 14 * count  # the images and the group entry that lists them


def main():
    map_path, exe, icon = sys.argv[1:4]
    show = int(sys.argv[sys.argv.index("--members") + 1]) if "--members" in sys.argv else 0
    sizes, members = read_map(map_path)
    icon_size = icon_bytes(icon)
    sizes["icon"] = icon_size
    sizes["resources"] -= icon_size
    sizes["resources (manifest, version)"] = sizes.pop("resources")
    with open(exe, "rb") as f:
        total = len(f.read())
    sizes["headers and file alignment"] = total - sum(sizes.values())
    print("size by component (%d bytes):" % total)
    order = ["our code", "messages", "pictures", "icon", "resources (manifest, version)",
             "C++ runtime (libstdc++)", "C runtime (mingwex, msvcrt, gcc)", "winpthread", "DLL imports",
             "headers and file alignment"]
    for name in order:
        print("  %-34s %8d bytes  %5.1f %%" % (name, sizes.get(name, 0), 100.0 * sizes.get(name, 0) / total))
    if show:
        print("largest runtime members:")
        runtime = [(size, source) for source, size in members.items()
                   if component(source) not in ("our code", "messages", "pictures", "resources")]
        for size, source in sorted(runtime, reverse=True)[:show]:
            print("  %8d  %s" % (size, re.sub(r"^.*/", "", source)))


if __name__ == "__main__":
    main()
