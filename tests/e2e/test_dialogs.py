"""Hostile pages in the site view: the engine's dialogs, HTTP authentication and printing never
take the window, the side bar or Quit away from the player."""

import json
import subprocess
import time
from pathlib import Path

import harness

# What the player types into another program while a page asks for something.
SECRET = "hunter2"
# Window coordinates of side bar controls (FiveM installed, so no panel above the nav).
NAV_HOME = (124, 323)
NAV_SUPPORT = (124, 403)
NAV_RULES = (124, 523)
BACK = (32, 832)
FORWARD = (68, 832)
BAR_BLANK = (124, 250)  # a part of the side bar with nothing to click
# The forms of the dialog-sizes page, in the order it shows them.
SIZE_FORMS = ["cr", "crlf", "lf", "vt", "ff", "nel", "ls", "ps", "rs", "wide", "word", "prompt",
              "realm-lines", "realm-wide"]


def hostile_button(window: harness.WindowInfo) -> tuple[int, int]:
    """Screen position of the hostile page's own button."""
    x, y, w, h = harness.community_server.HOSTILE_BUTTON
    return window.x + harness.BAR_WIDTH + x + w // 2, window.y + y + h // 2


class DialogCase(harness.E2ETestCase):
    """What the dialog tests share: a hostile page in the site view and the dialogs on screen."""

    def start(self, page: str):
        self.server.set("pages", "hostile", page=page)
        self.register_fivem_handler()
        self.start_launcher()
        # The player is at the launcher: its window has the keyboard.
        self.take_keyboard(self.main_window().id)
        self.wait_for_request("/")
        self.wait_for_request("/launcher/status.json")  # the side bar talks

    others: tuple = ()  # windows of other programs the test started

    def dialogs(self) -> list[harness.WindowInfo]:
        """Windows on screen besides the launcher's own and the tray host's: the page's dialogs."""
        own = self.display.find_windows(harness.WINDOW_TITLE)
        root, panel = self.display.root_id(), self.display.tray_panel()
        ids = self.display.run("xdotool", "search", "--onlyvisible", "--class", ".", check=False).split()
        found = []
        for wid in map(int, ids):
            parent = self.display.parent_of(wid)
            if self.display.manager and parent not in (root, None):
                parent = self.display.parent_of(parent)  # the manager's frame around it
            if wid in own or wid == panel or wid in self.others or parent != root:
                continue
            kind = self.display.property(wid, "_NET_WM_WINDOW_TYPE") or ""
            if any(popup in kind for popup in ("TOOLTIP", "MENU", "COMBO")):
                continue  # the tray's tooltip or menu
            info = self.display.window_info(wid)
            if info and info.mapped and info.width > 50 and info.height > 30:
                found.append(info)
        return found

    def one_dialog(self, message: str = "a dialog") -> harness.WindowInfo:
        found = self.wait_until(lambda: self.dialogs(), 15, message)
        self.assertEqual(len(found), 1, "one dialog at a time")
        return found[0]

    def text_on_screen(self, name: str) -> str:
        window = self.main_window()
        return self.display.read_text(window.x, window.y, window.width, window.height,
                                      keep=self.artifacts / name).upper()

    def wait_text(self, text: str, name: str):
        self.wait_until(lambda: text in self.text_on_screen(name), 15, f"{text!r} read on the screen")

    def no_dialog_left(self):
        self.wait_until(lambda: not self.dialogs(), 10, "no dialog left on the screen")

    def go(self, point, path: str):
        """Clicks a side bar section and waits until the site view asks for its page."""
        before = len(self.server.requests(path))
        self.click_window(*point)
        return self.wait_for_request(path, count=before + 1)

    def settle(self, seconds=1.0):
        time.sleep(seconds * harness.TIME_SCALE)

    def queries(self, path: str) -> list[str]:
        for _ in range(20):
            try:
                return [r["query"] for r in self.server.requests(path)]
            except ValueError:  # the server is writing that line of its log
                time.sleep(0.05)
        return [r["query"] for r in self.server.requests(path)]

    def view_area(self) -> tuple[int, int, int, int]:
        """The site view on the screen: x, y, width, height."""
        window = self.main_window()
        return window.x + harness.BAR_WIDTH, window.y, window.width - harness.BAR_WIDTH, window.height

    def assert_inside_view(self, dialog: harness.WindowInfo, what: str):
        x, y, w, h = self.view_area()
        self.assertTrue(x <= dialog.x and dialog.x + dialog.width <= x + w and
                        y <= dialog.y and dialog.y + dialog.height <= y + h,
                        f"{what}: the dialog {dialog.width}x{dialog.height}+{dialog.x}+{dialog.y} "
                        f"is not inside the view {w}x{h}+{x}+{y}")

    def no_dialog_for(self, seconds: float, what: str):
        """Watches the screen for a while: no dialog may appear."""
        deadline = time.monotonic() + seconds * harness.TIME_SCALE
        while time.monotonic() < deadline:
            self.assertEqual(self.dialogs(), [], what)
            time.sleep(0.2)

    def hide_window(self):
        self.display.close_window(self.main_window().id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")

    def show_window(self):
        self.choose_tray_item("open")
        self.wait_until(lambda: self.window_shown(), 10, "the window shown again")

    def other_program(self) -> tuple[int, Path]:
        """Another program holding the keyboard: a terminal that copies what is typed into it to
        a file. Returns its window and that file."""
        typed = self.artifacts / "other-program.txt"
        typed.write_text("")
        other = subprocess.Popen(
            ["xterm", "-name", "qvl-other", "-geometry", "60x8+20+60", "-e", "sh", "-c",
             f"stty -icanon -echo; exec cat > '{typed}'"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        wid = int(self.wait_until(
            lambda: next(iter(self.display.run("xdotool", "search", "--onlyvisible", "--classname",
                                               "^qvl-other$", check=False).split()), None),
            15, "the other program's window"))
        self.others = (wid, *(int(w) for w in self.display.run(
            "xdotool", "search", "--classname", "^qvl-other$", check=False).split()))
        self.take_keyboard(wid)
        return wid, typed

    def take_keyboard(self, wid: int):
        """Gives a window the keyboard as the player would: through the window manager when one
        runs (a click there would do the same), else by setting the X focus."""
        if self.display.manager:
            self.display.run("xdotool", "windowactivate", "--sync", str(wid))
            # The launcher's window, or the dialog it hands the keyboard to.
            self.wait_until(lambda: self.display.active_window() in [wid, *(d.id for d in self.dialogs())],
                            10, "the window active")
        else:
            self.display.run("xdotool", "windowfocus", "--sync", str(wid))

    def urgent(self) -> bool:
        """Whether the launcher's window asks for attention (the urgency hint)."""
        hints = self.display.run("xprop", "-id", str(self.main_window(visible=False).id), "WM_HINTS", check=False)
        return "urgency" in hints.lower()

    def logged(self) -> str:
        """Everything the server was sent: targets and headers."""
        return json.dumps([[r["target"], r["headers"]] for r in self.server.requests()])


class DialogTest(DialogCase):
    def test_an_alert_is_on_screen_at_once_and_rules_still_loads(self):
        self.start("alert")
        self.wait_text("QVL ALERT TEST", "alert.png")
        dialog = self.one_dialog()
        window = self.main_window()
        # Over the site view, not the side bar.
        self.assertGreaterEqual(dialog.x, window.x + harness.BAR_WIDTH)
        self.assertLessEqual(dialog.x + dialog.width, window.x + window.width)
        self.go(NAV_RULES, "/rules")
        self.no_dialog_left()
        # Back and Forward, by the page's own history, go ahead too.
        self.go(BACK, "/")
        self.one_dialog("the alert of the page gone back to")
        self.go(FORWARD, "/rules")
        self.no_dialog_left()
        # Closing the window with a dialog open hides both; the dialog waits for the window.
        self.go(NAV_HOME, "/")
        self.one_dialog("the alert again")
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        self.wait_until(lambda: not self.dialogs(), 10, "the dialog gone with it")

    def test_a_huge_message_fits_on_the_screen(self):
        self.start("alert-huge")
        dialog = self.one_dialog()
        self.wait_until(lambda: "QVL HUGE" in self.display.read_text(
            dialog.x, dialog.y, dialog.width, 40, keep=self.artifacts / "huge.png").upper(), 15,
            "the message's start read on the screen")
        window = self.main_window()
        self.assertLessEqual(dialog.width, window.width - harness.BAR_WIDTH)
        self.assertLessEqual(dialog.height, window.height)
        self.display.key("Return")
        self.no_dialog_left()

    def test_confirm_is_answered_with_the_mouse_and_prompt_with_the_keyboard(self):
        self.start("confirm")
        self.wait_text("QVL CONFIRM TEST", "confirm.png")
        dialog = self.one_dialog()
        # Cancel and OK share the row at the dialog's foot; OK is on the right.
        self.display.click(dialog.x + dialog.width * 3 // 4, dialog.y + dialog.height - 14)
        self.wait_until(lambda: "confirmed=true" in self.queries("/support"), 10, "the page told OK")
        self.no_dialog_left()

        self.server.set("pages", "hostile", page="prompt")
        self.go(NAV_HOME, "/")
        self.wait_text("QVL PROMPT TEST", "prompt.png")
        self.one_dialog()
        self.display.key("ctrl+a")
        self.display.run("xdotool", "type", "--delay", "40", "hello")
        self.display.key("Return")
        self.wait_until(lambda: "prompted=hello" in self.queries("/support"), 10, "the page told the text")
        self.no_dialog_left()

    def test_a_leave_page_prompt_never_holds_a_side_bar_navigation(self):
        self.start("beforeunload")
        window = self.main_window()
        # The page's own link, after a click in the page: the player is asked.
        self.display.click(*hostile_button(window))
        self.wait_text("LEAVE THIS PAGE", "leave.png")
        self.one_dialog()
        self.go(NAV_RULES, "/rules")
        self.no_dialog_left()
        self.assertEqual(self.server.requests("/support"), [], "the page's own move was cancelled")
        # A side bar move from a page the player has clicked in: never asked.
        self.go(NAV_HOME, "/")
        self.settle()
        self.display.click(window.x + harness.BAR_WIDTH + 600, window.y + 600)
        self.go(NAV_RULES, "/rules")
        self.assertEqual(self.dialogs(), [])
        # Nor does a prompt on screen hold Quit.
        self.go(NAV_HOME, "/")
        self.settle()
        self.display.click(*hostile_button(window))
        self.wait_text("LEAVE THIS PAGE", "leave-again.png")
        self.choose_tray_item("quit")
        self.assertEqual(self.launcher.wait_exit(20), 0)

    def test_a_loop_of_hundreds_of_dialogs_shows_a_few_and_leaves_the_side_bar_working(self):
        self.start("dialog-loop")
        # Left unanswered, the loop's dialog does not hold a side bar section.
        self.one_dialog("the loop's first dialog")
        self.screenshot("loop-first.png")
        self.go(NAV_RULES, "/rules")
        self.no_dialog_left()

        # Answered one by one, it shows a few more; the hundreds of others go unseen.
        self.go(NAV_HOME, "/")
        answered = 0
        while not self.server.requests("/support"):
            self.assertLess(answered, 10, "the page stopped showing dialogs after a few")
            shown = self.one_dialog().id
            self.screenshot(f"loop-{answered}.png")
            self.display.key("Return")
            answered += 1
            # The next one takes its place, until the rest are answered unseen and the loop ends.
            self.wait_until(lambda: shown not in [d.id for d in self.dialogs()], 10, "the answered dialog gone")
            self.wait_until(lambda: self.dialogs() or self.server.requests("/support"), 10,
                            "the next dialog or the end of the loop")
        self.assertEqual(self.queries("/support"), ["loop=done"], "the loop ran to its end")
        self.assertLessEqual(answered, 2, "three dialogs within ten seconds, the first among them")
        self.go(NAV_RULES, "/rules")

    def test_a_page_that_asks_for_a_password(self):
        self.start("auth")
        self.wait_text("USER NAME", "auth.png")
        self.one_dialog()
        # The page asks again with the credentials; it refuses them, so the dialog returns.
        self.sign_in("player", "secret", "the credentials sent to the page")
        self.one_dialog("the password asked again")
        self.go(NAV_RULES, "/rules")
        self.no_dialog_left()

    def test_a_print_loop_without_a_click_opens_nothing(self):
        self.start("print-loop")
        self.settle(2)
        self.assertEqual(self.dialogs(), [])
        self.go(NAV_RULES, "/rules")
        window = self.main_window()
        self.display.close_window(window.id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")

    def test_a_click_opens_one_print_dialog_and_quit_still_ends_the_launcher(self):
        self.start("print-click")
        self.display.click(*hostile_button(self.main_window()))
        self.one_dialog("the print dialog")
        self.settle()
        self.assertEqual(len(self.dialogs()), 1, "the second print() of the click was dropped")
        self.screenshot("print.png")
        # Closing the window hides it, and the print dialog with it, until the window is back.
        shown = self.one_dialog().id
        self.display.close_window(self.main_window().id)
        self.wait_until(lambda: self.window_shown() is False, 10, "the window hidden")
        self.no_dialog_left()
        self.choose_tray_item("open")
        self.wait_until(lambda: self.window_shown(), 10, "the window shown again")
        self.assertEqual(self.one_dialog("the print dialog back").id, shown)
        self.display.key("Escape")
        self.no_dialog_left()
        # A side bar section goes ahead with a print dialog open.
        self.settle()
        self.display.click(*hostile_button(self.main_window()))
        self.one_dialog("the print dialog again")
        self.go(NAV_RULES, "/rules")
        self.no_dialog_left()
        # And Quit ends the launcher while one is open.
        self.go(NAV_HOME, "/")
        self.settle()
        self.display.click(*hostile_button(self.main_window()))
        self.one_dialog("a third print dialog")
        self.choose_tray_item("quit")
        self.assertEqual(self.launcher.wait_exit(20), 0)


class DialogUnderWindowManagerTest(DialogTest):
    """A few of the same on a desktop whose window manager places, frames and focuses windows."""

    WINDOW_MANAGER = True
    test_a_huge_message_fits_on_the_screen = None
    test_a_leave_page_prompt_never_holds_a_side_bar_navigation = None
    test_a_loop_of_hundreds_of_dialogs_shows_a_few_and_leaves_the_side_bar_working = None
    test_a_print_loop_without_a_click_opens_nothing = None


if __name__ == "__main__":
    harness.main()
