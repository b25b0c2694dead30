/*
 * Checks the byte streams that carry a mail request one way and its outcome back, by encoding a
 * value and decoding it again in the same process. The first tests want each value returned
 * unchanged; the later ones cut, lengthen, swap or patch a stream and want the decoder to return
 * no value at all. SampleMail supplies the mail for the request tests, and ExpectSameMail compares
 * what came back.
 */
#include "mail/mail_pipe.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// The address fields all differ, so two that changed places in the stream would show up.
OutgoingMail SampleMail() {
    OutgoingMail mail;
    mail.server = QStringLiteral("smtp.example.jp");
    mail.from = QStringLiteral("watch@example.jp");
    mail.to = QStringLiteral("a@example.jp; b@example.jp");
    mail.cc = QStringLiteral("c@example.jp");
    mail.bcc = QStringLiteral("d@example.jp");
    mail.subject = QStringLiteral("監視レポート (2/3)");
    // Mixes "\r\n" with a lone "\n", so any line-end conversion on the way would be noticed. The
    // doubled backslashes put the literal characters \x93\xFA in the text, not two raw bytes.
    mail.body =
        QStringLiteral("監視フォルダに変更がありました。\r\n\r\n追加：/srv/\\x93\\xFA.txt\n");
    mail.charset = QStringLiteral("utf-8");
    mail.messageId = QStringLiteral("tessaline.1234.abcd");
    // Just one of the two addresses in `to`: the list has to cross by itself and cannot be rebuilt
    // from the header fields.
    mail.envelopeRecipients = {QStringLiteral("b@example.jp")};
    mail.options.port = 587;
    mail.options.security = QStringLiteral("starttls");
    mail.options.user = QStringLiteral("監視");
    mail.options.fingerprint = QStringLiteral("AB:CD");
    mail.options.plainLogin = true;
    mail.options.passwordFile = true;
    // Outside ASCII, a NUL, a surrogate pair, a line break: all must cross.
    mail.password = QString::fromUtf8("pä\xE3\x81\x82\xF0\x9F\x98\x80 ") + QChar(u'\0') +
                    QStringLiteral("\r\nx");
    return mail;
}

// Compares field by field so that a failure names the field. It leaves out `probe`, so a new field
// of OutgoingMail needs its own line here or a check in its test.
void ExpectSameMail(const OutgoingMail& got, const OutgoingMail& want) {
    EXPECT_EQ(got.server, want.server);
    EXPECT_EQ(got.from, want.from);
    EXPECT_EQ(got.to, want.to);
    EXPECT_EQ(got.cc, want.cc);
    EXPECT_EQ(got.bcc, want.bcc);
    EXPECT_EQ(got.subject, want.subject);
    EXPECT_EQ(got.body, want.body);
    EXPECT_EQ(got.charset, want.charset);
    EXPECT_EQ(got.messageId, want.messageId);
    EXPECT_EQ(got.envelopeRecipients, want.envelopeRecipients);
    EXPECT_EQ(got.options, want.options);
    EXPECT_EQ(got.password, want.password);
}

