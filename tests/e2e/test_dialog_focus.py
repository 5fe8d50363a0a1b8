"""A page's dialogs never leave the launcher's window and never take the keyboard: nothing is on
screen while the window is hidden or minimized, and nothing is put there while the player types
into another program; what waits is shown once the player is back."""

from pathlib import Path

import harness
from test_dialogs import SECRET, DialogCase


class DialogFocusTest(DialogCase):
    def test_nothing_on_screen_while_the_window_is_hidden_and_what_waits_comes_back(self):
        self.start("dialog-timer")
        self.one_dialog("the first alert")
        self.display.key("Return")
        # Hidden with no dialog open: the page's next one waits, unseen, and holds the page.
        self.wait_until(lambda: len(self.server.requests("/rules")) == 1 and not self.dialogs(), 10,
                        "the first alert answered")
        self.hide_window()
        self.wait_until(lambda: len(self.server.requests("/rules")) >= 2, 10, "the page's next dialog")
        self.no_dialog_for(4, "a dialog while the window is hidden")
        self.assertEqual(self.queries("/rules"), ["n=1", "n=2"], "the page waits for its dialog")
        self.assertFalse(self.urgent(), "a hidden window asks for nothing")
        self.show_window()
        self.wait_text("QVL TIMER 2", "timer-2.png")
        self.one_dialog("the dialog that waited")
        self.display.key("Return")
        # Hidden with a dialog on screen: it leaves with the window and comes back with it.
        self.wait_text("USER NAME", "timer-3.png")
        asked = self.one_dialog("the password request")
        self.hide_window()
        self.no_dialog_for(3, "the password dialog while the window is hidden")
        self.show_window()
        self.assertEqual(self.one_dialog("the password dialog back").id, asked.id)
        if self.display.manager:
            # Minimized: the same.
            window = self.main_window()
            self.display.run("xdotool", "windowminimize", "--sync", str(window.id))
            self.wait_until(lambda: self.window_shown() is False, 10, "the window minimized")
            self.no_dialog_for(3, "a dialog while the window is minimized")
            self.display.run("xdotool", "windowactivate", "--sync", str(window.id))
            self.assertEqual(self.one_dialog("the password dialog after the window came back").id, asked.id)
            # The player answers once it is seen with the keyboard, which follows its mapping.
            self.wait_until(lambda: self.display.active_window() == asked.id, 10,
                            "the dialog that came back has the keyboard")
        self.display.key("Escape")
        self.no_dialog_left()

    def type_elsewhere_while_the_page_asks(self, page: str) -> tuple[int, Path, str]:
        """Starts the page, goes to another program and types there while the page asks; returns
        that program's window, what it received and what was typed."""
        self.start(page)
        window = self.main_window()
        self.display.click(window.x + harness.BAR_WIDTH + 600, window.y + 600)  # the player uses the site
        self.settle()
        other, received = self.other_program()
        typed = ""
        for _ in range(30):
            self.display.run("xdotool", "type", "--delay", "15", SECRET)
            typed += SECRET
            if len(self.server.requests("/rules")) and len(typed) >= 4 * len(SECRET):
                break
        self.assertEqual(self.queries("/rules"), ["asking=1"], "the page asked while the player typed")
        self.settle(1.5)  # the page's request has had time to come
        for _ in range(3):
            self.display.run("xdotool", "type", "--delay", "15", SECRET)
            typed += SECRET
            self.assertEqual(self.dialogs(), [], "no dialog while another program has the keyboard")
        self.wait_until(lambda: received.read_text() == typed, 10, "everything typed in the other program")
        self.assertNotIn(SECRET, self.logged(), "the page and the server got none of it")
        self.assertTrue(self.urgent(), "the launcher asks for attention instead")
        # The player comes back: the dialog is shown and takes the keyboard.
        self.take_keyboard(self.main_window().id)
        self.one_dialog("the dialog once the player is back")
        self.assertFalse(self.urgent())
        return other, received, typed

    def test_a_prompt_never_takes_the_keys_typed_into_another_program(self):
        _, received, typed = self.type_elsewhere_while_the_page_asks("blur-prompt")
        self.display.run("xdotool", "type", "--delay", "40", "ok")
        self.display.key("Return")
        self.wait_until(lambda: self.server.requests("/support"), 10, "the page told the answer")
        self.assertEqual(self.queries("/support"), ["prompted=ok&keys="])
        self.assertEqual(received.read_text(), typed)
        self.assertNotIn(SECRET, self.logged())

    def test_a_password_request_never_takes_the_keys_typed_into_another_program(self):
        _, received, typed = self.type_elsewhere_while_the_page_asks("blur-auth")
        self.sign_in("player", "secret", "the credentials typed into the dialog sent")
        self.assertEqual(received.read_text(), typed)
        self.assertNotIn(SECRET, self.logged())


class DialogFocusUnderWindowManagerTest(DialogFocusTest):
    """The same on a desktop whose window manager focuses, minimizes and flags windows."""

    WINDOW_MANAGER = True


if __name__ == "__main__":
    harness.main()
