#pragma once

#include "platform/mail_options.h"
#include "platform/tray_shell.h"

#include <QString>

#include <cstdint>
#include <memory>

class SettingsDatabase;

// Every long-lived variable of the program, one instance for the process.
// All start zeroed. The folder name table lives with the monitor (NameTable).
struct SharedState {
    std::unique_ptr<SettingsDatabase> gCn;  // the one connection, open for the process's life
    QString gConnStr;                       // the database file the connection opened

    int16_t gExtFlg = 0;  // 0 every file counts, 1 only names ending in gExt
    QString gExt;         // the filter's extension, trimmed

    int16_t gMailUnset = 0;  // 1 while the server or destination is missing
    QString gSmtp;
    QString gFrom;
    QString gTo;
    QString gSubject;
    QString gMessage;
    MailOptions gMailOptions;  // port, protection and login of t_mail_option
    QString gPassword;         // the login's password, from the secret store or the user-only file

    NotifyIconData gNid;     // the monitoring tray record
    NotifyIconData gNidMin;  // the minimise tray record

    SharedState();
    ~SharedState();
    SharedState& operator=(SharedState&&) noexcept;
};

SharedState& State();

// The warning of missing mail settings, shown by start-up (which then sets
// gMailUnset) and by a run that finds gMailUnset set, both titled "エラー".
inline const QString kMailUnsetWarning =
    QStringLiteral("メール設定がされていません！必ずメール設定を行ってください！");
inline const QString kErrorTitle = QStringLiteral("エラー");

// Puts every shared variable back to its initial value (tests).
void ResetSharedState();
