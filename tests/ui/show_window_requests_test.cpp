#include "ui/show_window_requests.h"
#include "ui/local_running_copy.h"

#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <QTest>
#include <cstring>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
    // A named pipe per settings folder and user, however deep the folder.
    EXPECT_TRUE(path.startsWith("Tessaline-")) << path.toStdString();
    EXPECT_EQ(path, ShowRequestSocketPath(settings.Path()));
    EXPECT_NE(path, ShowRequestSocketPath(settings.Path() + "x"));
    EXPECT_NE(ShowRequestSocketPath(settings.Path() + "\\" + QString(200, 'd')), QString());
    ShowWindowRequests requests;
    ASSERT_TRUE(requests.Listen(path));
#else
    EXPECT_EQ(path, settings.Path() + "/Tessaline.socket");
    // A socket file left by a copy that died does not stand in the way.
    settings.WriteFile("Tessaline.socket");
    ShowWindowRequests requests;
    ASSERT_TRUE(requests.Listen(path));
    EXPECT_EQ(QFile::permissions(path) &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
#endif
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

#ifdef __linux__
// What the child of AskAsAnotherUser found, as its exit status.
enum AnotherUserOutcome {
    kDropped = 0,          // connected, asked, and the connection closed unanswered
    kAnswered = 1,         // the running copy answered
    kNotConnected = 2,     // the socket could not be reached at all
    kCannotSwitchUser = 3  // this process may not become another user
};

// Becomes `uid` keeping only the right to pass file modes, so that the
// socket's own mode (the owner's only) does not already turn it away: only
// the running copy's check of its peer's user is left to refuse it.
bool BecomeAnotherUserPastFileModes(uid_t uid) {
    if (prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].permitted = data[0].effective = 1U << CAP_DAC_OVERRIDE;
    return syscall(SYS_capset, &header, data) == 0;
}

// Only async-signal-safe calls: this runs in the child of a threaded process.
[[noreturn]] void AskAsAnotherUserInChild(const QByteArray& path, uid_t uid) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!BecomeAnotherUserPastFileModes(uid)) {
        _exit(kCannotSwitchUser);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        _exit(kNotConnected);
    }
    const char request[] = "show\n";
    if (send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) < 0) {
        _exit(kDropped);  // already closed by the running copy
    }
    char answer[16];
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1) {
        _exit(kAnswered);  // kept open: not turned away
    }
    _exit(read(fd, answer, sizeof(answer)) > 0 ? kAnswered : kDropped);
}

// Asks the running copy at `path` to show its window from a process of
// another user, while this thread's event loop serves the request.
int AskAsAnotherUser(const QString& path, uid_t uid) {
    const QByteArray bytes = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        AskAsAnotherUserInChild(bytes, uid);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    const bool ended =
        QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 20000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the other user's request did not end";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs as root (tools/root-net.sh), since only root may be another user: a
// request from another user is turned away unanswered and shows nothing, even
// where that user may reach the socket.
TEST(ShowWindowRequestsAsAnotherUserTest, ARequestFromAnotherUserIsDroppedUnanswered) {
    TempFolder settings;
    const QString path = ShowRequestSocketPath(settings.Path());
    ShowWindowRequests requests;
    ASSERT_TRUE(requests.Listen(path));
    int shown = 0;
    QObject::connect(&requests, &ShowWindowRequests::ShowRequested, [&] { ++shown; });
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    const int outcome = AskAsAnotherUser(path, other);
    ASSERT_NE(outcome, kCannotSwitchUser)
        << "this test must run as root, to ask as another user: tools/root-net.sh";
    ASSERT_NE(outcome, kNotConnected) << "the other user could not reach the socket";
    EXPECT_EQ(outcome, kDropped);
    EXPECT_EQ(shown, 0);
    // The same request from this user is answered: the socket was open to asks.
    EXPECT_TRUE(AskFromASecondStart(path));
    EXPECT_EQ(shown, 1);
}
#endif  // __linux__

#ifdef __linux__
// Another process of the same user connects `count` times to `path` and
// stays silent, until its standard input closes.
const char kIdleClient[] = R"(
import resource, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(int(sys.argv[2])):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        s = socket.socket(socket.AF_UNIX)
        s.setblocking(False)
        try:
            s.connect(sys.argv[1])
            held.append(s)
            break
        except BlockingIOError:  # the listen queue is full for now
            s.close()
            time.sleep(0.001)
print(len(held), flush=True)
sys.stdin.read()
)";

// Restores the open-file limit of this process when it goes.
class FileLimit {
  public:
    explicit FileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;

  private:
    rlimit saved_{};
};

// A process of the same user holds 1 000 connections open without a word,
// more than the running copy may have files open: a second start is still
// answered, and at once.
TEST(ShowWindowRequestsTest, IdleConnectionsDoNotKeepASecondStartWaiting) {
    TempFolder settings;
    const QString path = ShowRequestSocketPath(settings.Path());
    ShowWindowRequests requests;
    ASSERT_TRUE(requests.Listen(path));
    int shown = 0;
    QObject::connect(&requests, &ShowWindowRequests::ShowRequested, [&] { ++shown; });
    const FileLimit limit(256);

    QProcess client;
    client.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromLatin1(kIdleClient), path, QStringLiteral("1000")});
    ASSERT_TRUE(client.waitForStarted(10000));
    // The running copy's event loop, as it runs in the program.
    const QDeadlineTimer opening(30000);
    while (!client.canReadLine() && !opening.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    ASSERT_TRUE(client.canReadLine()) << "the idle connections were not all made";
    EXPECT_EQ(client.readLine().trimmed(), "1000");

    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(AskFromASecondStart(path));
    EXPECT_EQ(shown, 1);
    // Generous for a loaded machine; it takes a few milliseconds.
    EXPECT_LT(took.elapsed(), 5000);
    client.closeWriteChannel();
    EXPECT_TRUE(client.waitForFinished(10000));
}

#endif  // __linux__

#ifndef _WIN32
// A settings folder too deep for a socket address uses the private runtime
// folder, under a name of its own per settings folder. (Windows names a pipe,
// whatever the folder's depth.)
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
#endif

}  // namespace
