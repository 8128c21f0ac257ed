#!/usr/bin/env bash
# Download-and-verify throughput and memory of the download engine, side by side in one
# run: the engine (download of a large file from a loopback server into a .tmp file,
# SHA-256 check, move into place) against
#   (a) a bare loop in the same benchmark program: one WinHTTP GET into a file, then
#       the file's SHA-256 through CNG, under the same Wine;
#   (b) native curl -o plus sha256sum of the same URL.
# Then the network-bound case: the same file from nginx with limit_rate (default 50m, i.e.
# 50 MiB/s, about a fast home connection), the engine against the bare loop: total time,
# time after the last byte arrived, and that time as a share of the transfer.
# Environment: NMB_BENCH_MB (file size, default 1024), NMB_BENCH_ROUNDS (default 3),
# NMB_BENCH_NET_ROUNDS (network-bound rounds, default 2; 0 skips them),
# NMB_BENCH_NET_RATE (nginx limit_rate, default 50m),
# NMB_BENCH_COMPARE_EXE (a download_bench.exe of an earlier build: its engine runs side by
# side as "earlier", for comparing with the engine as it was),
# NMB_BENCH_SERVER (nginx or standin, default nginx), NMB_BENCH_BUILD (build folder),
# NMB_BENCH_CPU (the CPUs the clients run on, one or a list such as "13,14"; default
# the last one: a list lets the engine hash on a second CPU while it receives).
# A second section (tls_throughput) measures the engine over https against plain
# http from nginx, one run each side by side: NMB_BENCH_TLS_MB (default 256);
# NMB_BENCH_TLS=0 skips it.
# A third section (bench/download_nsis.sh) compares download + check with an NSIS-built
# downloader (urlmon and SHA-256 through CNG, and the same without the check):
# NMB_BENCH_NSIS_MB (default 256), NMB_BENCH_NSIS_ROUNDS (default 5); NMB_BENCH_NSIS=0
# skips it.
# Two helpers look closer at the engine's memory and at variants of it:
# bench/download_variants.py NAME=EXE ... runs several download_bench.exe builds side by
# side (median and range of seconds, peak working set, each against the first), and
# bench/download_memory.py EXE [STACK] shows where the overlapped digest's memory goes
# (the Wine process's memory map at each step of starting one).
# Under Wine every socket read is a round trip to the wineserver; with the program
# and its wineserver on different CPUs the scheduler's wake-up latency dominates and
# varies tenfold with the machine's load. So the clients (the Wine program with its
# own wineserver, and curl + sha256sum) all run pinned to one CPU, and the server
# on another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NMB_BENCH_BUILD:-build/bench-win}
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target download_bench trust_root >/dev/null

