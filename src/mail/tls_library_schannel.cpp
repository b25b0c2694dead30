#include "mail/tls_library.h"

// Schannel lets libcurl neither hand over the certificate during the
// handshake nor take a certificate's fingerprint (only a public key's), so a
// fingerprint cannot be checked before the login and the mail would go: the
// mail is refused instead.
bool PinCertificate(CURL*, PinnedCertificate&) {
    return false;
}

// Schannel tells no verification number; Windows' certificate store decided.
QString VerifyResultProblem(long, const QString&) {
    return QStringLiteral(
        "の証明書を Windows が信頼しませんでした（期限切れ、別の名前、または発行者が"
        "不明です）。自社の認証局なら、その証明書を Windows に登録してください。");
}

void TrustAsTheSystemDoes(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

// Schannel gives libcurl no SSL_CTX to set the name check on: Windows' own
// check of the server's name stands.
void CheckNameInSubjectAltNameOnly(CURL*, const QByteArray&) {}
