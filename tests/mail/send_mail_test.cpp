/*
 * Sends mails to an SMTP sink on the loopback address and compares what arrived with what was
 * given. Most checks read a mail twice: decoded, through helpers such as TextPart and Header, to
 * show that no text was lost, and raw, to show that line lengths and octets keep to the limits of
 * SMTP. The sink keeps the mails it received for the length of a test, so tests that send in a
 * loop count them and look at the last one. The refusal test works the other way round and expects
 * an error and no connection. The last test also compares composed messages byte for byte before
 * it sends them.
 */
#include "mail/mail_composition.h"
#include "mail/mail_error.h"
#include "mail/message_source.h"
#include "mail/send_outcome.h"
#include "mail_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <ctime>

#include <gtest/gtest.h>

namespace {

// Every physical line of the message as it went over the wire.
QList<QByteArray> RawLines(const ReceivedMail& mail) {
    // Splitting at LF leaves the CR at the end of each line, so sizes taken from these lines count
    // it.
    return mail.raw.split('\n');
}

// The cut falls before the CR LF that ends the last header, so that last line has no CR while the
// lines before it keep theirs. Callers that measure lines must allow for both.
QByteArray RawHeaderBlock(const ReceivedMail& mail) {
    return mail.raw.left(mail.raw.indexOf("\r\n\r\n"));
}

void ExpectWireSafe(const ReceivedMail& mail) {
    for (const QByteArray& line : RawLines(mail)) {
        EXPECT_LE(line.size(), 999) << line.left(60).toStdString();  // 998 + CR
    }
    // Where char is signed, an octet such as 0xE3 is negative and would pass a plain comparison
    // with 0x80; the cast makes it 227, which fails as it should.
    for (const char c : mail.raw) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "8-bit octet on the wire";
    }
}

// Pins the rule for line ends: a bare LF becomes CR LF, an existing CR LF is not doubled, and a CR
// without an LF after it is left alone. Nothing is added at the end of a body that lacks a line
// end.
TEST_F(MailTest, BodyLineEndsAreNormalisedAndDeliveredExactly) {
    struct Case {
        const char* name;
        QString body;
        QString delivered;
    };
    const Case cases[] = {
        {"bare LF", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"CR LF unchanged", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"lone CR kept", "one\rtwo\n", "one\rtwo\r\n"},
        // The second replacement undoes the first on a CR LF; a CR that stood
        // before a CR LF is a lone CR and stays.
        {"CR before CR LF", "one\r\r\ntwo", "one\r\r\ntwo"},
        {"no line end", "just one line", "just one line"},
        {"empty", "", ""},
        {"mixed", "a\nb\r\nc\rd\n\ne", "a\r\nb\r\nc\rd\r\n\r\ne"},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Send("line ends", c.body), "OK");
        const std::vector<ReceivedMail> mails = sink.Messages();
        // The sink's list grows by one mail per case. Counting up here proves that this case
        // delivered exactly one, so back() is this case's mail and not the one before it.
        ASSERT_EQ(mails.size(), ++delivered);
        EXPECT_EQ(TextPart(mails.back()).value("body").toString(), c.delivered);
        ExpectWireSafe(mails.back());
    }
}

