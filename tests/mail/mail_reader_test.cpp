// What a Linux mail reader shows: neomutt, which reads a "shift-jis" label as
// glibc's strict SHIFT_JIS, run in tmux on the mail as the server took it.
#include "mail_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class MailReaderTest : public MailTest {
  protected:
    // The tmux server runs on after the command that started it, so it is ended here, also when a
    // test stopped early. The derived destructor runs before the base's members go, so the folder
    // with the socket still exists.
    ~MailReaderTest() override { Tmux({"kill-server"}); }

    // A socket of its own and an empty configuration keep this apart from any tmux the user runs.
    // Each call is a short-lived client; the session lives on in the server between calls.
    QString Tmux(const QStringList& arguments) {
        QProcess tmux;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", files.Path());
        environment.insert("LANG", "C.UTF-8");
        environment.insert("LC_ALL", "C.UTF-8");
        // With TMUX set, tmux would refuse to open a session from within another, so tests started
        // inside tmux would fail.
        environment.remove("TMUX");
        tmux.setProcessEnvironment(environment);
        tmux.start("tmux",
                   QStringList{"-S", files.Path() + "/tmux.sock", "-f", "/dev/null"} + arguments);
        if (!tmux.waitForFinished(5000)) {
            // kill() only sends the signal; the second wait lets the process end before the
            // QProcess is destroyed.
            tmux.kill();
            tmux.waitForFinished(1000);
        }
        return QString::fromUtf8(tmux.readAllStandardOutput());
    }

    // Opens the one mail received in neomutt; false when it did not show.
    bool OpenInNeomutt() {
        const ReceivedMail mail = OnlyMail();
        // An mbox file needs a "From " line ahead of each message and a blank line after it. The
        // mail came over SMTP with CRLF, which becomes LF below.
        QByteArray mbox = "From from@example.com Thu Jan  1 00:00:00 2026\n" + mail.raw + "\n";
        mbox.replace("\r\n", "\n");
        const QString path = files.Path() + "/mbox";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(mbox) != mbox.size()) {
            return false;
        }
        // Writes out what is buffered, so neomutt finds the whole mail when it opens the path.
        file.close();
        // With -d the session starts detached, so the call returns while neomutt keeps running.
        // The options -n and -F /dev/null leave out system and user settings, which could change
        // the charset or the layout.
        Tmux({"new-session", "-d", "-x", "160", "-y", "40",
              "neomutt -n -F /dev/null -e 'set charset=utf-8 folder=" + files.Path() + "' -f " +
                  path});
        // The index row of message 1 with its flag for new mail: once it shows, the mailbox has
        // been read.
        return WaitForScreen("1 N");
    }

    // Waits (10 s at most) until the screen holds `text`.
    bool WaitForScreen(const QString& text) {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            // Kept in the member, so a failing check can print the last screen seen.
            screen = Tmux({"capture-pane", "-p"});
            if (screen.contains(text)) {
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    // Hides MailTest::Send: the first argument is the sender, not the subject. The charset is left
    // empty, so SendMail chooses it, and the tests check that choice.
    QString Send(const QString& from, const QString& subject, const QString& body) {
        return SendText(kLoopback, from, "to@example.com", "", "", subject, body, {}, Options());
    }

    QString screen;
};

TEST_F(MailReaderTest, CP932OnlyCharactersShowAsThemselves) {
    const QString name = QStringLiteral("監視者①");
    const QString subject = QStringLiteral("報告①髙～");
    const QString line = QStringLiteral("追加：/data/①髙～－∥￢﨑.txt");
    ASSERT_EQ(Send(name + " <from@example.com>", subject, line + "\n"), "OK");
    EXPECT_EQ(TextPart(OnlyMail()).value("charset").toString(), "utf-8");
    ASSERT_TRUE(OpenInNeomutt()) << screen.toStdString();
    EXPECT_TRUE(screen.contains(name)) << screen.toStdString();
    EXPECT_TRUE(screen.contains(subject)) << screen.toStdString();
    Tmux({"send-keys", "Enter"});
    // Enter opens the mail, but the pager draws some time after send-keys returns, so the text has
    // to be waited for.
    ASSERT_TRUE(WaitForScreen(line)) << screen.toStdString();
    // U+FFFD is what a reader shows for bytes it cannot decode.
    EXPECT_FALSE(screen.contains(QChar(0xFFFD))) << screen.toStdString();
}

// The counterpart to the test above: text that strict Shift_JIS can hold must keep that label in
// the body and the subject, and still read correctly.
TEST_F(MailReaderTest, PlainJapaneseStillGoesAsShiftJisAndShowsRight) {
    const QString subject = QStringLiteral("報告ファイル変更");
    const QString line = QStringLiteral("変更：/data/会議資料ｱｲｳ.txt");
    ASSERT_EQ(Send(QStringLiteral("監視者 <from@example.com>"), subject, line + "\n"), "OK");
    EXPECT_EQ(TextPart(OnlyMail()).value("charset").toString(), "shift-jis");
    // value(0) gives a null text when the subject has no encoded word, so the check fails instead
    // of reading out of range.
    EXPECT_EQ(HeaderCharsets(OnlyMail(), "Subject").value(0).toLower(), "shift-jis");
    ASSERT_TRUE(OpenInNeomutt()) << screen.toStdString();
    EXPECT_TRUE(screen.contains(subject)) << screen.toStdString();
    Tmux({"send-keys", "Enter"});
    ASSERT_TRUE(WaitForScreen(line)) << screen.toStdString();
}

}  // namespace
