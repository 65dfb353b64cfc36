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
    Settings.ModeColor = 0x000033;
    CChannel channelState(&Server->Session, QStringLiteral("#new"));
    CChannelWnd channel(Stack.get(), channelState);
    EXPECT_EQ(channel.Kind, int(KindChannel));
    EXPECT_EQ(channel.Name, QStringLiteral("#new"));
    EXPECT_EQ(channel.TextArea->Name, QStringLiteral("#new"));
    EXPECT_EQ(channel.Model, &channelState);
    ASSERT_EQ(channel.TextArea->Lines.GetCount(), 1);
    EXPECT_EQ(channel.TextArea->Lines.GetAt(0)->Text, QStringLiteral("* Now talking in #new"));
    EXPECT_EQ(channel.TextArea->Lines.GetAt(0)->LineColor, 0x000033u);
    EXPECT_EQ(channel.Activity, 0);
    EXPECT_EQ(channel.NickList->Count(), 0);
    EXPECT_TRUE(channel.State().NamesBuffer.isEmpty());
}

TEST_F(ChannelWndTest, AddLineRaisesActivityByColour)
{
    Create();
    Settings.ForegroundColor = 0x000000;
    Settings.JoinColor = 0x000011;
    CChannelWnd* channel = dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, QStringLiteral("#a")));
    ASSERT_NE(channel, nullptr);
    Server->SelectWindow(1); // the channel is hidden now
    channel->AddLine(QStringLiteral("* x has joined #a"), LineKind::Join);
    EXPECT_EQ(channel->Activity, 1);
    channel->AddLine(QStringLiteral("<x> hi"), LineKind::Talk);
    EXPECT_EQ(channel->Activity, 2);
    channel->AddLine(QStringLiteral("* x has left #a"), LineKind::Join);
    EXPECT_EQ(channel->Activity, 2);
    EXPECT_EQ(channel->TextArea->Lines.GetCount(), 4);
    EXPECT_EQ(channel->TextArea->Lines.GetAt(2)->Text, QStringLiteral("<x> hi"));
}

TEST_F(ChannelWndTest, LogsUnderTheChannelName)
{
    Create();
    Settings.LogTimestamps = 0;
    CConversationWnd* channel = Server->OpenWindow(KindChannel, QStringLiteral("#chat"));
    ASSERT_NE(channel, nullptr);
    channel->AddLine(QStringLiteral("<bob> hello"), LineKind::Talk);
    Server->CloseWindowByName(QStringLiteral("#chat"));
    const QString log = QString::fromUtf8(ReadFile(QStringLiteral("logs/#chat.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("Session Start: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("* Now talking in #chat\r\n<bob> hello\r\nSession Close: "))) << log.toStdString();
    EXPECT_FALSE(Exists(QStringLiteral("logs/_#chat.log")));
}

TEST_F(ChannelWndTest, LayoutFollowsTheNicklistWidth)
{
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
        channel->resize(c.Size.width() + 1, c.Size.height());
        channel->resize(c.Size);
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
    Settings.NicklistFont = QStringLiteral("DejaVu Sans");
    Settings.NicklistFontSize = 13;
    CChannel channelState(&Server->Session, QStringLiteral("#a"));
    CChannelWnd channel(nullptr, channelState);
    EXPECT_EQ(channel.NickList->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(channel.NickList->font().pointSize(), 13);
    EXPECT_EQ(channel.NickList->font().weight(), QFont::Normal);

    // Where the children leave the window uncovered it is yellow.
    channel.resize(100, 100);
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
    Settings.NicklistWidth = 50;
    Settings.NicklistFont = QStringLiteral("DejaVu Sans");
    CChannel channelState(&Server->Session, QStringLiteral("#w"));
    CChannelWnd channel(nullptr, channelState);
    channel.resize(900, 300);
    EXPECT_EQ(channel.NickList->width(), 50) << "short nicks keep the configured width";
    const QString longNick = QStringLiteral("@averyveryverylongnickname");
    channel.State().AddNick(longNick);
    const int needed = QFontMetrics(channel.NickList->font()).horizontalAdvance(longNick);
    EXPECT_GT(channel.NickList->width(), needed) << "the longest line fits";
    EXPECT_EQ(channel.TextArea->width() + channel.NickList->width(), 900);
    channel.State().AddNick(QStringLiteral("+") + QString(200, QLatin1Char('n')));
    EXPECT_LE(channel.NickList->width(), 300) << "at most a third of the window";
}

} // namespace
