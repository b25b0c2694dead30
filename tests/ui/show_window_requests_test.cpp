#include "ui/show_window_requests.h"
#include "ui/local_running_copy.h"

#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// The second start asks from its own thread here, so the running copy's
// event loop (this thread) can answer.
bool AskFromASecondStart(const QString& path) {
    std::future<bool> asked =
        std::async(std::launch::async, [path] { return LocalRunningCopy(path).AskToShowWindow(); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    return asked.get();
}

TEST(ShowWindowRequestsTest, ASecondStartIsAnsweredOnceTheWindowWasShown) {
    TempFolder settings;
    const QString path = ShowRequestSocketPath(settings.Path());
    EXPECT_EQ(path, settings.Path() + "/Tessaline.socket");
    // A socket file left by a copy that died does not stand in the way.
    settings.WriteFile("Tessaline.socket");
    ShowWindowRequests requests;
    ASSERT_TRUE(requests.Listen(path));
    EXPECT_EQ(QFile::permissions(path) &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
    int shown = 0;
    QObject::connect(&requests, &ShowWindowRequests::ShowRequested, [&] { ++shown; });
    EXPECT_TRUE(AskFromASecondStart(path));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(AskFromASecondStart(path));
    EXPECT_EQ(shown, 2);
}

TEST(ShowWindowRequestsTest, WithNoOneListeningTheSecondStartOnlyRefuses) {
    TempFolder settings;
    const QString path = ShowRequestSocketPath(settings.Path());
    EXPECT_FALSE(LocalRunningCopy(path).AskToShowWindow());
    // A headless copy holds the lock but listens nowhere; a dead copy's file.
    settings.WriteFile("Tessaline.socket");
    EXPECT_FALSE(LocalRunningCopy(path).AskToShowWindow());
    EXPECT_FALSE(LocalRunningCopy(QString()).AskToShowWindow());
}

TEST(ShowWindowRequestsTest, AnythingButTheRequestIsDroppedUnanswered) {
    TempFolder settings;
    const QString path = ShowRequestSocketPath(settings.Path());
    ShowWindowRequests requests;
    ASSERT_TRUE(requests.Listen(path));
    int shown = 0;
    QObject::connect(&requests, &ShowWindowRequests::ShowRequested, [&] { ++shown; });
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("quit\n");
    socket.flush();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(socket.readAll(), QByteArray());
    EXPECT_EQ(shown, 0);
}

// A settings folder too deep for a socket address uses the private runtime
// folder, under a name of its own per settings folder.
TEST(ShowWindowRequestsTest, ADeepSettingsFolderUsesTheRuntimeFolder) {
    TempFolder runtime;
    QFile::setPermissions(runtime.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnvironment env;
    env.Set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.Path()));
    const QString deep = runtime.Path() + "/" + QString(120, 'd');
    const QString path = ShowRequestSocketPath(deep);
    EXPECT_TRUE(path.startsWith(runtime.Path() + "/tessaline-")) << path.toStdString();
    EXPECT_NE(path, ShowRequestSocketPath(deep + "x"));
    EXPECT_EQ(path, ShowRequestSocketPath(deep));
    // A runtime folder others can reach is not used.
    QFile::setPermissions(runtime.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(ShowRequestSocketPath(deep), QString());
}

}  // namespace
