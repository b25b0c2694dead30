#include "platform/server_certificate.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstddef>
#include <memory>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>

namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of <wininet.h>.
constexpr DWORD kIgnoreNameInPolicy = 0x00001000;

struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct ContextFree {
    void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
struct EngineFree {
    void operator()(void* engine) const {
        CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(engine));
    }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

// The server's address as the bytes of an iPAddress entry; empty for a name.
QByteArray AddressBytes(const QString& server) {
    const std::wstring text = server.toStdWString();
    in_addr v4{};
    if (InetPtonW(AF_INET, text.c_str(), &v4) == 1) {
        return QByteArray(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    in6_addr v6{};
    if (InetPtonW(AF_INET6, text.c_str(), &v6) == 1) {
        return QByteArray(reinterpret_cast<const char*>(&v6), sizeof v6);
    }
    return {};
}

// A dNSName entry for `server`: equal but for case, or a wildcard for its
// whole first label ("*.example.jp" for "mail.example.jp").
bool NameMatches(const QString& entry, const QString& server) {
    if (entry.compare(server, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const qsizetype dot = server.indexOf(u'.');
    return entry.startsWith(QLatin1String("*.")) && dot > 0 &&
           entry.mid(1).compare(server.mid(dot), Qt::CaseInsensitive) == 0 &&
           server.count(u'.') >= 2;
}

// The server's name or address among the subjectAltName's entries: an
// address against iPAddress entries, a name against dNSName ones; never the
// subject's CN, as on Linux.
bool NameInSubjectAltName(const CERT_CONTEXT* leaf, const QString& server) {
    const CERT_EXTENSION* extension = CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, leaf->pCertInfo->cExtension, leaf->pCertInfo->rgExtension);
    if (extension == nullptr) {
        return false;
    }
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size)) {
        return false;
    }
    const QByteArray address = AddressBytes(server);
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (!address.isEmpty() && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            found = QByteArray(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                               static_cast<qsizetype>(entry.IPAddress.cbData)) == address;
        } else if (address.isEmpty() && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            found = NameMatches(QString::fromWCharArray(entry.pwszDNSName), server);
        }
    }
    LocalFree(names);
    return found;
}

// The chain from the server's certificate to a CA the system trusts, or one
// of `caFile`'s when a file is given; the name in the subjectAltName alone,
// as on Linux (Windows would also take the subject's CN).
bool CheckChainAndName(const CERT_CONTEXT* leaf, HCERTSTORE shown, const QString& server,
                       const QString& caFile, CertificateVerdict& tls) {
    QList<QByteArray> authorities;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (file.open(QIODevice::ReadOnly)) {
            authorities = PemCertificates(file.readAll());
        }
        for (const QByteArray& der : authorities) {
            CertAddEncodedCertificateToStore(
                shown, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        }
    }
    // An engine of this check's own reads the system's stores as they are
    // now: a CA installed while the program runs counts at the next mail.
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size every Windows (and Wine) takes: no exclusive roots.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    HCERTCHAINENGINE rawEngine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &rawEngine)) {
        tls.problem = static_cast<long>(GetLastError());
        return false;
    }
    const std::unique_ptr<void, EngineFree> engine(rawEngine);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // Revoked refuses; a revocation that cannot be looked up (no list, or
    // none reachable) does not, as libcurl's best effort: the chain is first
    // built with the lookups, then checked again without them.
    const CERT_CHAIN_CONTEXT* rawChain = nullptr;
    if (CertGetCertificateChain(engine.get(), leaf, nullptr, shown, &para,
                                CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &rawChain)) {
        const bool revoked = (rawChain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED) != 0;
        CertFreeCertificateChain(rawChain);
        if (revoked) {
            tls.problem = static_cast<long>(CRYPT_E_REVOKED);
            return false;
        }
    }
    rawChain = nullptr;
    if (!CertGetCertificateChain(engine.get(), leaf, nullptr, shown, &para, 0, nullptr,
                                 &rawChain)) {
        tls.problem = static_cast<long>(GetLastError());
        return false;
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);
    const std::wstring wideServer = server.toStdWString();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(wideServer.c_str());
    // The name is checked below, in the subjectAltName alone.
    ssl.fdwChecks = kIgnoreNameInPolicy;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    if (!authorities.isEmpty()) {
        // The file's CA need not be the system's: its place is checked below.
        policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    }
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        tls.problem = static_cast<long>(GetLastError());
        return false;
    }
    if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
        tls.nameMismatch = true;
        return false;
    }
    if (status.dwError != 0) {
        tls.problem = static_cast<long>(status.dwError);
        return false;
    }
    // Any fault of the chain refuses, whatever the policy made of it (Wine's
    // takes a chain that ends at no CA at all); a file's CA is no system root.
    DWORD allowed = CERT_TRUST_IS_NOT_TIME_NESTED;
    if (!authorities.isEmpty()) {
        allowed |= CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    if ((chain->TrustStatus.dwErrorStatus & ~allowed) != 0) {
        tls.problem = static_cast<long>(CERT_E_CHAINING);
        return false;
    }
    if (!authorities.isEmpty()) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
        const QByteArray topDer(reinterpret_cast<const char*>(top->pbCertEncoded),
                                static_cast<qsizetype>(top->cbCertEncoded));
        if (!authorities.contains(topDer)) {
            tls.problem = static_cast<long>(CERT_E_UNTRUSTEDROOT);
            return false;
        }
    }
    if (!NameInSubjectAltName(leaf, server)) {
        tls.nameMismatch = true;
        return false;
    }
    return true;
}

