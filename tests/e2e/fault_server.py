"""tests/mail/smtp_fault_server.py on 127.0.0.1:25, as the end-to-end runs
drive it: its scenario for new connections can be switched while it runs."""

import email
import email.policy
import os
import subprocess


class FaultServer:
    def __init__(self, path, folder, scenario, *options):
        self.folder = folder
        os.makedirs(folder)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", path, "127.0.0.1", "25", folder, scenario, *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("fault server did not start: " + line)

    def switch(self, scenario):
        with open(os.path.join(self.folder, "scenario.tmp"), "w") as f:
            f.write(scenario)
        os.replace(os.path.join(self.folder, "scenario.tmp"),
                   os.path.join(self.folder, "scenario"))

    def messages(self):
        """The mails it took, in the order they came."""
        folder = os.path.join(self.folder, "messages")
        if not os.path.isdir(folder):
            return []
        names = sorted((n for n in os.listdir(folder) if n.endswith(".eml")),
                       key=lambda n: int(n[:-4]))
        found = []
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                found.append(email.message_from_binary_file(f, policy=email.policy.default))
        return found

    def bodies(self):
        return [message.get_body().get_content() for message in self.messages()]

    def log(self):
        try:
            with open(os.path.join(self.folder, "log.txt"), encoding="latin-1") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def close(self):
        self.proc.kill()
        self.proc.wait()
