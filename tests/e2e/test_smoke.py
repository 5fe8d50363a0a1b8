"""The harness itself, before any launcher window is involved."""

import json
import ssl
import subprocess
import urllib.error
import urllib.request

import harness


def fetch(url, context=None, user_agent="QVLLauncher/0.1.2", timeout=10):
    req = urllib.request.Request(url, headers={"User-Agent": user_agent})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context))
    try:
        with opener.open(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class HarnessSmokeTest(harness.E2ETestCase):
    def demo_tls(self):
        return ssl.create_default_context(cafile=str(self.pki / "ca.pem"))

    def test_display_and_tray_host_are_up(self):
        out = self.display.run("xwininfo", "-root")
        self.assertIn("Width: 1920", out)
        self.assertIn("Height: 1080", out)
        self.assertIsNotNone(self.display.tray_panel())
        shot = self.screenshot("display.png")
        self.assertGreater(shot.stat().st_size, 0)

    def test_status_document_over_https_trusts_only_the_demo_ca(self):
        status, body = fetch(self.server.origin + "/launcher/status.json", self.demo_tls())
        self.assertEqual((status, json.loads(body)), (200, {"data": {"online": True, "players": 12, "max": 64}}))

        self.server.set("status", "offline")
        status, body = fetch(self.server.origin + "/launcher/status.json", self.demo_tls())
        self.assertEqual(json.loads(body)["data"]["online"], False)

        with self.assertRaises(urllib.error.URLError) as refused:  # the system's CAs do not know it
            fetch(self.server.origin + "/launcher/status.json", ssl.create_default_context())
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)
        self.wait_until(lambda: any(e.get("event") == "tls_error" for e in self.server.entries()),
                        message="the refused handshake in the log")

    def test_info_document_and_switches(self):
        status, body = fetch(self.server.info_url)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["vars"]["sv_maxClients"], "64")
        self.server.set("info", status=500, body="")
        self.assertEqual(fetch(self.server.info_url)[0], 500)
        with self.assertRaises(harness.community_server.SpecError):
            self.server.set("info", "no-such-preset")

    def test_request_log_records_what_was_asked(self):
        fetch(self.server.origin + "/launcher/latest.json?probe=1", self.demo_tls(), user_agent="probe/1")
        entry = self.wait_for_request("/launcher/latest.json")
        self.assertEqual(entry["method"], "GET")
        self.assertEqual(entry["query"], "probe=1")
        self.assertEqual(entry["user_agent"], "probe/1")
        self.assertEqual("https://" + entry["headers"]["host"], self.server.origin)
        self.assertEqual((entry["route"], entry["status"]), ("manifest", 204))

    def test_xdg_open_recorder(self):
        for target in ("https://example.org/", "mailto:staff@example.org"):
            r = subprocess.run(["xdg-open", target], env=self.env, timeout=10)
            self.assertEqual(r.returncode, 0)
        self.assertEqual(self.opened(), ["https://example.org/", "mailto:staff@example.org"])

    def test_fivem_handler_registration(self):
        def default_handler():
            r = subprocess.run(["gio", "mime", "x-scheme-handler/fivem"], env=self.env,
                               capture_output=True, text=True, timeout=10)
            return r.stdout

        self.assertNotIn(harness.FIVEM_DESKTOP, default_handler())
        self.register_fivem_handler()
        self.assertIn(f"Default application for “x-scheme-handler/fivem”: {harness.FIVEM_DESKTOP}",
                      default_handler())
        subprocess.run(["gio", "open", harness.MAIN_CONNECT_URI], env=self.env, check=True, timeout=10)
        self.wait_until(lambda: self.profile.fivem.calls() == [harness.MAIN_CONNECT_URI],
                        message="the fivem handler's call")
        self.unregister_fivem_handler()
        self.assertNotIn(harness.FIVEM_DESKTOP, default_handler())

    def test_window_helpers_on_a_probe_window(self):
        # xmessage stands in for the launcher's window: find it, read it, click it, close it.
        def probe():
            return subprocess.Popen(["xmessage", "-title", "qvl probe", "-geometry", "+100+200",
                                     "-buttons", "okay:7", "probe"], env=self.env,
                                    stderr=subprocess.DEVNULL, start_new_session=True)

        first = probe()
        self.addCleanup(harness._stop, first)
        wid = self.wait_until(lambda: self.display.find_windows("qvl probe", visible_only=True), message="probe")[0]
        info = self.display.window_info(wid)
        self.assertTrue(info.mapped)
        self.assertEqual((info.x, info.y), (100, 200))
        # the button sits at the window's lower left; xmessage ends with the button's code
        self.display.click_window(wid, 20, info.height - 14)
        self.assertEqual(first.wait(10), 7)
        self.wait_until(lambda: self.display.window_info(wid) is None, message="the probe window to go")

        second = probe()
        self.addCleanup(harness._stop, second)
        wid = self.wait_until(lambda: self.display.find_windows("qvl probe", visible_only=True), message="probe")[0]
        self.display.close_window(wid)
        self.assertEqual(second.wait(10), 1)  # xmessage's answer to a close request


if __name__ == "__main__":
    harness.main()
