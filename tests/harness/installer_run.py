"""Runs the real installer under Wine with a chosen file name, environment and
registry state, and hands back its exit code and its run log."""
import dataclasses
import glob
import os
import re
import shutil

import nmbwine

LINE = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d) (.*)$")


def build_dir():
    return os.environ.get("NMB_BUILD_DIR") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "windows")


def built(name):
    """Path of a program of the Windows build (e.g. "Nimbra-Installer.exe")."""
    for candidate in (os.path.join(build_dir(), name), os.path.join(build_dir(), "tests", name)):
        if os.path.exists(candidate):
            return candidate
    raise FileNotFoundError(name)


@dataclasses.dataclass
class RunResult:
    exit_code: int
    log_path: str  # Unix path of the run log, or None
    log_text: str
    stdout: str = ""

    def assert_ends_with(self, test, *messages):
        """The given messages appear in this order and the last one ends the log;
        lines of the statistics sender may stand between them."""
        at = -1
        for message in messages:
            test.assertIn(message, self.messages[at + 1:], self.log_text)
            at = self.messages.index(message, at + 1)
        test.assertEqual(at, len(self.messages) - 1, self.log_text)

    @property
    def messages(self):
        """The log's messages without time stamps (continuation lines kept as they are)."""
        out = []
        for line in self.log_text.split("\n"):
            m = LINE.match(line)
            if m:
                out.append(m.group(5))
            elif out and line:
                out[-1] += "\n" + line
        return out


def logs_folder(prefix):
    return os.path.join(prefix.local_appdata, "Nimbra_vanta", "logs")


def place(prefix, source, file_name, folder="C:\\"):
    """Copies a program into the prefix under a chosen file name; returns its Windows path."""
    target_dir = prefix.unix_path(folder)
    os.makedirs(target_dir, exist_ok=True)
    shutil.copy(source, os.path.join(target_dir, file_name))
    return folder.rstrip("\\") + "\\" + file_name


def ensure_desktop(prefix, env):
    """Brings up the prefix's desktop on the display of `env` (once per display): under
    Wine the first window of a prefix waits only 10 s for explorer.exe, which a loaded
    machine does not always start in time (tests/tools/desktop_ready.cpp)."""
    display = (env or {}).get("DISPLAY")
    if not display or display in prefix.desktops:
        return
    tool = place(prefix, built("desktop_ready.exe"), "desktop_ready.exe")
    result = prefix.wine([tool, "150"], extra_env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise RuntimeError("the prefix's desktop did not come up on %s: %s" % (display, result.stdout[-2000:]))
    prefix.desktops.add(display)


def start(prefix, file_name="Nimbra-Installer.exe", env=None, exe=None, args=()):
    """Starts the installer (or another program, with arguments) without waiting; returns the Popen.
    With a display in `env`, the prefix's desktop is up on it first (ensure_desktop)."""
    ensure_desktop(prefix, env)
    win_path = place(prefix, exe or built("Nimbra-Installer.exe"), file_name)
    return nmbwine.CapturedProcess([nmbwine.wine_loader(), win_path] + list(args), env=prefix.env(env))


def run(prefix, file_name="Nimbra-Installer.exe", env=None, exe=None, timeout=300):
    """Runs the installer to its end and returns its exit code and the new run log."""
    before = set(glob.glob(os.path.join(logs_folder(prefix), "*.log")))
    process = start(prefix, file_name, env, exe)
    stdout, _ = process.communicate(timeout=timeout)
    after = sorted(set(glob.glob(os.path.join(logs_folder(prefix), "*.log"))) - before)
    log_path = after[-1] if after else None
    text = ""
    if log_path:
        with open(log_path, encoding="utf-8") as f:
            text = f.read()
    return RunResult(nmbwine.signed_exit(process.returncode), log_path, text, stdout)
