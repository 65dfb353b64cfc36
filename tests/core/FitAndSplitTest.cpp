// Built commands fitted to the wire: the 512-byte limit with the source in front, in every code
// page; long messages and actions cut into whole messages; each line encoded exactly once; and
// each line's text exactly what its bytes say.
#include "core/IrcMessage.h"
#include "core/OutgoingText.h"
#include "platform/Codepage.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// The control character that opens and closes a CTCP message. An action is such a message, with
// "ACTION " after the first one.
const QString Ctcp(QChar(0x01));
const QString E(QChar(0xE9));                               // é: two bytes in UTF-8, one in 437 and Mac
const QString Euro(QChar(0x20AC));                          // three bytes in UTF-8, one in Mac, '?' in 437
const QString Clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // a surrogate pair, four bytes in UTF-8
const QString Head = QStringLiteral("PRIVMSG #kelvo :");     // 16 bytes in every code page
const QString ActionHead = Head + Ctcp + QStringLiteral("ACTION ");

QString Name(uint32_t codepage)
{
    return QString::number(codepage);
}

// What must hold for every line given: the bytes are the text encoded once, with CR LF, within
// the limit with the source in front of a message; nothing inside would break the line.
void ExpectSound(const FittedCommand& fitted, const CIrcCommand& command, uint32_t codepage, int source)
{
    for (const WireLine& line : fitted.Lines) {
        // ASSERT, because the next step cuts two bytes off the end and the checks after it mean
        // something only if those were CR LF.
        ASSERT_TRUE(line.Bytes.endsWith("\r\n"));
        const QByteArray body = line.Bytes.chopped(2);
        // Encoding the text again must give the very bytes. This call counts as an encoding too,
        // so the test that counts encodings does not use this helper.
        EXPECT_EQ(body, EncodeOutgoing(codepage, line.Text)) << "the text is not what goes on the wire";
        // A server passes a message on with the sender's source in front, and the line must still
        // fit then. Other commands are measured as they are sent. With a source of 82 bytes, a
        // message line may have 430 bytes including CR LF.
        EXPECT_LE(line.Bytes.size() + (command.IsMessage() ? source : 0), WireLineLimit) << line.Text.size();
        EXPECT_FALSE(body.contains('\r') || body.contains('\n') || body.contains('\0'));
        EXPECT_FALSE(line.Text.isEmpty());
    }
}

// The message text each line carries, joined as the cuts took it apart.
QString Joined(const FittedCommand& fitted, const QString& joiner)
{
    QStringList parts;
    for (const WireLine& line : fitted.Lines)
        parts.append(line.Message);
    // The joiner is what a cut took out: a blank where the text was cut between words, nothing
    // where it was cut inside a run of characters.
    return parts.join(joiner);
}

