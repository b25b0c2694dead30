#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class MailMeasure;
struct OutboxMail;
struct OutboxRow;
struct SendOutcome;

// Reports kept in the settings file until a server accepted their mail.
//
// A report is added inside the transaction of the pass that found it, so it
// is stored exactly when its baseline changes are. Sending takes the pending
// reports oldest first, as many in one mail as fit the size the server
// announced (10 MB when it announced none); a report too big for one mail
// goes in parts whose subjects end in " (k/n)". Before a mail is first
// attempted its text, Message-ID and reports are stored (t_outbox_mail): a
// mail sent again, after a failure or a restart, is the same mail under the
// same id, and newer reports go in a later mail. A row is deleted only once
// the server accepted its mail.
//
// One mail is in flight at a time, off the UI thread; its outcome comes back
// as a queued event, so sending goes on at any nesting depth of runs and a
// nested run never sends what is in flight again.
//
// A temporary failure stops the sending and backs off: the next pass, then
// doubling, at most 5 minutes; a pass that stores a report sends at once all
// the same. A refusal of the session (the login, TLS, the connection, the
// sender) holds every mail, new reports' too, for 5 minutes. A permanent refusal (5xx, an unusable
// address) holds that mail and the later reports go on; the held mail is tried again after 5
// minutes, at the next start of a run and at a save of the mail settings. Recipients a server
// deferred (4xx) beside accepted ones get the same mail again, alone, at the same back-off; those
// it refused (5xx) are final. A mail refused for its size when the server has just told its limit
// is planned again at once, smaller than the refused one, without a box;
// other refusals are not tried again at once. Parts leave 2 % of the limit
// (at least 1 KiB) for what servers add before they check it. A report
// with one line too big for any mail is told once and kept until a run
// starts or the mail settings are saved.
//
// With a digest of N minutes (MailOptions::digestMinutes), reports go in
// rounds at most N minutes apart: a round takes every report stored when it
// opens, in as many mails as the size limit asks, and the reports stored
// after wait for the next round. A round opens at once when the last one is
// N minutes old or more, so the first report after a quiet spell goes at the
// next pass. The reports wait in the settings file as any pending report
// does; a program started anew opens its first round at once.
//
// Failures are told in the box that does not hold the run: a temporary
// failure once per outage (the same error at the same server tells nothing
// new until a mail has gone through again), a refusal or a partial delivery
// once per report.
class Outbox {
  public:
    Outbox();
    ~Outbox();
    Outbox(Outbox&&) noexcept;
    Outbox& operator=(Outbox&&) noexcept;

    // Stores a report; inside the caller's transaction.
    void Add(const QString& report);
    // After a pass: sends when the pass stored a report or a retry is due.
    void SendAfterPass(bool storedReport);
    // Whether a mail ended (sent or not) since the last call.
    bool TakeMailEnded();
    // When a run starts and when the mail settings are saved: at once, the
    // held mails included.
    void SendAllNow();
    // A mail is on its way; its outcome has not come back yet.
    bool InFlight() const { return inFlight_; }
    // Since when (local time) the mail in flight is on its way.
    std::optional<QDateTime> InFlightSince() const { return inFlightSince_; }
    // Runs for each mail a server took: its Message-ID's left part, its
    // number of report lines and the recipients it went to (empty: all).
    std::function<void(const QString&, qint64, const QStringList&)> onAccepted;
    // Why reports wait: the last mail's failure (number + " " + description)
    // until a mail goes through; empty when none failed.
    QString LastFailure() const { return lastFailure_; }
    // Takes in an outcome that came back during a transaction (a pass);
    // called once the transaction has ended, whether it was kept or not.
    void TakeHeldOutcome();
    // When the next retry is due (monotonic seconds); empty when none waits.
    std::optional<double> NextRetryAt() const;
    // When the reports waiting may go next (monotonic seconds): the next
    // retry, or with a digest the next round; empty when neither waits. The
    // pass that falls due after it sends; a pass that stores a report may
    // send sooner.
    std::optional<double> NextTryAt() const;
    // The reports stored and not yet taken by a server. Throws NumberedError
    // when the settings file cannot be read.
    int PendingReports() const;

  private:
    struct PlannedMail;
    struct Wait {
        double until = 0;  // on the monotonic clock
        int tries = 0;
    };
    void Send();
    qint64 SizeLimit() const;
    std::vector<PlannedMail> Plan();
    qint64 DigestRound(const std::vector<OutboxRow>& rows, const std::set<qint64>& taken);
    static void AppendParts(std::vector<PlannedMail>& mails, const OutboxRow& row,
                            const MailMeasure& measure, qint64 limit);
    bool Record(PlannedMail& mail);
    static QString TextOf(const PlannedMail& mail);
    static QString MessageIdOf(const PlannedMail& mail);
    void Start(const PlannedMail& mail);
    void TakeOutcome(const PlannedMail& mail, const SendOutcome& outcome);
    void Ended(const PlannedMail& mail, const SendOutcome& outcome);
    bool Delivered(const PlannedMail& mail, const SendOutcome& outcome);
    void Failed(const PlannedMail& mail, const SendOutcome& outcome);
    void Forget(const PlannedMail& mail);
    bool ForgetTaken();
    void Drop(const PlannedMail& mail);
    void TellOncePerReport(const PlannedMail& mail, const SendOutcome& outcome);
    void TellOncePerOutage(const SendOutcome& outcome);
    void WaitBeforeRetry(const PlannedMail& mail);
    void BackOff();

    std::shared_ptr<int> alive_;  // outcomes of an outbox that was replaced are dropped
    bool inFlight_ = false;
    std::optional<QDateTime> inFlightSince_;
    QString lastFailure_;
    bool failureShown_ = false;  // a failure box was shown since the last mail went through
    std::unique_ptr<std::pair<PlannedMail, SendOutcome>> held_;  // see TakeHeldOutcome
    std::vector<PlannedMail> taken_;  // taken by a server, not yet forgotten in the file
    std::set<qint64> announced_;      // reports whose box was shown
    std::set<std::pair<QString, int>> toldOutages_;  // server and error number
    std::map<qint64, Wait> waits_;                   // attempted mails held or deferred, by id
    int failures_ = 0;                               // temporary failures in a row
    double retryAt_ = 0;                             // on the monotonic clock
    bool sessionRefused_ = false;  // retryAt_ holds a refused login, TLS, connection or sender
    std::optional<double> roundOpened_;       // the digest's last round, monotonic
    qint64 roundLastReport_ = 0;              // the newest report it takes
    bool mailEnded_ = false;                  // since TakeMailEnded
    std::map<QString, qint64> refusedSizes_;  // by server: smallest mail refused for size
};
