// Feeds arbitrary bytes to the helper's request and outcome decoders. Built
// with libFuzzer by tools/fuzz-mail-pipe.sh; with TESSALINE_FUZZ_SEEDS it is a
// small program that writes whole requests and outcomes as seeds instead.
#include "mail/mail_pipe.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

#ifndef TESSALINE_FUZZ_SEEDS

// libFuzzer calls this again and again in one process, with a new input each time. Both decoders
// get the same bytes and their results are dropped, so what counts is that they return: a crash, a
// hang or a sanitizer report is the finding, not a wrong value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Wraps the input without copying it, so bytes must not be used after the return, and no
    // terminating zero can be counted on behind it.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)DecodeMailRequest(bytes);
    (void)DecodeSendOutcome(bytes);
    return 0;
}

#else

namespace {

// The folder must exist, as QFile creates none; a file already there under that name is replaced.
void WriteSeed(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    MailRequest request;
    request.parentPid = 1234;
    request.mail.server = QStringLiteral("mail.example.org");
    request.mail.from = QStringLiteral("watch@example.org");
    request.mail.to = QStringLiteral("admin@example.org, 管理者 <root@example.org>");
    request.mail.subject = QStringLiteral("変更のお知らせ");
    request.mail.body = QStringLiteral("本文\n\n追加：/srv/share/a.txt\n");
    request.mail.envelopeRecipients = {QStringLiteral("admin@example.org"),
                                       QStringLiteral("root@example.org")};
    request.mail.options.port = 587;
    request.mail.options.security = QStringLiteral("starttls");
    request.mail.options.user = QStringLiteral("watch");
    request.mail.password = QStringLiteral("secret");
    WriteSeed(folder + QStringLiteral("/request"), EncodeMailRequest(request));
    // The second request differs only in its empty recipient list.
    request.mail.envelopeRecipients.clear();
    WriteSeed(folder + QStringLiteral("/request-plain"), EncodeMailRequest(request));

    SendOutcome outcome;
    // Fills both recipient lists and uses a negative number; the last seed is the opposite, an
    // outcome with nothing set.
    outcome.kind = SendOutcome::Kind::kPartlyDelivered;
    outcome.number = -2147220975;
    outcome.description = QStringLiteral("一部の送信先に届きませんでした");
    outcome.replyCode = 250;
    outcome.deferred = {{QStringLiteral("a@example.org"), QStringLiteral("450 4.2.0 busy")}};
    outcome.refused = {{QStringLiteral("b@example.org"), QStringLiteral("550 5.1.1 no")}};
    outcome.announcedSize = 10240000;
    WriteSeed(folder + QStringLiteral("/outcome"), EncodeSendOutcome(outcome));
    WriteSeed(folder + QStringLiteral("/outcome-delivered"), EncodeSendOutcome(SendOutcome{}));
    return 0;
}

#endif
