"""A page stuck in its own script (dialogs answered unseen for ever, or an endless loop) still
follows the side bar, Back and Forward included: its web process is ended and the move made from
the launcher's own process, once. A page of good will is never ended."""

import os
import signal
import time

import harness

# Window coordinates of side bar controls (FiveM installed, so no panel above the nav).
NAV_SUPPORT = (124, 403)
NAV_RULES = (124, 523)
BACK = (32, 832)
FORWARD = (68, 832)
CRASH_RELOADS = 3  # a view's reloads after its process ended by itself, within a minute


class StuckPageTest(harness.E2ETestCase):
    def start(self, page: str | None = None, at: str = "/"):
        if page:
            self.server.set("pages", "hostile", page=page, at=at)
        self.register_fivem_handler()
        self.start_launcher()
        self.wait_for_request("/")
        self.wait_for_request("/launcher/status.json")  # the side bar talks
        self.settle()

    def settle(self, seconds=1.0):
        time.sleep(seconds * harness.TIME_SCALE)

    def go(self, point, path: str) -> float:
        """Clicks a side bar control, waits until the site view asks for `path`; the seconds taken."""
        before = len(self.server.requests(path))
        clicked = time.time()
        self.click_window(*point)
        return self.wait_for_request(path, count=before + 1)["time"] - clicked

    def loads(self, *paths: str) -> list[int]:
        return [len(self.server.requests(path)) for path in paths]

    def ended(self, processes: set[int]):
        self.wait_until(lambda: processes - self.web_processes(), 10, "the stuck page's process ended")

    def back_and_forward_leave_a_stuck_page(self, page: str):
        self.start(page, at="/rules")
        self.go(NAV_RULES, "/rules")
        self.settle()  # stuck by now
        stuck = self.web_processes()
        # Its script takes no history.back(): the launcher goes back from its own history.
        took = [self.go(BACK, "/")]
        self.ended(stuck)
        self.settle()
        healthy = self.web_processes()
        # The home page goes forward by its own script, into the stuck page again.
        self.go(FORWARD, "/rules")
        self.settle()
        self.assertEqual(self.web_processes(), healthy, "no process ended on the way")
        took.append(self.go(NAV_SUPPORT, "/support"))
        self.settle()
        self.go(BACK, "/rules")  # by Support's own script
        self.settle()
        stuck = self.web_processes()
        # And the launcher goes forward out of it.
        took.append(self.go(FORWARD, "/support"))
        self.ended(stuck)
        self.settle(2)
        self.assertEqual(self.loads("/", "/rules", "/support"), [2, 3, 2], "each step loads once")
        self.assertTrue(self.launcher.running())
        print(f"{page}: Back, Support, Forward from the stuck page took "
              + ", ".join(f"{t:.2f}" for t in took) + " s")

    def test_back_and_forward_leave_a_page_stuck_in_dialogs_answered_unseen(self):
        self.back_and_forward_leave_a_stuck_page("dialog-forever")

    def test_back_and_forward_leave_a_page_stuck_in_an_endless_loop(self):
        self.back_and_forward_leave_a_stuck_page("spin")

    def test_a_page_of_good_will_keeps_its_process_through_steps_that_start_no_load(self):
        # Steps within its document start no load, and its process answers: never ended.
        self.start("pushstate", at="/rules")
        processes = self.web_processes()
        self.go(NAV_RULES, "/rules")
        steps = [(BACK, "none"), (FORWARD, "#pushed"), (BACK, "none")]
        for n, (control, popped) in enumerate(steps, 1):
            self.click_window(*control)
            self.wait_until(lambda: self.popped().count(popped) == sum(p == popped for _, p in steps[:n]),
                            10, f"the page's own step to {popped}")
            self.settle(2)  # past the watch's time
            self.assertEqual(self.web_processes(), processes)
            self.assertEqual(self.loads("/", "/rules"), [1, 1], "no load of the page again")
        # Steps between documents by the page's own script: no process ended either.
        self.go(BACK, "/")
        self.go(FORWARD, "/rules")
        self.settle(2)
        self.assertEqual(self.web_processes(), processes)
        self.assertEqual(self.loads("/", "/rules"), [2, 2])
        self.assertTrue(self.launcher.running())

    def popped(self) -> list[str]:
        return [q.removeprefix("popped=").replace("%23", "#")
                for q in (r["query"] for r in self.server.requests("/support")) if q.startswith("popped=")]

    def test_a_process_the_watch_ended_is_loaded_once_and_leaves_the_crash_reloads(self):
        self.start("dialog-forever")
        stuck = self.web_processes()
        self.go(NAV_RULES, "/rules")
        self.ended(stuck)
        self.settle(2)
        self.assertEqual(self.loads("/", "/rules"), [1, 1], "the move made again, and nothing else")
        # Every reload after a crash is still there: the watch's ending took none.
        site = self.web_processes() - stuck
        for crash in range(CRASH_RELOADS):
            self.assertEqual(len(site), 1, "one new web process, the site's")
            before = self.web_processes()
            os.kill(site.pop(), signal.SIGKILL)
            self.wait_for_request("/rules", count=2 + crash)
            site = self.wait_until(lambda: self.web_processes() - before, 10, "the site's new process")
        self.settle()
        self.go(NAV_SUPPORT, "/support")  # and the page follows the side bar as usual
        self.assertTrue(self.launcher.running())


if __name__ == "__main__":
    harness.main()
