#!/usr/bin/env bash
# Download + check against an NSIS-built downloader, side by side in one run: the
# download engine (download_bench engine: download into a .tmp file, SHA-256 check,
# move into place) against bench/nsis_download.nsi built with Debian's makensis, once
# with its SHA-256 check (urlmon, then CNG over the file) and once without. Same file,
# same loopback server, same Wine prefix and wineserver, same CPUs, the modes taking
# turns round by round. Each side times itself from before the download to after the
# check; the whole process (Wine's start included) is timed too. "sha-256 alone" is
# the same CNG hash over as many bytes in memory (download_bench hash), so the cost of
# the check itself is seen beside them.
# Environment: NMB_BENCH_NSIS_MB (file size, default 256), NMB_BENCH_NSIS_ROUNDS
# (default 5), NMB_BENCH_SERVER (nginx or standin, default nginx), NMB_BENCH_BUILD
# (build folder), NMB_BENCH_CPU (the clients' CPUs, one or a list such as "13,14";
# default the last two), NMB_BENCH_COMPARE_EXE (a download_bench.exe of an earlier
# build, run side by side as "earlier").
# bench/download.sh runs this at its end (NMB_BENCH_NSIS=0 skips it there).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NMB_BENCH_BUILD:-build/bench-win}
if ! command -v makensis >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends nsis >/dev/null
fi
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target download_bench >/dev/null
nsis_exe="$build/bench/nsis_download.exe"
makensis -V1 -DOUTFILE="$(realpath -m "$nsis_exe")" bench/nsis_download.nsi >/dev/null

PYTHONPATH=tests/harness:bench python3 - "$build/bench/download_bench.exe" "$nsis_exe" "${NMB_BENCH_NSIS_MB:-256}" \
  "${NMB_BENCH_NSIS_ROUNDS:-5}" "${NMB_BENCH_SERVER:-nginx}" <<'EOF'
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import nmbwine
from bench_clients import MiB, make_file, pin_clients, start_server, wine_clients

exe, nsis_exe, size_mb, rounds, server_kind = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
compare_exe = os.environ.get("NMB_BENCH_COMPARE_EXE")
# A machine that runs such a download has more than one core: by default the
# clients get two CPUs, so the engine hashes on the second one while it receives.
PIN, client_cpu = pin_clients(default_count=2)

