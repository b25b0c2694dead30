// tessaline-mailer: reads one mail (MailRequest) on standard input until its
// end, sends it with SendMail and writes the SendOutcome on standard output.
// Exit status 0 once an outcome was written; 2 for input that is no request;
// 3 when the process that asked is gone. Nothing of the mail, its password
// included, is ever on the command line or in the environment.

#include "mail/mail_pipe.h"
#include "mail/send_mail.h"
#include "platform/helper_process.h"

#include <QByteArray>

int main() {
    // A service stopped or killed while its server is silent must not leave
    // a helper holding the connection for minutes.
    EndWithParent();
    // The password is in this process's memory: no core dump, and no
    // debugger of the same user, may take it.
    KeepMemoryPrivate();
    IgnoreBrokenPipes();
    std::optional<MailRequest> request = DecodeMailRequest(ReadStandardInput());
    if (!request) {
        return 2;
    }
    // The parent may have died before the helper was bound to it: then
    // nobody would keep the outcome.
    if (ParentProcessId() != request->parentPid) {
        return 3;
    }
    const SendOutcome outcome = SendMail(request->mail);
    request->mail.password.fill(u'\0');
    return WriteStandardOutput(EncodeSendOutcome(outcome)) ? 0 : 1;
}
