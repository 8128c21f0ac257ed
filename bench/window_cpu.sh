#!/usr/bin/env bash
# CPU time of the whole process while downloading a large image bundle (1 GiB by
# default) with the installer window open (progress every 200 ms, a repaint each)
# against the same download without a window, side by side in one run. With the
# window: the real window layer (tests/win/window_driver) on a virtual display, its
# Start screen clicked. Without: one pipeline worker (tests/win/pipeline_win's
# driver). Both hash, verify and hand off to the stand-in full installer; the CDN is
# nginx on loopback, the cloud lookup the stand-in on the build's port.
# Environment: NMB_BENCH_MB (default 1024), NMB_BENCH_ROUNDS (default 2), NMB_BENCH_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NMB_BENCH_BUILD:-build/windows}
[ -f "$build/build.ninja" ] || cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target window_driver pipeline_driver standin_full_installer >/dev/null
# The stand-in listens where the build's endpoints point.
port=$(sed -n 's/^NMB_STANDIN_PORT:STRING=//p' "$build/CMakeCache.txt")
NMB_STANDIN_PORT="${port:-18480}" NMB_BUILD_DIR="$build" PYTHONPATH=tests/harness exec python3 - "${NMB_BENCH_MB:-1024}" "${NMB_BENCH_ROUNDS:-2}" <<'PY'
import glob, hashlib, os, shutil, statistics, subprocess, sys, tempfile, time
import installer_run, installer_ui, nmbwine
from display import Display
from nginx import Nginx
from standin_client import Standin

size_mb, rounds = int(sys.argv[1]), int(sys.argv[2])
build = installer_ui.Build()
cdn = tempfile.mkdtemp(prefix="nmb-bench-cdn-")
try:
    image_path = os.path.join(cdn, build.image)
    os.makedirs(os.path.dirname(image_path), exist_ok=True)
    md5 = hashlib.md5()
    with open(image_path, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(size_mb):
            chunk = block[i % 251:] + block[:i % 251]
            md5.update(chunk)
            f.write(chunk)
    with open(os.path.join(cdn, build.metadata), "w") as f:
        f.write('{\n  "Baklava64": "%s"\n}\n' % md5.hexdigest().upper())
    installer = os.path.join(cdn, build.installer)
    os.makedirs(os.path.dirname(installer), exist_ok=True)
    shutil.copy(installer_run.built("standin-full-installer.exe"), installer)

    with Nginx(cdn) as server, Standin.for_installer() as services, Display() as display, \
            nmbwine.Prefix() as prefix:
        services.settings(cdn_base_path=server.base)
        pins = installer_ui.write_pins(prefix)
        data = "C:\\ProgramData\\Nimbra_vanta"
        env = prefix.env(display.env({"NMB_STANDIN_RECORD": "C:\\record.txt"}))

        ticks = os.sysconf("SC_CLK_TCK")

        def thread_cpu(pid, seen):
            """Adds each live thread's CPU seconds so far to `seen` (thread id -> s)."""
            for stat in glob.glob("/proc/%d/task/*/stat" % pid):
                try:
                    fields = open(stat).read().rsplit(")", 1)[1].split()
                except (OSError, IndexError):
                    continue
                seen[int(stat.split("/")[4])] = (int(fields[11]) + int(fields[12])) / ticks

        last_threads = {}

        def cpu_of(process, timeout=3600):
            """CPU seconds of the process once it has ended; one that does not end in
            `timeout` seconds is killed and ends the bench. Its threads' CPU as last
            seen goes to `last_threads`."""
            deadline = time.monotonic() + timeout
            last_threads.clear()
            while True:
                thread_cpu(process.pid, last_threads)
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                if pid:
                    process.returncode = os.waitstatus_to_exitcode(status)
                    return usage.ru_utime + usage.ru_stime
                if time.monotonic() > deadline:
                    process.kill()
                    process.wait()
                    sys.exit("%s did not end in %d s" % (process.args[1], timeout))
                time.sleep(0.1)

        def without_window():
            exe = installer_run.place(prefix, os.path.join(installer_run.build_dir(), "tests", "win", "pipeline_win",
                                                           "pipeline_driver.exe"), "pipeline_driver.exe")
            p = subprocess.Popen([nmbwine.wine_loader(), exe, "--pins", pins, "--data-folder", data,
                                  "--cloud", services.cloud_base, "--delegate", services.delegate_base,
                                  "--cdn", server.base], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            began = time.time()
            cpu = cpu_of(p)
            return cpu, time.time() - began, p.returncode

        def with_window():
            exe = installer_run.place(prefix, installer_ui.window_driver(), "window_driver.exe")
            p = subprocess.Popen([nmbwine.wine_loader(), exe, "--pins", pins], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            began = time.time()
            main = display.wait_window(installer_ui.MAIN_TITLE, 60)
            display.click(main, *installer_ui.AGREE)
            cpu = cpu_of(p)
            return cpu, time.time() - began, p.returncode

        results = {"without window": [], "with window": []}
        for _ in range(rounds):
            for name, run in (("without window", without_window), ("with window", with_window)):
                cpu, wall, code = run()
                if code != 0:
                    sys.exit("%s ended with %d" % (name, code))
                results[name].append((cpu, wall))
                # Per thread in start order (the window thread first, then the worker,
                # progress and digest threads); what ended before a sample is "unseen".
                listed = [last_threads[t] for t in sorted(last_threads) if last_threads[t] >= 0.01]
                print("%-15s CPU %6.2f s; threads %s s, unseen %.2f s" % (
                    name, cpu, " ".join("%.2f" % t for t in listed), cpu - sum(last_threads.values())))
        for name, values in results.items():
            print("%-15s CPU median %6.2f s  (wall %s)" % (name, statistics.median(v[0] for v in values),
                                                          ", ".join("%.1f s" % v[1] for v in values)))
        ratio = statistics.median(v[0] for v in results["with window"]) / \
            statistics.median(v[0] for v in results["without window"])
        print("CPU with the window / without: %.3f (%+.1f %%, goal at most +10 %%) for %d MiB"
              % (ratio, (ratio - 1) * 100, size_mb))
finally:
    shutil.rmtree(cdn, ignore_errors=True)
PY
