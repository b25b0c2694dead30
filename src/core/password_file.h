#pragma once

#include <QString>

#include <optional>

// The SMTP password outside the settings file, never inside it: a file only
// its owner may read (mode 0600) in the settings folder, which the desktop
// uses only where the user chose it because no secret store answers, and
// which the service and `tessaline config mail --password-stdin` use; and
// the service's systemd credential. The file holds the password's UTF-8
// bytes and nothing else.
inline const QString kPasswordFileName = QStringLiteral("smtp-password");

QString PasswordFilePath(const QString& settingsFolder);
// Empty when there is no such file. Throws NumberedError (70) when it cannot
// be read, or when others than its owner may read or write it.
std::optional<QString> ReadPasswordFile(const QString& path);
// Written whole or not at all (a temporary file renamed over it), mode 0600
// from its creation on. Throws NumberedError (70) when it cannot be written.
void WritePasswordFile(const QString& path, const QString& password);
void RemovePasswordFile(const QString& path);
// $CREDENTIALS_DIRECTORY/smtp-password, as systemd's LoadCredential= gives
// it to the service; empty when there is none.
std::optional<QString> ReadPasswordCredential();
