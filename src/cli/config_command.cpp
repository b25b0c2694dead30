/*
 * Changes, prints and tries out the settings of the monitor from the words typed after "config".
 * RunConfigCommand hands the words to Dispatch, which picks one function per command; that
 * function checks its input, opens the settings file with OpenSettingsFile and then works on the
 * database in State().gCn, so gCn must not be used before that call. Bad input leaves any depth as
 * a BadInput thrown by Refuse, and RunConfigCommand turns it, like a NumberedError, into a line on
 * `err` and an exit status. Results go through Say, so that stored or typed text is made
 * presentable before it is printed.
 */
#include "cli/config_command.h"

#include "cli/cli_arguments.h"
#include "cli/cli_platform.h"
#include "core/mail_password.h"
#include "core/numbered_error.h"
#include "core/password_file.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "mail/header_encoding.h"
#include "mail/mail_address.h"
#include "mail/mail_options_check.h"
#include "mail/send_notification.h"
#include "monitor/file_filter.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTextStream>

#include <optional>

namespace {

// Bad input: the line to show; nothing has been stored.
struct BadInput {
    // Without the "tessaline config: " in front, which RunConfigCommand adds when it catches this.
    QString line;
};

QString Quoted(const QString& text) {
    return QStringLiteral("「") + text + QStringLiteral("」");
}

const QString kUsage = QStringLiteral(
    "使い方: tessaline config show | folder add PATH [--subfolders] | folder remove PATH"
    " | filter all | filter ext EXT... | exclude add|remove PATTERN... | exclude add --temporary"
    " | exclude list | mail --server HOST --from ADDR --to LIST [--subject TEXT]"
    " [--body TEXT] [--port N] [--security none|starttls|tls] [--fingerprint SHA256]"
    " [--user NAME] [--password-stdin] [--plain-login] [--digest MINUTES] | mail --digest MINUTES"
    " | mail test"
    "（mail は送信設定の全体を設定します。省いた --port、--security、--fingerprint、--user、"
    "--plain-login は既定（25、none、なし、ログインなし、平文ログイン不可）に戻り、"
    "省いた --subject と --body は保存済みの値のままです。）");

// Being noreturn lets functions such as SetFilter and Dispatch end in a call to this with no
// return value after it. Call it before a transaction is committed: the caller is told that
// nothing was stored.
[[noreturn]] void Refuse(const QString& line) {
    throw BadInput{line};
}

// The words of this command whose bytes were not UTF-8 (see RunConfigCommand).
const QSet<QString>* sNotUtf8 = nullptr;

// Compares whole words by their text, so it must be asked about a word as it was typed. A trimmed,
// lowered or joined copy may no longer equal the entry in the set and would pass unnoticed.
// Outside a run the pointer is null and no word counts as bad.
bool WasNotUtf8(const QString& word) {
    return sNotUtf8 != nullptr && sNotUtf8->contains(word);
}

// A text that is not UTF-8 would be stored with U+FFFD in its place.
void RefuseNotUtf8(const QString& what, const QString& text) {
    if (WasNotUtf8(text)) {
        Refuse(what +
               QStringLiteral("に UTF-8 ではない文字が含まれています。入力し直して下さい。"));
    }
}

// For texts of one line. It needs the untrimmed word, since the UTF-8 check looks that word up in
// the set.
void RefuseControlCharacters(const QString& what, const QString& text) {
    RefuseNotUtf8(what, text);
    if (HasControlCharacter(text)) {
        Refuse(what + QStringLiteral("に改行などの制御文字が含まれています。入力し直して下さい。"));
    }
}

// A body keeps its tabs and line breaks; any other control character would
// reach the mail as it is.
void RefuseBodyControlCharacters(const QString& text) {
    // What is refused is 0x00 to 0x1F except tab, LF and CR, and 0x7F to 0x9F: an escape (0x1B) or
    // U+0085 stops the command, while a tab (0x09) passes. Going by UTF-16 units is enough,
    // because both halves of a surrogate pair lie far above 0x9F.
    RefuseNotUtf8(QStringLiteral("本文"), text);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u != u'\t' && u != u'\n' && u != u'\r' && (u < 0x20 || (u >= 0x7F && u <= 0x9F))) {
            Refuse(QStringLiteral("本文に制御文字が含まれています。入力し直して下さい。"));
        }
    }
}

