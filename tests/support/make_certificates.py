"""Makes the certificates of the TLS mail tests (python3-cryptography).

Usage:  /usr/bin/python3 make_certificates.py FOLDER [NAME]

Writes into FOLDER, each NAME.pem a certificate and NAME.key its key:
  ca          a CA of the tests
  good        for 127.0.0.1 and localhost, from the CA, valid now
  other       for other.example only, from the CA
  expired     for 127.0.0.1 and localhost, from the CA, ended yesterday
  self        for 127.0.0.1 and localhost, signed by itself
  cn-ip       from the CA, 127.0.0.1 in the subject's CN only (no subjectAltName)
  cn-name     from the CA, localhost in the subject's CN only (no subjectAltName)
and NAME.sha256 the SHA-256 of each certificate's DER as hex. A host NAME, when
given, is one more name of good, expired and self.
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def certificate(subject_key, subject, issuer_key, issuer, start, end, sans, ca=False):
    builder = (x509.CertificateBuilder()
               .subject_name(subject).issuer_name(issuer)
               .public_key(subject_key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(folder, stem, cert, private_key):
    with open(os.path.join(folder, stem + ".pem"), "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, stem + ".key"), "wb") as out:
        out.write(private_key.private_bytes(serialization.Encoding.PEM,
                                            serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()))
    with open(os.path.join(folder, stem + ".sha256"), "w") as out:
        out.write(cert.fingerprint(hashes.SHA256()).hex())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    local = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
    local += [x509.DNSName(host) for host in sys.argv[2:3]]
    ca_key = key()
    ca_name = name("Tessaline Test CA")
    ca = certificate(ca_key, ca_name, ca_key, ca_name, NOW - DAY, NOW + 30 * DAY, None, ca=True)
    write(folder, "ca", ca, ca_key)
    for stem, sans, start, end in (
            ("good", local, NOW - DAY, NOW + 30 * DAY),
            ("other", [x509.DNSName("other.example")], NOW - DAY, NOW + 30 * DAY),
            ("expired", local, NOW - 30 * DAY, NOW - DAY)):
        server_key = key()
        cert = certificate(server_key, name(stem + ".test"), ca_key, ca_name, start, end, sans)
        write(folder, stem, cert, server_key)
    for stem, common_name in (("cn-ip", "127.0.0.1"), ("cn-name", "localhost")):
        server_key = key()
        cert = certificate(server_key, name(common_name), ca_key, ca_name, NOW - DAY,
                           NOW + 30 * DAY, None)
        write(folder, stem, cert, server_key)
    self_key = key()
    self_cert = certificate(self_key, name("self.test"), self_key, name("self.test"),
                            NOW - DAY, NOW + 30 * DAY, local)
    write(folder, "self", self_cert, self_key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
