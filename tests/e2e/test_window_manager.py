"""The launcher's window under a real window manager, where users meet it: its minimum size,
its place, the manager's close request, and a second start taking the foreground."""

import subprocess
import time

import harness
import test_tray
import test_window


class WindowManagerTest(harness.E2ETestCase):
    WINDOW_MANAGER = True

    def other_window(self):
        """Another program's window, mapped and holding the focus."""
        other = subprocess.Popen(["xmessage", "-name", "qvl-other", "-geometry", "+20+80", "another program"],
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        wid = self.wait_until(
            lambda: next(iter(self.display.run("xdotool", "search", "--onlyvisible", "--classname",
                                               "^qvl-other$", check=False).split()), None),
            10, "the other window")
        wid = int(wid)
        self.display.run("xdotool", "windowactivate", "--sync", str(wid))
        self.wait_until(lambda: self.display.active_window() == wid, 10, "the other window focused")
        # The user works in it, as before a real second start.
        info = self.display.window_info(wid)
        self.display.click(info.x + 5, info.y + 5)
        return wid

    def test_the_minimum_size_holds_against_a_smaller_request(self):
        self.start_launcher()
        window = self.main_window()
        self.display.run("xdotool", "windowsize", str(window.id), "700", "400")
        time.sleep(1)
        window = self.main_window()
        self.assertEqual((window.width, window.height), (1080, 640))
        # Above the minimum the request is granted, so the manager did act on the first one.
        self.display.run("xdotool", "windowsize", str(window.id), "1200", "700")
        self.wait_until(lambda: self.main_window().width == 1200, 10, "the allowed size")
        self.assertEqual(self.main_window().height, 700)

    def test_opens_centred(self):
        self.start_launcher()
        window = self.main_window()
        self.assertEqual((window.width, window.height), (1400, 860))
        left, right, top, bottom = self.display.frame_extents(window.id)
        # The frame with its decoration sits in the middle of the screen. The middle is asked for
        # before the decoration is known, so the frame may be off by half the decoration's width.
        frame_x, frame_y = window.x - left, window.y - top
        frame_w, frame_h = window.width + left + right, window.height + top + bottom
        self.assertLessEqual(abs(frame_x + frame_w / 2 - harness.SCREEN[0] / 2), (left + right) / 2 + 1)
        self.assertLessEqual(abs(frame_y + frame_h / 2 - harness.SCREEN[1] / 2), (top + bottom) / 2 + 1)

    def test_the_managers_close_request_hides_the_window(self):
        launcher = self.start_launcher()
        window = self.main_window()
        self.display.request_close(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        time.sleep(0.5 * harness.TIME_SCALE)
        self.assertTrue(launcher.running(), "a close request must not end the launcher")
        self.assertEqual(len(self.display.find_windows()), 1, "the window is hidden, not destroyed")
        self.second_start()
        self.wait_until(lambda: self.window_shown(), 10, "the window shown again")

    def test_a_second_start_takes_the_focus_from_another_window(self):
        self.start_launcher()
        window = self.main_window()
        self.wait_until(lambda: self.display.active_window() == window.id, 10, "the first focus")
        other = self.other_window()
        self.assertNotEqual(self.display.active_window(), window.id)
        self.second_start()
        self.wait_until(lambda: self.display.active_window() == window.id, 10,
                        "the launcher's window active after a second start")
        self.assertTrue(self.window_shown())
        self.assertNotEqual(other, window.id)
        # A manager that refuses an activation only flags the window instead.
        self.assertNotIn("DEMANDS_ATTENTION", self.display.property(window.id, "_NET_WM_STATE") or "")

    def test_a_second_start_restores_a_minimised_window(self):
        self.start_launcher()
        window = self.main_window()
        self.display.run("xdotool", "windowminimize", "--sync", str(window.id))
        self.wait_until(lambda: self.window_shown() is False, 10, "the window minimised")
        self.assertIn("_NET_WM_STATE_HIDDEN", self.display.property(window.id, "_NET_WM_STATE") or "")
        self.other_window()
        self.second_start()
        self.wait_until(lambda: self.window_shown(), 10, "the window restored")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.display.property(window.id, "_NET_WM_STATE") or "")
        self.wait_until(lambda: self.display.active_window() == window.id, 10, "the restored window active")


# The window and tray cases once more, as users meet them; the plain runs stay for what a
# manager would cover up (the exact geometry the launcher asks for, its own answer to a close).
class WindowCasesUnderManagerTest(test_window.WindowTest):
    WINDOW_MANAGER = True


class TrayCasesUnderManagerTest(test_tray.TrayTest):
    WINDOW_MANAGER = True


if __name__ == "__main__":
    harness.main()
