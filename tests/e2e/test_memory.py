"""A page that keeps allocating: its web process is ended at the memory limit and the view comes
back, while the launcher and its side bar keep working."""

import os
import re
import time
from pathlib import Path

import harness

# The most this test lets a web process hold (a test build reads it from the environment); the
# engine ends the process a fifth below it. The release rule gives each a quarter of the
# machine's memory, 2 GiB at most.
CEILING_MIB = 512
# The page allocates about 320 MB/s and stops by itself at three times the limit, so a launcher
# without the limit fails this test instead of filling the machine.
GROWING_PAGE = """<!doctype html><html><head><title>growing</title></head>
<body style="background:#400">
<p>allocating</p>
<script>
const held = [];
let total = 0;
const timer = setInterval(() => {
  if (total >= %(cap)d) { clearInterval(timer); fetch('/grown-to-cap'); return; }
  const block = new Uint8Array(16 << 20);
  for (let i = 0; i < block.length; i += 4096) block[i] = 1;  // every page written: really used
  held.push(block);
  total += 16;
  if (total %% 128 === 0) fetch('/grown?mib=' + total);
}, 50);
</script></body></html>
""" % {"cap": 3 * CEILING_MIB}

NAV_RULES = (124, 523)  # the side bar's Rules button (FiveM installed)
SITE_GROUND = (0x0B, 0x0D, 0x14)


def processes_below(root: int) -> dict[int, str]:
    """Every process descended from `root`, with its command name."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        m = re.match(r"(\d+) \((.*)\) \S+ (\d+)", stat, re.S)
        if m:
            parents[int(m.group(1))] = int(m.group(3))
            names[int(m.group(1))] = m.group(2)
    found, frontier = {}, [root]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in found:
                found[child] = names[child]
                frontier.append(child)
    return found


def private_mib(pid: int) -> int | None:
    """Private dirty memory of a process in MiB (what the engine counts), None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return None
    m = re.search(r"^Private_Dirty:\s+(\d+) kB", text, re.M)
    return int(m.group(1)) // 1024 if m else None


class MemoryTest(harness.E2ETestCase):
    def setUp(self):
        if os.environ.get("QVL_TEST_HOOKS") != "ON":
            self.skipTest("needs a test build, which takes the memory limit from the environment")
        super().setUp()

    def web_processes(self) -> list[int]:
        return [pid for pid, name in processes_below(self.launcher.pid).items()
                if name.startswith("WebKitWebProces")]

    def test_a_page_that_keeps_allocating_is_ended_at_the_limit_and_the_view_comes_back(self):
        self.register_fivem_handler()
        self.server.set("pages", status=200, body=GROWING_PAGE,
                        headers={"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"})
        self.start_launcher(extra_env={"QVL_TEST_WEB_MEMORY_CEILING_MIB": str(CEILING_MIB)})
        self.wait_for_request("/")
        self.server.set("pages", "site")  # what the reload after the end gets

        # The site's process is the one that grows; follow it until it is gone.
        def growing():
            for pid in self.web_processes():
                if (private_mib(pid) or 0) > CEILING_MIB // 2:
                    return pid
            return None

        site = self.wait_until(growing, 30, "the site's web process growing")
        peak = 0

        def ended():
            nonlocal peak
            now = private_mib(site)
            if now is None:
                return True
            peak = max(peak, now)
            return False

        harness.wait_until(ended, 60, "the growing web process ended", interval=0.02)
        self.wait_for_stderr("memory footprint .* below the kill thres")  # the engine's own word
        print(f"site web process ended; largest private memory seen {peak} MiB "
              f"(ceiling {CEILING_MIB} MiB)")
        self.assertEqual(self.server.requests("/grown-to-cap"), [], "the page grew to its own cap")
        # Near the ceiling: at most a second's growth past it, well short of where the page
        # would have stopped by itself.
        self.assertLess(peak, CEILING_MIB * 2)
        self.assertTrue(self.launcher.running())

        # The view comes back with the site, and the side bar still moves it.
        self.wait_for_request("/", count=2)
        window = self.main_window()
        self.wait_until(lambda: near(self.display.pixel(window.x + 700, window.y + 700), SITE_GROUND),
                        30, "the site page drawn again")
        self.click_window(*NAV_RULES)
        self.wait_for_request("/rules")
        self.screenshot("after.png")

    def test_a_page_that_grows_on_every_load_is_reloaded_a_few_times_then_left(self):
        self.register_fivem_handler()
        self.server.set("pages", status=200, body=GROWING_PAGE,
                        headers={"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"})
        self.start_launcher(extra_env={"QVL_TEST_WEB_MEMORY_CEILING_MIB": str(CEILING_MIB)})
        # The first load and three reloads, each ended at the limit.
        self.wait_until(lambda: self.ended_at_limit() >= 4, 120, "four ends at the memory limit")
        time.sleep(3 * harness.TIME_SCALE)  # time enough for a fifth load, which must not come
        self.assertEqual(self.ended_at_limit(), 4)
        self.assertEqual(len(self.server.requests("/")), 4)
        self.assertEqual(self.server.requests("/grown-to-cap"), [])
        # The launcher lives on and its side bar still answers and moves the view.
        self.assertTrue(self.launcher.running())
        self.click_window(*NAV_RULES)
        self.wait_for_request("/rules")

    def ended_at_limit(self) -> int:
        return self.launcher.stderr().count("below the kill thres")


def near(colour, expected, tolerance=6):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


if __name__ == "__main__":
    harness.main()