// A command refused for what is stored in the file makes no file either.
bool SettingsFileExists() {
    // OpenSettingsFile would make a missing file, so remove and mail test ask here first. A folder
    // of the same name does not count as the file.
    return QFileInfo(ThePlatform().settingsFolder + kPathSeparator + kDatabaseFileName).isFile();
}

// The folder exactly as named: a name that was not UTF-8 stands as its text.
bool IsFolder(const QString& folder) {
    // GetFolder reports a path it cannot take by throwing; its result is not needed here, so the
    // throw is the whole answer. Other exceptions pass through to the caller.
    try {
        GetFolder(folder);
        return true;
    } catch (const NumberedError&) {
        return false;
    }
}

// The count includes the command's own words: "folder remove PATH" is 3, "mail test" is 2. After
// it returns, indexes below `count` can be used without a further check.
void ExpectWords(const QStringList& words, qsizetype count) {
    if (words.size() != count) {
        Refuse(kUsage);
    }
}

// Names, server replies and stored texts may hold what a terminal obeys.
void Say(QTextStream& out, const QString& line) {
    // The flush puts the line out at once, which keeps lines on `out` and `err` in order when both
    // go to the same terminal.
    out << ShownText(line) << '\n';
    out.flush();
}

// --- folder ---------------------------------------------------------------

