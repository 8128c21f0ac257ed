"""The shipped executable's PE image: x86-64, manifest, version strings, icon group 1."""
import struct
import unittest

import installer_run

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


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
        # Data directory 2 is the resource table.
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
            self.assertEqual(image.startswith(b"\x89PNG"), (width or 256) == 256)
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 256])


if __name__ == "__main__":
    unittest.main()
