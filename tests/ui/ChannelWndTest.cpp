/*
 * Tests the channel window: its first line, activity, log file, the layout of topic, text and nick
 * list, and the width of the nick column. A window is either opened through the server or built
 * directly on a CChannel, which holds the channel's state and which the window refers to. Changes
 * made through that state, such as adding a nick, reach the window's layout. The last test checks
 * WidestLine, the measurement behind the column width, against shaping every line in full.
 */
#include "ServerFixture.h"
#include "display/TextWnd.h"
#include "ui/ChannelWnd.h"
#include "ui/TopicBar.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

class ChannelWndTest : public ServerFixture {};

TEST_F(ChannelWndTest, CreationShowsTheFirstLineWithoutActivity)
{
    Create();
    // Set before the window is built, because the first line is added during construction and
    // takes its colour from here.
    Settings.ModeColor = 0x000033;
    // Declared before the window, so it is destroyed after it; the window keeps a pointer to this
    // object.
    CChannel channelState(&Server->Session, QStringLiteral("#new"));
    CChannelWnd channel(Stack.get(), channelState);
    EXPECT_EQ(channel.Kind, int(KindChannel));
    EXPECT_EQ(channel.Name, QStringLiteral("#new"));
    EXPECT_EQ(channel.TextArea->Name, QStringLiteral("#new"));
    EXPECT_EQ(channel.Model, &channelState);
    ASSERT_EQ(channel.TextArea->Lines.GetCount(), 1);
    EXPECT_EQ(channel.TextArea->Lines.GetAt(0)->Text, QStringLiteral("* Now talking in #new"));
    EXPECT_EQ(channel.TextArea->Lines.GetAt(0)->LineColor, 0x000033u);
    // The line the window writes itself must not mark the channel as having news.
    EXPECT_EQ(channel.Activity, 0);
    EXPECT_EQ(channel.NickList->Count(), 0);
    EXPECT_TRUE(channel.State().NamesBuffer.isEmpty());
}

TEST_F(ChannelWndTest, AddLineRaisesActivityByColour)
{
    Create();
    Settings.ForegroundColor = 0x000000;
    Settings.JoinColor = 0x000011;
    // OpenWindow returns the common base type, and the cast gives access to the channel's own
    // parts.
    CChannelWnd* channel = dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, QStringLiteral("#a")));
    ASSERT_NE(channel, nullptr);
    Server->SelectWindow(1); // the channel is hidden now
    channel->AddLine(QStringLiteral("* x has joined #a"), LineKind::Join);
    EXPECT_EQ(channel->Activity, 1);
    channel->AddLine(QStringLiteral("<x> hi"), LineKind::Talk);
    EXPECT_EQ(channel->Activity, 2);
    channel->AddLine(QStringLiteral("* x has left #a"), LineKind::Join);
    // The level keeps its highest value: a leave after talk does not bring it back to 1.
    EXPECT_EQ(channel->Activity, 2);
    // The opening "Now talking" line and the three added here, so index 2 is the talk line.
    EXPECT_EQ(channel->TextArea->Lines.GetCount(), 4);
    EXPECT_EQ(channel->TextArea->Lines.GetAt(2)->Text, QStringLiteral("<x> hi"));
}

