"""A DLL planted beside the installer is not loaded.

The installer is started from a folder that holds, under the name of every DLL
the program loads that is not a known DLL, a copy of a marker DLL whose DllMain
writes a file; WINEDLLOVERRIDES makes Wine prefer a DLL found there. No marker
may appear, and the run must go on as usual. A control program that imports
version.dll directly does load the planted copy, so the test can fail."""
import os
import re
import shutil
import unittest

import installer_run
import installer_ui
import nmbwine
from display import Display
from standin_client import Standin
from test_pe import KNOWN_DLLS, PeImage

FOLDER = "C:\\Users\\Public\\Downloads"
MARKERS = "C:\\markers"
LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(.*)" at \w+: \w+$')


def own_delay_loaded():
    """The DLLs the program delay-loads itself (the list in cmake/DelayLoad.cmake)."""
    source = os.environ.get("NMB_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    with open(os.path.join(source, "cmake", "DelayLoad.cmake"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"set\(NMB_DELAY_LOADED\n(.*?)\n\)", text, re.S).group(1)
    return {line.split("#")[0].strip().lower() + ".dll" for line in block.splitlines()
            if line.split("#")[0].strip()}


class PlantedDllTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = nmbwine.Prefix()
        cls.display = Display().start()
        cls.folder = cls.prefix.unix_path(FOLDER)
        cls.markers = cls.prefix.unix_path(MARKERS)
        os.makedirs(cls.markers, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        cls.prefix.close()

    def setUp(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        for name in os.listdir(self.markers):
            os.unlink(os.path.join(self.markers, name))

    def run_program(self, exe, env):
        path = installer_run.place(self.prefix, installer_run.built(exe), exe, FOLDER)
        process = nmbwine.CapturedProcess([nmbwine.wine_loader(), path], env=self.display.env(self.prefix.env(env)),
                                          separate_errors=True)
        stdout, stderr = self.display.run_to_end(process, lambda: installer_ui.close_shown(self.display),
                                                  kill_all=self.prefix.stop)
        return nmbwine.signed_exit(process.returncode), stdout, stderr

    def loads(self, stderr):
        """The DLLs the installer's own process loaded, as (name, path) in load order."""
        pid, out = None, []
        for line in stderr.splitlines():
            m = LOADED.match(line)
            if not m:
                continue
            path = m.group(2).replace("\\\\", "\\").lower()
            if path.endswith("nimbra-installer.exe"):
                pid = m.group(1)
            elif m.group(1) == pid and path.endswith(".dll"):
                out.append((path.rsplit("\\", 1)[-1], path))
        return out

    def import_closure(self, start):
        """`start` with everything Wine's loader brings in through import tables
        (Wine's builtins are real PE files in system32)."""
        system32 = self.prefix.unix_path("C:\\windows\\system32")
        todo, seen = list(start), set()
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            path = os.path.join(system32, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    todo.extend(n.lower() for n in PeImage(f.read()).imported_dlls())
        return seen

    def wine_private_loads(self, loaded):
        """DLLs that Wine's own builtins load through their private delay-load
        helper (winhttp's crypt32 and secur32, for example). That helper searches
        the program's folder whatever SetDefaultDllDirectories said; Windows's
        own DLLs limit their dependent loads to System32."""
        system32 = self.prefix.unix_path("C:\\windows\\system32")
        found = set()
        for name in loaded:
            path = os.path.join(system32, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                found.update(m.group(1).decode().lower() + ".dll"
                             for m in re.finditer(rb"__wine_delay_load_(\w+?)\0", data))
        return found

    def machine_id(self):
        """The machine id the run stored in the prefix's registry."""
        out = self.prefix.wine(["reg", "query", "HKLM\\Software\\NimbraInstaller_vanta", "/v", "MachineID"],
                               capture_output=True, text=True).stdout
        found = re.search(r"MachineID\s+REG_SZ\s+(\S+)", out)
        self.assertTrue(found, out)
        return found.group(1)

    def markers_written(self):
        return sorted(name.lower() for name in os.listdir(self.markers))

    def plant(self, names):
        marker_dll = installer_run.built("planted-marker.dll")
        for name in names:
            shutil.copy(marker_dll, os.path.join(self.folder, name))
        overrides = ",".join(sorted(name[:-4] for name in names))
        return {"NMB_PLANTED_MARKER": MARKERS, "WINEDLLOVERRIDES": overrides + "=n,b;mscoree,mshtml="}

    def test_no_planted_dll_is_loaded_and_the_run_goes_on(self):
        trace = {"WINEDEBUG": "+pid,+loaddll"}
        _, _, stderr = self.run_program("Nimbra-Installer.exe", trace)
        loaded = {name for name, _ in self.loads(stderr)}
        # Before the program's first line Wine's loader brings in the import
        # table's closure. On Windows that closure stays inside the known DLLs;
        # Wine's builtins import a few others (its user32 imports version.dll),
        # which no program can keep out, so those are not planted.
        own_imports = [n.lower() for n in
                       PeImage(open(installer_run.built("Nimbra-Installer.exe"), "rb").read()).imported_dlls()]
        at_start = self.import_closure(own_imports)
        wine_private = self.wine_private_loads(loaded)
        # What those private loads import in turn is resolved through the
        # program's folder as well (Wine's gdiplus delay-loads windowscodecs,
        # which imports propsys). A planted copy there breaks Wine's own DLLs,
        # not ours, so only the DLLs the program itself delay-loads are planted
        # among them.
        wine_closure = self.import_closure(wine_private) - wine_private - own_delay_loaded()
        planted = sorted(loaded - KNOWN_DLLS - at_start - wine_private - wine_closure)
        # The program's own later loads must be among them, or the discovery failed.
        for expected in ("winhttp.dll", "bcrypt.dll"):
            self.assertIn(expected, planted, sorted(loaded))
        env = self.plant(planted)
        env.update(trace)
        # Without a stored machine identity the program makes one with bcrypt
        # early in its start-up, so that load is the program's own.
        self.prefix.import_reg("[-HKEY_LOCAL_MACHINE\\Software\\NimbraInstaller_vanta]\n"
                               "[-HKEY_LOCAL_MACHINE\\Software\\NimbraInstaller]\n"
                               "[-HKEY_CURRENT_USER\\Software\\NimbraInstaller]\n")
        with Standin.for_installer() as standin:
            before = set(os.listdir(installer_run.logs_folder(self.prefix)))
            code, _, stderr = self.run_program("Nimbra-Installer.exe", env)
            after = sorted(set(os.listdir(installer_run.logs_folder(self.prefix))) - before)
            # Installers of other test groups may post to the same port meanwhile:
            # count this run's machine only.
            machine = self.machine_id()
            launched = [r for r in standin.requests(path="/nm3/stats/unified_install_stats", method="POST")
                        if standin.form(r).get("event") == "mi_launched"
                        and standin.header(r, "x_machine_id") == machine]
        # Every planted name the program loads comes from System32 the first time.
        first = {}
        for name, path in self.loads(stderr):
            first.setdefault(name, path)
        for name in planted:
            with self.subTest(dll=name):
                self.assertTrue(first.get(name, "c:\\windows\\system32\\").startswith("c:\\windows\\system32\\"),
                                first.get(name))
        # A planted copy may only be reached through what Wine's private helper
        # loads (crypt32 for winhttp, which imports bcrypt and is resolved
        # again through the program's folder); nothing of the program's own.
        explained = self.import_closure(wine_private) - wine_private
        markers = self.markers_written()
        self.assertEqual([m for m in markers if m[:-len(".loaded")] not in explained], [],
                         "planted: %s; explained by Wine: %s" % (planted, sorted(explained)))
        self.assertEqual(code, -1)
        self.assertEqual(len(after), 1)
        with open(os.path.join(installer_run.logs_folder(self.prefix), after[0]), encoding="utf-8") as f:
            log = f.read()
        messages = installer_run.RunResult(code, None, log).messages
        self.assertTrue(messages[0].startswith("micro-installer 16.0.3.1018 starting"), log)
        self.assertEqual(messages[-1], "exiting -1", log)
        # The statistics went out through WinHTTP, loaded from System32.
        self.assertEqual(len(launched), 1, log)

    def test_a_program_importing_the_dll_directly_loads_the_planted_copy(self):
        env = self.plant(["version.dll"])
        code, stdout, _ = self.run_program("planted_dll_importer.exe", env)
        self.assertEqual(self.markers_written(), ["version.dll.loaded"])
        marker = open(os.path.join(self.markers, os.listdir(self.markers)[0]), "rb").read().decode("utf-16-le")
        self.assertIn("planted_dll_importer.exe", marker)
        self.assertEqual(code, 0, stdout)


if __name__ == "__main__":
    unittest.main()