work = tempfile.mkdtemp(prefix="nmb-bench-nsis-", dir="/var/tmp")
try:
    cdn = os.path.join(work, "cdn")
    os.makedirs(cdn)
    sha = make_file(os.path.join(cdn, "large.bin"), size_mb * MiB)
    server, base = start_server(server_kind, cdn, ["large.bin"])
    url = base + "/large.bin"
    try:
        with wine_clients(PIN) as prefix:
            out = os.path.join(prefix.drive_c, "bench")
            report = os.path.join(out, "report.txt")

            def clean():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                # urlmon keeps what it downloads in the user's internet cache and would
                # answer a later round from there.
                users = os.path.join(prefix.drive_c, "users")
                for root, folders, _ in os.walk(users):
                    for name in list(folders):
                        if name in ("INetCache", "Temporary Internet Files"):
                            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
                            folders.remove(name)

            def run(args, extra_env=None):
                clean()
                env = prefix.env(extra_env)
                with tempfile.TemporaryFile("w+") as output:
                    start = time.monotonic()
                    code = subprocess.run(PIN + [nmbwine.wine_loader()] + args, env=env, stdout=output,
                                          stderr=subprocess.STDOUT, timeout=3600).returncode
                    wall = time.monotonic() - start
                    output.seek(0)
                    text = output.read()
                return code, wall, text

            def fields_of(line):
                return dict(item.split("=", 1) for item in line.split())

            def engine(program):
                code, wall, text = run([program, "engine", url, "C:\\bench\\engine\\large.bin", str(size_mb * MiB), sha])
                if code != 0:
                    sys.exit("download_bench engine failed: %s" % text)
                line = [l for l in text.splitlines() if l.startswith("engine seconds=")][0]
                fields = fields_of(line.split(None, 1)[1])
                return float(fields["seconds"]), float(fields["transfer_seconds"]), wall

            def nsis(checked):
                code, wall, text = run([nsis_exe], {
                    "NMB_NSIS_URL": url, "NMB_NSIS_DEST": "C:\\bench\\nsis.bin",
                    "NMB_NSIS_SHA256": sha if checked else "", "NMB_NSIS_REPORT": "C:\\bench\\report.txt"})
                if code != 0 or not os.path.exists(report):
                    sys.exit("the NSIS downloader failed with exit code %d: %s" % (code, text))
                got = os.path.getsize(os.path.join(out, "nsis.bin"))
                if got != size_mb * MiB:
                    sys.exit("the NSIS downloader wrote %d bytes, not %d" % (got, size_mb * MiB))
                with open(report, encoding="utf-16" if open(report, "rb").read(2) == b"\xff\xfe" else "utf-8") as f:
                    fields = fields_of(f.read().strip("\ufeff").strip())
                return float(fields["seconds"]), float(fields["transfer_seconds"]), wall

            def hash_alone():
                # The same CNG SHA-256 over as many bytes in memory: what the check
                # costs by itself, the floor of the engine's time with a second CPU.
                code, wall, text = run([exe, "hash", str(size_mb), str(128 * 1024), "plain"])
                if code != 0:
                    sys.exit("download_bench hash failed: %s" % text)
                line = [l for l in text.splitlines() if l.startswith("hash seconds=")][0]
                seconds = float(fields_of(line.split(None, 1)[1])["seconds"])
                return seconds, 0.0, wall

            runners = {"engine": lambda: engine(exe), "nsis checked": lambda: nsis(True),
                       "nsis unchecked": lambda: nsis(False), "sha-256 alone": hash_alone}
            if compare_exe:
                runners["earlier"] = lambda: engine(compare_exe)
            order = list(runners)
            results = {mode: [] for mode in order}
            for r in range(rounds):
                for mode in order[r % len(order):] + order[:r % len(order)]:
                    seconds, transfer, wall = runners[mode]()
                    results[mode].append((seconds, transfer, wall))
                    print("round %d %-15s %6.2f s (transfer %5.2f s, after it %5.2f s)  process %6.2f s" % (
                        r + 1, mode, seconds, transfer, seconds - transfer, wall), flush=True)
            clean()
    finally:
        server.stop()

    def column(mode, i):
        return [v[i] for v in results[mode]]

    def spread(values):
        return "%6.2f s (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))

    print()
    print("download + check, %d MiB from %s on loopback, %d rounds, clients on CPU %s: median (range)" % (
        size_mb, server_kind, rounds, client_cpu))
    print("  %-15s %-24s %-24s %-24s" % ("", "download + check", "of it after the transfer", "whole process"))
    for mode in order:
        after = [s - t for s, t, _ in results[mode]] if mode != "sha-256 alone" else [0.0]
        print("  %-15s %-24s %-24s %-24s" % (mode, spread(column(mode, 0)), spread(after), spread(column(mode, 2))))
    med = {mode: statistics.median(column(mode, 0)) for mode in order}
    wall = {mode: statistics.median(column(mode, 2)) for mode in order}
    print("  engine faster than nsis checked: %.2fx (whole process %.2fx; goal >= 1.5x)" % (
        med["nsis checked"] / med["engine"], wall["nsis checked"] / wall["engine"]))
    print("  engine against nsis unchecked: %.2fx (whole process %.2fx; stretch goal >= 1.0x)" % (
        med["nsis unchecked"] / med["engine"], wall["nsis unchecked"] / wall["engine"]))
    if compare_exe:
        print("  engine against the earlier engine: %.2fx" % (med["earlier"] / med["engine"]))
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF
