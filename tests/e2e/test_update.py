"""Self-update on the demo deployment: the offer, the install's hand-over and a refused download."""

from pathlib import Path

import harness

# Window coordinates of the side bar's controls (the update panel shown).
VERSION_BUTTON = (220, 832)
INSTALL_BUTTON = (124, 761)


class UpdateTest(harness.E2ETestCase):
    def offered(self, **spec):
        """Starts the launcher with a signed release on offer and waits for its silent check."""
        self.server.set("manifest", "update", **spec)
        self.register_fivem_handler()  # no FiveM panel: the controls sit where measured
        self.start_launcher()
        check = self.wait_for_request("/launcher/latest.json", timeout=30)
        self.assertEqual(check["user_agent"], "qvl-updater/1.0")
        self.assertEqual(check["headers"].get("accept"), "application/json")
        return check

    def downloads(self):
        return [r for r in self.server.requests() if r["path"].startswith("/launcher/download/")]

    def test_install_hands_the_verified_installer_over_and_exits(self):
        self.offered()
        # A manual check by the version button finds the same release.
        self.click_window(*VERSION_BUTTON)
        self.wait_for_request("/launcher/latest.json", count=2)
        self.screenshot("offer.png")
        self.click_window(*INSTALL_BUTTON)
        self.wait_until(self.downloads, 20, "the installer download")
        self.assertEqual(self.launcher.wait_exit(60 * harness.TIME_SCALE), 0)
        download = self.downloads()[0]
        self.assertEqual(download["user_agent"], "qvl-updater/1.0")
        self.assertEqual(download["headers"].get("accept"), "application/octet-stream")
        opened = self.opened()
        self.assertEqual(len(opened), 1, opened)
        installer = Path(opened[0])
        try:
            self.assertEqual(installer.suffix, ".exe")
            self.assertEqual(installer.read_bytes(),
                             harness.community_server.make_installer("exe", "0.2.0", 96 * 1024))
        finally:
            if installer.parent.name.startswith("qvl-update-"):
                installer.unlink(missing_ok=True)
                installer.parent.rmdir()

    def test_tampered_installer_is_refused_and_checked_again(self):
        self.offered(tamper=True)
        self.click_window(*INSTALL_BUTTON)
        self.wait_until(self.downloads, 20, "the installer download")
        # After the failure the side bar checks silently again; the launcher goes on running.
        self.wait_for_request("/launcher/latest.json", count=2, timeout=20)
        self.screenshot("failed.png")
        self.assertTrue(self.launcher.running())
        self.assertEqual(self.opened(), [])

    def test_an_installer_that_cannot_start_leaves_the_launcher_the_one_instance(self):
        # An opener that cannot be run: a link to itself, which also ends the search along PATH.
        opener = self.profile.xdg_open.path
        opener.unlink()
        opener.symlink_to(opener.name)
        self.offered()
        self.click_window(*INSTALL_BUTTON)
        self.wait_until(self.downloads, 20, "the installer download")
        # The side bar checks again once the failure has been answered.
        self.wait_for_request("/launcher/latest.json", count=2, timeout=20)
        self.assertTrue(self.launcher.running())

        # A second start only brings the hidden window forward and ends with 0.
        self.display.close_window(self.main_window().id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        self.second_start()
        self.wait_until(lambda: self.window_shown(), 10, "the window shown again")
        self.assertEqual(len(self.display.find_windows()), 1, "one window, no second launcher")
        self.assertTrue(self.launcher.running())
        self.assertEqual(self.opened(), [])


if __name__ == "__main__":
    harness.main()
