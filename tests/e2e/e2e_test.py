#!/usr/bin/python3
"""End-to-end run of the real Tessaline under Xvfb, with trayer as the tray host,
xdotool as the user, the accessibility bus to read what boxes and dialogs say,
and a real SMTP server on 127.0.0.1 port 25.

Usage: e2e_test.py --app-dir DIR --sink PATH [--screenshots DIR]
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import email
import email.policy
import os
import shutil
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility import (button_texts, start_accessible, start_session_bus,  # noqa: E402
                           tree_rows, windows)
from desktop import run_on_desktop  # noqa: E402

MAIN = "Tessaline"
ERROR_TITLE = "エラー"
MAIL_TITLE = "メール設定"
# Control centres in pixels at 96 dpi (the layout is in twips, 15 a pixel).
COMMAND0 = (4 + 64, 26 + 38)
COMMAND4 = (4 + 315, 306 + 11)
MAILSET_CLOSE = (201 + 96, 336 + 15)
MAILSET_REGISTER = (7 + 96, 336 + 15)
COMMAND1 = (134 + 64, 26 + 38)
CHOOSER_TITLE = "監視するフォルダを選択して下さい"
TRAY_ICON = (16, 16)


def close_main_window(desktop, proc):
    """Asks the main window to close as its close button does, again while the
    program runs: a request that reaches the window before Qt takes client
    messages for it, or a window that was replaced meanwhile, is lost; on a
    loaded machine the first answer may take many seconds. When the program
    does not end, says which requests the X server took and what it showed."""
    asked = []
    for _ in range(30):
        for window in desktop.visible(MAIN):
            asked.append("%s %s" % (window, "taken" if desktop.request_close(window) else "gone"))
        if exited(proc, 1):
            return True
    print("the program (pid %d) did not end; close requests: %s\n%s"
          % (proc.pid, ", ".join(asked) or "none, no window shown", desktop.describe()))
    return False


def install(app_dir, folder, with_template=True):
    os.makedirs(folder)
    shutil.copy2(os.path.join(app_dir, MAIN), folder)
    if with_template:
        shutil.copy2(os.path.join(app_dir, "vorn.qzt"), folder)
    return os.path.join(folder, MAIN)


def exited(proc, seconds):
    try:
        proc.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def check_startup(desktop, app_dir, root, shots):
    """First start, second copy refused, both database files missing."""
    exe = install(app_dir, os.path.join(root, "first"))
    first = desktop.start([exe])
    box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 20, "the mail-settings box")
    assert not desktop.visible(MAIN), "main window shown before the mail box was closed"
    assert os.path.isfile(os.path.join(root, "first", "Tessaline.qzt")), "database not made"
    desktop.key(box[0], "Return")
    window = desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the main window")[0]
    if shots:
        desktop.wait_drawn(window)
        desktop.screenshot(os.path.join(shots, "main-window.png"), window)

    second = desktop.start([exe])
    box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 20, "the refusal box")
    desktop.key(box[0], "Return")
    assert exited(second, 10), "the second copy did not end"
    assert first.poll() is None, "the first copy ended"
    first.kill()  # as in a crash: the lock file stays behind
    first.wait()
    lock = os.path.join(root, "first", "Tessaline.lock")
    assert os.path.exists(lock), "no lock file after a crash"

    again = desktop.start([exe])
    box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 20, "the mail-settings box")
    desktop.key(box[0], "Return")
    desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the main window after a crash")
    assert close_main_window(desktop, again), "closing the window did not end the program"
    assert again.returncode == 0, again.returncode
    assert not os.path.exists(lock), "closing the window left the lock file behind"
    socket = os.path.join(root, "first", "Tessaline.socket")
    assert not os.path.exists(socket), "closing the window left the socket behind"

    # A lock file carried over from another machine: no live holder, no refusal.
    with open(lock, "w") as f:
        f.write("4242\nother-machine\nTessaline\n")
    carried = desktop.start([exe])
    box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 20, "the mail-settings box")
    desktop.key(box[0], "Return")
    desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the main window after a carried lock")
    carried.kill()
    carried.wait()

    lonely = install(app_dir, os.path.join(root, "nothing"), with_template=False)
    failed = desktop.start([lonely])
    box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 20, "the start-up error box")
    assert not desktop.visible(MAIN)
    desktop.key(box[0], "Return")
    assert exited(failed, 10), "the failed copy did not end"
    assert not os.path.exists(os.path.join(root, "nothing", "Tessaline.qzt"))
    unreachable = subprocess.run([exe], env=dict(desktop.env, DISPLAY=":4711"),
                                 capture_output=True, text=True, timeout=30)
    assert unreachable.returncode == 1, unreachable
    assert len(unreachable.stderr.splitlines()) == 1, unreachable.stderr
    assert "ディスプレイ" in unreachable.stderr, unreachable.stderr
    print("start-up: first start, refused second copy, start after a crash and after a carried "
          "lock, close leaves no lock, missing files, unreachable display: ok")


def seed(folder, watched):
    db = os.path.join(folder, "Tessaline.qzt")
    shutil.copy2(os.path.join(folder, "vorn.qzt"), db)
    with sqlite3.connect(db) as con:
        for path in watched:
            con.execute("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, '')", (path,))
        con.execute('INSERT INTO t_mail (id, smtp, "from", "to", subject, message) '
                    "VALUES (1, '127.0.0.1', 'tessaline@example.jp', 'admin@example.jp', "
                    "'監視レポート', '監視フォルダに変更がありました。')")
    con.close()


class Sink:
    def __init__(self, path, folder):
        self.folder = folder
        os.makedirs(folder)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", path, "127.0.0.1", "25", folder],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("SMTP sink did not start: " + line)

    def messages(self):
        found = []
        for name in sorted(os.listdir(self.folder)):
            # The .json file appears once the message is complete.
            if name.endswith(".json"):
                with open(os.path.join(self.folder, name[:-5] + ".eml"), "rb") as f:
                    found.append(email.message_from_binary_file(f, policy=email.policy.default))
        return found

    def describe(self):
        """The mails received so far, for a wait's failure."""
        return "the sink holds %s" % (
            "; ".join("%r to %s" % (m["Subject"], m["To"]) for m in self.messages()) or "no mail")

    def close(self):
        self.proc.kill()
        self.proc.wait()