// One charset serves the whole mail: with none given, a single character unfit for shift-jis in
// either the subject or the body moves both to utf-8. A charset given by the caller is used even
// when the default would have chosen otherwise, as the Shift_JIS case with ① shows.
TEST_F(MailTest, CharsetLabelsBodyAndSubject) {
    // ① 髙 ～ are in CP932 but strict Shift_JIS reads them wrong or not at
    // all; ｱ and ー it reads back.
    const QString japanese = QStringLiteral("追加：/data/報告①髙～ｱ.txt\n");
    const QString plainJapanese = QStringLiteral("追加：/data/報告ｱー.txt\n");
    struct Case {
        const char* name;
        QString charset;
        QString subject;
        QString body;
        QString label;
    };
    const Case cases[] = {
        {"default, plain Japanese", "", "更新のお知らせ", plainJapanese, "shift-jis"},
        {"default, CP932-only body", "", "更新", japanese, "utf-8"},
        {"default, CP932-only subject", "", "更新のお知らせ①", plainJapanese, "utf-8"},
        {"default, body beyond CP932", "", "更新", "追加：/data/😀한.txt\n", "utf-8"},
        // CP932 readers (Python's cp932 here, as WHATWG) would show "\" and "～".
        {"default, yen sign in the subject", "", "価格¥100の報告", plainJapanese, "utf-8"},
        {"default, wave dash in the body", "", "更新", "追加：/data/〜.txt\n", "utf-8"},
        {"default, subject beyond CP932", "", "更新😀", japanese, "utf-8"},
        {"given utf-8", "utf-8", "更新", japanese, "utf-8"},
        {"given label kept as written", "Shift_JIS", "更新", japanese, "shift_jis"},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Send(c.subject, c.body, c.charset), "OK");
        const std::vector<ReceivedMail> mails = sink.Messages();
        ASSERT_EQ(mails.size(), ++delivered);
        const ReceivedMail& mail = mails.back();
        const QJsonObject text = TextPart(mail);
        EXPECT_EQ(text.value("charset").toString(), c.label);
        // The bodies in this table hold bare LFs and no CR, so a plain replacement gives the
        // delivered form; a body with CR LF would come out with a doubled CR.
        QString expected = c.body;
        expected.replace("\n", "\r\n");
        EXPECT_EQ(text.value("body").toString(), expected);
        EXPECT_EQ(Header(mail, "Subject"), c.subject);
        // value(0) gives an empty string when the header has no encoded word, so a subject sent
        // raw fails here instead of reading past the end of the list.
        EXPECT_EQ(HeaderCharsets(mail, "Subject").value(0).toLower(), c.label);
        ExpectWireSafe(mail);
    }
}

// Display names belong to the headers and bare addresses to the envelope. The envelope takes To,
// Cc and Bcc in that order, and the comma inside the quoted name must not split Hanako's entry in
// two.
TEST_F(MailTest, AddressesGoToTheEnvelopeAndBccStaysOutOfTheHeaders) {
    const QString from = QStringLiteral("山田 太郎 <taro@example.com>");
    const QString to = QStringLiteral("a@example.com, \"Yamada, Hanako\" <hanako@example.com>");
    ASSERT_EQ(SendText(kLoopback, from, to, "Copy <c@example.com>", "hidden@example.com",
                       "addresses", "body\n", {}, Options()),
              "OK");
    const ReceivedMail mail = OnlyMail();
    EXPECT_EQ(mail.mailFrom, "taro@example.com");
    EXPECT_EQ(mail.rcptTos, (QStringList{"a@example.com", "hanako@example.com", "c@example.com",
                                         "hidden@example.com"}));
    EXPECT_EQ(Header(mail, "From"), from);
    EXPECT_EQ(HeaderCharsets(mail, "From"), QStringList{"shift-jis"});
    EXPECT_EQ(Header(mail, "To"), to);
    EXPECT_EQ(Header(mail, "Cc"), "Copy <c@example.com>");
    EXPECT_TRUE(Header(mail, "Bcc").isNull());
    // Searches the whole message, not just a Bcc header, so the address may not turn up under
    // another header or in the body either.
    EXPECT_FALSE(mail.raw.contains("hidden"));
    // RFC 5322 §3.3, with a numeric zone.
    EXPECT_TRUE(QRegularExpression(
                    R"(^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$)")
                    .match(Header(mail, "Date"))
                    .hasMatch())
        << Header(mail, "Date").toStdString();
    EXPECT_TRUE(Header(mail, "Message-ID").endsWith("@example.com>"));
    EXPECT_EQ(Header(mail, "MIME-Version"), "1.0");
    ExpectWireSafe(mail);
}

