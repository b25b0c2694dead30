#!/usr/bin/python3
"""`tessaline config mail test` and `tessaline run` against Debian's Postfix.

Usage: postfix_mail_test.py --app-dir DIR --sink PATH
Run it as root in namespaces of its own (tools/root-net.sh): the real superuser,
or an ordinary user's root of a user namespace with a range of ids.

A private Postfix instance (tests/support/postfix_instance.py) takes mail on
submission (587, STARTTLS and a login through Dovecot's SASL), on 465
(implicit TLS), on port 25 and on variants that do not offer STARTTLS or show
a certificate for another name, an expired one or one signed by itself; the
test's CA stands for the system's CAs and mail.example.test resolves to
127.0.0.1, both by bind mounts seen only in this mount namespace. Postfix
relays what it accepts to an SMTP sink, where the test reads Postfix's own
Received: header: TLS or not (with the cipher), logged in or not. The program
runs as an ordinary user; the password is in neither its settings file, its
output nor a mail.
"""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
sys.dont_write_bytecode = True  # run as root: leave no root-owned cache in the source tree
from postfix_instance import HOSTNAME, PostfixInstance  # noqa: E402
from waiting import wait_until  # noqa: E402

USER = "watcher@example.jp"
PASSWORD = "pf-Pass-ヰ-7"
OLD_SERVER = "127.0.0.2"  # port 25 of a server that speaks only TLS 1.0
SINK = ("127.0.0.9", 25)
NOBODY = 65534
BODY = "監視フォルダに変更がありました。"
SENT = "メールを送信しましたので、確認してください。"

SUBMISSION = ["smtpd_sasl_auth_enable = yes", "smtpd_tls_auth_only = yes",
              "smtpd_relay_restrictions = permit_sasl_authenticated, reject"]
ENCRYPT = ["smtpd_tls_security_level = encrypt"] + SUBMISSION


def certificate(stem):
    return ["smtpd_tls_cert_file = {c}/%s.pem" % stem, "smtpd_tls_key_file = {c}/%s.key" % stem]


SERVICES = [
    ("127.0.0.1", 25, []),
    ("127.0.0.1", 587, ENCRYPT),
    ("127.0.0.1", 465, ["smtpd_tls_wrappermode = yes"] + SUBMISSION),
    ("127.0.0.1", 2587, ["smtpd_tls_security_level = none", "smtpd_sasl_auth_enable = yes",
                         "smtpd_relay_restrictions = permit_sasl_authenticated, reject"]),
    ("127.0.0.1", 3587, ENCRYPT + certificate("other")),
    ("127.0.0.1", 4587, ENCRYPT + certificate("expired")),
    ("127.0.0.1", 5587, ENCRYPT + certificate("self")),
    (OLD_SERVER, 25, ["smtpd_tls_protocols = <=TLSv1", "smtpd_tls_ciphers = low",
                      "tls_low_cipherlist = DEFAULT:@SECLEVEL=0"]),
]


def case(name, server, port, security, password=PASSWORD, trusted=None, says=SENT,
         arrives=None, handshake_failed=False, login_tried=None):
    """`trusted`: the certificate whose fingerprint the settings give. `says`: a
    line of `config mail test`. `arrives`: for a mail that arrives, Postfix's
    "with" word, whether the session was TLS and whether it logged in.
    `handshake_failed`: Postfix saw a STARTTLS whose handshake failed.
    `login_tried`: Postfix saw an AUTH command (by default: where it logged in);
    no password goes to a server whose TLS or certificate failed."""
    if login_tried is None:
        login_tried = bool(arrives and arrives[2])
    return {"name": name, "server": server, "port": port, "security": security,
            "password": password, "trusted": trusted, "says": says, "arrives": arrives,
            "handshake_failed": handshake_failed, "login_tried": login_tried}


def refused(port, text):
    return "SMTP サーバー %s（ポート %d）%s" % (HOSTNAME, port, text)


