"""The tray icon: its clicks and its menu, with the window hidden or shown."""

import time

import harness


class TrayTest(harness.E2ETestCase):
    def hide_window(self):
        window = self.main_window()
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")

    def test_left_click_shows_a_hidden_window_and_right_click_does_not(self):
        self.start_launcher()
        self.hide_window()
        x, y = self.tray_icon().centre
        self.display.click(x, y, button=3)
        time.sleep(0.5 * harness.TIME_SCALE)
        self.assertFalse(self.window_shown(), "a right click only opens the menu")
        self.display.key("Escape")
        self.display.click(x, y, button=1)
        self.wait_until(lambda: self.window_shown(), 10, "the window shown by a left click")

    def visible_windows(self):
        """How many windows are mapped on the display; an open menu is one of them."""
        out = self.display.run("xdotool", "search", "--onlyvisible", "--class", ".", check=False)
        return len(out.split())

    def test_a_left_click_never_maps_the_menu(self):
        self.start_launcher()
        x, y = self.tray_icon().centre
        time.sleep(0.5 * harness.TIME_SCALE)
        before = self.visible_windows()
        self.display.click(x, y, button=3)
        self.wait_until(lambda: self.visible_windows() > before, 10, "the menu mapped by a right click")
        self.display.key("Escape")
        self.display.move(x - 200, y + 300)
        self.wait_until(lambda: self.visible_windows() == before, 10, "the menu gone")
        for _ in range(2):  # with the window shown, then once more
            self.display.click(x, y, button=1)
            # Off the icon its tooltip goes away; an open menu would stay.
            self.display.move(x - 200, y + 300)
            time.sleep(0.5 * harness.TIME_SCALE)
            self.assertEqual(self.visible_windows(), before, "a left click maps no menu")

    def test_open_item_shows_the_window(self):
        self.start_launcher()
        self.hide_window()
        self.choose_tray_item("open")
        self.wait_until(lambda: self.window_shown(), 10, "the window shown by Open QVL Launcher")

    def test_quit_ends_with_0_while_hidden(self):
        launcher = self.start_launcher()
        self.hide_window()
        self.choose_tray_item("quit")
        self.assertEqual(launcher.wait_exit(20), 0)

    def test_play_hands_the_main_servers_connect_uri_to_the_desktop_once(self):
        self.register_fivem_handler()
        self.start_launcher()
        self.hide_window()
        self.choose_tray_item("play")
        self.wait_until(lambda: self.opened(), 10, "the opener called")
        time.sleep(1)
        self.assertEqual(self.opened(), [harness.MAIN_CONNECT_URI])
        self.assertFalse(self.window_shown(), "a started game leaves the window hidden")

    def test_play_without_fivem_brings_the_hidden_window_forward(self):
        self.start_launcher()
        self.hide_window()
        self.choose_tray_item("play")
        self.wait_until(lambda: self.window_shown(), 10, "the window brought forward")
        self.assertEqual(self.opened(), [])
