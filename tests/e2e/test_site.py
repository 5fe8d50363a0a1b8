"""The site view's rules and the side bar's site sections, in the real launcher on the demo site."""

import os
import time

import harness

JOIN_HOST = os.environ.get("QVL_JOIN_HOST") or "cfx.re"
SECOND_CODE = os.environ.get("QVL_SECOND_JOIN_CODE") or "k3lm1r"
SECOND_CONNECT_URI = f"fivem://connect/{JOIN_HOST}/join/{SECOND_CODE}"
CHAT_INVITE = "https://discord.gg/quenvale"

# Window coordinates of side bar controls (FiveM installed, so no panel above the nav).
NAV_HOME = (124, 323)
NAV_RULES = (124, 523)
DISCORD = (124, 615)
BACK = (32, 832)
RELOAD = (104, 832)
OPEN_WINDOW = 1.5  # seconds between two links handed to the opener


def marked(pixel) -> bool:
    """The cyan edge that marks the active section."""
    return pixel is not None and pixel[1] > 150 and pixel[2] > 200 and pixel[0] < 120


class SiteTest(harness.E2ETestCase):
    def start(self):
        self.register_fivem_handler()
        self.profile.register_browser()
        self.start_launcher()
        self.wait_for_request("/")  # the site view shows the community home
        self.wait_for_request("/launcher/status.json")  # and the side bar talks
        time.sleep(0.5 * harness.TIME_SCALE)  # let the home page finish its layout

    def settle(self, seconds=1.0):
        time.sleep(seconds * harness.TIME_SCALE)

    def after_open_window(self):
        time.sleep(OPEN_WINDOW + 0.2)  # real time: the launcher's clock is the real one

    def marked(self, point) -> bool:
        """Whether the side bar button at `point` shows the mark on its left edge."""
        window = self.main_window()
        x, y = point
        return any(marked(self.display.pixel(window.x + x - dx, window.y + y)) for dx in (106, 107, 108))

    def test_join_links_start_fivem_once_within_three_seconds(self):
        self.start()
        homes = len(self.server.requests("/"))
        self.click_site("join-second")
        self.wait_until(lambda: self.opened(), 10, "the join link handed over")
        self.click_site("join-main")
        self.settle()
        self.assertEqual(self.opened(), [SECOND_CONNECT_URI])
        window = self.main_window()
        self.wait_until(lambda: "Kelmira" in self.display.read_text(
            window.x, window.y, 248, 560, keep=self.artifacts / "bar-note.png"), 10,
            "the side bar's note naming QVL Kelmira")
        self.assertEqual(len(self.server.requests("/")), homes, "the site page stayed")

    def test_web_and_mail_links_open_outside_once_per_window(self):
        self.start()
        self.click_site("external")
        self.wait_until(lambda: self.browsed(), 10, "the external link handed over")
        self.click_site("mailto")  # within 1.5 s: dropped
        self.settle()
        self.assertEqual(self.browsed(), ["https://example.org/"])
        self.after_open_window()
        self.click_site("mailto")
        self.wait_until(lambda: len(self.browsed()) == 2, 10, "the mail link handed over")
        self.assertEqual(self.browsed(), ["https://example.org/", "mailto:staff@example.org"])
        self.after_open_window()
        self.click_site("community-http")  # the community over plain http is not the site
        self.wait_until(lambda: len(self.browsed()) == 3, 10, "the http link handed over")
        cfg = harness.community_server.Config()
        self.assertEqual(self.browsed()[2], f"http://{cfg.site_authority()}/rules")
        self.assertEqual(self.server.requests("/rules"), [])
        self.assertEqual(self.opened(), [], "nothing started")

    def test_no_window_ever_opens(self):
        self.start()
        self.click_site("window-open")
        self.wait_until(lambda: self.browsed(), 10, "window.open handed to the browser")
        self.click_site("window-open-join")
        self.wait_until(lambda: self.opened(), 10, "window.open of a join link launched")
        self.after_open_window()
        self.click_site("external-blank")
        self.wait_until(lambda: len(self.browsed()) == 2, 10, "target=_blank handed over")
        self.assertEqual(self.browsed(), ["https://example.org/popup", "https://example.org/blank"])
        self.assertEqual(self.opened(), [SECOND_CONNECT_URI])
        self.click_site("community-blank")  # the community's own page loads in the view
        self.wait_for_request("/leaderboard")
        self.settle()
        self.assertEqual(len(self.display.find_windows(harness.WINDOW_TITLE)), 1)
        self.assertEqual(len(self.browsed()), 2)

    def test_page_scripts_cannot_move_the_view_off_the_site(self):
        self.start()
        self.click_site("location-http")
        self.wait_until(lambda: self.browsed(), 10, "the plain-http page handed over")
        self.click_site("location-asset")
        self.click_site("location-join")
        self.settle()
        self.assertEqual(self.browsed(), ["http://example.org/moved"])
        self.assertEqual(self.opened(), [harness.MAIN_CONNECT_URI])
        # Still the community's page: its own controls still work where they were.
        self.click_site("location-rules")
        self.wait_for_request("/rules")

    def test_side_bar_sections_history_reload_and_chat(self):
        self.start()
        self.wait_until(lambda: self.marked(NAV_HOME), 10 * harness.TIME_SCALE, "Home marked")
        self.click_window(*NAV_RULES)
        self.wait_for_request("/rules")
        self.wait_until(lambda: self.marked(NAV_RULES), 10, "Rules marked")
        self.settle(2.5)  # a few tracking ticks later the mark still follows the view
        self.assertTrue(self.marked(NAV_RULES))
        self.assertFalse(self.marked(NAV_HOME))
        self.click_window(*BACK)
        self.wait_until(lambda: self.marked(NAV_HOME), 10 * harness.TIME_SCALE,
                        "Home marked again after Back")
        homes = len(self.server.requests("/"))
        self.click_window(*RELOAD)
        self.wait_for_request("/", count=homes + 1)
        self.click_window(*DISCORD)
        self.click_window(*DISCORD)
        self.wait_until(lambda: self.browsed() == [CHAT_INVITE, CHAT_INVITE], 10, "the invite twice")


if __name__ == "__main__":
    harness.main()
