/*
 * Decides which place the SMTP password is read from, and moves it between the secret store and
 * the password file. Keeping and forgetting record the place in options.passwordFile, which
 * reading consults first. They change only the object passed in, so the caller has to save the
 * options for the choice to last.
 */
#include "core/mail_password.h"

#include "core/password_file.h"
#include "platform/message_boxes.h"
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
        // Only kNoStore becomes "no answer"; any other outcome hands back whatever secret the
        // answer holds.
        if (answer.outcome == SecretStore::Outcome::kNoStore) {
            return std::nullopt;
        }
        return answer.secret;
    }
    // The credential comes before the file, so a password file is read only where no credential is
    // found.
    if (const std::optional<QString> credential = ReadPasswordCredential()) {
        return credential;
    }
    return ReadPasswordFile(file).value_or(QString());
}

namespace {

bool AskForPasswordFile(const QString& file) {
    const QString prompt =
        QStringLiteral(
            "パスワードを保管するキーリング（Secret Service や KWallet）が応答しません。") +
        u'\r' +
        QStringLiteral("パスワードを、あなただけが読めるファイル「%1」に保存しますか？").arg(file) +
        u'\r' +
        QStringLiteral(
            "「いいえ」を選ぶとパスワードはどこにも保存せず、Tessaline を終了するまでの"
            "間だけ使います。");
    // Anything but a Yes counts as a refusal to store the password.
    return MsgBox(prompt, MsgBoxStyle::kYesNoQuestionDefaultNo, QStringLiteral("メール設定")) ==
           MsgBoxResult::kYes;
}

}  // namespace

bool KeepMailPassword(MailOptions& options, const QString& password) {
    const QString file = PasswordFilePath(ThePlatform().settingsFolder);
    SecretStore* store = ThePlatform().secretStore;
    // The file is removed only after the store has confirmed the write, so a failed write does not
    // cost the older copy.
    if (store != nullptr &&
        store->Write(kSmtpPasswordKey, password) == SecretStore::Outcome::kDone) {
        options.passwordFile = false;
        RemovePasswordFile(file);
        return true;
    }
    // The question is asked only where a store exists but did not take the password. Without a
    // store the file is used straight away.
    if (store != nullptr && !AskForPasswordFile(file)) {
        // An older password must not stay behind in the file.
        RemovePasswordFile(file);
        options.passwordFile = false;
        return false;
    }
    // This may throw, so the flag is set only once the file is in place.
    WritePasswordFile(file, password);
    options.passwordFile = true;
    return true;
}

void ForgetMailPassword(MailOptions& options) {
    if (SecretStore* store = ThePlatform().secretStore) {
        store->Remove(kSmtpPasswordKey);
    }
    RemovePasswordFile(PasswordFilePath(ThePlatform().settingsFolder));
    options.passwordFile = false;
}
