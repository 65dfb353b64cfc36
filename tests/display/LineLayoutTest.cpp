#include "display/LineLayout.h"

#include "ProgramDirTest.h"

#include <QFontMetrics>

namespace {

class LineLayoutTest : public ProgramDirTest {
protected:
    QFontMetrics Metrics() const { return QFontMetrics(ConversationFont()); }
};

TEST_F(LineLayoutTest, StripCodesRemovesBoldUnderlineAndColour)
{
    const struct {
        const char* Description;
        QString In, Out;
    } cases[] = {
        {"colour with background", QStringLiteral("\x03" "04,12red"), "red"},
        {"two-digit colour", QStringLiteral("\x03" "12hi"), "hi"},
        {"comma without a digit first: only the code goes", QStringLiteral("\x03,5x"), ",5x"},
        {"runs of bold codes", QStringLiteral("\x02\x02" "bold"), "bold"},
        {"reverse stays", QStringLiteral("a\x16" "b"), QStringLiteral("a\x16" "b")},
        {"plain stays", QStringLiteral("a\x0f" "b"), QStringLiteral("a\x0f" "b")},
        {"underline", QStringLiteral("\x1f" "u\x1f"), "u"},
        {"colour at the end", QStringLiteral("end\x03" "04"), "end"},
        {"one digit at the end", QStringLiteral("end\x03" "1"), "end"},
        {"bare code at the end", QStringLiteral("end\x03"), "end"},
        {"at most two digits", QStringLiteral("\x03" "123"), "3"},
        {"one-digit background", QStringLiteral("\x03" "4,5x"), "x"},
        {"two-digit foreground, one-digit background", QStringLiteral("\x03" "12,3a"), "a"},
        {"comma with nothing after it", QStringLiteral("\x03" "12,"), ","},
        {"three background digits keep the third", QStringLiteral("\x03" "1,234"), "4"},
        {"codes back to back", QStringLiteral("\x03" "4\x03" "5\x02x"), "x"},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        QString text = c.In;
        StripCodes(text);
        EXPECT_EQ(text, c.Out) << c.Description;
    }
}

TEST_F(LineLayoutTest, LongAddressWrapsBeforePunctuation)
{
    const QFontMetrics fm = Metrics();
    const QString url = QStringLiteral("see http://example.org/some/long/path/to/a/page.html?x=1");
    const int right = fm.horizontalAdvance(QStringLiteral("see http://example.org/so"));
    ASSERT_FALSE(TextFits(fm, url, 0, right));

    QString text = url;
    ASSERT_TRUE(BreakLongWord(text, 0, right, 100, fm));
    const qsizetype at = text.indexOf(QLatin1Char(' '), 4);
    ASSERT_GT(at, 4);
    EXPECT_EQ(text.size(), url.size() + 1);
    EXPECT_EQ(QString(text).remove(at, 1), url);
    // The break lies before a punctuation mark, and what stands before it fits.
    EXPECT_FALSE(text[at + 1].isLetterOrNumber()) << text.toStdString();
    EXPECT_TRUE(TextFits(fm, text.left(at), 0, right));

    BreakLongWords(text, 0, right, 100, fm);
    EXPECT_TRUE(TextFits(fm, text, 0, right)) << text.toStdString();
    EXPECT_EQ(QString(text).remove(QLatin1Char(' ')), QString(url).remove(QLatin1Char(' ')));
}

TEST_F(LineLayoutTest, WordOfLettersIsCutAtTheEdge)
{
    const QFontMetrics fm = Metrics();
    const QString word(60, QLatin1Char('m'));
    const int right = fm.horizontalAdvance(QString(10, QLatin1Char('m'))) + 1;

    QString text = word;
    ASSERT_TRUE(BreakLongWord(text, 0, right, 100, fm));
    const qsizetype at = text.indexOf(QLatin1Char(' '));
    ASSERT_GT(at, 0);
    // The longest prefix that fits, and not one character less.
    EXPECT_TRUE(TextFits(fm, word.left(at), 0, right));
    EXPECT_FALSE(TextFits(fm, word.left(at + 1), 0, right));

    BreakLongWords(text, 0, right, 100, fm);
    EXPECT_TRUE(TextFits(fm, text, 0, right)) << text.toStdString();
}

TEST_F(LineLayoutTest, FittingTextIsLeftAlone)
{
    const QFontMetrics fm = Metrics();
    QString text = QStringLiteral("short words only here");
    EXPECT_FALSE(BreakLongWord(text, 0, 60, 100, fm));
    EXPECT_EQ(text, QStringLiteral("short words only here"));
}

TEST_F(LineLayoutTest, TooNarrowWindowStopsAfterTheCallLimit)
{
    const QFontMetrics fm = Metrics();
    QString text = QStringLiteral("abc");
    BreakLongWords(text, 0, 1, 100, fm);
    EXPECT_EQ(text.count(QLatin1Char(' ')), BreakLongWordLimit);
    EXPECT_EQ(QString(text).remove(QLatin1Char(' ')), QStringLiteral("abc"));
}

TEST_F(LineLayoutTest, SurrogatePairsAreNotSplit)
{
    const QFontMetrics fm = Metrics();
    QString word;
    for (int i = 0; i < 40; ++i)
        word += QString::fromUcs4(U"\U0001F600");
    QString text = word;
    BreakLongWords(text, 0, 40, 100, fm);
    for (qsizetype i = 1; i < text.size(); ++i)
        EXPECT_FALSE(text[i].isLowSurrogate() && !text[i - 1].isHighSurrogate()) << i;
}

TEST_F(LineLayoutTest, FontComesFromTheSettings)
{
    Settings.ConversationFont = QString(40, QLatin1Char('F'));
    Settings.ConversationFontSize = 17;
    const QFont font = ConversationFont();
    EXPECT_EQ(font.family(), QString(31, QLatin1Char('F')));
    EXPECT_EQ(font.pixelSize(), 17);
    EXPECT_EQ(font.weight(), QFont::Normal);

    Settings.ConversationFontSize = 11;
    Settings.ConversationFont = QStringLiteral("DejaVu Sans");
    const int small = MeasureText(QFontMetrics(ConversationFont()), QStringLiteral("x"), 0, 500).height();
    Settings.ConversationFontSize = 30;
    const int large = MeasureText(QFontMetrics(ConversationFont()), QStringLiteral("x"), 0, 500).height();
    EXPECT_GT(large, small);
}

} // namespace
