"""A real SMTP server for the tests, on aiosmtpd (Debian's python3-aiosmtpd).

Usage:  /usr/bin/python3 smtp_sink.py HOST PORT FOLDER
        (the python3 first on PATH may lack aiosmtpd)

Listens on HOST:PORT; PORT 0 takes a free port. Once it listens it writes the
port number into FOLDER/ready and prints "READY <port>". Exits with 2 when the
address cannot be bound. Stops on SIGTERM or SIGINT.

Every message received is kept as two files, numbered from 0001:
  FOLDER/NNNN.eml   the DATA exactly as received (dot-unstuffed)
  FOLDER/NNNN.json  {"mail_from": ..., "rcpt_tos": [...], "eml": "NNNN.eml",
                     "parsed": Python's own reading of the message}
"parsed" holds "headers" ([name, value] with folds undone and encoded words
decoded), "header_charsets" ({name: [charset of each encoded word]}),
"encoded_words" ([name, word, the word's text decoded on its own or null
when its bytes are no whole characters]), "content_type", "text" (the first
text/plain part: "charset",
"transfer_encoding", "body" decoded with its charset, where a shift-jis label
is read as cp932 as Windows does) and "attachments" ([{"filename",
"data_b64"}]). The .json file appears only once complete, before the server
answers 250 to the message.
"""

import asyncio
import base64
import email
import email.header
import email.quoprimime
import json
import os
import re
import signal
import socket
import sys
import threading
import time

from aiosmtpd.smtp import SMTP

SHIFT_JIS_LABELS = {"shift-jis", "shift_jis", "sjis", "x-sjis", "cp932", "windows-31j"}


def codec(charset):
    name = (charset or "us-ascii").lower()
    return "cp932" if name in SHIFT_JIS_LABELS else name


def decode_header_value(value):
    unfolded = re.sub(r"\r?\n(?=[ \t])", "", value)
    text = []
    charsets = []
    for data, charset in email.header.decode_header(unfolded):
        if isinstance(data, str):
            text.append(data)
            continue
        if charset:
            charsets.append(charset)
        text.append(data.decode(codec(charset) if charset else "ascii"))
    return "".join(text), charsets


ENCODED_WORD = re.compile(r"=\?([^?]+)\?([bBqQ])\?([^?]*)\?=")


def decode_word_alone(match):
    charset, encoding, text = match.groups()
    try:
        if encoding in "bB":
            data = base64.b64decode(text, validate=True)
        else:
            data = email.quoprimime.header_decode(text).encode("latin-1")
        return data.decode(codec(charset), errors="strict")
    except (ValueError, UnicodeError):
        return None


def read_message(data):
    message = email.message_from_bytes(data)
    parsed = {"headers": [], "header_charsets": {}, "encoded_words": [],
              "content_type": message.get_content_type(),
              "text": None, "attachments": []}
    for name, value in message.items():
        text, charsets = decode_header_value(value)
        parsed["headers"].append([name, text])
        if charsets:
            parsed["header_charsets"].setdefault(name, []).extend(charsets)
        for match in ENCODED_WORD.finditer(value):
            parsed["encoded_words"].append([name, match.group(0), decode_word_alone(match)])
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        if part.get_filename() is not None:
            parsed["attachments"].append({"filename": part.get_filename(),
                                          "data_b64": base64.b64encode(payload).decode()})
        elif part.get_content_type() == "text/plain" and parsed["text"] is None:
            charset = part.get_content_charset()
            parsed["text"] = {"charset": charset,
                              "transfer_encoding": part.get("Content-Transfer-Encoding"),
                              "body": payload.decode(codec(charset))}
    return parsed


class Saver:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = "%04d" % self.count
        data = envelope.original_content
        with open(os.path.join(self.folder, stem + ".eml"), "wb") as out:
            out.write(data)
        try:
            parsed = read_message(data)
        except Exception as error:  # the test looks at the error, the server goes on
            parsed = {"error": repr(error)}
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "eml": stem + ".eml", "parsed": parsed}
        write_whole(os.path.join(self.folder, stem + ".json"), json.dumps(record))
        return "250 Message accepted for delivery"


def write_whole(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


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
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 1
    host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    stop_when_asked(folder)
    os.makedirs(folder, exist_ok=True)
    sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((host, port))
    except OSError as error:
        print("cannot bind %s:%d: %s" % (host, port, error), file=sys.stderr)
        return 2
    sock.listen(16)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Saver(folder)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(handler, hostname="smtp-sink", decode_data=False), sock=sock))
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, loop.stop)
    actual = sock.getsockname()[1]
    write_whole(os.path.join(folder, "ready"), str(actual))
    print("READY %d" % actual, flush=True)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())
    return 0


if __name__ == "__main__":
    sys.exit(main())
