#pragma once

#include "core/settings_database.h"

#include <QString>

#include <optional>

// The SMTP password of a process without a desktop (no secret store): the
// systemd credential "smtp-password" when the service was given one, else the
// user-only file in `settingsFolder` when the options say one is used, else
// none. Throws NumberedError (70) for a password file others may read.
std::optional<QString> ServicePassword(const MailOptions& options, const QString& settingsFolder);
