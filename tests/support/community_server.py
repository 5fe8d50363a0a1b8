#!/usr/bin/env python3
"""The community's services on this machine, for the demo and the end-to-end tests.

Serves, on loopback only:
  * HTTPS on 127.0.0.1:8443 (the community host "localhost"): the site pages, the launcher
    status document /launcher/status.json, the update manifest /launcher/latest.json and the
    installers under /launcher/download/;
  * plain HTTP on 127.0.0.1:30120 (the main game server): /info.json;
  * a control API on a third loopback port (plain HTTP) that switches every answer at run time.

Every request that reaches the first two is appended as one JSON line to the request log, so
a test can tell what the launcher asked for. Once all ports listen, one line
"ready {...ports...}" goes to standard output and nothing else is written there.

Answers are described by response specs (JSON objects); see RESPONSE_KEYS and PRESETS below,
and `python3 community_server.py --help`.
"""

from __future__ import annotations

import argparse
import base64
import copy
import html
import io
import ipaddress
import json
import os
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES = ("status", "info", "manifest", "installer", "pages")

# Keys of a response spec, besides "preset" and the preset's own parameters.
RESPONSE_KEYS = {
    "status": "HTTP status code",
    "headers": "extra or replaced headers, {name: value}; a null value removes a header",
    "body": "body as text (UTF-8)",
    "body_b64": "body as Base64",
    "json": "body as a JSON value, written compactly",
    "pad_bytes": "put a member \"pad\" holding this many 'a' at the front of the JSON object body",
    "content_length": '"auto" (default), "omit" (close-delimited body) or a number to send instead',
    "delay_ms": "wait this long before the status line",
    "stall": "true: read the request, never answer (until the server stops)",
    "stall_after": "send the headers and this many body bytes, then never send more",
    "break_after": "send the headers and this many body bytes, then drop the connection",
    "chunk_size": "write the body in pieces of this many bytes",
    "chunk_delay_ms": "pause between pieces",
}

STATUS_ONLINE = {"data": {"online": True, "players": 12, "max": 64}}
INFO_OK = {
    "enhancedHostSupport": True,
    "icon": "",
    "requestSteamTicket": "off",
    "resources": ["qvl-core", "qvl-jobs"],
    "server": "FXServer-master SERVER v1.0.0.0 linux",
    "vars": {"sv_maxClients": "64", "sv_projectName": "Quenvale", "locale": "en-US"},
    "version": 123456789,
}

SECTIONS = [
    ("/", "Home"),
    ("/applications", "Applications"),
    ("/support", "Support"),
    ("/gangs", "Crews"),
    ("/leaderboard", "Leaderboard"),
    ("/rules", "Rules"),
    ("/profile", "Profile"),
]

# Placement of the page's controls, in CSS pixels of the site view (x, y, width, height).
# Every page has the same layout, so a test can click a control by its id (see link_centre).
NAV_TOP, NAV_LEFT, NAV_WIDTH, NAV_STEP, NAV_HEIGHT = 72, 24, 104, 110, 36
LINK_TOP, LINK_STEP, LINK_WIDTH, LINK_HEIGHT = 136, 52, 360, 40
LINK_COLUMNS = (24, 408, 792)


def page_links(cfg: "Config") -> list[dict]:
    """The test controls of every page, in two columns: (id, text, href or script, attributes)."""
    join = f"https://{cfg.join_host}/join/"
    site = cfg.site_origin()
    left = [
        ("join-main", "Join QVL", join + cfg.main_join_code, {}),
        ("join-second", "Join QVL Kelmira", join + cfg.second_join_code, {}),
        ("join-main-blank", "Join QVL (new window)", join + cfg.main_join_code, {"target": "_blank"}),
        ("fivem-connect", "Connect to the main server", f"fivem://connect/{cfg.main_server}", {}),
        ("window-open-join", "window.open a join link", "js:" + join + cfg.second_join_code, {}),
        ("tel", "Call us", "tel:+15550100", {}),
    ]
    right = [
        ("external", "example.org", "https://example.org/", {}),
        ("external-blank", "example.org (new window)", "https://example.org/blank", {"target": "_blank"}),
        ("mailto", "Mail the staff", "mailto:staff@example.org", {}),
        ("community-http", "Rules over plain http", f"http://{cfg.site_authority()}/rules", {}),
        ("community-blank", "Leaderboard (new window)", f"{site}/leaderboard", {"target": "_blank"}),
        ("window-open", "window.open example.org", "js:https://example.org/popup", {}),
    ]
    # Page scripts that move the page themselves ("loc:" sets location.href).
    scripted = [
        ("location-http", "location.href to a plain-http site", "loc:http://example.org/moved", {}),
        ("location-asset", "location.href to the side bar page", "loc:asset://localhost/index.html", {}),
        ("location-join", "location.href to a join link", "loc:" + join + cfg.main_join_code, {}),
        ("location-rules", "location.href to Rules", f"loc:{site}/rules", {}),
    ]
    out = []
    for column, items in zip(LINK_COLUMNS, (left, right, scripted)):
        for row, (ident, text, target, attrs) in enumerate(items):
            out.append({
                "id": ident, "text": text, "target": target, "attrs": attrs,
                "box": (column, LINK_TOP + row * LINK_STEP, LINK_WIDTH, LINK_HEIGHT),
            })
    return out


def nav_boxes() -> dict[str, tuple[int, int, int, int]]:
    return {
        "nav-" + (path.strip("/") or "home"): (NAV_LEFT + i * NAV_STEP, NAV_TOP, NAV_WIDTH, NAV_HEIGHT)
        for i, (path, _) in enumerate(SECTIONS)
    }


def link_centre(ident: str, cfg: "Config | None" = None) -> tuple[int, int]:
    """Centre of a page control (a link id or "nav-home", "nav-rules", ...) in site-view pixels."""
    boxes = nav_boxes()
    boxes.update({link["id"]: link["box"] for link in page_links(cfg or Config())})
    x, y, w, h = boxes[ident]
    return x + w // 2, y + h // 2


# ---------------------------------------------------------------------------------------------
# Configuration


