// tessaline-mailer: reads one mail (MailRequest) on standard input until its
// end, sends it with SendMail and writes the SendOutcome on standard output.
// Exit status 0 once an outcome was written; 2 for input that is no request;
// 3 when the process that asked is gone. Nothing of the mail, its password
// included, is ever on the command line or in the environment.

#include "mail/mail_pipe.h"
#include "mail/send_mail.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(int fd) {
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, count);
        } else if (count == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = write(fd, data, left);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        data += count;
        left -= count;
    }
    return true;
}

}  // namespace

int main() {
    // A service stopped or killed while its server is silent must not leave
    // a helper holding the connection for minutes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A reader gone is told by write's EPIPE, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<MailRequest> request = DecodeMailRequest(ReadAll(STDIN_FILENO));
    if (!request) {
        return 2;
    }
    // The parent may have died before prctl: then nobody would keep the outcome.
    if (getppid() != request->parentPid) {
        return 3;
    }
    const SendOutcome outcome = SendMail(request->mail);
    request->mail.password.fill(u'\0');
    return WriteAll(STDOUT_FILENO, EncodeSendOutcome(outcome)) ? 0 : 1;
}
