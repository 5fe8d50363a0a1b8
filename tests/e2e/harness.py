"""End-to-end harness: the real launcher on a private X display against the local community server.

A test case derives from `E2ETestCase`. Per class it gets a display (Xvfb with `trayer` as tray
host, and `openbox` as window manager when the class sets `WINDOW_MANAGER = True`); per test a
fresh community server with its own request log, a private HOME and XDG folders, a recording
`xdg-open` first on PATH, and a folder of artifacts in the build tree (screenshots, the
launcher's output, the request log). The launcher starts only when the test
asks, so that the server's answers and the `fivem` handler can be set up first:

    class WindowTest(E2ETestCase):
        def test_status_shows_players(self):
            self.server.set("status", "offline")
            self.register_fivem_handler()
            launcher = self.start_launcher()          # waits for the "QVL Launcher" window
            self.wait_for_request("/launcher/status.json")
            self.click_site("join-main")              # a control of the site page, by id
            self.wait_until(lambda: self.opened(), message="xdg-open call")

Settings come from the environment (CTest sets them), or from `python3 test_x.py --launcher PATH`:
  QVL_LAUNCHER        the launcher program
  QVL_DEMO_PKI        the folder made by scripts/demo-pki (default: build-demo/demo-pki)
  QVL_E2E_ARTIFACTS   where each test keeps its artifacts (default: <pki>/../e2e-artifacts)
  QVL_UPDATER_PUBKEY  the build's updater key, checked against the demo key pair
  QVL_COMMUNITY_HOST, QVL_COMMUNITY_PORT, QVL_MAIN_SERVER, QVL_JOIN_HOST, QVL_MAIN_JOIN_CODE,
  QVL_SECOND_JOIN_CODE  the build's deployment values, handed to the community server
  QVL_E2E_TIME_SCALE  multiplies every wait (slow builds, e.g. with sanitizers)
"""

from __future__ import annotations

import base64
import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SUPPORT = REPO / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
import community_server  # noqa: E402

WINDOW_TITLE = "QVL Launcher"
TRAY_MENU_ITEMS = ("open", "play", "quit")  # the separator is skipped by keyboard navigation
BAR_WIDTH = 248
SCREEN = (1920, 1080)
TIME_SCALE = float(os.environ.get("QVL_E2E_TIME_SCALE", "1") or 1)

# What the launcher may inherit from the test's own environment (sanitizer settings).
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "G_DEBUG", "G_MESSAGES_DEBUG")
# The main server as this build knows it; its connect URI is what PLAY hands over.
MAIN_SERVER = os.environ.get("QVL_MAIN_SERVER") or "127.0.0.1:30120"
MAIN_CONNECT_URI = f"fivem://connect/{MAIN_SERVER}"
DEPLOYMENT_VARS = ("QVL_COMMUNITY_HOST", "QVL_COMMUNITY_PORT", "QVL_MAIN_SERVER", "QVL_JOIN_HOST",
                   "QVL_MAIN_JOIN_CODE", "QVL_SECOND_JOIN_CODE")


class HarnessError(RuntimeError):
    pass


# ---------------------------------------------------------------------------------------------
# Waiting


def wait_until(predicate, timeout: float = 10.0, message: str = "the condition", interval: float = 0.05):
    """Polls `predicate` until it returns something true, and returns that; fails at the deadline."""
    deadline = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout * TIME_SCALE:g} s waiting for {message}")
        time.sleep(interval)


def wait_for_line(path: str | Path, pattern: str, timeout: float = 10.0) -> str:
    """Waits until a line of the file matches the regular expression; returns that line."""
    rx = re.compile(pattern)

    def find():
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return next((line.rstrip("\n") for line in f if rx.search(line)), None)
        except FileNotFoundError:
            return None

    return wait_until(find, timeout, f"a line matching {pattern!r} in {path}")


def _read_line(proc: subprocess.Popen, stream, timeout: float, what: str) -> str:
    """Reads one line from a child's pipe, with a deadline and a clear error if the child dies."""
    deadline = time.monotonic() + timeout * TIME_SCALE
    buf = b""
    fd = stream.fileno()
    while not buf.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise HarnessError(f"{what}: no answer within {timeout * TIME_SCALE:g} s")
        ready, _, _ = select.select([fd], [], [], min(left, 0.1))
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise HarnessError(f"{what}: exited with {proc.wait()} before it was ready")
            buf += chunk
    return buf.decode(errors="replace").strip()


