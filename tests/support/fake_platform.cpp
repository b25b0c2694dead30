#include "support/fake_platform.h"

#include "core/shared_state.h"
#include "mail/message_source.h"
#include "monitor/outbox.h"
#include "platform/text_codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

int FakeMessageBoxes::Show(const QString& prompt, int style, const QString& title) {
    shown.push_back(ShownBox{prompt, style, title});
    // Runs after the box is recorded and before the script is read, so the hook may still queue
    // the answer to this very box.
    if (onShow) {
        onShow(shown.back());
    }
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // The low three bits hold the set of buttons. Style 292 leaves 4 there, a Yes/No box, and
    // contains the 256 of the second default button, so it is answered No.
    if ((style & 7) == MsgBoxStyle::kYesNo) {
        return (style & MsgBoxStyle::kDefaultButton2) ? MsgBoxResult::kNo : MsgBoxResult::kYes;
    }
    return MsgBoxResult::kOk;
}

void FakeMessageBoxes::ShowWithoutWaiting(const QString& prompt, int style, const QString& title) {
    const ShownBox box{prompt, style, title, false};
    // An update goes to `updated` alone and does not run onShow.
    if (boxOpen) {
        updated.push_back(box);
        return;
    }
    boxOpen = true;
    shown.push_back(box);
    if (onShow) {
        onShow(shown.back());
    }
}

void FakeEventPump::WaitForEvents(int maxMilliseconds) {
    ++calls;
    // Outcomes of mails come back as queued calls, as they do under Qt's pump.
    // While one is awaited the wait is real (a real server takes real time),
    // ends with the outcome, and moves the clock by what it took.
    if (outbox && outbox->InFlight()) {
        // The recording sender's outcome is already queued: handing it back
        // takes no time on the clock, however long a loaded machine takes to
        // run the queued call.
        if (recordingSender && ThePlatform().mailSender == recordingSender &&
            recordingSender->inFlight > 0) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            waitedForMail = true;
            if (onEvents) {
                onEvents();
            }
            waitedForMail = false;
            return;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(std::clamp(maxMilliseconds, 0, 1000));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        waitedForMail = true;
        if (onEvents) {
            onEvents();
        }
        waitedForMail = false;
        waitedMilliseconds += elapsed.elapsed();
        // A recorded mail's outcome comes back at once: the real time this
        // wait took is the machine's, not the mail's, and moves nothing.
        const auto* recording = dynamic_cast<const RecordingMailSender*>(ThePlatform().mailSender);
        if (mailTimeMovesClock && (recording == nullptr || outbox->InFlight())) {
            clock_.Advance(static_cast<double>(elapsed.elapsed()) / 1000.0);
        }
        return;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (onEvents) {
        onEvents();
    }
    waitedMilliseconds += maxMilliseconds;
    clock_.Advance(maxMilliseconds / 1000.0);
}

void FakeProgramEnd::EndAtOnce(int code) {
    ++calls;
    exitCode = code;
}

namespace {

// The body of a composed message as it was given, line feeds bare: what a
// test reads of a mail that went as a file.
QString BodyOf(MessageSource& message) {
    QByteArray bytes(message.Size(), '\0');
    message.ReadAt(0, bytes.data(), bytes.size());
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    const QByteArray headers = bytes.left(end);
    QByteArray body = bytes.mid(end + 4);
    if (headers.contains("Content-Transfer-Encoding: base64")) {
        body = QByteArray::fromBase64(body.replace("\r\n", ""));
    }
    const QString text = headers.contains("charset=\"utf-8\"")
                             ? QString::fromUtf8(body)
                             : DecodeCp932(body).value_or(QStringLiteral("(not CP932)"));
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

void RecordingMailSender::Start(const OutgoingMail& mail, Done done) {
    sent.push_back(mail);
    if (mail.message) {
        sent.back().body = BodyOf(*mail.message);
    }
    if (onSend) {
        onSend(mail);
    }
    SendOutcome outcome;
    if (!outcomes_.empty()) {
        outcome = outcomes_.front();
        outcomes_.pop_front();
    }
    ++inFlight;
    QMetaObject::invokeMethod(
        &context_,
        [this, done = std::move(done), outcome] {
            --inFlight;
            done(outcome);
        },
        Qt::QueuedConnection);
}

void RecordingMailSender::FinishMails() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

SendOutcome FailedMail(SendOutcome::Kind kind, int number, const QString& description) {
    SendOutcome outcome;
    outcome.kind = kind;
    outcome.number = number;
    outcome.description = description;
    return outcome;
}

QString FakeFolderChooser::ChooseFolder(quintptr owner, const QString& title,
                                        const QString& initialFolder) {
    calls.push_back(Call{owner, title, initialFolder});
    return nextAnswer;
}

bool FakeTrayShell::Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) {
    requests.push_back(TrayRequest{message, data});
    // Adding a second icon or deleting an absent one fails. Other messages are recorded and
    // answered false.
    if (message == NIM_ADD) {
        if (iconShown) {
            return false;
        }
        iconShown = true;
        return true;
    }
    if (message == NIM_DELETE) {
        if (!iconShown) {
            return false;
        }
        iconShown = false;
        return true;
    }
    return false;
}

FakePlatform::FakePlatform(const QString& appFolder, const QString& exeName)
    : saved_(ThePlatform()) {
    ResetSharedState();
    Platform& platform = ThePlatform();
    platform.messageBoxes = &boxes;
    platform.eventPump = &pump;
    platform.clock = &clock;
    platform.instanceLock = &lock;
    platform.programEnd = &end;
    platform.folderChooser = &chooser;
    platform.trayShell = &tray;
    platform.mailSender = &mail;
    pump.recordingSender = &mail;
    platform.appPath = appFolder;
    platform.settingsFolder = appFolder;
    platform.exeName = exeName;
}

FakePlatform::~FakePlatform() {
    ResetSharedState();
    // The body runs before the members are destroyed, so ThePlatform() stops pointing at the fakes
    // while they still exist.
    ThePlatform() = saved_;
}