// In the system's own separators, as the folder chooser gives it: the
// reports join folder and name with them.
QString AbsoluteFolder(const QString& path) {
    // A relative path is taken from the current folder, and cleanPath works on the text alone: in
    // /home/u, "a/../docs/" becomes "/home/u/docs". Symbolic links are not resolved, so one folder
    // reached by two paths gives two different texts.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

int AddFolder(const QStringList& words, QTextStream& out) {
    bool subfolders = false;
    QStringList rest = words;
    // removeAll takes the flag out wherever it stands, so "folder add --subfolders PATH" and
    // "folder add PATH --subfolders" both leave three words with the path last. A folder really
    // named "--subfolders" has to be typed as "./--subfolders".
    if (rest.removeAll(QStringLiteral("--subfolders")) > 0) {
        subfolders = true;
    }
    ExpectWords(rest, 3);
    const QString given = rest[2];
    // Bytes that are not UTF-8 stand as escapes (the text of their bytes).
    if (!WasNotUtf8(given)) {
        RefuseControlCharacters(QStringLiteral("フォルダ"), given);
    }
    // Trimming serves this test alone; the path is used below as typed, because a folder's name
    // may begin or end with a space.
    if (TrimSpaces(given).isEmpty()) {
        Refuse(QStringLiteral("フォルダを指定してください。"));
    }
    const QString folder = AbsoluteFolder(given);
    // Tested before the settings file is opened, so a mistyped path does not create one.
    if (!IsFolder(folder)) {
        Refuse(Quoted(given) + QStringLiteral("はフォルダではありません。"));
    }
    OpenSettingsFile();
    // True means the folder is new to the list. False means it was monitored already and has only
    // had its baseline taken again, hence the two messages.
    const bool added = AddFolderWithBaseline(folder, folder, subfolders);
    Say(out, Quoted(folder) +
                 (added ? QStringLiteral("を監視フォルダに追加しました。")
                        : QStringLiteral("の基準を取り直しました（監視中のフォルダです）。")));
    return kCliOk;
}

int RemoveFolder(const QStringList& words, QTextStream& out) {
    ExpectWords(words, 3);
    const QString given = words[2];
    if (!WasNotUtf8(given)) {
        RefuseControlCharacters(QStringLiteral("フォルダ"), given);
    }
    if (!SettingsFileExists()) {
        Refuse(Quoted(given) + QStringLiteral("は監視フォルダではありません。"));
    }
    OpenSettingsFile();
    SettingsDatabase& db = *State().gCn;
    // The name is tried first as stored text and only then as a path from the current folder.
    // There is no test that the folder still exists, so one that has been deleted from the disk
    // can be taken off the list too.
    QString folder = TrimSpaces(given);
    if (!db.HasFolder(folder)) {
        folder = AbsoluteFolder(given);
    }
    if (folder.isEmpty() || !db.HasFolder(folder)) {
        Refuse(Quoted(given) + QStringLiteral("は監視フォルダではありません。"));
    }
    db.RemoveFolder(folder);
    Say(out, Quoted(folder) + QStringLiteral("を監視から外しました。"));
    return kCliOk;
}

// --- filter ---------------------------------------------------------------

void StoreFilter(int16_t extflg, const QString& ext) {
    // The old row is deleted and the new one added in one transaction. A failure between the two
    // would otherwise leave no filter row, which ShowSettings reports as all files.
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    db.DeleteFilter();
    db.AddFilter(extflg, ext);
    transaction.Commit();
}

int SetFilter(const QStringList& words, QTextStream& out) {
    // The exact count makes "filter all" followed by further words fall through to the usage line.
    if (words.size() == 2 && words[1] == QLatin1String("all")) {
        OpenSettingsFile();
        // The typed extension stays, as the window keeps its text box.
        const QString ext = State().gCn->ReadFilter().value_or(FilterRow{}).ext;
        // Flag 0 means all files and 1 means the endings in `ext`, the same reading ShowSettings
        // uses.
        StoreFilter(0, ext);
        Say(out, QStringLiteral("すべてのファイルを対象にしました。"));
        return kCliOk;
    }
    if (words.size() >= 3 && words[1] == QLatin1String("ext")) {
        // Several endings are stored as the text box takes them. The end of
        // each name is lowered before it is compared, so an ending in
        // capitals would never match.
        for (const QString& word : words.mid(2)) {
            // Done word by word before joining: the joined and lowered text is no longer one of
            // the words in the set, so the check at RefuseControlCharacters below could not find
            // it.
            RefuseNotUtf8(QStringLiteral("拡張子"), word);
        }
        // "filter ext .TXT .csv" is stored as ".txt;.csv".
        const QString ext = TrimSpaces(words.mid(2).join(u';')).toLower();
        RefuseControlCharacters(QStringLiteral("拡張子"), ext);
        // Asks for usable endings and not for empty text, since two blank words joined still give
        // ";".
        if (FilterEndings(ext).isEmpty()) {
            Refuse(QStringLiteral("拡張子を指定してください（すべてのファイルなら filter all）。"));
        }
        OpenSettingsFile();
        StoreFilter(1, ext);
        Say(out, Quoted(ext) + QStringLiteral("で終わる名前のファイルを対象にしました。"));
        return kCliOk;
    }
    Refuse(kUsage);
}

// --- exclude --------------------------------------------------------------

QStringList PatternsOf(const QStringList& words) {
    QStringList patterns;
    for (const QString& word : words.mid(2)) {
        // Only "add" expands this word; after "remove" it is taken as a pattern like any other.
        // Reading words[1] is in range here, because a word from mid(2) means there are at least
        // three.
        if (word == QLatin1String("--temporary") && words[1] == QLatin1String("add")) {
            patterns += TemporaryFilePatterns();
            continue;
        }
        RefuseControlCharacters(QStringLiteral("除外パターン"), word);
        const QString pattern = TrimSpaces(word);
        if (pattern.isEmpty()) {
            Refuse(QStringLiteral("除外パターンを指定してください。"));
        }
        patterns.append(pattern);
    }
    if (patterns.isEmpty()) {
        Refuse(kUsage);
    }
    // After the temporary patterns are in, so that one typed by hand as well is stored and
    // reported once.
    patterns.removeDuplicates();
    return patterns;
}

int SetExclusions(const QStringList& words, QTextStream& out) {
    // value(1) gives an empty text when "exclude" stands alone, which matches no verb and ends at
    // the usage line.
    const QString verb = words.value(1);
    if (verb == QLatin1String("list") && words.size() == 2) {
        OpenSettingsFile();
        const QStringList patterns = State().gCn->ReadExcludePatterns();
        if (patterns.isEmpty()) {
            Say(out, QStringLiteral("（なし）"));
        }
        for (const QString& pattern : patterns) {
            Say(out, pattern);
        }
        return kCliOk;
    }
    if (verb != QLatin1String("add") && verb != QLatin1String("remove")) {
        // Also reached by "exclude list" with extra words, as the branch above wants exactly two.
        Refuse(kUsage);
    }
    const QStringList patterns = PatternsOf(words);
    OpenSettingsFile();
    SettingsDatabase& db = *State().gCn;
    // Read before the changes and kept: it decides whether a pattern may be removed, and after the
    // commit it tells a newly added pattern from one that was registered already.
    const QStringList stored = db.ReadExcludePatterns();
    if (verb == QLatin1String("remove")) {
        // All patterns are looked up before the first is removed, so one wrong name among several
        // leaves the whole list as it was.
        for (const QString& pattern : patterns) {
            if (!stored.contains(pattern)) {
                Refuse(Quoted(pattern) + QStringLiteral("は除外パターンではありません。"));
            }
        }
    }
    Transaction transaction(db);
    for (const QString& pattern : patterns) {
        if (verb == QLatin1String("remove")) {
            db.RemoveExcludePattern(pattern);
        } else {
            db.AddExcludePattern(pattern);
        }
    }
    transaction.Commit();
    // Reported only after the commit, so no line announces a change that then failed to be stored.
    for (const QString& pattern : patterns) {
        if (verb == QLatin1String("remove")) {
            Say(out, Quoted(pattern) + QStringLiteral("を除外パターンから外しました。"));
        } else {
            Say(out, Quoted(pattern) + (stored.contains(pattern)
                                            ? QStringLiteral("は除外パターンに登録済みです。")
                                            : QStringLiteral("を除外パターンに追加しました。")));
        }
    }
    return kCliOk;
}

// --- mail -----------------------------------------------------------------

struct MailArguments {
    // Left out and given empty are different things: without --subject the stored subject stays,
    // while --subject "" replaces it with an empty one.
    std::optional<QString> server, from, to, subject, body, user, security, fingerprint;
    std::optional<int> port;
    std::optional<int> digest;
    bool passwordFromInput = false;
    bool plainLogin = false;
};

MailArguments ParseMailArguments(const QStringList& words) {
    MailArguments parsed;
    const struct {
        const char* name;
        std::optional<QString> MailArguments::*field;
    } texts[] = {{"--server", &MailArguments::server},
                 {"--from", &MailArguments::from},
                 {"--to", &MailArguments::to},
                 {"--subject", &MailArguments::subject},
                 {"--body", &MailArguments::body},
                 {"--user", &MailArguments::user},
                 {"--security", &MailArguments::security},
                 {"--fingerprint", &MailArguments::fingerprint}};
    // Starts at 1 to skip "mail" itself. An option given twice keeps its last value.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == QLatin1String("--password-stdin")) {
            parsed.passwordFromInput = true;
            continue;
        }
        if (word == QLatin1String("--plain-login")) {
            parsed.plainLogin = true;
            continue;
        }
        // Has its own message, apart from unknown options, so that the user learns the way that is
        // accepted.
        if (word == QLatin1String("--password")) {
            Refuse(
                QStringLiteral("パスワードはコマンドラインでは受け付けません。"
                               "--password-stdin で標準入力から渡してください。"));
        }
        // For "mail --server" the size is 2 and i is 1, so 2 < 2 is false and the missing value is
        // refused instead of read past the end.
        const bool takesValue = i + 1 < words.size();
        bool known = false;
        for (const auto& [name, field] : texts) {
            if (word == QLatin1String(name)) {
                if (!takesValue) {
                    Refuse(Quoted(word) + QStringLiteral("には値を指定してください。"));
                }
                // The next word is the value whatever it looks like: "--subject --port" sets the
                // subject to "--port". `word` still refers to the option after i has moved on, so
                // the rest of the table is compared with the right text.
                parsed.*field = words[++i];
                known = true;
            }
        }
        if (known) {
            continue;
        }
        if (word == QLatin1String("--digest")) {
            bool number = false;
            // A missing value leaves `number` false, as does text that is not a whole number or
            // does not fit an int, so one test covers them all. 0 is allowed and means a mail for
            // each change found.
            const int minutes = takesValue ? words[i + 1].toInt(&number) : -1;
            if (!number || minutes < 0 || minutes > kLongestDigestMinutes) {
                Refuse(QStringLiteral("「--digest」には 0 から %1 までの分数を指定してください。")
                           .arg(kLongestDigestMinutes));
            }
            parsed.digest = minutes;
            ++i;
            continue;
        }
        if (word == QLatin1String("--port")) {
            bool number = false;
            const int port = takesValue ? words[i + 1].toInt(&number) : 0;
            if (!number || port < 1 || port > 65535) {
                Refuse(
                    QStringLiteral("「--port」には 1 から 65535 までの番号を指定してください。"));
            }
            parsed.port = port;
            ++i;
            continue;
        }
        Refuse(Quoted(word) + QStringLiteral("は不明な指定です。") + kUsage);
    }
    return parsed;
}

