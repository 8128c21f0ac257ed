"""A private X display for a test group, and running the installer to its end on it.

    with Display() as display:
        code = display.run_to_end(subprocess.Popen([...], env=display.env(env)))

A run that shows a window waits for its user; run_to_end() closes what is still
open after a grace time (alt+F4 on each visible window), so a test works whether
the program stops by itself or shows its window.
"""
import os
import subprocess
import time


class Display:
    def __init__(self):
        self.process = None
        self.number = None

    def start(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                         "-nolisten", "tcp"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.number = f.readline().strip()
        if not self.number:
            raise RuntimeError("Xvfb did not start")
        return self

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=30)
            self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self, env):
        env = dict(env)
        env["DISPLAY"] = ":" + self.number
        env.pop("XAUTHORITY", None)
        return env

    def close_windows(self):
        env = self.env(os.environ)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                               capture_output=True, text=True, timeout=30).stdout.split()
        for window in found:
            subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "alt+F4"], env=env,
                           capture_output=True, timeout=30)
        return found

    def run_to_end(self, process, grace=30, timeout=60, kill_all=None):
        """Waits for the process; closes its windows when it is still running after
        `grace` seconds. Returns what communicate() gives. A process that does not
        end even then is killed, and `kill_all` (e.g. the prefix's stop) ends the
        Wine processes that still hold its output open."""
        try:
            return process.communicate(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.close_windows()
            try:
                return process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                continue
        process.kill()
        if kill_all:
            kill_all()
        return process.communicate()