def report_lines(message):
    payload = message.get_payload(decode=True)
    charset = message.get_content_charset()
    text = payload.decode("cp932" if charset in ("shift-jis", "shift_jis") else charset)
    body, _, report = text.partition("\r\n\r\n")
    assert body == "監視フォルダに変更がありました。", body
    return [line for line in report.split("\r\n") if line]


def check_monitoring(desktop, app_dir, sink_path, root, shots):
    """Start a run, change files, receive the reports, bring the window back."""
    folder = os.path.join(root, "run")
    exe = install(app_dir, folder)
    a = os.path.join(root, "watched", "a")
    b = os.path.join(root, "watched", "b")
    os.makedirs(a)
    os.makedirs(b)
    for name in ("keep.txt", "change.txt", "remove.txt"):
        with open(os.path.join(a, name), "w") as f:
            f.write(name)
    seed(folder, [a, b])
    sink = Sink(sink_path, os.path.join(root, "mails"))
    try:
        program = desktop.start([exe])
        window = desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the main window")[0]
        desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 15,
                            "the window to hide")
        clicked = desktop.last_click
        if shots:
            desktop.wait_drawn("root", crop="32x32+0+0")
            desktop.screenshot(os.path.join(shots, "tray.png"))

        first = desktop.wait_for(lambda: sink.messages(), 30, "the first report",
                                 seen=sink.describe)[0]
        waited = time.monotonic() - clicked
        assert waited >= 9.5, "first report %.1f s after the click" % waited
        assert first["Subject"] == "監視レポート", first["Subject"]
        added = sorted(report_lines(first))
        assert added == sorted("追加：%s/%s" % (a, n)
                               for n in ("keep.txt", "change.txt", "remove.txt")), added

        changed = os.path.join(a, "change.txt")
        stamp = os.stat(changed).st_mtime
        os.utime(changed, (stamp + 5, stamp + 5))
        os.remove(os.path.join(a, "remove.txt"))
        with open(os.path.join(b, "new.csv"), "w") as f:
            f.write("new")
        changed_at = time.monotonic()
        second = desktop.wait_for(lambda: sink.messages()[1:], 30, "the second report",
                                  seen=sink.describe)[0]
        latency = time.monotonic() - changed_at
        lines = report_lines(second)
        assert sorted(lines[:2]) == sorted(["変更：%s/change.txt" % a, "削除：%s/remove.txt" % a]), lines
        assert lines[2:] == ["追加：%s/new.csv" % b], lines
        print("reports: ok (change to accepted mail: %.1f s)" % latency)

        window = desktop.click_screen_until(*TRAY_ICON, lambda: desktop.visible(MAIN), 15,
                                            "the window back", repeat=2)[0]
        assert program.poll() is None
        print("tray: double-click brings the window back: ok")

        if shots:
            mailset = desktop.click_until(window, *COMMAND0, lambda: desktop.visible(MAIL_TITLE),
                                          15, "mail settings")
            desktop.wait_drawn(mailset[0])
            desktop.screenshot(os.path.join(shots, "mail-settings.png"), mailset[0])
            desktop.click(mailset[0], *MAILSET_CLOSE)
        program.kill()
        program.wait()
    finally:
        sink.close()


def selected_and_next(desktop):
    """The chooser's selected folder and the one shown below it, or (None, None)."""
    rows = tree_rows(desktop, CHOOSER_TITLE)
    for index, (text, selected) in enumerate(rows):
        if selected:
            return text, rows[index + 1][0] if index + 1 < len(rows) else None
    return None, None


def watched_folders(folder):
    with sqlite3.connect(os.path.join(folder, "Tessaline.qzt")) as con:
        rows = [row[0] for row in con.execute("SELECT folder FROM t_folder")]
    con.close()
    return rows


