/*
 * Keeps the values in one static object, which ScopedSendMailTransport overwrites and later
 * restores, so nested scopes must end in reverse order.
 */
#include "mail/send_mail_transport.h"

namespace {

SmtpTransportValues& Current() {
    static SmtpTransportValues values;
    return values;
}

}  // namespace

const SmtpTransportValues& SendMailTransport() {
    return Current();
}

ScopedSendMailTransport::ScopedSendMailTransport(const SmtpTransportValues& values)
    : saved_(Current()) {
    Current() = values;
}

ScopedSendMailTransport::~ScopedSendMailTransport() {
    Current() = saved_;
}
