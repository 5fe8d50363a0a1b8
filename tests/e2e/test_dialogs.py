"""Hostile pages in the site view: the engine's dialogs, HTTP authentication and printing never
take the window, the side bar or Quit away from the player."""

import time

import harness

# Window coordinates of side bar controls (FiveM installed, so no panel above the nav).
NAV_RULES = (124, 523)
NAV_SUPPORT = (124, 423)
BACK = (32, 832)
RELOAD = (104, 832)
MENU_ITEMS = ("open", "play", "quit")


def hostile_button(window: harness.WindowInfo) -> tuple[int, int]:
    """Screen position of the hostile page's own button."""
    x, y, w, h = harness.community_server.HOSTILE_BUTTON
    return window.x + harness.BAR_WIDTH + x + w // 2, window.y + y + h // 2


class DialogTest(harness.E2ETestCase):
    def start(self, page: str):
        self.server.set("pages", "hostile", page=page)
        self.register_fivem_handler()
        self.start_launcher()
        self.wait_for_request("/")
        self.wait_for_request("/launcher/status.json")  # the side bar talks

    def visible_named(self, title: str) -> list[harness.WindowInfo]:
        """Mapped top-level windows with that exact title."""
        out = []
        for wid in self.display.find_windows(title):
            info = self.display.window_info(wid)
            if info and info.mapped:
                out.append(info)
        return out

    def dialogs(self) -> list[harness.WindowInfo]:
        """The page's dialogs on screen: mapped windows other than the launcher's and the tray's."""
        window = self.main_window()
        ids = self.display.run("xdotool", "search", "--onlyvisible", "--class", ".", check=False).split()
        found = []
        for wid in map(int, ids):
            info = self.display.window_info(wid)
            if not info or not info.mapped or wid == window.id or info.width < 100 or info.height < 60:
                continue
            if self.display.parent_of(wid) != self.display.root_id():
                continue
            if self.display.tray_panel() == wid:
                continue
            found.append(info)
        return found

    def text_on_screen(self, name: str) -> str:
        window = self.main_window()
        return self.display.read_text(window.x, window.y, window.width, window.height,
                                      keep=self.artifacts / name)

    def wait_dialog_text(self, text: str, name: str):
        return self.wait_until(lambda: text in self.text_on_screen(name).upper(), 15,
                               f"{text!r} read on the screen")

    def go_rules(self):
        rules = len(self.server.requests("/rules"))
        self.click_window(*NAV_RULES)
        self.wait_for_request("/rules", count=rules + 1)

    def test_an_alert_is_on_screen_at_once_and_rules_still_loads(self):
        self.start("alert")
        self.wait_dialog_text("QVL ALERT TEST", "alert.png")
        self.go_rules()
        self.wait_until(lambda: not self.dialogs(), 10, "the alert gone")


if __name__ == "__main__":
    harness.main()
