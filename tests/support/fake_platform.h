#pragma once

#include "platform/platform.h"
#include "support/qt_printers.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class Outbox;

// Test doubles for every platform service, and an installer that puts them in
// ThePlatform() for one test and resets the shared state around it.

struct ShownBox {
    QString prompt;
    int style = 0;
    QString title;
    bool waited = true;  // false: shown through ShowWithoutWaiting
};

// Records every box and answers from a script; with no scripted answer it
// presses the box's default button (OK, or No for a Yes/No box with No default).
class FakeMessageBoxes final : public MessageBoxes {
  public:
    int Show(const QString& prompt, int style, const QString& title) override;
    // Records the box as shown (waited = false) and keeps it open until the
    // test closes it; while open, a further call updates it in place (the
    // record is appended to `updated`, not to `shown`).
    void ShowWithoutWaiting(const QString& prompt, int style, const QString& title) override;
    bool IsBoxWithoutWaitingOpen() const override { return boxOpen; }
    void CloseBoxWithoutWaiting() { boxOpen = false; }
    bool boxOpen = false;
    std::vector<ShownBox> updated;

    void QueueAnswer(int answer) { answers_.push_back(answer); }
    // Runs while a box is open, before it is answered (to look at the state then).
    std::function<void(const ShownBox&)> onShow;
    std::vector<ShownBox> shown;

  private:
    std::deque<int> answers_;
};

// A clock that the test moves.
class FakeClock final : public Clock {
  public:
    double Monotonic() const override { return monotonic_; }
    void Advance(double seconds) { monotonic_ += seconds; }

  private:
    double monotonic_ = 1000.0;
};

class RecordingMailSender;

// Every call lets scripted "events" run, then moves the clock by the time it
// would have slept.
class FakeEventPump final : public EventPump {
  public:
    explicit FakeEventPump(FakeClock& clock) : clock_(clock) {}
    void WaitForEvents(int maxMilliseconds) override;

    // While this outbox has a mail in flight, a wait is real (see WaitForEvents),
    // unless the mail is with this sender, which answers at once.
    const Outbox* outbox = nullptr;
    const RecordingMailSender* recordingSender = nullptr;
    // True during onEvents of such a wait: the mail may have ended in it.
    bool waitedForMail = false;
    // False: such a wait is still real but leaves the clock standing, so a
    // test that times a real server's attempts on the clock counts none of
    // that server's (or the loaded machine's) time.
    bool mailTimeMovesClock = true;

    // Runs on every call of WaitForEvents, before the clock moves.
    std::function<void()> onEvents;
    int calls = 0;
    long long waitedMilliseconds = 0;

  private:
    FakeClock& clock_;
};

class FakeInstanceLock final : public InstanceLock {
  public:
    bool TryLock() override {
        held = !otherCopyRunning;
        return held;
    }
    bool HeldElsewhere() override { return otherCopyRunning; }
    void Release() override {
        held = false;
        ++releases;
    }
    bool otherCopyRunning = false;
    bool held = false;
    int releases = 0;
};

// Records the end and returns: it never throws through Qt's event handlers.
// The program's code returns straight after ending.
class FakeProgramEnd final : public ProgramEnd {
  public:
    void EndAtOnce(int exitCode) override;
    bool HasEnded() const override { return calls > 0; }
    int calls = 0;
    int exitCode = -1;  // of the last end
};

// Records every mail instead of sending it. Its outcome (delivered, or the
// next queued one) comes back as a queued call, as a real mail's does: run
// by the fake pump's WaitForEvents or by FinishMails.
class RecordingMailSender final : public MailSender {
  public:
    void Start(const OutgoingMail& mail, Done done) override;
    qint64 AnnouncedSizeLimit(const QString&) const override { return sizeLimit; }

    void QueueOutcome(const SendOutcome& outcome) { outcomes_.push_back(outcome); }
    // Hands back the outcomes of the mails started so far.
    void FinishMails();
    // Runs on every mail, before it is answered.
    std::function<void(const OutgoingMail&)> onSend;
    std::vector<OutgoingMail> sent;
    qint64 sizeLimit = 0;
    int inFlight = 0;  // started, outcome not handed back yet

  private:
    QObject context_;
    std::deque<SendOutcome> outcomes_;
};

// The outcome of a mail nobody got.
SendOutcome FailedMail(SendOutcome::Kind kind, int number, const QString& description);

class FakeFolderChooser final : public FolderChooser {
  public:
    QString ChooseFolder(quintptr owner, const QString& title,
                         const QString& initialFolder) override;

    bool LastChoiceWithSubfolders() const override { return nextWithSubfolders; }

    QString nextAnswer;  // "" = the user cancels
    bool nextWithSubfolders = false;
    struct Call {
        quintptr owner;
        QString title;
        QString initialFolder;
    };
    std::vector<Call> calls;
};

struct TrayRequest {
    uint32_t message;
    NotifyIconData data;
};

// Records every request and keeps whether an icon is shown, like the shell.
class FakeTrayShell final : public TrayShell {
  public:
    bool IsAvailable() const override { return available; }
    bool Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) override;

    bool available = true;
    bool iconShown = false;
    std::vector<TrayRequest> requests;
};

// Installs the fakes for the lifetime of the object; appPath is `appFolder`.
// The shared state and the name table start zeroed and are zeroed again after.
class FakePlatform {
  public:
    explicit FakePlatform(const QString& appFolder, const QString& exeName = "Tessaline");
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeMessageBoxes boxes;
    FakeClock clock;
    FakeEventPump pump{clock};
    FakeInstanceLock lock;
    FakeProgramEnd end;
    FakeFolderChooser chooser;
    FakeTrayShell tray;
    RecordingMailSender mail;

  private:
    Platform saved_;
};
