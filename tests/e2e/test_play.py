"""PLAY in the side bar, through the real page and command bridge."""

import harness

PLAY = (120, 228)  # window coordinates of the PLAY button


class PlayTest(harness.E2ETestCase):
    def bar_text(self, name):
        window = self.main_window()
        return " ".join(self.display.read_text(window.x, window.y, 248, 560,
                                               keep=self.artifacts / f"bar-{name}.png").split())

    def test_play_with_fivem_registered_joins_the_main_server(self):
        self.register_fivem_handler()
        self.start_launcher()
        self.wait_for_request("/launcher/status.json")  # the page is up and talking
        self.click_window(*PLAY)
        self.wait_until(lambda: self.opened(), 10, "the opener called")
        self.assertEqual(self.opened(), [harness.MAIN_CONNECT_URI])
        self.wait_until(lambda: "STARTING" in self.bar_text("starting"), 10, "PLAY showing STARTING…")

    def test_play_without_fivem_shows_the_download_panel(self):
        self.start_launcher()
        self.wait_for_request("/launcher/status.json")
        self.wait_until(lambda: "Download FiveM" in self.bar_text("missing"), 10,
                        "the FiveM-missing panel with its download button")
        self.click_window(*PLAY)
        self.assertEqual(self.opened(), [], "nothing to start")
        self.assertIn("PLAY", self.bar_text("after-click"))