TEST_F(MailTest, DotLinesAndLongLinesArriveIntact) {
    // Plain ASCII goes as 7bit, so the "." line is on the wire and libcurl
    // must stuff it (RFC 5321 §4.5.2).
    const QString dots = "first\n.\n..\n.x\nlast\n";
    ASSERT_EQ(Send("dots", dots), "OK");
    // Both lines are far over the 998 octets a line may have, so they can't go out as they stand:
    // the body needs a transfer encoding that breaks lines, and the decoded text must still show
    // two unbroken lines.
    const QString longLine = QString(3000, u'x') + "\n" + QString(1200, u'表') + "\n";
    // The 1801 characters have to be spread over many folded header lines. The single space
    // between the y's and the kanji is where folding could lose or double a blank, and the
    // comparison of the decoded subject would show it.
    const QString longSubject = QString(1500, u'y') + " " + QString(300, u'件');
    ASSERT_EQ(Send(longSubject, longLine), "OK");

    const std::vector<ReceivedMail> mails = sink.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(TextPart(mails[0]).value("transfer_encoding").toString(), "7bit");
    EXPECT_EQ(TextPart(mails[0]).value("body").toString(), "first\r\n.\r\n..\r\n.x\r\nlast\r\n");
    QString expected = longLine;
    expected.replace("\n", "\r\n");
    EXPECT_EQ(TextPart(mails[1]).value("body").toString(), expected);
    EXPECT_EQ(Header(mails[1], "Subject"), longSubject);
    for (const ReceivedMail& mail : mails) {
        ExpectWireSafe(mail);
    }
}

TEST_F(MailTest, NonAsciiHeaderTextNeverReachesTheWireRaw) {
    // The subject starts with text that looks like an encoded word. Sent as it is, a reader would
    // try to decode it, so it has to be encoded itself and must not be found in the raw headers.
    const QString subject = QStringLiteral("=?utf-8?B?not-a-word?= と日本語");
    ASSERT_EQ(
        SendText(kLoopback, QStringLiteral("\"差出人\" <from@example.com>"),
                 QStringLiteral("宛先 <to@example.com>"), "", "", subject, "body\n", {}, Options()),
        "OK");
    const ReceivedMail mail = OnlyMail();
    EXPECT_EQ(Header(mail, "Subject"), subject);
    // The quotes around the name are address syntax, not part of the name, so they are gone once
    // the name travels as an encoded word.
    EXPECT_EQ(Header(mail, "From"), QStringLiteral("差出人 <from@example.com>"));
    EXPECT_EQ(Header(mail, "To"), QStringLiteral("宛先 <to@example.com>"));
    EXPECT_FALSE(RawHeaderBlock(mail).contains("not-a-word"));
    ASSERT_EQ(SendText(kLoopback, QStringLiteral("😀 <from@example.com>"), "to@example.com", "", "",
                       "s", "body\n", {}, Options()),
              "OK");
    // The sink now holds two mails, so the newest is taken from the end of the list. Its subject
    // and body are ASCII: the emoji in the sender's name alone makes the charset utf-8.
    const ReceivedMail beyondCp932 = sink.Messages().back();
    EXPECT_EQ(Header(beyondCp932, "From"), QStringLiteral("😀 <from@example.com>"));
    EXPECT_EQ(HeaderCharsets(beyondCp932, "From"), QStringList{"utf-8"});
    ExpectWireSafe(beyondCp932);
    ExpectWireSafe(mail);
}

