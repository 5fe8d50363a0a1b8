"""Pages that take memory however their script runs: the process holding it is ended near its
limit (by the engine, or by the launcher's own watch when the engine never gets to check), the
launcher keeps running and its window answers, and the view comes back through its bounded
reload. After the network process ends, both views load again."""

import base64
import hashlib
import os
import re
import signal
import socket
import ssl
import threading
import time
from pathlib import Path

import harness

# The most this test lets an engine process hold (a test build reads it from the environment);
# the engine's own limit is a fifth below it. The release rule gives each a quarter of the
# machine's memory, 2 GiB at most.
CEILING_MIB = 512
# Every page stops by itself at three times the ceiling and says so with a request for
# /grown-to-cap, so a launcher without the limit fails the test instead of filling the machine.
CAP_MIB = 3 * CEILING_MIB
# How far past the ceiling a process may get before it is gone: what the fastest page adds
# between two looks of the watch and while the process is torn down (up to 30 MiB measured at 3 GB/s;
# the engine alone let a page growing by 0.5 GB/s reach 760 MiB).
NEAR_MIB = CEILING_MIB // 4

NAV_RULES = (124, 523)  # the side bar's Rules button (FiveM installed)
PLAY = (120, 228)  # the side bar's PLAY button

# One 16 MiB block with every page written, so it is really held.
BLOCK = "(() => { const b = new Uint8Array(16 << 20); for (let i = 0; i < b.length; i += 4096) b[i] = 1; return b; })()"

# Each page starts growing a moment after it loads, says so with /growing, and reports reaching its
# own cap with /grown-to-cap. %(...)s are filled in per test.
PAGES = {
    # A synchronous loop: the page never returns to its event loop.
    "sync-loop": """
setTimeout(() => {
  fetch('/growing');
  const held = [];
  for (let total = 0; total < %(cap)d; total += 16) held.push(%(block)s);
  fetch('/grown-to-cap');
}, 300);""",
    # Only microtasks: the event loop's task queue is never reached either.
    "microtasks": """
setTimeout(async () => {
  fetch('/growing');
  const held = [];
  for (let total = 0; total < %(cap)d; total += 16) { await null; held.push(%(block)s); }
  fetch('/grown-to-cap');
}, 300);""",
    # A worker grows while the page's own thread waits in synchronous requests to a slow server.
    "worker-sync-xhr": """
setTimeout(() => {
  const worker = new Worker(URL.createObjectURL(new Blob([%(worker)s])));
  worker.onmessage = () => {
    fetch('/growing');
    for (let i = 0; i < 10; i++) {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', '%(slow)s', false);
      try { xhr.send(); } catch (e) {}
    }
  };
}, 300);""",
    # A worker grows while the page's own thread waits behind an alert nobody answers.
    "worker-alert": """
setTimeout(() => {
  const worker = new Worker(URL.createObjectURL(new Blob([%(worker)s])));
  worker.onmessage = () => { fetch('/growing'); alert('QVL MEMORY WAIT'); };
}, 300);""",
    # 16 MiB WebSocket messages to a server that never reads them: the network process keeps them.
    "websocket": """
const ws = new WebSocket('%(ws)s');
ws.binaryType = 'arraybuffer';
ws.onopen = () => {
  fetch('/growing');
  const chunk = new Uint8Array(16 << 20).fill(7);
  let sent = 0;
  const timer = setInterval(() => {
    if (sent >= %(cap)d) { clearInterval(timer); fetch('/grown-to-cap'); return; }
    ws.send(chunk);
    sent += 16;
  }, 20);
};""",
    # Blobs kept alive: their data lives in the network process.
    "blobs": """
setTimeout(() => {
  fetch('/growing');
  const kept = [];
  let total = 0;
  const timer = setInterval(() => {
    if (total >= %(cap)d) { clearInterval(timer); fetch('/grown-to-cap'); return; }
    kept.push(new Blob([new Uint8Array(16 << 20).fill(7)]));
    total += 16;
  }, 20);
}, 300);""",
    # Allocation in a timer: the engine's own limit sees this one.
    "timer": """
setTimeout(() => {
  fetch('/growing');
  const held = [];
  let total = 0;
  const timer = setInterval(() => {
    if (total >= %(cap)d) { clearInterval(timer); fetch('/grown-to-cap'); return; }
    held.push(%(block)s);
    total += 16;
  }, 50);
}, 300);""",
}

