#!/usr/bin/env python3
"""Runs the installer's main job under Wine against the local stand-in services."""
import glob
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import nmbwine  # noqa: E402


def main():
    build = os.path.join(ROOT, "build", "windows")
    xvfb = None
    if not os.environ.get("DISPLAY"):
        xvfb = subprocess.Popen(["Xvfb", ":97", "-screen", "0", "1280x800x24"], stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = ":97"
    try:
        with nmbwine.Prefix(keep=True) as prefix:
            exe = os.path.join(prefix.drive_c, "Nimbra-Installer_native_demo01.exe")
            shutil.copy(os.path.join(build, "Nimbra-Installer.exe"), exe)
            result = prefix.wine([exe], timeout=3600)
            print("exit code", nmbwine.signed_exit(result.returncode))
            for log in sorted(glob.glob(os.path.join(prefix.local_appdata, "Nimbra_vanta", "logs", "*.log"))):
                print("---", log)
                print(open(log, encoding="utf-8", errors="replace").read())
            print("Wine prefix kept at", prefix.path)
    finally:
        if xvfb:
            xvfb.terminate()


if __name__ == "__main__":
    main()
