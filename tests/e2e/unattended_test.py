#!/usr/bin/python3
"""The real Tessaline under Xvfb keeps watching through faults, nobody clicking.

Usage: unattended_test.py --app-dir DIR --sink PATH

Two watched folders; a run started once. Then, with nobody touching anything:
one folder is removed (a change in the other is mailed, and a mail names the
missing folder; one box, left open), made again with a new file (that file is
reported, with a line saying the folder is watched again), and the settings
file and its folder are made read-only, then writable (the change made
meanwhile is mailed). The program runs on throughout.
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import os
import shutil
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import run_on_desktop, wait_until  # noqa: E402
from e2e_test import COMMAND4, MAIN, Sink, install, report_lines, seed  # noqa: E402
from tray_during_pass_test import outbox_empty  # noqa: E402


def write(path):
    with open(path, "w") as f:
        f.write("x")


class Mails:
    """The report lines received so far, over every mail."""

    def __init__(self, sink):
        self.sink = sink

    def lines(self):
        return [line for message in self.sink.messages() for line in report_lines(message)]

    def wait_for(self, desktop, wanted, seconds, what):
        return desktop.wait_for(lambda: set(wanted) <= set(self.lines()), seconds, what,
                                seen=lambda: "the sink's report lines: %r" % self.lines())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    args = parser.parse_args()

    def body(desktop, root):
        sink = Sink(args.sink, os.path.join(root, "mails"))
        program = None
        app = os.path.join(root, "app")
        try:
            exe = install(args.app_dir, app)
            a, b = (os.path.join(root, "watched", name) for name in ("a", "b"))
            os.makedirs(a)
            os.makedirs(b)
            seed(app, [a, b])
            database = os.path.join(app, "Tessaline.qzt")
            mails = Mails(sink)

            program = desktop.start([exe])
            window = desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")[0]
            time.sleep(0.5)
            desktop.click(window, *COMMAND4)
            desktop.wait_for(lambda: not desktop.visible(MAIN), 10, "the window to hide")
            write(os.path.join(a, "first.txt"))
            mails.wait_for(desktop, ["追加：%s/first.txt" % a], 40, "the first report")

            # A watched folder removed mid-run: the other folder's change still goes.
            shutil.rmtree(b)
            write(os.path.join(a, "second.txt"))
            mails.wait_for(desktop, ["追加：%s/second.txt" % a,
                                     "監視できません：%s（76：フォルダがありません。）" % b],
                           40, "the change in a, and the line naming the missing folder")
            boxes = desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the box")
            assert len(boxes) == 1, "%d boxes" % len(boxes)

            # Made again with a new file: reported, no click.
            os.makedirs(b)
            write(os.path.join(b, "new.txt"))
            mails.wait_for(desktop, ["監視を再開しました：%s" % b, "追加：%s/new.txt" % b],
                           40, "the folder back and its new file")
            # The sink has it; the program records that it went just after. A
            # file made read-only before then keeps that mail in the outbox,
            # and it goes again once the file is writable.
            wait_until(lambda: outbox_empty(app), 30, "the mail recorded as sent")

            # The settings file read-only mid-run, then writable: the change made
            # meanwhile is mailed.
            sent_before = len(sink.messages())
            os.chmod(database, stat.S_IRUSR)
            os.chmod(app, stat.S_IRUSR | stat.S_IXUSR)
            write(os.path.join(a, "while-read-only.txt"))
            deadline = time.monotonic() + 25  # two passes and more
            while time.monotonic() < deadline:
                assert len(sink.messages()) == sent_before, \
                    "a mail went while nothing could be kept"
                assert program.poll() is None, "the program ended"
                time.sleep(0.5)
            os.chmod(app, stat.S_IRWXU)
            os.chmod(database, stat.S_IRUSR | stat.S_IWUSR)
            mails.wait_for(desktop, ["設定ファイルに再び書き込めるようになりました：%s" % database,
                                     "追加：%s/while-read-only.txt" % a],
                           40, "the change made while the file was read-only")

            assert program.poll() is None, "the program ended"
            assert len(desktop.visible(MAIN)) <= 1, "more than one box, or the window came back"
            lines = mails.lines()
            twice = sorted({line for line in lines if lines.count(line) > 1})
            assert not twice, "reported twice: %s" % twice
            print("folder removed, back, settings file read-only and back: %d mails, no click"
                  % len(sink.messages()))
        finally:
            if os.path.isdir(app):
                os.chmod(app, stat.S_IRWXU)
            if program and program.poll() is None:
                program.kill()
                program.wait()
            sink.close()

    return run_on_desktop("tessaline-unattended-", body)


if __name__ == "__main__":
    sys.exit(main())