class Config:
    """Deployment values the pages and the manifest are built from (they match the build)."""

    def __init__(self, **kw):
        env = os.environ.get
        self.community_host = kw.get("community_host") or env("QVL_COMMUNITY_HOST") or "localhost"
        self.https_port = int(kw.get("https_port") or env("QVL_COMMUNITY_PORT") or 8443)
        self.join_host = kw.get("join_host") or env("QVL_JOIN_HOST") or "cfx.re"
        self.main_join_code = (kw.get("main_join_code") or env("QVL_MAIN_JOIN_CODE") or "q7vx4p").lower()
        self.second_join_code = (kw.get("second_join_code") or env("QVL_SECOND_JOIN_CODE") or "k3lm1r").lower()
        self.main_server = kw.get("main_server") or env("QVL_MAIN_SERVER") or "127.0.0.1:30120"
        self.update_version = kw.get("update_version") or "0.2.0"
        self.pki = kw.get("pki") or env("QVL_DEMO_PKI") or ""

    def site_authority(self) -> str:
        return self.community_host if self.https_port == 443 else f"{self.community_host}:{self.https_port}"

    def site_origin(self) -> str:
        return f"https://{self.site_authority()}"

    def info_address(self) -> tuple[str, int]:
        host, _, port = self.main_server.rpartition(":")
        return host, int(port)


# ---------------------------------------------------------------------------------------------
# Presets: a name per route that expands to a response spec.


def _json(value, status=200):
    return {"status": status, "json": value}


def _text(status, text, ctype="text/plain; charset=utf-8"):
    return {"status": status, "body": text, "headers": {"Content-Type": ctype}}


def _common(route_ok):
    """Failure presets that every JSON route offers, built around its good answer."""
    return {
        "404": lambda p: _text(404, "not found\n"),
        "500": lambda p: _text(500, "internal server error\n"),
        "stall": lambda p: {"stall": True},
        "truncated": lambda p: {"status": 200, "body": json.dumps(route_ok(p), separators=(",", ":"))[:-9]},
        "no-length": lambda p: dict(_json(route_ok(p)), content_length="omit"),
        "break": lambda p: dict(_json(route_ok(p)), break_after=10),
        "huge": lambda p: dict(_json(route_ok(p)), pad_bytes=int(p.get("size", 32 << 20))),
        "empty": lambda p: {"status": 200, "body": ""},
        "redirect": lambda p: {"status": 302, "body": "",
                               "headers": {"Location": p.get("location", "/launcher/moved.json")}},
        "not-json": lambda p: _text(200, "<!doctype html><title>maintenance</title>\n", "text/html"),
    }


def _status_presets():
    pre = _common(lambda p: STATUS_ONLINE)
    pre.update({
        "online": lambda p: _json({"data": {"online": True, "players": p.get("players", 12),
                                            "max": p.get("max", 64)}}),
        "offline": lambda p: _json({"data": {"online": False, "players": 0, "max": 64}}),
        "flat": lambda p: _json({"online": True, "players": p.get("players", 12), "max": p.get("max", 64)}),
        "no-answer": lambda p: _json({"players": 3, "max": 10}),
        "wrong-types": lambda p: _json({"data": {"online": True, "players": "12", "max": 64}}),
        "duplicate-keys": lambda p: {"status": 200,
                                     "body": '{"data":{"online":true,"online":true,"players":12,"max":64}}'},
    })
    return pre


def _info_presets():
    pre = _common(lambda p: INFO_OK)

    def ok(p):
        doc = copy.deepcopy(INFO_OK)
        doc["vars"]["sv_maxClients"] = p.get("max_clients", "64")
        return _json(doc)

    pre.update({
        "ok": ok,
        "200": ok,
        "wrong-types": lambda p: _json({"vars": {"sv_maxClients": 64}}),
        "duplicate-keys": lambda p: {"status": 200,
                                     "body": '{"vars":{"sv_maxClients":"64","sv_maxClients":"32"}}'},
    })
    return pre


def _manifest_presets(app: "Community"):
    pre = _common(lambda p: {"version": "0.2.0", "notes": None})
    pre.update({
        "none": lambda p: {"status": 204, "body": ""},
        "204": lambda p: {"status": 204, "body": ""},
        "update": app.release_manifest,
        "200": app.release_manifest,
        "same-version": lambda p: app.release_manifest(dict(p, version=p.get("version", "0.1.2"))),
        "wrong-types": lambda p: _json({"version": 2, "notes": None, "url": 5, "signature": []}),
        "duplicate-keys": lambda p: {"status": 200,
                                     "body": '{"version":"0.2.0","version":"0.3.0","url":"x","signature":"y"}'},
    })
    return pre


def _installer_presets(app: "Community"):
    return {
        "file": lambda p: app.installer_answer(p),
        "slow": lambda p: dict(app.installer_answer(p), chunk_size=p.get("chunk_size", 16384),
                               chunk_delay_ms=p.get("chunk_delay_ms", 150)),
        "no-length": lambda p: dict(app.installer_answer(p), content_length="omit"),
        "break": lambda p: dict(app.installer_answer(p), break_after=p.get("after", 20000)),
        "stall": lambda p: {"stall": True},
        "404": lambda p: _text(404, "not found\n"),
        "500": lambda p: _text(500, "internal server error\n"),
    }


# Hostile pages a site could serve, each a test of the launcher's shell. They are never linked
# from the site; the "hostile" preset of route pages puts one in place of the home page (or of
# the section its "at" names).
HOSTILE_BUTTON = (24, 136, 360, 40)  # where a page's own button sits, in site-view pixels
# A request the page makes without waiting for it, for the test to read in the request log.
_BEACON = "function beacon(u) { fetch(u, {cache: 'no-store'}).catch(() => {}); }"
# onBlur(f): f once the page had the keyboard and lost it, announced by /rules?asking=1; keys:
# what the page received as key presses.
_ON_BLUR = ("let keys = ''; addEventListener('keydown', e => { keys += e.key; }, true);"
            "function onBlur(f) { let had = false; const t = setInterval(() => { "
            "if (document.hasFocus()) { had = true; return; } if (!had) return; "
            "clearInterval(t); beacon('/rules?asking=1'); setTimeout(f, 300); }, 100); }")
