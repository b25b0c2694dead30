#!/usr/bin/python3
"""The real Tessaline under Xvfb with the temporary-file patterns on: office,
LibreOffice, editor and file-manager files come and go beside real files, and
only the real files are mailed; a pattern added with `config` mid-run is taken
in by the running program (a new file of it mails nothing) and mails nothing
for the file it drops, removed it mails nothing for the files it gives back,
and later changes of those files are mailed as usual.

No fixed waits: each step's files come with a file of the next step, so the
pass that mails that file has seen the step before. The quiet passes between
steps, counted exactly, are
`MonitoringRunTest.LeftOutFilesAndPatternsChangedMidRunMailOnlyTheRealFilesChanges`,
on the fake clock.

Usage: desktop_exclude_test.py --app-dir DIR --sink PATH
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import run_on_desktop  # noqa: E402
from e2e_test import COMMAND4, MAIN, Sink, install, report_lines, seed  # noqa: E402

TEMPORARY = ["~$見積.xlsx", "~WRL0001.tmp", ".~lock.見積.xlsx#", ".メモ.txt.swp", "メモ.txt~",
             "Thumbs.db", "desktop.ini", ".DS_Store", "._見積.xlsx"]


def write(path):
    with open(path, "w") as f:
        f.write("x")


def touch_later(path, seconds=5):
    stat = os.stat(path)
    os.utime(path, (stat.st_atime + seconds, stat.st_mtime + seconds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    args = parser.parse_args()

    def config(app, *words):
        done = subprocess.run([os.path.join(args.app_dir, "tessaline-cli"), "config", *words,
                               "--settings", app], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, (words, done.stdout, done.stderr)

    def body(desktop, root):
        sink = Sink(args.sink, os.path.join(root, "mails"))
        program = None
        try:
            app = os.path.join(root, "app")
            exe = install(args.app_dir, app)
            watched = os.path.join(root, "共有")
            os.makedirs(watched)
            seed(app, [watched])
            config(app, "exclude", "add", "--temporary")

            def lines():
                return [line for m in sink.messages() for line in report_lines(m)]

            program = desktop.start([exe])
            window = desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")[0]
            time.sleep(0.5)
            desktop.click(window, *COMMAND4)
            desktop.wait_for(lambda: not desktop.visible(MAIN), 10, "the window to hide")

            def mailed(line, what):
                desktop.wait_for(lambda: line in lines(), 40, what,
                                 seen=lambda: "lines mailed: %r" % lines())
                assert program.poll() is None, "the program ended"

            # The temporary files before the book: the pass that mails the
            # book has listed them.
            book = os.path.join(watched, "見積.xlsx")
            for name in TEMPORARY:
                write(os.path.join(watched, name))
            write(book)
            mailed("追加：" + book, "the book's report")
            for name in TEMPORARY:
                touch_later(os.path.join(watched, name))
            touch_later(book)
            mailed("変更：" + book, "the book saved")
            # Gone before the next file comes.
            for name in TEMPORARY:
                os.remove(os.path.join(watched, name))
            old = os.path.join(watched, "古い.bak")
            write(old)
            mailed("追加：" + old, "the .bak file's report")
            assert lines() == ["追加：" + book, "変更：" + book, "追加：" + old], lines()

            count = len(lines())
            config(app, "exclude", "add", "*.bak")
            new = os.path.join(watched, "新しい.bak")
            write(new)
            marker = os.path.join(watched, "目印1.txt")
            write(marker)
            mailed("追加：" + marker, "the first marker's report")
            config(app, "exclude", "remove", "*.bak")
            marker2 = os.path.join(watched, "目印2.txt")
            write(marker2)
            mailed("追加：" + marker2, "the second marker's report")
            assert lines()[count:] == ["追加：" + marker, "追加：" + marker2], lines()[count:]
            touch_later(old)
            mailed("変更：" + old, "the .bak file's change")
            assert lines()[count:] == ["追加：" + marker, "追加：" + marker2, "変更：" + old], \
                lines()[count:]
            print("temporary files left out, a pattern added and removed: %d mails"
                  % len(sink.messages()))
        finally:
            if program and program.poll() is None:
                program.kill()
                program.wait()
            sink.close()

    return run_on_desktop("tessaline-exclude-", body)


if __name__ == "__main__":
    sys.exit(main())
