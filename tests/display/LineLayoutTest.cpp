/*
 * Checks the way of a chat line to the screen: formatting codes are parsed into plain text and
 * styled runs, the text is laid out in rows no wider than the window, and the addresses in it are
 * found. ParseFormatting() gives the text that the rows of LayOutLine(), joined again, must equal.
 * Widths are measured on the layout itself and not written down as pixel numbers, so the row
 * checks do not depend on one font's sizes. The last tests follow the font settings into fonts and
 * heights.
 */
#include "display/LineLayout.h"

#include "ProgramDirTest.h"

#include <QFontMetrics>
#include <QTextLine>

namespace {

class LineLayoutTest : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Settings.ConversationFont = QStringLiteral("DejaVu Sans");
    }
    // ConversationFont() reads Settings at the time of the call, so a test that changes the font
    // has to ask for new parameters.
    static LayoutParams Params(int width, bool strip = false)
    {
        LayoutParams p;
        p.Font = ConversationFont();
        p.Width = width;
        p.Foreground = Qt::black;
        p.Background = Qt::white;
        p.Link = Qt::blue;
        p.Strip = strip;
        return p;
    }
    // The rows' texts in order.
    static QStringList Rows(const LaidOutLine& line)
    {
        QStringList rows;
        for (int i = 0; i < line.Layout.lineCount(); ++i) {
            const QTextLine row = line.Layout.lineAt(i);
            // Row positions count in the plain text, where the codes are already gone, so they
            // must not be used on the line as received.
            rows.append(line.Plain().mid(row.textStart(), row.textLength()));
        }
        return rows;
    }
};

TEST_F(LineLayoutTest, StripCodesRemovesEveryFormattingCode)
{
    // The literals are split after an escape because a hex escape takes every hex digit that
    // follows: "\x0304" would be a single character and not a colour code with two digits.
    const struct {
        const char* Description;
        QString In, Out;
    } cases[] = {
        {"colour with background", QStringLiteral("\x03" "04,12red"), "red"},
        {"two-digit colour", QStringLiteral("\x03" "12hi"), "hi"},
        {"comma without a digit first: only the code goes", QStringLiteral("\x03,5x"), ",5x"},
        {"runs of bold codes", QStringLiteral("\x02\x02" "bold"), "bold"},
        {"reverse goes", QStringLiteral("a\x16" "b"), "ab"},
        {"reset goes", QStringLiteral("a\x0f" "b"), "ab"},
        {"italic, strike and monospace go", QStringLiteral("\x1d" "i\x1e" "s\x11" "m"), "ism"},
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
        {"hex colour with background", QStringLiteral("\x04" "FF0000,00ff00x"), "x"},
        {"hex colour needs six digits", QStringLiteral("\x04" "FF00x"), "FF00x"},
        {"hex background needs six digits", QStringLiteral("\x04" "FF0000,00fx"), ",00fx"},
        {"other controls stay", QStringLiteral("a\x01" "b\x07"), QStringLiteral("a\x01" "b\x07")},
        {"empty", QString(), QString()},
    };
    // A colour takes at most two digits, and a comma belongs to it only when a digit follows. So
    // in "1,234" after the code, 1 is the foreground, 23 the background and 4 stays as text, while
    // "12," leaves its comma. A hex colour takes exactly six digits or none.
    for (const auto& c : cases) {
        // StripCodes() changes its argument, so it gets a copy.
        QString text = c.In;
        StripCodes(text);
        EXPECT_EQ(text, c.Out) << c.Description;
    }
}

