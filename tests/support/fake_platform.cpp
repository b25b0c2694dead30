#include "support/fake_platform.h"

#include "core/shared_state.h"
#include "monitor/outbox.h"

int FakeMessageBoxes::Show(const QString& prompt, int style, const QString& title) {
    shown.push_back(ShownBox{prompt, style, title});
    if (onShow) {
        onShow(shown.back());
    }
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    if ((style & 7) == MsgBoxStyle::kYesNo) {
        return (style & MsgBoxStyle::kDefaultButton2) ? MsgBoxResult::kNo : MsgBoxResult::kYes;
    }
    return MsgBoxResult::kOk;
}

void FakeMessageBoxes::ShowWithoutWaiting(const QString& prompt, int style, const QString& title) {
    const ShownBox box{prompt, style, title, false};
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

void FakeClock::Set(const QDate& date, double secondsSinceMidnight) {
    date_ = date;
    seconds_ = secondsSinceMidnight;
}

void FakeClock::Advance(double seconds) {
    monotonic_ += seconds;
    seconds_ += seconds;
    while (seconds_ >= 86400.0) {
        seconds_ -= 86400.0;
        date_ = date_.addDays(1);
    }
}

void FakeEventPump::WaitForEvents(int maxMilliseconds) {
    ++calls;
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

QString RecordingMailSender::Send(const OutgoingMail& mail) {
    sent.push_back(mail);
    if (onSend) {
        onSend(mail);
    }
    if (results_.empty()) {
        return QStringLiteral("OK");
    }
    QString result = results_.front();
    results_.pop_front();
    return result;
}

QString FakeFolderChooser::ChooseFolder(quintptr owner, const QString& title,
                                        const QString& initialFolder) {
    calls.push_back(Call{owner, title, initialFolder});
    return nextAnswer;
}

bool FakeTrayShell::Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) {
    requests.push_back(TrayRequest{message, data});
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
    ResetOutbox();
    Platform& platform = ThePlatform();
    platform.messageBoxes = &boxes;
    platform.eventPump = &pump;
    platform.clock = &clock;
    platform.instanceLock = &lock;
    platform.programEnd = &end;
    platform.folderChooser = &chooser;
    platform.trayShell = &tray;
    platform.mailSender = &mail;
    platform.appPath = appFolder;
    platform.settingsFolder = appFolder;
    platform.exeName = exeName;
}

FakePlatform::~FakePlatform() {
    ResetSharedState();
    ResetOutbox();
    ThePlatform() = saved_;
}
