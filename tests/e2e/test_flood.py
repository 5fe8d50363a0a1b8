"""Other local programs flooding the single-instance socket, several at once and as fast as C
allows: the window goes on painting and answering the side bar, and a second start still
brings it forward. The figures printed are measured, not asserted."""

import os
import statistics
import subprocess
import time
from pathlib import Path

import harness

PLAY_CYAN = (0x2E, 0xE6, 0xFF)
# Window coordinates of side bar controls (FiveM installed, so no panel above the nav).
NAV_HOME = (124, 323)
NAV_RULES = (124, 523)
FLOODS = 4


def near(colour, expected, tolerance=24):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def flood_program() -> Path | None:
    given = os.environ.get("QVL_SOCKET_FLOOD")
    return Path(given) if given else None


class FloodTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        program = flood_program()
        if program is None or not program.exists():
            self.skipTest(f"no flooder program (QVL_SOCKET_FLOOD={program})")
        self.floods: list[tuple[subprocess.Popen, Path]] = []

    def start(self) -> harness.WindowInfo:
        self.register_fivem_handler()
        self.start_launcher()
        window = self.main_window()
        self.wait_until(lambda: self.bar_painted(window), 30, "the side bar drawn")
        self.wait_for_request("/", server="community")
        self.wait_for_request("/launcher/status.json")  # the side bar talks
        return window

    def bar_painted(self, window: harness.WindowInfo) -> bool:
        """PLAY's cyan and the active section's cyan edge: the bar's page is on screen, not the
        black of a window that was mapped and never drawn."""
        if not near(self.display.pixel(window.x + 40, window.y + 215), PLAY_CYAN):
            return False
        edge = [self.display.pixel(window.x + x, window.y + NAV_HOME[1]) for x in (16, 17, 18)]
        return any(p is not None and p[0] < 120 and p[1] > 150 and p[2] > 200 for p in edge)

    def flood(self, count: int = FLOODS, *options: str):
        """Starts `count` flooders at the launcher's socket and waits until each is under way.
        They stop by themselves after a minute and a half, or when the test closes their input."""
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], "com.quenvale.launcher.sock")
        for _ in range(count):
            log = self.artifacts / f"flood-{len(self.floods)}.log"
            with open(log, "wb") as out:
                proc = subprocess.Popen([str(flood_program()), path, "--keep", "300", "--seconds",
                                         str(int(90 * harness.TIME_SCALE)), *options],
                                        stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
            self.floods.append((proc, log))
            self.addCleanup(self.stop_flood, proc)
        for proc, log in self.floods:
            self.wait_until(lambda: "made " in log.read_text(), 20, "the flood under way")

    @staticmethod
    def stop_flood(proc: subprocess.Popen):
        if proc.poll() is None:
            proc.stdin.close()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if not proc.stdin.closed:
            proc.stdin.close()

    def flooding(self) -> bool:
        return all(proc.poll() is None for proc, _ in self.floods)

    def end_floods(self) -> dict:
        """Stops the flooders; what they did, summed."""
        total: dict[str, int] = {}
        for proc, log in self.floods:
            self.stop_flood(proc)
            self.assertEqual(proc.returncode, 0)
            last = [line for line in log.read_text().splitlines() if line.startswith("connections")]
            self.assertTrue(last, f"the flooder's summary in {log}")
            words = last[-1].split()
            for name, value in zip(words[0::2], words[1::2]):
                total[name] = total.get(name, 0) + int(value)
        return total

    def go(self, point, path: str, count: int) -> float:
        """Clicks a side bar section; seconds until the community server saw the page asked for."""
        clicked = time.monotonic()
        self.click_window(*point)
        self.wait_for_request(path, count=count, timeout=20)
        return time.monotonic() - clicked

    def shown_and_painted(self, window: harness.WindowInfo, round: int) -> float:
        """Hides the window and brings it back with a second start; seconds from its being mapped
        again until the bar's colours are on screen."""
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        self.second_start("--round", str(round))
        self.wait_until(lambda: self.window_shown(), 10, f"the window shown again ({round})")
        mapped = time.monotonic()
        self.wait_until(lambda: self.bar_painted(window), 20, f"the window painted ({round})")
        return time.monotonic() - mapped

    def measure(self, window: harness.WindowInfo, rounds: int, label: str) -> dict:
        paint, click = [], []
        for round in range(rounds):
            paint.append(self.shown_and_painted(window, round))
            self.screenshot(f"{label}-shown-{round}.png")
            rules = len(self.server.requests("/rules")) + 1
            click.append(self.go(NAV_RULES, "/rules", rules))
            homes = len(self.server.requests("/")) + 1
            click.append(self.go(NAV_HOME, "/", homes))
        return {"paint": paint, "click": click}

    @staticmethod
    def summary(label: str, figures: dict) -> str:
        def s(values):
            return f"median {statistics.median(values):.2f} s, max {max(values):.2f} s"

        return (f"{label}: mapped to painted {s(figures['paint'])}; "
                f"click to request {s(figures['click'])}")

    def test_during_a_flood_the_window_paints_and_the_side_bar_moves_the_site(self):
        window = self.start()
        quiet = self.measure(window, 2, "quiet")
        self.flood()
        flooded = self.measure(window, 3, "flood")
        self.assertTrue(self.flooding(), "every figure was taken during the flood")
        done = self.end_floods()
        print(f"\n{self.summary('no flood', quiet)}\n{self.summary(f'{FLOODS} floods', flooded)}\n"
              f"floods: {done}", flush=True)
        self.assertGreater(done["connections"], 10000, "a real flood")
        self.assertTrue(self.launcher.running())

    def test_a_flood_of_well_formed_hand_overs_is_answered_without_stalling_the_window(self):
        # Every connection of two of them says a well-formed hand-over: one of those brings the
        # hidden window forward, and it is painted and answers the side bar while they go on.
        window = self.start()
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        self.flood(2, "--valid", "1")
        self.flood(2)
        self.wait_until(lambda: self.window_shown(), 10, "the window brought forward by the flood")
        mapped = time.monotonic()
        self.wait_until(lambda: self.bar_painted(window), 20, "the window painted")
        paint = time.monotonic() - mapped
        clicks = [self.go(NAV_RULES, "/rules", 1), self.go(NAV_HOME, "/", 2),
                  self.go(NAV_RULES, "/rules", 2), self.go(NAV_HOME, "/", 3)]
        self.assertTrue(self.flooding(), "every figure was taken during the flood")
        done = self.end_floods()
        print(f"\nhand-over flood: mapped to painted {paint:.2f} s; click to request "
              f"{', '.join(f'{c:.2f}' for c in clicks)} s; floods: {done}", flush=True)
        self.assertTrue(self.launcher.running())

if __name__ == "__main__":
    harness.main()
