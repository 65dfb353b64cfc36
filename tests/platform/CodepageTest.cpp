/*
 * Checks the conversion between bytes and text for each supported code page, in both directions.
 * Decoding falls back to a legacy reading where bytes are not valid UTF-8, while encoding puts a
 * question mark for what it cannot write. Because of that, not every decoded text returns to its
 * original bytes, and RoundTrips tells which ones do.
 */
#include "Printers.h"
#include "platform/Codepage.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    const char* Description;
    uint32_t Codepage;
    QByteArray Bytes;
    QString Text;
};

TEST(Codepage, Decode)
{
    // Acp is decided by the bytes: C3 A9 is valid UTF-8 and gives é, while a lone E9 is not and is
    // read as Windows-1252. Symbol adds F000 to each byte, so 'A' (41) becomes F041. In UTF-7 the
    // first '-' after "+Jjo" ends the encoded run and the second is text.
    const DecodeCase cases[] = {
        {"acp: valid UTF-8 reads as UTF-8", cp::Acp, QByteArray("caf\xC3\xA9"), QStringLiteral(u"café")},
        {"acp: other bytes read as Windows-1252", cp::Acp, QByteArray("caf\xE9 \x80"), QStringLiteral(u"café €")},
        {"acp: undefined 1252 bytes are C1 controls", cp::Acp, QByteArray("\x81\x8D\x8F\x90\x9D"),
         QString(QChar(0x81)) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D)},
        {"utf8", cp::Utf8, QByteArray("\xE2\x82\xAC"), QStringLiteral(u"€")},
        {"oem 437", cp::Oem, QByteArray("\x82\xB0\xDB\x9B"), QStringLiteral(u"é░█¢")},
        {"mac roman", cp::Mac, QByteArray("\x8E\xA5\xDB\xCA"), QStringLiteral(u"é•€\u00A0")},
        {"symbol", cp::Symbol, QByteArray("A\xFF"), QString(QChar(0xF041)) + QChar(0xF0FF)},
        {"utf7", cp::Utf7, QByteArray("Hi Mom -+Jjo--!"), QStringLiteral(u"Hi Mom -☺-!")},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.Description);
        EXPECT_EQ(DecodeBytes(c.Codepage, c.Bytes), c.Text);
        // Every one of these also encodes back to its bytes.
        if (c.Codepage == cp::Utf7) {
            // UTF-7 can write the same text in several ways, so the text is compared after a
            // second decoding, not the bytes.
            EXPECT_EQ(DecodeBytes(cp::Utf7, EncodeText(cp::Utf7, c.Text)), c.Text);
        } else if (c.Codepage != cp::Acp || c.Bytes.isValidUtf8()) {
            EXPECT_EQ(EncodeText(c.Codepage, c.Text), c.Bytes);
        }
    }
}

TEST(Codepage, EncodeMissingCharacterIsQuestionMark)
{
    EXPECT_EQ(EncodeText(cp::Oem, QStringLiteral(u"a€b")), QByteArray("a?b"));
    EXPECT_EQ(EncodeText(cp::Mac, QStringLiteral(u"x☺")), QByteArray("x?"));
    EXPECT_EQ(EncodeText(cp::Symbol, QStringLiteral(u"☺")), QByteArray("?"));
    EXPECT_EQ(EncodeText(cp::Acp, QStringLiteral(u"é")), QByteArray("\xC3\xA9"));
    // An unpaired surrogate has no UTF-8 form.
    EXPECT_EQ(EncodeText(cp::Utf8, QString(QChar(0xD800)) + QLatin1Char('a')), QByteArray("?a"));
}

// True only if decoding and encoding again gives the same bytes. E9 under Utf8 decodes to é but is
// written as C3 A9, hence false.
TEST(Codepage, RoundTrip)
{
    const std::tuple<uint32_t, QByteArray, bool> cases[] = {
        {cp::Utf8, QByteArray("\xC3\xA9"), true},
        {cp::Utf8, QByteArray("\xE9"), false},
        {cp::Utf8, QByteArray("\xE0\x80\x80"), false}, // overlong
        {cp::Utf8, QByteArray("plain"), true},
        {cp::Acp, QByteArray("\xC3\xA9"), true},
        {cp::Acp, QByteArray("\xE9"), false}, // reads as 1252 but writes UTF-8
        {cp::Oem, QByteArray("\x82"), true},
    };
    for (auto& [codepage, bytes, expected] : cases)
        EXPECT_EQ(RoundTrips(codepage, bytes), expected) << codepage << " " << bytes.toHex().toStdString();
}

// Such bytes stay readable, but saving the text would change them, as the false cases in RoundTrip
// show.
TEST(Codepage, InvalidUtf8StillShowsTheLegacyReading)
{
    EXPECT_EQ(DecodeBytes(cp::Utf8, QByteArray("\xE9t\xE9")), QStringLiteral(u"été"));
}

} // namespace
