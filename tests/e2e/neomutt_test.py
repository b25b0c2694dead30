#!/usr/bin/python3
"""The reports of `tessaline run` read by neomutt: a subject and a file name
with characters that CP932 and strict Shift_JIS read differently (¥, 〜), and
plain Japanese that goes as shift-jis, decoded by neomutt to exactly what was
written.

Usage: neomutt_test.py --app-dir DIR --sink PATH
Run it in a network of its own (tools/isolate.sh): the program mails to port 25.
neomutt runs in a pseudo-terminal with no configuration but the few settings
below, pipes the decoded message to a file and quits.
"""

import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_until  # noqa: E402
from service_test import BODY, Cli, Sink  # noqa: E402

# (subject, file name, the charset the mail must be labelled with)
CASES = [
    ("価格¥100の報告", "〜.txt", "utf-8"),
    ("更新のお知らせ", "報告ｱー.txt", "shift-jis"),
]


def as_mbox(eml):
    """One message in mbox form: a From_ line, LF line ends, body From_ quoted."""
    lines = eml.replace(b"\r\n", b"\n").split(b"\n")
    quoted = [b">" + line if line.startswith(b"From ") else line for line in lines]
    return b"From tessaline@example.jp Sun Jan  3 00:00:00 2027\n" + b"\n".join(quoted) + b"\n"


def neomutt_decoded(home, mbox):
    """What neomutt's pipe-message, decoding, hands on for the first message."""
    out = os.path.join(home, "decoded.txt")
    settings = ("set folder=%s; set pipe_decode=yes; set wait_key=no; set charset=utf-8"
                % home)
    keys = 'push "<pipe-message>cat > %s<enter><exit>"' % out
    master, slave = pty.openpty()
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "TERM": "xterm", "LANG": "C.UTF-8"}
    proc = subprocess.Popen(["neomutt", "-n", "-F", "/dev/null", "-R", "-f", mbox,
                             "-e", settings, "-e", keys],
                            stdin=slave, stdout=slave, stderr=slave, env=env, close_fds=True)
    os.close(slave)
    screen = b""
    deadline = time.monotonic() + 60
    try:
        while proc.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    screen = (screen + os.read(master, 65536))[-4000:]
                except OSError:
                    break  # the terminal closed: neomutt ended
        proc.wait(max(1, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    assert os.path.exists(out), "neomutt piped nothing; its screen: %r" % screen
    with open(out, encoding="utf-8") as f:
        return f.read()


def check_case(app_dir, sink_path, root, index, subject, name, label):
    folder = os.path.join(root, "case%d" % index)
    cli = Cli(app_dir, os.path.join(folder, "settings"))
    watched = os.path.join(folder, "watched")
    os.makedirs(watched)
    cli.ok("config", "mail", "--server", "127.0.0.1", "--from", "tessaline@example.jp",
           "--to", "admin@example.jp", "--subject", subject, "--body", BODY)
    cli.ok("config", "folder", "add", watched)
    path = os.path.join(watched, name)
    open(path, "w").close()
    sink = Sink(sink_path, os.path.join(folder, "mail"))
    run = cli.start_run(os.path.join(folder, "run.log"))
    try:
        message = wait_until(sink.messages, 60, "the report", seen=run.output)[0]
        assert run.stop() == 0, run.output()
    finally:
        run.kill()
        sink.close()
    assert message["parsed"]["text"]["charset"] == label, message["parsed"]["text"]
    with open(os.path.join(sink.folder, message["eml"]), "rb") as f:
        eml = f.read()
    mbox = os.path.join(folder, "box")
    with open(mbox, "wb") as f:
        f.write(as_mbox(eml))
    decoded = neomutt_decoded(folder, mbox)
    head, _, body = decoded.partition("\n\n")
    subjects = [line[len("Subject: "):] for line in head.split("\n")
                if line.startswith("Subject: ")]
    assert subjects == [subject], (subjects, head)
    assert "追加：" + path in body.split("\n"), body
    print("%s / %s as %s: neomutt reads them exactly" % (subject, name, label), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    args = parser.parse_args()
    if shutil.which("neomutt") is None:
        print("neomutt is not installed (tools/install-deps.sh)", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as root:
        for index, (subject, name, label) in enumerate(CASES):
            check_case(args.app_dir, args.sink, root, index, subject, name, label)
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
