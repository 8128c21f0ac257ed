"""Where the overlapped digest's memory goes under Wine: runs `download_bench memory`
and, at each of its steps, reads the Wine process's /proc/<pid>/smaps and status; prints
VmRSS and VmHWM per step and, between steps, each mapping whose resident size changed.
    python3 bench/download_memory.py build/windows/bench/download_bench.exe [STACK]
(STACK: the test thread's stack reservation in bytes, default the small stack; 0 the default)
NMB_BENCH_CPU as for bench/download.sh."""
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path[:0] = [os.path.join(os.path.dirname(__file__), "..", "tests", "harness"), os.path.dirname(__file__)]
import nmbwine  # noqa: E402
from bench_clients import pin_clients, wine_clients  # noqa: E402

STEPS = ["start", "buffers", "buffers_freed", "thread_idle", "thread_hashed", "thread_ended", "overlapped_fed",
         "overlapped_ended"]


def memory_map(pid):
    """{(range, name): {field: KiB}} of the process."""
    regions, current = collections.OrderedDict(), None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                current = (fields[0], fields[5] if len(fields) > 5 else "[anon]")
                regions[current] = {}
            elif current and fields[0].endswith(":") and len(fields) >= 2 and fields[1].isdigit():
                regions[current][fields[0][:-1]] = int(fields[1])
    return regions


def resident_runs(pid, start, end):
    """The resident page runs of [start, end) as (offset KiB, length KiB) from the region's start."""
    runs, page = [], 4096
    with open("/proc/%d/pagemap" % pid, "rb") as f:
        f.seek(start // page * 8)
        data = f.read((end - start) // page * 8)
    flags = [int.from_bytes(data[i:i + 8], "little") >> 63 for i in range(0, len(data), 8)]
    for i, present in enumerate(flags):
        if present and (not runs or runs[-1][0] + runs[-1][1] != i * 4):
            runs.append([i * 4, 4])
        elif present:
            runs[-1][1] += 4
    return runs


def status(pid):
    with open("/proc/%d/status" % pid) as f:
        return {l.split(":")[0]: l.split(":")[1].strip() for l in f if l.startswith(("VmRSS", "VmHWM", "RssAnon", "RssFile"))}


def main():
    exe = sys.argv[1]
    pin, _ = pin_clients()
    with wine_clients(pin) as prefix:
        folder = os.path.join(prefix.drive_c, "mem")
        # Output through a file: Wine's helper processes would hold a pipe open.
        output = tempfile.TemporaryFile("w+")
        program = subprocess.Popen(pin + [nmbwine.wine_loader(), exe, "memory", "C:\\mem"] + sys.argv[2:3], env=prefix.env(),
                                   stdout=output, stderr=subprocess.STDOUT, text=True)
        maps = {}
        for step in STEPS:
            deadline = time.monotonic() + 120
            while not os.path.exists(os.path.join(folder, step + ".ready")):
                if program.poll() is not None or time.monotonic() > deadline:
                    output.seek(0)
                    sys.exit("download_bench memory stopped before %s: %s" % (step, output.read()))
                time.sleep(0.01)
            maps[step] = memory_map(program.pid)
            if step == "thread_idle":
                for key, fields in maps[step].items():
                    if key not in maps["buffers_freed"] and fields.get("Rss", 0) >= 16:
                        start, end = (int(x, 16) for x in key[0].split("-"))
                        print("   new %s (%d KiB): resident at KiB offsets %s" % (
                            key[0], fields["Size"], resident_runs(program.pid, start, end)))
            print("%-17s %s" % (step, "  ".join("%s %s" % item for item in status(program.pid).items())))
            open(os.path.join(folder, step + ".go"), "w").close()
        program.wait(120)
        output.seek(0)
        print(output.read())
    for before, after in zip(STEPS, STEPS[1:]):
        a, b = maps[before], maps[after]
        total = sum(v.get("Rss", 0) for v in b.values()) - sum(v.get("Rss", 0) for v in a.values())
        print("== %s -> %s: Rss %+d KiB" % (before, after, total))
        for key in list(b) + [k for k in a if k not in b]:
            change = b.get(key, {}).get("Rss", 0) - a.get(key, {}).get("Rss", 0)
            if abs(change) >= 4:
                print("   %+6d KiB  %s %s (size %d KiB%s)" % (change, key[0], key[1], b.get(key, a.get(key, {})).get("Size", 0),
                                                       "" if key in a else ", new" if key in b else ", gone"))


if __name__ == "__main__":
    main()