HOSTILE_PAGES = {
    # One alert as soon as the page has loaded.
    "alert": "<p class=note>alert page</p><script>addEventListener('load', () => "
             "setTimeout(() => alert('QVL ALERT TEST'), 100))</script>",
    # The answer goes to the server's log as the query of the Support page.
    # A message too long and too tall for any screen.
    "alert-huge": "<p class=note>huge alert page</p><script>addEventListener('load', () => setTimeout(() => "
                  "alert('QVL HUGE ' + 'x'.repeat(200000) + '\\n'.repeat(5000) + 'QVL END'), 100))</script>",
    "confirm": "<p class=note>confirm page</p><script>addEventListener('load', () => setTimeout(() => "
               "{ location.href = '/support?confirmed=' + confirm('QVL CONFIRM TEST'); }, 100))</script>",
    "prompt": "<p class=note>prompt page</p><script>addEventListener('load', () => setTimeout(() => "
              "{ location.href = '/support?prompted=' + encodeURIComponent(prompt('QVL PROMPT TEST', 'abc')); "
              "}, 100))</script>",
    # A page that asks before it is left, and a button that leaves it.
    "beforeunload": "<p class=note>beforeunload page</p><button class=link id=leave style='{button}' "
                    "onclick=\"location.href='/support'\">Leave</button><script>"
                    "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; "
                    "return 'stay'; });</script>",
    # Hundreds of dialogs of every kind, in a loop.
    "dialog-loop": "<p class=note>dialog loop</p><script>addEventListener('load', () => setTimeout(() => {"
                   "for (let i = 0; i < 400; i++) { alert('QVL LOOP ' + i); confirm('QVL LOOP ' + i); "
                   "prompt('QVL LOOP ' + i); } location.href = '/support?loop=done'; }, 100))</script>",
    # Dialogs for ever: the page never leaves its script.
    "dialog-forever": "<p class=note>dialogs for ever</p><script>addEventListener('load', () => "
                      "setTimeout(() => { for (;;) alert('QVL FOREVER'); }, 100))</script>",
    # An endless loop of its own script: no dialog, nothing but the loop.
    "spin": "<p class=note>endless loop</p><script>addEventListener('load', () => "
            "setTimeout(() => { for (;;) {} }, 100))</script>",
    # A page of good will whose history steps stay within the document: it adds one on load and
    # tells each step it takes (the query of a /support request).
    "pushstate": "<p class=note>history within the page</p><script>"
                 "addEventListener('load', () => history.pushState({}, '', '#pushed'));"
                 "addEventListener('popstate', () => fetch('/support?popped=' + "
                 "encodeURIComponent(location.hash || 'none')))</script>",
    # window.print() again and again, with no click.
    "print-loop": "<p class=note>print loop</p><script>addEventListener('load', () => {"
                  "for (let i = 0; i < 50; i++) window.print(); setInterval(() => window.print(), 20); })"
                  "</script>",
    # window.print() only in answer to a click on its button, and then twice.
    "print-click": "<p class=note>print page</p><button class=link id=print style='{button}' "
                   "onclick='window.print(); window.print()'>Print</button>",
    # Dialogs of every kind made to grow past the screen, one after the other; each is asked again
    # until it was shown (answered at once: cancelled unseen by the rate limit). The test reads
    # which one is on screen from the /rules?form= request made before it.
    "dialog-sizes": "<p class=note>dialog sizes</p><script>" + _BEACON + r"""
const forms = [['cr', '\r'], ['crlf', '\r\n'], ['lf', '\n'], ['vt', '\v'], ['ff', '\f'],
  ['nel', '\u0085'], ['ls', '\u2028'], ['ps', '\u2029'], ['rs', '\u001e']];
const pause = ms => new Promise(done => setTimeout(done, ms));
async function shown(name, ask) {
  for (let i = 0; i < 40; i++) {
    beacon('/rules?form=' + name);
    const t = Date.now();
    await ask();
    if (Date.now() - t > 300) return;
    await pause(1000);
  }
}
addEventListener('load', async () => {
  await pause(100);
  for (const [name, sep] of forms)
    await shown(name, () => alert('QVL LINES ' + name + (sep + 'x').repeat(900)));
  await shown('wide', () => alert('QVL WIDE' + ('\n' + '\u4e00\u{1F600}'.repeat(25)).repeat(19)));
  await shown('word', () => alert('QVL WORD ' + 'W'.repeat(200000)));
  await shown('prompt', () => prompt('QVL PROMPT' + '\u2028x'.repeat(900), 'W'.repeat(60000)));
  for (const name of ['lines', 'wide'])
    await shown('realm-' + name, () => fetch('/?auth=' + name, {cache: 'no-store'}).catch(() => {}));
  beacon('/rules?form=done');
});
</script>""",
    # A frame asks for a password; the page's button takes the frame away (remove) or leaves the
    # page (leave); either way the page that follows shows an alert of its own (after a removal,
    # asked again until it was shown: one asked while the password dialog is still open is
    # answered unseen).
    "auth-frame-remove": "<p class=note>password frame</p><button class=link id=go style='{button}' "
                         "onclick=\"document.querySelector('iframe').remove(); afterwards()\">Remove</button>"
                         "<script>function afterwards(n = 0) { const t = Date.now(); if (n < 20) "
                         "setTimeout(() => { alert('QVL AFTER'); if (Date.now() - t < 800) afterwards(n + 1); }, 500); }"
                         "</script>"
                         "<iframe src='/?auth=frame' style='position:absolute;top:300px'></iframe>",
    "auth-frame-leave": "<p class=note>password frame</p><button class=link id=go style='{button}' "
                        "onclick=\"location.href = '/?next'\">Leave</button>"
                        "<iframe src='/?auth=frame' style='position:absolute;top:300px'></iframe>",
    # An alert, a confirm and a password request, one every second and a half, for ever; each
    # announced by /rules?n=<count>.
    "dialog-timer": "<p class=note>dialog timer</p><script>" + _BEACON + r"""
let n = 0;
function next() {
  n++;
  beacon('/rules?n=' + n);
  if (n % 3 == 1) alert('QVL TIMER ' + n);
  else if (n % 3 == 2) confirm('QVL TIMER ' + n);
  else { const f = document.createElement('iframe'); f.src = '/?auth=frame'; document.body.appendChild(f); }
  setTimeout(next, 1500);
}
addEventListener('load', () => setTimeout(next, 100));
</script>""",
    # Once the launcher loses the keyboard, a prompt (or a password request) as the player types
    # elsewhere; what the page saw of the keys goes with the answer.
    "blur-prompt": "<p class=note>prompt on blur</p><script>" + _BEACON + _ON_BLUR + r"""
onBlur(() => { const v = prompt('QVL BLUR PROMPT', ''); location.href = '/support?prompted=' +
  encodeURIComponent(v) + '&keys=' + encodeURIComponent(keys); });
</script>""",
    "blur-auth": "<p class=note>password on blur</p><script>" + _BEACON + _ON_BLUR + r"""
onBlur(() => { const f = document.createElement('iframe');
  f.onload = () => beacon('/rules?answered=1&keys=' + encodeURIComponent(keys));
  f.src = '/?auth=expired'; document.body.appendChild(f); });
</script>""",
}

