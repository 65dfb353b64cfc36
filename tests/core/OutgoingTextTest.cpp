// Text on its way to the wire: lines cut from the user's text, messages cut into parts that fit
// one line with the server's source in front, and the bytes a line becomes.
#include "core/OutgoingText.h"
#include "platform/Codepage.h"

#include <gtest/gtest.h>

namespace {

const QChar Ctcp(0x01);
// One UTF-16 unit but two bytes on the wire, so a cut that counted characters would overrun the
// limit.
const QString E(QChar(0xE9));                       // two bytes in UTF-8
const QString Clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // a surrogate pair, four bytes

// Every part as a whole line must fit, and the parts must give the text back.
void ExpectFitsAndWhole(uint32_t codepage, const QString& head, const QString& text, int source, bool action,
                        const QStringList& parts, const QString& joiner)
{
    // Even an empty text has to give one part, an empty one; the loop below would pass unnoticed
    // on an empty list.
    ASSERT_FALSE(parts.isEmpty());
    for (const QString& part : parts) {
        // The ACTION wrapper is repeated in each part, so its nine bytes count against every line.
        const QString line = head + (action ? Ctcp + QStringLiteral("ACTION ") + part + Ctcp : part);
        // The 2 is the CR LF. The source counts too, because the server puts it in front when it
        // passes the line on to others.
        EXPECT_LE(EncodeOutgoing(codepage, line).size() + 2 + source, WireLineLimit) << part.size();
        EXPECT_FALSE(part.isEmpty() && text.size() > 0);
        if (!part.isEmpty()) {
            EXPECT_FALSE(part.back().isHighSurrogate()) << "a part ends inside a surrogate pair";
            EXPECT_FALSE(part.front().isLowSurrogate()) << "a part starts inside a surrogate pair";
        }
    }
    // A cut at a space drops that space, so the joiner puts it back; a cut between characters
    // drops nothing and the joiner is empty.
    EXPECT_EQ(parts.join(joiner), text);
}

// The message texts FitAndSplit gives a PRIVMSG (or ACTION) to #kelvo.
QStringList MessageParts(uint32_t codepage, const QString& text, int source, bool action,
                         const QString& target = QStringLiteral("#kelvo"))
{
    const CIrcCommand built = action ? irc::Action(target, text) : irc::Privmsg(target, text);
    QStringList parts;
    // The loop binds to a member of the temporary result, which keeps the whole result alive until
    // the loop ends.
    for (const WireLine& line : FitAndSplit(built, codepage, source).Lines)
        parts.append(line.Message);
    return parts;
}

TEST(OutgoingText, MessagesAreCutIntoPartsThatFit)
{
    struct Case {
        const char* What;
        uint32_t Codepage;
        QString Text;
        bool Action;
        int Source;
        QString Joiner; // what the cuts took out
        int Parts;      // 0: do not check the number
    };
    QString words;
    for (int i = 0; words.size() < 1500; ++i)
        words += QStringLiteral("word%1%2 ").arg(i).arg(E);
    // Without the last space the text has single spaces between words only, so joining the parts
    // with one space can rebuild it exactly.
    words = words.trimmed();
    // With source 82 and this target 412 bytes are left for a plain message. 1000 two-byte
    // characters are 2000 bytes, at 206 characters a part, so five parts. 103 four-byte pairs fill
    // 412 exactly; with one letter in front 102 pairs make 409, and the three bytes left over must
    // stay unused.
    const Case cases[] = {
        {"a short text is one part", cp::Utf8, QStringLiteral("hello world"), false, 82, QStringLiteral(" "), 1},
        {"an empty text is one empty part", cp::Utf8, QString(), false, 82, QString(), 1},
        {"words are cut at the last space that fits", cp::Utf8, words, false, 82, QStringLiteral(" "), 0},
        {"actions are cut the same way", cp::Utf8, words, true, 82, QStringLiteral(" "), 0},
        {"two-byte characters without spaces: cut between characters", cp::Utf8, QString(1000, QChar(0xE9)), false,
         82, QString(), 5},
        {"surrogate pairs are never split", cp::Utf8, Clef.repeated(400), false, 82, QString(), 0},
        {"surrogate pairs with one ASCII letter first", cp::Utf8, QStringLiteral("a") + Clef.repeated(400), false,
         82, QString(), 0},
        {"a longer source leaves less room", cp::Utf8, QString(1000, QLatin1Char('x')), false, 300, QString(), 0},
        {"utf7 is measured as it is encoded", cp::Utf7, QString(700, QChar(0xE9)), false, 82, QString(), 0},
        {"code page 0 is measured in UTF-8", cp::Acp, QString(700, QChar(0x20AC)), false, 82, QString(), 0},
    };
    // Has to match the default target of MessageParts, or the lengths are measured on another line
    // than the one that was fitted.
    const QString head = QStringLiteral("PRIVMSG #kelvo :");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const QStringList parts = MessageParts(c.Codepage, c.Text, c.Source, c.Action);
        if (c.Parts) {
            EXPECT_EQ(parts.size(), c.Parts);
        }
        ExpectFitsAndWhole(c.Codepage, head, c.Text, c.Source, c.Action, parts, c.Joiner);
    }
}