void CheckAddresses(const MailSettings& settings) {
    // An empty sender is let through: CheckedMail insists that --from is given, not that it holds
    // something. Otherwise exactly one address is wanted, while the list of recipients may hold
    // several.
    if (!settings.from.isEmpty()) {
        const QList<MailAddress> from = ParseAddressList(settings.from);
        if (from.size() != 1 || !IsMailbox(from.first().address)) {
            Refuse(QStringLiteral("送信元アドレス") + Quoted(settings.from) +
                   QStringLiteral("はメールアドレスとして使えません。"));
        }
    }
    const QList<MailAddress> to = ParseAddressList(settings.to);
    // The text is known not to be blank by now, but it may still hold no address at all.
    if (to.isEmpty()) {
        Refuse(QStringLiteral("送信先アドレスを登録して下さい！"));
    }
    for (const MailAddress& entry : to) {
        if (!IsMailbox(entry.address)) {
            Refuse(QStringLiteral("送信先アドレス") + Quoted(entry.text) +
                   QStringLiteral("はメールアドレスとして使えません。"));
        }
    }
}

// The new settings and options, checked as the mail settings window checks
// its boxes; the file is read for the subject and body when left out.
std::pair<MailSettings, MailOptions> CheckedMail(const MailArguments& given) {
    if (!given.server || TrimSpaces(*given.server).isEmpty()) {
        Refuse(QStringLiteral("smtpサーバを登録して下さい！（--server）"));
    }
    if (!given.to || TrimSpaces(*given.to).isEmpty()) {
        Refuse(QStringLiteral("送信先アドレスを登録して下さい！（--to）"));
    }
    if (!given.from) {
        Refuse(QStringLiteral("送信元アドレスを指定してください。（--from）"));
    }
    // These checks take the words as typed; trimming comes later, when they are copied into
    // `settings`, because a trimmed text might no longer be found among the words that were not
    // UTF-8.
    RefuseControlCharacters(QStringLiteral("SMTPサーバ名"), *given.server);
    RefuseControlCharacters(QStringLiteral("送信元アドレス"), *given.from);
    RefuseControlCharacters(QStringLiteral("送信先アドレス"), *given.to);
    if (given.subject) {
        RefuseControlCharacters(QStringLiteral("件名"), *given.subject);
    }
    if (given.body) {
        RefuseBodyControlCharacters(*given.body);
    }
    if (given.user) {
        RefuseControlCharacters(QStringLiteral("ユーザー名"), *given.user);
    }
    // No control character check is needed for these two: below, one must equal a fixed word and
    // the other must parse as a fingerprint, so anything else is refused there.
    for (const std::optional<QString>* text : {&given.security, &given.fingerprint}) {
        if (*text) {
            RefuseNotUtf8(QStringLiteral("指定"), **text);
        }
    }
    if (given.security && *given.security != QLatin1String("none") &&
        *given.security != QLatin1String("starttls") && *given.security != QLatin1String("tls")) {
        Refuse(
            QStringLiteral("「--security」には none、starttls、tls のどれかを指定してください。"));
    }
    MailSettings settings;
    settings.smtp = TrimSpaces(*given.server);
    settings.from = TrimSpaces(*given.from);
    settings.to = TrimSpaces(*given.to);
    CheckAddresses(settings);

    // The sending options are the ones given, each left out at its default,
    // so that a login in the clear or a port is turned off again by leaving
    // it out; where the password lives is kept.
    MailOptions options;
    if (given.port) {
        options.port = *given.port;
    }
    if (given.security) {
        options.security = *given.security;
    }
    if (given.user) {
        options.user = TrimSpaces(*given.user);
    }
    if (given.fingerprint) {
        const std::optional<QByteArray> digest = ParseFingerprint(*given.fingerprint);
        // An empty --fingerprint is accepted and stands for none. A parsed one is stored as
        // FingerprintText writes it, so different ways of typing the same digest end up as one
        // text.
        if (!given.fingerprint->isEmpty() && !digest) {
            Refuse(QStringLiteral(
                "「--fingerprint」には SHA-256 の指紋（16 進 64 桁）を指定してください。"));
        }
        options.fingerprint = digest ? FingerprintText(*digest) : QString();
    }
    options.plainLogin = given.plainLogin;
    // The same checks as the options dialog: no login in the clear unless
    // asked for, no fingerprint without TLS.
    if (const std::optional<QString> problem = MailOptionsProblem(options)) {
        Refuse(*problem);
    }

    // Every check has passed: only now is the file made when it is missing.
    OpenSettingsFile();
    SettingsDatabase& db = *State().gCn;
    const MailSettings stored = db.ReadMailSettings().value_or(MailSettings{});
    // Subject and body alone among the mail texts fall back to what is stored, which is why they
    // wait until the file is open.
    settings.subject = given.subject ? TrimSpaces(*given.subject) : stored.subject;
    settings.message = given.body ? TrimSpaces(*given.body) : stored.message;
    const MailOptions storedOptions = db.ReadMailOptions();
    // Stays set when no new password is given, so changing the server or port does not lose the
    // one already kept.
    options.passwordFile = given.passwordFromInput || storedOptions.passwordFile;
    // How often reports are mailed is no sending option: kept unless given.
    options.digestMinutes = given.digest.value_or(storedOptions.digestMinutes);
    return {settings, options};
}

