#include "cli/config_command.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <sys/stat.h>

namespace {

// `tessaline config` on a real settings file in a temporary folder.
class ConfigCommandTest : public testing::Test {
  protected:
    ConfigCommandTest() { temp.CopyTemplate(); }

    struct Done {
        int status = -1;
        QString out;
        QString err;
        int passwordReads = 0;
    };

    // Runs `config WORDS`; standard input holds `input`.
    Done Config(const QStringList& words, const QByteArray& input = {}) {
        Done done;
        QTextStream out(&done.out);
        QTextStream err(&done.err);
        done.status = RunConfigCommand(words, out, err, [&] {
            ++done.passwordReads;
            return input;
        });
        out.flush();
        err.flush();
        State().gCn.reset();  // closed, as at the end of the process
        return done;
    }

    void ExpectDone(const QStringList& words, const QByteArray& input = {}) {
        const Done done = Config(words, input);
        ASSERT_EQ(done.status, 0) << words.join(' ').toStdString() << ": "
                                  << done.err.toStdString();
    }

    // Every file of the settings folder with its bytes.
    std::map<QString, QByteArray> Files() const {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(temp.Path()).entryList(QDir::Files | QDir::Hidden)) {
            QFile file(temp.Sub(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            files[name] = file.readAll();
        }
        return files;
    }

    TempFolder temp;
    TempFolder outside;
    FakePlatform platform{temp.Path()};
};

// Every refused input exits with 2, says why in one line and leaves every
// file of the settings folder byte for byte as it was: the mail settings, the
// folders and the filter stored before stay, and no address that the mail
// would carry into its headers or the SMTP dialogue is kept.
TEST_F(ConfigCommandTest, EveryRefusedInputExitsWith2InOneLineAndStoresNothing) {
    const QString watched = outside.MakeFolder("watched");
    const QString plainFile = outside.WriteFile("file.txt");
    ExpectDone({"mail", "--server", "127.0.0.1", "--from", "tessaline@example.jp", "--to",
                "admin@example.jp", "--subject", "監視レポート", "--body", "本文"});
    ExpectDone({"folder", "add", watched});
    const QStringList good{"mail",         "--server", "127.0.0.1",   "--from",
                           "a@example.jp", "--to",     "b@example.jp"};
    const struct {
        QStringList words;
        QByteArray input;
    } cases[] = {
        {{"folder", "add", outside.Sub("missing")}, {}},
        {{"folder", "add", plainFile}, {}},
        {{"folder", "add", watched + "\nx"}, {}},
        {{"folder", "add"}, {}},
        {{"folder", "remove", outside.Sub("not-watched")}, {}},
        {{"folder", "remove", watched + "\t"}, {}},
        {{"filter", "ext", ".t\rxt"}, {}},
        {{"filter", "ext"}, {}},
        {{"filter", "some"}, {}},
        {{"mail", "--server", "", "--from", "a@example.jp", "--to", "b@example.jp"}, {}},
        {{"mail", "--from", "a@example.jp", "--to", "b@example.jp"}, {}},
        {{"mail", "--server", "127.0.0.1\r\nRSET", "--from", "a@example.jp", "--to",
          "b@example.jp"},
         {}},
        {{"mail", "--server", "127.0.0.1", "--from", "not an address", "--to", "b@example.jp"}, {}},
        {{"mail", "--server", "127.0.0.1", "--from", "a@example.jp", "--to",
          "b@example.jp, @broken"},
         {}},
        {{"mail", "--server", "127.0.0.1", "--from", "a@example.jp", "--to", "b@example.jp>"}, {}},
        {{"mail", "--server", "127.0.0.1", "--from", "a@example.jp>", "--to", "b@example.jp"}, {}},
        {{"mail", "--server", "127.0.0.1", "--from", "a@example.jp", "--to", "b@exa mple.jp"}, {}},
        {good + QStringList{"--subject", "line\nbreak"}, {}},
        {good + QStringList{"--port", "0"}, {}},
        {good + QStringList{"--port", "smtp"}, {}},
        {good + QStringList{"--security", "ssl"}, {}},
        {good + QStringList{"--user", "u\x01"}, {}},
        {good + QStringList{"--password", "secret"}, {}},
        {good + QStringList{"--security", "starttls", "--user", "w", "--password-stdin"}, ""},
        {good + QStringList{"--security", "starttls", "--user", "w", "--password-stdin"},
         "two\nlines\n"},
        {good + QStringList{"--user", "watcher"}, {}},  // a login in the clear
        {good + QStringList{"--fingerprint", "AB:CD"}, {}},
        {good + QStringList{"--security", "tls", "--fingerprint", "AB:CD"}, {}},
        {good + QStringList{"--fingerprint", QString("00").repeated(32)}, {}},  // without TLS
        {good + QStringList{"--bogus"}, {}},
        {{"mail", "test", "extra"}, {}},
        {{"frobnicate"}, {}},
        {{}, {}},
    };
    const std::map<QString, QByteArray> before = Files();
    for (const auto& c : cases) {
        const std::string words = c.words.join(' ').toStdString();
        SCOPED_TRACE(words);
        const Done done = Config(c.words, c.input);
        EXPECT_EQ(done.status, 2) << done.err.toStdString();
        const QStringList lines = done.err.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 1) << done.err.toStdString();
        EXPECT_TRUE(Files() == before) << "the settings folder changed";
    }
}

// The password goes to the settings folder's password file and to no other
// file: not into the settings file, not into a file beside it.
TEST_F(ConfigCommandTest, ThePasswordFromStandardInputLandsInThePasswordFileOnly) {
    const QByteArray password = QStringLiteral("pa ss語").toUtf8();
    const Done done =
        Config({"mail", "--server", "127.0.0.1", "--from", "a@example.jp", "--to", "b@example.jp",
                "--security", "starttls", "--user", "watcher", "--password-stdin"},
               password + "\n");
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(done.passwordReads, 1);
    EXPECT_FALSE((done.out + done.err).contains("pa ss"));
    const std::map<QString, QByteArray> files = Files();
    ASSERT_EQ(files.count("smtp-password"), 1u);
    EXPECT_EQ(files.at("smtp-password"), password);
#ifndef _WIN32  // Windows has no mode bits: the user's own folder keeps it
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(temp.Sub("smtp-password")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    for (const auto& [name, bytes] : files) {
        if (name != "smtp-password") {
            EXPECT_FALSE(bytes.contains(password)) << name.toStdString();
        }
    }
    const Done shown = Config({"show"});
    EXPECT_TRUE(shown.out.contains("watcher"));
    EXPECT_FALSE(shown.out.contains("pa ss"));
    // The window's name of the mode; the file keeps the word.
    EXPECT_TRUE(shown.out.contains(QStringLiteral("暗号化：STARTTLS\n")))
        << shown.out.toStdString();
}

}  // namespace