// libcurl's form of a public key pin: the SHA-256 of the SubjectPublicKeyInfo.
QByteArray PublicKeyPin(const CERT_CONTEXT* leaf) {
    DWORD size = 0;
    CERT_PUBLIC_KEY_INFO* key = &leaf->pCertInfo->SubjectPublicKeyInfo;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, nullptr, &size)) {
        return {};
    }
    QByteArray der(static_cast<qsizetype>(size), '\0');
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key,
                           reinterpret_cast<BYTE*>(der.data()), &size)) {
        return {};
    }
    der.resize(static_cast<qsizetype>(size));
    return "sha256//" + QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64();
}

}  // namespace

CertificateVerdict CheckServerCertificate(const QList<QByteArray>& shown, const QString& server,
                                          const QString& caFile, bool checkChain) {
    CertificateVerdict verdict;
    if (shown.isEmpty()) {
        return verdict;
    }
    const std::unique_ptr<void, StoreClose> store(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) {
        return verdict;
    }
    for (const QByteArray& der : shown) {
        CertAddEncodedCertificateToStore(
            store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    }
    const QByteArray& leafDer = shown.first();
    const std::unique_ptr<const CERT_CONTEXT, ContextFree> leaf(CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(leafDer.constData()),
        static_cast<DWORD>(leafDer.size())));
    if (!leaf) {
        return verdict;
    }
    if (checkChain && !CheckChainAndName(leaf.get(), store.get(), server, caFile, verdict)) {
        return verdict;
    }
    verdict.publicKeyPin = PublicKeyPin(leaf.get());
    verdict.good = !verdict.publicKeyPin.isEmpty();
    return verdict;
}

QList<QByteArray> PemCertificates(const QByteArray& pem) {
    static const QByteArray kBegin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray kEnd = "-----END CERTIFICATE-----";
    QList<QByteArray> certificates;
    qsizetype at = 0;
    while ((at = pem.indexOf(kBegin, at)) >= 0) {
        const qsizetype start = at + kBegin.size();
        const qsizetype end = pem.indexOf(kEnd, start);
        if (end < 0) {
            break;
        }
        certificates << QByteArray::fromBase64(pem.mid(start, end - start).simplified());
        at = end + kEnd.size();
    }
    return certificates;
}
