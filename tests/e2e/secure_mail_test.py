#!/usr/bin/python3
"""The real Tessaline under Xvfb sends its report over STARTTLS with a login.

Usage: secure_mail_test.py --app-dir DIR

The settings name a submission server on 127.0.0.1:587 (tests/support/
tls_smtp_server.py) that wants STARTTLS and a login, its own certificate
trusted by its SHA-256 fingerprint, and the password kept in the user-only
file. A run started with --start mails the report: it arrives encrypted,
after the login, and the password is neither in Tessaline.qzt, nor in the
program's output, nor in the mail.

Run it in a network of its own (tools/private-net.sh).
"""

import argparse
import base64
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop  # noqa: E402
from e2e_test import MAIN, close_main_window, install, seed  # noqa: E402

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
USER = "watcher@example.jp"
PASSWORD = "e2e-Pass-ヰ-9"


def forms(secret):
    raw = secret.encode()
    return [raw, secret.encode("utf-16-le"), base64.b64encode(raw)]


def holds_password(data):
    return any(form in data for form in forms(PASSWORD))


def received(folder):
    return sorted(name for name in os.listdir(folder) if name[0].isdigit() and name.endswith(".json"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tessaline-secure-")
    certificates = os.path.join(root, "certificates")
    subprocess.run(["/usr/bin/python3", os.path.join(SUPPORT, "make_certificates.py"),
                    certificates], check=True, timeout=60)
    with open(os.path.join(certificates, "self.sha256")) as f:
        digest = f.read().strip()
    fingerprint = ":".join(digest[i:i + 2] for i in range(0, 64, 2)).upper()

    folder = os.path.join(root, "app")
    exe = install(args.app_dir, folder)
    watched = os.path.join(root, "watched")
    os.makedirs(watched)
    with open(os.path.join(watched, "報告①.txt"), "w") as f:
        f.write("x")
    seed(folder, [watched])

    mails = os.path.join(root, "mails")
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SUPPORT, "tls_smtp_server.py"), "127.0.0.1", "587",
         mails, "starttls", "cert=" + os.path.join(certificates, "self.pem"),
         "key=" + os.path.join(certificates, "self.key"), "user=" + USER,
         "password=" + PASSWORD],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    desktop = Desktop()
    try:
        if not server.stdout.readline().startswith("READY"):
            raise RuntimeError("the TLS server did not start")
        # A first start takes the settings file's later tables.
        first = desktop.start([exe])
        desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the main window")
        assert close_main_window(desktop, first), "the first start did not end"
        db = os.path.join(folder, "Tessaline.qzt")
        with sqlite3.connect(db) as con:
            con.execute("INSERT INTO t_mail_option (id, port, security, user, fingerprint, "
                        "plainLogin, passwordFile) VALUES (1, 587, 'starttls', ?, ?, 0, 1)",
                        (USER, fingerprint))
        con.close()
        password_file = os.path.join(folder, "smtp-password")
        descriptor = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(descriptor, PASSWORD.encode())
        os.close(descriptor)

        program = desktop.start([exe, "--start"])
        desktop.wait_for(lambda: received(mails), 40, "the report")
        with open(os.path.join(mails, received(mails)[0])) as f:
            record = json.load(f)
        session = record["parsed"]["session"]
        assert session == {"tls": True, "login": USER}, session
        body = record["parsed"]["text"]["body"]
        assert "追加：%s/報告①.txt" % watched in body, body
        with open(os.path.join(mails, record["eml"]), "rb") as f:
            assert not holds_password(f.read()), "the password is in the mail"
        print("report over STARTTLS after the login: ok")

        program.kill()
        program.wait(10)
        first.wait(10)
        output = desktop.output(program) + desktop.output(first)
        assert not holds_password(output), "the password is in the program's output"
        for name in os.listdir(folder):
            if name.startswith("Tessaline.qzt"):
                with open(os.path.join(folder, name), "rb") as f:
                    assert not holds_password(f.read()), "the password is in " + name
        print("password in neither the settings file, the output nor the mail: ok")
    finally:
        desktop.close()
        server.kill()
        server.wait()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