TEST_F(ChannelWndTest, LogsUnderTheChannelName)
{
    Create();
    // Without timestamps the logged lines can be compared as one unbroken piece of text.
    Settings.LogTimestamps = 0;
    CConversationWnd* channel = Server->OpenWindow(KindChannel, QStringLiteral("#chat"));
    ASSERT_NE(channel, nullptr);
    channel->AddLine(QStringLiteral("<bob> hello"), LineKind::Talk);
    // Closing the window writes the "Session Close" line, so it has to come before the log is
    // read.
    Server->CloseWindowByName(QStringLiteral("#chat"));
    const QString log = QString::fromUtf8(ReadFile(QStringLiteral("logs/#chat.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("Session Start: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("* Now talking in #chat\r\n<bob> hello\r\nSession Close: "))) << log.toStdString();
    EXPECT_FALSE(Exists(QStringLiteral("logs/_#chat.log")));
}

TEST_F(ChannelWndTest, LayoutFollowsTheNicklistWidth)
{
    // Qt holds back resize events for hidden widgets, so the windows are shown to have each resize
    // take effect at once.
    Stack->show();
    Create();
    Server->show();
    CChannelWnd* channel = dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, QStringLiteral("#a")));
    ASSERT_NE(channel, nullptr);
    struct Case {
        int Width;
        QSize Size;
        QRect Text;
        QRect Nicks;
    };
    // Text and Nicks are given as if there were no topic; top is added in the checks. The list
    // takes the right side, so a width of 80 in a window of 240 leaves 160 for the text. A width
    // of 500 is cut to 240 and leaves the text 0.
    const Case cases[] = {
        {50, {240, 300}, {0, 0, 190, 300}, {190, 0, 50, 300}},
        {80, {240, 300}, {0, 0, 160, 300}, {160, 0, 80, 300}},
        {80, {320, 200}, {0, 0, 240, 200}, {240, 0, 80, 200}},
        {500, {240, 300}, {0, 0, 0, 300}, {0, 0, 240, 300}}, // wider than the window: the list takes it all
    };
    // The text starts below the topic, which starts below the input line's band.
    const int top = CChannelWnd::InputBand + channel->Topic->sizeHint().height();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Width);
        Settings.NicklistWidth = c.Width;
        // A resize to the current size sends no event. The first two rows share one size, so the
        // detour over one extra pixel makes sure the new list width is laid out.
        channel->resize(c.Size.width() + 1, c.Size.height());
        channel->resize(c.Size);
        // Moves the top edge down and leaves the bottom where it is, so the text loses height to
        // the topic. The nick list keeps the full height beside both.
        EXPECT_EQ(channel->TextArea->geometry(), c.Text.adjusted(0, top, 0, 0));
        EXPECT_EQ(channel->NickList->geometry(), c.Nicks);
        EXPECT_EQ(channel->TopicArea->geometry(), QRect(0, 0, c.Text.width(), top));
        EXPECT_EQ(channel->Topic->geometry().top(), CChannelWnd::InputBand);
        EXPECT_EQ(channel->Topic->width(), c.Text.width());
    }
}

TEST_F(ChannelWndTest, NickListFontAndBackground)
{
    Settings.NicklistFont = QStringLiteral("DejaVu Sans");
    Settings.NicklistFontSize = 13;
    Create();
    // The window below reads its font settings while it is built, so they must hold these values
    // at this point, after Create.
    Settings.NicklistFont = QStringLiteral("DejaVu Sans");
    Settings.NicklistFontSize = 13;
    CChannel channelState(&Server->Session, QStringLiteral("#a"));
    CChannelWnd channel(nullptr, channelState);
    EXPECT_EQ(channel.NickList->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(channel.NickList->font().pointSize(), 13);
    EXPECT_EQ(channel.NickList->font().weight(), QFont::Normal);

    // Where the children leave the window uncovered it is yellow.
    channel.resize(100, 100);
    // With all children hidden, the grab shows the background the window paints itself.
    channel.TextArea->hide();
    channel.TopicArea->hide();
    channel.NickList->hide();
    const QImage image = channel.grab().toImage();
    EXPECT_EQ(image.pixelColor(10, 10), QColor(255, 255, 0));
}

} // namespace

namespace {

class NickColumn : public ServerFixture {};

TEST_F(NickColumn, WideEnoughForItsLongestNickUpToALimit)
{
    Create();
    // The configured width acts as a minimum that longer nicks may exceed.
    Settings.NicklistWidth = 50;
    Settings.NicklistFont = QStringLiteral("DejaVu Sans");
    CChannel channelState(&Server->Session, QStringLiteral("#w"));
    CChannelWnd channel(nullptr, channelState);
    channel.resize(900, 300);
    EXPECT_EQ(channel.NickList->width(), 50) << "short nicks keep the configured width";
    const QString longNick = QStringLiteral("@averyveryverylongnickname");
    // Added through the channel's state, with no resize in between: the column must widen on its
    // own.
    channel.State().AddNick(longNick);
    // Measured in the list's own font; the column has to be wider than this to show the whole
    // nick.
    const int needed = QFontMetrics(channel.NickList->font()).horizontalAdvance(longNick);
    EXPECT_GT(channel.NickList->width(), needed) << "the longest line fits";
    // What the nick list gains, the text area gives up.
    EXPECT_EQ(channel.TextArea->width() + channel.NickList->width(), 900);
    // 201 characters would need far more room than there is, and 900 / 3 = 300 is the limit.
    channel.State().AddNick(QStringLiteral("+") + QString(200, QLatin1Char('n')));
    EXPECT_LE(channel.NickList->width(), 300) << "at most a third of the window";
}

} // namespace