CASES = [
    case("submission", HOSTNAME, 587, "starttls", arrives=("ESMTPSA", True, True)),
    case("implicit-tls", HOSTNAME, 465, "tls", arrives=("ESMTPSA", True, True)),
    case("fingerprint", HOSTNAME, 5587, "starttls", trusted="self",
         arrives=("ESMTPSA", True, True)),
    case("port-25-starttls", HOSTNAME, 25, "none", password=None,
         arrives=("ESMTPS", True, False)),
    case("port-25-old-tls", OLD_SERVER, 25, "none", password=None,
         arrives=("ESMTP", False, False), handshake_failed=True),
    case("wrong-password", HOSTNAME, 587, "starttls", password="wrong-" + PASSWORD[::-1],
         login_tried=True,
         says=refused(587, "がログインを拒否しました。ユーザー名とパスワードを確かめてください。"
                           "サーバーの応答：535 5.7.8 ")),
    case("starttls-not-offered", HOSTNAME, 2587, "starttls",
         says=refused(2587, "は STARTTLS に対応していません。")),
    # The name is checked within the handshake, which then ends with an alert.
    case("other-name", HOSTNAME, 3587, "starttls", handshake_failed=True,
         says=refused(3587, "の証明書は別の名前のもので、「%s」のものではありません。" % HOSTNAME)),
    case("expired", HOSTNAME, 4587, "starttls", handshake_failed=True,
         says=refused(4587, "の証明書は有効期限が切れています。")),
    case("self-signed-untrusted", HOSTNAME, 5587, "starttls", handshake_failed=True,
         says=refused(5587, "の証明書の発行者が不明です")),
]


def holds_password(data):
    raw = PASSWORD.encode()
    return any(form in data for form in (raw, PASSWORD.encode("utf-16-le"),
                                         base64.b64encode(raw)))


def as_nobody(command, home):
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
            "--"] + command, env


class Cli:
    def __init__(self, app_dir, home):
        self.exe = os.path.join(app_dir, "tessaline-cli")
        self.home = home
        self.settings = os.path.join(home, "settings")
        self.outputs = []

    def __call__(self, *words, stdin=None):
        command, env = as_nobody([self.exe, *words, "--settings", self.settings], self.home)
        done = subprocess.run(command, env=env, input=stdin, capture_output=True, text=True,
                              timeout=120)
        self.outputs.append(done.stdout + done.stderr)
        return done

    def ok(self, *words, stdin=None):
        done = self(*words, stdin=stdin)
        assert done.returncode == 0, (words, done.returncode, done.stdout, done.stderr)
        return done.stdout


