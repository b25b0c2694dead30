#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <concepts>
#include <variant>

// The optional `attachments` argument of SendMail, as a variant that knows
// what kind of value it was given.
class MailAttachments {
  public:
    // Not given.
    MailAttachments() = default;
    // A Boolean, and only a real bool (a number is not taken for one).
    template <typename T>
    requires std::same_as<T, bool> MailAttachments(T flag) : value_(flag) {}
    // A list: every element turned into text and attached unchanged.
    MailAttachments(const QVariantList& list) : value_(list) {}
    MailAttachments(const QStringList& list);
    // One value, taken as text of comma-separated names.
    MailAttachments(const QString& text) : value_(QVariant(text)) {}
    MailAttachments(const char* text) : MailAttachments(QString::fromUtf8(text)) {}
    // Never assigned.
    static MailAttachments Empty();
    // Null.
    static MailAttachments Null();

    // The names to attach, in order: nothing for an absent, Boolean, empty or
    // null value; a list's elements as text, untrimmed, empty ones kept; one
    // value's text split at every comma, each part with its spaces trimmed and
    // empty parts dropped.
    QStringList Entries() const;

  private:
    struct Absent {};
    struct EmptyValue {};
    struct NullValue {};
    std::variant<Absent, bool, EmptyValue, NullValue, QVariantList, QVariant> value_;
};