# The worker says it is running, gives the page's thread a moment to start waiting, then grows.
WORKER = """
postMessage('running');
setTimeout(() => {
  const held = [];
  for (let total = 0; total < %(cap)d; total += 16) held.push(%(block)s);
  fetch('%(origin)s/grown-to-cap');
}, 1000);
"""


def page(name: str, origin: str, slow: str = "", ws: str = "") -> dict:
    values = {"cap": CAP_MIB, "block": BLOCK, "slow": slow, "ws": ws}
    values["worker"] = repr(WORKER % dict(values, origin=origin))
    script = PAGES[name] % values
    body = (f"<!doctype html><html><head><meta charset=utf-8><title>{name}</title></head>"
            f"<body style='background:#400'><p>{name}</p><script>{script}</script></body></html>\n")
    return {"status": 200, "body": body,
            "headers": {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}}


# ---------------------------------------------------------------------------------------------
# The system's view of the launcher's processes


def held_mib(pid: int) -> int | None:
    """What the launcher's watch counts (resident anonymous plus shared memory), None once the
    process is gone or ended."""
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    if re.search(r"^State:\s+[ZX]", text, re.M):
        return None
    fields = dict(re.findall(r"^(RssAnon|RssShmem):\s+(\d+) kB", text, re.M))
    if len(fields) < 2:
        return None
    return (int(fields["RssAnon"]) + int(fields["RssShmem"])) // 1024


class Peaks:
    """Follows processes until one of them is gone, keeping each one's largest figure."""

    def __init__(self, pids):
        self.peak = {pid: 0 for pid in pids}
        self.samples: list[tuple[float, int, int]] = []  # (time, pid, MiB)

    def until_one_ends(self, timeout: float) -> int:
        deadline = time.monotonic() + timeout * harness.TIME_SCALE
        while time.monotonic() < deadline:
            for pid in self.peak:
                now = held_mib(pid)
                if now is None:
                    return pid
                self.peak[pid] = max(self.peak[pid], now)
                self.samples.append((time.monotonic(), pid, now))
            time.sleep(0.005)
        raise AssertionError(f"no process ended within {timeout * harness.TIME_SCALE:g} s; "
                             f"largest seen {self.peak}")

    def fastest_growth(self, pid: int) -> float:
        """The fastest growth seen over 50 ms or more, in MiB/s."""
        mine = [(t, m) for t, p, m in self.samples if p == pid]
        best = 0.0
        j = 0
        for i in range(len(mine)):
            while j < i and mine[i][0] - mine[j + 1][0] >= 0.05:
                j += 1
            if mine[i][0] - mine[j][0] >= 0.05:
                best = max(best, (mine[i][1] - mine[j][1]) / (mine[i][0] - mine[j][0]))
        return best


# ---------------------------------------------------------------------------------------------
# A loopback server that holds what it is sent