TEST_F(MailTest, RefusesBadAddressesAndHeaderTextBeforeConnecting) {
    // A server that logs every connection, to show that none was made.
    SmtpSink logger(TESSALINE_FAULT_SERVER, {"accept"});
    ASSERT_TRUE(logger.IsRunning()) << logger.Error().toStdString();
    struct Case {
        const char* name;
        QString from, to, cc, bcc, subject;
        const char* named;  // what the description names
        // Defaults to the loopback address, so a case names a server only when the server is what
        // is wrong.
        QString server = kLoopback;
    };
    const QString ok = "ok@example.com";
    const Case cases[] = {
        {"CR LF in From", "a@example.com\r\nRCPT TO:<evil@example.com>", ok, "", "", "s", "差出人"},
        {"LF in To", ok, "b@example.com\nX-Evil: 1", "", "", "s", "宛先"},
        {"CR in CC", ok, ok, "c@example.com\r", "", "s", "CC"},
        {"control character in BCC", ok, ok, "", "d@example.com\x01", "s", "BCC"},
        {"line break in Subject", ok, ok, "", "", "Hi\r\nBcc: evil@example.com", "件名"},
        {"tab in Subject", ok, ok, "", "", "a\tb", "件名"},
        {"angle bracket in an address", "a@example.com> SIZE=1", ok, "", "", "s", "差出人"},
        {"non-ASCII address", ok, QStringLiteral("宛先@example.com"), "", "", "s", "アドレス"},
        {"empty From", "", ok, "", "", "s", "差出人"},
        {"no recipient", ok, "", " ", "", "s", "宛先"},
        {"server name with a path", ok, ok, "", "", "s", "サーバー", "127.0.0.1/x"},
        {"addresses separated by a space", ok, "a@example.jp b@example.jp", "", "", "s",
         "宛先のアドレスが正しくありません：a@example.jp b@example.jp"},
        {"no domain", ok, "a@example.jp; nosuch", "", "", "s",
         "宛先のアドレスが正しくありません：nosuch"},
        {"empty local part", ok, ok, "@example.jp", "", "s",
         "CCのアドレスが正しくありません：@example.jp"},
        {"empty label", ok, ok, "", "b@example..jp", "s",
         "BCCのアドレスが正しくありません：b@example..jp"},
        {"two at signs", "a@@example.jp", ok, "", "", "s",
         "差出人のアドレスが正しくありません：a@@example.jp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends to the logger's port and not to that of the fixture's sink, so a connection made
        // by mistake would leave its trace in the log checked at the end.
        const QString result = SendText(c.server, c.from, c.to, c.cc, c.bcc, c.subject, "body", {},
                                        SendMailOptions{logger.Port(), 5});
        EXPECT_EQ(ResultNumber(result), MailError::kMessageRefused) << result.toStdString();
        EXPECT_TRUE(ErrorDescription(result).contains(QString::fromUtf8(c.named)))
            << result.toStdString();
    }
    // Checked once after the loop, so a connection made by any one of the cases fails the test;
    // the trace won't tell which.
    EXPECT_FALSE(QFile::exists(logger.Folder() + "/log.txt")) << "a connection was made";
}

// A list may mix commas, semicolons and empty items. The header then gets the items joined by ",
// ", but a list that already uses plain commas keeps its own spacing. A separator inside a quoted
// name doesn't split, and a list with no address in it gives no header.
TEST_F(MailTest, AddressListsTakeCommasAndSemicolons) {
    struct Case {
        const char* name;
        QString to, cc, bcc;
        // The recipients of all three lists in one sequence: To, then Cc, then Bcc.
        QStringList envelope;
        QString toHeader;  // null: no To header
        QString ccHeader;  // null: no Cc header
    };
    const Case cases[] = {
        {"semicolons with spaces",
         "a@example.jp; b@example.jp",
         "",
         "",
         {"a@example.jp", "b@example.jp"},
         "a@example.jp, b@example.jp",
         QString()},
        {"semicolon without space",
         "a@example.jp;b@example.jp",
         "",
         "",
         {"a@example.jp", "b@example.jp"},
         "a@example.jp, b@example.jp",
         QString()},
        {"commas kept as written",
         "a@example.jp ,b@example.jp",
         "",
         "",
         {"a@example.jp", "b@example.jp"},
         "a@example.jp ,b@example.jp",
         QString()},
        {"empty items",
         " ;a@example.jp,, ; b@example.jp;",
         "",
         "",
         {"a@example.jp", "b@example.jp"},
         "a@example.jp, b@example.jp",
         QString()},
        {"names and a quoted semicolon",
         "Taro <a@example.jp>; \"Yamada; Hanako\" <b@example.jp>",
         "",
         "",
         {"a@example.jp", "b@example.jp"},
         "Taro <a@example.jp>, \"Yamada; Hanako\" <b@example.jp>",
         QString()},
        {"every list",
         "a@example.jp",
         "c@example.jp; d@example.jp",
         "e@example.jp;f@example.jp",
         {"a@example.jp", "c@example.jp", "d@example.jp", "e@example.jp", "f@example.jp"},
         "a@example.jp",
         "c@example.jp, d@example.jp"},
        {"Cc of spaces", "a@example.jp", "   ", "", {"a@example.jp"}, "a@example.jp", QString()},
        {"Cc of separators",
         "a@example.jp",
         " ; , ",
         "",
         {"a@example.jp"},
         "a@example.jp",
         QString()},
        {"only Cc", "", "c@example.jp", "", {"c@example.jp"}, QString(), "c@example.jp"},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SendText(kLoopback, "from@example.com", c.to, c.cc, c.bcc, "lists", "body\n", {},
                           Options()),
                  "OK");
        const std::vector<ReceivedMail> mails = sink.Messages();
        ASSERT_EQ(mails.size(), ++delivered);
        const ReceivedMail& mail = mails.back();
        EXPECT_EQ(mail.rcptTos, c.envelope);
        EXPECT_EQ(Header(mail, "To"), c.toHeader);
        EXPECT_EQ(Header(mail, "Cc"), c.ccHeader);
        // This address stands only in the Bcc of the "every list" case, so that is the case in
        // which the check can fail.
        EXPECT_FALSE(mail.raw.contains("f@example.jp")) << "Bcc in the headers";
    }
}

