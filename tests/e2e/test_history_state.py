"""History states and addresses a page leaves in the site view's history: the engine keeps every
entry in the launcher's own process, so a page must not be able to make it hold gigabytes."""

import ctypes
import ctypes.util
import json
import re
import threading
import time
import urllib.parse
from pathlib import Path

import harness
from harness import _XEvent

LIMIT = 1 << 20  # the launcher's limit on one history state
BACK = (32, 832)  # the side bar's Back button (FiveM installed)
HTML = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}

# Pushes one 60 MB state, then loads the next document, ten times: 600 MB that an unguarded
# launcher keeps (about twice over), bounded so that it fails this test without filling the machine.
DOCUMENTS, STATE_MB = 10, 60
PER_DOCUMENT = """<!doctype html><title>history</title><body style="background:#042"><script>
const n = +(new URLSearchParams(location.search).get('n') || 0);
let outcome = 'stored';
try { history.pushState(new Uint8Array(%(mb)d * 1000000), '', '?n=' + n + '&pushed'); }
catch (e) { outcome = e.name; }
fetch('/history-pushed?n=' + n + '&outcome=' + outcome).finally(() => {
  if (n + 1 < %(docs)d) setTimeout(() => { location.href = '/?n=' + (n + 1); }, 200);
  else fetch('/history-done?length=' + history.length);
});
</script></body>""" % {"mb": STATE_MB, "docs": DOCUMENTS}

# Moves the page to an address longer than the launcher keeps, then says where it is.
LONG_ADDRESS = """<!doctype html><title>long</title><body style="background:#024"><script>
if (location.pathname === '/') {
  setTimeout(() => { location.href = '/support?' + 'x'.repeat(%(chars)d); }, 100);
  setTimeout(() => fetch('/history-where?at=' + location.pathname), 3000);
} else {
  fetch('/history-where?at=' + location.pathname + '&length=' + location.href.length);
}
</script></body>""" % {"chars": 300 * 1024}

ORDINARY = """<!doctype html><title>router</title><body style="background:#222"><script>
const seen = [];
const report = (what) => fetch('/history-ordinary?' + encodeURIComponent(JSON.stringify(what)));
if (location.pathname === '/') {
  history.pushState(null, '', '/support');
  seen.push(location.pathname, history.state);
  history.pushState({ page: 2, items: ['a', 'b'], at: new Date(0), key: 'k'.repeat(1000) }, '', '/rules?x=1');
  seen.push(location.pathname + location.search, history.state.page, history.state.items.join());
  history.replaceState({ page: 3, bytes: new Uint8Array(200000), blob: new Blob(['hello']) }, '');
  seen.push(history.state.page, history.state.bytes.length, history.state.blob.size);
  history.pushState({ page: 4, text: 'x'.repeat(100000) }, '', '/profile#top');
  seen.push(location.pathname + location.hash, history.state.text.length);
  addEventListener('popstate', (e) => report({ popped: e.state && e.state.page, at: location.pathname,
                                               bytes: e.state && e.state.bytes.length }));
  report({ seen, length: history.length });
}
</script></body>"""

# Same-document moves to a huge address, which reach the view's history with no policy decision.
# On its first load the page checks that short #hash moves are kept; then each load moves the view
# to a short '#wayN' and makes up to twenty moves to an 8-million-character address, the first by
# way N (the hash, the href, an anchor's click), the next ones rotating. An unguarded launcher
# keeps them all (160 MB of addresses, several times over) and the page reports /hash-done; a
# guarded one ends the page at its first such move and loads the last short address again, within
# its reload budget, so each load tries the next way.
HASH_MOVES, HASH_CHARS, NAV_RULES = 20, 8_000_000, (124, 523)
HUGE_HASH = """<!doctype html><title>hash</title><body style="background:#204"><script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const report = (path, what) => fetch(path + '?' + encodeURIComponent(JSON.stringify(what)));
const ways = [
  (h) => { location.hash = h; },
  (h) => { location.href = '#' + h; },
  (h) => { const a = document.createElement('a'); a.href = '#' + h; document.body.appendChild(a); a.click(); },
];
(async () => {
  if (location.pathname !== '/') return report('/hash-elsewhere', { at: location.pathname, length: history.length });
  // Moves before the load is done replace the entry instead of adding one.
  if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r));
  await sleep(100);
  const last = /^#way([0-9])$/.exec(location.hash);
  if (!last) {
    location.hash = 'one';
    location.hash = 'two';
    await sleep(100);  // the moves' own hashchange events
    const back = new Promise((r) => addEventListener('hashchange', r, { once: true }));
    history.back();
    await back;
    await report('/hash-short', { hash: location.hash, length: history.length });
  }
  const way = last ? +last[1] + 1 : 0;
  location.hash = 'way' + way;
  await report('/hash-start', { way, length: history.length });
  for (let i = 0; i < %(moves)d; i++) {
    ways[(way + i) %% 3](i + 'x'.repeat(%(chars)d - 1));
    await sleep(300);
  }
  report('/hash-done', { length: history.length });
})();
</script></body>""" % {"moves": HASH_MOVES, "chars": HASH_CHARS}

