#include "core/mail_password.h"

#include "core/password_file.h"
#include "platform/platform.h"

std::optional<QString> ReadMailPassword(const MailOptions& options) {
    if (options.user.isEmpty()) {
        return QString();
    }
    const QString file = PasswordFilePath(ThePlatform().settingsFolder);
    if (options.passwordFile) {
        return ReadPasswordFile(file).value_or(QString());
    }
    if (SecretStore* store = ThePlatform().secretStore) {
        const SecretStore::Answer answer = store->Read(kSmtpPasswordKey);
        if (answer.outcome == SecretStore::Outcome::kNoStore) {
            return std::nullopt;
        }
        return answer.secret;
    }
    if (const std::optional<QString> credential = ReadPasswordCredential()) {
        return credential;
    }
    return ReadPasswordFile(file).value_or(QString());
}