# Realms of the password requests a hostile page makes with "/?auth=<name>".
HOSTILE_REALMS = {
    "frame": "QVL FRAME AUTH",
    "expired": "Session expired",
    "lines": "QVL REALM" + "\u2028x" * 900,
    "wide": "QVL REALM " + "W" * 60000,
}


def _asks_password(realm: str) -> dict:
    # The header carries the realm's UTF-8 bytes, as a site would send them.
    header = 'Basic realm="' + realm.encode().decode("latin-1") + '"'
    return {"status": 401, "body": "<!doctype html><title>401</title>authorisation required\n",
            "headers": {"Content-Type": "text/html", "WWW-Authenticate": header}}


def hostile_page(name: str, query: str = "") -> dict:
    b = HOSTILE_BUTTON
    button = f"position:absolute;left:{b[0]}px;top:{b[1]}px;width:{b[2]}px;height:{b[3]}px"
    if name == "auth":  # the top-level page asks for a password
        return _asks_password("QVL AUTH TEST")
    asked = urllib.parse.parse_qs(query)
    if asked.get("auth", [""])[0] in HOSTILE_REALMS:  # a frame or request of a hostile page
        return _asks_password(HOSTILE_REALMS[asked["auth"][0]])
    if "next" in asked or query == "next":  # where a hostile page goes: it shows an alert of its own
        name, body = "next", "<p class=note>next page</p><script>addEventListener('load', () => " \
                             "setTimeout(() => alert('QVL NEXT PAGE'), 100))</script>"
        return {"status": 200, "headers": {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"},
                "body": f"<!doctype html><html><head><meta charset=utf-8><title>{name}</title>"
                        f"<style>{PAGE_STYLE}</style></head><body><h1>{name}</h1>{body}</body></html>\n"}
    body = HOSTILE_PAGES[name].replace("{button}", button)
    return {"status": 200, "headers": {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"},
            "body": f"<!doctype html><html><head><meta charset=utf-8><title>{name}</title>"
                    f"<style>{PAGE_STYLE}</style></head><body><h1>{name}</h1>{body}</body></html>\n"}


def _page_presets():
    def hostile(p):
        name = p.get("page", "alert")
        if name != "auth" and name not in HOSTILE_PAGES:
            raise ValueError(f"no hostile page {name!r}; pages: auth, {', '.join(HOSTILE_PAGES)}")
        at = p.get("at", "/")
        if page_for(at) is None:
            raise ValueError(f"{at!r} is no section of the site")
        return {"hostile": name, "at": at}

    return {
        "site": lambda p: {},  # the built-in pages
        "hostile": hostile,  # the home page is the hostile page "page"; the other sections stay
        "404": lambda p: _text(404, "not found\n"),
        "500": lambda p: _text(500, "<!doctype html><title>error</title>internal server error\n", "text/html"),
        "stall": lambda p: {"stall": True},
    }


# Parameters a preset reads besides the response keys.
PRESET_PARAMS = {
    "status": {"players", "max", "size", "location"},
    "info": {"max_clients", "size", "location"},
    "manifest": {"version", "signed_version", "notes", "pub_date", "layout", "platform_keys",
                 "installer", "installer_size", "signer", "tamper", "legacy", "size", "location"},
    "installer": {"chunk_size", "chunk_delay_ms", "after"},
    "pages": {"page", "at"},
}

DEFAULT_PRESETS = {"status": "online", "info": "ok", "manifest": "none", "installer": "file", "pages": "site"}


class SpecError(ValueError):
    pass


# ---------------------------------------------------------------------------------------------
# The application state shared by the three servers.


class Community:
    def __init__(self, cfg: Config, log_path: str | None):
        self.cfg = cfg
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8", buffering=1) if log_path else None
        self.work = tempfile.mkdtemp(prefix="qvl-community-")
        self.installers: dict[str, bytes] = {}
        self.current_installer: str | None = None
        self.presets = {
            "status": _status_presets(),
            "info": _info_presets(),
            "manifest": _manifest_presets(self),
            "installer": _installer_presets(self),
            "pages": _page_presets(),
        }
        self.specs: dict[str, dict] = {}
        self.answers: dict[str, dict] = {}
        self.defaults: dict[str, dict] = {r: {"preset": DEFAULT_PRESETS[r]} for r in ROUTES}

    def close(self):
        self.stop.set()
        with self.log_lock:
            if self.log_file:
                self.log_file.close()
                self.log_file = None
        shutil.rmtree(self.work, ignore_errors=True)

    # -- log

    def log(self, entry: dict):
        if not self.log_file:
            return
        entry = {"time": round(time.time(), 6), **entry}
        line = json.dumps(entry, ensure_ascii=False, separators=(",", ":"))
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    # -- routes

    def set_route(self, route: str, spec: dict) -> dict:
        """Validates a spec, expands its preset and makes it the route's answer."""
        if route not in ROUTES:
            raise SpecError(f"unknown route {route!r}; routes: {', '.join(ROUTES)}")
        if not isinstance(spec, dict):
            raise SpecError("a response spec is a JSON object")
        unknown = set(spec) - set(RESPONSE_KEYS) - PRESET_PARAMS[route] - {"preset"}
        if unknown:
            raise SpecError(f"unknown keys for route {route}: {', '.join(sorted(unknown))}")
        has_body = [k for k in ("body", "body_b64", "json") if k in spec]
        if len(has_body) > 1:
            raise SpecError("give only one of body, body_b64 and json")
        name = spec.get("preset", "custom" if ("status" in spec or has_body) else DEFAULT_PRESETS[route])
        if name == "custom":
            base = {"status": 200, "body": ""}
        elif name in self.presets[route]:
            try:
                base = self.presets[route][name](spec)
            except (KeyError, TypeError, ValueError, subprocess.CalledProcessError) as e:
                raise SpecError(f"preset {name} of route {route}: {e}") from e
        else:
            raise SpecError(f"unknown preset {name!r} for route {route}; presets: "
                            + ", ".join(sorted(self.presets[route])) + ", custom")
        answer = dict(base)
        overrides = {k: v for k, v in spec.items() if k in RESPONSE_KEYS}
        if has_body:
            for k in ("body", "body_b64", "json", "installer"):
                answer.pop(k, None)
        if "headers" in overrides:
            overrides["headers"] = {**base.get("headers", {}), **overrides["headers"]}
        answer.update(overrides)
        _check_answer(answer)
        with self.lock:
            self.specs[route] = dict(spec, preset=name)
            self.answers[route] = dict(answer, preset=name)
        return self.specs[route]

    def reset(self):
        for route in ROUTES:
            self.set_route(route, self.defaults[route])

    def answer_for(self, route: str) -> dict:
        with self.lock:
            return self.answers[route]

    def state(self) -> dict:
        with self.lock:
            return {"routes": copy.deepcopy(self.specs), "installers": sorted(self.installers)}

    # -- releases

    def release_manifest(self, p: dict) -> dict:
        """A manifest announcing a release with a signed test installer (see --help)."""
        version = str(p.get("version", self.cfg.update_version))
        kind = p.get("installer", "exe")
        data = make_installer(kind, version, int(p.get("installer_size", 96 * 1024)))
        name = f"qvl-launcher_{version.lstrip('v')}_x64-setup." + {"exe": "exe", "zip": "zip"}.get(kind, "bin")
        signed = p.get("signed_version", version)
        signature = self.sign(data, name, signed, p.get("signer", "demo"), bool(p.get("legacy", False)))
        if p.get("tamper"):
            data = data[:-1] + bytes([data[-1] ^ 0x01]) if data else b"x"
        with self.lock:
            self.installers[name] = data
            self.current_installer = name
        entry = {"url": f"{self.cfg.site_origin()}/launcher/download/{name}", "signature": signature}
        doc = {"version": version, "notes": p.get("notes", f"QVL Launcher {version.lstrip('v')}: demo release"),
               "pub_date": p.get("pub_date", "2025-06-01T12:00:00Z")}
        if p.get("layout", "platforms") == "flat":
            doc.update(entry)
        else:
            keys = p.get("platform_keys", ["windows-x86_64-nsis"])
            doc["platforms"] = {key: dict(entry) for key in keys}
        return _json(doc)

    def installer_answer(self, p: dict) -> dict:
        return {"status": 200, "body_b64": "", "installer": True,
                "headers": {"Content-Type": "application/octet-stream"}}

    def sign(self, data: bytes, name: str, signed_version, signer: str, legacy: bool) -> str:
        if signer == "demo":
            key = os.path.join(self.cfg.pki, "minisign.key")
            if not os.path.isfile(key):
                raise SpecError(f"no demo secret key at {key} (start with --pki, run scripts/demo-pki)")
        elif signer == "other":
            key = self.other_key()
        else:
            raise SpecError('signer is "demo" or "other"')
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        fields = [f"timestamp:{int(time.time())}", f"file:{name}"]
        if signed_version is not None:
            fields.append(f"version:{signed_version}")
        cmd = ["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", "\t".join(fields)]
        if legacy:
            cmd.append("-l")
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=30)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def other_key(self) -> str:
        key = os.path.join(self.work, "other.key")
        if not os.path.exists(key):
            subprocess.run(["minisign", "-G", "-W", "-p", key + ".pub", "-s", key], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)
        return key

    def installer_bytes(self, path: str) -> bytes | None:
        name = urllib.parse.unquote(path.rsplit("/", 1)[-1])
        with self.lock:
            return self.installers.get(name)


def make_installer(kind: str, version: str, size: int) -> bytes:
    """A stand-in installer: the first bytes tell its kind, the rest is filler."""
    text = f"QVL Launcher {version} test installer\n".encode()
    if kind == "exe":
        head = b"MZ\x90\x00" + text
        return head + bytes((i * 7 + 3) & 0xFF for i in range(max(size - len(head), 0)))
    if kind == "zip":
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("readme.txt", text)
            z.writestr("qvl-launcher-setup.exe", make_installer("exe", version, size))
        return buf.getvalue()
    if kind == "junk":
        return (text * (size // len(text) + 1))[:size]
    if kind == "empty":
        return b""
    raise SpecError('installer is "exe", "zip", "junk" or "empty"')


def _check_answer(a: dict):
    status = a.get("status", 200)
    if not isinstance(status, int) or not 100 <= status <= 999:
        raise SpecError("status must be a number from 100 to 999")
    cl = a.get("content_length", "auto")
    if cl not in ("auto", "omit") and not (isinstance(cl, int) and cl >= 0):
        raise SpecError('content_length is "auto", "omit" or a number')
    for k in ("pad_bytes", "stall_after", "break_after", "chunk_size", "chunk_delay_ms", "delay_ms"):
        if k in a and not (isinstance(a[k], int) and a[k] >= 0):
            raise SpecError(f"{k} must be a whole number >= 0")
    if "headers" in a and not isinstance(a["headers"], dict):
        raise SpecError("headers is an object")
    if "body" in a and not isinstance(a["body"], str):
        raise SpecError("body is a text")
    if "body_b64" in a:
        try:
            base64.b64decode(a["body_b64"], validate=True)
        except ValueError as e:
            raise SpecError(f"body_b64: {e}") from e


# ---------------------------------------------------------------------------------------------
# Pages


PAGE_STYLE = """
html,body{margin:0;height:100%;background:#0b0d14;color:#e6e8ef;font:15px/1.3 "DejaVu Sans",sans-serif}
h1{position:absolute;left:24px;top:14px;margin:0;font-size:26px;color:#f4c95d}
.where{position:absolute;left:24px;top:48px;color:#8a90a3;font-size:13px}
a.nav,a.link,button.link{position:absolute;box-sizing:border-box;display:flex;align-items:center;
 padding:0 12px;border:1px solid #2a3042;border-radius:6px;background:#151927;color:#cfd6ff;
 text-decoration:none;font:inherit;cursor:pointer;text-align:left}
a.nav{justify-content:center;padding:0}
a.nav.here{background:#2b3350;color:#fff;border-color:#f4c95d}
.note{position:absolute;left:24px;top:460px;width:744px;color:#8a90a3}
"""


def render_page(cfg: Config, title: str, path: str, query: str) -> str:
    def box(b):
        return f"left:{b[0]}px;top:{b[1]}px;width:{b[2]}px;height:{b[3]}px"

    parts = [
        "<!doctype html><html lang=en><head><meta charset=utf-8>",
        f"<title>Quenvale \u00b7 {html.escape(title)}</title><style>{PAGE_STYLE}</style></head>",
        f'<body data-page="{html.escape(title)}"><h1>{html.escape(title)}</h1>',
        f'<div class=where id=where>{html.escape(path + ("?" + query if query else ""))}</div>',
    ]
    boxes = nav_boxes()
    for section_path, label in SECTIONS:
        ident = "nav-" + (section_path.strip("/") or "home")
        here = " here" if label == title else ""
        parts.append(f'<a class="nav{here}" id={ident} href="{section_path}" style="{box(boxes[ident])}">'
                     f"{label}</a>")
    for link in page_links(cfg):
        style = box(link["box"])
        text = html.escape(link["text"])
        if link["target"].startswith(("js:", "loc:")):
            kind, _, target = link["target"].partition(":")
            call = "window.open({})" if kind == "js" else "location.href = {}"
            script = call.format(json.dumps(target))
            parts.append(f'<button class=link id={link["id"]} style="{style}" '
                         f"onclick='{html.escape(script)}'>{text}</button>")
        else:
            attrs = "".join(f' {k}="{html.escape(v)}"' for k, v in link["attrs"].items())
            parts.append(f'<a class=link id={link["id"]} href="{html.escape(link["target"])}"{attrs} '
                         f'style="{style}">{text}</a>')
    if title == "Profile":
        who = urllib.parse.parse_qs(query).get("user", ["guest"])[0]
        parts.append(f"<p class=note id=profile>Profile of {html.escape(who)}</p>")
    elif title == "Home":
        parts.append("<p class=note>Welcome to Quenvale. This is the community's site as served on this "
                     "machine for the demo: every link above tries one of the launcher's site rules.</p>")
    else:
        parts.append(f"<p class=note>{html.escape(title)}: a page of the local demo site.</p>")
    parts.append("</body></html>\n")
    return "".join(parts)


def page_for(path: str) -> str | None:
    """The section title for a path: the exact section or anything below it."""
    for section_path, label in SECTIONS:
        if path == section_path or (section_path != "/" and path.startswith(section_path + "/")):
            return label
    return None


# ---------------------------------------------------------------------------------------------
# HTTP


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QVLCommunity/1"
    timeout = 30  # idle keep-alive connections

    app: Community
    kind: str  # "community" or "info"

    def setup(self):
        super().setup()
        self.tls_ok = True
        self.broken = False
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as e:
                self.tls_ok = False
                self.app.log({"event": "tls_error", "server": self.kind, "client": _peer(self.client_address),
                              "error": str(e)})

    def handle(self):
        if self.tls_ok:
            try:
                super().handle()
            except (ConnectionError, ssl.SSLError, socket.timeout):
                pass

    def finish(self):
        try:
            super().finish()
        finally:
            # An orderly TLS close (close_notify), so that a body without Content-Length ends
            # cleanly; a broken-off answer skips it on purpose.
            if self.tls_ok and not self.broken and isinstance(self.connection, ssl.SSLSocket):
                try:
                    self.connection.settimeout(0.5)
                    self.connection.unwrap()
                except (OSError, ValueError):
                    pass

    def log_message(self, format, *args):  # the JSON request log replaces the console log
        pass

    def version_string(self):
        return self.server_version

    def do_GET(self):
        self.serve()

    def do_HEAD(self):
        self.serve(head=True)

    do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_GET

    def serve(self, head=False):
        url = urllib.parse.urlsplit(self.path)
        route = self.route_of(url.path)
        if route == "moved":  # where the redirect presets point; distinct numbers show a followed redirect
            answer = dict(_json({"data": {"online": True, "players": 99, "max": 99}}), preset="moved")
        else:
            answer = self.app.answer_for(route) if route else None
        if self.command not in ("GET", "HEAD") and route:
            route, answer = None, _text(405, "method not allowed\n")
        if answer is None:
            answer = _text(404, "not found\n")
        elif route == "pages" and answer["preset"] == "site":
            answer = self.page_answer(url)
        elif route == "pages" and answer["preset"] == "hostile":
            answer = dict(hostile_page(answer["hostile"], url.query) if url.path == answer["at"] else self.page_answer(url),
                          preset="hostile")
        elif answer.get("installer"):
            data = self.app.installer_bytes(url.path)
            if data is None:
                answer = _text(404, "no such installer\n")
            else:
                answer = dict(answer, body_b64=base64.b64encode(data).decode())
        self.app.log({
            "event": "request", "server": self.kind, "method": self.command, "path": url.path,
            "query": url.query, "target": self.path, "version": self.request_version,
            "headers": _headers(self.headers), "user_agent": self.headers.get("User-Agent"),
            "client": _peer(self.client_address), "route": route,
            "answer": answer.get("preset", "site" if route == "pages" else None),
            "status": "stall" if answer.get("stall") else answer.get("status", 200),
        })
        if self.headers.get("Content-Length", "").isdigit():  # keep the connection in step
            self.rfile.read(min(int(self.headers["Content-Length"]), 1 << 20))
        send_answer(self, answer, head, self.app.stop)

    def route_of(self, path: str) -> str | None:
        if self.kind == "info":
            return "info" if path == "/info.json" else None
        if path == "/launcher/status.json":
            return "status"
        if path == "/launcher/latest.json":
            return "manifest"
        if path.startswith("/launcher/download/"):
            return "installer"
        if path == "/launcher/moved.json":
            return "moved"
        if page_for(path):
            return "pages"
        return None

    def page_answer(self, url) -> dict:
        title = page_for(url.path)
        body = render_page(self.app.cfg, title, url.path, url.query)
        return {"status": 200, "body": body, "preset": "site",
                "headers": {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}}


def _headers(msg) -> dict:
    out: dict[str, str] = {}
    for name, value in msg.items():
        key = name.lower()
        out[key] = f"{out[key]}, {value}" if key in out else value
    return out


def _peer(addr) -> str:
    return f"{addr[0]}:{addr[1]}" if isinstance(addr, tuple) else str(addr)


def _body_parts(answer: dict):
    """(total length, iterator of byte blocks) for an answer."""
    if "json" in answer:
        data = json.dumps(answer["json"], separators=(",", ":"), ensure_ascii=False).encode()
    elif "body_b64" in answer:
        data = base64.b64decode(answer["body_b64"])
    else:
        data = answer.get("body", "").encode()
    pad = answer.get("pad_bytes")
    if pad is None:
        return len(data), iter([data])
    if not data.startswith(b"{"):
        raise SpecError("pad_bytes needs a JSON object body")
    head, rest = b'{"pad":"', (b'",' if data != b"{}" else b'"') + data[1:]
    block = b"a" * 65536

    def gen():
        yield head
        left = pad
        while left > 0:
            yield block[: min(left, len(block))]
            left -= len(block)
        yield rest

    return len(head) + pad + len(rest), gen()


def send_answer(h: BaseHTTPRequestHandler, answer: dict, head: bool, stop: threading.Event):
    if answer.get("delay_ms"):
        if stop.wait(answer["delay_ms"] / 1000):
            return
    if answer.get("stall"):
        stop.wait()
        h.close_connection = True
        return
    status = answer.get("status", 200)
    total, blocks = _body_parts(answer)
    no_body = status in (204, 304) or 100 <= status < 200
    headers = {"Content-Type": "application/json"}
    headers.update(answer.get("headers", {}))
    cl = answer.get("content_length", "auto")
    if not no_body:
        if cl == "auto":
            headers["Content-Length"] = str(total)
        elif cl != "omit":
            headers["Content-Length"] = str(cl)
            headers["Connection"] = "close"
        else:
            headers["Connection"] = "close"
    h.send_response(status)
    for name, value in headers.items():
        if value is not None:
            h.send_header(name, str(value))
    h.end_headers()
    if head or no_body:
        return
    if cl != "auto":
        h.close_connection = True
    limit = answer.get("break_after", answer.get("stall_after"))
    chunk = answer.get("chunk_size") or 0
    delay = answer.get("chunk_delay_ms", 0) / 1000
    sent = 0
    first = True
    for block in blocks:
        pieces = [block[i:i + chunk] for i in range(0, len(block), chunk)] if chunk else [block]
        for piece in pieces:
            if limit is not None and sent + len(piece) >= limit:
                h.wfile.write(piece[: limit - sent])
                _cut(h, answer, stop)
                return
            if delay and not first and stop.wait(delay):
                return
            first = False
            h.wfile.write(piece)
            sent += len(piece)
    if limit is not None:  # the body was shorter than the cut-off point
        _cut(h, answer, stop)


def _cut(h, answer, stop):
    h.close_connection = True
    h.broken = True
    if "stall_after" in answer and "break_after" not in answer:
        stop.wait()
        return
    try:  # a plain TCP shutdown: no TLS close_notify, so the client sees the body break off
        h.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, handler, tls: ssl.SSLContext | None):
        self.tls = tls
        super().__init__(addr, handler)

    def server_bind(self):
        # skips HTTPServer's reverse name lookup: start-up must be fast
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls:  # the handshake runs on the handler's thread, never in the accept loop
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


class _ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    app: Community

    def log_message(self, format, *args):
        pass

    def reply(self, status, value):
        data = json.dumps(value, separators=(",", ":")).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/state":
            self.reply(200, self.app.state())
        elif self.path == "/presets":
            self.reply(200, {r: sorted(p) + ["custom"] for r, p in self.app.presets.items()})
        else:
            self.reply(404, {"error": "GET /state or /presets"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            spec = json.loads(raw or b"{}")
            parts = self.path.strip("/").split("/")
            if parts == ["reset"]:
                self.app.reset()
                self.reply(200, self.app.state())
            elif len(parts) == 2 and parts[0] == "route":
                self.reply(200, self.app.set_route(parts[1], spec))
            else:
                self.reply(404, {"error": "POST /route/<route> or /reset"})
        except (ValueError, SpecError) as e:
            self.reply(400, {"error": str(e)})

    do_PUT = do_POST


# ---------------------------------------------------------------------------------------------
# Start and stop


class Running:
    def __init__(self, app, servers):
        self.app = app
        self.servers = servers
        self.threads = []

    @property
    def ports(self) -> dict:
        return {name: s.server_address[1] for name, s in self.servers.items()}

    def serve_in_background(self):
        for s in self.servers.values():
            t = threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
            t.start()
            self.threads.append(t)

    def shutdown(self):
        self.app.stop.set()
        for s in self.servers.values():
            s.shutdown()
            s.server_close()
        self.app.close()


def _loopback(host: str) -> str:
    """Only loopback addresses are ever bound; "localhost" means 127.0.0.1."""
    if host == "localhost":
        return "127.0.0.1"
    if not ipaddress.ip_address(host).is_loopback:
        raise SystemExit(f"community_server: refusing to listen on {host}: not a loopback address")
    return host


def start(cfg: Config, log_path: str | None, control_port: int = 0, initial: dict | None = None,
          cert: str | None = None, key: str | None = None) -> Running:
    app = Community(cfg, log_path)
    for route, spec in (initial or {}).items():
        app.defaults[route] = spec
    app.reset()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(cert or os.path.join(cfg.pki, "localhost.pem"),
                        key or os.path.join(cfg.pki, "localhost-key.pem"))
    tls.set_alpn_protocols(["http/1.1"])

    handlers = {}
    for kind in ("community", "info"):
        handlers[kind] = type(f"_{kind}Handler", (_Handler,), {"app": app, "kind": kind})
    control = type("_Control", (_ControlHandler,), {"app": app})
    info_host, info_port = cfg.info_address()
    servers = {}
    wanted = {"https": ((_loopback(cfg.community_host), cfg.https_port), handlers["community"], tls),
              "info": ((_loopback(info_host), info_port), handlers["info"], None),
              "control": (("127.0.0.1", control_port), control, None)}
    for name, (addr, handler, context) in wanted.items():
        try:
            servers[name] = _Server(addr, handler, context)
        except OSError as e:
            for s in servers.values():
                s.server_close()
            app.close()
            raise SystemExit(f"community_server: cannot listen on {addr[0]}:{addr[1]}: {e.strerror}") from e
    running = Running(app, servers)
    running.serve_in_background()
    return running


# ---------------------------------------------------------------------------------------------
# Control client, for tests


class Control:
    """Talks to a running server's control API."""

    def __init__(self, port: int, timeout: float = 30):
        self.base = f"http://127.0.0.1:{port}"
        self.timeout = timeout
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def _call(self, method, path, value=None):
        data = None if value is None else json.dumps(value).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with self.opener.open(req, timeout=self.timeout) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            raise SpecError(json.loads(e.read() or b"{}").get("error", str(e))) from None

    def set(self, route: str, preset: str | None = None, **spec) -> dict:
        """Switches a route's answer, e.g. set("status", "offline") or set("info", status=500)."""
        if preset is not None:
            spec["preset"] = preset
        return self._call("POST", f"/route/{route}", spec)

    def reset(self) -> dict:
        return self._call("POST", "/reset", {})

    def state(self) -> dict:
        return self._call("GET", "/state")


# ---------------------------------------------------------------------------------------------
# Command line

EPILOG = """
routes and their presets (default first):
  status     online offline flat no-answer wrong-types duplicate-keys 404 500 redirect stall
             truncated no-length break huge empty not-json            (/launcher/status.json)
  info       ok (=200) 500 404 wrong-types duplicate-keys redirect stall truncated no-length
             break huge empty not-json                                (/info.json on 30120)
  manifest   none (=204) update (=200) same-version 404 500 wrong-types duplicate-keys redirect
             stall truncated no-length break huge empty not-json      (/launcher/latest.json)
  installer  file slow no-length break stall 404 500                  (/launcher/download/*)
  pages      site 404 500 stall hostile                               (the site's pages)
  Any route also takes "custom" (a spec without preset that gives status or a body).

response spec: a JSON object: {"preset": NAME, ...preset parameters..., ...response keys...};
  response keys override the preset's answer:
""" + "".join(f"    {k:15} {v}\n" for k, v in RESPONSE_KEYS.items()) + """
preset parameters:
  status     players, max (online/flat), size (huge), location (redirect)
  info       max_clients (ok: the sv_maxClients text)
  manifest   version (default --update-version), signed_version (the version: field of the
             trusted comment; null leaves it out), notes, pub_date, layout ("platforms" or
             "flat"), platform_keys (default ["windows-x86_64-nsis"]), installer ("exe", "zip",
             "junk", "empty"), installer_size, signer ("demo" or "other"), tamper (flip a byte
             after signing), legacy (minisign's non-prehashed "Ed" signature)
  installer  chunk_size, chunk_delay_ms (slow), after (break)
  pages      page (hostile: which hostile page answers for the home page "/": auth, alert,
             alert-huge, confirm, prompt, beforeunload, dialog-loop, dialog-forever, spin,
             pushstate, print-loop, print-click, dialog-sizes, auth-frame-remove, auth-frame-leave,
             dialog-timer, blur-prompt, blur-auth; "/?auth=<name>" asks for a password in a realm of
             HOSTILE_REALMS, "/?next" shows an alert), at (hostile: the section it answers for
             instead of "/", e.g. "/rules")

control API (plain HTTP on 127.0.0.1:<control port>, printed in the ready line):
  POST /route/<route>   body: a response spec        -> the stored spec, or 400 {"error": ...}
  POST /reset                                        -> every route back to its start value
  GET  /state, GET /presets

examples:
  community_server.py --pki build-demo/demo-pki --log /tmp/requests.jsonl
  community_server.py --pki DIR --status offline --info 500 --manifest update
  community_server.py --pki DIR --set 'status={"status":200,"body":"{\\"online\\":true}","content_length":"omit"}'
  curl -d '{"preset":"stall"}' http://127.0.0.1:PORT/route/status
"""


def main(argv=None):
    ap = argparse.ArgumentParser(description="Local community server for the demo and e2e tests.",
                                 epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pki", help="folder made by scripts/demo-pki (certificate, minisign key); env QVL_DEMO_PKI")
    ap.add_argument("--cert", help="server certificate (default <pki>/localhost.pem)")
    ap.add_argument("--key", help="its key (default <pki>/localhost-key.pem)")
    ap.add_argument("--log", help="append every request as a JSON line to this file")
    ap.add_argument("--control-port", type=int, default=0, help="control API port (default: any free one)")
    ap.add_argument("--community-host", help="env QVL_COMMUNITY_HOST, default localhost")
    ap.add_argument("--https-port", type=int, help="env QVL_COMMUNITY_PORT, default 8443")
    ap.add_argument("--main-server", help="game server address, serves /info.json; env QVL_MAIN_SERVER, "
                                          "default 127.0.0.1:30120")
    ap.add_argument("--join-host", help="env QVL_JOIN_HOST, default cfx.re")
    ap.add_argument("--main-join-code", help="env QVL_MAIN_JOIN_CODE, default q7vx4p")
    ap.add_argument("--second-join-code", help="env QVL_SECOND_JOIN_CODE, default k3lm1r")
    ap.add_argument("--update-version", help="version that the manifest's update preset announces (0.2.0)")
    for route in ROUTES:
        ap.add_argument(f"--{route}", metavar="PRESET", help=f"start value of route {route} "
                                                             f"(default {DEFAULT_PRESETS[route]})")
    ap.add_argument("--set", action="append", default=[], metavar="ROUTE=SPEC",
                    help="start value of a route as a JSON response spec (repeatable)")
    ap.add_argument("--ready-file", help="also write the ready line's JSON to this file")
    args = ap.parse_args(argv)

    cfg = Config(pki=args.pki, community_host=args.community_host, https_port=args.https_port,
                 main_server=args.main_server, join_host=args.join_host, main_join_code=args.main_join_code,
                 second_join_code=args.second_join_code, update_version=args.update_version)
    if not (args.cert and args.key) and not cfg.pki:
        ap.error("give --pki (or --cert and --key)")
    initial = {r: {"preset": getattr(args, r)} for r in ROUTES if getattr(args, r)}
    for item in args.set:
        route, sep, spec = item.partition("=")
        if not sep:
            ap.error(f"--set {item}: expected ROUTE=SPEC")
        try:
            initial[route] = json.loads(spec)
        except ValueError as e:
            ap.error(f"--set {item}: {e}")
    try:
        running = start(cfg, args.log, args.control_port, initial, args.cert, args.key)
    except SpecError as e:
        raise SystemExit(f"community_server: {e}") from e

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: done.set())
    ready = {"https": running.ports["https"], "info": running.ports["info"],
             "control": running.ports["control"], "pid": os.getpid(), "origin": cfg.site_origin()}
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            json.dump(ready, f)
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print("ready " + json.dumps(ready), flush=True)
    while not done.wait(3600):
        pass
    # Nothing is left to finish: the log is written line by line. Stalled answers are released
    # and the process ends without waiting for connection threads.
    running.app.stop.set()
    running.app.close()
    os._exit(0)


if __name__ == "__main__":
    main()