# A table of ways to get a large state into the history, each run in the site view; a frame
# page (/applications) tries from its own document. The page reports what it saw for each.
ATTACKS = (Path(__file__).parent / "history_attacks.html").read_text()


def anon_mib(pid: int) -> int | None:
    """The process's resident anonymous memory in MiB (cheap to read every few milliseconds)."""
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    m = re.search(r"^RssAnon:\s+(\d+) kB", text, re.M)
    return int(m.group(1)) // 1024 if m else None


class Watch:
    """Samples the launcher's memory, and how long its main loop takes to answer a window
    manager's ping (_NET_WM_PING, answered by the toolkit from the main loop), until stopped."""

    def __init__(self, display: str, pid: int, window: int):
        self.pid, self.window = pid, window
        self.peak_mib = 0
        self.worst_ms = 0.0
        self.stop_event = threading.Event()
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.dpy)
        x.XSelectInput(self.dpy, self.root, 1 << 19)  # SubstructureNotifyMask: where pongs go
        self.protocols = x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping = x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        x, serial, sent = self.x11, 0, 0.0
        event = _XEvent()
        while not self.stop_event.is_set():
            self.peak_mib = max(self.peak_mib, anon_mib(self.pid) or 0)
            now = time.monotonic()
            if sent:
                self.worst_ms = max(self.worst_ms, (now - sent) * 1000)
            else:
                serial += 1
                ping = _XEvent()
                ping.xclient.type = 33  # ClientMessage
                ping.xclient.window = self.window
                ping.xclient.message_type = self.protocols
                ping.xclient.format = 32
                ping.xclient.l[0], ping.xclient.l[1], ping.xclient.l[2] = self.ping, serial, self.window
                x.XSendEvent(self.dpy, self.window, 0, 0, ctypes.byref(ping))
                x.XFlush(self.dpy)
                sent = now
            while x.XPending(self.dpy):
                x.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type == 33 and event.xclient.l[0] == self.ping and event.xclient.l[1] == serial:
                    self.worst_ms = max(self.worst_ms, (time.monotonic() - sent) * 1000)
                    sent = 0.0
            time.sleep(0.01)

    def stop(self):
        self.stop_event.set()
        self.thread.join()
        self.x11.XCloseDisplay(self.dpy)


