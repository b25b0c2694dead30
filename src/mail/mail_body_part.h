#pragma once

#include <QString>

// The text body part of a message; only its character set label is set from
// outside.
class MailBodyPart {
  public:
    const QString& Charset() const { return charset_; }
    void SetCharset(const QString& charset) { charset_ = charset; }

  private:
    QString charset_;
};
