#include "mail/smtp_mail_sender.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <thread>

// Counts the threads still running, so the sender outlives their queued calls.
struct SmtpMailSender::Workers {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
};

SmtpMailSender::SmtpMailSender(SendMailOptions options)
    : options_(std::move(options)), workers_(std::make_shared<Workers>()) {}

SmtpMailSender::~SmtpMailSender() {
    std::unique_lock lock(workers_->mutex);
    workers_->finished.wait(lock, [this] { return workers_->running == 0; });
}

void SmtpMailSender::Start(const OutgoingMail& mail, Done done) {
    ++inFlight_;
    {
        const std::lock_guard lock(workers_->mutex);
        ++workers_->running;
    }
    // Handed back on the sender's own thread, where the sizes are kept.
    auto handBack = [this, server = mail.server,
                     done = std::move(done)](const SendOutcome& outcome) {
        --inFlight_;
        if (outcome.announcedSize) {
            announcedSizes_.insert(server, *outcome.announcedSize);
        }
        done(outcome);
    };
    std::thread([workers = workers_, context = &context_, mail, options = options_,
                 handBack = std::move(handBack)]() mutable {
        const SendOutcome outcome = SendMail(mail, options);
        const std::lock_guard lock(workers->mutex);
        // The destructor waits for this thread, so the context still lives.
        QMetaObject::invokeMethod(
            context, [handBack = std::move(handBack), outcome] { handBack(outcome); },
            Qt::QueuedConnection);
        --workers->running;
        workers->finished.notify_all();
    }).detach();
}

qint64 SmtpMailSender::AnnouncedSizeLimit(const QString& server) const {
    return announcedSizes_.value(server, 0);
}