TEST(OutgoingText, PartsAreAsLongAsTheyCanBe)
{
    // 512 - 2 - 82 - "PRIVMSG #kelvo :" (16) leaves 412 bytes.
    const QStringList parts = MessageParts(cp::Utf8, QString(1000, QLatin1Char('x')), 82, false);
    // Stops here on a wrong count, since the checks below index the list.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].size(), 412);
    EXPECT_EQ(parts[1].size(), 412);
    EXPECT_EQ(parts[2].size(), 176);
}

TEST(OutgoingText, NothingFitsBehindAnOverlongHead)
{
    // The head alone is 8 + 500 + 2 = 510 bytes, and with CR LF it reaches 512 before any source
    // is added. No byte of text fits, so no line comes back at all.
    const CIrcCommand built = irc::Privmsg(QString(500, QLatin1Char('n')), QStringLiteral("hi"));
    const FittedCommand fitted = FitAndSplit(built, cp::Utf8, 82);
    EXPECT_TRUE(fitted.Lines.isEmpty());
    EXPECT_EQ(fitted.Outcome, FitOutcome::NoRoom);
}

TEST(OutgoingText, UserTextIsCutAtEveryKindOfLineBreak)
{
    struct Case {
        const char* What;
        QString Text;
        QStringList Lines;
    };
    // A break left inside a line would let the rest of it, such as the NICK x here, reach the
    // server as a command of its own. In LF CR the LF ends "a" and the CR then ends an empty line,
    // which is kept.
    const Case cases[] = {
        {"no break", QStringLiteral("hello"), {QStringLiteral("hello")}},
        {"a bare CR", QStringLiteral("hello\rNICK x"), {QStringLiteral("hello"), QStringLiteral("NICK x")}},
        {"a bare LF", QStringLiteral("a\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {"CR LF is one break", QStringLiteral("a\r\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {"LF CR is two", QStringLiteral("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"NUL is dropped", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), {QStringLiteral("ab")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(SplitUserLines(c.Text), c.Lines);
    }
}

TEST(OutgoingText, LinesForTheWire)
{
    struct Case {
        const char* What;
        QString Line;
        QStringList Lines;
        bool TooLong;
        FitOutcome Outcome; // of the line as a raw command
    };
    const QString longText(600, QLatin1Char('y'));
    // Both heads of the split cases are 12 bytes: 512 - 2 - 82 - 12 leaves 416 for the NOTICE, and
    // the ACTION wrapper takes 9 more, leaving 407. A CTCP other than ACTION yields no line, as a
    // cut would lose its closing mark.
    const Case cases[] = {
        {"a short line is kept", QStringLiteral("JOIN #a"), {QStringLiteral("JOIN #a")}, false, FitOutcome::Whole},
        {"a trailing CR LF goes", QStringLiteral("JOIN #a\r\n"), {QStringLiteral("JOIN #a")}, false, FitOutcome::Whole},
        {"an inner CR ends the line", QStringLiteral("PRIVMSG #a :hello\rNICK x"), {QStringLiteral("PRIVMSG #a :hello")},
         false, FitOutcome::Whole},
        {"an inner LF ends the line", QStringLiteral("PRIVMSG #a :hi\nQUIT"), {QStringLiteral("PRIVMSG #a :hi")}, false, FitOutcome::Whole},
        {"a long NOTICE is split too", QStringLiteral("notice bob :") + longText,
         {QStringLiteral("notice bob :") + longText.left(416), QStringLiteral("notice bob :") + longText.mid(416)}, false, FitOutcome::Split},
        {"a long ACTION stays whole ACTIONs",
         QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("ACTION ") + longText + Ctcp,
         {QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("ACTION ") + longText.left(407) + Ctcp,
          QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("ACTION ") + longText.mid(407) + Ctcp},
         false, FitOutcome::Split},
        {"another long CTCP cannot be cut", QStringLiteral("NOTICE bob :") + Ctcp + QStringLiteral("PING ") + longText + Ctcp,
         {}, true, FitOutcome::TooLong},
        {"any other long line is refused", QStringLiteral("TOPIC #a :") + longText, {}, true, FitOutcome::Cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // As a raw command, the way /raw and SendLine send it: the session refuses whatever is
        // neither whole nor split (a cut line, a CTCP too long).
        const FittedCommand built = FitAndSplit(irc::Raw(c.Line), cp::Utf8, 82);
        EXPECT_EQ(built.Outcome, c.Outcome);
        // Cut still carries a line, so whether to refuse has to be read from the outcome and not
        // from an empty list.
        const bool refused = built.Outcome != FitOutcome::Whole && built.Outcome != FitOutcome::Split;
        EXPECT_EQ(refused, c.TooLong);
        QStringList texts;
        for (const WireLine& line : built.Lines)
            texts.append(line.Text);
        if (c.Outcome != FitOutcome::Cut) {
            EXPECT_EQ(texts, c.Lines);
        } else {
            // The cut line is 510 bytes, 512 less the CR LF: the source of 82 is not taken off
            // here, unlike in the split cases.
            ASSERT_EQ(texts.size(), 1);
            EXPECT_EQ(texts.first(), c.Line.left(510));
        }
    }
}

TEST(OutgoingText, Utf7EncodesOnlyTheMessageText)
{
    struct Case {
        const char* What;
        QString Line;
        QByteArray Bytes;
    };
    // The expected bytes come from EncodeText itself, so what is tested is where the encoding
    // starts, not the UTF-7 bytes. The plus sign matters because it opens an encoded run in UTF-7,
    // so a channel name holding one would reach the server changed.
    const Case cases[] = {
        {"a JOIN goes as ASCII", QStringLiteral("JOIN #a+b"), "JOIN #a+b"},
        {"the names before the text go as ASCII", QStringLiteral("PRIVMSG #a+b :caf") + E,
         "PRIVMSG #a+b :" + EncodeText(cp::Utf7, QStringLiteral("caf") + E)},
        {"a part reason is message text", QStringLiteral("PART #a :bye ") + E,
         "PART #a :" + EncodeText(cp::Utf7, QStringLiteral("bye ") + E)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(EncodeOutgoing(cp::Utf7, c.Line), c.Bytes);
        // Other code pages encode the whole line as before.
        EXPECT_EQ(EncodeOutgoing(cp::Utf8, c.Line), c.Line.toUtf8());
    }
    EXPECT_NE(EncodeText(cp::Utf7, QStringLiteral("#a+b")), QByteArray("#a+b")) << "utf7 would have changed the name";
}

TEST(OutgoingText, TheSourceAssumesTheLongestHostUntilKnown)
{
    // Counted as colon, nine letters of the nick, "!", user, "@", host and a space. The unknown
    // user takes six: the five of "kelvo" and one for a leading "~".
    EXPECT_EQ(SourceLength(QStringLiteral("kelvouser"), QString(), QString(), QStringLiteral("kelvo")),
              1 + 9 + 1 + 6 + 1 + AssumedHostLength + 1);
    // Once user and host are known they are used as they are, and the fallback "kelvo" no longer
    // counts: 17 bytes here.
    EXPECT_EQ(SourceLength(QStringLiteral("me"), QStringLiteral("~u"), QStringLiteral("h.example"), QStringLiteral("kelvo")),
              int(QByteArray(":me!~u@h.example ").size()));
}

} // namespace
