#!/usr/bin/env python3
"""Runs the installer's main job under Wine against the local stand-in services.

Starts the stand-in cloud API, CDN and statistics service on the loopback ports the
Windows build was configured with, serves a test image bundle and the stand-in full
installer as the build's files, and runs the installer (named with a campaign key).

    python3 tools/demo.py            the window on your display; you click through it
                                     (on a virtual display, driven by itself, when there
                                     is no DISPLAY)
    python3 tools/demo.py --auto     always driven by itself on a virtual display

A driven run clicks "Agree and Install", waits through Checking and Downloading to the
hand-off and saves a screenshot of each stage into a folder it prints. Every run ends
with the installer's exit code, its run log and the requests the services received.
"""
import argparse
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import installer_run  # noqa: E402
import installer_ui  # noqa: E402
import nmbwine  # noqa: E402
from display import Display  # noqa: E402
from standin_client import Standin  # noqa: E402


def drive(run, display, folder):
    """Clicks through the install and saves a screenshot of each stage."""
    main = run.main()

    def shot(name):
        path = os.path.join(folder, name + ".png")
        installer_ui.crop(display.screenshot(path), main.geometry(), path)
        print("  screenshot", path)

    shot("1-start")
    run.click(main, installer_ui.AGREE)
    time.sleep(0.4)
    shot("2-checking")
    installer_ui.wait_event(run.services, "mi_download_started", timeout=120)
    time.sleep(1.5)
    shot("3-downloading")
    time.sleep(6)  # past the first estimate of the time left
    shot("4-downloading-later")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--auto", action="store_true", help="drive the install on a virtual display")
    args = parser.parse_args()
    os.environ.setdefault("NMB_BUILD_DIR", os.path.join(ROOT, "build", "windows"))
    auto = args.auto or not os.environ.get("DISPLAY")

    display = Display(compositor=True).start() if auto else None
    try:
        with Standin.for_installer() as services, nmbwine.Prefix(keep=True) as prefix:
            installer_ui.serve_build(services, image_size=12_000_000, chunk=65536, interval=0.05)
            print("stand-in services on", services.cloud_base, "and", services.delegate_base)
            env = {"NMB_STANDIN_RECORD": "C:\\full-installer-command-line.txt"}
            if display:
                run = installer_ui.WindowRun(prefix, display, "Nimbra-Installer_native_demo01.exe", env).start()
                run.services = services
                folder = tempfile.mkdtemp(prefix="nmb-demo-")
                print("driving the install on a virtual display; screenshots in", folder)
                try:
                    drive(run, display, folder)
                    result = run.result(timeout=600)
                finally:
                    run.kill()
            else:
                print("the installer window opens on", os.environ["DISPLAY"], "- click through it")
                result = installer_run.run(prefix, "Nimbra-Installer_native_demo01.exe", env=env, timeout=3600)
            print("exit code", result.exit_code)
            print("--- run log", result.log_path)
            print(result.log_text)
            record = os.path.join(prefix.drive_c, "full-installer-command-line.txt")
            if os.path.exists(record):
                with open(record, encoding="utf-8") as f:
                    print("--- the full installer was started with\n" + f.read())
            print("--- requests the services received")
            for entry in services.requests():
                form = services.form(entry)
                event = form.get("event", "") if isinstance(form, dict) else ""
                print("%-6s %-45s %s" % (entry["method"], entry["path"], event))
            print("Wine prefix kept at", prefix.path)
            return 0 if result.exit_code == 0 else 1
    finally:
        if display:
            display.stop()


if __name__ == "__main__":
    sys.exit(main())