TEST(MailPipeTest, CarriesAMailWithEveryFieldAndAnyPassword) {
    const OutgoingMail mail = SampleMail();
    // Counts UTF-16 units: p, ä, あ, two for the emoji, space, NUL, CR, LF and x make 10. Without
    // this, a password already cut at the NUL while being built would still compare equal to
    // itself.
    ASSERT_EQ(mail.password.size(), 10);
    const std::optional<MailRequest> request = DecodeMailRequest(EncodeMailRequest({mail, 4321}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->parentPid, 4321);
    ExpectSameMail(request->mail, mail);
}

TEST(MailPipeTest, CarriesTheBodyOfABigReportWhole) {
    OutgoingMail mail = SampleMail();
    // 3,145,728 characters, each a single UTF-16 unit, so the string takes 6 MiB in memory.
    mail.body = QString(3 * 1024 * 1024, QChar(u'変'));
    const std::optional<MailRequest> request = DecodeMailRequest(EncodeMailRequest({mail, 1}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mail.body, mail.body);
}

TEST(MailPipeTest, CarriesEveryKindOfOutcome) {
    const std::vector<RecipientRefusal> some{
        {QStringLiteral("x@example.jp"), QStringLiteral("450 4.2.1 あとで")},
        {QStringLiteral("y@example.jp"), QStringLiteral("452 full")}};
    struct Case {
        const char* name;
        SendOutcome::Kind kind;
        std::optional<qint64> size;
    };
    // The sizes keep 0 and "no value" apart, as they mean different things to the reader of an
    // outcome. 5000000000 lies above 4294967295, so it survives only if the stream gives the size
    // more than 32 bits.
    const Case cases[] = {
        {"delivered, no SIZE", SendOutcome::Kind::kDelivered, 0},
        {"partly delivered", SendOutcome::Kind::kPartlyDelivered, 10485760},
        {"temporary, no EHLO reply", SendOutcome::Kind::kTemporaryFailure, std::nullopt},
        {"permanent", SendOutcome::Kind::kPermanentRefusal, 5000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendOutcome outcome;
        outcome.kind = c.kind;
        outcome.number = -2147220975;
        outcome.description = QStringLiteral("SMTP サーバー smtp.example.jp が拒否しました。\n554");
        outcome.replyCode = 554;
        outcome.deferred = some;
        // The lists have different lengths, 2 and 1, so the size checks below fail if the decoder
        // exchanges them.
        outcome.refused = {some.back()};
        outcome.announcedSize = c.size;
        // True in one row and false in the others, so a decoder that returned a constant would
        // fail.
        outcome.inClearText = c.kind == SendOutcome::Kind::kPartlyDelivered;
        const std::optional<SendOutcome> got = DecodeSendOutcome(EncodeSendOutcome(outcome));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->kind, outcome.kind);
        EXPECT_EQ(got->number, outcome.number);
        EXPECT_EQ(got->description, outcome.description);
        EXPECT_EQ(got->replyCode, outcome.replyCode);
        EXPECT_EQ(got->inClearText, outcome.inClearText);
        // ASSERT, because the lines below index into the list.
        ASSERT_EQ(got->deferred.size(), 2u);
        EXPECT_EQ(got->deferred[1].address, some[1].address);
        EXPECT_EQ(got->deferred[0].reply, some[0].reply);
        ASSERT_EQ(got->refused.size(), 1u);
        EXPECT_EQ(got->refused[0].address, some[1].address);
        EXPECT_EQ(got->announcedSize, outcome.announcedSize);
    }
}

// A helper killed while it wrote leaves a part of its outcome: that part
// must not pass for a delivery (nor a part of a mail for a mail).
TEST(MailPipeTest, RefusesEveryTruncatedOrLengthenedStream) {
    SendOutcome delivered;
    delivered.description = QStringLiteral("送信しました");
    delivered.deferred = {{QStringLiteral("x@example.jp"), QStringLiteral("450")}};
    const QByteArray outcome = EncodeSendOutcome(delivered);
    const QByteArray request = EncodeMailRequest({SampleMail(), 7});
    // Tries each proper prefix, from no bytes up to one byte short of the whole, so the cut falls
    // inside every field as well as between fields.
    for (qsizetype size = 0; size < outcome.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(DecodeSendOutcome(outcome.left(size)));
    }
    for (qsizetype size = 0; size < request.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(DecodeMailRequest(request.left(size)));
    }
    // The stream is complete before the extra byte, so the decoder has to check that nothing is
    // left over, even when the extra byte is a zero.
    EXPECT_FALSE(DecodeSendOutcome(outcome + '\0'));
    EXPECT_FALSE(DecodeMailRequest(request + 'x'));
    // One stream is not taken for the other.
    EXPECT_FALSE(DecodeSendOutcome(request));
    EXPECT_FALSE(DecodeMailRequest(outcome));
}

// A count larger than the bytes that follow is refused before anything is
// reserved for it (Qt's list reader would ask for 96 GB first).
TEST(MailPipeTest, RefusesACountTheBytesLeftCannotHold) {
    OutgoingMail none = SampleMail();
    none.envelopeRecipients.clear();
    OutgoingMail one = none;
    one.envelopeRecipients = {QStringLiteral("x")};
    const QByteArray empty = EncodeMailRequest({none, 7});
    const QByteArray single = EncodeMailRequest({one, 7});
    qsizetype differs = 0;
    // The two mails differ only in having 0 or 1 envelope recipients, so the first differing byte
    // is the last byte of the count: 00 00 00 00 against 00 00 00 01. This relies on nothing
    // earlier in the stream depending on the list; a total length written in front would be found
    // instead.
    while (empty[differs] == single[differs]) {
        ++differs;
    }
    const qsizetype count = differs - 3;  // the count is 4 bytes, big-endian
    ASSERT_GE(count, 0);
    // The first value is -1 if read as a signed 32-bit number. The last is an ordinary count in
    // itself, so it can be refused only by measuring it against the bytes left.
    for (const quint32 huge : {0xFFFFFFFFu, 0x10000000u, 100u}) {
        SCOPED_TRACE(huge);
        QByteArray bytes = empty;
        for (int i = 0; i < 4; ++i) {
            // Writes the highest byte first: 0x10000000 becomes 10 00 00 00 and 100 becomes 00 00
            // 00 64.
            bytes[count + i] = static_cast<char>(huge >> (24 - 8 * i));
        }
        EXPECT_FALSE(DecodeMailRequest(bytes));
    }
}

}  // namespace

namespace {

// The probe mark crosses both ways: a helper never sends a mail that was
// asked only to probe, nor probes one that was to be sent.
TEST(MailPipeTest, CarriesWhetherTheMailOnlyProbes) {
    for (const bool probe : {true, false}) {
        SCOPED_TRACE(probe);
        OutgoingMail mail = SampleMail();
        mail.probe = probe;
        const std::optional<MailRequest> request = DecodeMailRequest(EncodeMailRequest({mail, 7}));
        ASSERT_TRUE(request);
        // Checked here because ExpectSameMail does not look at it.
        EXPECT_EQ(request->mail.probe, probe);
        ExpectSameMail(request->mail, mail);
    }
}

}  // namespace
