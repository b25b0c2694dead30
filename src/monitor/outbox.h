#pragma once

#include <QString>

#include <set>
#include <vector>

class MailMeasure;
struct OutboxRow;

// Reports kept in the settings file until a server accepted their mail.
//
// A report is added inside the transaction of the pass that found it, so it
// is stored exactly when its baseline changes are. Sending takes the pending
// reports oldest first, as many in one mail as fit the size the server
// announced (10 MB when it announced none); a report too big for one mail
// goes in parts whose subjects end in " (k/n)". A mail's Message-ID is made
// from the stored reports it carries, so a mail sent again after a crash
// keeps its id. A row is deleted only once the server accepted its mail.
//
// A failure shows its box once per report; so does a mail the server took
// for only some of the recipients, which counts as delivered. A temporary failure stops the
// sending and backs off: the next pass, then doubling, at most 5 minutes. A
// permanent refusal (5xx, an unusable address) holds that mail's reports
// until the next start of a run or save of the mail settings, and the later
// reports go on. A mail refused for its size when the server has just told
// its limit is planned again at once to that limit, without a box.
class Outbox {
  public:
    // Stores a report; inside the caller's transaction.
    void Add(const QString& report);
    // After a pass: sends when the pass stored a report or the back-off ran out.
    void SendAfterPass(bool storedReport);
    // When a run starts and when the mail settings are saved: at once, the
    // held reports included.
    void SendAllNow();

  private:
    struct PlannedMail;
    enum class Delivery { kNext, kStop, kPlanAgain };
    void Send();
    std::vector<PlannedMail> Plan();
    static void AppendParts(std::vector<PlannedMail>& mails, const OutboxRow& row,
                            const MailMeasure& measure, qint64 limit);
    Delivery Deliver(const PlannedMail& mail);
    void Forget(const PlannedMail& mail);
    void ShowFailureOnce(const PlannedMail& mail, const QString& result);
    void BackOff();

    std::set<qint64> announced_;  // reports whose failure box was shown
    std::set<qint64> held_;       // reports a server refused for good
    int failures_ = 0;            // temporary failures in a row
    double retryAt_ = 0;          // on the monotonic clock
};

Outbox& TheOutbox();
// Forgets holds, shown failures and the back-off (tests).
void ResetOutbox();
