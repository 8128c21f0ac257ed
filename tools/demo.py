#!/usr/bin/env python3
"""Runs the installer's main job under Wine against the local stand-in services.

Starts the stand-in cloud API, CDN and statistics service on the loopback ports the
Windows build was configured with, serves the stand-in full installer as the build's
installer on the CDN, starts a virtual display when there is none, runs the
installer (named with a campaign key) and prints its run log and what the services
received."""
import glob
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import installer_run  # noqa: E402
import nmbwine  # noqa: E402
from standin_client import Standin  # noqa: E402


def pins():
    """The build's pins as embedded: version, hash and installer path."""
    text = open(os.path.join(ROOT, "config", "pins.dev.txt")).read()
    fields = dict(line.split(" ", 1) for line in text.splitlines() if line.strip())
    return fields["version"], fields["hash"], fields["installer"].split()[0]


def main():
    os.environ.setdefault("NMB_BUILD_DIR", os.path.join(ROOT, "build", "windows"))
    xvfb = None
    if not os.environ.get("DISPLAY"):
        xvfb = subprocess.Popen(["Xvfb", ":97", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = ":97"
    try:
        with Standin.for_installer() as services, nmbwine.Prefix(keep=True) as prefix:
            version, build_hash, installer_path = pins()
            with open(installer_run.built("standin-full-installer.exe"), "rb") as f:
                services.put_file("windows/vanta/%s/%s/%s" % (version, build_hash, installer_path), f.read())
            print("stand-in services on", services.cloud_base, "and", services.delegate_base)
            result = installer_run.run(prefix, "Nimbra-Installer_native_demo01.exe", timeout=3600)
            print("exit code", result.exit_code)
            print("--- run log", result.log_path)
            print(result.log_text)
            print("--- requests the services received")
            for entry in services.requests():
                form = services.form(entry)
                event = form.get("event", "") if isinstance(form, dict) else ""
                print("%-6s %-45s %s" % (entry["method"], entry["path"], event))
            print("Wine prefix kept at", prefix.path)
    finally:
        if xvfb:
            xvfb.terminate()


if __name__ == "__main__":
    main()
