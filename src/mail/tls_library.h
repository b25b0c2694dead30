#pragma once

#include "mail/smtp_transport.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

// The parts of the transport that depend on the TLS library libcurl was
// built with: OpenSSL on Linux, Schannel on Windows (tls_library_*.cpp).

// Trust for one connection given to the certificate with this SHA-256
// fingerprint alone instead of the certificate authorities.
struct PinnedCertificate {
    QByteArray fingerprint;
    TlsCheck* tls = nullptr;  // told what the server showed
};

// Sets the pin on `handle`, checked during the handshake, before any login or
// mail is sent; `pin` must outlive the transfer. False when this TLS library
// cannot check it: then nothing may be sent.
bool PinCertificate(CURL* handle, PinnedCertificate& pin);

// Has the server's name checked against the certificate's subjectAltName
// alone, never its subject's CN (a fallback RFC 6125 retired, which libcurl
// still takes where a certificate has no subjectAltName). `serverName` (a
// host name or an address) must outlive the transfer.
void CheckNameInSubjectAltNameOnly(CURL* handle, const QByteArray& serverName);

// Whatever the TLS library needs so that the system's trust decides, and no
// more than on the other system: on Windows a certificate whose revocation
// cannot be looked up (a company CA without a reachable list) is not refused
// for that alone; one known revoked still is.
void TrustAsTheSystemDoes(CURL* handle);

// The words after the server's name for a certificate that failed the check
// of the certificate authorities with `verifyResult` (CURLINFO_SSL_VERIFYRESULT).
QString VerifyResultProblem(long verifyResult, const QString& server);
