#include "cli/process_mail_sender.h"

#include "core/numbered_error.h"
#include "mail/mail_error.h"
#include "mail/mail_pipe.h"
#include "mail/message_source.h"
#include "mail/send_outcome.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>

struct ProcessMailSender::Helper {
    QProcess* process = nullptr;
    QTimer* limit = nullptr;
    QString server;
    Done done;
    bool ended = false;
    std::shared_ptr<MessageSource> message;  // composed, fed as the pipe takes it
    qint64 fed = 0;
};

namespace {

// The pipe to the helper is fed this much at a time, and only while less than
// kFedAhead waits in it: the helper reads as its server takes the mail.
constexpr qint64 kFeedBlock = 256 * 1024;
constexpr qint64 kFedAhead = 1024 * 1024;

// An exit code means something only after a normal exit, so a killed or crashed process gets a
// fixed text instead; a normal exit with 3 gives "終了コード 3".
QString ExitText(const QProcess& process) {
    if (process.exitStatus() == QProcess::CrashExit) {
        return QStringLiteral("強制終了");
    }
    return QStringLiteral("終了コード %1").arg(process.exitCode());
}

}  // namespace

ProcessMailSender::ProcessMailSender(QString helperPath, int limitSeconds)
    : helperPath_(std::move(helperPath)), limitSeconds_(limitSeconds) {}

ProcessMailSender::~ProcessMailSender() {
    StopAll();
}

void ProcessMailSender::Start(const OutgoingMail& mail, Done done) {
    ++inFlight_;
    auto helper = std::make_shared<Helper>();
    helper->server = mail.server;
    helper->done = std::move(done);
    helper->process = new QProcess(&context_);
    helper->limit = new QTimer(&context_);
    QProcess* process = helper->process;
    running_.insert(process, helper);
    process->setProgram(helperPath_);
    // The helper's own complaints reach the journal beside the service's lines.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QObject::connect(process, &QProcess::finished, &context_, [this, helper] {
        const std::optional<SendOutcome> outcome =
            helper->process->exitStatus() == QProcess::NormalExit &&
                    helper->process->exitCode() == 0
                ? DecodeSendOutcome(helper->process->readAllStandardOutput())
                : std::nullopt;
        if (outcome) {
            Finish(helper, *outcome);
        } else {
            Fail(
                helper,
                QStringLiteral("結果を返さずに終わりました（%1）").arg(ExitText(*helper->process)));
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, &context_,
                     [this, helper](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             FailToStart(helper);
                         }
                     });
    helper->limit->setSingleShot(true);
    QObject::connect(helper->limit, &QTimer::timeout, &context_, [helper] {
        helper->process->kill();  // its end is the failure
    });
    helper->limit->start(limitSeconds_ * 1000);

    process->start(QIODevice::ReadWrite);
    if (process->waitForStarted(10000)) {
        MailRequest request{mail, QCoreApplication::applicationPid(), 0};
        request.mail.message.reset();
        if (mail.message) {
            request.messageBytes = mail.message->Size();
            helper->message = mail.message;
        }
        process->write(FramedMailRequest(request));
        if (helper->message) {
            QObject::connect(process, &QProcess::bytesWritten, &context_, [helper] {
                if (helper->message) {
                    Feed(*helper);
                }
            });
            Feed(*helper);
        } else {
            process->closeWriteChannel();
        }
    } else if (!helper->ended) {
        process->kill();
    }
}

// Feeds the composed message as the helper takes it in, then closes its input.
// A message that cannot be read ends the helper: its end is the failure.
void ProcessMailSender::Feed(Helper& helper) {
    QProcess& process = *helper.process;
    if (process.state() != QProcess::Running) {
        return;
    }
    QByteArray block;
    while (helper.fed < helper.message->Size() && process.bytesToWrite() < kFedAhead) {
        block.resize(std::min(kFeedBlock, helper.message->Size() - helper.fed));
        const qint64 count = helper.message->ReadAt(helper.fed, block.data(), block.size());
        if (count <= 0) {
            process.kill();
            return;
        }
        process.write(block.constData(), count);
        helper.fed += count;
    }
    if (helper.fed >= helper.message->Size()) {
        helper.message.reset();
        process.closeWriteChannel();
    }
}

void ProcessMailSender::Fail(const std::shared_ptr<Helper>& helper, const QString& what) {
    // Temporary: the mail may not have reached the server, or its 250 was
    // not heard; it goes again under the same Message-ID.
    const NumberedError error(
        MailError::kSendFailed,
        QStringLiteral("SMTP サーバー %1 へのメール送信を完了できませんでした。"
                       "送信用のプロセス %2 が%3。")
            .arg(helper->server, QFileInfo(helperPath_).fileName(), what));
    Finish(helper, FailedOutcome(error, 0));
}

// A fault of the installation, not of the server: said so, in Japanese.
void ProcessMailSender::FailToStart(const std::shared_ptr<Helper>& helper) {
    const QFileInfo program(helperPath_);
    const QString why = !program.exists()         ? QStringLiteral("ファイルがありません")
                        : !program.isExecutable() ? QStringLiteral("実行が許可されていません")
                                                  : QStringLiteral("起動できません");
    const NumberedError error(
        MailError::kSendFailed,
        QStringLiteral("メールを送信できません。送信用のプログラム %1 を起動できませんでした"
                       "（%2）。Tessaline のインストールを確かめてください。")
            .arg(helperPath_, why));
    Finish(helper, FailedOutcome(error, 0));
}

void ProcessMailSender::Finish(const std::shared_ptr<Helper>& helper, const SendOutcome& outcome) {
    if (helper->ended) {
        return;
    }
    helper->ended = true;
    --inFlight_;
    running_.remove(helper->process);
    helper->limit->stop();
    helper->limit->deleteLater();
    // No further signal may reach the handlers while the objects await deletion. They go by
    // deleteLater because Finish can be running inside a signal of this very process.
    helper->process->disconnect(&context_);
    helper->process->deleteLater();
    if (outcome.announcedSize) {
        announcedSizes_.insert(helper->server, *outcome.announcedSize);
    }
    // Queued even where the helper failed to start inside Start: the caller
    // gets its outcome after Start returned, as from any other sender.
    QMetaObject::invokeMethod(
        &context_, [done = std::move(helper->done), outcome] { done(outcome); },
        Qt::QueuedConnection);
}

void ProcessMailSender::StopAll() {
    const QList<std::shared_ptr<Helper>> helpers = running_.values();
    running_.clear();
    for (const std::shared_ptr<Helper>& helper : helpers) {
        helper->ended = true;
        // Disconnected before the kill, or waitForFinished would deliver finished and hand an
        // outcome to the caller.
        helper->process->disconnect(&context_);
        helper->process->kill();
        // The waits follow one another: three stuck helpers can take 15 s.
        helper->process->waitForFinished(5000);
        delete helper->process;
        delete helper->limit;
        --inFlight_;
    }
}

// Gives 0 until an outcome for this server has carried a size.
qint64 ProcessMailSender::AnnouncedSizeLimit(const QString& server) const {
    return announcedSizes_.value(server, 0);
}
