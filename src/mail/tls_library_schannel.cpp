#include "mail/tls_library.h"

#include "platform/server_certificate.h"

#include <QCryptographicHash>
#include <QList>

#include <algorithm>

namespace {

// What the server showed, leaf first (libcurl's CURLINFO_CERTINFO).
QList<QByteArray> ShownCertificates(CURL* probe) {
    curl_certinfo* info = nullptr;
    QList<QByteArray> shown;
    if (curl_easy_getinfo(probe, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) {
        return shown;
    }
    for (int i = 0; i < info->num_of_certs; ++i) {
        for (const curl_slist* field = info->certinfo[i]; field != nullptr; field = field->next) {
            const QByteArray text(field->data);
            if (text.startsWith("Cert:")) {
                shown += PemCertificates(text.mid(5));
            }
        }
    }
    return shown;
}

}  // namespace

// Schannel lets libcurl neither hand over the certificate during the
// handshake nor take a certificate's fingerprint: both are checked on the
// connection before (CheckPeerBeforeLogin), which pins the public key.
bool PinCertificate(CURL*, PinnedCertificate&) {
    return true;
}

bool ChecksPeerBeforeLogin() {
    return true;
}

CURLcode CheckPeerBeforeLogin(CURL* handle, CURL* probe, const SmtpEndpoint& endpoint,
                              PinnedCertificate& pin, QByteArray& publicKeyPin) {
    TlsCheck& tls = *pin.tls;
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = curl_easy_perform(probe);
    // Its QUIT on cleanup waits a few seconds at most, as the real one's.
    curl_easy_setopt(probe, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     std::min(3L, static_cast<long>(endpoint.timeoutSeconds)));
    if (code != CURLE_OK) {
        return code;
    }
    const QList<QByteArray> shown = ShownCertificates(probe);
    if (shown.isEmpty()) {
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    tls.seenFingerprint = QCryptographicHash::hash(shown.first(), QCryptographicHash::Sha256);
    const bool byFingerprint = !pin.fingerprint.isEmpty();
    if (byFingerprint && tls.seenFingerprint != pin.fingerprint) {
        tls.fingerprintMismatch = true;
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    const CertificateVerdict verdict =
        CheckServerCertificate(shown, endpoint.server, endpoint.caFile, !byFingerprint);
    if (!verdict.good) {
        tls.nameMismatch = verdict.nameMismatch;
        tls.verifyResult = verdict.problem;
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    publicKeyPin = verdict.publicKeyPin;
    curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, publicKeyPin.constData());
    if (!endpoint.caFile.isEmpty()) {
        // The file's CAs were checked here; Schannel's own check would take
        // the file's CAs by DNS names alone.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return CURLE_OK;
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

// The name is checked on the connection before, in the subjectAltName alone.
void CheckNameInSubjectAltNameOnly(CURL*, const QByteArray&) {}
