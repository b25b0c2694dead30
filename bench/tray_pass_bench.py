#!/usr/bin/python3
"""Measures how soon a tray double-click made during a long pass takes effect:
the seconds from the pass's end (its journal gone) to the main window shown
again, with trayer as the tray under Xvfb, a first pass over 400 000 files.
The target is 2 s; tests/e2e/tray_during_pass_test.py checks the order (back
before the next pass) and leaves the time to this bench.

Usage: tray_pass_bench.py --app-dir DIR --sink PATH [--files N] [--rounds N]
Run it in a network of its own (tools/private-net.sh tools/isolate.sh ...).
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from desktop import run_on_desktop  # noqa: E402
from tray_during_pass_test import double_click_during_a_pass  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--files", type=int, default=400000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    lates = []
    for _ in range(args.rounds):
        run_on_desktop("tessaline-tray-bench-",
                       lambda desktop, root: lates.append(
                           double_click_during_a_pass(desktop, args, root)))
    print("window back after the pass: median %.2f s, %.2f to %.2f s over %d rounds"
          % (statistics.median(lates), min(lates), max(lates), len(lates)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
