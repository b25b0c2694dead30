"""An SMTP server that misbehaves in one scripted way, for the mail tests.

Usage:  /usr/bin/python3 smtp_fault_server.py HOST PORT FOLDER SCENARIO [OPTION...]

Same start-up as tests/support/smtp_sink.py (PORT 0 takes a free port, the
port goes into FOLDER/ready; HOST may be an IPv6 address). Every connection
("CONNECT" and the client's address), every command line and "MESSAGE" for
each complete message are appended to FOLDER/log.txt, so a test can see the
EHLO name and that nothing was sent twice.

SCENARIO is one of:
  greeting554   refuses the session in its greeting
  sender550     refuses MAIL FROM
  recipient550  refuses RCPT TO
  data451       refuses DATA for now (4xx)
  silent        accepts the connection and never says a word
  drop_in_data  answers 354 to DATA, then hangs up after the first line
  silent_at_end takes the whole message and never answers it
  silent_quit   accepts the message and never answers QUIT
  accept        behaves (any other name does too)

The file FOLDER/scenario, when present, holds the SCENARIO for every new
connection instead (a test switches the server's behaviour without a
restart). Every complete message is also stored as FOLDER/messages/N.eml
(N counting from 1, dot-stuffing undone), even when it is then not answered.

OPTIONs:
  defer=ADDRESS:N    answers the first N RCPT TO:<ADDRESS> (over all
                     connections) with 450 4.2.1, later ones as usual
  late=SECONDS       takes the first message, then waits SECONDS before its
                     250 (later messages are answered at once)
  size=N             announces SIZE N in the EHLO reply and refuses a MAIL FROM
                     whose SIZE= is larger with 552
  refuse=ADDRESS     answers RCPT TO:<ADDRESS> with a 550 5.1.1 naming it
  reply=VERB=TEXT    answers TEXT (a whole reply line) to every VERB command
  auth               announces AUTH PLAIN LOGIN in the EHLO reply
  silent=VERB        never answers a VERB command (the client waits on it)
"""

import os
import re
import socket
import sys
import threading
import time


class Connection:
    def __init__(self, sock, scenario, options, log, store):
        self.sock = sock
        self.scenario = scenario
        self.options = options
        self.log = log
        self.store = store
        self.buffer = b""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def run(self, peer):
        self.log("CONNECT " + peer)
        if self.scenario == "silent":
            while self.read_line() is not None:
                pass
            return
        if self.scenario == "greeting554":
            self.send("554 5.3.2 No service for you")
        else:
            self.send("220 fault-server ESMTP")
        while True:
            line = self.read_line()
            if line is None:
                return
            self.log(line)
            if not self.answer(line.split(" ")[0].upper(), line):
                return

    def answer(self, verb, line):
        if verb in self.options["silent"]:
            while self.read_line() is not None:
                pass
            return False
        scripted = self.options["replies"].get(verb)
        if scripted is not None:
            self.send(scripted)
            return verb != "QUIT"
        if verb in ("EHLO", "HELO"):
            if self.scenario == "greeting554":
                self.send("503 5.5.1 Go away")
            elif self.options["auth"] and verb == "EHLO":
                self.send("250-fault-server")
                self.send("250 AUTH PLAIN LOGIN")
            elif self.options["size"] is not None and verb == "EHLO":
                self.send("250-fault-server")
                self.send("250 SIZE " + self.options["size"])
            else:
                self.send("250 fault-server")
        elif verb == "MAIL":
            if self.scenario == "sender550":
                self.send("550 5.7.1 Sender not allowed here")
            elif self.too_big(line):
                self.send("552 5.3.4 Message size exceeds fixed maximum message size")
            else:
                self.send("250 2.1.0 OK")
        elif verb == "RCPT":
            address = line[line.find("<") + 1:line.rfind(">")]
            if self.deferred(address):
                self.send("450 4.2.1 <%s>: Mailbox busy, try again later" % address)
            elif address in self.options["refused"]:
                self.send("550 5.1.1 <%s>: Recipient address rejected: User unknown" % address)
            elif self.scenario == "recipient550":
                self.send("550 5.1.1 No such user here")
            else:
                self.send("250 2.1.5 OK")
        elif verb == "DATA":
            if self.scenario == "data451":
                self.send("451 4.3.0 Mailbox busy, try again later")
                return True
            self.send("354 Go ahead")
            return self.take_message()
        elif verb == "QUIT":
            if self.scenario == "silent_quit":
                while self.read_line() is not None:
                    pass
                return False
            self.send("221 Bye")
            return False
        else:
            self.send("250 OK")
        return True

    def deferred(self, address):
        with self.options["lock"]:
            left = self.options["deferred"].get(address, 0)
            if left > 0:
                self.options["deferred"][address] = left - 1
            return left > 0

    def too_big(self, line):
        """A MAIL FROM whose SIZE= (RFC 1870) is above the SIZE announced."""
        match = re.search(r"SIZE=(\d+)", line, re.IGNORECASE)
        limit = self.options["size"]
        return match is not None and limit is not None and int(match.group(1)) > int(limit)

    def take_message(self):
        first = True
        lines = []
        while True:
            line = self.read_line()
            if line is None:
                return False
            if self.scenario == "drop_in_data" and not first:
                self.sock.close()
                return False
            first = False
            if line == ".":
                break
            lines.append(line[1:] if line.startswith(".") else line)
        self.store("\r\n".join(lines) + "\r\n")
        self.log("MESSAGE")
        with self.options["lock"]:
            late, self.options["late"] = self.options["late"], 0
        if late:
            time.sleep(late)
        if self.scenario == "silent_at_end":
            while self.read_line() is not None:
                pass
            return False
        self.send("250 2.0.0 Accepted")
        return True