TEST_F(MailTest, EncodedHeaderLinesStayWithin76AndWordsWithin75) {
    // A shift-jis word spends 16 characters on its frame: 21 kanji fill a
    // whole word, 18 the first one after "Subject: ". A utf-8 word spends 12:
    // 15 kana fill one, 13 the first.
    struct Case {
        std::string name;
        QString subject;
        const char* charset;
        // Stays ASCII unless a case is about the sender. Each case thus has one header that needs
        // encoding, and all encoded words found in the mail can be held against the one expected
        // charset.
        QString from = QStringLiteral("from@example.com");
    };
    std::vector<Case> cases;
    // Base64 grows in steps of 4 characters for 3 bytes. Of 75 characters, 59 remain after the
    // frame, 56 are usable and hold 42 bytes, or 21 kanji. After "Subject: " 51 remain, 48 are
    // usable and hold 36 bytes, or 18 kanji. The lengths lie around 18, 21 and 18 + 21 = 39; 60
    // fills three words exactly.
    for (const int length : {17, 18, 19, 20, 21, 22, 38, 39, 40, 41, 60}) {
        const std::string n = std::to_string(length);
        cases.push_back({n + " kanji", QString(length, u'漢'), "shift-jis"});
        // The one-byte letter makes the byte count odd: in 36 bytes, the letter and 17 kanji take
        // 35, and a split by bytes alone would cut the next kanji in half.
        cases.push_back({"a letter, " + n + " kanji", "a" + QString(length, u'漢'), "shift-jis"});
    }
    for (const int length : {12, 13, 14, 15, 16, 28, 29, 30, 31}) {
        const std::string n = std::to_string(length);
        cases.push_back({n + " kana beyond CP932", QString(length, u'か') + "😀", "utf-8"});
        // An emoji takes 4 bytes in UTF-8, so a word with room for 45 bytes holds 11 of them, 44
        // bytes, and must leave the last byte unused.
        cases.push_back({n + " emoji", QStringLiteral("😀").repeated(length), "utf-8"});
    }
    // At 21 kanji a word at most, 45 need at least three words, so the sender's name has to be
    // folded as well, with the address following it.
    cases.push_back(
        {"a long display name", "s", "shift-jis", QString(45, u'名') + " <f@example.com>"});
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString& from = c.from;
        const QString& subject = c.subject;
        ASSERT_EQ(
            SendText(kLoopback, from, "to@example.com", "", "", subject, "body\n", {}, Options()),
            "OK");
        const std::vector<ReceivedMail> mails = sink.Messages();
        ASSERT_EQ(mails.size(), ++delivered);
        const ReceivedMail& mail = mails.back();
        EXPECT_EQ(Header(mail, "Subject"), subject);
        EXPECT_EQ(Header(mail, "From"), from);
        for (const QByteArray& line : RawHeaderBlock(mail).split('\n')) {
            if (line.contains("=?")) {
                // The limit of 76 doesn't count the line end, so a trailing CR is taken off first;
                // the last line of the block has none.
                EXPECT_LE(line.chopped(line.endsWith('\r') ? 1 : 0).size(), 76)
                    << line.toStdString();
            }
        }
        const QJsonArray words = mail.parsed.value("encoded_words").toArray();
        // Without this check, a mail that held no encoded words would pass the loop below
        // untested.
        EXPECT_FALSE(words.isEmpty());
        for (const QJsonValue& value : words) {
            const QJsonArray word = value.toArray();
            EXPECT_LE(word.at(1).toString().size(), 75) << word.at(1).toString().toStdString();
            // Each word holds whole characters: it decodes on its own.
            EXPECT_TRUE(word.at(2).isString()) << word.at(1).toString().toStdString();
            EXPECT_TRUE(word.at(1).toString().startsWith("=?" + QString(c.charset) + "?"));
        }
    }
}

