"""Wine prefixes for tests: one booted template per machine, a fresh copy per test group.

Used as a module by the end-to-end tests and as a command (`nmbwine.py run EXE ARGS...`)
by ctest, which runs every Windows test program through it.
"""
import atexit
import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import winfonts

CACHE = os.environ.get("NMB_WINE_CACHE", "/tmp/nmb-wine")


def wine_loader():
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.path.exists(candidate):
            return candidate
    raise RuntimeError("wine64 is not installed")


def wine_command(args):
    """The command that runs a Windows program under Wine. A bare name (cmd, reg,
    regedit, wineboot...) is one of Wine's own programs and is given by its full path:
    named alone, the loader starts it through start.exe and ShellExecuteEx, which now
    and then fails on a busy machine ("ShellExecuteEx failed: Internal error")."""
    program, rest = args[0], list(args[1:])
    if not any(c in program for c in "\\/.:"):
        program = ("C:\\windows\\" if program == "regedit" else "C:\\windows\\system32\\") + program + ".exe"
    return [wine_loader(), program] + rest


def wineserver():
    for candidate in ("/usr/lib/wine/wineserver", shutil.which("wineserver")):
        if candidate and os.path.exists(candidate):
            return candidate
    raise RuntimeError("wineserver is not installed")


def base_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    # Tests choose the display language themselves; never inherit one.
    env.pop("NMB_HOST_LOCALE", None)
    return env


def prefix_processes(path):
    """Process ids of everything Wine runs for the prefix at `path`: its programs, the
    background ones they start (services.exe, explorer.exe, winedevice.exe, ...) and its
    wineserver. They all carry the prefix in their environment."""
    marker = b"WINEPREFIX=" + os.fsencode(path)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if marker in environment and not _ended(int(entry)):
            found.append(int(entry))
    return found


def _ended(pid):
    """Whether the process is gone or only waits to be reaped."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] in (b"Z", b"X")
    except (OSError, IndexError):
        return True


def _wait_ended(pids, timeout):
    """Waits until every process of `pids` has ended; gives those still running."""
    deadline = time.monotonic() + timeout
    while True:
        running = [pid for pid in pids if not _ended(pid)]
        if not running or time.monotonic() > deadline:
            return running
        time.sleep(0.1)


def end_processes(path, timeout=120):
    """Ends every process of the prefix, by process id: the wineserver is asked first (it
    ends its programs and saves the registry as it exits), whatever is left after
    `timeout` seconds is killed."""
    env = base_env(path)
    pids = prefix_processes(path)
    if not pids:
        return
    try:
        subprocess.run([wineserver(), "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        pass
    left = _wait_ended(pids + prefix_processes(path), timeout)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    left = _wait_ended(left, 30)
    if left:
        raise RuntimeError("processes of the prefix %s did not end: %s" % (path, left))


def run_captured(args, timeout=None, capture_output=False, text=False, check=False, **kw):
    """subprocess.run for Wine programs: what is to be captured goes through temporary
    files instead of pipes. The background processes a Wine program starts inherit its
    standard error; a pipe held by them would keep the caller waiting until they end."""
    files = {}
    if capture_output:
        kw["stdout"] = kw["stderr"] = subprocess.PIPE
    for stream in ("stdout", "stderr"):
        if kw.get(stream) is subprocess.PIPE:
            files[stream] = kw[stream] = tempfile.TemporaryFile()
    kw.setdefault("stdin", subprocess.DEVNULL)
    try:
        completed = subprocess.run(args, timeout=timeout, **kw)
        for stream, f in files.items():
            f.seek(0)
            data = f.read()
            setattr(completed, stream, data.decode("utf-8", "replace") if text else data)
    finally:
        for f in files.values():
            f.close()
    if check:
        completed.check_returncode()
    return completed


class CapturedProcess(subprocess.Popen):
    """A started program whose standard output and error go to temporary files instead
    of pipes (see run_captured); communicate() waits for the program's end and gives
    (output, errors) as text. Without `separate_errors` both go to the output and
    errors is ""."""

    def __init__(self, args, separate_errors=False, **kw):
        self._files = [tempfile.TemporaryFile()] + ([tempfile.TemporaryFile()] if separate_errors else [])
        self._texts = None
        super().__init__(args, stdin=subprocess.DEVNULL, stdout=self._files[0],
                         stderr=self._files[-1] if separate_errors else subprocess.STDOUT, **kw)

    @staticmethod
    def _read(f):
        with open(f.fileno(), "rb", closefd=False) as reader:
            reader.seek(0)
            return reader.read().decode("utf-8", "replace")

    def output_so_far(self):
        """What the program wrote to its output until now (while it runs)."""
        return self._texts[0] if self._texts is not None else self._read(self._files[0])

    def communicate(self, input=None, timeout=None):
        self.wait(timeout)
        if self._texts is None:
            texts = [self._read(f) for f in self._files]
            self._texts = (texts[0], texts[1] if len(texts) > 1 else "")
            self._close()
        return self._texts

    def _close(self):
        for f in self._files:
            f.close()

    def __del__(self):
        self._close()
        super().__del__()


def _registry_digest(prefix):
    """A digest of the prefix's registry files, to notice a template that a run changed."""
    digest = hashlib.sha256()
    for name in sorted(os.listdir(prefix)):
        if name.endswith(".reg"):
            with open(os.path.join(prefix, name), "rb") as f:
                digest.update(name.encode() + b"\0" + f.read())
    return digest.hexdigest()


