/*
 * Keeps a mail's attachments in the form they were given and turns them into a list of strings
 * when Entries is called. The kind of value held in `value_` decides how: a list goes element by
 * element, a single value is read as comma-separated text, and other kinds give no entries.
 */
#include "mail/mail_attachments.h"

#include "core/text.h"

namespace {

// Elements are neither split nor trimmed, so a name containing a comma survives, and an empty
// element stays.
QStringList ListEntries(const QVariantList& list) {
    QStringList entries;
    for (const QVariant& element : list) {
        entries.append(element.toString());
    }
    return entries;
}

// Blank parts are dropped: "a.txt, ,b.txt" gives "a.txt" and "b.txt".
QStringList TextEntries(const QString& text) {
    QStringList entries;
    if (text.isEmpty()) {
        return entries;
    }
    for (const QString& part : text.split(u',')) {
        const QString name = TrimSpaces(part);
        if (!name.isEmpty()) {
            entries.append(name);
        }
    }
    return entries;
}

}  // namespace

MailAttachments::MailAttachments(const QStringList& list) {
    QVariantList values;
    for (const QString& text : list) {
        values.append(text);
    }
    value_ = values;
}

MailAttachments MailAttachments::Empty() {
    MailAttachments attachments;
    attachments.value_ = EmptyValue{};
    return attachments;
}

MailAttachments MailAttachments::Null() {
    MailAttachments attachments;
    attachments.value_ = NullValue{};
    return attachments;
}

QStringList MailAttachments::Entries() const {
    if (const auto* list = std::get_if<QVariantList>(&value_)) {
        return ListEntries(*list);
    }
    if (const auto* one = std::get_if<QVariant>(&value_)) {
        return TextEntries(one->toString());
    }
    return {};
}