// The machine runs in UTC, where a forced "+0000" would pass unseen.
TEST_F(MailTest, TheDateCarriesTheLocalOffset) {
    const QByteArray saved = qgetenv("TZ");
    // An unset variable and an empty one both read as an empty array, so this flag decides whether
    // TZ is put back or removed.
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
#ifdef _WIN32
    // In this form the sign counts westward from UTC, so -9 means nine hours ahead, the +0900
    // expected below.
    qputenv("TZ", "JST-9");  // the C runtime's form of the same zone
#else
    qputenv("TZ", "Asia/Tokyo");
#endif
    // The C library keeps the zone it has read; tzset makes it read TZ again, here and once more
    // after TZ is restored.
    tzset();
    // The result is only stored here and asserted after TZ is restored. A failing ASSERT leaves
    // the function at once and would leave the changed zone to the tests that run later.
    const QString result = Send("date", "body\n");
    if (wasSet) {
        qputenv("TZ", saved);
    } else {
        qunsetenv("TZ");
    }
    tzset();
    ASSERT_EQ(result, "OK");
    EXPECT_TRUE(Header(OnlyMail(), "Date").endsWith(" +0900"))
        << Header(OnlyMail(), "Date").toStdString();
}

// Leaves out the last two arguments of SendText, so its defaults apply, where the other tests pass
// a port of their own. The sink must be able to bind port 25: the port has to be free and, on many
// systems, the process needs extra rights for it.
TEST(SendMailOnPort25, DeliversWithTheProgramsOwnTransportValues) {
    SmtpSink sink(25);
    ASSERT_TRUE(sink.IsRunning()) << sink.Error().toStdString();
    ASSERT_EQ(SendText(kLoopback, "from@example.com", "to@example.com", "", "",
                       QStringLiteral("監視"), QStringLiteral("変更：/tmp/a.txt\n")),
              "OK");
    const std::vector<ReceivedMail> mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(TextPart(mails[0]).value("charset").toString(), "shift-jis");
    EXPECT_EQ(TextPart(mails[0]).value("body").toString(), QStringLiteral("変更：/tmp/a.txt\r\n"));
}

}  // namespace

namespace {

// Works on its own copy and cuts through the first CR LF. This holds only while Date is the first
// header and fits on one line; otherwise a comparison would still see the time of composing.
QByteArray WithoutDate(QByteArray message) {
    return message.remove(0, message.indexOf("\r\n") + 2);  // Date comes first
}

// The first empty line ends the headers, so later empty lines stay in the body; 4 skips the two CR
// LFs.
QByteArray BodyPart(const QByteArray& message) {
    return message.mid(message.indexOf("\r\n\r\n") + 4);
}

}  // namespace