// Cases on both sides of the limit, mostly in pairs that differ by one byte or character, so that
// a limit off by one changes an outcome or a count.
TEST(FitAndSplit, LinesAroundTheLimit)
{
    struct Case {
        const char* What;
        uint32_t Codepage;
        // The length in bytes of the source a server would put in front, which the caller passes
        // in. It shortens messages and leaves other commands alone.
        int Source;
        CIrcCommand Command;
        FitOutcome Outcome;
        QList<int> Parts; // characters of message text (or of the line, for others) in each line
    };
    // 512 - 2 - source - 16 bytes of head leave 412 bytes of text with an 82-byte source.
    const Case cases[] = {
        {"utf8: a line of exactly 512 bytes", cp::Utf8, 82, irc::Privmsg("#kelvo", QString(412, 'x')), FitOutcome::Whole, {412}},
        {"utf8: one byte more is two lines", cp::Utf8, 82, irc::Privmsg("#kelvo", QString(413, 'x')), FitOutcome::Split, {412, 1}},
        {"utf8: a longer source leaves less", cp::Utf8, 200, irc::Privmsg("#kelvo", QString(413, 'x')), FitOutcome::Split, {294, 119}},
        {"utf8: no source at all", cp::Utf8, 0, irc::Privmsg("#kelvo", QString(494, 'x')), FitOutcome::Whole, {494}},
        {"utf8: two-byte characters fill it exactly", cp::Utf8, 82, irc::Privmsg("#kelvo", E.repeated(206)), FitOutcome::Whole, {206}},
        {"utf8: one byte short of the next character", cp::Utf8, 83, irc::Privmsg("#kelvo", E.repeated(206)), FitOutcome::Split, {205, 1}},
        {"utf8: three-byte characters", cp::Utf8, 82, irc::Privmsg("#kelvo", Euro.repeated(138)), FitOutcome::Split, {137, 1}},
        {"utf8: surrogate pairs fill it exactly", cp::Utf8, 82, irc::Privmsg("#kelvo", Clef.repeated(103)), FitOutcome::Whole, {206}},
        {"utf8: a pair is never cut in two", cp::Utf8, 84, irc::Privmsg("#kelvo", Clef.repeated(103)), FitOutcome::Split, {204, 2}},
        {"utf8: an ASCII letter shifts the pairs", cp::Utf8, 82, irc::Privmsg("#kelvo", QStringLiteral("a") + Clef.repeated(103)), FitOutcome::Split, {205, 2}},
        {"code page 0 writes UTF-8", cp::Acp, 82, irc::Privmsg("#kelvo", E.repeated(207)), FitOutcome::Split, {206, 1}},
        {"437: one byte a character", cp::Oem, 82, irc::Privmsg("#kelvo", E.repeated(413)), FitOutcome::Split, {412, 1}},
        {"437: a character it lacks is one '?'", cp::Oem, 82, irc::Privmsg("#kelvo", Euro.repeated(412)), FitOutcome::Whole, {412}},
        {"Mac: one byte a character", cp::Mac, 82, irc::Notice("#kelvo", Euro.repeated(412)), FitOutcome::Whole, {412}},
        {"Mac: a pair is two '?'", cp::Mac, 82, irc::Notice("#kelvo", Clef.repeated(207)), FitOutcome::Split, {412, 2}},
        {"symbol: one byte a character", cp::Symbol, 82, irc::Privmsg("#kelvo", QString(413, QChar(0xF041))), FitOutcome::Split, {412, 1}},
        {"utf7: a shifted run fills it", cp::Utf7, 82, irc::Privmsg("#kelvo", E.repeated(153)), FitOutcome::Whole, {153}},
        {"utf7: one more does not fit", cp::Utf7, 82, irc::Privmsg("#kelvo", E.repeated(154)), FitOutcome::Split, {153, 1}},
        {"utf7: '+' takes two bytes", cp::Utf7, 82, irc::Privmsg("#kelvo", QString(207, '+')), FitOutcome::Split, {206, 1}},
        {"utf7: plain letters take one", cp::Utf7, 82, irc::Privmsg("#kelvo", QString(412, 'x')), FitOutcome::Whole, {412}},
        {"an action leaves 9 bytes less", cp::Utf8, 82, irc::Action("#kelvo", QString(403, 'x')), FitOutcome::Whole, {403}},
        {"an action one byte over", cp::Utf8, 82, irc::Action("#kelvo", QString(404, 'x')), FitOutcome::Split, {403, 1}},
        {"a long action in 437", cp::Oem, 82, irc::Action("#kelvo", E.repeated(1000)), FitOutcome::Split, {403, 403, 194}},
        {"a long action in utf7", cp::Utf7, 82, irc::Action("#kelvo", E.repeated(400)), FitOutcome::Split, {148, 148, 104}},
        // Other commands do not count the source and are cut at a character boundary.
        {"a TOPIC of exactly 512 bytes, whatever the source", cp::Utf8, 300, irc::Topic("#a", QString(500, 'x')), FitOutcome::Whole, {510}},
        {"a TOPIC one byte over is cut", cp::Utf8, 82, irc::Topic("#a", QString(501, 'x')), FitOutcome::Cut, {510}},
        {"a TOPIC is cut between two-byte characters", cp::Utf8, 82, irc::Topic("#a", QStringLiteral("x") + E.repeated(300)), FitOutcome::Cut, {260}},
        {"a QUIT is cut before a pair", cp::Utf8, 82, irc::Quit(QStringLiteral("ab") + Clef.repeated(200)), FitOutcome::Cut, {258}},
        {"a QUIT in utf7 is cut where it fits", cp::Utf7, 82, irc::Quit(E.repeated(400)), FitOutcome::Cut, {194}},
        {"a raw line is cut too", cp::Oem, 82, irc::Raw(QStringLiteral("MODE #a +b ") + QString(600, 'm')), FitOutcome::Cut, {510}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Two-byte characters with a source of 83 show the rule: 411 bytes are left, 205
        // characters take 410, and the last byte stays free, since half a character cannot be
        // sent. Character 206 goes into a second line.
        const FittedCommand fitted = FitAndSplit(c.Command, c.Codepage, c.Source);
        EXPECT_EQ(fitted.Outcome, c.Outcome);
        ExpectSound(fitted, c.Command, c.Codepage, c.Source);
        QList<int> parts;
        // Sizes are in UTF-16 units, so a surrogate pair counts as two: 103 pairs are 412 bytes in
        // UTF-8 but 206 here. Other commands count the whole line: "TOPIC #a :" and 500 letters
        // are 510.
        for (const WireLine& line : fitted.Lines)
            parts.append(int(c.Command.IsMessage() ? line.Message.size() : line.Text.size()));
        // UTF-7 puts a run of other characters in base64 between '+' and '-'. 153 of them are 2448
        // bits, so 408 letters and 410 bytes, which fit into 412; 154 need 411 letters and 413
        // bytes. In an action the control characters are shifted as well: the first takes 5 bytes,
        // "ACTION " 7, and 148 characters with the closing one 400, again 412 in all.
        EXPECT_EQ(parts, c.Parts);
        if (c.Command.IsMessage()) {
            const QString text = c.Command.ToText().mid(c.Command.TextStart());
            const bool action = text.startsWith(Ctcp);
            // None of the message texts in this table has a blank, so the cuts take nothing out
            // and the parts join without one. For an action, 8 characters go from the front (the
            // control character and "ACTION ") and the closing one from the end.
            EXPECT_EQ(Joined(fitted, QString()), action ? text.mid(8).chopped(1) : text);
        } else if (!fitted.Lines.isEmpty()) {
            // A command that is not a message is not continued in a second line; what is left of
            // it has to be an unchanged beginning.
            EXPECT_TRUE(c.Command.ToText().startsWith(fitted.Lines.first().Text)) << "a cut line is the line's start";
        }
    }
}

// A message cut into parts: whole words where they fit, each part a message of its own (an
// ACTION wrapped again), its shown text the one in its line.
TEST(FitAndSplit, LongMessagesAndActions)
{
    QString words;
    // The running number makes the words differ, so a word lost, doubled or moved shows up in the
    // comparison. The é gives each word more bytes than characters in UTF-8, so counting
    // characters instead of bytes would fail.
    for (int i = 0; words.size() < 1500; ++i)
        words += QStringLiteral("word%1%2 ").arg(i).arg(E);
    // A blank at the end would be part of the expected text, while no line may end in one.
    words = words.trimmed();
    struct Case {
        const char* What;
        uint32_t Codepage;
        int Source;
        bool Action;
        QString Text;
        QString Joiner; // what the cuts took out
    };
    const Case cases[] = {
        {"words at the last space that fits", cp::Utf8, 82, false, words, QStringLiteral(" ")},
        {"an action's words", cp::Utf8, 82, true, words, QStringLiteral(" ")},
        {"words in 437", cp::Oem, 40, false, words, QStringLiteral(" ")},
        {"words in utf7", cp::Utf7, 82, false, words, QStringLiteral(" ")},
        {"an action's words in utf7", cp::Utf7, 82, true, words, QStringLiteral(" ")},
        {"pairs without spaces", cp::Utf8, 82, false, Clef.repeated(500), QString()},
        {"pairs in an action in utf7", cp::Utf7, 82, true, Clef.repeated(500), QString()},
        {"a long source", cp::Utf8, 400, false, words, QStringLiteral(" ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const CIrcCommand command = c.Action ? irc::Action("#kelvo", c.Text) : irc::Privmsg("#kelvo", c.Text);
        const FittedCommand fitted = FitAndSplit(command, c.Codepage, c.Source);
        EXPECT_EQ(fitted.Outcome, FitOutcome::Split);
        // ASSERT, since the checks below compare neighbouring lines and would say nothing about a
        // cut if there were none.
        ASSERT_GE(fitted.Lines.size(), 2);
        ExpectSound(fitted, command, c.Codepage, c.Source);
        EXPECT_EQ(Joined(fitted, c.Joiner), c.Text);
        for (qsizetype i = 0; i < fitted.Lines.size(); ++i) {
            const WireLine& line = fitted.Lines.at(i);
            // For an action each part needs its own opening and closing, or the receiver would see
            // the first part unterminated and the others as plain talk. Message holds the part
            // without this wrapping.
            const QString wrapped = c.Action ? Ctcp + QStringLiteral("ACTION ") + line.Message + Ctcp : line.Message;
            EXPECT_EQ(line.Text, Head + wrapped);
            // Read back by the client's own parser, the part has to give two parameters, the
            // target and the whole text. Blanks inside the text must not split it.
            const IrcMessage read = IrcMessage::Parse(line.Text);
            EXPECT_EQ(read.Params, QStringList({QStringLiteral("#kelvo"), wrapped}));
            EXPECT_FALSE(line.Message.startsWith(QLatin1Char(' ')) || line.Message.endsWith(QLatin1Char(' ')));
            // A line that ended in the first half of a pair would leave both halves unencodable,
            // one in this line and one in the next.
            EXPECT_FALSE(line.Message.back().isHighSurrogate());
            // As long as it can be: the next word (or character) would not have fitted.
            if (i + 1 < fitted.Lines.size()) {
                const QString next = fitted.Lines.at(i + 1).Message;
                // The smallest piece that could have been added to this line: without blanks, the
                // next character, which is two units if it is a pair; with them, the next word, or
                // all of the next part if it is a single word.
                const qsizetype take = c.Joiner.isEmpty() ? (next.front().isHighSurrogate() ? 2 : 1)
                                                          : next.indexOf(QLatin1Char(' ')) < 0 ? next.size()
                                                                                                : next.indexOf(QLatin1Char(' '));
                const QString longer = line.Message + c.Joiner + next.left(take);
                const QString longerLine = Head + (c.Action ? Ctcp + QStringLiteral("ACTION ") + longer + Ctcp : longer);
                // Adding that piece must go over the limit, so the line was not cut too early. The
                // 2 is for CR LF. With the source of 400 bytes a line has just 94 bytes for text,
                // which gives many short parts to check.
                EXPECT_GT(EncodeOutgoing(c.Codepage, longerLine).size() + 2 + c.Source, WireLineLimit) << i;
            }
        }
    }
}

// The outcomes differ in their cause. NoRoom means that target and source leave nothing for the
// text: a target of 500 characters makes a head of 510 bytes, before the source and CR LF. TooLong
// is for a CTCP other than ACTION, whose halves would mean nothing by themselves.
TEST(FitAndSplit, WhatCannotBeSent)
{
    struct Case {
        const char* What;
        CIrcCommand Command;
        int Source;
        FitOutcome Outcome;
    };
    const Case cases[] = {
        {"an invalid command", irc::Privmsg(QStringLiteral("a b"), QStringLiteral("x")), 82, FitOutcome::Invalid},
        {"nothing built", CIrcCommand(), 82, FitOutcome::Invalid},
        {"a target that leaves no room", irc::Privmsg(QString(500, 'n'), QStringLiteral("hi")), 82, FitOutcome::NoRoom},
        {"a source that leaves no room", irc::Privmsg(QStringLiteral("#a"), QStringLiteral("hi")), 600, FitOutcome::NoRoom},
        {"a long CTCP reply cannot be cut", irc::CtcpReply(QStringLiteral("bob"), QStringLiteral("PING"), QString(600, 'p')), 82, FitOutcome::TooLong},
        {"a long raw CTCP neither", irc::Raw(QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("VERSION ") + QString(600, 'v')), 82, FitOutcome::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The counter runs on through the whole process, so the test compares it with its own
        // value from before and not with zero.
        const uint64_t before = OutgoingEncodings();
        const FittedCommand fitted = FitAndSplit(c.Command, cp::Utf8, c.Source);
        EXPECT_EQ(fitted.Outcome, c.Outcome);
        EXPECT_TRUE(fitted.Lines.isEmpty());
        EXPECT_EQ(OutgoingEncodings(), before) << "nothing refused is encoded";
    }
    // A short CTCP reply goes whole, and a source below zero counts as none.
    EXPECT_EQ(FitAndSplit(irc::CtcpReply(QStringLiteral("bob"), QStringLiteral("PING"), QStringLiteral("1")), cp::Utf8, 82).Outcome,
              FitOutcome::Whole);
    // 494 characters, the 16 bytes of the head and CR LF are exactly 512 bytes, the same length as
    // in the row without a source above.
    EXPECT_EQ(FitAndSplit(irc::Privmsg(QStringLiteral("#kelvo"), QString(494, 'x')), cp::Utf8, -50).Outcome, FitOutcome::Whole);
}

// What the code page would write as a line break, or cannot write at all, goes as '?' in the
// bytes and the text alike.
TEST(FitAndSplit, TheTextIsWhatGoesOnTheWire)
{
    // The symbol code page writes U+F00A as the byte of a line feed. Left in, "a", that character
    // and "QUIT" would reach the server as two lines, the second a command. The cut-off check on
    // the plain text does not see this, as the character is no line break before it is encoded.
    struct Case {
        const char* What;
        uint32_t Codepage;
        CIrcCommand Command;
        QString Text;
    };
    // The first half of a surrogate pair without the second. Followed directly by a whole pair, as
    // in the UTF-7 case, it must be replaced alone and the pair kept.
    const QString lone(QChar(0xD834));
    const Case cases[] = {
        {"symbol: the character written as LF", cp::Symbol, irc::Privmsg("#a", QStringLiteral("a") + QChar(0xF00A) + QStringLiteral("QUIT")), QStringLiteral("PRIVMSG #a :a?QUIT")},
        {"symbol: the characters written as CR and NUL", cp::Symbol, irc::Topic("#a", QString(QChar(0xF00D)) + QChar(0xF000)), QStringLiteral("TOPIC #a :??")},
        {"symbol: other characters stay", cp::Symbol, irc::Privmsg("#a", QString(QChar(0xF041))), QStringLiteral("PRIVMSG #a :") + QChar(0xF041)},
        {"utf8: a surrogate alone", cp::Utf8, irc::Privmsg("#a", QStringLiteral("x") + lone + QStringLiteral("y")), QStringLiteral("PRIVMSG #a :x?y")},
        {"utf7: a surrogate alone", cp::Utf7, irc::Privmsg("#a", lone + Clef), QStringLiteral("PRIVMSG #a :?") + Clef},
        {"437: a pair stays a pair in the text", cp::Oem, irc::Privmsg("#a", Clef), QStringLiteral("PRIVMSG #a :") + Clef},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const FittedCommand fitted = FitAndSplit(c.Command, c.Codepage, 82);
        ASSERT_EQ(fitted.Lines.size(), 1);
        EXPECT_EQ(fitted.Lines.first().Text, c.Text);
        // In 437 the bytes for the pair are '?' while the text keeps the character. The helper
        // still holds there, because it encodes the text again and compares bytes.
        ExpectSound(fitted, c.Command, c.Codepage, 82);
    }
}

// Each line is encoded once, and nothing else is: no encoding to measure, none to try a cut.
TEST(FitAndSplit, EachLineIsEncodedOnce)
{
    QString words;
    for (int i = 0; words.size() < 3000; ++i)
        words += QStringLiteral("w%1%2 ").arg(i).arg(Euro);
    // A mix of what can happen to a command: sent whole, split at words, split as an action, split
    // between pairs without blanks, cut short, and a raw line that turns out to be a message.
    const CIrcCommand commands[] = {
        irc::Privmsg("#kelvo", QStringLiteral("hello")),
        irc::Privmsg("#kelvo", words),
        irc::Action("#kelvo", words),
        irc::Notice("bob", Clef.repeated(700)),
        irc::Topic("#a", words),
        irc::Join({QStringLiteral("#a")}),
        irc::Raw(QStringLiteral("PRIVMSG #a :") + words),
    };
    for (uint32_t codepage : {cp::Utf8, cp::Acp, cp::Oem, cp::Mac, cp::Symbol, cp::Utf7}) {
        for (const CIrcCommand& command : commands) {
            SCOPED_TRACE(Name(codepage).toStdString() + " " + command.ToText().left(20).toStdString());
            const uint64_t before = OutgoingEncodings();
            const FittedCommand fitted = FitAndSplit(command, codepage, 82);
            // Without this a command that was refused would pass, with no lines and no encodings.
            ASSERT_FALSE(fitted.Lines.isEmpty());
            // The counter is read right after the fitting, before anything else encodes. A fitting
            // that tried out cuts by encoding them would count more than its lines.
            EXPECT_EQ(OutgoingEncodings() - before, uint64_t(fitted.Lines.size()));
        }
    }
}

// The measure that decides every cut is the encoder's own size, for any text in any code page.
TEST(FitAndSplit, TheMeasureIsTheEncodedSize)
{
    // Chosen for where the encoders differ. In UTF-7 a '+' takes two bytes, and what follows a
    // shifted run matters to how the run ends. The two surrogate halves stand alone mostly, but
    // picked one after the other they form a pair.
    const QString alphabet[] = {
        QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("7"), QStringLiteral(" "), QStringLiteral(":"),
        QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("/"), QStringLiteral("."), QStringLiteral("!"),
        QStringLiteral("~"), QStringLiteral("\\"), QStringLiteral("\t"), Ctcp, E, Euro, Clef,
        QString(QChar(0xD834)), QString(QChar(0xDD1E)), QString(QChar(0xF041)), QString(QChar(0x7F)),
        QString(QChar(0xFFFD)), QString(QChar(0x3042)),
    };
    // A fixed seed, so that a line that fails comes up again at the next run.
    std::mt19937 random(20261222);
    // Both ends of the distribution are included, hence the size less one; the size itself would
    // read past the array.
    std::uniform_int_distribution<int> pick(0, int(std::size(alphabet)) - 1);
    // Counts picks from the alphabet, not characters: a pair adds two units. Zero is included, so
    // the empty line is measured too.
    std::uniform_int_distribution<int> length(0, 40);
    // 1252 stands for a code page given by its plain number beside the named ones. Seven pages
    // with 1500 lines each make 10500 comparisons.
    for (uint32_t codepage : {cp::Utf8, cp::Acp, cp::Oem, cp::Mac, cp::Symbol, cp::Utf7, uint32_t(1252)}) {
        for (int round = 0; round < 1500; ++round) {
            QString line;
            const int n = length(random);
            for (int i = 0; i < n; ++i)
                line += alphabet[pick(random)];
            // The cuts rest on this measure because nothing is encoded to try them. Too small a
            // value would let a line over 512 bytes through, too large a one would cut early. The
            // failure names the code page and the line.
            ASSERT_EQ(EncodedOutgoingLength(codepage, line), EncodeOutgoing(codepage, line).size())
                << Name(codepage).toStdString() << ": " << line.toStdString();
        }
    }
}

} // namespace
