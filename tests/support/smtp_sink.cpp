#include "support/smtp_sink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>
#endif

namespace {

// Applies twice, to the start of the process and then to the wait for the ready file, so a
// constructor can take up to about 30 seconds.
constexpr int kStartMilliseconds = 15000;
const QString kPython = QStringLiteral("/usr/bin/python3");  // the one with aiosmtpd

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The servers are Linux programs; under Wine, the Windows build's tests give
// them Linux paths (also after "name=" in an option), which Wine's own
// kernel32 export tells exactly.
QString ForLinuxChild(const QString& argument) {
#ifdef _WIN32
    static const QRegularExpression drivePath(QStringLiteral(R"(^([^=]*=)?([A-Za-z]:[/\\].*)$)"));
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const QRegularExpressionMatch match = drivePath.match(argument);
    if (toUnix == nullptr || !match.hasMatch()) {
        return argument;
    }
    const std::wstring windowsPath = QDir::toNativeSeparators(match.captured(2)).toStdWString();
    char* unixPath = toUnix(windowsPath.c_str());
    if (unixPath == nullptr) {
        return argument;
    }
    const QString converted = match.captured(1) + QString::fromUtf8(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return converted;
#else
    return argument;
#endif
}

}  // namespace

bool MakeTestCertificates(const QString& folder, const QString& host) {
    QProcess maker;
    QStringList arguments{
        QStringLiteral(TESSALINE_SOURCE_DIR "/tests/support/make_certificates.py"), folder};
    if (!host.isEmpty()) {
        arguments << host;
    }
    for (QString& argument : arguments) {
        argument = ForLinuxChild(argument);
    }
#ifdef _WIN32
    // Wine does not see a Linux child end (a QProcess would wait for it at
    // its end): started on its own, its last file says it is done.
    if (!QProcess::startDetached(kPython, arguments)) {
        return false;
    }
    const QString last = folder + QStringLiteral("/self.sha256");
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && ReadAll(last).size() != 64) {
        QThread::msleep(20);
    }
    return ReadAll(last).size() == 64;
#else
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(kPython, arguments);
    return maker.waitForFinished(30000) && maker.exitStatus() == QProcess::NormalExit &&
           maker.exitCode() == 0;
#endif
}

#ifdef _WIN32
bool SetCertificateTrusted(const QString& pemPath, bool trusted) {
    const QByteArray pem = ReadAll(pemPath);
    DWORD size = 0;
    if (pem.isEmpty() ||
        !CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    QByteArray der(static_cast<qsizetype>(size), '\0');
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
        return false;
    }
    if (trusted) {
        return CertAddEncodedCertificateToSystemStoreW(
                   L"Root", reinterpret_cast<const BYTE*>(der.constData()), size) != 0;
    }
    const HCERTSTORE store = CertOpenSystemStoreW(0, L"Root");
    if (store == nullptr) {
        return false;
    }
    bool removed = false;
    if (const PCCERT_CONTEXT given = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), size)) {
        if (const PCCERT_CONTEXT found = CertFindCertificateInStore(
                store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, given, nullptr)) {
            removed = CertDeleteCertificateFromStore(found) != 0;  // frees `found`
        }
        CertFreeCertificateContext(given);
    }
    CertCloseStore(store, 0);
    return removed;
}
#endif

QString SmtpSink::DefaultScript() {
    return QStringLiteral(TESSALINE_SOURCE_DIR "/tests/support/smtp_sink.py");
}

SmtpSink::SmtpSink(quint16 port, const QString& host) {
    Start(DefaultScript(), {}, port, host);
}

SmtpSink::SmtpSink(const QString& script, const QStringList& moreArguments, quint16 port,
                   const QString& host) {
    Start(script, moreArguments, port, host);
}

void SmtpSink::Start(const QString& script, const QStringList& moreArguments, quint16 port,
                     const QString& host) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
#ifdef _WIN32
    // Wine can neither end a Linux child nor see it end: the server ends when
    // asked by a file in its folder, and answers with another.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESSALINE_STOP_BY_FILE"), QStringLiteral("1"));
    process_.setProcessEnvironment(environment);
#endif
    QStringList arguments{script, host, QString::number(port), folder_.path()};
    arguments += moreArguments;
    for (QString& argument : arguments) {
        argument = ForLinuxChild(argument);
    }
#ifdef _WIN32
    // Started on its own, so that no QProcess waits at its end for a child
    // whose end Wine does not see; the stop file ends it.
    process_.setProgram(kPython);
    process_.setArguments(arguments);
    detached_ = process_.startDetached();
    if (!detached_) {
        error_ = QStringLiteral("cannot start %1").arg(kPython);
        return;
    }
#else
    process_.start(kPython, arguments);
    if (!process_.waitForStarted(kStartMilliseconds)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(kPython, process_.errorString());
        return;
    }
#endif
    const QString ready = folder_.filePath(QStringLiteral("ready"));
    const QDeadlineTimer deadline(kStartMilliseconds);
    while (!deadline.hasExpired()) {
        if (QFile::exists(ready)) {
            port_ = static_cast<quint16>(ReadAll(ready).trimmed().toUInt());
            return;
        }
#ifdef _WIN32
        QThread::msleep(20);
#else
        if (process_.waitForFinished(20)) {
            error_ = QStringLiteral("%1 ended with exit code %2 before listening on %3:%4")
                         .arg(script)
                         .arg(process_.exitCode())
                         .arg(host)
                         .arg(port);
            return;
        }
#endif
    }
    error_ = QStringLiteral("%1 did not listen within %2 ms").arg(script).arg(kStartMilliseconds);
}

SmtpSink::~SmtpSink() {
#ifdef _WIN32
    if (!detached_) {
        return;
    }
    QFile(folder_.filePath(QStringLiteral("stop"))).open(QIODevice::WriteOnly);
    const QDeadlineTimer stopped(5000);
    while (!stopped.hasExpired() && !QFile::exists(folder_.filePath(QStringLiteral("stopped")))) {
        QThread::msleep(20);
    }
    return;
#else
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
#endif
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::vector<ReceivedMail> SmtpSink::Messages() const {
    std::vector<ReceivedMail> mails;
    const QDir folder(folder_.path());
    // Sorted by file name, so the order of arrival rests on the script giving its files ascending
    // names.
    const QStringList names = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QJsonObject record = QJsonDocument::fromJson(ReadAll(folder.filePath(name))).object();
        ReceivedMail mail;
        mail.mailFrom = record.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue& rcpt : record.value(QStringLiteral("rcpt_tos")).toArray()) {
            mail.rcptTos.append(rcpt.toString());
        }
        // The JSON record names the file that holds the message's raw bytes.
        mail.raw = ReadAll(folder.filePath(record.value(QStringLiteral("eml")).toString()));
        mail.parsed = record.value(QStringLiteral("parsed")).toObject();
        mails.push_back(mail);
    }
    return mails;
}
