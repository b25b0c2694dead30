#include "monitor/stamp_matcher.h"
#include "monitor/stamp_text.h"
#include "monitor/tree_listing.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>

namespace {

int Sign(int value) {
    return (value > 0) - (value < 0);
}

// The order SQLite's BINARY collation gives: the bytes of the UTF-8 text.
int ByteOrder(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    const int head = std::memcmp(x.constData(), y.constData(),
                                 static_cast<size_t>(std::min(x.size(), y.size())));
    return head != 0 ? Sign(head) : Sign(static_cast<int>(x.size() - y.size()));
}

// A listed path (folder prefix and name, in UTF-16) against a stored path in
// UTF-8 orders as the stored texts' bytes do, across ASCII, the rest of the
// BMP and characters beyond it (surrogate pairs).
TEST(PathOrderTest, ListedPathAgainstStoredUtf8FollowsTheBytesOrder) {
    struct Case {
        QString prefix, name, stored;
    };
    const Case cases[] = {
        {"", "file1", "file1"},
        {"", "file1", "file10"},
        {"", "file10", "file1"},
        {"", "", ""},
        {"", "", "a"},
        {"a/", "b.txt", "a/b.txt"},
        {"a/", "b.txt", "a0"},
        {"a/", "", "a"},
        {"報告/", "週次.txt", "報告/週次.txt"},
        {"報告/", "週次.txt", "報告/週次.txu"},
        {"", "～.txt", "😀.txt"},
        {"", "😀.txt", "～.txt"},
        {"", "😀.txt", "😁.txt"},
        {"😀/", "d.txt", "😀/d.txt"},
        {"", "ｚ.txt", "z.txt"},
        {"", "é", "e"},
        {"", "\u00ff", "\u0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.prefix + c.name + " / " + c.stored));
        const QByteArray stored = c.stored.toUtf8();
        EXPECT_EQ(Sign(CompareJoined(c.prefix, c.name, QByteArrayView(stored))),
                  ByteOrder(c.prefix + c.name, c.stored));
    }
}

// A kept text is never given for another time, nor for a stored stamp that
// differs from it.
TEST(PathOrderTest, StampMatcherAnswersEachTimeAsTheStampTextDoes) {
    StampMatcher matcher;
    const int64_t times[] = {1767225600, 1767225600, 1767225601, 1767225600, 0, 0};
    for (const int64_t time : times) {
        SCOPED_TRACE(time);
        const QByteArray own = StampText(time).toLatin1();
        const QByteArray other = StampText(time + 1).toLatin1();
        EXPECT_TRUE(matcher.Equals(QByteArrayView(own), time));
        EXPECT_FALSE(matcher.Equals(QByteArrayView(other), time));
        EXPECT_FALSE(matcher.Equals(QByteArrayView(own).first(18), time));
    }
}

}  // namespace
