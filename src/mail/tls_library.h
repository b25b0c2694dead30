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

// Whether this library's handshake cannot be watched (Schannel): then the
// server's certificate is checked on a connection of its own before the real
// one (CheckPeerBeforeLogin), never by the library alone.
bool ChecksPeerBeforeLogin();

// Over `probe`, set up like the real connection but ending after its TLS
// handshake (CURLOPT_CONNECT_ONLY, no user: no login, no mail), looks at the
// certificate the server shows and checks it: against `pin`'s fingerprint
// when one is given, else against the system's CAs (or those of
// `endpoint.caFile`) and the server's name in its subjectAltName. When good,
// `handle` is pinned to that certificate's public key (`publicKeyPin` must
// outlive its transfer), so the real connection goes on only with the same
// key. CURLE_OK when it may go on; else the failure, `pin.tls` telling which
// check failed.
CURLcode CheckPeerBeforeLogin(CURL* handle, CURL* probe, const SmtpEndpoint& endpoint,
                              PinnedCertificate& pin, QByteArray& publicKeyPin);

// Whatever the TLS library needs so that the system's trust decides, and no
// more than on the other system: on Windows a certificate whose revocation
// cannot be looked up (a company CA without a reachable list) is not refused
// for that alone; one known revoked still is.
void TrustAsTheSystemDoes(CURL* handle);

// The words after the server's name for a certificate that failed the check
// of the certificate authorities with `verifyResult` (CURLINFO_SSL_VERIFYRESULT).
QString VerifyResultProblem(long verifyResult, const QString& server);
