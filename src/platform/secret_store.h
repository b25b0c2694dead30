#pragma once

#include <QString>

// The desktop's secret store (Secret Service, KWallet): where the SMTP
// password is kept instead of the settings file.
class SecretStore {
  public:
    enum class Outcome {
        kDone,      // read, written or removed
        kNotFound,  // nothing kept under that key
        kNoStore,   // no store answered (none running, locked and not opened, time-out)
    };
    struct Answer {
        Outcome outcome = Outcome::kNoStore;
        QString secret;  // what Read found
    };

    virtual ~SecretStore() = default;
    // Each waits for the store's answer a few seconds at most; the caller's
    // events keep running meanwhile.
    virtual Answer Read(const QString& key) = 0;
    virtual Outcome Write(const QString& key, const QString& secret) = 0;
    virtual Outcome Remove(const QString& key) = 0;
};

// The key of the SMTP password in the store.
inline const QString kSmtpPasswordKey = QStringLiteral("smtp-password");