class HistoryStateTest(harness.E2ETestCase):
    def start(self, body: str):
        self.server.set("pages", status=200, body=body, headers=HTML)
        self.register_fivem_handler()
        self.start_launcher()
        self.wait_for_request("/")

    def report(self, path: str) -> dict:
        query = self.wait_for_request(path, timeout=60)["query"]
        return json.loads(urllib.parse.unquote(query))

    def hold_down(self, body: str, what: str):
        """Runs a page that tries to leave DOCUMENTS large entries; returns the launcher's growth."""
        self.start(body)
        window = self.display.find_windows()[0]
        self.wait_for_request("/history-pushed", timeout=60)
        watch = Watch(self.display.name, self.launcher.pid, window)
        start = anon_mib(self.launcher.pid)
        try:
            self.wait_for_request("/history-done", timeout=240)
            time.sleep(1)  # what the last entry left behind
        finally:
            watch.stop()
        grown = watch.peak_mib - start
        print(f"\n{what}: launcher memory {start} MiB at the first entry, peak {watch.peak_mib} MiB "
              f"(+{grown} MiB); main loop answered a ping at worst after {watch.worst_ms:.0f} ms")
        self.assertTrue(self.launcher.running())
        return grown

    def test_a_page_pushing_a_large_state_in_each_document_leaves_the_launcher_small(self):
        grown = self.hold_down(PER_DOCUMENT, f"{DOCUMENTS} documents x {STATE_MB} MB states")
        outcomes = {r["query"] for r in self.server.requests("/history-pushed")}
        self.assertEqual(len(outcomes), DOCUMENTS)
        self.assertTrue(all(q.endswith("outcome=DataCloneError") for q in outcomes), outcomes)
        # An unguarded launcher grows by about twice the states it keeps (1.1 GB here).
        self.assertLess(grown, DOCUMENTS * STATE_MB // 6)

    def test_a_navigation_to_an_address_too_long_to_keep_is_refused(self):
        self.start(LONG_ADDRESS)
        where = self.wait_for_request("/history-where", timeout=30)["query"]
        self.assertEqual(where, "at=/")
        self.assertEqual(self.server.requests("/support"), [])

    def test_ordinary_history_use_still_works_and_back_returns_the_state(self):
        self.start(ORDINARY)
        got = self.report("/history-ordinary")
        self.assertEqual(got["seen"], ["/support", None, "/rules?x=1", 2, "a,b", 3, 200000, 5,
                                       "/profile#top", 100000])
        # The side bar's Back goes through the pushed entries; the page gets its state back.
        self.click_window(*BACK)
        popped = self.wait_until(lambda: [json.loads(urllib.parse.unquote(r["query"]))
                                          for r in self.server.requests("/history-ordinary")][1:],
                                 20, "the page's popstate report")[0]
        self.assertEqual(popped, {"popped": 3, "at": "/rules", "bytes": 200000})

    def test_moves_to_a_huge_hash_end_the_page_and_drop_its_history(self):
        self.start(HUGE_HASH)
        short = self.report("/hash-short")
        self.assertEqual(short, {"hash": "#one", "length": 3})  # short moves are kept as ever
        window = self.display.find_windows()[0]
        self.wait_for_request("/hash-start", timeout=60)
        watch = Watch(self.display.name, self.launcher.pid, window)
        start = anon_mib(self.launcher.pid)
        try:
            # A guarded view loads again after each ending, 3 times within its budget, then stays.
            self.wait_until(lambda: self.server.requests("/hash-done") or
                            len(self.server.requests("/hash-start")) >= 4, 240, "the moves")
            time.sleep(3)
            held = anon_mib(self.launcher.pid) - start
        finally:
            watch.stop()
        grown = watch.peak_mib - start
        starts = [json.loads(urllib.parse.unquote(r["query"]))
                  for r in self.server.requests("/hash-start")]
        print(f"\n{HASH_MOVES} moves to a {HASH_CHARS}-character #hash: launcher memory {start} MiB "
              f"at the first, peak {watch.peak_mib} MiB (+{grown} MiB), +{held} MiB after; main "
              f"loop answered a ping at worst after {watch.worst_ms:.0f} ms; loads {starts}")
        self.assertTrue(self.launcher.running())
        self.assertEqual(self.server.requests("/hash-done"), [])
        # Each way was caught at its first move, and the reloads stopped at the budget.
        self.assertEqual([s["way"] for s in starts], [0, 1, 2, 3])
        # One move costs the launcher several times its address for a moment, which no guard
        # avoids; an unguarded launcher grew by about 20 times the addresses of all the moves.
        self.assertLess(grown, HASH_MOVES * HASH_CHARS * 6 >> 20)
        # The side bar still moves the view, and the dropped entries are gone from its history.
        self.click_window(*NAV_RULES)
        elsewhere = self.report("/hash-elsewhere")
        self.assertEqual(elsewhere["at"], "/rules")
        self.assertLessEqual(elsewhere["length"], 4)

    def test_a_table_of_ways_around_the_guard(self):
        self.start(ATTACKS)
        results = self.report("/history-report")
        width = max(map(len, results))
        print("\n" + "\n".join(f"  {name:{width}}  {r}" for name, r in results.items()))
        for name, r in results.items():
            with self.subTest(name):
                if r["expect"] == "kept":
                    self.assertEqual(r["outcome"], "no error")
                    self.assertGreater(r["held"], 0)
                elif r["expect"] == "refused":
                    self.assertNotEqual(r["outcome"], "no error")
                if r["expect"] != "gap":
                    self.assertGreaterEqual(r["held"], 0)  # it answered
                    self.assertLessEqual(r["held"], LIMIT)
        self.assertGreater(len(results), 40)
        # The site's own frame, from its own document.
        frame = urllib.parse.parse_qs(self.wait_for_request("/history-frame")["query"])
        self.assertEqual(frame["outcome"], ["DataCloneError"])
        self.assertEqual(frame["held"], ["0"])


if __name__ == "__main__":
    harness.main()
