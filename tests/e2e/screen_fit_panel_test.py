#!/usr/bin/python3
"""The screen-fit tests (tests/ui/screen_fit_test.cpp) on a real X desktop:
Xvfb at 1280×800, xfwm4 framing the windows, and a 29-pixel panel (trayer)
along the top whose strut leaves a free area of 1280×771. The tests run on
Qt's xcb platform at the scale given, so every window's frame is xfwm4's and
the free area is the one the window manager announces.

Usage: screen_fit_panel_test.py --tests PATH/ui_screen_fit_tests [--scale 2]
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility import start_session_bus  # noqa: E402
from desktop import run_on_desktop  # noqa: E402
from tray_panel_test import start_xfwm4, work_area  # noqa: E402

PANEL_HEIGHT = 29
FREE_AREA = [0, PANEL_HEIGHT, 1280, 800 - PANEL_HEIGHT]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tests", required=True)
    parser.add_argument("--scale", default="2")
    args = parser.parse_args()

    def body(desktop, root):
        desktop.env["HOME"] = os.path.join(root, "home")
        os.makedirs(desktop.env["HOME"])
        start_session_bus(desktop, os.path.join(root, "runtime"))
        start_xfwm4(desktop)
        panel = desktop.start(["trayer", "--edge", "top", "--align", "left", "--widthtype",
                               "percent", "--width", "100", "--height", str(PANEL_HEIGHT),
                               "--SetDockType", "true", "--SetPartialStrut", "true"])
        desktop.wait_started(panel, lambda: work_area(desktop) == FREE_AREA,
                             "the panel's strut counted in the work area %s" % FREE_AREA)
        env = dict(desktop.env, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=args.scale)
        tests = subprocess.run([args.tests], env=env, timeout=150)
        assert tests.returncode == 0, "the screen-fit tests failed under xfwm4 with the panel"

    return run_on_desktop("tessaline-fit-", body, with_tray=False)


if __name__ == "__main__":
    sys.exit(main())
