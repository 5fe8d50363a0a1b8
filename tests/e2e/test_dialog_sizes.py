"""A page's dialogs fit inside the site view whatever the page writes in them, and a password
dialog goes when the frame or page that asked is gone."""

import json

import harness
from test_dialogs import SIZE_FORMS, DialogCase, hostile_button


class DialogSizeTest(DialogCase):
    def test_no_dialog_grows_past_the_view(self):
        self.start("dialog-sizes")
        sizes = {}
        while True:
            dialog = self.wait_until(lambda: self.dialogs() or "form=done" in self.queries("/rules"),
                                     20, "the next dialog")
            if dialog is True:
                break
            self.assertEqual(len(dialog), 1, "one dialog at a time")
            dialog = dialog[0]
            form = self.queries("/rules")[-1].removeprefix("form=")
            sizes[form] = [dialog.width, dialog.height]
            self.screenshot(f"size-{form}.png")
            self.assert_inside_view(dialog, form)
            self.display.key("Escape")
            self.wait_until(lambda: dialog.id not in [d.id for d in self.dialogs()], 10, "the dialog answered")
            self.assertLess(len(sizes), 20, "the page shows each form once")
        (self.artifacts / "sizes.json").write_text(json.dumps(sizes))
        self.assertEqual(list(sizes), SIZE_FORMS)
        # The line limit holds whatever breaks the lines: all are as tall as the LF ones.
        for form in ("cr", "crlf", "vt", "ff", "nel", "ls", "ps", "rs"):
            self.assertLessEqual(abs(sizes[form][1] - sizes["lf"][1]), 4, form)

    def test_a_password_dialog_closes_when_its_frame_or_page_is_gone(self):
        for page in ("auth-frame-remove", "auth-frame-leave"):
            with self.subTest(page):
                if self.launcher:
                    self.launcher.stop()
                self.start(page)
                self.wait_text("USER NAME", f"{page}.png")
                asked = self.one_dialog("the password dialog")
                self.display.click(*hostile_button(self.main_window()))
                # The dialog goes with its request, and the page that follows shows its own.
                self.wait_until(lambda: asked.id not in [d.id for d in self.dialogs()], 10,
                                "the password dialog closed")
                # (The hostile pages are light, which the screen reading does not read: the
                # alert is told by its title instead.)
                shown = self.one_dialog("the alert that follows")
                self.screenshot(f"{page}-after.png")
                self.assertEqual(self.display.property(shown.id, "WM_NAME"), '"localhost"')
                self.display.key("Return")
                self.no_dialog_left()


class DialogSizeUnderWindowManagerTest(DialogSizeTest):
    """The sizes again where a window manager frames and places the dialogs."""

    WINDOW_MANAGER = True
    test_a_password_dialog_closes_when_its_frame_or_page_is_gone = None


if __name__ == "__main__":
    harness.main()
