// Names of fellow users and channels that would pass for others: the nick list, the buttons and
// the window titles show them visibly different, and a line keeps its order whatever a name or
// a message holds.
#include "ServerFixture.h"
#include "core/Formatters.h"
#include "display/ConversationWnd.h"
#include "ui/ChannelWnd.h"
#include "util/VisibleText.h"

#include <QFontMetrics>
#include <QImage>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

class SpoofedNames : public ServerFixture {};

// Spoof is Real with a character added that has no shape of its own, or a text that a direction
// control makes look like Real.
struct SpoofCase {
    const char* Description;
    QString Real;
    QString Spoof;
};

// The third case works by order: U+202E makes what follows run from right to left, so "evil" reads
// as "live". The others add a character that usually takes no room, so the two names would look
// alike.
const SpoofCase NickCases[] = {
    {"a zero-width space", QStringLiteral("bob"), QStringLiteral("b\u200Bob")},
    {"a word joiner at the end", QStringLiteral("alice"), QStringLiteral("alice\u2060")},
    {"a right-to-left override", QStringLiteral("live"), QStringLiteral("\u202Eevil")},
    {"a soft hyphen", QStringLiteral("carol"), QStringLiteral("car\u00ADol")},
};

TEST_F(SpoofedNames, TheNickListShowsThemApart)
{
    Create();
    auto* channel = dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, QStringLiteral("#a")));
    ASSERT_NE(channel, nullptr);
    QStringList names;
    for (const SpoofCase& c : NickCases)
        names << c.Real << c.Spoof;
    // All eight names arrive in one list, so each spoof must stay a member of its own beside the
    // name it imitates.
    channel->State().AddNames(names.join(QLatin1Char(' ')));
    channel->State().EndOfNames();
    // The text is read from the model, which is what the view is given to draw, and not from the
    // state, which may keep the raw name.
    QAbstractItemModel* model = channel->NickList->model();
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown.append(model->index(row, 0).data().toString());
    const QFontMetrics metrics(channel->NickList->font());
    for (const SpoofCase& c : NickCases) {
        SCOPED_TRACE(c.Description);
        ASSERT_TRUE(shown.contains(c.Real));
        // The list must show exactly what VisibleName() makes of the raw name, while the real
        // names stay as they are.
        const QString spoof = VisibleName(c.Spoof);
        ASSERT_TRUE(shown.contains(spoof)) << shown.join(QLatin1Char('|')).toStdString();
        // Two different strings can still look the same. A different width in the list's own font
        // shows that the added characters take up room on screen.
        EXPECT_NE(metrics.horizontalAdvance(spoof), metrics.horizontalAdvance(c.Real)) << "drawn differently";
    }
}

TEST_F(SpoofedNames, ButtonsAndTitlesShowThemApart)
{
    Stack->resize(400, 320);
    Create();
    // The bar sits at the lower edge: its top plus its height is 320, the height of the stack.
    Server->setGeometry(0, 320 - Settings.ChannelBarHeight, 400, Settings.ChannelBarHeight);
    const QString real = QStringLiteral("#national");
    // Behind the override "lanoitan" is drawn backwards, so the raw name would read "#national".
    const QString spoof = QStringLiteral("#\u202Elanoitan");
    const QString hidden = QStringLiteral("#nati\u200Bonal");
    CConversationWnd* windows[3] = {Server->OpenWindow(KindChannel, real), Server->OpenWindow(KindChannel, spoof),
                                    Server->OpenWindow(KindChannel, hidden)};
    for (CConversationWnd* w : windows)
        ASSERT_NE(w, nullptr);
    // The hidden character is replaced by its code between single angle quotes, U+2039 and U+203A.
    // The letters after it then keep their stored order, "lanoitan", as no override is left to
    // turn them.
    EXPECT_EQ(windows[1]->windowTitle(), QStringLiteral("#\u2039U+202E\u203Alanoitan"));
    EXPECT_EQ(windows[2]->windowTitle(), QStringLiteral("#nati\u2039U+200B\u203Aonal"));
    EXPECT_EQ(windows[1]->Name, spoof) << "the name itself is kept as the server spells it";
    // WhereTitle() speaks of the selected window, so the spoofed channel is selected first.
    Server->SelectWindow(Server->Windows.IndexOf(windows[1]));
    EXPECT_TRUE(Server->WhereTitle().contains(QStringLiteral(" / #\u2039U+202E\u203Alanoitan")))
        << Server->WhereTitle().toStdString();
    // Back to Status, so that none of the three channel buttons is the selected one. A button
    // drawn as selected would differ for that reason alone and hide a failure.
    Server->SelectWindow(0);
    const QImage bar = Server->grab().toImage();
    // Button n covers the pixels from n * w up to (n + 1) * w, so the real channel starts at w and
    // the spoofs at 2 * w and 3 * w.
    const int w = Server->ButtonWidth();
    // Buttons 1, 2 and 3 after Status: each drawn unlike the real one.
    const QImage first = bar.copy(w, 0, w, bar.height());
    EXPECT_NE(bar.copy(2 * w, 0, w, bar.height()), first) << "the override is shown";
    EXPECT_NE(bar.copy(3 * w, 0, w, bar.height()), first) << "the zero-width space is shown";
}

// Where the characters of a laid-out line land, left to right.
qreal XOf(QTextLayout& layout, int index)
{
    // The index counts characters as stored, while the x follows the order in which they are
    // drawn. Comparing two x values therefore shows whether stored order survived on screen.
    return layout.lineAt(0).cursorToX(index);
}

TEST(SpoofedLines, ANameOrAMessageCannotReorderTheRestOfTheLine)
{
    struct LineCase {
        const char* Description;
        QString Nick, Text;
    };
    // The Hebrew nick holds no control character: its letters alone run right to left and can draw
    // neighbouring punctuation into their run. In the last case U+2069 would end an isolate placed
    // round the message, leaving U+202E free to turn what follows.
    const LineCase cases[] = {
        {"an override in the nick", QStringLiteral("\u202Eevil"), QStringLiteral("hello")},
        {"a Hebrew nick before a plain message", QStringLiteral("\u05D0\u05D1\u05D2"), QStringLiteral("hello")},
        {"an override in the message that tries to close its isolate",
         QStringLiteral("bob"), QStringLiteral("\u2069\u202Ehello")},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // Text is put on both sides of the formatted message, since a direction that leaks out
        // shows in what stands next to it.
        const QString line = QStringLiteral("[12:00:00] ") + FormatPrivmsg(c.Nick, c.Text) + QStringLiteral(" !");
        QTextLayout layout(line);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // The time stamp, the opening '<', the closing '>' and the final '!' stand in that order.
        const int open = int(line.indexOf(QLatin1Char('<')));
        // No nick here contains an angle bracket, so the first ones found are those of the format.
        // The last '!' is the one appended above.
        const int close = int(line.indexOf(QLatin1Char('>')));
        const int bang = int(line.lastIndexOf(QLatin1Char('!')));
        // Index 1 is the first digit of the time stamp, just after its bracket.
        EXPECT_LT(XOf(layout, 1), XOf(layout, open));
        EXPECT_LT(XOf(layout, open), XOf(layout, close)) << line.toStdString();
        EXPECT_LT(XOf(layout, close), XOf(layout, bang)) << line.toStdString();
    }
}

} // namespace