// One trailing line break is the end of the line typed or echoed in.
QString PasswordFrom(const QByteArray& input) {
    QByteArray bytes = input;
    // LF goes before CR so that "abc\r\n" becomes "abc". At most one of each is taken: "abc\n\n"
    // keeps a line break and is left to the control character check below.
    if (bytes.endsWith('\n')) {
        bytes.chop(1);
    }
    if (bytes.endsWith('\r')) {
        bytes.chop(1);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString password = decoder(bytes);
    if (decoder.hasError()) {
        // Stored with U+FFFD in its place, it would only fail the login later.
        Refuse(
            QStringLiteral("パスワードに UTF-8 ではない文字が含まれています。"
                           "UTF-8 で入力し直して下さい。"));
    }
    // Tested after the line end is gone, so pressing Enter alone counts as empty.
    if (password.isEmpty()) {
        Refuse(QStringLiteral("標準入力からパスワードを読めませんでした（空です）。"));
    }
    if (HasControlCharacter(password)) {
        Refuse(QStringLiteral("パスワードに改行などの制御文字が含まれています。"));
    }
    return password;
}

// `mail --digest N` alone: only the digest, the sending settings as stored.
int SetDigest(int minutes, QTextStream& out) {
    OpenSettingsFile();
    SettingsDatabase& db = *State().gCn;
    // The options are saved as a whole, so the stored ones are read first and a single field is
    // changed.
    MailOptions options = db.ReadMailOptions();
    options.digestMinutes = minutes;
    db.SaveMailOptions(options);
    Say(out, minutes == 0
                 ? QStringLiteral("変更を見つけるたびにメールを送ります。")
                 : QStringLiteral("変更を %1 分ごとにまとめてメールで送ります。").arg(minutes));
    return kCliOk;
}

int SetMail(const QStringList& words, QTextStream& out,
            const std::function<QByteArray()>& readPassword) {
    const MailArguments given = ParseMailArguments(words);
    // "mail", "--digest" and its number make exactly three words, so nothing else can have been
    // given. With more words the digest is stored along with a full set of mail settings, and
    // --server, --from and --to are then required.
    if (given.digest && words.size() == 3) {
        return SetDigest(*given.digest, out);
    }
    // Read and checked before CheckedMail opens the file, so an unusable password does not create
    // one. Without --password-stdin the reader is not called, and the command does not wait for
    // input.
    const std::optional<QString> password =
        given.passwordFromInput ? std::optional(PasswordFrom(readPassword())) : std::nullopt;
    const auto [settings, options] = CheckedMail(given);
    // Must come after CheckedMail, which opens the file that gCn works on.
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    db.SaveMailSettings(settings);
    db.SaveMailOptions(options);
    if (password) {
        // Inside the transaction: a password that cannot be kept stores nothing.
        WritePasswordFile(PasswordFilePath(ThePlatform().settingsFolder), *password);
    }
    transaction.Commit();
    Say(out, QStringLiteral("メール情報がセットされました。"));
    return kCliOk;
}

int SendTestMail(QTextStream& out, QTextStream& err) {
    if (!SettingsFileExists()) {
        Refuse(kMailUnsetWarning);
    }
    OpenSettingsFile();
    SharedState& state = State();
    const MailSettings stored = state.gCn->ReadMailSettings().value_or(MailSettings{});
    if (TrimSpaces(stored.smtp).isEmpty() || TrimSpaces(stored.to).isEmpty()) {
        Refuse(kMailUnsetWarning);
    }
    // NotificationMail is handed just the text of the mail, so the stored settings are put into
    // the shared state before it is called.
    state.gSmtp = stored.smtp;
    state.gFrom = stored.from;
    state.gTo = stored.to;
    state.gSubject = stored.subject;
    state.gMessage = stored.message;
    state.gMailOptions = state.gCn->ReadMailOptions();
    // No password to read is not an error here; the send goes ahead with an empty one.
    state.gPassword = ReadMailPassword(state.gMailOptions).value_or(QString());
    // The mail goes off this thread; its own time-outs bound the wait.
    std::optional<SendOutcome> outcome;
    ThePlatform().mailSender->Start(NotificationMail(kTestMailText),
                                    [&](const SendOutcome& ended) { outcome = ended; });
    // The callback writes to a local variable of this function, so the loop may not be left before
    // it has run. The wait ends from time to time merely to look at `outcome` again.
    while (!outcome) {
        ThePlatform().eventPump->WaitForEvents(1000);
    }
    if (!outcome->Accepted()) {
        Say(err, QStringLiteral("メールを送信できませんでした：") +
                     QString::number(outcome->number) + QLatin1Char(' ') + outcome->description);
        return kCliFailed;
    }
    // The mail counts as accepted, yet some recipients did not get it; the command still fails, so
    // that a script notices.
    if (outcome->kind == SendOutcome::Kind::kPartlyDelivered) {
        Say(err, QStringLiteral("一部の送信先に届きませんでした：") +
                     QString::number(outcome->number) + QLatin1Char(' ') + outcome->description);
        return kCliFailed;
    }
    Say(out, QStringLiteral("メールを送信しましたので、確認してください。"));
    if (outcome->inClearText) {
        Say(out, kSentInClearText);
    }
    return kCliOk;
}

// --- show -----------------------------------------------------------------

QString OrNone(const QString& text) {
    return text.isEmpty() ? QStringLiteral("（なし）") : text;
}

int ShowSettings(QTextStream& out) {
    OpenSettingsFile();
    SettingsDatabase& db = *State().gCn;
    Say(out, QStringLiteral("設定ファイル：") + State().gConnStr);
    Say(out, QStringLiteral("監視フォルダ："));
    // Fetched once as a set, and then looked up for each folder in the list.
    const QSet<QString> withSubfolders = db.ReadFoldersWithSubfolders();
    for (const QString& folder : db.ReadFoldersByPath()) {
        // Marked as the window's list marks it.
        Say(out, QStringLiteral("  ") + folder +
                     (withSubfolders.contains(folder) ? QStringLiteral(" （サブフォルダを含む）")
                                                      : QString()));
    }
    const std::optional<FilterRow> filter = db.ReadFilter();
    // A file with no filter row is shown like flag 0. An extension kept from earlier is not shown
    // while all files are watched.
    Say(out, QStringLiteral("対象ファイル：") +
                 (!filter || filter->extflg == 0
                      ? QStringLiteral("すべてのファイル")
                      : Quoted(filter->ext) + QStringLiteral("で終わる名前のファイル")));
    const QStringList patterns = db.ReadExcludePatterns();
    if (!patterns.isEmpty()) {
        Say(out, QStringLiteral("除外パターン：") + patterns.join(QLatin1Char(' ')));
    }
    const MailSettings mail = db.ReadMailSettings().value_or(MailSettings{});
    const MailOptions options = db.ReadMailOptions();
    Say(out, QStringLiteral("SMTPサーバ名：") + OrNone(mail.smtp));
    Say(out, QStringLiteral("ポート：") + QString::number(options.port));
    Say(out, QStringLiteral("暗号化：") + SecurityName(options.security));
    Say(out, QStringLiteral("証明書の指紋：") + OrNone(options.fingerprint));
    Say(out, QStringLiteral("ユーザー名：") + OrNone(options.user));
    if (options.plainLogin) {
        Say(out, QStringLiteral("暗号化なしのログイン：許可"));
    }
    if (options.digestMinutes > 0) {
        Say(out, QStringLiteral("まとめて送る間隔：%1 分").arg(options.digestMinutes));
    }
    // Tells whether a password is kept, never the password itself.
    Say(out, QStringLiteral("パスワード：") + (options.passwordFile
                                                   ? QStringLiteral("パスワードファイルに保存")
                                                   : QStringLiteral("（なし）")));
    Say(out, QStringLiteral("送信元アドレス：") + OrNone(mail.from));
    Say(out, QStringLiteral("送信先アドレス：") + OrNone(mail.to));
    Say(out, QStringLiteral("件名：") + OrNone(mail.subject));
    Say(out, QStringLiteral("本文：") +
                 (mail.message.isEmpty() ? QStringLiteral("（なし）") : QString()));
    if (!mail.message.isEmpty()) {
        // Split so that each line of the body is indented and goes through Say by itself: "a\nb"
        // is printed as two lines.
        for (const QString& line : mail.message.split(QLatin1Char('\n'))) {
            Say(out, QStringLiteral("  ") + line);
        }
    }
    return kCliOk;
}

int Dispatch(const QStringList& words, QTextStream& out, QTextStream& err,
             const std::function<QByteArray()>& readPassword) {
    // value() gives an empty text for a missing word, so an empty list of words ends at the usage
    // line instead of failing on an index.
    const QString verb = words.value(0);
    if (verb == QLatin1String("show") && words.size() == 1) {
        return ShowSettings(out);
    }
    if (verb == QLatin1String("folder") && words.value(1) == QLatin1String("add")) {
        return AddFolder(words, out);
    }
    if (verb == QLatin1String("folder") && words.value(1) == QLatin1String("remove")) {
        return RemoveFolder(words, out);
    }
    if (verb == QLatin1String("filter")) {
        return SetFilter(words, out);
    }
    if (verb == QLatin1String("exclude")) {
        return SetExclusions(words, out);
    }
    // Has to stand before the general mail branch, where "test" would be refused as an unknown
    // option.
    if (verb == QLatin1String("mail") && words.value(1) == QLatin1String("test")) {
        ExpectWords(words, 2);
        return SendTestMail(out, err);
    }
    if (verb == QLatin1String("mail")) {
        return SetMail(words, out, readPassword);
    }
    Refuse(kUsage);
}

}  // namespace

QString ConfigUsage() {
    return kUsage + QLatin1Char('\n');
}

int RunConfigCommand(const QStringList& words, QTextStream& out, QTextStream& err,
                     const std::function<QByteArray()>& readPassword,
                     const QSet<QString>& notUtf8) {
    sNotUtf8 = &notUtf8;
    // The set belongs to the caller and may be the temporary of the default argument, gone once
    // the call ends. The guard clears the pointer on every way out, exceptions included.
    const auto forget = qScopeGuard([] { sNotUtf8 = nullptr; });
    try {
        return Dispatch(words, out, err, readPassword);
    } catch (const BadInput& bad) {
        Say(err, QStringLiteral("tessaline config: ") + bad.line);
        return kCliBadInput;
    } catch (const NotASettingsFile&) {
        Say(err, QStringLiteral(
                     "設定ファイル「%1」は壊れているか、Tessaline の設定ファイルではありません。")
                     .arg(State().gConnStr));
        return kCliFailed;
    } catch (const NumberedError& error) {
        Say(err, error.Text());
        return kCliFailed;
    }
}