def template():
    """The booted template prefix, made once (about 10 s) and shared by all runs. It is
    made again when its registry no longer matches what it was booted with. Its name
    carries a digest of what is set up in it (the fonts), so that worktrees whose setups
    differ keep templates of their own instead of remaking one shared template in turn."""
    os.makedirs(CACHE, exist_ok=True)
    version = subprocess.run([wine_loader(), "--version"], capture_output=True, text=True).stdout.strip()
    setup = hashlib.sha256(winfonts.SETUP.encode()).hexdigest()[:12]
    path = os.path.join(CACHE, "template-" + (version.replace(" ", "_") or "wine") + "-" + setup)
    stamp = path + ".sha256"
    with open(os.path.join(CACHE, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.isdir(path):
            recorded = ""
            if os.path.exists(stamp):
                with open(stamp) as f:
                    recorded = f.read().strip()
            if recorded != _registry_digest(path):
                # Renamed, not removed: runs that are using it keep their hard links.
                os.rename(path, tempfile.mkdtemp(dir=CACHE, prefix="stale-") + "/prefix")
        if not os.path.isdir(path):
            work = tempfile.mkdtemp(dir=CACHE, prefix="boot-")
            env = base_env(work)
            try:
                run_captured(wine_command(["wineboot", "-i"]), env=env, capture_output=True, timeout=300)
                winfonts.apply(lambda args: run_captured(wine_command(args), env=env, capture_output=True,
                                                         check=True, timeout=120), work)
                subprocess.run([wineserver(), "-w"], env=env, stdin=subprocess.DEVNULL, timeout=300)
            finally:
                end_processes(work)
            with open(stamp, "w") as f:
                f.write(_registry_digest(work) + "\n")
            os.rename(work, path)
    return path


_open_prefixes = set()


@atexit.register
def _end_open_prefixes():
    """A test group that ends without closing a prefix leaves nothing of Wine running."""
    for path in list(_open_prefixes):
        end_processes(path, timeout=30)


class Prefix:
    """A fresh copy of the template: hard links for the read-only system files, real
    copies of the registry files that Wine rewrites."""

    def __init__(self, keep=False):
        self.keep = keep or bool(os.environ.get("NMB_KEEP_PREFIX"))
        tpl = template()
        parent = tempfile.mkdtemp(dir=CACHE, prefix="run-")
        self.path = os.path.join(parent, "prefix")
        subprocess.run(["cp", "-al", tpl, self.path], check=True)
        _open_prefixes.add(self.path)
        for name in os.listdir(self.path):
            if name.endswith(".reg"):
                target = os.path.join(self.path, name)
                with open(target, "rb") as f:
                    data = f.read()
                os.unlink(target)
                with open(target, "wb") as f:
                    f.write(data)
        self.user = os.environ.get("USER") or "root"
        self.desktops = set()  # displays on which the prefix's desktop is up (installer_run)

    # Paths inside the prefix.
    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def unix_path(self, windows_path):
        """C:\\a\\b -> <prefix>/drive_c/a/b"""
        assert windows_path[1:3] == ":\\", windows_path
        rest = windows_path[3:].replace("\\", "/")
        return os.path.join(self.path, "dosdevices", windows_path[0].lower() + ":", rest)

    @property
    def local_appdata(self):
        return os.path.join(self.drive_c, "users", self.user, "AppData", "Local")

    def env(self, extra=None):
        env = base_env(self.path)
        if extra:
            env.update(extra)
        return env

    def wine(self, args, extra_env=None, timeout=120, **kw):
        """Runs a Wine program to its end (subprocess.run's arguments; captured output
        goes through files, see run_captured)."""
        return run_captured(wine_command(args), env=self.env(extra_env), timeout=timeout, **kw)

    def import_reg(self, text):
        """Imports a .reg text (REGEDIT4 header added) into the prefix's registry."""
        fd, name = tempfile.mkstemp(suffix=".reg", dir=self.drive_c)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("REGEDIT4\n\n" + text + "\n")
        try:
            self.wine(["regedit", "/S", "C:\\" + os.path.basename(name)], capture_output=True)
            subprocess.run([wineserver(), "-w"], env=self.env(), stdin=subprocess.DEVNULL, timeout=120)
        finally:
            os.unlink(name)

    def stop(self):
        """Ends the prefix's programs, its background processes and its wineserver."""
        end_processes(self.path)

    def close(self):
        self.stop()
        _open_prefixes.discard(self.path)
        if not self.keep:
            shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def signed_exit(code):
    """Wine hands back the low 8 bits of the Windows exit code; -1 arrives as 255."""
    return code - 256 if code > 127 else code


def run_relayed(args, env, folder, timeout):
    """Runs a program with its output going to a file in `folder`, copied to this
    process's standard output as it grows, so that no background process of Wine holds
    the pipe of whoever runs this. Gives the exit code."""
    path = os.path.join(folder, "output.txt")
    with open(path, "wb") as out, open(path, "rb") as relay:
        process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while True:
            ended = process.poll() is not None
            data = relay.read()
            if data:
                sys.stdout.buffer.write(data)
                sys.stdout.buffer.flush()
            if ended:
                return process.returncode
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                print("\n%s did not end in %ss" % (args[1], timeout), flush=True)
                return 1
            time.sleep(0.2)


def main(argv):
    if len(argv) >= 2 and argv[0] == "run":
        with Prefix() as prefix:
            return run_relayed([wine_loader()] + argv[1:], prefix.env(), os.path.dirname(prefix.path), 3600)
    if argv[:1] == ["template"]:
        print(template())
        return 0
    print("usage: nmbwine.py run EXE [ARGS...] | template", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
