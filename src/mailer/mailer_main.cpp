// tessaline-mailer: reads one mail (MailRequest) on standard input, sends it
// with SendMail and writes the SendOutcome on standard output. A composed
// message that follows the request is read as it is sent, never held whole.
// Exit status 0 once an outcome was written; 2 for input that is no request;
// 3 when the process that asked is gone. Nothing of the mail, its password
// included, is ever on the command line or in the environment.

#include "mail/mail_pipe.h"
#include "mail/message_source.h"
#include "mail/send_mail.h"
#include "platform/helper_process.h"

#include <QByteArray>
#include <QDataStream>

#include <memory>

namespace {

// Exactly `size` bytes of standard input; false at its end before them.
bool ReadExactly(char* into, qint64 size) {
    while (size > 0) {
        const qint64 count = ReadStandardInputSome(into, size);
        if (count <= 0) {
            return false;
        }
        into += count;
        size -= count;
    }
    return true;
}

std::optional<MailRequest> ReadRequest() {
    QByteArray length(4, '\0');
    if (!ReadExactly(length.data(), length.size())) {
        return std::nullopt;
    }
    quint32 bytes = 0;
    QDataStream(length) >> bytes;
    if (bytes > kLongestRequest) {
        return std::nullopt;
    }
    QByteArray request(static_cast<qsizetype>(bytes), '\0');
    if (!ReadExactly(request.data(), request.size())) {
        return std::nullopt;
    }
    return DecodeMailRequest(request);
}

// The message after the request, read once, in order, as libcurl asks: a
// read from anywhere else (a second try after some of it went) fails, and
// the mail with it, to go again later.
class InputMessage : public MessageSource {
  public:
    explicit InputMessage(qint64 size) : size_(size) {}
    qint64 Size() const override { return size_; }
    qint64 ReadAt(qint64 offset, char* into, qint64 size) override {
        if (offset != read_) {
            return -1;
        }
        const qint64 wanted = std::min(size, size_ - read_);
        if (wanted <= 0) {
            return 0;
        }
        const qint64 count = ReadStandardInputSome(into, wanted);
        if (count <= 0) {
            return -1;  // the asker's end closed before the whole message
        }
        read_ += count;
        return count;
    }

  private:
    qint64 size_;
    qint64 read_ = 0;
};

}  // namespace

int main() {
    // A service stopped or killed while its server is silent must not leave
    // a helper holding the connection for minutes.
    EndWithParent();
    // The password is in this process's memory: no core dump, and no
    // debugger of the same user, may take it.
    KeepMemoryPrivate();
    IgnoreBrokenPipes();
    std::optional<MailRequest> request = ReadRequest();
    if (!request) {
        return 2;
    }
    // The parent may have died before the helper was bound to it: then
    // nobody would keep the outcome.
    if (ParentProcessId() != request->parentPid) {
        return 3;
    }
    if (request->messageBytes > 0) {
        request->mail.message = std::make_shared<InputMessage>(request->messageBytes);
    }
    const SendOutcome outcome = SendMail(request->mail);
    request->mail.password.fill(u'\0');
    return WriteStandardOutput(EncodeSendOutcome(outcome)) ? 0 : 1;
}