# The engine over https (a CA made here, trusted only in the bench's prefix) against
# plain http, both from nginx on loopback, same file, one run each.
tls_throughput() {
  PYTHONPATH=tests/harness:bench python3 - "$build/bench/download_bench.exe" "$build/tests/trust_root.exe" \
    "${NMB_BENCH_TLS_MB:-256}" <<'EOF'
import os
import shutil
import subprocess
import sys
import tempfile

import nmbwine
from bench_clients import MiB, make_file, pin_clients, run_engine, wine_clients
from certs import TestCa
from nginx import Nginx

exe, trust_root, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
PIN, client_cpu = pin_clients()

work = tempfile.mkdtemp(prefix="nmb-bench-tls-", dir="/var/tmp")
try:
    site = os.path.join(work, "site")
    os.makedirs(site)
    sha = make_file(os.path.join(site, "large.bin"), size_mb * MiB)
    ca = TestCa(os.path.join(work, "ca"))
    # Wine matches certificates by DNS name, so both origins are written "localhost".
    plain = Nginx(site, host="localhost").start()
    secure = Nginx(site, tls=ca.server("bench", ["localhost"]), host="localhost").start()
    try:
        with wine_clients(PIN) as prefix:
            shutil.copy(ca.cert, os.path.join(prefix.drive_c, "root.pem"))
            subprocess.run([nmbwine.wine_loader(), trust_root, "C:\\root.pem"], env=prefix.env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            seconds = {}
            for label, server in (("http", plain), ("https", secure)):
                fields = run_engine(PIN, prefix, exe, server.base + "/large.bin", size_mb * MiB, sha)
                seconds[label] = float(fields["seconds"])
            shutil.rmtree(os.path.join(prefix.drive_c, "bench"), ignore_errors=True)
    finally:
        plain.stop()
        secure.stop()
    print()
    print("engine over https against http: %d MiB from nginx on loopback, one run each, clients on CPU %s" % (
        size_mb, client_cpu))
    for label in ("http", "https"):
        print("  %-6s %7.2f s %7.1f MB/s" % (label, seconds[label], size_mb / seconds[label]))
    print("  https / http throughput: %.3f" % (seconds["http"] / seconds["https"]))
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF
}

PYTHONPATH=tests/harness:bench python3 - "$build/bench/download_bench.exe" "${NMB_BENCH_MB:-1024}" \
  "${NMB_BENCH_ROUNDS:-3}" "${NMB_BENCH_SERVER:-nginx}" <<'EOF'
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import nmbwine
from bench_clients import MiB, make_file, pin_clients, start_server, wine_clients

exe, size_mb, rounds, server_kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
net_rounds = int(os.environ.get("NMB_BENCH_NET_ROUNDS", "2"))
net_rate = os.environ.get("NMB_BENCH_NET_RATE", "50m")
compare_exe = os.environ.get("NMB_BENCH_COMPARE_EXE")
PIN, client_cpu = pin_clients()


def network_bound(runners, compare_exe):
    """The engine and the bare loop over a rate-limited nginx: per mode, the
    (total, after the last byte) seconds of each round."""
    results = {"engine": [], "bare": []}
    if compare_exe:
        results["earlier"] = []
    if net_rounds <= 0:
        return results
    from nginx import Nginx
    order = list(results)
    with Nginx(cdn, limit_rate=net_rate) as limited:
        for r in range(net_rounds):
            for mode in order[r % len(order):] + order[:r % len(order)]:
                seconds, fields = runners[mode]("large.bin", limited.base)
                after = seconds - float(fields["transfer_seconds"])
                results[mode].append((seconds, after, int(fields["peak_working_set"])))
                print("network-bound round %d %-7s %7.2f s  %6.1f MB/s  after the last byte %.3f s" % (
                    r + 1, mode, seconds, files["large.bin"] / MiB / seconds, after))
    return results


def report_network_bound(results):
    if not results["engine"]:
        return
    size = files["large.bin"] / MiB
    print()
    print("network-bound: %d MiB from nginx with limit_rate %s, %d rounds (median)" % (size, net_rate, net_rounds))
    labels = {"engine": "engine (download)", "bare": "bare WinHTTP + CNG loop", "earlier": "earlier engine"}
    for mode, values in results.items():
        total = statistics.median(v[0] for v in values)
        after = statistics.median(v[1] for v in values)
        print("  %-26s total %7.2f s  after the last byte %6.3f s  = %5.2f %% of the transfer  peak %.1f MiB" % (
            labels[mode], total, after, 100.0 * after / (total - after), max(v[2] for v in values) / MiB))
    engine_total = statistics.median(v[0] for v in results["engine"])
    engine_after = statistics.median(v[1] for v in results["engine"])
    print("  engine's time after the last byte: %.2f %% of its transfer (goal < 5 %%)" % (
        100.0 * engine_after / (engine_total - engine_after)))


work = tempfile.mkdtemp(prefix="nmb-bench-", dir="/var/tmp")
try:
    cdn = os.path.join(work, "cdn")
    os.makedirs(cdn)
    files = {"large.bin": size_mb * MiB, "small.bin": 128 * MiB}
    digests = {name: make_file(os.path.join(cdn, name), size) for name, size in files.items()}

    server, base = start_server(server_kind, cdn, files)
    try:
        with wine_clients(PIN) as prefix:
            out = os.path.join(prefix.drive_c, "bench")

            def clean():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)

            def run_wine(args, program=exe):
                clean()
                # Output through a file: Wine's helper processes outlive the program with
                # the persistent wineserver and would hold a pipe open.
                with tempfile.TemporaryFile("w+") as output:
                    code = subprocess.run(PIN + [nmbwine.wine_loader(), program] + args, env=prefix.env(), stdout=output,
                                          stderr=subprocess.STDOUT, timeout=3600).returncode
                    output.seek(0)
                    text = output.read()
                if code != 0:
                    sys.exit("download_bench %s failed: %s" % (args[0], text))
                line = [l for l in text.splitlines() if l.startswith(args[0] + " seconds=")][0]
                fields = dict(item.split("=", 1) for item in line.split()[1:])
                return float(fields["seconds"]), fields

            def engine(name, at=None, program=exe):
                return run_wine(["engine", (at or base) + "/" + name, "C:\\bench\\engine\\" + name, str(files[name]),
                                 digests[name]], program)

            def bare(name, at=None):
                seconds, fields = run_wine(["bare", (at or base) + "/" + name, "C:\\bench\\bare.bin"])
                assert fields["sha256"] == digests[name], "bare loop got other bytes"
                return seconds, fields

            def earlier(name, at=None):
                return engine(name, at, compare_exe)

            def curl(name):
                target = os.path.join(work, "curl.bin")
                start = time.monotonic()
                subprocess.run(PIN + ["curl", "-s", "-f", "-o", target, base + "/" + name], check=True)
                digest = subprocess.run(PIN + ["sha256sum", target], check=True, capture_output=True, text=True).stdout.split()[0]
                seconds = time.monotonic() - start
                os.unlink(target)
                assert digest == digests[name]
                return seconds, {}

            times = {"engine": [], "bare": [], "curl": []}
            peaks = {"engine": [], "bare": []}
            order = ["engine", "bare", "curl"]
            runners = {"engine": engine, "bare": bare, "curl": curl, "earlier": earlier}
            if compare_exe:
                times["earlier"], peaks["earlier"] = [], []
                order.append("earlier")
            for r in range(rounds):
                for mode in order[r % len(order):] + order[:r % len(order)]:
                    seconds, fields = runners[mode]("large.bin")
                    times[mode].append(seconds)
                    if mode in peaks:
                        peaks[mode].append(int(fields["peak_working_set"]))
                    print("round %d %-6s %7.2f s  %7.1f MB/s%s" % (
                        r + 1, mode, seconds, files["large.bin"] / MiB / seconds,
                        "  (transfer %.2f s, hash %.2f s)  peak working set %.1f MiB" % (
                            float(fields["transfer_seconds"]), seconds - float(fields["transfer_seconds"]),
                            int(fields["peak_working_set"]) / MiB) if fields else ""))
            _, small = engine("small.bin")
            clean()
            network = network_bound(runners, compare_exe)
    finally:
        server.stop()

    med = {mode: statistics.median(values) for mode, values in times.items()}
    best = {mode: min(values) for mode, values in times.items()}
    size = files["large.bin"] / MiB
    print()
    print("file %d MiB from %s on loopback, %d rounds, clients on CPU %s (median / best)" % (
        size, server_kind, rounds, client_cpu))
    for mode, label in (("engine", "engine (download)"), ("bare", "(a) bare WinHTTP + CNG loop"),
                        ("curl", "(b) native curl -o + sha256sum")):
        print("  %-32s %7.2f s %7.1f MB/s  /  %7.2f s %7.1f MB/s" % (
            label, med[mode], size / med[mode], best[mode], size / best[mode]))
    print("  engine / bare loop throughput: %.3f median, %.3f best (goal >= 0.95)" % (
        med["bare"] / med["engine"], best["bare"] / best["engine"]))
    print("  engine / curl + sha256sum throughput: %.3f median, %.3f best" % (
        med["curl"] / med["engine"], best["curl"] / best["engine"]))
    engine_peak, bare_peak = max(peaks["engine"]), max(peaks["bare"])
    print("  peak working set: engine %.1f MiB, bare loop %.1f MiB, difference %.1f MiB (goal <= 16)" % (
        engine_peak / MiB, bare_peak / MiB, (engine_peak - bare_peak) / MiB))
    print("  engine peak with a 128 MiB file: %.1f MiB (with %d MiB: %.1f MiB)" % (
        int(small["peak_working_set"]) / MiB, size, engine_peak / MiB))
    if compare_exe:
        print("  earlier engine: %.2f s median, %.1f MB/s; engine / earlier throughput %.3f; peak %.1f MiB, "
              "engine - earlier %.2f MiB (goal <= 1)" % (
                  med["earlier"], size / med["earlier"], med["earlier"] / med["engine"],
                  max(peaks["earlier"]) / MiB, (engine_peak - max(peaks["earlier"])) / MiB))
    report_network_bound(network)
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF
[ "${NMB_BENCH_TLS:-1}" = "0" ] || tls_throughput
[ "${NMB_BENCH_NSIS:-1}" = "0" ] || NMB_BENCH_BUILD="$build" bash bench/download_nsis.sh
