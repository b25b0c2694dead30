"""A private Postfix instance with Dovecot's SASL, for the mail tests.

Needs root with users to switch to (Postfix's master switches to its
mail_owner): the real superuser, or root of a user namespace with a range of
ids. Runs in a network and mount namespace of the caller's own
(tools/root-net.sh), never against the machine's own instance: its own
config, queue and data directories under FOLDER, nothing read from
/etc/postfix but the programs.

    with PostfixInstance(folder, certificates, services, relay, users) as mta:
        ...

`services` are (address, port, options) rows of master.cf, each an smtpd with
its -o overrides; every accepted mail is relayed to `relay` ((host, port), an
SMTP sink). `users` maps login names to passwords (Dovecot's passwd-file);
`main_options` are further lines of main.cf.
"""

import os
import shutil
import socket
import subprocess

from waiting import wait_until

HOSTNAME = "mail.example.test"

# The daemons a relaying instance needs, none of them chrooted (the queue is
# a temporary folder, not a prepared chroot).
MASTER_CF = """\
postlog   unix-dgram n  -       n       -       1       postlogd
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
pickup    unix  n       -       n       60      1       pickup
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
"""

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {queue}
data_directory = {data}
mail_owner = postfix
setgid_group = postdrop
maillog_file = {folder}/postfix.log
maillog_file_prefixes = {folder}
myhostname = {hostname}
mydomain = example.test
mydestination =
relay_domains =
local_recipient_maps =
alias_maps =
alias_database =
inet_interfaces = all
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost = [{relay_host}]:{relay_port}
smtp_tls_security_level = none
smtp_dns_support_level = disabled
smtpd_tls_cert_file = {certificates}/good.pem
smtpd_tls_key_file = {certificates}/good.key
smtpd_tls_security_level = may
smtpd_tls_received_header = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
smtpd_sasl_authenticated_header = yes
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject
biff = no
"""

DOVECOT_CONF = """\
base_dir = {folder}/dovecot-run
state_dir = {folder}/dovecot-state
log_path = {folder}/dovecot.log
protocols =
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5
default_internal_user = dovecot
default_login_user = dovenull
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {folder}/dovecot-users
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home=/nonexistent
}}
service auth {{
  unix_listener {queue}/private/auth {{
    mode = 0660
    user = postfix
    group = postfix
  }}
}}
"""


def listens(address, port):
    # master holds the listening socket: a connection is taken once it is there
    try:
        with socket.create_connection((address, port), timeout=2):
            return True
    except OSError:
        return False


class PostfixInstance:
    def __init__(self, folder, certificates, services, relay, users, main_options=()):
        self.folder = folder
        self.conf = os.path.join(folder, "postfix-conf")
        self.queue = os.path.join(folder, "postfix-queue")
        self.data = os.path.join(folder, "postfix-data")
        self.certificates = certificates
        self.services = services
        self.relay = relay
        self.users = users
        self.main_options = list(main_options)
        self.dovecot = None
        self.started = False

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def write(self, path, text, mode=0o644):
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(path, mode)

    def start(self):
        for path in (self.conf, self.queue, self.data):
            os.makedirs(path, mode=0o755)
        shutil.chown(self.data, "postfix", "postfix")
        # smtpd reads its keys as root, before it drops privileges.
        for name in os.listdir(self.certificates):
            if name.endswith(".key"):
                os.chmod(os.path.join(self.certificates, name), 0o600)
        fields = {"folder": self.folder, "queue": self.queue, "data": self.data,
                  "hostname": HOSTNAME, "certificates": self.certificates,
                  "relay_host": self.relay[0], "relay_port": self.relay[1]}
        self.write(os.path.join(self.conf, "main.cf"),
                   MAIN_CF.format(**fields) + "".join(o + "\n" for o in self.main_options))
        lines = [MASTER_CF]
        for address, port, options in self.services:
            lines.append("%s:%d inet n - n - - smtpd\n" % (address, port))
            lines += ["  -o { %s }\n" % option for option in options]
        self.write(os.path.join(self.conf, "master.cf"), "".join(lines))
        subprocess.run(["postfix", "-c", self.conf, "check"], check=True, timeout=60)

        self.write(os.path.join(self.folder, "dovecot-users"),
                   "".join("%s:{PLAIN}%s\n" % item for item in self.users.items()), 0o640)
        shutil.chown(os.path.join(self.folder, "dovecot-users"), "root", "dovecot")
        os.makedirs(os.path.join(self.folder, "dovecot-state"), mode=0o755)
        dovecot_conf = os.path.join(self.folder, "dovecot.conf")
        self.write(dovecot_conf, DOVECOT_CONF.format(**fields))
        self.dovecot = subprocess.Popen(["dovecot", "-F", "-c", dovecot_conf],
                                        stdin=subprocess.DEVNULL)
        auth = os.path.join(self.queue, "private", "auth")
        wait_until(lambda: os.path.exists(auth) or self.dovecot.poll() is not None, 30,
                   "Dovecot's auth socket")
        if self.dovecot.poll() is not None:
            raise RuntimeError("Dovecot ended: " + self.log("dovecot.log"))

        subprocess.run(["postfix", "-c", self.conf, "start"], check=True, timeout=60)
        self.started = True
        for address, port, _ in self.services:
            wait_until(lambda: listens(address, port), 30,
                       "Postfix on %s:%d (%s)" % (address, port, self.log("postfix.log")))

    def log_text(self):
        """Postfix's whole log so far."""
        try:
            with open(os.path.join(self.folder, "postfix.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def client_sessions(self, since):
        """smtpd's closing line of each session after offset `since` of the log
        that said EHLO (the start's probes of the ports say nothing)."""
        return [line for line in self.log_text()[since:].splitlines()
                if "]: disconnect from " in line and " ehlo=" in line]

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def queued(self):
        """The mails Postfix holds that it has not handed on yet."""
        count = 0
        for part in ("maildrop", "incoming", "active", "deferred", "hold"):
            for _, _, files in os.walk(os.path.join(self.queue, part)):
                count += len(files)
        return count

    def stop(self):
        if self.started:
            subprocess.run(["postfix", "-c", self.conf, "abort"], timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started = False
        if self.dovecot is not None and self.dovecot.poll() is None:
            self.dovecot.terminate()
            try:
                self.dovecot.wait(10)
            except subprocess.TimeoutExpired:
                self.dovecot.kill()
                self.dovecot.wait()
