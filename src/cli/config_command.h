#pragma once

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <functional>

class QTextStream;

// `tessaline config ...` on the settings file of ThePlatform().settingsFolder
// (a CliPlatform installed), made from the template when it is missing:
//   show
//   folder add PATH [--subfolders]    folder remove PATH
//   filter all                        filter ext EXT...
//   exclude add PATTERN...|--temporary   exclude remove PATTERN...   exclude list
//   mail --server HOST --from ADDR --to LIST [--subject TEXT] [--body TEXT]
//        [--port N] [--security none|starttls|tls] [--fingerprint SHA256]
//        [--user NAME] [--password-stdin] [--plain-login] [--digest MINUTES]
//   mail --digest MINUTES              (only how often reports are mailed)
//   mail test
// `words` are the words after "config". Every input is checked before the
// file is touched, as the windows check it; each change is one transaction.
// Options of `mail` left out keep their stored values. The password is read
// from `readPassword` (standard input) only, never echoed, and kept in the
// user-only password file. Returns the exit status: 0 done, 2 bad input (one
// Japanese line on `err`, nothing stored), 1 any other failure.
// `notUtf8` holds the words whose bytes were not UTF-8, each as the text
// FileNameText gives them: a folder takes that text (its bytes exactly),
// any other text is refused.
int RunConfigCommand(const QStringList& words, QTextStream& out, QTextStream& err,
                     const std::function<QByteArray()>& readPassword,
                     const QSet<QString>& notUtf8 = {});

// What `config --help` prints: the usage line that bad input shows too.
QString ConfigUsage();

// The text of the test mail, as the mail settings window sends it.
inline const QString kTestMailText =
    QStringLiteral("メール送信テスト。こちらのメールが受信できていればOKです。");