def _stop(proc: subprocess.Popen | None, group: bool = False, grace: float = 5.0):
    """Ends a child this harness started (and, with group, the processes it started itself)."""
    if proc is None or proc.poll() is not None:
        if proc is not None and group:
            _signal_group(proc, signal.SIGKILL)
        return
    _signal_group(proc, signal.SIGTERM) if group else proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        _signal_group(proc, signal.SIGKILL) if group else proc.kill()
        proc.wait()
    if group:
        _signal_group(proc, signal.SIGKILL)


def _signal_group(proc: subprocess.Popen, sig):
    try:
        os.killpg(proc.pid, sig)  # the child leads its own session: its id is the group's id
    except (ProcessLookupError, PermissionError):
        pass


# ---------------------------------------------------------------------------------------------
# The X display


class Display:
    """Xvfb on a free display number, with `trayer` as the tray host and, on request, `openbox`
    as the window manager (with its stock settings and a private HOME)."""

    def __init__(self, size=SCREEN, window_manager: bool = False):
        self.size = size
        self.name = ""
        self.xvfb: subprocess.Popen | None = None
        self.trayer: subprocess.Popen | None = None
        self.window_manager = window_manager
        self.manager: subprocess.Popen | None = None
        self.manager_home: str | None = None
        self.log = tempfile.NamedTemporaryFile(prefix="qvl-xvfb-", suffix=".log", delete=False)

    @property
    def env(self) -> dict:
        return {"DISPLAY": self.name}

    def start(self):
        for number in range(90, 200):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            read_end, write_end = os.pipe()
            proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
                 "-nolisten", "tcp", "-displayfd", str(write_end)],
                pass_fds=(write_end,), stdout=self.log, stderr=self.log, start_new_session=True)
            os.close(write_end)
            try:
                with os.fdopen(read_end, "rb", buffering=0) as pipe:
                    _read_line(proc, pipe, 15, "Xvfb")  # written once the server accepts clients
            except HarnessError:
                _stop(proc)
                continue  # another server took the number first
            self.xvfb, self.name = proc, f":{number}"
            break
        else:
            raise HarnessError("no free X display number from :90 to :199")
        if self.window_manager:
            self._start_manager()
        self.trayer = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
             "--SetDockType", "true", "--SetPartialStrut", "false", "--transparent", "false"],
            env={**os.environ, **self.env}, stdout=self.log, stderr=self.log, start_new_session=True)
        wait_until(lambda: self.tray_panel(), 10, "the tray host's panel window")
        return self

    def _start_manager(self):
        self.manager_home = tempfile.mkdtemp(prefix="qvl-wm-")
        env = {**os.environ, **self.env, "HOME": self.manager_home,
               "XDG_CONFIG_HOME": os.path.join(self.manager_home, ".config"),
               "XDG_CACHE_HOME": os.path.join(self.manager_home, ".cache"), "XDG_CONFIG_DIRS": "/etc/xdg"}
        self.manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=self.log, stderr=self.log,
                                        start_new_session=True)

        def managing():
            if self.manager.poll() is not None:
                raise HarnessError(f"openbox exited with {self.manager.returncode}")
            return self.root_property("_NET_SUPPORTING_WM_CHECK") is not None

        wait_until(managing, 15, "the window manager")

    def stop(self):
        _stop(self.trayer)
        _stop(self.manager)
        _stop(self.xvfb)
        self.trayer = self.manager = self.xvfb = None
        if self.manager_home:
            shutil.rmtree(self.manager_home, ignore_errors=True)
        self.log.close()
        os.unlink(self.log.name)

    # -- windows

    def run(self, *args, check=True, extra_env: dict | None = None) -> str:
        r = subprocess.run(args, env={**os.environ, **self.env, **(extra_env or {})}, capture_output=True,
                           text=True, timeout=30 * TIME_SCALE)
        if check and r.returncode != 0:
            raise HarnessError(f"{' '.join(args)}: exit {r.returncode}: {r.stderr.strip()}")
        return r.stdout

    def find_windows(self, title: str = WINDOW_TITLE, visible_only: bool = False) -> list[int]:
        """Top-level windows whose title is exactly `title` (mapped or not, unless visible_only)."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + \
               ["--name", "^" + re.escape(title) + "$"]
        ids = [int(w) for w in self.run(*args, check=False).split()]
        root = self.root_id()
        # A managed window lives inside the manager's frame; a withdrawn one goes back to the root.
        return [w for w in ids if (parent := self.parent_of(w)) == root
                or (self.manager and parent is not None and self.parent_of(parent) == root)]

    def root_id(self) -> int:
        m = re.search(r"Window id: (0x[0-9a-f]+)", self.run("xwininfo", "-root"))
        return int(m.group(1), 16)

    def parent_of(self, wid: int) -> int | None:
        out = self.run("xwininfo", "-tree", "-id", str(wid), check=False)
        m = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        return int(m.group(1), 16) if m else None

    def window_info(self, wid: int) -> "WindowInfo | None":
        """Map state and geometry of a window, or None once it no longer exists."""
        out = self.run("xwininfo", "-id", str(wid), check=False)

        def field(name):
            m = re.search(rf"{name}:\s+(-?\d+)", out)
            return int(m.group(1)) if m else 0

        m = re.search(r"Map State: (\w+)", out)
        if not m:
            return None
        return WindowInfo(wid, m.group(1), field("Absolute upper-left X"), field("Absolute upper-left Y"),
                          field("Width"), field("Height"))

    def property(self, wid: int, name: str) -> str | None:
        """A window property as xprop prints it after the "=" or ":", or None when it is not set."""
        out = self.run("xprop", "-id", str(wid), name, check=False).strip()
        m = re.match(rf"{re.escape(name)}\([^)]*\)\s*[=:]\s*(.*)$", out, re.S) or \
            re.match(rf"{re.escape(name)}:\s*(.*)$", out, re.S)
        return m.group(1).strip() if m and "not found" not in out and "no such atom" not in out else None

    def root_property(self, name: str) -> str | None:
        return self.property(self.root_id(), name)

    def active_window(self) -> int | None:
        """The window the manager says has the focus (_NET_ACTIVE_WINDOW), or None."""
        value = self.root_property("_NET_ACTIVE_WINDOW")
        m = re.search(r"0x[0-9a-f]+", value or "")
        return int(m.group(0), 16) or None if m else None

    def frame_extents(self, wid: int) -> tuple[int, int, int, int]:
        """The manager's decoration around a window: left, right, top, bottom."""
        value = self.property(wid, "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in value.split(",")) if value else (0, 0, 0, 0)

    def request_close(self, wid: int):
        """Asks the window manager to close the window, as its close button does."""
        _send_client_message(self.name, self.root_id(), wid, b"_NET_CLOSE_WINDOW", (0, 2), _TO_WINDOW_MANAGER)

    def tray_panel(self) -> int | None:
        ids = self.run("xdotool", "search", "--classname", "^panel$", check=False).split()
        return int(ids[0]) if ids else None

    def tray_icons(self) -> list["WindowInfo"]:
        """The icons embedded in the tray host (absolute geometry), left to right."""
        panel = self.tray_panel()
        if panel is None:
            return []
        out = self.run("xwininfo", "-children", "-id", str(panel), check=False)
        icons = []
        # One socket window per icon; the tray host keeps a 1x1 helper window beside them.
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$", out, re.M):
            wid, w, h, x, y = int(m.group(1), 16), *map(int, m.group(2, 3, 4, 5))
            if w > 1 and h > 1:
                icons.append(WindowInfo(wid, "IsViewable", x, y, w, h))
        return sorted(icons, key=lambda i: i.x)

    # -- input and output

    def click(self, x: int, y: int, button: int = 1):
        """Moves the pointer to (x, y) on the screen and clicks there."""
        self.move(x, y)
        self.run("xdotool", "click", str(button))

    def pointer(self) -> tuple[int, int]:
        out = self.run("xdotool", "getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def move(self, x: int, y: int):
        # A separate move first: toolkits act on a click only after they saw the pointer enter.
        # xdotool's --sync waits some 15 s for a move to where the pointer already is: skip that.
        if self.pointer() == (x, y):
            return
        self.run("xdotool", "mousemove", "--sync", str(x), str(y))
        time.sleep(0.05)

    def press(self, x: int, y: int, button: int = 1):
        self.move(x, y)
        self.run("xdotool", "mousedown", str(button))

    def release(self, x: int, y: int, button: int = 1):
        self.move(x, y)
        self.run("xdotool", "mouseup", str(button))

    def key(self, *keys: str):
        self.run("xdotool", "key", *keys)

    def click_window(self, wid: int, x: int, y: int, button: int = 1):
        """Clicks at (x, y) relative to the window's inner top-left corner."""
        info = self.window_info(wid)
        if info is None:
            raise HarnessError(f"window {wid:#x} is gone")
        self.click(info.x + x, info.y + y, button)

    def close_window(self, wid: int):
        """Asks the window to close, as a window manager's close button does: through the manager
        when one runs, else with the WM_DELETE_WINDOW message it would send."""
        if self.manager:
            self.request_close(wid)
        else:
            _send_delete_window(self.name, wid)

    def screenshot(self, path: str | Path) -> Path:
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run("import", "-window", "root", str(path))
        return path

    def pixel(self, x: int, y: int) -> tuple[int, int, int] | None:
        out = self.run("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "txt:-")
        m = re.search(r"srgba?\((\d+),(\d+),(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else None

    def read_text(self, x: int, y: int, width: int, height: int, keep: str | Path | None = None) -> str:
        """What a person reads in that part of the screen (light text on a dark ground), by OCR."""
        with tempfile.TemporaryDirectory() as tmp:
            shot = Path(tmp) / "region.png"
            self.run("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                     "-resize", "300%", "-colorspace", "Gray", "-negate", str(shot))
            if keep:
                shutil.copy(shot, keep)
            # One thread: tesseract's thread pool crawls on a machine busy with builds.
            return self.run("tesseract", str(shot), "-", "--psm", "6", check=False,
                            extra_env={"OMP_THREAD_LIMIT": "1"})


@dataclass
class WindowInfo:
    id: int
    map_state: str  # IsViewable, IsUnMapped or IsUnviewable
    x: int  # absolute, inner top-left corner
    y: int
    width: int
    height: int

    @property
    def mapped(self) -> bool:
        return self.map_state == "IsViewable"

    @property
    def centre(self) -> tuple[int, int]:
        return self.x + self.width // 2, self.y + self.height // 2


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def _send_client_message(display: str, target: int, wid: int, message_type: bytes, data: tuple,
                         mask: int = 0):
    """Sends a 32-bit ClientMessage about `wid` to `target`; the data are atom names or numbers."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise HarnessError(f"cannot open display {display}")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x11.XInternAtom(dpy, message_type, 0)
        ev.xclient.format = 32
        for i, value in enumerate(data):
            ev.xclient.l[i] = x11.XInternAtom(dpy, value, 0) if isinstance(value, bytes) else value
        if not x11.XSendEvent(dpy, target, 0, mask, ctypes.byref(ev)):
            raise HarnessError(f"XSendEvent to {target:#x} failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def _send_delete_window(display: str, wid: int):
    # What a window manager sends its client when the user closes it; 0 is CurrentTime.
    _send_client_message(display, wid, wid, b"WM_PROTOCOLS", (b"WM_DELETE_WINDOW", 0))


# SubstructureNotifyMask | SubstructureRedirectMask: how requests to a window manager travel.
_TO_WINDOW_MANAGER = (1 << 19) | (1 << 20)


# ---------------------------------------------------------------------------------------------
# The community server


class Server:
    """tests/support/community_server.py as a child process, with its control API and request log."""

    def __init__(self, pki: Path, log: Path, stderr: Path, args=(), port_wait: float = 60.0):
        self.log_path = log
        self.stderr_path = stderr
        # The launcher's ports are fixed by its build; when another run holds them, wait for it.
        deadline = time.monotonic() + port_wait * TIME_SCALE
        while True:
            try:
                line = self._start(pki, args)
                break
            except HarnessError as e:
                if "Address already in use" not in str(e) or time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        if not line.startswith("ready "):
            _stop(self.proc)
            raise HarnessError(f"community server: unexpected first line {line!r}")
        self.ports = json.loads(line[len("ready "):])
        self.origin = self.ports["origin"]
        self.info_url = f"http://127.0.0.1:{self.ports['info']}/info.json"
        self.control = community_server.Control(self.ports["control"])

    def _start(self, pki: Path, args) -> str:
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy")}
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                [sys.executable, str(SUPPORT / "community_server.py"), "--pki", str(pki),
                 "--log", str(self.log_path), *args],
                stdout=subprocess.PIPE, stderr=err, env=env, start_new_session=True)
        try:
            return _read_line(self.proc, self.proc.stdout, 15, "community server")
        except HarnessError as e:
            _stop(self.proc)
            self.proc.stdout.close()
            raise HarnessError(f"{e}\n{self.stderr_path.read_text(errors='replace')}") from None

    def stop(self):
        _stop(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()

    def set(self, route: str, preset: str | None = None, **spec) -> dict:
        """Switches an answer: set("status", "offline"), set("manifest", "update", version="0.3.0")."""
        return self.control.set(route, preset, **spec)

    def reset(self):
        return self.control.reset()

    def entries(self) -> list[dict]:
        try:
            text = self.log_path.read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def requests(self, path: str | None = None, server: str | None = None) -> list[dict]:
        """Logged requests, optionally only those for one path (without query) or one server."""
        return [e for e in self.entries() if e.get("event") == "request"
                and (path is None or e["path"] == path) and (server is None or e["server"] == server)]

    def wait_for_request(self, path: str, count: int = 1, timeout: float = 20.0, server: str | None = None):
        """Waits until `count` requests for the path have arrived; returns the last of them."""
        found = wait_until(lambda: len(self.requests(path, server)) >= count and self.requests(path, server),
                           timeout, f"{count} request(s) for {path}")
        return found[count - 1]


# ---------------------------------------------------------------------------------------------
# The desktop stand-ins


def write_script(path: Path, text: str):
    path.write_text(text)
    path.chmod(0o755)


class Recorder:
    """A program on PATH that appends its arguments (one line per call) to a file and exits 0."""

    def __init__(self, bin_dir: Path, name: str, log: Path):
        self.path = bin_dir / name
        self.log = log
        write_script(self.path, "#!/bin/sh\n"
                                f"# Stand-in for {name}: records what it was asked to open.\n"
                                f"printf '%s\\n' \"$*\" >> '{log}'\nexit 0\n")

    def calls(self) -> list[str]:
        try:
            return self.log.read_text().splitlines()
        except FileNotFoundError:
            return []


FIVEM_DESKTOP = "qvl-test-fivem.desktop"
BROWSER_DESKTOP = "qvl-test-browser.desktop"
BROWSER_TYPES = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto")


class Profile:
    """A private HOME with its XDG folders, and the stand-ins the launcher finds there."""

    def __init__(self, root: Path, artifacts: Path):
        self.root = root
        self.home = root / "home"
        self.runtime = root / "runtime"
        self.data = self.home / ".local" / "share"
        self.config = self.home / ".config"
        self.cache = self.home / ".cache"
        self.bin = root / "bin"
        for d in (self.home, self.data, self.config, self.cache, self.bin):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700)
        self.runtime.chmod(0o700)  # the mode is part of what the launcher may check
        self.xdg_open = Recorder(self.bin, "xdg-open", artifacts / "xdg-open.log")
        self.fivem = Recorder(self.bin, "fivem-handler", artifacts / "fivem-handler.log")
        self.browser = Recorder(self.bin, "browser", artifacts / "browser.log")

    def env(self, display: Display) -> dict:
        env = {
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "PATH": f"{self.bin}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8",
            "TZ": "UTC",
            "NO_AT_BRIDGE": "1",  # no accessibility bus on the test display
            "GSETTINGS_BACKEND": "memory",  # no desktop settings service either
            **display.env,
        }
        env.update({k: os.environ[k] for k in PASSED_THROUGH if k in os.environ})
        return env

    def register_fivem_handler(self):
        """Makes a `fivem` URL-scheme handler the desktop's default; its calls land in fivem-handler.log."""
        apps = self.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / FIVEM_DESKTOP).write_text(
            "[Desktop Entry]\nType=Application\nName=FiveM (test stand-in)\n"
            f"Exec={self.fivem.path} %u\nMimeType=x-scheme-handler/fivem;\nNoDisplay=true\nTerminal=false\n")
        (self.config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/fivem=" + FIVEM_DESKTOP + "\n\n"
            "[Added Associations]\nx-scheme-handler/fivem=" + FIVEM_DESKTOP + ";\n")

    def unregister_fivem_handler(self):
        (self.data / "applications" / FIVEM_DESKTOP).unlink(missing_ok=True)
        (self.config / "mimeapps.list").unlink(missing_ok=True)

    # -- the default browser and mail program (site links handed to the desktop)

    def register_browser(self):
        """Makes a recorder the desktop's handler of http, https and mailto links; its calls land
        in browser.log. Call it after register_fivem_handler, which rewrites the associations."""
        apps = self.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / BROWSER_DESKTOP).write_text(
            "[Desktop Entry]\nType=Application\nName=Browser (test stand-in)\n"
            f"Exec={self.browser.path} %u\nMimeType={';'.join(BROWSER_TYPES)};\nNoDisplay=true\n"
            "Terminal=false\n")
        mimeapps = self.config / "mimeapps.list"
        lines = mimeapps.read_text().splitlines() if mimeapps.exists() else []
        defaults = [f"{t}={BROWSER_DESKTOP}" for t in BROWSER_TYPES]
        added = [f"{t}={BROWSER_DESKTOP};" for t in BROWSER_TYPES]
        out, section = [], None
        for line in lines + [""]:
            if line.startswith("["):
                section = line
            out.append(line)
            if line == "[Default Applications]":
                out += defaults
            elif line == "[Added Associations]":
                out += added
        if "[Default Applications]" not in lines:
            out += ["[Default Applications]", *defaults, "", "[Added Associations]", *added]
        mimeapps.write_text("\n".join(out) + "\n")


# ---------------------------------------------------------------------------------------------
# The launcher


class Launcher:
    def __init__(self, program: Path, env: dict, cwd: Path, stdout: Path, stderr: Path):
        self.program = program
        self.stdout_path = stdout
        self.stderr_path = stderr
        with open(stdout, "ab") as out, open(stderr, "ab") as err:
            self.proc = subprocess.Popen([str(program)], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, start_new_session=True)

    @property
    def pid(self) -> int:
        return self.proc.pid

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_exit(self, timeout: float = 10.0) -> int:
        """Waits for the launcher to end and returns its exit code (negative: ended by that signal)."""
        wait_until(lambda: not self.running(), timeout, "the launcher to exit")
        return self.proc.returncode

    def stop(self):
        """Ends the launcher and every process of its session (its web processes)."""
        _stop(self.proc, group=True)

    def stderr(self) -> str:
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""


# ---------------------------------------------------------------------------------------------
# Settings


def _find_pki() -> Path:
    given = os.environ.get("QVL_DEMO_PKI")
    if given:
        return Path(given)
    for build in ("build-demo", "build-test"):
        if (REPO / build / "demo-pki" / "ca.pem").exists():
            return REPO / build / "demo-pki"
    return REPO / "build-demo" / "demo-pki"


def ensure_pki(pki: Path):
    """Makes the demo trust material if it is missing; refuses keys the launcher was not built with."""
    if not (pki / "localhost.pem").exists() or not (pki / "minisign.key").exists():
        subprocess.run([str(REPO / "scripts" / "demo-pki"), str(pki)], check=True, stdout=subprocess.DEVNULL)
    built = os.environ.get("QVL_UPDATER_PUBKEY", "").strip()
    if built:
        have = base64.b64encode((pki / "minisign.pub").read_bytes()).decode()
        if have != built:
            raise HarnessError(f"the demo key pair in {pki} is not the one the launcher was built with; "
                               f"configure again with -C {pki / 'demo.cmake'}")


def launcher_program() -> Path | None:
    given = os.environ.get("QVL_LAUNCHER")
    return Path(given) if given else None


def artifacts_root(pki: Path) -> Path:
    given = os.environ.get("QVL_E2E_ARTIFACTS")
    return Path(given) if given else pki.parent / "e2e-artifacts"


def processes_below(root: int) -> dict[int, str]:
    """Every live process descended from `root`, with its command name."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        m = re.match(r"(\d+) \((.*)\) (\S+) (\d+)", stat, re.S)
        if m and m.group(3) != "Z":  # an ended process its parent has not reaped yet is gone
            parents[int(m.group(1))] = int(m.group(4))
            names[int(m.group(1))] = m.group(2)
    found, frontier = {}, [root]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in found:
                found[child] = names[child]
                frontier.append(child)
    return found


def site_point(window: WindowInfo, ident: str) -> tuple[int, int]:
    """Screen position of a control of the community pages (a link id, or "nav-rules" etc.)."""
    x, y = community_server.link_centre(ident, community_server.Config())
    return window.x + BAR_WIDTH + x, window.y + y


# ---------------------------------------------------------------------------------------------
# The test case


class E2ETestCase(unittest.TestCase):
    """One display per class; per test a server, a private profile, and the launcher on request."""

    display: Display
    server_args: tuple = ()  # extra community_server.py options for every test of the class
    WINDOW_MANAGER = False  # True: the display runs a window manager, as a user's desktop does

    @classmethod
    def setUpClass(cls):
        cls.pki = _find_pki()
        ensure_pki(cls.pki)
        cls.display = Display(window_manager=cls.WINDOW_MANAGER).start()
        cls.addClassCleanup(cls.display.stop)

    def setUp(self):
        self.artifacts = artifacts_root(self.pki) / self.id().rsplit(".", 1)[0] / self._testMethodName
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.addCleanup(self._report_if_failed)
        tmp = Path(tempfile.mkdtemp(prefix="qvl-e2e-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        self.profile = Profile(tmp, self.artifacts)
        self.env = self.profile.env(self.display)
        self.launcher: Launcher | None = None
        self.server = Server(self.pki, self.artifacts / "requests.jsonl", self.artifacts / "server.stderr",
                             self.server_args)
        self.addCleanup(self.server.stop)

    def tearDown(self):
        if self._failed():
            try:
                self.screenshot("failure.png")
            except Exception as e:  # the report still goes out
                print(f"screenshot failed: {e}", file=sys.stderr)
        if self.launcher:
            self._launcher_exit = self.launcher.proc.poll()  # as the test left it, for the report
            self.launcher.stop()

    def _failed(self) -> bool:
        """Whether this test (or one of its subtests) has failed so far; skips do not count."""
        outcome = getattr(self, "_outcome", None)
        if outcome is None:
            return True
        result = getattr(outcome, "result", None)
        if result is not None and hasattr(outcome, "success"):  # failures are reported at once
            return any(getattr(t, "test_case", t) is self for t, _ in result.failures + result.errors)
        return any(exc for _, exc in getattr(outcome, "errors", []))

    def _report_if_failed(self):
        if not self._failed():
            return
        out = [f"\n==== {self.id()} failed; artifacts in {self.artifacts}"]
        if self.launcher:
            state = getattr(self, "_launcher_exit", None)
            state = "still running (stopped by the harness)" if state is None else f"exited with {state}"
            out.append(f"---- launcher {state}; stderr ({self.launcher.stderr_path}):")
            out.append(_tail(self.launcher.stderr_path, 150))
        log, err = self.artifacts / "requests.jsonl", self.artifacts / "server.stderr"
        out.append(f"---- server request log ({log}):")
        out.append(_tail(log, 40))
        out.append(f"---- server stderr: {_tail(err, 20)}")
        out.append(f"---- xdg-open calls: {_tail(self.artifacts / 'xdg-open.log', 20)}")
        shot = self.artifacts / "failure.png"
        out.append(f"---- screenshot: {shot if shot.exists() else 'none'}")
        print("\n".join(out), file=sys.stderr)

    # -- helpers for tests

    def wait_until(self, predicate, timeout: float = 10.0, message: str = "the condition"):
        return wait_until(predicate, timeout, message)

    def sign_in(self, user: str, password: str, what: str = "the credentials sent"):
        """Types a user name and password into the password dialog that has the keyboard, and
        waits until the server has received them."""
        self.display.run("xdotool", "type", "--delay", "40", user)
        self.display.key("Tab")
        self.display.run("xdotool", "type", "--delay", "40", password)
        self.display.key("Return")
        sent = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        self.wait_until(lambda: any(r["headers"].get("authorization") == sent for r in self.server.requests("/")),
                        10, what)

    def register_fivem_handler(self):
        self.profile.register_fivem_handler()

    def unregister_fivem_handler(self):
        self.profile.unregister_fivem_handler()

    def start_launcher(self, wait_window: bool = True, extra_env: dict | None = None) -> Launcher:
        program = launcher_program()
        if program is None or not program.exists():
            self.skipTest(f"no launcher program (QVL_LAUNCHER={program})")
        self.launcher = Launcher(program, {**self.env, **(extra_env or {})}, self.profile.home,
                                 self.artifacts / "launcher.stdout", self.artifacts / "launcher.stderr")
        if wait_window:
            self.main_window(timeout=30)
        return self.launcher

    def second_start(self, *args: str):
        """Starts the launcher once more while it runs; that start hands over and ends with 0."""
        second = subprocess.run([str(self.launcher.program), *args], env=self.env, cwd=self.profile.home,
                                capture_output=True, timeout=60 * TIME_SCALE)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))

    def main_window(self, timeout: float = 10.0, visible: bool = True) -> WindowInfo:
        """The launcher's window, once it exists (and, with visible, once it is mapped)."""

        def find():
            if self.launcher and not self.launcher.running():
                raise AssertionError(f"the launcher exited with {self.launcher.proc.returncode}")
            for wid in self.display.find_windows(WINDOW_TITLE):
                info = self.display.window_info(wid)
                if info and (info.mapped or not visible):
                    return info
            return None

        return wait_until(find, timeout, f'the window "{WINDOW_TITLE}"')

    def window_state(self) -> WindowInfo | None:
        ids = self.display.find_windows(WINDOW_TITLE)
        return self.display.window_info(ids[0]) if ids else None

    def window_shown(self) -> bool | None:
        """Whether the window is mapped; None while it cannot be read (it may be changing)."""
        state = self.window_state()
        return None if state is None else state.mapped

    def tray_icon(self) -> WindowInfo:
        """The launcher's tray icon, once the tray host has embedded it."""
        return self.wait_until(lambda: (self.display.tray_icons() or [None])[0], 20,
                               "the tray icon embedded in the tray host")

    def choose_tray_item(self, item: str):
        """Opens the tray menu with a right click and picks an item from the keyboard."""
        x, y = self.tray_icon().centre
        self.display.click(x, y, button=3)
        time.sleep(0.5 * TIME_SCALE)  # the menu maps and takes its grab
        self.screenshot(f"menu-{item}.png")
        self.display.key(*(["Down"] * (TRAY_MENU_ITEMS.index(item) + 1)), "Return")

    def click_site(self, ident: str, button: int = 1):
        """Clicks a control of the community page shown in the site view."""
        self.display.click(*site_point(self.main_window(), ident), button)

    def click_window(self, x: int, y: int, button: int = 1):
        """Clicks at window coordinates of the launcher's window."""
        info = self.main_window()
        self.display.click(info.x + x, info.y + y, button)

    def screenshot(self, name: str) -> Path:
        return self.display.screenshot(self.artifacts / name)

    def web_processes(self) -> set[int]:
        """The launcher's live web processes (the side bar's and the site's)."""
        return {pid for pid, name in processes_below(self.launcher.pid).items()
                if name.startswith("WebKitWebProces")}

    def wait_for_request(self, path: str, count: int = 1, timeout: float = 20.0, server: str | None = None):
        return self.server.wait_for_request(path, count, timeout, server)

    def opened(self) -> list[str]:
        """What the launcher asked the desktop's opener to open, one entry per call."""
        return self.profile.xdg_open.calls()

    def browsed(self) -> list[str]:
        """Links the launcher handed to the desktop's default browser or mail program (after
        register_browser), one entry per call."""
        return self.profile.browser.calls()

    def wait_for_stderr(self, pattern: str, timeout: float = 10.0) -> str:
        return wait_for_line(self.artifacts / "launcher.stderr", pattern, timeout)


def _tail(path: Path, lines: int) -> str:
    try:
        text = Path(path).read_text(errors="replace").splitlines()
    except FileNotFoundError:
        return "(none)"
    return "\n".join(text[-lines:]) or "(empty)"


def main():
    """`python3 test_x.py [--launcher PATH] [--pki DIR] [unittest options]`."""
    argv = [sys.argv[0]]
    args = iter(sys.argv[1:])
    names = {"--launcher": "QVL_LAUNCHER", "--pki": "QVL_DEMO_PKI", "--artifacts": "QVL_E2E_ARTIFACTS"}
    for a in args:
        key, eq, value = a.partition("=")
        if key in names:
            os.environ[names[key]] = value if eq else next(args)
        else:
            argv.append(a)
    unittest.main(argv=argv)
