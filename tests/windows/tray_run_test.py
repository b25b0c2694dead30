#!/usr/bin/python3
"""The real Tessaline.exe under Wine on Xvfb, with trayer as the tray (Wine
docks its icons into an XEmbed tray), the tests' SMTP sink on 127.0.0.1:25
and nobody at the keyboard but this script:

- `--start` hides the window into the tray at once;
- files added, modified and deleted in a watched folder arrive in mails with
  their Windows paths (Z:\\...), a Japanese name exactly;
- a double-click on the icon brings the window back;
- a second start brings the running copy's window back and ends;
- a failure box (no mail server) does not hold the run: the next pass is
  made behind it, and the report goes out while the box is still open, once
  a server is there.

Usage: tray_run_test.py --app-dir DIR --sink PATH [--wine-template DIR] [--screenshots DIR]
Run it in a network of its own (tools/private-net.sh).
"""

import argparse
import email
import email.policy
import os
import shutil
import sqlite3
import sys
import time

from wine import WinePrefix, windows_path  # noqa: E402  (puts tests/e2e on the path)
from desktop import run_on_desktop  # noqa: E402
from tray import TrayIcons  # noqa: E402

MAIN = "Tessaline"
ERROR_TITLE = "エラー"
MAIL_TITLE = "メール設定"
CHOOSER_TITLE = "監視するフォルダを選択して下さい"
# Control centres in pixels at 96 dpi (the layout is in twips, 15 a pixel).
COMMAND0 = (4 + 64, 26 + 38)
COMMAND1 = (134 + 64, 26 + 38)
MAILSET_CLOSE = (201 + 96, 336 + 15)
JAPANESE = "報告書（第１版）.txt"
# Wine's first start of a program in a fresh prefix, a loaded machine: a
# deadline, not a timing.
START_SECONDS = 90


def install(app_dir, folder):
    """A portable copy: the packaged folder as the user unzips it."""
    shutil.copytree(app_dir, folder)
    return os.path.join(folder, MAIN + ".exe")


def seed(folder, watched, smtp="127.0.0.1"):
    db = os.path.join(folder, "Tessaline.qzt")
    shutil.copy2(os.path.join(folder, "vorn.qzt"), db)
    with sqlite3.connect(db) as con:
        for path in watched:
            con.execute("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, '')", (path,))
        con.execute('INSERT INTO t_mail (id, smtp, "from", "to", subject, message) '
                    "VALUES (1, ?, 'tessaline@example.jp', 'admin@example.jp', "
                    "'監視レポート', '監視フォルダに変更がありました。')", (smtp,))
    con.close()


def baseline(folder):
    with sqlite3.connect(os.path.join(folder, "Tessaline.qzt")) as con:
        rows = sorted(row[0] for row in con.execute("SELECT file FROM t_file"))
    con.close()
    return rows


class Sink:
    def __init__(self, path, folder, host="127.0.0.1"):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        import subprocess
        self.proc = subprocess.Popen(["/usr/bin/python3", path, host, "25", folder],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("SMTP sink did not start: " + line)

    def messages(self):
        found = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".json"):  # written once the message is whole
                with open(os.path.join(self.folder, name[:-5] + ".eml"), "rb") as f:
                    found.append(email.message_from_binary_file(f, policy=email.policy.default))
        return found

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


def start(prefix, desktop, exe, *args):
    """The program started as Windows' shell starts it, from its own folder."""
    return prefix.popen([exe, *args], cwd=os.path.dirname(exe))


def check_monitoring(desktop, prefix, tray, app_dir, sink_path, root, shots):
    folder = os.path.join(root, "run")
    exe = install(app_dir, folder)
    watched = os.path.join(root, "watched")
    os.makedirs(watched)
    for name in ("keep.txt", "change.txt", "remove.txt"):
        with open(os.path.join(watched, name), "w") as f:
            f.write(name)
    win_watched = windows_path(watched)
    seed(folder, [win_watched])
    sink = Sink(sink_path, os.path.join(root, "mails"))
    try:
        program = start(prefix, desktop, exe, "--start")
        icon = desktop.wait_for(tray.new_icon, START_SECONDS, "the icon in the tray")
        assert not desktop.visible(MAIN), "--start showed the main window"
        if shots:
            desktop.wait_drawn("root", crop="%dx%d+%d+%d" % (icon.width, icon.height, icon.x,
                                                              icon.y))
            tray_shot(desktop, icon, os.path.join(shots, "windows-tray.png"))

        first = desktop.wait_for(lambda: sink.messages(), 60, "the first report")[0]
        assert first["Subject"] == "監視レポート", first["Subject"]
        added = sorted(report_lines(first))
        assert added == sorted("追加：%s\\%s" % (win_watched, n)
                               for n in ("keep.txt", "change.txt", "remove.txt")), added
        assert not desktop.visible(MAIN), "the window showed during the run"

        changed = os.path.join(watched, "change.txt")
        stamp = os.stat(changed).st_mtime
        os.utime(changed, (stamp + 5, stamp + 5))
        os.remove(os.path.join(watched, "remove.txt"))
        with open(os.path.join(watched, JAPANESE), "w") as f:
            f.write("新")
        second = desktop.wait_for(lambda: sink.messages()[1:], 60, "the second report")[0]
        lines = report_lines(second)
        assert sorted(lines) == sorted(["変更：%s\\change.txt" % win_watched,
                                        "削除：%s\\remove.txt" % win_watched,
                                        "追加：%s\\%s" % (win_watched, JAPANESE)]), lines
        print("reports with Windows paths, a Japanese name exactly: ok")

        desktop.click_screen(icon.centre_x, icon.centre_y, repeat=2)
        window = desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the window back")[0]
        assert program.poll() is None, "the program ended"
        print("tray: --start hides into the tray, a double-click brings the window back: ok")

        if shots:
            desktop.wait_drawn(window)
            desktop.screenshot(os.path.join(shots, "windows-main-window.png"), window)
            mailset = desktop.click_until(window, *COMMAND0, lambda: desktop.visible(MAIL_TITLE),
                                          30, "the mail settings")[0]
            desktop.wait_drawn(mailset)
            desktop.screenshot(os.path.join(shots, "windows-mail-settings.png"), mailset)
            desktop.click(mailset, *MAILSET_CLOSE)
            desktop.wait_for(lambda: not desktop.visible(MAIL_TITLE), 20, "mail settings closed")
            chooser = desktop.click_until(window, *COMMAND1,
                                          lambda: desktop.visible(CHOOSER_TITLE), 30,
                                          "the folder chooser")[0]
            desktop.wait_drawn(chooser)
            # The shell's chooser fills its tree after it is drawn.
            time.sleep(2)
            desktop.screenshot(os.path.join(shots, "windows-folder-chooser.png"), chooser)
            desktop.key(chooser, "Escape")
            desktop.wait_for(lambda: not desktop.visible(CHOOSER_TITLE), 20, "chooser closed")
        program.kill()
        program.wait()
        tray.forget()
    finally:
        sink.close()


