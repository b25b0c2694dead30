#pragma once

#include "platform/mail_options.h"

#include <QString>

#include <optional>

// Where the SMTP password of options.user is kept, and reading it back: the
// user-only file when options.passwordFile, else the desktop's secret store
// (ThePlatform().secretStore); without a desktop (no secret store) the
// service's systemd credential, else the user-only file.

// The password; empty when there is no user or nothing is kept. Nothing
// when the secret store did not answer. Throws NumberedError (70) when the
// file cannot be read or others may read it.
std::optional<QString> ReadMailPassword(const MailOptions& options);

// Told at start-up when the secret store did not answer.
inline const QString kSecretStoreSilentAtStart = QStringLiteral(
    "パスワードを保管しているキーリング（Secret Service や KWallet）が応答しない"
    "ため、SMTP のログインのパスワードを読めませんでした。"
    "\rキーリングを開いてから Tessaline を起動し直すか、メール設定の「詳細設定…」"
    "でパスワードを入れ直してください。");

// Keeps `password` for options.user: in the secret store; where none
// answers, the user is asked (Yes/No) whether to keep it in the user-only
// file instead, never silently. Sets options.passwordFile to where it went
// and removes the copy the other place held. False when it was kept nowhere
// (the user said No): it then lives only in memory until the program ends.
// Throws NumberedError (70) when the file cannot be written.
bool KeepMailPassword(MailOptions& options, const QString& password);

// Removes the password from the secret store and the user-only file (no
// login any more).
void ForgetMailPassword(MailOptions& options);