TEST_F(LineLayoutTest, FormattingGivesStyledRuns)
{
    // Start and Length count in the plain text. Text in the default style has no run: "a", bold
    // "b" and "c" give one run, at 1 with length 1.
    struct Run {
        int Start, Length;
        TextStyle Style;
    };
    // Starts from the default style and lets the lambda set what differs, so the comparison also
    // catches a field that should have stayed untouched.
    auto style = [](auto set) {
        TextStyle s;
        set(s);
        return s;
    };
    const struct {
        const char* Description;
        QString In;
        QString Plain;
        std::vector<Run> Runs;
    } cases[] = {
        {"bold toggles", QStringLiteral("a\x02" "b\x02" "c"), "abc", {{1, 1, style([](TextStyle& s) { s.Bold = true; })}}},
        {"reset ends everything", QStringLiteral("\x02\x1d\x1f" "ab\x0f" "c"), "abc",
         {{0, 2, style([](TextStyle& s) { s.Bold = s.Italic = s.Underline = true; })}}},
        {"colour and background", QStringLiteral("\x03" "4,2x"), "x",
         {{0, 1, style([](TextStyle& s) { s.Foreground = QColor(0xff0000); s.Background = QColor(0x00007f); })}}},
        {"extended colour", QStringLiteral("\x03" "52x"), "x",
         {{0, 1, style([](TextStyle& s) { s.Foreground = QColor(0xff0000); })}}},
        {"99 is the default colour", QStringLiteral("\x03" "99x"), "x", {}},
        {"a bare colour code ends the colours", QStringLiteral("\x03" "4a\x03" "b"), "ab",
         {{0, 1, style([](TextStyle& s) { s.Foreground = QColor(0xff0000); })}}},
        {"foreground alone keeps the background", QStringLiteral("\x03" "4,2a\x03" "3b"), "ab",
         {{0, 1, style([](TextStyle& s) { s.Foreground = QColor(0xff0000); s.Background = QColor(0x00007f); })},
          {1, 1, style([](TextStyle& s) { s.Foreground = QColor(0x009300); s.Background = QColor(0x00007f); })}}},
        {"hex colour", QStringLiteral("\x04" "123456x"), "x",
         {{0, 1, style([](TextStyle& s) { s.Foreground = QColor(0x123456); })}}},
        {"reverse, strike, monospace", QStringLiteral("\x16\x1e\x11" "x"), "x",
         {{0, 1, style([](TextStyle& s) { s.Reverse = s.Strike = s.Monospace = true; })}}},
        {"codes between equal styles join the runs", QStringLiteral("\x02" "a\x02\x02" "b"), "ab",
         {{0, 2, style([](TextStyle& s) { s.Bold = true; })}}},
    };
    // Two traces from the table. After "4,2" a lone 3 changes only the foreground, so "b" keeps
    // background 0x00007f. In the last case bold goes off and on again between "a" and "b"; no
    // character lies between the two codes, so one run of length 2 covers both.
    for (const auto& c : cases) {
        const StyledText out = ParseFormatting(c.In);
        EXPECT_EQ(out.Plain, c.Plain) << c.Description;
        // An ASSERT, because the loop below indexes out.Runs by the expected count.
        ASSERT_EQ(out.Runs.size(), c.Runs.size()) << c.Description;
        for (size_t k = 0; k < c.Runs.size(); ++k) {
            EXPECT_EQ(out.Runs[k].Start, c.Runs[k].Start) << c.Description;
            EXPECT_EQ(out.Runs[k].Length, c.Runs[k].Length) << c.Description;
            EXPECT_TRUE(out.Runs[k].Style == c.Runs[k].Style) << c.Description << " run " << k;
        }
    }
}