def wait_for_buttons(desktop, title, expected, seconds, what, besides=()):
    """Waits until the buttons read over the accessibility bus in the window
    titled `title` (but `besides`) are `expected`. A read on a loaded machine
    can miss a button whose call timed out, so one short read is not the
    window's answer; a failed wait says what was read last."""
    read = []

    def shown():
        read[:] = [b for b in button_texts(desktop, title) if b not in besides]
        return read == expected

    desktop.wait_for(shown, seconds, what, seen=lambda: "buttons read last: %r" % read)


def check_dialogs(desktop, app_dir, root, shots):
    """Qt's own texts in Japanese; a folder added through the folder chooser."""
    folder = os.path.join(root, "dialogs")
    exe = install(app_dir, folder)
    seed(folder, [])
    watched = os.path.join(folder, "watched")
    os.makedirs(watched)
    with open(os.path.join(watched, "a.txt"), "w") as f:
        f.write("a")
    start_session_bus(desktop, os.path.join(root, "runtime"))
    program = start_accessible(desktop, [exe])
    try:
        window = desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the main window")[0]
        chooser = desktop.click_until(window, *COMMAND1, lambda: desktop.visible(CHOOSER_TITLE),
                                      15, "the chooser")[0]
        wait_for_buttons(desktop, CHOOSER_TITLE, ["OK", "キャンセル"], 60, "the chooser's buttons")
        # The program's folder is selected and open; its only folder is the first below it.
        desktop.wait_for(lambda: selected_and_next(desktop) == ("dialogs", "watched"), 30,
                         "the program's folder selected with its folder below it",
                         seen=lambda: "the chooser's rows (text, selected): %r"
                         % tree_rows(desktop, CHOOSER_TITLE))
        if shots:
            desktop.wait_drawn(chooser)
            desktop.screenshot(os.path.join(shots, "folder-chooser.png"), chooser)
        desktop.key(chooser, "Down")
        desktop.wait_for(lambda: selected_and_next(desktop)[0] == "watched", 10,
                         "the folder below selected",
                         seen=lambda: "the chooser's rows (text, selected): %r"
                         % tree_rows(desktop, CHOOSER_TITLE))
        desktop.key(chooser, "Return")
        desktop.wait_for(lambda: watched_folders(folder) == [watched], 10, "the added folder",
                         seen=lambda: "watched folders: %r" % watched_folders(folder))
        print("folder chooser: Japanese title, OK and キャンセル, a folder added: ok")

        mailset = desktop.click_until(window, *COMMAND0, lambda: desktop.visible(MAIL_TITLE), 15,
                                      "mail settings")[0]
        desktop.click_until(mailset, *MAILSET_REGISTER,
                            lambda: len(desktop.visible(MAIL_TITLE)) == 2, 15, "the question box")
        box = [w for w in desktop.visible(MAIL_TITLE) if w != mailset][0]
        wait_for_buttons(desktop, MAIL_TITLE, ["はい(Y)", "いいえ(N)"], 10,
                         "the question box's buttons", besides=("登録", "閉じる", "詳細設定…"))
        if shots:
            desktop.wait_drawn(box)
            desktop.screenshot(os.path.join(shots, "question-box.png"), box)
        desktop.key(box, "Return")  # いいえ, the default: no test mail
        desktop.wait_for(lambda: not desktop.visible(MAIL_TITLE), 10, "the window to close")
        print("question box of 登録: はい and いいえ: ok")
        assert program.poll() is None
    finally:
        program.kill()
        program.wait()


NO_FOLDER = "監視フォルダが登録されていません。監視フォルダを追加するまで、変更は通知されません。"


def check_no_folder(desktop, app_dir, root):
    """A run of no folder says so in one box and goes on, the window in the tray."""
    folder = os.path.join(root, "no-folder")
    exe = install(app_dir, folder)
    seed(folder, [])
    start_session_bus(desktop, os.path.join(root, "runtime-no-folder"))
    program = start_accessible(desktop, [exe, "--start"])
    try:
        def boxes():
            return [title for title, items in windows(desktop).items()
                    if ("label", NO_FOLDER) in items]
        found = desktop.wait_for(boxes, 30, "the box of no folder")
        assert found == [MAIN], found
        # The box is titled with the main window's caption: one left visible
        # is the box, the main window in the tray.
        desktop.wait_for(lambda: len(desktop.visible(MAIN)) == 1, 10, "the main window hidden")
        assert program.poll() is None, "the run ended"
        print("a run of no folder: one box, the run goes on: ok")
    finally:
        program.kill()
        program.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    def check_all(desktop, root):
        check_startup(desktop, args.app_dir, root, args.screenshots)
        check_monitoring(desktop, args.app_dir, args.sink, root, args.screenshots)
        check_dialogs(desktop, args.app_dir, root, args.screenshots)
        check_no_folder(desktop, args.app_dir, root)

    return run_on_desktop("tessaline-e2e-", check_all)


if __name__ == "__main__":
    sys.exit(main())
