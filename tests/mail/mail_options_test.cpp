#include "mail/mail_charset.h"
#include "mail/mail_options_check.h"

#include <gtest/gtest.h>

namespace {

// Which texts both kinds of shift-jis reader show exactly as written: strict
// Shift_JIS (glibc's SHIFT_JIS, as mutt, neomutt and s-nail use for the
// label) and CP932 (WHATWG: browsers, Thunderbird, web mail, Python's cp932).
TEST(MailCharset, ShiftJisCarriesOnlyWhatEveryReaderReadsBackTheSame) {
    struct Case {
        const char* text;
        bool fits;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII /data/a.txt", true},
        {"追加：/監視/会議資料ｱｲｳー.txt", true},  // JIS X 0208 and half-width kana
        {"価格¥100の報告", false},                // 0x5C: CP932 readers show "\"
        {"〜.txt", false},                        // 0x8160: CP932 readers show "～"
        {"①", false},                             // NEC special characters
        {"髙", false},                            // IBM extensions
        {"﨑", false},
        {"～", false},  // FULLWIDTH TILDE: JIS has WAVE DASH there
        {"－", false},
        {"∥", false},
        {"￢", false},
        {"C:\\path", false},  // glibc reads 0x5C as ¥
        {"~/file", false},    // and 0x7E as ‾
        {"😀", false},         // beyond CP932 too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FitsStrictShiftJis(QString::fromUtf8(c.text)), c.fits);
        EXPECT_EQ(DefaultCharsetFor(QString::fromUtf8(c.text)), c.fits ? "shift-jis" : "utf-8");
    }
}

TEST(MailOptionsCheck, FingerprintsAreTakenAsPeopleCopyThem) {
    // 32 bytes, hence 64 hex digits, or 95 characters with the 31 colons between the bytes.
    const QByteArray digest =
        QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QString colons = QStringLiteral(
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(ParseFingerprint(colons), digest);
    // Lower case without colons must give the same bytes; writing, checked next, has one form
    // only, upper case with colons.
    EXPECT_EQ(ParseFingerprint(colons.toLower().remove(':')), digest);
    EXPECT_EQ(FingerprintText(digest), colons);
    // "zz" replaces the first two digits, so the length stays right and only the digits are wrong.
    // The last entry is one byte too long.
    for (const QString& bad : QStringList{"", "00:11", "zz" + colons.mid(2), colons + ":00"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(ParseFingerprint(bad));
    }
}

TEST(MailOptionsCheck, UnusableOrUnsafeCombinationsAreNamed) {
    // A well-formed fingerprint of 64 digits, so that the rows using it test the combination and
    // not the format.
    const QString fingerprint = QString(64, u'a');
    struct Case {
        const char* name;
        MailOptions options;
        const char* says;  // empty: usable
    };
    // The values stand for port, security, user, fingerprint, plainLogin and passwordFile, in that
    // order. The port's type holds more than 16 bits, so 65536 reaches the check instead of
    // wrapping to 0.
    const Case cases[] = {
        {"defaults", MailOptions{}, ""},
        {"submission with a login", {587, "starttls", "user", "", false, false}, ""},
        {"implicit TLS with a fingerprint", {465, "tls", "user", fingerprint, false, false}, ""},
        {"login in the clear, allowed", {25, "none", "user", "", true, false}, ""},
        {"port 0", {0, "none", "", "", false, false}, "ポート番号"},
        {"port 65536", {65536, "none", "", "", false, false}, "ポート番号"},
        {"unknown security", {25, "ssl", "", "", false, false}, "暗号化の方式"},
        {"bad fingerprint", {587, "starttls", "", "12:34", false, false}, "16 進数 64 桁"},
        {"fingerprint without TLS", {25, "none", "", fingerprint, false, false}, "STARTTLS か"},
        {"user with a line break", {587, "starttls", "a\nb", "", false, false}, "制御文字"},
        {"login in the clear, not allowed",
         {25, "none", "user", "", false, false},
         "暗号化なしのログインを許可する"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> problem = MailOptionsProblem(c.options);
        if (*c.says == '\0') {
            EXPECT_FALSE(problem) << problem.value_or(QString()).toStdString();
        } else {
            // Must be fatal, because the next line dereferences the optional.
            ASSERT_TRUE(problem);
            EXPECT_TRUE(problem->contains(QString::fromUtf8(c.says))) << problem->toStdString();
        }
    }
}

}  // namespace
