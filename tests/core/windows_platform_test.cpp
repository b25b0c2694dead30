// What Windows gives the platform layer: the Credential Manager, the lock
// file held without sharing, the Run key, the settings folder of an
// installed copy, and the strict Shift_JIS table.

#include "core/autostart_entry.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "mail/mail_charset.h"
#include "platform/file_instance_lock.h"
#include "platform/system_credentials.h"
#include "platform/text_codec.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(WindowsPlatformTest, TheCredentialManagerKeepsReadsAndForgetsAPassword) {
    const QString key = QStringLiteral("test-%1").arg(GetCurrentProcessId());
    EXPECT_EQ(ReadSystemCredential(key).outcome, SecretStore::Outcome::kNotFound);
    ASSERT_EQ(WriteSystemCredential(key, "pässwörd 日本"), SecretStore::Outcome::kDone);
    const SecretStore::Answer read = ReadSystemCredential(key);
    EXPECT_EQ(read.outcome, SecretStore::Outcome::kDone);
    EXPECT_EQ(read.secret, "pässwörd 日本");
    ASSERT_EQ(WriteSystemCredential(key, "second"), SecretStore::Outcome::kDone);
    EXPECT_EQ(ReadSystemCredential(key).secret, "second");
    EXPECT_EQ(RemoveSystemCredential(key), SecretStore::Outcome::kDone);
    EXPECT_EQ(ReadSystemCredential(key).outcome, SecretStore::Outcome::kNotFound);
    EXPECT_EQ(RemoveSystemCredential(key), SecretStore::Outcome::kNotFound);
}

TEST(WindowsPlatformTest, TheLockFileRefusesASecondHolderUntilReleasedAndGoesWithIt) {
    TempFolder temp;
    const QString path = QDir::toNativeSeparators(temp.Sub("Tessaline.lock"));
    FileInstanceLock first(path);
    FileInstanceLock second(path);
    EXPECT_FALSE(second.HeldElsewhere());
    ASSERT_TRUE(first.TryLock());
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_FALSE(second.TryLock());
    first.Release();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(second.HeldElsewhere());
    EXPECT_TRUE(second.TryLock());
}

TEST(WindowsPlatformTest, AutostartWritesAndRemovesTheRunKeysValue) {
    const QString entry = AutostartEntryPath();
    EXPECT_EQ(entry,
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Tessaline");
    const QString command = AutostartCommand(Installation::kInstalled, "C:/Program/Tessaline.exe");
    EXPECT_EQ(command, "C:\\Program\\Tessaline.exe");
    ASSERT_TRUE(AddAutostartEntry(entry, command).done);
    wchar_t value[512] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"Tessaline", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(QString::fromWCharArray(value), "\"C:\\Program\\Tessaline.exe\" --start");
    EXPECT_TRUE(RemoveAutostartEntry(entry).done);
    size = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"Tessaline", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveAutostartEntry(entry).done);  // already gone: no failure
}

TEST(WindowsPlatformTest, AnInstalledCopyKeepsItsSettingsInLocalAppData) {
    const QString local = QDir::toNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    ASSERT_FALSE(local.isEmpty());
    EXPECT_EQ(SettingsFolder(Installation::kInstalled, "C:/Program/Tessaline"),
              local + "\\Tessaline");
    EXPECT_EQ(SettingsFolder(Installation::kPortable, "C:/Program/Tessaline"),
              "C:/Program/Tessaline");
}

// A user named in Japanese has a Japanese %LOCALAPPDATA%: SQLite is given
// the path as UTF-8, not in the ANSI code page.
TEST(WindowsPlatformTest, ASettingsFileUnderAJapaneseFolderOpensAndKeepsItsRows) {
    TempFolder folder;
    const QString path = QDir::toNativeSeparators(folder.CopyTemplate("山田/Tessaline.qzt"));
    {
        SettingsDatabase db(path);
        db.AddFolder("D:\\共有\\資料", "2026/12/22 08:47:20");
    }
    SettingsDatabase again(path);
    EXPECT_EQ(again.ReadFolders(), QStringList({"D:\\共有\\資料"}));
}

// The rule of the labels: what reads back the same under strict Shift_JIS and
// under CP932 is "shift-jis", else UTF-8, as on Linux: glibc reads 0x5C as ¥,
// so a Windows path goes as UTF-8; WAVE DASH is written as CP932's 0x8160, as
// glibc writes it, which CP932 readers show as ～.
TEST(WindowsPlatformTest, CP932AndTheStrictShiftJisTableLabelAsOnLinux) {
    struct Case {
        QString text;
        bool strict;
    };
    const Case cases[] = {
        {"追加：D:\\share\\a.txt", false},
        {"〜‖−¢£¬", false},  // CP932 readers show ～∥－￠￡￢
        {"—", false},        // EM DASH: strict Shift_JIS reads its code as ―
        {"日本語のファイル ｶﾀｶﾅ", true},
        {"～", false},  // CP932 has it, strict Shift_JIS reads its code as 〜
        {"①", false},
        {"髙橋", false},
        {"é", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(FitsStrictShiftJis(c.text), c.strict);
    }
    const std::optional<QByteArray> bytes = EncodeInCharset("日本①", "shift-jis");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray("\x93\xfa\x96\x7b\x87\x40"));
    EXPECT_FALSE(EncodeInCharset("é", "shift-jis"));
    EXPECT_EQ(EncodeInCharset("〜¥", "shift-jis"), QByteArray("\x81\x60\x5c"));
    EXPECT_EQ(DecodeStrictShiftJis("\x93\xfa\x96\x7b"), "日本");
    EXPECT_FALSE(DecodeStrictShiftJis("\x87\x40"));  // ① is an NEC extension
}

}  // namespace
