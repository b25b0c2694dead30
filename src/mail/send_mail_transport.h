#pragma once

#include <cstdint>

// The transport values SendMail hands to the message component: port 25 and a
// connection time-out of 60 seconds.
struct SmtpTransportValues {
    uint16_t port = 25;              // handed over as a 16-bit integer
    int16_t connectionTimeout = 60;  // seconds; also bounds every reply
};

// The values in force for SendMail.
const SmtpTransportValues& SendMailTransport();

// Test hook: replaces the values for its lifetime, so that tests reach a
// server on a free port and need not wait a minute for a silent one. The
// program never makes one.
class ScopedSendMailTransport {
  public:
    explicit ScopedSendMailTransport(const SmtpTransportValues& values);
    ~ScopedSendMailTransport();
    ScopedSendMailTransport(const ScopedSendMailTransport&) = delete;
    ScopedSendMailTransport& operator=(const ScopedSendMailTransport&) = delete;

  private:
    SmtpTransportValues saved_;
};
