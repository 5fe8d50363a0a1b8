import time, sys, subprocess
import harness
from test_dialogs import DialogCase, NAV_RULES

class Probe(DialogCase):
    def test_probe(self):
        self.start("dialog-forever")
        self.wait_text("QVL FOREVER", "forever.png")
        self.display.key("Return")
        d = self.one_dialog("the next dialog")
        self.click_window(*NAV_RULES)
        time.sleep(4)
        print("rules1", len(self.server.requests("/rules")), file=sys.stderr)
