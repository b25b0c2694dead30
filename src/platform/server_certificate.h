#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A mail server's certificate as the system judges it. Windows only: there
// Schannel's handshake cannot be watched, so the mail's transport shows the
// certificate here before anything is sent (OpenSSL checks it in its own
// handshake on Linux).

struct CertificateVerdict {
    bool good = false;
    bool nameMismatch = false;  // a good chain for another name
    long problem = 0;           // the system's error number when not good
    QByteArray publicKeyPin;    // libcurl's "sha256//..." of the key, when good
};

// `shown`: the certificates the server showed, its own first, as DER. With
// `checkChain`, the chain must reach a CA the system trusts (or one of the
// PEM file `caFile`, when given), and `server` (a name or an address) must be
// among the subjectAltName's entries, never the subject's CN alone; without,
// only the key is taken (a trusted fingerprint stands in for the chain).
CertificateVerdict CheckServerCertificate(const QList<QByteArray>& shown, const QString& server,
                                          const QString& caFile, bool checkChain);

// The certificates of a PEM text, as DER, in their order.
QList<QByteArray> PemCertificates(const QByteArray& pem);
