/*
 * Each operation creates a QtKeychain job, lets one helper run it in a local event loop, and turns
 * the job's error into an Outcome. On a time-out a write or removal reports kNoStore, while a read
 * returns its Answer as default-constructed.
 */
#include "ui/keychain_secret_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("Tessaline");

// Runs the job and waits for it; false on the time-out (the job then ends
// on its own and deletes itself).
bool Finished(QKeychain::Job* job, int timeoutMilliseconds) {
    job->setAutoDelete(true);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMilliseconds, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(). Its quit() then comes before the loop runs and has no
    // effect, so exec() would wait out the whole time-out.
    if (!finished) {
        loop.exec();
    }
    if (!finished) {
        // The lambda holds references to locals of this call, so a late finish must not reach it.
        QObject::disconnect(job, nullptr, &loop, nullptr);
    }
    return finished;
}

SecretStore::Outcome OutcomeOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return SecretStore::Outcome::kDone;
        case QKeychain::EntryNotFound:
            return SecretStore::Outcome::kNotFound;
        // Denied access and other failures end here too, so a caller of Write or Remove cannot
        // tell them from a time-out.
        default:
            return SecretStore::Outcome::kNoStore;
    }
}

}  // namespace

SecretStore::Answer KeychainSecretStore::Read(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    job->setInsecureFallback(false);  // never a plain file behind the user's back
    Answer answer;
    if (!Finished(job, timeoutMilliseconds_)) {
        return answer;
    }
    answer.outcome = OutcomeOf(job->error());
    if (answer.outcome == Outcome::kDone) {
        answer.secret = job->textData();
    }
    return answer;
}

SecretStore::Outcome KeychainSecretStore::Write(const QString& key, const QString& secret) {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setTextData(secret);
    if (!Finished(job, timeoutMilliseconds_)) {
        return Outcome::kNoStore;
    }
    return OutcomeOf(job->error());
}

SecretStore::Outcome KeychainSecretStore::Remove(const QString& key) {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    job->setInsecureFallback(false);
    if (!Finished(job, timeoutMilliseconds_)) {
        return Outcome::kNoStore;
    }
    return OutcomeOf(job->error());
}
