"""Wine prefixes for tests: one booted template per machine, a fresh copy per test group.

Used as a module by the end-to-end tests and as a command (`nmbwine.py run EXE ARGS...`)
by ctest, which runs every Windows test program through it.
"""
import contextlib
import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import winfonts

CACHE = os.environ.get("NMB_WINE_CACHE", "/tmp/nmb-wine")


def wine_loader():
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.path.exists(candidate):
            return candidate
    raise RuntimeError("wine64 is not installed")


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
            recorded = open(stamp).read().strip() if os.path.exists(stamp) else ""
            if recorded != _registry_digest(path):
                # Renamed, not removed: runs that are using it keep their hard links.
                os.rename(path, tempfile.mkdtemp(dir=CACHE, prefix="stale-") + "/prefix")
        if not os.path.isdir(path):
            work = tempfile.mkdtemp(dir=CACHE, prefix="boot-")
            env = base_env(work)
            subprocess.run([wine_loader(), "wineboot", "-i"], env=env, capture_output=True, timeout=300)
            winfonts.apply(lambda args: subprocess.run([wine_loader()] + args, env=env, capture_output=True,
                                                       check=True, timeout=120), work)
            subprocess.run([wineserver(), "-w"], env=env, timeout=300)
            with open(stamp, "w") as f:
                f.write(_registry_digest(work) + "\n")
            os.rename(work, path)
    return path


class Prefix:
    """A fresh copy of the template: hard links for the read-only system files, real
    copies of the registry files that Wine rewrites."""

    def __init__(self, keep=False):
        self.keep = keep or bool(os.environ.get("NMB_KEEP_PREFIX"))
        tpl = template()
        parent = tempfile.mkdtemp(dir=CACHE, prefix="run-")
        self.path = os.path.join(parent, "prefix")
        subprocess.run(["cp", "-al", tpl, self.path], check=True)
        for name in os.listdir(self.path):
            if name.endswith(".reg"):
                target = os.path.join(self.path, name)
                data = open(target, "rb").read()
                os.unlink(target)
                open(target, "wb").write(data)
        self.user = os.environ.get("USER") or "root"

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
        return subprocess.run([wine_loader()] + list(args), env=self.env(extra_env), timeout=timeout, **kw)

    def import_reg(self, text):
        """Imports a .reg text (REGEDIT4 header added) into the prefix's registry."""
        fd, name = tempfile.mkstemp(suffix=".reg", dir=self.drive_c)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("REGEDIT4\n\n" + text + "\n")
        try:
            self.wine(["regedit", "/S", "C:\\" + os.path.basename(name)], capture_output=True)
            subprocess.run([wineserver(), "-w"], env=self.env(), timeout=120)
        finally:
            os.unlink(name)

    def stop(self):
        subprocess.run([wineserver(), "-k"], env=self.env(), capture_output=True)
        subprocess.run([wineserver(), "-w"], env=self.env(), capture_output=True)

    def close(self):
        self.stop()
        if not self.keep:
            shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def signed_exit(code):
    """Wine hands back the low 8 bits of the Windows exit code; -1 arrives as 255."""
    return code - 256 if code > 127 else code


def main(argv):
    if len(argv) >= 2 and argv[0] == "run":
        with Prefix() as prefix:
            result = prefix.wine(argv[1:], timeout=3600)
            return result.returncode
    if argv[:1] == ["template"]:
        print(template())
        return 0
    print("usage: nmbwine.py run EXE [ARGS...] | template", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
