#include "mail/mail_options_check.h"

#include "mail/header_encoding.h"

// The match is exact: "TLS" or an empty word gives nothing.
std::optional<SmtpSecurity> SecurityOf(const QString& stored) {
    if (stored == kSecurityNone) {
        return SmtpSecurity::kNone;
    }
    if (stored == kSecurityStartTls) {
        return SmtpSecurity::kStartTls;
    }
    if (stored == kSecurityTls) {
        return SmtpSecurity::kTls;
    }
    return std::nullopt;
}

QString SecurityName(const QString& stored) {
    const std::optional<SmtpSecurity> security = SecurityOf(stored);
    if (!security) {
        return stored;
    }
    switch (*security) {
        case SmtpSecurity::kNone:
            return QStringLiteral("なし");
        case SmtpSecurity::kStartTls:
            return QStringLiteral("STARTTLS");
        case SmtpSecurity::kTls:
            return QStringLiteral("SSL/TLS");
    }
    return stored;
}

std::optional<QByteArray> ParseFingerprint(const QString& text) {
    QByteArray hex;
    for (const QChar c : text) {
        if (c == u':' || c == u' ') {
            continue;
        }
        const bool digit =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        // Refused here because QByteArray::fromHex skips characters it does not know instead of
        // failing.
        if (!digit) {
            return std::nullopt;
        }
        hex += static_cast<char>(c.unicode());
    }
    // 64 digits make the 32 bytes of a SHA-256 digest; separators are not counted.
    if (hex.size() != 64) {
        return std::nullopt;
    }
    return QByteArray::fromHex(hex);
}

// ParseFingerprint reads this form back to the same bytes.
QString FingerprintText(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

std::optional<QString> MailOptionsProblem(const MailOptions& options) {
    if (options.port < 1 || options.port > 65535) {
        return QStringLiteral("ポート番号は 1 から 65535 までの数で指定してください。");
    }
    const std::optional<SmtpSecurity> security = SecurityOf(options.security);
    if (!security) {
        return QStringLiteral("暗号化の方式「%1」は使えません（none、starttls、tls のどれか）。")
            .arg(options.security);
    }
    if (!options.fingerprint.isEmpty()) {
        if (!ParseFingerprint(options.fingerprint)) {
            return QStringLiteral(
                "証明書の SHA-256 フィンガープリントは 16 進数 64 桁"
                "（例 AB:CD:…）で指定してください。");
        }
        // The security word was checked above, so it holds a value here. CheckedEndpoint refuses
        // the same combination when the mail is composed.
        if (*security == SmtpSecurity::kNone) {
            return QStringLiteral(
                "証明書のフィンガープリントは STARTTLS か SSL/TLS を選んだときに"
                "だけ使えます。");
        }
    }
    if (HasControlCharacter(options.user)) {
        return QStringLiteral("ユーザー名に改行などの制御文字が含まれています。");
    }
    // An empty user name means no login, so an unencrypted connection without one passes.
    if (!options.user.isEmpty() && *security == SmtpSecurity::kNone && !options.plainLogin) {
        return QStringLiteral(
            "ログインするには STARTTLS か SSL/TLS を選んでください。"
            "暗号化しない接続でログインするには「暗号化なしのログインを許可する」"
            "を選んでください（パスワードが読み取られるおそれがあります）。");
    }
    return std::nullopt;
}
