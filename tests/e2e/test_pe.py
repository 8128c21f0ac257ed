"""The shipped executable's PE image: x86-64, manifest, version strings, icon group 1,
an import table of known DLLs only, and only functions that Windows 7 SP1 has."""
import os
import struct
import unittest

import installer_run

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# DLLs that Windows 10 and 11 map from System32 without searching for them: the
# KnownDLLs list of every supported version, and ntdll, which the system itself
# loads first. A DLL of such a name planted beside the program is never loaded.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll",
    "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll",
    "ws2_32.dll",
}

# "dll!function" of every system function Windows 7 SP1 x64 has, as far as the
# program may use them (made by tools/win7_baseline/make_baseline.py, which says how).
BASELINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "win7_sp1_imports.txt")


def windows7_functions():
    with open(BASELINE, encoding="ascii") as f:
        return {line.strip() for line in f if line.strip() and not line.startswith("#")}


class PeImage:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        self.machine, sections = struct.unpack_from("<HH", data, pe + 4)[:2]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.timestamp = struct.unpack_from("<I", data, pe + 8)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        assert magic == 0x20B, "PE32+ expected"
        # Data directory 1 is the import table, 2 the resource table.
        self.import_rva = struct.unpack_from("<I", data, optional + 112 + 1 * 8)[0]
        self.resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), raw))

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(hex(rva))

    def string_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        """The DLL names of the import table, in its order."""
        return [dll for dll, _ in self.imports()]

    def imports(self):
        """(DLL name, [function names]) of the import table, in its order; a
        function imported by ordinal is "#<ordinal>"."""
        out = []
        at = self.offset(self.import_rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name_rva or thunks):
                return out
            out.append((self.string_at(name_rva), self.thunk_names(lookup or thunks)))
            at += 20

    def thunk_names(self, rva):
        names = []
        at = self.offset(rva)
        while True:
            thunk = struct.unpack_from("<Q", self.data, at)[0]
            if thunk == 0:
                return names
            names.append("#%d" % (thunk & 0xFFFF) if thunk >> 63 else self.string_at((thunk & 0x7FFFFFFF) + 2))
            at += 8

    def valid_rva(self, rva):
        return any(va <= rva < va + size for _, va, size, _ in self.sections)

    def delay_imports(self):
        """(DLL name, [function names]) of the delay-load descriptors. GNU ld does not
        fill in the delay-import directory, so the descriptors are found by their
        shape: attributes 1 (addresses are RVAs), then RVAs of a ".dll" name, the
        module handle, the address table and the name table."""
        out = []
        for _, va, size, raw in self.sections:
            for at in range(raw, raw + size - 32, 4):
                attributes, name, module, iat, names = struct.unpack_from("<5I", self.data, at)
                if attributes != 1 or not all(self.valid_rva(r) for r in (name, module, iat, names)):
                    continue
                try:
                    dll = self.string_at(name)
                    if dll.lower().endswith(".dll"):
                        out.append((dll, self.thunk_names(names)))
                except (ValueError, UnicodeDecodeError, struct.error):
                    continue
        return out

    def functions_missing_from(self, baseline):
        """"dll!function" of every imported or delay-imported function not in the baseline."""
        return sorted("%s!%s" % (dll.lower(), function) for dll, functions in self.imports() + self.delay_imports()
                      for function in functions if "%s!%s" % (dll.lower(), function) not in baseline)

    def resources(self):
        """{(type, name): bytes} for every resource (first language)."""
        base = self.offset(self.resource_rva)
        out = {}

        def entries(offset):
            named, ids = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                yield name, target

        for type_id, type_target in entries(0):
            for name_id, name_target in entries(type_target & 0x7FFFFFFF):
                for _, lang_target in entries(name_target & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + lang_target)
                    out[(type_id, name_id)] = self.data[self.offset(rva):self.offset(rva) + size]
                    break
        return out


class PeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = installer_run.built("Nimbra-Installer.exe")
        cls.image = PeImage(open(cls.path, "rb").read())
        cls.resources = cls.image.resources()

    def test_machine_and_no_time_stamp(self):
        self.assertEqual(self.image.machine, 0x8664)
        self.assertEqual(self.image.timestamp, 0, "the link time stamp makes builds differ")

    def test_imports_only_known_dlls(self):
        # Anything else must be delay-loaded (cmake/DelayLoad.cmake).
        for exe in ("Nimbra-Installer.exe", "nimbra_installer_nopins.exe"):
            with self.subTest(exe=exe):
                imported = PeImage(open(installer_run.built(exe), "rb").read()).imported_dlls()
                self.assertIn("kernel32.dll", [name.lower() for name in imported])
                unknown = [name for name in imported if name.lower() not in KNOWN_DLLS]
                self.assertEqual(unknown, [], "imported directly: %s" % imported)

    def test_the_check_sees_a_direct_import(self):
        # The planted-DLL control program imports version.dll directly; the
        # check must see it, or an empty list would pass everything.
        imported = PeImage(open(installer_run.built("planted_dll_importer.exe"), "rb").read()).imported_dlls()
        self.assertIn("version.dll", [name.lower() for name in imported])

    def test_imports_only_functions_windows_7_has(self):
        # A newer function in the import table stops the loader before the
        # program's first line on an older Windows; it is looked up at run time
        # instead (src/win/sys/late_bound.hpp).
        baseline = windows7_functions()
        for exe in ("Nimbra-Installer.exe", "nimbra_installer_nopins.exe"):
            with self.subTest(exe=exe):
                image = PeImage(open(installer_run.built(exe), "rb").read())
                self.assertIn("WinHttpOpen", dict((d.lower(), f) for d, f in image.delay_imports())["winhttp.dll"])
                self.assertEqual(image.functions_missing_from(baseline), [])

    def test_the_baseline_check_sees_a_newer_import(self):
        # A program that imports a Windows 10 function directly.
        baseline = windows7_functions()
        image = PeImage(open(installer_run.built("newer_import.exe"), "rb").read())
        self.assertEqual(image.functions_missing_from(baseline), ["user32.dll!GetDpiForSystem"])

    def test_manifest(self):
        manifest = self.resources[(RT_MANIFEST, 1)].decode("utf-8")
        self.assertIn('name="NimbraVantara.MicroInstaller" version="1.0.0.0"', manifest)
        self.assertIn('level="requireAdministrator" uiAccess="false"', manifest)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', manifest)
        self.assertIn(">true</dpiAware>", manifest)

    def test_version_resource(self):
        version = self.resources[(RT_VERSION, 1)]
        fixed = version.find(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", version, fixed + 8)
        self.assertEqual((file_ms, file_ls), ((16 << 16) | 0, (3 << 16) | 1018))
        self.assertEqual((product_ms, product_ls), ((16 << 16) | 0, (3 << 16) | 1018))
        text = version.decode("utf-16-le", errors="replace")
        for key, value in [("FileVersion", "16.0.3.1018"), ("ProductVersion", "16.0.3.1018"),
                           ("FileDescription", "Nimbra Desktop Installer"), ("ProductName", "Nimbra Desktop")]:
            self.assertRegex(text, key + "\0+" + value + "\0")

    def test_icon_group_one(self):
        group = self.resources[(RT_GROUP_ICON, 1)]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        sizes = []
        for i in range(count):
            width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes.append(width or 256)
            image = self.resources[(RT_ICON, icon_id)]
            self.assertEqual(len(image), size)
            self.assertTrue(image.startswith(b"\x89PNG"))  # every size as PNG (tests/win/icon loads them)
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 256])


if __name__ == "__main__":
    unittest.main()