// A mail composed into a file from pieces is, byte for byte, the message
// composed from the whole body (its Date aside), whatever the pieces' sizes
// against base64's groups of 57 bytes, in Shift_JIS, UTF-8 or 7 bits; sent
// from its file, it arrives as it is.
TEST_F(MailTest, AMailComposedFromPiecesIsTheWholeMailAndGoesFromItsFile) {
    struct Case {
        const char* name;
        QString line;
        int lines;
        const char* charset;
        const char* encoding;
    };
    const Case cases[] = {
        {"shift-jis", "追加：/監視/ファイル%1.txt\n", 5000, "shift-jis", "base64"},
        {"utf-8", "変更：/𠮷野/%1\n", 3000, "utf-8", "base64"},
        {"7bit", "deleted: /srv/file%1\n", 4000, "shift-jis", "7bit"},
    };
    std::vector<QByteArray> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingMail mail;
        mail.server = kLoopback;
        mail.from = "from@example.com";
        mail.to = "to@example.com";
        mail.subject = QString("Report ") + c.name;
        // The 7bit case needs an ASCII opening as well, since one Japanese character here would
        // force the whole body out of 7bit.
        mail.body =
            QString(c.name) == "7bit" ? "Changes:\n\n" : "監視フォルダに変更がありました。\n\n";
        // With a fixed ID, both ways of composing have the same one to write, which leaves Date as
        // the header that may differ.
        mail.messageId = QString("spool.%1").arg(c.name);
        mail.options.port = sink.Port();
        QStringList pieces;
        // The inner loop advances i; pieces take 1 to 7 lines in turn, 28 a round, so their ends
        // fall at shifting places in the 57-byte groups. For 5000 lines, 178 rounds use 4984 and
        // the remaining 16 go as 1, 2, 3, 4, 5 and a last piece of 1, where the test on c.lines
        // stops it.
        for (int i = 0; i < c.lines;) {
            QString piece;
            for (int n = 0; n < 1 + pieces.size() % 7 && i < c.lines; ++n, ++i) {
                piece += c.line.arg(i);
            }
            pieces << piece;
        }
        // The mail's own body goes first and the pieces follow it, which is why the whole mail
        // below is built by appending them to the same body.
        const std::shared_ptr<MessageSource> spooled =
            ComposeSpooled(mail, [&](const std::function<void(QStringView)>& take) {
                for (const QString& piece : pieces) {
                    take(piece);
                }
            });
        OutgoingMail whole = mail;
        whole.body += pieces.join(QString());
        MailMessage message;
        PrepareMessage(message, whole);
        const QByteArray composed = message.Compose();
        QByteArray read(spooled->Size(), '\0');
        // The full count has to come back: a short read would leave zero bytes at the end of the
        // buffer and make the comparison fail for the wrong reason.
        ASSERT_EQ(spooled->ReadAt(0, read.data(), read.size()), read.size());
        EXPECT_EQ(WithoutDate(read), WithoutDate(composed));
        EXPECT_TRUE(read.contains(QByteArray("charset=\"") + c.charset + "\""));
        EXPECT_TRUE(read.contains(QByteArray("Content-Transfer-Encoding: ") + c.encoding));
        expected.push_back(BodyPart(composed));
        // This copy's body still holds only the opening text. If the spooled message were ignored
        // in sending, the mail would arrive without the pieces and fail the comparison after the
        // loop.
        OutgoingMail fromFile = mail;
        fromFile.message = spooled;
        EXPECT_EQ(ResultText(SendMail(fromFile, Options())), "OK");
    }
    const std::vector<ReceivedMail> received = sink.Messages();
    // Has to stop the test on a mismatch, because the loop below uses one index for received,
    // expected and cases, relying on the order of sending.
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(BodyPart(received[i].raw), expected[i]) << cases[i].name;
    }
}