namespace {

// The nick column's width comes from estimates and a few shaped lines; it must be what shaping
// every line gives.
TEST(WidestLine, MatchesShapingEveryLine)
{
    struct Case {
        const char* what;
        QStringList lines;
    };
    // Each row is a case where adding up single character widths can differ from the shaped width.
    // Ligatures and kerning make a line narrower than its sum, so the line with the largest
    // estimate need not be the widest.
    const Case cases[] = {
        {"plain nicks", {"@alice", "+bob", "carol", "dave_away"}},
        {"ligatures shrink the long one", {"@offfiffiffiffiffi", "@wwwwwwwwwwwwww", "office"}},
        {"kerning pairs", {"AVAVAVAVAVAV", "WAWAWAWAWAWA", "TyTyTyTyTyTy", "mmmmmmmmmmmm"}},
        {"kerned long one, rounded-up shorter one", {"AVAVAVAVAVAV", "AAAAAAAAAAA"}},
        {"beyond the cached characters", {"nick", QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),
                                          QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x80")}},
        {"combining marks", {QString::fromUtf8("e\xcc\x81\xcc\x81\xcc\x81\xcc\x81"), "eeee"}},
        {"one line", {"x"}},
        {"many equally wide, one wider at the end", [] {
             // 200 lines of about the same width, with the longest one, a digit longer, at the
             // very end. A search that gave up early among equal candidates would miss it.
             QStringList lines;
             for (int i = 0; i < 200; ++i)
                 lines.append(QStringLiteral("member%1").arg(1000 + i));
             lines.append(QStringLiteral("member10000"));
             return lines;
         }()},
        {"random nicks of every allowed character", [] {
             const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-[]\\^{}|`");
             QStringList lines;
             // A fixed seed makes every run test the same 3000 nicks, so a failure can be
             // repeated.
             uint32_t seed = 12345;
             for (int i = 0; i < 3000; ++i) {
                 // Takes "@", "+" or a space in turn; trimming turns the space into no prefix at
                 // all.
                 QString nick = QString(QChar(u"@+ "[i % 3])).trimmed();
                 seed = seed * 1103515245 + 12345;
                 // The remainder is 0 to 13, so a nick has 3 to 16 characters after its prefix.
                 // The upper bits are used because the low bits of this kind of generator repeat
                 // quickly.
                 const int length = 3 + int(seed >> 16) % 14;
                 for (int k = 0; k < length; ++k) {
                     seed = seed * 1103515245 + 12345;
                     nick += allowed.at(int(seed >> 16) % allowed.size());
                 }
                 lines.append(nick);
             }
             return lines;
         }()},
        {"empty lines", {"", ""}},
    };
    // One proportional and one fixed-width font, so both uneven and equal character widths are
    // covered.
    for (const QString& family : {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono")}) {
        const QFont font(family, 11);
        const QFontMetrics metrics(font);
        for (const Case& c : cases) {
            // The reference result: each line is shaped in full and the largest width kept.
            // Starting at 0 makes a list of empty lines give 0.
            int shaped = 0;
            for (const QString& line : c.lines)
                shaped = std::max(shaped, metrics.horizontalAdvance(line));
            const auto line = [&](int row) { return c.lines[row]; };
            // Rows are passed as first and last, both included, hence the size minus one. With a
            // minimum of 0 the result must be exactly the widest line.
            EXPECT_EQ(WidestLine(font, 0, static_cast<int>(c.lines.size()) - 1, line, 0), shaped)
                << c.what << " in " << family.toStdString();
            // The last argument is a lower bound, so a column that is already 500 wide does not
            // shrink to fit shorter lines.
            EXPECT_EQ(WidestLine(font, 0, static_cast<int>(c.lines.size()) - 1, line, 500), 500)
                << c.what << ": a wider column stays";
        }
    }
}

} // namespace
