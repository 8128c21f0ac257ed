"""The release preset: it refuses the development pins and unfilled placeholders,
builds with a real pins file, and signs the executable with osslsigncode when a
certificate and key are given (here a test certificate made for the test)."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("NMB_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALLER = "x64/Nimbra-Installer_16.0.3.1018_amd64_native.exe"


def pins_text(length, digest):
    return ("version 16.0.3.1018\nhash 3f9c2a7e51d84b06a9e3c1f27d5b8e40\nimage Baklava64\n"
            "installer %s %s %s\n" % (INSTALLER, length, digest))


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nmb-release-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def configure(self, name, *settings):
        return subprocess.run(["cmake", "--preset", "release", "-B", os.path.join(self.work, name)] + list(settings),
                              cwd=SOURCE, capture_output=True, text=True, timeout=300)

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_the_development_pins_are_refused(self):
        for settings in ([], ["-DNMB_PINS_FILE=%s/config/pins.dev.txt" % SOURCE]):
            with self.subTest(settings=settings):
                configured = self.configure("dev", *settings)
                self.assertNotEqual(configured.returncode, 0, configured.stdout)
                self.assertIn("refuses the development pins", configured.stderr)
                self.assertIn("-DNMB_PINS_FILE=<file>", configured.stderr)

    def test_unfilled_placeholders_are_refused(self):
        for length, digest, placeholder in [("@INSTALLER_LENGTH@", "a" * 64, "@INSTALLER_LENGTH@"),
                                            ("1234", "@INSTALLER_SHA256@", "@INSTALLER_SHA256@")]:
            with self.subTest(placeholder=placeholder):
                pins = self.write("placeholder.txt", pins_text(length, digest))
                configured = self.configure("placeholder", "-DNMB_PINS_FILE=" + pins)
                self.assertNotEqual(configured.returncode, 0, configured.stdout)
                self.assertIn("still holds the placeholder %s" % placeholder, configured.stderr.replace("\n", " "))
                self.assertIn("NMB_PINS_FILE", configured.stderr)

    def test_real_pins_build_unsigned_then_signed(self):
        digest = hashlib.sha256(b"the real full installer").hexdigest()
        pins = self.write("real.txt", pins_text(987654321, digest))
        folder = os.path.join(self.work, "real")
        configured = self.configure("real", "-DNMB_PINS_FILE=" + pins)
        self.assertEqual(configured.returncode, 0, configured.stderr)
        built = subprocess.run(["cmake", "--build", folder, "--target", "nimbra_installer", "-j", "8"],
                               capture_output=True, text=True, timeout=900)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        exe = os.path.join(folder, "Nimbra-Installer.exe")
        with open(exe, "rb") as f:
            data = f.read()
        # The real pins are compiled in, nothing of the stand-in.
        self.assertIn(("installer %s 987654321 %s" % (INSTALLER, digest)).encode(), data)
        unsigned = subprocess.run(["osslsigncode", "verify", "-in", exe], capture_output=True, text=True)
        self.assertNotEqual(unsigned.returncode, 0, "an unsigned build carries no signature")

        # A test certificate for code signing, made here.
        cert, key = os.path.join(self.work, "cert.pem"), os.path.join(self.work, "key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                               "-subj", "/CN=Nimbra Test Signing", "-keyout", key, "-out", cert,
                               "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        configured = self.configure("real", "-DNMB_PINS_FILE=" + pins, "-DNMB_SIGN_CERT=" + cert,
                                    "-DNMB_SIGN_KEY=" + key)
        self.assertEqual(configured.returncode, 0, configured.stderr)
        built = subprocess.run(["cmake", "--build", folder, "--target", "nimbra_installer", "-j", "8"],
                               capture_output=True, text=True, timeout=900)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        self.assertRegex(verified.stdout, r"(?i)message digest algorithm\s*:\s*sha256")
        # The program under the signature is the one built unsigned.
        extracted = os.path.join(self.work, "stripped.exe")
        removed = subprocess.run(["osslsigncode", "remove-signature", "-in", exe, "-out", extracted],
                                 capture_output=True, text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        with open(extracted, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    unittest.main()