TEST_F(LineLayoutTest, RowsFitTheWidthAndKeepEveryCharacter)
{
    // Every x toggles bold, so half of the 16,000 characters are codes and the style changes at
    // each of the 8,000 that remain.
    QString hostile;
    for (int i = 0; i < 8000; ++i)
        hostile += QStringLiteral("\x02x");
    QString punctuation;
    // Marks without a space between them, so the text offers no blank to wrap at.
    for (int i = 0; i < 16000; ++i)
        punctuation += QChar(u"!./?=&%#"[i % 8]);
    QString emoji;
    // U+1F600 takes two UTF-16 units. A row cut between them would start with a low surrogate,
    // which the loop below looks for.
    for (int i = 0; i < 40; ++i)
        emoji += QString::fromUcs4(U"\U0001F600");
    const struct {
        const char* Description;
        QString Text;
        int Width;
    } cases[] = {
        {"a word of 2,000 letters", QString(2000, QLatin1Char('m')), 120},
        {"a long address", QStringLiteral("see http://example.org/some/long/path/to/a/page.html?x=1&y=2"), 90},
        {"16,000 bytes of bold toggles", hostile, 240},
        {"16,000 punctuation marks", punctuation, 240},
        {"right-to-left text", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ") + QString(300, QChar(0x05D0)), 100},
        {"surrogate pairs", emoji, 40},
        {"words and spaces", QStringLiteral("short words that wrap at the spaces between them all"), 60},
        {"END at the edge", QStringLiteral("<bob> this line ends with END END END END END END END"), 150},
    };
    for (const auto& c : cases) {
        const auto line = LayOutLine(c.Text, Params(c.Width));
        const QStringList rows = Rows(*line);
        ASSERT_FALSE(rows.isEmpty()) << c.Description;
        // Joining the rows without a separator must give back the whole text, so the spaces at the
        // row ends have to be kept as well.
        EXPECT_EQ(rows.join(QString()), ParseFormatting(c.Text).Plain) << c.Description << ": nothing lost";
        for (int i = 0; i < line->Layout.lineCount(); ++i) {
            const QTextLine row = line->Layout.lineAt(i);
            EXPECT_LE(row.naturalTextWidth(), c.Width) << c.Description << " row " << i;
            const QString text = rows.at(i);
            EXPECT_FALSE(!text.isEmpty() && text.front().isLowSurrogate()) << c.Description << " row " << i;
        }
        EXPECT_LE(line->Widest, c.Width) << c.Description;
        EXPECT_GT(line->Height, 0) << c.Description;
    }
}

// A font that draws "ff", "fi", "ffi" and "fl" as one glyph covers more characters per glyph
// than a count of characters expects; every row still ends where its characters end.
TEST_F(LineLayoutTest, LigatureWordsWrapAtSpacesAndKeepEveryCharacter)
{
    const struct {
        const char* Description;
        QString Text;
    } cases[] = {
        {"the office line", "the official traffic office staff offer fluffy waffles and efficient firefighting "
                            "affairs for different offices"},
        {"a short word after a ligature", "<dave> first time here, affable folks in the office"},
        {"numerics after a ligature", "* #staff End of NAMES list; official difficulties afflict the office"},
        {"ligatures in every word", "ffi ffl fi fl ff ffi ffl fi fl ff ffi ffl fi fl ff ffi ffl fi fl ff ffi ffl"},
        {"a long word of ligatures", "see " + QString("affluent").repeated(30) + " then efficient staff"},
        {"styled ligatures", QStringLiteral("\x02" "official\x02 traffic \x1d" "offices\x1d staff offer fluffy waffles")},
    };
    // Every text is wrapped at several uneven widths, so that the breaks fall at many different
    // places in the words.
    for (const int width : {60, 97, 150, 233, 320, 480, 881}) {
        for (const auto& c : cases) {
            const QString plain = ParseFormatting(c.Text).Plain;
            const auto line = LayOutLine(c.Text, Params(width));
            // The whole text on one row measures what a stretch of it takes, styles and all.
            const auto oneRow = LayOutLine(c.Text, Params(1000000));
            const QTextLine whole = oneRow->Layout.lineAt(0);
            const QString at = QStringLiteral("%1 at %2 px").arg(QLatin1String(c.Description)).arg(width);
            // Where the next row has to start. Checking it row by row catches a gap or an overlap
            // at the row where it happens, which the joined text would not show.
            int next = 0;
            for (int i = 0; i < line->Layout.lineCount(); ++i) {
                const QTextLine row = line->Layout.lineAt(i);
                const QString rowText = plain.mid(row.textStart(), row.textLength());
                ASSERT_EQ(row.textStart(), next) << qPrintable(at) << " row " << i << ": no character skipped";
                ASSERT_GT(row.textLength(), 0) << qPrintable(at) << " row " << i;
                next = row.textStart() + row.textLength();
                EXPECT_LE(row.naturalTextWidth(), width) << qPrintable(at) << " row " << i << " \"" << qPrintable(rowText) << '"';
                // The last row has no next word that might have fitted.
                if (next >= plain.size())
                    continue;
                // Spaces at the ends are dropped first. One that is still inside the row was an
                // earlier place to break, so the word need not have been cut.
                const QString trimmed = rowText.trimmed();
                if (!plain.at(next - 1).isSpace()) {
                    // Cut inside a word: only a word wider than a whole row is cut.
                    EXPECT_FALSE(trimmed.contains(QLatin1Char(' ')))
                        << qPrintable(at) << " row " << i << " \"" << qPrintable(rowText) << "\" cut a word that fits a row";
                    continue;
                }
                // Ends at a space: the next word would not have fitted on this row.
                qsizetype wordEnd = plain.indexOf(QLatin1Char(' '), next);
                // The next word ends at the following space, or at the end of the text when there
                // is none. In "aa bb cc" with next at 3, wordEnd is 5.
                if (wordEnd < 0)
                    wordEnd = plain.size();
                // The width this row would have had with the next word, measured on the single
                // long row. At a width of 150, a stretch from x 200 to 370 takes 170 and the break
                // was right; one that ends at 340 takes 140 and would have fitted.
                EXPECT_GT(whole.cursorToX(int(wordEnd)) - whole.cursorToX(row.textStart()), width)
                    << qPrintable(at) << " row " << i << " \"" << qPrintable(rowText) << "\" had room for more";
            }
            EXPECT_EQ(next, plain.size()) << qPrintable(at) << ": every character shown";
            EXPECT_LE(line->Widest, width) << qPrintable(at);
        }
    }
}

TEST_F(LineLayoutTest, TooNarrowWindowStillShowsEveryCharacter)
{
    // No letter fits into one pixel, so each gets a row of its own, three in all. A layout that
    // waited for one to fit would never move on.
    const auto line = LayOutLine(QStringLiteral("abc"), Params(1));
    EXPECT_EQ(Rows(*line).join(QString()), QStringLiteral("abc"));
    EXPECT_EQ(line->Layout.lineCount(), 3);
}

TEST_F(LineLayoutTest, StrippingDrawsNoStyle)
{
    // The 4 belongs to the colour code and goes with it, while the space after it is text, so both
    // layouts read "bold red".
    const QString coded = QStringLiteral("\x02" "bold\x03" "4 red");
    const auto styled = LayOutLine(coded, Params(500));
    const auto stripped = LayOutLine(coded, Params(500, true));
    EXPECT_EQ(styled->Plain(), QStringLiteral("bold red"));
    EXPECT_EQ(stripped->Plain(), QStringLiteral("bold red"));
    // Both layouts hold the same text, so the formats are the only place where the stripping
    // shows.
    EXPECT_FALSE(styled->Layout.formats().isEmpty());
    EXPECT_TRUE(stripped->Layout.formats().isEmpty());
}

TEST_F(LineLayoutTest, StyledRunsAreBounded)
{
    QString many;
    // Bold goes on before the first x and off before the second, so without a bound there would be
    // 2,500 bold runs. Past the bound only styles may be lost, not characters.
    for (int i = 0; i < 5000; ++i)
        many += QStringLiteral("\x02x");
    const auto line = LayOutLine(many, Params(300));
    EXPECT_LE(line->Layout.formats().size(), StyledRunLimit);
    EXPECT_EQ(line->Plain(), QString(5000, QLatin1Char('x')));
}

TEST_F(LineLayoutTest, FindLinksFollowsThePunctuationRules)
{
    const struct {
        const char* Description;
        QString Text;
        QStringList Urls;
    } cases[] = {
        {"plain address", "see http://example.org/a", {"http://example.org/a"}},
        {"full stop after it", "go to https://example.org/x.", {"https://example.org/x"}},
        {"in brackets", "(see https://example.org/x)", {"https://example.org/x"}},
        {"brackets inside", "https://en.wikipedia.org/wiki/Foo_(bar)", {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"irc and ircs", "irc://net/chan and IRCS://net:6697/#c", {"irc://net/chan", "IRCS://net:6697/#c"}},
        {"angle brackets", "<http://a.example/b>", {"http://a.example/b"}},
        {"other schemes are not opened", "file:///etc/passwd javascript://x ftp://x", {}},
        {"scheme glued to a word", "xhttp://a.example", {}},
        {"scheme alone", "http:// nothing", {}},
        {"two in a row", "http://a.example,http://b.example", {"http://a.example,http://b.example"}},
        {"stops at a control character", QStringLiteral("http://a.example\x02" "bold"), {"http://a.example"}},
    };
    for (const auto& c : cases) {
        QStringList urls;
        for (const LinkSpan& link : FindLinks(c.Text)) {
            urls.append(link.Url);
            // Start and Length must cut exactly the address out of the searched text, since a link
            // is located by them.
            EXPECT_EQ(c.Text.mid(link.Start, link.Length), link.Url) << c.Description;
        }
        EXPECT_EQ(urls, c.Urls) << c.Description;
    }
}

TEST_F(LineLayoutTest, HostileAddressesStayLinear)
{
    // Many markers and many brackets: each is looked at a bounded number of times.
    QString markers;
    // 20,000 characters with 5,000 markers and no scheme that is accepted. A search that went
    // through the rest of the text for each marker would take time with the square of the length.
    for (int i = 0; i < 5000; ++i)
        markers += QStringLiteral("a://");
    EXPECT_TRUE(FindLinks(markers).empty());
    // All 16,000 brackets lack a partner and are dropped from the end. Counting the brackets of
    // the whole address again for each one would be just as slow.
    const QString brackets = QStringLiteral("http://x") + QString(16000, QLatin1Char(')'));
    const auto links = FindLinks(brackets);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].Url, QStringLiteral("http://x"));
}

