/*
 * A systemd credential wins over the password file, which is then not opened, whatever the options
 * say.
 */
#include "cli/service_password.h"

#include "core/password_file.h"

std::optional<QString> ServicePassword(const MailOptions& options, const QString& settingsFolder) {
    if (std::optional<QString> credential = ReadPasswordCredential()) {
        return credential;
    }
    if (!options.passwordFile) {
        return std::nullopt;
    }
    return ReadPasswordFile(PasswordFilePath(settingsFolder));
}
