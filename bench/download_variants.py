"""The download engine of several builds side by side: each round runs every build's
`download_bench engine` once, in a rotating order, over the same file from nginx on
loopback; prints per build the median seconds with the range, the largest peak working
set, and the differences to the first build named.
    python3 bench/download_variants.py NAME=EXE [NAME=EXE ...]
NMB_BENCH_MB (default 256), NMB_BENCH_ROUNDS (default 5), NMB_BENCH_CPU as for
bench/download.sh (e.g. "13,14" lets the digest run on a second CPU)."""
import os
import shutil
import statistics
import sys
import tempfile

sys.path[:0] = [os.path.join(os.path.dirname(__file__), "..", "tests", "harness"), os.path.dirname(__file__)]
from bench_clients import MiB, make_file, pin_clients, run_engine, start_server, wine_clients  # noqa: E402


def main():
    builds = [arg.split("=", 1) for arg in sys.argv[1:]]
    size_mb = int(os.environ.get("NMB_BENCH_MB", "256"))
    rounds = int(os.environ.get("NMB_BENCH_ROUNDS", "5"))
    pin, client_cpu = pin_clients()
    work = tempfile.mkdtemp(prefix="nmb-bench-variants-", dir="/var/tmp")
    try:
        cdn = os.path.join(work, "cdn")
        os.makedirs(cdn)
        sha = make_file(os.path.join(cdn, "large.bin"), size_mb * MiB)
        server, base = start_server("nginx", cdn, ["large.bin"])
        seconds = {name: [] for name, _ in builds}
        peaks = {name: [] for name, _ in builds}
        try:
            with wine_clients(pin) as prefix:
                for r in range(rounds):
                    for name, exe in builds[r % len(builds):] + builds[:r % len(builds)]:
                        fields = run_engine(pin, prefix, exe, base + "/large.bin", size_mb * MiB, sha)
                        seconds[name].append(float(fields["seconds"]))
                        peaks[name].append(int(fields["peak_working_set"]))
                        print("round %d %-10s %6.2f s  peak %.2f MiB" % (r + 1, name, seconds[name][-1],
                                                                          peaks[name][-1] / MiB), flush=True)
        finally:
            server.stop()
        first = builds[0][0]
        print()
        print("%d MiB from nginx on loopback, %d rounds, clients on CPU %s" % (size_mb, rounds, client_cpu))
        print("  %-10s %8s %15s %10s %10s %12s" % ("build", "median s", "range s", "peak MiB", "vs " + first,
                                                 "speed vs " + first))
        for name, _ in builds:
            print("  %-10s %8.2f %7.2f-%-7.2f %10.2f %+10.2f %12.3f" % (
                name, statistics.median(seconds[name]), min(seconds[name]), max(seconds[name]),
                max(peaks[name]) / MiB, (max(peaks[name]) - max(peaks[first])) / MiB,
                statistics.median(seconds[first]) / statistics.median(seconds[name])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
