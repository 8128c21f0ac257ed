"""What the download benchmarks share: the clients' CPUs, the served random file, and
the Wine prefix with its own persistent wineserver on those CPUs.

Under Wine every socket read is a round trip to the wineserver; with the program and
its wineserver on different CPUs the scheduler's wake-up latency dominates and varies
tenfold with the machine's load. So the clients (the Wine program with its own
wineserver, native tools) run pinned to NMB_BENCH_CPU (one CPU or a list such as
"13,14"; by default the last one this process may use), and the servers on the others.
"""
import contextlib
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

import nmbwine

MiB = 1 << 20


def pin_clients(default_count=1):
    """Moves this process (and so the servers it starts) off the clients' CPUs; gives
    the taskset prefix for client commands and the CPU list as text. Without
    NMB_BENCH_CPU the clients get the last `default_count` CPUs."""
    cpus = sorted(os.sched_getaffinity(0))
    named = os.environ.get("NMB_BENCH_CPU")
    client_cpus = [int(c) for c in named.split(",")] if named else cpus[-default_count:]
    client_cpu = ",".join(str(c) for c in client_cpus)
    os.sched_setaffinity(0, [c for c in cpus if c not in client_cpus] or cpus)
    return ["taskset", "-c", client_cpu], client_cpu


def make_file(path, size):
    """A file of `size` random bytes; gives its SHA-256 in hex."""
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            piece = os.urandom(min(left, 16 * MiB))
            digest.update(piece)
            f.write(piece)
            left -= len(piece)
    return digest.hexdigest()


@contextlib.contextmanager
def wine_clients(pin):
    """A new Wine prefix whose wineserver runs for the whole block on the clients' CPUs."""
    prefix = nmbwine.Prefix()
    wineserver = subprocess.Popen(pin + [nmbwine.wineserver(), "-f", "-p"], env=prefix.env(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    try:
        yield prefix
    finally:
        prefix.close()
        wineserver.wait(30)


def start_server(kind, folder, names):
    """nginx serving `folder`, or the stand-in serving the files `names` of it (hard
    links into its CDN folder); gives the server and the base URL of those files."""
    if kind == "nginx":
        from nginx import Nginx
        server = Nginx(folder).start()
        return server, server.base
    from standin_client import Standin
    server = Standin().start()
    for name in names:
        os.link(os.path.join(folder, name), os.path.join(server.cdn_root, name))
    return server, server.cdn_base


def run_engine(pin, prefix, exe, url, size, sha):
    """`download_bench engine` of `exe` for `url` into C:\\bench\\large.bin of the prefix
    (emptied first); gives the fields of its result line, or exits with its output."""
    shutil.rmtree(os.path.join(prefix.drive_c, "bench"), ignore_errors=True)
    # Output through a file: Wine's helper processes would hold a pipe open.
    with tempfile.TemporaryFile("w+") as output:
        code = subprocess.run(pin + [nmbwine.wine_loader(), exe, "engine", url, "C:\\bench\\large.bin", str(size), sha],
                              env=prefix.env(), stdout=output, stderr=subprocess.STDOUT, timeout=3600).returncode
        output.seek(0)
        text = output.read()
    if code != 0:
        sys.exit("download_bench engine %s failed: %s" % (url, text))
    line = [l for l in text.splitlines() if l.startswith("engine seconds=")][0]
    return dict(item.split("=", 1) for item in line.split()[1:])
