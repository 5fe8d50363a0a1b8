"""The launcher's window: where it opens, its two views, hiding on close, one instance only."""

import fcntl
import os
import socket
import subprocess
import time

import harness

PLAY_CYAN = (0x2E, 0xE6, 0xFF)
SITE_GROUND = (0x0B, 0x0D, 0x14)  # the community page's background; the window's is 07 08 0D



def near(colour, expected, tolerance=24):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class WindowTest(harness.E2ETestCase):
    def play_drawn(self, window):
        # (40, 215) inside the window lies on PLAY, clear of its icon and label.
        return near(self.display.pixel(window.x + 40, window.y + 215), PLAY_CYAN)

    def test_opens_centred_with_the_side_bar_and_the_site(self):
        self.start_launcher()
        window = self.main_window()
        self.assertEqual((window.width, window.height), (1400, 860))
        # Asked for the middle of the screen; a manager puts its frame's corner there.
        left, _, top, _ = self.display.frame_extents(window.id)
        self.assertEqual((window.x - left, window.y - top), ((1920 - 1400) // 2, (1080 - 860) // 2))
        hints = self.display.run("xprop", "-id", str(window.id), "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 1080 by 640", hints)

        self.wait_until(lambda: self.play_drawn(window), 30, "PLAY drawn in the bar")
        self.wait_for_request("/", server="community")  # the site view asked for the home page
        home = self.server.requests("/")[0]
        self.assertEqual(
            home["user_agent"],
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 QVLLauncher/0.1.2")
        # The bar's own right-hand hairline sits in its last column; the site starts right after.
        time.sleep(1)
        self.screenshot("window.png")
        edge = self.display.pixel(window.x + 247, window.y + 400)
        inside_site = self.display.pixel(window.x + 249, window.y + 400)
        self.assertNotEqual(edge, inside_site)

    def test_resizing_keeps_the_bar_and_fills_the_rest_with_the_site(self):
        self.start_launcher()
        window = self.main_window()
        self.wait_until(lambda: self.play_drawn(window), 30, "PLAY drawn in the bar")
        self.display.run("xdotool", "windowsize", str(window.id), "1200", "700")
        self.wait_until(lambda: self.main_window().width == 1200, 10, "the new size")
        window = self.main_window()
        time.sleep(1)
        self.screenshot("resized.png")
        self.assertTrue(self.play_drawn(window))
        edge = self.display.pixel(window.x + 247, window.y + 400)
        self.assertNotEqual(edge, self.display.pixel(window.x + 249, window.y + 400))

    def test_growing_the_window_widens_the_site_view(self):
        self.start_launcher()
        window = self.main_window()
        self.wait_until(lambda: self.play_drawn(window), 30, "PLAY drawn in the bar")
        self.display.run("xdotool", "windowsize", str(window.id), "1200", "700")
        self.wait_until(lambda: self.main_window().width == 1200, 10, "the smaller size")
        self.display.run("xdotool", "windowsize", str(window.id), "1600", "900")
        self.wait_until(lambda: self.main_window().width == 1600, 10, "the larger size")
        window = self.main_window()

        # A pixel near the new right edge shows the site's page, not the window's own ground.
        def site_reaches_the_edge():
            return near(self.display.pixel(window.x + window.width - 5, window.y + 400),
                        SITE_GROUND, tolerance=2)

        self.wait_until(site_reaches_the_edge, 10, "the site drawn up to the new right edge")

    def test_closing_hides_and_a_second_start_brings_it_back(self):
        launcher = self.start_launcher()
        window = self.main_window()
        self.wait_until(lambda: self.play_drawn(window), 30, "PLAY drawn in the bar")
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        time.sleep(0.5 * harness.TIME_SCALE)
        self.assertTrue(launcher.running(), "closing the window must not end the launcher")

        self.second_start("--any", "arguments")
        self.wait_until(lambda: self.window_shown(), 10, "the window shown again")
        self.assertEqual(len(self.display.find_windows()), 1, "one window, no second one")
        self.assertEqual(len(self.display.tray_icons()), 1, "one tray icon")
        self.assertTrue(self.play_drawn(self.main_window()), "the bar's page lived on while hidden")
        self.screenshot("shown-again.png")

    def test_idle_and_garbage_connections_neither_freeze_nor_raise_the_window(self):
        self.start_launcher()
        window = self.main_window()
        self.wait_until(lambda: self.play_drawn(window), 30, "PLAY drawn in the bar")
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")

        path = os.path.join(self.env["XDG_RUNTIME_DIR"], "com.quenvale.launcher.sock")
        crowd = []
        for payload in [b""] * 49 + [b"garbage\n", b"{}\n", b'{"args":[1],"cwd":"/"}\n',
                                     b'{"args":[],"cwd":"/"}', b"x" * 70000]:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.setblocking(False)
            try:
                client.connect(path)
                if payload:
                    client.send(payload)
            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                pass
            crowd.append(client)
        self.addCleanup(lambda: [c.close() for c in crowd])
        time.sleep(1)
        self.assertIs(self.window_shown(), False, "no garbage brings the window forward")

        # A real second start gets through the crowd.
        self.second_start()
        self.wait_until(lambda: self.window_shown(), 10, "the window shown again")

    def test_a_stale_socket_does_not_block_a_first_start(self):
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], "com.quenvale.launcher.sock")
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(path)
        stale.close()  # the file stays, nobody listens
        self.start_launcher()
        self.assertTrue(self.launcher.running())

    def test_a_second_start_that_gets_no_answer_ends_with_0_and_shows_nothing(self):
        # A running instance that is stuck: it holds the instance lock and its socket accepts
        # nothing and answers nothing.
        runtime = self.env["XDG_RUNTIME_DIR"]
        lock = open(os.path.join(runtime, "com.quenvale.launcher.lock"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.bind(os.path.join(runtime, "com.quenvale.launcher.sock"))
        silent.listen(1)
        self.addCleanup(silent.close)
        launcher = self.start_launcher(wait_window=False)
        self.assertEqual(launcher.wait_exit(30), 0)
        self.assertEqual(self.display.find_windows(), [])

    def test_two_starts_at_the_same_moment_make_one_instance(self):
        program = harness.launcher_program()
        if program is None or not program.exists():
            self.skipTest("no launcher program")
        starts = [subprocess.Popen([str(program)], env=self.env, cwd=self.profile.home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True) for _ in range(2)]
        for start in starts:
            self.addCleanup(lambda p=start: (p.poll() is None and os.killpg(p.pid, 9), p.wait()))
        ended = self.wait_until(lambda: [p for p in starts if p.poll() is not None], 30,
                                "one of the two starts to hand over")
        self.assertEqual([p.returncode for p in ended], [0])
        self.main_window(timeout=30)
        time.sleep(1)
        self.assertEqual(len(self.display.find_windows()), 1)
        self.assertEqual(sum(p.poll() is None for p in starts), 1)
