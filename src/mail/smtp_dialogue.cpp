#include "mail/smtp_dialogue.h"

#include <algorithm>

namespace {

// "250-SIZE 10240000" or "250 SIZE" (RFC 1870); -1 for any other line.
qint64 SizeOfEhloLine(const QByteArray& line) {
    const QList<QByteArray> words = line.mid(4).simplified().split(' ');
    if (line.size() < 8 || words.first().toUpper() != "SIZE") {
        return -1;
    }
    bool ok = false;
    const qint64 size = words.value(1).toLongLong(&ok);
    return ok && size > 0 ? size : 0;
}

}  // namespace

void SmtpDialogue::TakeCommand(const QByteArray& text) {
    // A line after a 334 continues AUTH (a user name, a password or a
    // response, in base64): no command of its own, and never kept.
    if (command_ == "AUTH" && lastReply_.startsWith("334")) {
        return;
    }
    const QByteArray line = text.trimmed();
    const QByteArray verb = line.split(' ').first().toUpper();
    quitting_ = quitting_ || verb == "QUIT";
    if (quitting_) {
        return;
    }
    command_ = verb;
    const qsizetype open = line.indexOf('<');
    const qsizetype close = line.lastIndexOf('>');
    recipient_ = verb == "RCPT" && open >= 0 && close > open ? line.mid(open + 1, close - open - 1)
                                                             : QByteArray();
}

void SmtpDialogue::TakeReplyText(const QByteArray& text) {
    if (quitting_) {
        return;
    }
    pending_ += text;
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        lines_.append(line);
        // "250-..." continues a reply, "250 ..." (or a bare code) ends it.
        if (line.size() < 4 || line.at(3) != '-') {
            TakeReply(lines_);
            lines_.clear();
        }
    }
}

void SmtpDialogue::TakeReply(const QList<QByteArray>& lines) {
    QByteArray joined;
    for (const QByteArray& line : lines) {
        joined += (joined.isEmpty() ? "" : " ") + line;
    }
    lastReply_ = joined;
    const bool positive = joined.startsWith('2');
    if ((command_ == "EHLO" || command_ == "HELO") && positive) {
        greeted_ = true;
        announcedSize_ = 0;
        // A HELO reply (after a refused EHLO) announces nothing.
        for (const QByteArray& line : lines) {
            if (command_ == "EHLO") {
                announcedSize_ = std::max(announcedSize_, SizeOfEhloLine(line));
            }
        }
    } else if (command_ == "RCPT" && !positive) {
        refusals_.append(Refusal{recipient_, joined});
    }
}
