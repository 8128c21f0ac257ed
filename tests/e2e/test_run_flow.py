"""The installer's start-up under Wine: log file, campaign key, install mode, the
single-instance lock and the build pins. Each run shows its first window on a virtual
display, which the test closes (the main window by its close button, a notice by Exit)."""
import os
import re
import unittest

import installer_run
import installer_ui
import nmbwine
from display import Display
from waiting import EVENT, wait_until

UNINSTALL = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nimbra_vanta"
PRODUCT = r"HKEY_LOCAL_MACHINE\Software\Nimbra_vanta"
LOCK = "Global\\Nimbra_MicroInstaller_Lockvanta"


def reg_values(key, **values):
    lines = ["[%s]" % key]
    for name, value in values.items():
        lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\")))
    return "\n".join(lines) + "\n"


class RunFlowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = nmbwine.Prefix()
        cls.display = Display().start()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        cls.display.stop()

    def run_installer(self, file_name="Nimbra-Installer.exe", exe=None):
        return installer_ui.run_and_close(self.prefix, self.display, file_name, exe=exe)

    def setUp(self):
        # Every case starts without an installation.
        self.prefix.import_reg("[-%s]\n[-%s]\n" % (UNINSTALL, PRODUCT))
        player = self.prefix.unix_path("C:\\Program Files\\Nimbra_vanta\\Core-Player.exe")
        if os.path.isdir(player):
            os.rmdir(player)
        elif os.path.exists(player):
            os.unlink(player)

    def install_player(self, version, folder="C:\\Program Files\\Nimbra_vanta", **extra):
        self.prefix.import_reg(reg_values(UNINSTALL, DisplayVersion=version) +
                               reg_values(PRODUCT, InstallDir=folder, **extra))
        unix = self.prefix.unix_path(folder.rstrip("\\") + "\\Core-Player.exe")
        os.makedirs(os.path.dirname(unix), exist_ok=True)
        open(unix, "wb").close()

    def test_log_file_name_and_line_format(self):
        result = self.run_installer("Nimbra-Installer_native_5f2a9c.exe")
        self.assertEqual(result.exit_code, -1)
        name = os.path.basename(result.log_path)
        self.assertRegex(name, r"^microinstaller-\d{8}-\d{6}-\d+\.log$")
        for line in result.log_text.rstrip("\n").split("\n"):
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d\d\d \S")
        self.assertNotIn("\r", result.log_text)
        messages = result.messages
        expected_path = 'C:\\\\users\\\\%s\\\\AppData\\\\Local\\\\Nimbra_vanta\\\\logs\\\\%s' % (self.prefix.user, name)
        self.assertEqual(messages[0], 'micro-installer 16.0.3.1018 starting; log Some("%s")' % expected_path)
        self.assertEqual(messages[1], "installed version None, data folder None -> Fresh")
        self.assertEqual(messages[2], 'campaign key "5f2a9c" from "Nimbra-Installer_native_5f2a9c.exe"')
        # The close button on the Start screen ends the run at once.
        self.assertEqual(result.shown, "main")
        result.assert_ends_with(self, "exiting -1")

    def test_campaign_key_from_other_names(self):
        for name, key in [("Nimbra-Installer.exe", ""), ("Nimbra-Installer_native_ab12 (1).exe", "ab12")]:
            result = self.run_installer(name)
            self.assertIn('campaign key "%s" from "%s"' % (key, name), result.messages)

    def test_refused_install(self):
        cases = [("16.0.3.1018", "same-version"), ("16.0.3.2000", "same-version"), ("17.0.0.1", "lower-version"),
                 ("garbage", "same-version")]
        for version, reason in cases:
            with self.subTest(version=version):
                self.install_player(version, UserDefinedDir="D:\\Data")
                result = self.run_installer()
                self.assertEqual(result.exit_code, -1)
                self.assertEqual(result.shown, "dialog")
                self.assertIn('installed version Some("%s"), data folder Some("D:\\\\Data") -> Refuse("%s")'
                              % (version, reason), result.messages)
                result.assert_ends_with(self, "exiting -1")

    def test_upgrade_and_fresh(self):
        self.install_player("16.0.2.5000", folder="C:\\Apps\\Nimbra\\\\")
        result = self.run_installer()
        self.assertIn('installed version Some("16.0.2.5000"), data folder None -> Upgrade', result.messages)
        # The registry names an installation, but its player is gone.
        os.unlink(self.prefix.unix_path("C:\\Apps\\Nimbra\\Core-Player.exe"))
        result = self.run_installer()
        self.assertIn('installed version Some("16.0.2.5000"), data folder None -> Fresh', result.messages)

    def test_folder_named_like_the_player_is_no_player(self):
        self.prefix.import_reg(reg_values(UNINSTALL, DisplayVersion="16.0.3.1018"))
        os.makedirs(self.prefix.unix_path("C:\\Program Files\\Nimbra_vanta\\Core-Player.exe"), exist_ok=True)
        result = self.run_installer()
        self.assertIn('installed version Some("16.0.3.1018"), data folder None -> Fresh', result.messages)

    def test_player_behind_a_link(self):
        # The player check follows links: only a link that reaches a file counts.
        self.prefix.import_reg(reg_values(UNINSTALL, DisplayVersion="16.0.3.1018"))
        player = self.prefix.unix_path("C:\\Program Files\\Nimbra_vanta\\Core-Player.exe")
        os.makedirs(os.path.dirname(player), exist_ok=True)
        target_file = self.prefix.unix_path("C:\\elsewhere\\Core-Player.exe")
        os.makedirs(os.path.dirname(target_file), exist_ok=True)
        open(target_file, "wb").close()
        for target, mode in [(target_file, 'Refuse("same-version")'),
                             (self.prefix.unix_path("C:\\elsewhere\\gone.exe"), "Fresh"),
                             (os.path.dirname(target_file), "Fresh")]:
            with self.subTest(target=target):
                os.symlink(target, player)
                try:
                    result = self.run_installer()
                finally:
                    os.unlink(player)
                self.assertIn('installed version Some("16.0.3.1018"), data folder None -> %s' % mode, result.messages)

    def hold(self, kind, seconds=40):
        holder = nmbwine.CapturedProcess([nmbwine.wine_loader(), installer_run.place(
            self.prefix, installer_run.built("lock_holder.exe"), "lock_holder.exe"), LOCK, str(seconds), kind],
            # The first process of the prefix's session picks the display for every later one.
            env=self.prefix.env(self.display.env()))
        wait_until(holder.output_so_far, lambda out: "holding" in out, EVENT, "the lock holder holding %s" % LOCK,
                   describe=lambda out: "its output %r, %s" % (out, "running" if holder.poll() is None else
                                                               "ended with %s" % holder.returncode))
        return holder

    def test_second_copy_while_the_lock_is_held(self):
        # The lock comes before the install mode: an installed product does not matter.
        self.install_player("16.0.3.1018")
        holder = self.hold("mutex")
        try:
            result = self.run_installer()
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(result.exit_code, -1)
        self.assertEqual(result.shown, "dialog")
        result.assert_ends_with(self, 'another micro-installer holds "%s"' % LOCK.replace("\\", "\\\\"), "exiting -1")

    def test_lock_unavailable_goes_on(self):
        holder = self.hold("event")
        try:
            result = self.run_installer()
        finally:
            holder.kill()
            holder.wait()
        self.assertIn("lock unavailable (os error 6); continuing", result.messages)
        self.assertFalse([m for m in result.messages if m.startswith("another micro-installer holds")],
                         result.log_text)

    def test_empty_pins_stop_the_run(self):
        holder = self.hold("mutex")
        try:
            result = self.run_installer(exe=installer_run.built("nimbra_installer_nopins.exe"))
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(result.exit_code, -1)
        # The pins are read before the lock, so the held lock plays no part.
        result.assert_ends_with(self, "this build carries no download pins", "exiting -1")
        self.assertFalse(any("another micro-installer" in m for m in result.messages))


if __name__ == "__main__":
    unittest.main()
