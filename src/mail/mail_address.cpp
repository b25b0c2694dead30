/*
 * Splits address lists as people type them and checks single addresses. SplitEntries cuts the text
 * at separators outside quotes, angle brackets and comments; ParseAddressList trims the pieces,
 * drops empty ones and lets ParseEntry separate display name from address. HeaderAddressList uses
 * the same split but keeps entries as written. IsMailbox stands apart: parsing accepts malformed
 * entries, so a caller that needs a valid address has to ask it about the parsed one.
 */
#include "mail/mail_address.h"

#include <algorithm>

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

// Splits at top-level commas and semicolons (RFC 5322 address-list,
// simplified; Japanese mail programs separate with ";").
QStringList SplitEntries(const QString& list) {
    QStringList entries;
    QString current;
    bool inQuote = false;
    bool inAngle = false;
    int commentDepth = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        // An escaped character is taken together with its backslash, so `\"` does not end the
        // quote. The backslash stays for Unquote to remove.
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
        } else if ((c == u',' || c == u';') && !inQuote && !inAngle && commentDepth == 0) {
            entries.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last piece has no separator after it. An empty list therefore gives one empty entry, and
    // an unclosed quote, bracket or comment takes the rest of the text into this one.
    entries.append(current);
    return entries;
}

// Undoes quoting only when quotes enclose the whole name: `"A \"B\""` becomes `A "B"`. A backslash
// right before the closing quote has nothing to escape and is kept.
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

// Comments nest, so `a(b(c))d` becomes `ad`. An unmatched ")" stays in the text, while an unclosed
// "(" drops all that follows.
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
        // Skips the escaped character, so that `\"` inside a quoted name does not end the quote.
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

bool IsAtext(QChar c) {
    static const QString kMarks = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           kMarks.contains(c);
}

// Dot-string or quoted-string (RFC 5321 §4.1.2), printable ASCII. Angle
// brackets are refused even quoted: a lax server could end the path there.
bool IsLocalPart(const QString& local) {
    if (local.size() >= 2 && local.startsWith(u'"') && local.endsWith(u'"')) {
        for (qsizetype i = 1; i + 1 < local.size(); ++i) {
            const char16_t c = local.at(i).unicode();
            const bool bareQuote = c == u'"' && local.at(i - 1) != u'\\';
            if (c < 0x20 || c > 0x7E || c == u'<' || c == u'>' || bareQuote) {
                return false;
            }
        }
        return true;
    }
    for (const QString& atom : local.split(u'.')) {
        // A leading, trailing or doubled dot, as in "a..b", leaves an empty atom. all_of is true
        // for an empty range, so emptiness needs its own test.
        if (atom.isEmpty() || !std::all_of(atom.begin(), atom.end(), IsAtext)) {
            return false;
        }
    }
    return true;
}

// Dotted labels of letters, digits and inner hyphens, or an address literal.
bool IsDomain(const QString& domain) {
    if (domain.startsWith(u'[') && domain.endsWith(u']')) {
        const QString inner = domain.mid(1, domain.size() - 2);
        // isLetterOrNumber also accepts non-ASCII letters, hence the bound of 0x80. Characters are
        // checked here, not the form of the address: `[IPv6:2001:db8::1]` passes.
        return !inner.isEmpty() && std::all_of(inner.begin(), inner.end(), [](QChar c) {
            return (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'.' || c == u':';
        });
    }
    for (const QString& label : domain.split(u'.')) {
        const bool ldh = std::all_of(label.begin(), label.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'-';
        });
        // An empty label also covers an empty domain and a final dot, as in "example.com.".
        if (label.isEmpty() || !ldh || label.startsWith(u'-') || label.endsWith(u'-')) {
            return false;
        }
    }
    return true;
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

QString HeaderAddressList(const QString& list) {
    const QStringList raw = SplitEntries(list);
    QStringList entries;
    bool asWritten = true;
    for (const QString& item : raw) {
        const QString entry = TrimBlanks(item);
        // Empty entries are noted here because the comparison below cannot find them: "a,,b"
        // rejoins to itself.
        asWritten = asWritten && !entry.isEmpty();
        if (!entry.isEmpty()) {
            entries.append(entry);
        }
    }
    // Rejoining with "," gives the text back when "," was the only separator.
    asWritten = asWritten && raw.join(u',') == list;
    return asWritten ? TrimBlanks(list) : entries.join(QStringLiteral(", "));
}

bool IsMailbox(const QString& address) {
    // The last "@" is the divider, since a quoted local part may hold one itself:
    // `"a@b"@example.com`. The test below refuses a missing "@" and an empty part on either side.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0 || at + 1 >= address.size()) {
        return false;
    }
    return IsLocalPart(address.left(at)) && IsDomain(address.mid(at + 1));
}
