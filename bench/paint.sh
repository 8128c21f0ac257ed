#!/usr/bin/env bash
# Time from process start to the first completed paint: the installer against a
# minimal Win32 program that opens a window of the same size and paints it once with
# BitBlt (bench/min_paint.cpp), both started by the same probe (bench/paint_probe.cpp)
# under the same Wine on one virtual display, alternately, after a warm-up run each.
# Environment: NMB_BENCH_ROUNDS (default 7), NMB_BENCH_BUILD (build folder),
# NMB_BENCH_COMPARE_EXE (an earlier Nimbra-Installer.exe, measured alternately with
# the other two as "earlier"), NMB_BENCH_WINEDEBUG (Wine debug channels, e.g.
# "+timestamp,+loaddll": one more round, not counted, runs each program with them
# and keeps Wine's output in <build>/bench/paint-<program>.log, probe included).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NMB_BENCH_BUILD:-build/windows}
[ -f "$build/build.ninja" ] || cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target nimbra_installer paint_probe min_paint >/dev/null
PYTHONPATH=tests/harness exec python3 - "$build" "${NMB_BENCH_ROUNDS:-7}" "${NMB_BENCH_COMPARE_EXE:-}" \
    "${NMB_BENCH_WINEDEBUG:-}" <<'PY'
import os, re, shutil, statistics, sys
import nmbwine
from display import Display

build, rounds, earlier, channels = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
programs = {"installer": os.path.join(build, "Nimbra-Installer.exe"),
            "minimal": os.path.join(build, "bench", "min_paint.exe")}
if earlier:
    programs["earlier"] = earlier
probe = os.path.join(build, "bench", "paint_probe.exe")
with Display() as display, nmbwine.Prefix() as prefix:
    shutil.copy(probe, os.path.join(prefix.drive_c, "paint_probe.exe"))
    for name, path in programs.items():
        shutil.copy(path, os.path.join(prefix.drive_c, name + ".exe"))
    env = prefix.env(display.env())

    def probe(name):
        return [nmbwine.wine_loader(), "C:\\paint_probe.exe", "C:\\%s.exe" % name, "640", "400"]

    times = {name: [] for name in programs}
    for round_ in range(rounds + 1):
        for name in programs:
            # Output through a file: the Wine processes the probe starts inherit it. A
            # program Wine could not start (the probe's CreateProcess failed; seen once in
            # about 15 runs) is started once more: that round has no time to count.
            for attempt in range(2):
                out = nmbwine.run_captured(probe(name), env=env, capture_output=True, text=True, timeout=120).stdout
                if not out.startswith("cannot start"):
                    break
                print("%s: %s, started once more" % (name, out.strip()), file=sys.stderr)
            m = re.search(r"first paint ([\d.]+) ms", out)
            if not m:
                sys.exit("%s: %s" % (name, out.strip()))
            if round_ > 0:  # the first round warms the prefix and the disk cache
                times[name].append(float(m.group(1)))
    if channels:
        for name in programs:
            log = os.path.join(build, "bench", "paint-%s.log" % name)
            with open(log, "wb") as output:
                nmbwine.run_captured(probe(name), env=dict(env, WINEDEBUG=channels), stdout=output, stderr=output,
                                     timeout=120)
            print("Wine's output for %s: %s" % (name, log))
    for name, values in times.items():
        print("%-9s median %7.1f ms  best %7.1f ms  (%s)" % (name, statistics.median(values), min(values),
                                                          ", ".join("%.0f" % v for v in values)))
    for name in programs:
        if name != "minimal":
            ratio = statistics.median(times[name]) / statistics.median(times["minimal"])
            print("first paint ratio %s / minimal: %.2fx (goal at most 1.3x)" % (name, ratio))
PY