class Sink:
    def __init__(self, path, folder):
        self.folder = folder
        self.proc = subprocess.Popen(["/usr/bin/python3", path, SINK[0], str(SINK[1]), folder],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("the SMTP sink did not start: " + line)

    def messages(self):
        found = []
        for name in sorted(os.listdir(self.folder)):
            if name[0].isdigit() and name.endswith(".json"):
                with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                    found.append(json.load(f))
        return found

    def to(self, address):
        return [m for m in self.messages() if m["rcpt_tos"] == [address]]

    def eml_bytes(self):
        data = b""
        for name in os.listdir(self.folder):
            if name.endswith(".eml"):
                with open(os.path.join(self.folder, name), "rb") as f:
                    data += f.read()
        return data

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def own_world(root, certificates):
    """The test's CA as the system's and the servers' names, in this mount namespace only."""
    bundle = os.path.join(root, "ca-certificates.crt")
    shutil.copy(os.path.join(certificates, "ca.pem"), bundle)
    hosts = os.path.join(root, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 %s localhost\n" % HOSTNAME)
    for made, system in ((bundle, "/etc/ssl/certs/ca-certificates.crt"), (hosts, "/etc/hosts")):
        os.chmod(made, 0o644)
        subprocess.run(["mount", "--bind", made, system], check=True, timeout=30)


def fingerprint(certificates, stem):
    with open(os.path.join(certificates, stem + ".sha256")) as f:
        digest = f.read().strip()
    return ":".join(digest[i:i + 2] for i in range(0, 64, 2)).upper()


def received_by_postfix(message):
    for name, value in message["parsed"]["headers"]:
        if name.lower() == "received" and "by %s (Postfix)" % HOSTNAME in value:
            return value
    raise AssertionError("no Received: header of Postfix: %s" % message["parsed"]["headers"])


def check_received(message, with_word, tls, login):
    header = received_by_postfix(message)
    assert re.search(r"\bwith %s\b" % with_word, header), header
    assert ("(using TLSv1." in header and " with cipher " in header) == tls, header
    assert ("(Authenticated sender: %s)" % USER in header) == login, header


def configure(cli, server, port, security, password, digest, to):
    words = ["config", "mail", "--server", server, "--port", str(port), "--security", security,
             "--from", "tessaline@example.jp", "--to", to, "--subject", "監視レポート",
             "--body", BODY]
    if password is not None:
        words += ["--user", USER, "--password-stdin"]
    if digest is not None:
        words += ["--fingerprint", digest]
    cli.ok(*words, stdin=password)


def nobody_folder(path):
    os.makedirs(path)
    os.chown(path, NOBODY, NOBODY)
    return path


def check_case(args, root, certificates, sink, mta, case):
    to = case["name"] + "@example.jp"
    cli = Cli(args.app_dir, nobody_folder(os.path.join(root, case["name"])))
    trusted = case["trusted"]
    configure(cli, case["server"], case["port"], case["security"], case["password"],
              fingerprint(certificates, trusted) if trusted else None, to)
    logged = len(mta.log_text())
    done = cli("config", "mail", "test")
    said = done.stdout + done.stderr
    assert case["says"] in said, said
    if case["arrives"] is None:
        assert done.returncode == 1, (done.returncode, said)
        # Refused before the mail: Postfix holds nothing and the sink gets nothing.
        assert mta.queued() == 0 and not sink.to(to), said
    else:
        assert done.returncode == 0, (done.returncode, said)
        message = wait_until(lambda: sink.to(to), 30, "the mail of " + case["name"])[0]
        check_received(message, *case["arrives"])
    # One session, or two where the mail goes again in plain text.
    count = 2 if case["handshake_failed"] and case["arrives"] else 1
    sessions = wait_until(lambda: len(mta.client_sessions(logged)) >= count
                          and mta.client_sessions(logged), 30, "Postfix's sessions to end")
    assert len(sessions) == count, sessions
    # Postfix's own count of a session's commands: STARTTLS tried, none done.
    failed = any(" starttls=0/1 " in line for line in sessions)
    assert failed == case["handshake_failed"], sessions
    assert any(" auth=" in line for line in sessions) == case["login_tried"], sessions
    return cli


def check_run(args, root, sink):
    """The main case with the service: a change found is reported through submission."""
    home = nobody_folder(os.path.join(root, "run"))
    cli = Cli(args.app_dir, home)
    to = "run@example.jp"
    configure(cli, HOSTNAME, 587, "starttls", PASSWORD, None, to)
    watched = nobody_folder(os.path.join(home, "watched"))
    cli.ok("config", "folder", "add", watched)
    added = os.path.join(watched, "報告①.txt")
    with open(added, "w") as f:
        f.write("x")
    log = os.path.join(root, "run.log")
    command, env = as_nobody([cli.exe, "run", "--settings", cli.settings], home)
    with open(log, "w") as out:
        run = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        message = wait_until(lambda: sink.to(to), 60, "the report")[0]
        assert "追加：" + added in message["parsed"]["text"]["body"], message["parsed"]["text"]
        check_received(message, "ESMTPSA", True, True)
        run.terminate()
        assert run.wait(30) == 0
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    with open(log, encoding="utf-8") as f:
        cli.outputs.append(f.read())
    return cli


# Postfix counts what it adds itself (Received, Return-Path) against this limit.
SIZE_LIMIT = 50000
REPORT_LINES = 2000


class Service:
    """`tessaline run` as the ordinary user, its output in a log."""

    def __init__(self, cli, root, name):
        self.log = os.path.join(root, name + ".log")
        command, env = as_nobody([cli.exe, "run", "--settings", cli.settings], cli.home)
        with open(self.log, "w") as out:
            self.proc = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT)
        self.cli = cli
        self.status = os.path.join(cli.settings, "tessaline-status.json")

    def passes(self):
        """The status file's time: each pass writes or touches it."""
        try:
            return os.stat(self.status).st_mtime_ns
        except OSError:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        with open(self.log, encoding="utf-8") as f:
            self.cli.outputs.append(f.read())
        return self.proc.returncode


def check_split_run(args, root, sink, mta):
    """A report far over message_size_limit: parts that fit with what Postfix
    adds, every line once, and no 552."""
    home = nobody_folder(os.path.join(root, "split"))
    cli = Cli(args.app_dir, home)
    to = "split@example.jp"
    configure(cli, HOSTNAME, 25, "none", None, None, to)
    watched = nobody_folder(os.path.join(home, "watched"))
    cli.ok("config", "folder", "add", watched)
    names = ["a-file-of-the-weekly-report-%04d.txt" % i for i in range(REPORT_LINES)]
    for name in names:
        open(os.path.join(watched, name), "w").close()
    logged = len(mta.log_text())
    service = Service(cli, root, "split")
    try:
        def lines():
            found = []
            for message in sink.to(to):
                found += [line for line in message["parsed"]["text"]["body"].splitlines()
                          if line.startswith("追加：")]
            return found
        wait_until(lambda: len(lines()) >= REPORT_LINES, 120, "every line of the report")
        wait_until(lambda: mta.queued() == 0, 30, "Postfix's queue to empty")
        got = lines()
        assert sorted(got) == sorted("追加：" + os.path.join(watched, n) for n in names), \
            (len(got), len(set(got)))
        log = mta.log_text()[logged:]
        assert " 552 " not in log and "too big" not in log, log[-3000:]
        assert len(sink.to(to)) >= 2, "not split"
    finally:
        assert service.stop() == 0
    # The journal's audit trail: the start, then one line per mail taken.
    said = cli.outputs[-1].splitlines()
    assert "監視を開始します。設定ファイル：" in said[0] and "監視フォルダ：1 件" in said[0], said
    taken = [re.search(r"メールを送信しました。Message-ID：<(tessaline\.[^>]+)>、報告 (\d+) 行、"
                       r"宛先：(.*)$", line) for line in said]
    taken = [m for m in taken if m]
    assert len(taken) == len(sink.to(to)), said
    assert sum(int(m.group(2)) for m in taken) == REPORT_LINES, said
    assert all(m.group(3) == to for m in taken), said
    ids = {m.group(1) for m in taken}
    assert ids == {header(m, "Message-ID").strip("<>") for m in sink.to(to)}, ids
    return cli


# Postfix's own default message_size_limit, against a report that needs two
# mails: the first contact is planned for 10 MiB, above what Postfix takes.
BIG_REPORT_BYTES = 12 * 1000 * 1000


class MailsTo:
    """The sink's mails to one address, each file read once: a part near
    10 MB is not parsed again at every poll."""

    def __init__(self, sink, address):
        self.sink = sink
        self.address = address
        self.seen = {}

    def __call__(self):
        for name in sorted(os.listdir(self.sink.folder)):
            if name[0].isdigit() and name.endswith(".json") and name not in self.seen:
                with open(os.path.join(self.sink.folder, name), encoding="utf-8") as f:
                    message = json.load(f)
                self.seen[name] = message if message["rcpt_tos"] == [self.address] else None
        return [m for m in self.seen.values() if m is not None]


def check_big_report_run(args, root, sink, mta):
    """A report of 12 MB against Postfix's default limit: every line once, no 552."""
    home = nobody_folder(os.path.join(root, "big"))
    cli = Cli(args.app_dir, home)
    to = "big@example.jp"
    configure(cli, HOSTNAME, 25, "none", None, None, to)
    watched = nobody_folder(os.path.join(home, "watched"))
    cli.ok("config", "folder", "add", watched)
    stem = "週次報告-" + "x" * 180 + "-"
    line_bytes = len(("追加：" + os.path.join(watched, stem + "000000.txt") + "\n").encode())
    count = BIG_REPORT_BYTES // line_bytes + 1
    names = [stem + "%06d.txt" % i for i in range(count)]
    for name in names:
        open(os.path.join(watched, name), "w").close()
    logged = len(mta.log_text())
    mails = MailsTo(sink, to)
    service = Service(cli, root, "big")
    try:
        def lines():
            return [line for message in mails()
                    for line in message["parsed"]["text"]["body"].splitlines()
                    if line.startswith("追加：")]
        wait_until(lambda: len(lines()) >= count, 240, "every line of the 12 MB report",
                   interval=1, seen=lambda: mta.log_text()[logged:][-3000:])
        wait_until(lambda: mta.queued() == 0, 30, "Postfix's queue to empty")
        got = lines()
        assert len(got) == count and set(got) == {"追加：" + os.path.join(watched, n)
                                                  for n in names}, (len(got), len(set(got)))
        assert sum(len((line + "\n").encode()) for line in got) >= BIG_REPORT_BYTES
        log = mta.log_text()[logged:]
        assert " 552 " not in log and "too big" not in log, log[-3000:]
        assert len(mails()) >= 2, "not split"
        print("%d lines in %d mails of %s bytes" % (
            count, len(mails()), ", ".join(str(os.path.getsize(os.path.join(sink.folder, m["eml"])))
                                           for m in mails())))
    finally:
        assert service.stop() == 0
    return cli


def header(message, name):
    for key, value in message["parsed"]["headers"]:
        if key.lower() == name.lower():
            return value
    raise AssertionError("no %s header" % name)


def check_wrong_password_run(args, root, mta):
    """A wrong password: one failed login per attempt, not two at once, nor
    one more for each change found while the login is refused."""
    home = nobody_folder(os.path.join(root, "wrong"))
    cli = Cli(args.app_dir, home)
    configure(cli, HOSTNAME, 587, "starttls", "wrong-" + PASSWORD, None, "wrong@example.jp")
    watched = nobody_folder(os.path.join(home, "watched"))
    cli.ok("config", "folder", "add", watched)
    open(os.path.join(watched, "a.txt"), "w").close()
    logged = len(mta.log_text())
    service = Service(cli, root, "wrong")
    failed = lambda: mta.log_text()[logged:].count("authentication failed")  # noqa: E731
    try:
        wait_until(lambda: failed() >= 1, 60, "the failed login")
        # A change found meanwhile waits as well: it would be one more failed login.
        open(os.path.join(watched, "b.txt"), "w").close()
        wait_until(lambda: json.loads(cli.ok("status", "--json"))["pending"] == 2, 30,
                   "the second report in the outbox")
        # Two more passes after it: the held reports are not tried again before their retry.
        first = wait_until(service.passes, 30, "a pass")
        second = wait_until(lambda: service.passes() not in (None, first) and service.passes(),
                            30, "the next pass")
        wait_until(lambda: service.passes() not in (None, first, second), 30, "a third pass")
        assert failed() == 1, mta.log_text()[logged:][-3000:]
    finally:
        assert service.stop() == 0
    return cli


def check_password_kept(clis, sink):
    for cli in clis:
        for output in cli.outputs:
            assert not holds_password(output.encode()), "the password is in the output: " + output
        for name in os.listdir(cli.settings):
            if name.startswith("Tessaline.qzt"):
                with open(os.path.join(cli.settings, name), "rb") as f:
                    assert not holds_password(f.read()), "the password is in " + name
    assert not holds_password(sink.eml_bytes()), "the password is in a mail"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    args = parser.parse_args()
    if os.getuid() != 0:
        print("postfix_mail_test: run it as root through tools/root-net.sh", file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="tessaline-postfix-")
    # Queue, keys and settings vanish with the mount namespace on any way out.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tessaline-postfix", root],
                   check=True, timeout=30)
    sink = None
    try:
        certificates = os.path.join(root, "certificates")
        subprocess.run(["/usr/bin/python3", os.path.join(SUPPORT, "make_certificates.py"),
                        certificates, HOSTNAME], check=True, timeout=60)
        own_world(root, certificates)
        sink = Sink(args.sink, os.path.join(root, "mails"))
        services = [(address, port, [o.replace("{c}", certificates) for o in options])
                    for address, port, options in SERVICES]
        with PostfixInstance(os.path.join(root, "mta"), certificates, services, SINK,
                             {USER: PASSWORD},
                             ["message_size_limit = %d" % SIZE_LIMIT]) as mta:
            clis = []
            for case in CASES:
                try:
                    clis.append(check_case(args, root, certificates, sink, mta, case))
                except BaseException:
                    print("case %s failed; Postfix's log:\n%s"
                          % (case["name"], mta.log("postfix.log")), file=sys.stderr)
                    raise
                print("%s: ok" % case["name"])
            clis.append(check_run(args, root, sink))
            print("run through submission: ok")
            clis.append(check_split_run(args, root, sink, mta))
            print("a report of %d lines past message_size_limit = %d: ok"
                  % (REPORT_LINES, SIZE_LIMIT))
            clis.append(check_wrong_password_run(args, root, mta))
            print("a wrong password: one failed login per attempt: ok")
            wait_until(lambda: mta.queued() == 0, 30, "Postfix's queue to empty")
        # Port 25 of a second instance with every limit at Postfix's default.
        with PostfixInstance(os.path.join(root, "mta-default"), certificates,
                             [("127.0.0.1", 25, [])], SINK, {}) as mta:
            clis.append(check_big_report_run(args, root, sink, mta))
            print("a report of 12 MB past the default message_size_limit: ok")
        check_password_kept(clis, sink)
        print("password in neither the settings files, the output nor a mail: ok")
    finally:
        if sink is not None:
            sink.close()
        subprocess.run(["umount", "--lazy", root], timeout=30)
        os.rmdir(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
