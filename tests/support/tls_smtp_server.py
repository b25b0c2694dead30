"""An SMTP server with TLS and a login for the tests, on aiosmtpd.

Usage:  /usr/bin/python3 tls_smtp_server.py HOST PORT FOLDER MODE [OPTION...]

Start-up and records as tests/support/smtp_sink.py (PORT 0: a free port;
FOLDER/ready; NNNN.eml and NNNN.json per message). Each record's "parsed"
also holds "session": {"tls": whether the message came over TLS, "login":
the user who logged in or null}. Every command line is appended to
FOLDER/log.txt ("CONNECT" for each connection; AUTH lines as "AUTH" alone).

MODE:
  starttls      offers STARTTLS
  implicit      TLS from the first byte (as on port 465)
  plain         offers no STARTTLS
  badstarttls   offers STARTTLS, answers 220, then sends no TLS and hangs up
OPTIONs:
  cert=PATH key=PATH   the server's certificate and key
  user=NAME password=TEXT   a login is required and this one accepted
  mechanisms=LIST      the AUTH mechanisms offered, of PLAIN,LOGIN,CRAM-MD5 (all)
  data=REPLY           answers every DATA with REPLY (as "451 4.3.0 Try again later")
"""

import asyncio
import hmac
import logging
import os
import signal
import socket
import ssl
import sys
import threading
import time
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smtp_sink  # noqa: E402


class Logged(SMTP):
    log_path = None
    mode = "starttls"
    user = None
    password = None
    data_reply = None

    # RFC 2195; aiosmtpd has PLAIN and LOGIN only.
    async def auth_CRAM__MD5(self, _, args):
        challenge = "<%d.%d@tls-test>" % (os.getpid(), int(time.time()))
        response = await self.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = response.decode().rpartition(" ")
        expected = hmac.new(self.password.encode(), challenge.encode(), "md5").hexdigest()
        ok = login == self.user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    def connection_made(self, transport):
        self.log("CONNECT")
        super().connection_made(transport)

    def log(self, line):
        with open(self.log_path, "a", encoding="utf-8") as out:
            out.write(line + "\n")

    def _log_command(self, line):
        verb = line.split(" ", 1)[0].upper()
        self.log("AUTH" if verb == "AUTH" else line)

    async def smtp_EHLO(self, arg):
        self._log_command("EHLO " + arg)
        return await super().smtp_EHLO(arg)

    async def smtp_STARTTLS(self, arg):
        self._log_command("STARTTLS")
        if self.mode == "badstarttls":
            await self.push("220 2.0.0 Ready to start TLS")
            self.transport.write(b"this is not a TLS handshake\r\n")
            self.transport.close()
            return
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        self._log_command("AUTH")
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        self._log_command("MAIL " + arg)
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        self._log_command("RCPT " + arg)
        return await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        self._log_command("DATA")
        if self.data_reply:
            await self.push(self.data_reply)
            return
        return await super().smtp_DATA(arg)


class Saver(smtp_sink.Saver):
    async def handle_DATA(self, server, session, envelope):
        self.session_info = {
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "login": session.auth_data if isinstance(session.auth_data, str) else None,
        }
        return await super().handle_DATA(server, session, envelope)


def stop_when_asked(folder):
    """Under TESSALINE_STOP_BY_FILE=1 (a Windows test under Wine, which can
    neither end a Linux child nor see it end) the server ends once FOLDER/stop
    appears or FOLDER goes, closing its sockets first and then saying so in
    FOLDER/stopped."""
    if os.environ.get("TESSALINE_STOP_BY_FILE") != "1":
        return

    def watch():
        while os.path.isdir(folder) and not os.path.exists(os.path.join(folder, "stop")):
            time.sleep(0.05)
        os.closerange(3, 65536)
        try:
            open(os.path.join(folder, "stopped"), "w").close()
        except OSError:
            pass
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 1
    host, port, folder, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    stop_when_asked(folder)
    options = dict(arg.split("=", 1) for arg in sys.argv[5:])
    os.makedirs(folder, exist_ok=True)
    # Failed handshakes are what some tests are about: no tracebacks for them.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")
    context = None
    if "cert" in options:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options["cert"], options["key"])

    user, password = options.get("user"), options.get("password")

    def authenticator(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login.decode() == user \
            and data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=data.login.decode() if ok else None)

    sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((host, port))
    except OSError as error:
        print("cannot bind %s:%d: %s" % (host, port, error), file=sys.stderr)
        return 2
    sock.listen(16)

    Logged.log_path = os.path.join(folder, "log.txt")
    Logged.user, Logged.password = user, password
    offered = options.get("mechanisms", "PLAIN,LOGIN,CRAM-MD5").split(",")
    excluded = [m for m in ("PLAIN", "LOGIN", "CRAM-MD5") if m not in offered]
    Logged.mode = mode
    Logged.data_reply = options.get("data")
    handler = Saver(folder)
    original_read = smtp_sink.read_message

    def read_with_session(data):
        parsed = original_read(data)
        parsed["session"] = handler.session_info
        return parsed

    smtp_sink.read_message = read_with_session

    def factory():
        kwargs = {"hostname": "tls-test", "decode_data": False}
        if mode in ("starttls", "badstarttls") and context is not None:
            kwargs["tls_context"] = context
        if user is not None:
            kwargs.update(authenticator=authenticator, auth_required=True,
                          auth_exclude_mechanism=excluded,
                          # aiosmtpd sees only its own STARTTLS as TLS
                          auth_require_tls=mode not in ("plain", "implicit"))
        return Logged(handler, **kwargs)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, sock=sock, ssl=context if mode == "implicit" else None))
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, loop.stop)
    actual = sock.getsockname()[1]
    smtp_sink.write_whole(os.path.join(folder, "ready"), str(actual))
    print("READY %d" % actual, flush=True)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())
    return 0


if __name__ == "__main__":
    sys.exit(main())
