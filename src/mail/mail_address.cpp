#include "mail/mail_address.h"

namespace {

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && IsBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Splits at top-level commas (RFC 5322 address-list, simplified).
QStringList SplitEntries(const QString& list) {
    QStringList entries;
    QString current;
    bool inQuote = false;
    bool inAngle = false;
    int commentDepth = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (inQuote && c == u'\\' && i + 1 < list.size()) {
            current += c;
            current += list.at(++i);
            continue;
        }
        if (c == u'"' && !inAngle && commentDepth == 0) {
            inQuote = !inQuote;
        } else if (!inQuote && c == u'(') {
            ++commentDepth;
        } else if (!inQuote && c == u')' && commentDepth > 0) {
            --commentDepth;
        } else if (!inQuote && commentDepth == 0 && c == u'<') {
            inAngle = true;
        } else if (!inQuote && commentDepth == 0 && c == u'>') {
            inAngle = false;
        } else if (c == u',' && !inQuote && !inAngle && commentDepth == 0) {
            entries.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    entries.append(current);
    return entries;
}

QString Unquote(const QString& name) {
    if (name.size() < 2 || !name.startsWith(u'"') || !name.endsWith(u'"')) {
        return name;
    }
    QString plain;
    for (qsizetype i = 1; i + 1 < name.size(); ++i) {
        if (name.at(i) == u'\\' && i + 2 < name.size()) {
            ++i;
        }
        plain += name.at(i);
    }
    return plain;
}

QString WithoutComments(const QString& text) {
    QString plain;
    int depth = 0;
    for (const QChar c : text) {
        if (c == u'(') {
            ++depth;
        } else if (c == u')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            plain += c;
        }
    }
    return plain;
}

// The position of the "<" that opens the address, outside quotes.
qsizetype AngleStart(const QString& entry) {
    bool inQuote = false;
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        if (inQuote && c == u'\\') {
            ++i;
        } else if (c == u'"') {
            inQuote = !inQuote;
        } else if (!inQuote && c == u'<') {
            return i;
        }
    }
    return -1;
}

MailAddress ParseEntry(const QString& entry) {
    MailAddress parsed;
    parsed.text = entry;
    const qsizetype open = AngleStart(entry);
    if (open < 0) {
        parsed.address = TrimBlanks(WithoutComments(entry));
        return parsed;
    }
    const qsizetype close = entry.indexOf(u'>', open);
    parsed.angled = true;
    parsed.displayName = Unquote(TrimBlanks(entry.left(open)));
    parsed.address = TrimBlanks(entry.mid(open + 1, close < 0 ? -1 : close - open - 1));
    return parsed;
}

}  // namespace

QList<MailAddress> ParseAddressList(const QString& list) {
    QList<MailAddress> addresses;
    for (const QString& raw : SplitEntries(list)) {
        const QString entry = TrimBlanks(raw);
        if (!entry.isEmpty()) {
            addresses.append(ParseEntry(entry));
        }
    }
    return addresses;
}
