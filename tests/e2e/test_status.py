"""Server status: what the launcher asks the community for, and the tray tooltip that follows."""

import re
import time

import harness


class StatusTest(harness.E2ETestCase):
    def tooltip(self, name):
        """Hovers the tray icon and reads its tooltip off the screen."""
        icon = self.tray_icon()
        x, y = icon.centre
        self.display.move(x - 4, y + 4)
        self.display.move(x, y)
        time.sleep(1.5 * harness.TIME_SCALE)  # the toolkit's tooltip delay
        text = self.display.read_text(1920 - 640, icon.y + icon.height, 640, 60,
                                      keep=self.artifacts / f"tooltip-{name}.png")
        self.display.move(960, 1000)  # away, so the next hover shows it afresh
        time.sleep(0.5 * harness.TIME_SCALE)
        return " ".join(text.split())

    def test_online_players_reach_the_tooltip(self):
        self.start_launcher()
        status = self.wait_for_request("/launcher/status.json")
        self.assertEqual(status["user_agent"], "QVLLauncher/0.1.2")
        self.wait_until(lambda: re.search(r"QVL Launcher . 12/64 online", self.tooltip("online")), 20,
                        "the tooltip with 12/64 online")
        self.assertEqual(self.server.requests("/info.json"), [], "a usable status document is enough")

    def test_offline_server(self):
        self.server.set("status", "offline")
        self.start_launcher()
        self.wait_for_request("/launcher/status.json")
        self.wait_until(lambda: re.search(r"QVL Launcher . server offline", self.tooltip("offline")),
                        20, "the tooltip with server offline")

    def test_no_status_document_falls_back_to_the_game_server(self):
        self.server.set("status", "404")
        self.start_launcher()
        self.wait_for_request("/info.json", server="info")
        self.wait_until(lambda: re.search(r"QVL Launcher . server online", self.tooltip("fallback")),
                        20, "the tooltip with server online")

    def test_nothing_answers_and_the_side_bar_asks_again(self):
        self.server.set("status", "500")
        self.server.set("info", "500")
        self.start_launcher()
        self.wait_for_request("/info.json", server="info")
        text = self.tooltip("unreachable")
        self.assertRegex(text, r"QVL Launcher")
        self.assertNotRegex(text, r"online|offline")
        # A failed status call is retried five seconds later.
        self.wait_for_request("/launcher/status.json", count=2, timeout=15)