def parse_options(words):
    options = {"size": None, "refused": set(), "replies": {}, "deferred": {}, "late": 0,
               "lock": threading.Lock(), "auth": False, "silent": set()}
    for word in words:
        name, _, value = word.partition("=")
        if name == "size":
            options["size"] = value
        elif name == "defer":
            address, _, count = value.rpartition(":")
            options["deferred"][address] = int(count)
        elif name == "late":
            options["late"] = float(value)
        elif name == "refuse":
            options["refused"].add(value)
        elif name == "auth":
            options["auth"] = True
        elif name == "silent":
            options["silent"].add(value.upper())
        elif name == "reply":
            verb, _, text = value.partition("=")
            options["replies"][verb.upper()] = text
        else:
            raise SystemExit("unknown option: " + word)
    return options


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
    host, port, folder, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    stop_when_asked(folder)
    options = parse_options(sys.argv[5:])
    os.makedirs(folder, exist_ok=True)
    lock = threading.Lock()

    def log(text):
        with lock, open(os.path.join(folder, "log.txt"), "a", encoding="latin-1") as out:
            out.write(text + "\n")

    listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((host, port))
    except OSError as error:
        print("cannot bind %s:%d: %s" % (host, port, error), file=sys.stderr)
        return 2
    listener.listen(16)
    with open(os.path.join(folder, "ready.tmp"), "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.replace(os.path.join(folder, "ready.tmp"), os.path.join(folder, "ready"))
    print("READY %d" % listener.getsockname()[1], flush=True)

    stored = [0]

    def store(text):
        with lock:
            stored[0] += 1
            os.makedirs(os.path.join(folder, "messages"), exist_ok=True)
            path = os.path.join(folder, "messages", "%d.eml" % stored[0])
            with open(path + ".tmp", "w", encoding="latin-1", newline="") as out:
                out.write(text)
            os.replace(path + ".tmp", path)

    def current_scenario():
        try:
            with open(os.path.join(folder, "scenario"), encoding="ascii") as chosen:
                return chosen.read().strip() or scenario
        except OSError:
            return scenario

    def serve(sock, peer):
        try:
            Connection(sock, current_scenario(), options, log, store).run(peer)
        except OSError:
            pass
        finally:
            sock.close()

    while True:
        sock, address = listener.accept()
        threading.Thread(target=serve, args=(sock, address[0]), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
