// The longest stretch without an event-loop turn on the UI thread while a
// mail is in flight to a silent server (it takes the connection and never
// says a word). A zero-interval timer fires once per turn of the loop; the
// gaps between its firings are the stretches. Each repetition measures one
// mail for `seconds`; the figure is the median of the repetitions' longest
// gap, with the longest of all beside it.
//
// Usage: mail_bench FAULT_SERVER_SCRIPT [repetitions [seconds]]

#include "mail/smtp_mail_sender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The fault server on a free loopback port; 0 when it did not start.
quint16 StartSilentServer(QProcess& server, const QString& script, const QString& folder) {
    server.setProgram(QStringLiteral("/usr/bin/python3"));
    server.setArguments({script, QStringLiteral("127.0.0.1"), QStringLiteral("0"), folder,
                         QStringLiteral("silent")});
    server.start();
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000)) {
        return 0;
    }
    const QByteArray line = server.readLine().trimmed();
    return line.startsWith("READY ") ? static_cast<quint16>(line.mid(6).toUInt()) : 0;
}

// The longest gap in milliseconds between two turns of the event loop while
// one mail is in flight for `seconds`.
double LongestGapDuringOneMail(const QString& script, int seconds) {
    QTemporaryDir folder;
    QProcess server;
    const quint16 port = StartSilentServer(server, script, folder.path());
    if (port == 0) {
        std::fprintf(stderr, "the fault server did not start\n");
        std::exit(1);
    }
    double longest = 0;
    {
        SmtpMailSender sender(SendMailOptions{port, 60});
        OutgoingMail mail;
        mail.server = QStringLiteral("127.0.0.1");
        mail.from = QStringLiteral("from@example.jp");
        mail.to = QStringLiteral("to@example.jp");
        mail.subject = QStringLiteral("監視");
        mail.body = QStringLiteral("追加：/w/a.txt\n");
        bool ended = false;
        sender.Start(mail, [&ended](const SendOutcome&) { ended = true; });

        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, static_cast<double>(now - last) / 1e6);
            last = now;
        });
        turn.start();
        while (clock.elapsed() < seconds * 1000 && !ended) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            100);
        }
        turn.stop();
        if (ended) {
            std::fprintf(stderr, "the mail ended before the measurement did\n");
            std::exit(1);
        }
        // Ends the silent dialogue, so the sender's thread ends at once.
        server.kill();
        server.waitForFinished(5000);
        while (sender.InFlight() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            100);
        }
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mail_bench FAULT_SERVER_SCRIPT [repetitions [seconds]]\n");
        return 2;
    }
    const QString script = QString::fromLocal8Bit(argv[1]);
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<double> gaps;
    for (int i = 0; i < repetitions; ++i) {
        gaps.push_back(LongestGapDuringOneMail(script, seconds));
        std::printf("repetition %d: longest gap %.2f ms\n", i + 1, gaps.back());
    }
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "mail in flight to a silent server, %d x %d s: longest stretch without an "
        "event-loop turn: median %.2f ms, worst %.2f ms (goal <= 100 ms)\n",
        repetitions, seconds, sorted[sorted.size() / 2], sorted.back());
    return 0;
}