TEST_F(LineLayoutTest, FontSizesArePoints)
{
    Settings.ConversationFont = QString(40, QLatin1Char('F'));
    Settings.ConversationFontSize = 17;
    const QFont font = ConversationFont();
    // A family name is cut to 31 characters, here from 40.
    EXPECT_EQ(font.family(), QString(31, QLatin1Char('F')));
    EXPECT_EQ(font.pointSize(), 17);
    EXPECT_EQ(font.weight(), QFont::Normal);

    Settings.ConversationFont = QStringLiteral("DejaVu Sans");
    Settings.ConversationFontSize = 11;
    // The same letter in the same family twice: only the point size differs, so it alone can
    // explain the difference in height.
    const int small = LayOutLine(QStringLiteral("x"), Params(500))->Height;
    Settings.ConversationFontSize = 30;
    const int large = LayOutLine(QStringLiteral("x"), Params(500))->Height;
    EXPECT_GT(large, small);
    // A row is as tall as the font says, descenders included.
    EXPECT_GE(large, QFontMetrics(ConversationFont()).height());
}

TEST_F(LineLayoutTest, ChannelBarIsTallEnoughForItsFont)
{
    Settings.ButtonFont = QStringLiteral("DejaVu Sans");
    // The bar takes the larger of its setting and the font's height. 15 pixels are too few for 20
    // points, so the font decides; later 40 pixels are more than 6 points need, so the setting
    // does.
    Settings.ChannelBarHeight = 15;
    Settings.ButtonFontSize = 20;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(20);
    EXPECT_GE(ChannelBarPixelHeight(), QFontMetrics(font).height());
    Settings.ButtonFontSize = 6;
    Settings.ChannelBarHeight = 40;
    EXPECT_EQ(ChannelBarPixelHeight(), 40) << "a larger setting stands";
}

} // namespace
