"""The start-up timeline that QVL_STARTUP_TIMELINE asks for, and its silence otherwise."""

import os

import harness

# Each pair: the first milestone comes before the second.
ORDER = [
    ("main", "context built"),
    ("context built", "toolkit ready"),
    ("toolkit ready", "setup hook entered"),
    ("setup hook entered", "web context ready"),
    ("web context ready", "view bar created"),
    ("view bar created", "view site created"),
    ("view bar created", "view bar load committed"),
    ("view bar load committed", "view bar load finished"),
    ("view bar load committed", "view bar first draw"),
    ("view site created", "view site load committed"),
    ("view site load committed", "view site load finished"),
    ("view site load committed", "view site first draw"),
]
MILESTONES = sorted({name for pair in ORDER for name in pair})


def timeline(stderr):
    """[(milestone, ms)] in the order printed."""
    marks = []
    for line in stderr.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[0] == "timeline":
            marks.append((parts[2], float(parts[1])))
    return marks


class StartupTimelineTest(harness.E2ETestCase):
    def test_milestones_come_once_and_in_order(self):
        launcher = self.start_launcher(extra_env={"QVL_STARTUP_TIMELINE": "1"})
        self.wait_until(lambda: {m for m, _ in timeline(launcher.stderr())} >= set(MILESTONES), 30,
                        "every milestone")
        marks = timeline(launcher.stderr())
        names = [m for m, _ in marks]
        self.assertEqual(sorted(names), MILESTONES, "each milestone exactly once")
        at = dict(marks)
        self.assertGreaterEqual(at["main"], 0)
        self.assertEqual([ms for _, ms in marks], sorted(ms for _, ms in marks))
        for first, then in ORDER:
            self.assertLess(names.index(first), names.index(then), f"{first} before {then}")
            self.assertLessEqual(at[first], at[then], f"{first} before {then}")

    def test_nothing_is_written_without_the_variable(self):
        launcher = self.start_launcher()
        self.wait_for_request("/launcher/status.json")  # the bar's page is up and talking
        self.assertNotIn("timeline", launcher.stderr())

    def test_the_gl_switches_stay_inside_the_launcher(self):
        launcher = self.start_launcher()
        self.wait_for_request("/launcher/status.json")
        # The launcher itself never loaded a GL driver...
        with open(f"/proc/{launcher.pid}/maps") as f:
            drivers = {line.split()[-1] for line in f if "_dri.so" in line or "EGL_mesa" in line}
        self.assertFalse(drivers, "a GL driver in the launcher process")
        # ...and no child inherited a switch: the web processes need theirs.
        environments = []
        for pid in descendants(launcher.pid)[1:]:
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environments.append(f.read().split(b"\0"))
            except OSError:
                pass  # a sandboxed web process may keep its environment to itself
        self.assertTrue(environments, "no child process to look at")
        for environment in environments:
            self.assertFalse([v for v in environment
                              if v.startswith((b"GDK_GL=", b"__EGL_VENDOR_LIBRARY_DIRS="))])


    def test_libraries_for_installs_wait_for_an_install(self):
        launcher = self.start_launcher()
        self.wait_for_request("/launcher/status.json")  # the status client is at work by now
        with open(f"/proc/{launcher.pid}/maps") as f:
            mapped = {line.split()[-1].rsplit("/", 1)[-1] for line in f if ".so" in line}
        self.assertTrue([name for name in mapped if name.startswith("libcurl.so")])
        self.assertFalse([name for name in mapped if name.startswith(("libsodium.so", "libzip.so"))])


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop(0)
        out.append(p)
        todo.extend(children.get(p, []))
    return out
