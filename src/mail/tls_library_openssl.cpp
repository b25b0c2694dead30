/*
 * Ties certificate checks into OpenSSL's handshake through libcurl's SSL context callback. libcurl
 * runs the callback with the data pointer stored on the handle, and it sets up either a
 * fingerprint comparison or a name check on the new context. Both use the same two options, so on
 * one handle the later call replaces the earlier. Failures of the authority check are turned into
 * user text from OpenSSL's verify codes.
 */
#include "mail/tls_library.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

// The trusted fingerprint replaces the whole chain check: OpenSSL asks this
// during the handshake, before any login or mail is sent.
int CheckFingerprint(X509_STORE_CTX* store, void* userData) {
    // `pin.tls` must be set: every path writes to it.
    PinnedCertificate& pin = *static_cast<PinnedCertificate*>(userData);
    // Borrowed from the store, so not freed here. This is the server's own certificate; its
    // issuers and dates are not looked at.
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        pin.tls->fingerprintMismatch = true;
        return 0;
    }
    // Kept before comparing, so the caller has it after a mismatch too. It is the 32 raw digest
    // bytes, so a pin in hex text would never match.
    pin.tls->seenFingerprint =
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    if (pin.tls->seenFingerprint != pin.fingerprint) {
        pin.tls->fingerprintMismatch = true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    return 1;
}

CURLcode PinFingerprint(CURL*, void* sslContext, void* userData) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // Without SSL_VERIFY_PEER a client's handshake would go on even when the callback returns 0.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, CheckFingerprint, userData);
    return CURLE_OK;
}

// OpenSSL checks the name during the handshake, before libcurl's own check.
CURLcode CheckNameInSubjectAltName(CURL*, void* sslContext, void* userData) {
    const auto& serverName = *static_cast<const QByteArray*>(userData);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext));
    // Without this flag OpenSSL falls back to the subject's CN when the certificate has no dNSName
    // entry.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // A host name does not parse as an address, so the first call fails and the second takes it.
    // Length 0 means the text ends at its NUL.
    const char* name = serverName.constData();
    // An address is compared with the iPAddress entries, a name with dNSName.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, name, 0) != 1) {
        // Any result but CURLE_OK makes libcurl give up the connection.
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

}  // namespace

void CheckNameInSubjectAltNameOnly(CURL* handle, const QByteArray& serverName) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, CheckNameInSubjectAltName);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &serverName);
}

bool PinCertificate(CURL* handle, PinnedCertificate& pin) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, PinFingerprint);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &pin);
    return true;
}

// OpenSSL checks the certificate during the handshake, before any login.
bool ChecksPeerBeforeLogin() {
    return false;
}

// Checks nothing and leaves `publicKeyPin` as it was; CURLE_OK here says nothing about the
// certificate.
CURLcode CheckPeerBeforeLogin(CURL*, CURL*, const SmtpEndpoint&, PinnedCertificate&, QByteArray&) {
    return CURLE_OK;
}

// OpenSSL checks no revocation unless asked: nothing to add.
void TrustAsTheSystemDoes(CURL*) {}

QString VerifyResultProblem(long verifyResult, const QString& server) {
    switch (verifyResult) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return QStringLiteral("の証明書は別の名前のもので、「%1」のものではありません。")
                .arg(server);
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return QStringLiteral("の証明書は有効期限が切れています。");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return QStringLiteral("の証明書はまだ有効期間が始まっていません。");
        // In all five cases no chain to a trusted authority was built, which a pinned fingerprint
        // does without.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return QStringLiteral(
                "の証明書の発行者が不明です（信頼された認証局が発行した証明書では"
                "ありません）。自社の証明書なら、詳細設定でその SHA-256 "
                "フィンガープリントを指定してください。");
        case X509_V_ERR_CERT_REVOKED:
            return QStringLiteral("の証明書は失効しています。");
        // CheckFingerprint's X509_V_ERR_CERT_REJECTED has no case of its own and would end here as
        // a bare number.
        default:
            return QStringLiteral("の証明書を確認できません（検証エラー %1）。").arg(verifyResult);
    }
}