class HoldingServer:
    """HTTPS on a free loopback port with the demo certificate: /slow answers only after a long
    while (or when the server stops); /ws accepts a WebSocket and then never reads from it."""

    def __init__(self, pki: Path, delay: float = 30.0):
        self.delay = delay
        self.stop_event = threading.Event()
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(pki / "localhost.pem", pki / "localhost-key.pem")
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.clients: list[socket.socket] = []
        self.requests: list[str] = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        self.listener.settimeout(0.2)
        while not self.stop_event.is_set():
            try:
                raw, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.clients.append(raw)
            threading.Thread(target=self._serve, args=(raw,), daemon=True).start()

    def _serve(self, raw: socket.socket):
        try:
            raw.settimeout(10)
            with self.context.wrap_socket(raw, server_side=True) as conn:
                self._answer(conn)
        except (OSError, ssl.SSLError):
            pass

    def _answer(self, conn: ssl.SSLSocket):
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode(errors="replace")
        self.requests.append(line)
        key = re.search(rb"(?im)^sec-websocket-key:\s*(\S+)", head)
        if key:
            accept = base64.b64encode(hashlib.sha1(key.group(1) + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                                      .digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            self.stop_event.wait()  # and never read again
            return
        self.stop_event.wait(self.delay)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
                     b"Content-Length: 2\r\nConnection: close\r\n\r\nok")

    def stop(self):
        self.stop_event.set()
        self.listener.close()
        for client in self.clients:
            try:
                client.close()
            except OSError:
                pass
        self.thread.join(5)


# ---------------------------------------------------------------------------------------------


class MemoryTest(harness.E2ETestCase):
    def setUp(self):
        if os.environ.get("QVL_TEST_HOOKS") != "ON":
            self.skipTest("needs a test build, which takes the memory limit from the environment")
        super().setUp()

    def engine_processes(self, prefix: str) -> list[int]:
        return [pid for pid, name in harness.processes_below(self.launcher.pid).items() if name.startswith(prefix)]

    def web_processes(self) -> list[int]:
        return self.engine_processes("WebKitWebProces")

    def network_process(self) -> int:
        return self.wait_until(lambda: (self.engine_processes("WebKitNetworkPr") or [None])[0], 10,
                               "the network process")

    def start_with(self, name: str, **urls) -> None:
        self.register_fivem_handler()
        self.server.set("pages", **page(name, self.server.origin, **urls))
        self.start_launcher(extra_env={"QVL_TEST_WEB_MEMORY_CEILING_MIB": str(CEILING_MIB)})
        self.wait_for_request("/")
        self.server.set("pages", "site")  # what the reload after the end gets
        self.wait_until(lambda: len(self.web_processes()) == 2, 20, "both views' web processes")

    def holding_server(self) -> HoldingServer:
        holder = HoldingServer(self.pki)
        self.addCleanup(holder.stop)
        return holder

    def ended_near_the_ceiling(self, name: str, kind: str) -> int:
        """Follows the engine processes of `kind` ("web" or "network") from when the page starts
        growing until one is gone; checks it ended near the ceiling and returns its pid."""
        candidates = self.web_processes() if kind == "web" else [self.network_process()]
        peaks = Peaks(candidates)
        self.wait_for_request("/growing")
        ended = peaks.until_one_ends(60)
        line = self.wait_for_stderr(rf"memory: ended the {kind} process {ended} |"
                                    r"memory footprint .* below the kill thres", 10)
        peak = peaks.peak[ended]
        print(f"\n{name}: the {kind} process ended; largest seen {peak} MiB, "
              f"fastest growth {peaks.fastest_growth(ended):.0f} MiB/s (ceiling {CEILING_MIB} MiB); "
              f"{line.strip()}", flush=True)
        self.assertEqual(self.server.requests("/grown-to-cap"), [], "the page grew to its own cap")
        self.assertLess(peak, CEILING_MIB + NEAR_MIB)
        self.assertTrue(self.launcher.running())
        return ended

    def site_heading(self, name: str) -> str:
        """The heading of the page the site view shows, as read off the screen."""
        window = self.main_window()
        return self.display.read_text(window.x + harness.BAR_WIDTH, window.y, 600, 64,
                                      keep=self.artifacts / f"heading-{name}.png")

    def site_comes_back(self, loads: int, heading: str = "Home"):
        """The site view loads the site again (its `loads`-th request for the home page, when
        given) and shows it, and the side bar still moves it to Rules."""
        if loads:
            self.wait_for_request("/", count=loads, timeout=30)
        self.wait_until(lambda: heading in self.site_heading("again"), 30, f"the {heading} page shown again")
        rules = len(self.server.requests("/rules"))
        self.click_window(*NAV_RULES)
        self.wait_for_request("/rules", count=rules + 1)
        self.wait_until(lambda: "Rules" in self.site_heading("rules"), 30, "the Rules page shown")

    def check_hostile(self, name: str, kind: str):
        holder = self.holding_server()
        self.start_with(name, slow=f"https://localhost:{holder.port}/slow",
                        ws=f"wss://localhost:{holder.port}/ws")
        bar_and_site = self.web_processes()
        ended = self.ended_near_the_ceiling(name, kind)
        if kind == "web":
            # The other view's process (the side bar's) lives on. A killed process may take a
            # moment to give its memory back before it is gone.
            self.wait_until(lambda: ended not in self.web_processes(), 10, "the ended process gone")
            self.assertEqual([p for p in self.web_processes() if p in bar_and_site],
                             [p for p in bar_and_site if p != ended])
        else:
            self.wait_until(lambda: self.engine_processes("WebKitNetworkPr") not in ([], [ended]), 20,
                            "a new network process")
        self.site_comes_back(loads=2)

    def test_a_page_that_grows_on_every_load_is_reloaded_a_few_times_then_left(self):
        self.register_fivem_handler()
        self.server.set("pages", **page("sync-loop", self.server.origin))
        self.start_launcher(extra_env={"QVL_TEST_WEB_MEMORY_CEILING_MIB": str(CEILING_MIB)})
        # The first load and three reloads, each ended at the limit.
        self.wait_until(lambda: self.ended_at_limit("web") >= 4, 120, "four ends at the memory limit")
        time.sleep(3 * harness.TIME_SCALE)  # time enough for a fifth load, which must not come
        self.assertEqual(self.ended_at_limit("web"), 4)
        self.assertEqual(len(self.server.requests("/")), 4)
        self.assertEqual(self.server.requests("/grown-to-cap"), [])
        # The launcher lives on and its side bar still answers and moves the view.
        self.assertTrue(self.launcher.running())
        self.click_window(*NAV_RULES)
        self.wait_for_request("/rules")

    def test_both_views_load_again_after_the_network_process_ends(self):
        self.register_fivem_handler()
        self.start_launcher()
        self.wait_for_request("/")
        self.wait_for_request("/launcher/status.json")
        self.wait_until(lambda: "Home" in self.site_heading("first"), 30, "the home page shown")
        shown = "/"
        for round in range(2):  # a second end is recovered from as well
            with self.subTest(round=round):
                network = self.network_process()
                time.sleep(1)  # a network process that has been at work a moment
                loads = len(self.server.requests(shown))
                os.kill(network, signal.SIGKILL)  # as the limit does, and as a crash would
                # The site view loads its page again by itself, shows it, and follows the side bar
                # to the server.
                self.wait_for_request(shown, count=loads + 1)
                self.site_comes_back(loads=0, heading="Home" if shown == "/" else "Rules")
                shown = "/rules"
        # The side bar's own page was kept, and its commands still answer.
        self.click_window(*PLAY)
        self.wait_until(lambda: self.opened(), 10, "the opener called")
        self.assertEqual(self.opened(), [harness.MAIN_CONNECT_URI])
        self.wait_until(lambda: "STARTING" in self.bar_text("starting"), 10, "PLAY showing STARTING…")

    def bar_text(self, name):
        window = self.main_window()
        return " ".join(self.display.read_text(window.x, window.y, 248, 560,
                                               keep=self.artifacts / f"bar-{name}.png").split())

    def ended_at_limit(self, kind: str) -> int:
        """How many processes of `kind` were ended at the limit, by the watch or the engine."""
        text = self.launcher.stderr()
        return len(re.findall(rf"memory: ended the {kind} process", text)) + text.count("below the kill thres")


# Each hostile form, its page and the process it grows; one test each.
HOSTILE_FORMS = {
    "a_synchronous_loop": ("sync-loop", "web"),
    "a_microtask_loop": ("microtasks", "web"),
    "a_worker_beside_a_synchronous_request": ("worker-sync-xhr", "web"),
    "a_worker_beside_an_alert": ("worker-alert", "web"),
    "a_timer": ("timer", "web"),
    "websocket_sends_nobody_reads": ("websocket", "network"),
    "kept_blobs": ("blobs", "network"),
}


def _hostile_test(name: str, kind: str):
    def test(self):
        self.check_hostile(name, kind)
    return test


for _key, (_name, _kind) in HOSTILE_FORMS.items():
    setattr(MemoryTest, f"test_{_key}_ends_its_{_kind}_process_near_the_limit", _hostile_test(_name, _kind))


if __name__ == "__main__":
    harness.main()