def tray_shot(desktop, icon, path):
    """The tray's corner of the screen, enlarged so the icon can be seen."""
    import subprocess
    shot = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+0+0" % (
        icon.x + icon.width + 96, icon.y + icon.height + 8), "png:-"],
        env=desktop.env, check=True, capture_output=True).stdout
    subprocess.run(["convert", "png:-", "-scale", "300%", path], input=shot, check=True)


def check_second_start(desktop, prefix, tray, app_dir, root):
    folder = os.path.join(root, "second")
    exe = install(app_dir, folder)
    watched = os.path.join(root, "second-watched")
    os.makedirs(watched)
    seed(folder, [windows_path(watched)], smtp="127.0.0.3")  # no report to send: no box
    first = start(prefix, desktop, exe, "--start")
    desktop.wait_for(tray.new_icon, START_SECONDS, "the icon in the tray")
    assert not desktop.visible(MAIN)
    second = start(prefix, desktop, exe)
    desktop.wait_for(lambda: desktop.visible(MAIN), START_SECONDS, "the running copy's window")
    box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 30, "the refusal box")
    desktop.key(box[0], "Return")
    second.wait(30)
    assert first.poll() is None, "the first copy ended"
    assert len(desktop.visible(MAIN)) == 1, "two main windows"
    print("second start: the running copy's window back, the refusal shown, ended "
          "with %d: ok" % second.returncode)
    first.kill()
    first.wait()
    tray.forget()


def check_failure_box(desktop, prefix, tray, app_dir, sink_path, root):
    """No server at 127.0.0.2: the failure box opens; nobody closes it; the
    passes go on, and the report is retried and sent once a server listens."""
    folder = os.path.join(root, "failing")
    exe = install(app_dir, folder)
    watched = os.path.join(root, "failing-watched")
    os.makedirs(watched)
    with open(os.path.join(watched, "a.txt"), "w") as f:
        f.write("a")
    win_watched = windows_path(watched)
    seed(folder, [win_watched], smtp="127.0.0.2")
    program = start(prefix, desktop, exe, "--start")
    # With the main window hidden, the one window of the program is the box,
    # titled as the program (the box has no title of its own).
    box = desktop.wait_for(lambda: desktop.visible(MAIN), START_SECONDS + 60, "the failure box")
    with open(os.path.join(watched, "b.txt"), "w") as f:
        f.write("b")
    desktop.wait_for(lambda: "b.txt" in baseline(folder), 60, "the next pass behind the box")
    sink = Sink(sink_path, os.path.join(root, "late-mails"), host="127.0.0.2")
    try:
        mails = desktop.wait_for(lambda: sink.messages(), 120, "the report, retried")
        lines = [line for m in mails for line in report_lines(m)]
        assert "追加：%s\\a.txt" % win_watched in lines, lines
        # A later failure may put its box in the place of the first: one is open.
        assert desktop.visible(MAIN), "no box open any more (first %s)" % box
        assert program.poll() is None
        print("a failure box holds neither the passes nor the retried mail: ok")
    finally:
        sink.close()
        program.kill()
        program.wait()
        tray.forget()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--wine-template")
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    def check_all(desktop, root):
        prefix = WinePrefix(os.path.join(root, "wineprefix"), args.wine_template,
                            desktop.env).with_display(desktop.env)
        try:
            tray = TrayIcons(desktop)
            check_monitoring(desktop, prefix, tray, args.app_dir, args.sink, root,
                             args.screenshots)
            check_second_start(desktop, prefix, tray, args.app_dir, root)
            check_failure_box(desktop, prefix, tray, args.app_dir, args.sink, root)
        finally:
            prefix.close()

    return run_on_desktop("tessaline-wine-", check_all)


if __name__ == "__main__":
    sys.exit(main())
