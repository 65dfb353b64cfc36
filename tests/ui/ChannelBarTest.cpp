/*
 * Tests the strip of window buttons at the bottom of the stack through mouse events, grabbed
 * images and direct calls. The server widget is itself the bar, so Server is what gets resized,
 * clicked and painted, while its conversation windows fill the space above. A typical test builds
 * the bar, opens channels, selects one window so that another is hidden, then acts and reads back
 * the visible index, the activity level or the pixels. Table tests tear the fixture down and set
 * it up again after each row, so every row opens its own windows.
 */
#include "display/LineLayout.h"
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "config/Resources.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <memory>

namespace {

// Two numberings meet in these tests. Window indexes are 0 for Debug, 1 for Status and 2 onwards
// for channels in the order they were opened. Button positions count from the left edge, so with
// Debug's button hidden, button 0 is window 1.
class ChannelBar : public ServerFixture {
protected:
    // The bar as the stack lays it out: the bottom strip of the 240 x 320 area.
    void CreateBar(int width = 240, bool connected = true)
    {
        // The stack gets its size first, and the bar is then placed by hand so that its bottom
        // edge meets y 320. Both the width and Settings.ChannelBarHeight are read at this moment;
        // changing the setting later does not move the bar.
        Stack->resize(width, 320);
        Create(connected);
        Server->setGeometry(0, 320 - Settings.ChannelBarHeight, width, Settings.ChannelBarHeight);
    }
    void OpenChannels(std::initializer_list<const char*> names)
    {
        // A failed ASSERT returns from this helper, not from the test that called it, so the test
        // goes on without the remaining channels.
        for (const char* name : names)
            ASSERT_NE(Server->OpenWindow(KindChannel, QString::fromLatin1(name)), nullptr);
    }
    int Visible() const { return Server->VisibleIndex; }
    QPoint ButtonCentre(int button) const
    {
        // Takes a button position, not a window index. With two buttons of 120, button 1 gives x =
        // 120 + 60 = 180.
        const int w = Server->ButtonWidth();
        return QPoint(button * w + w / 2, Server->height() / 2);
    }
    static QStringList Texts(QMenu* menu)
    {
        // Separators become "-" so that one list comparison covers both the texts and the order.
        // Texts are taken raw, so "&Close" keeps its mnemonic mark.
        QStringList out;
        for (QAction* a : menu->actions())
            out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // Null both when no popup is open and when the open popup is not a menu.
    static QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    static void ClosePopups()
    {
        // Closing one popup can make another one active, so this repeats until none is left.
        // Events queued by the closing are then handled before the test goes on.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QApplication::processEvents();
    }
};

TEST_F(ChannelBar, ButtonLayout)
{
    struct Case {
        const char* Description;
        // Channels counts the channels to open on top of Status; -1 closes Status instead, which
        // leaves Debug alone.
        int DebugVisible;
        int Channels;
        int Count, Width;
        std::vector<std::pair<int, int>> XToWindow; // x, window index (-1: none)
    };
    // Width is the bar divided by the count, rounded down: 240 / 7 = 34, and 7 * 34 = 238, so x
    // 238 and 239 belong to no button. With no button at all the width is 0, and the lookup must
    // still answer -1.
    const Case cases[] = {
        {"Status and #chan, no Debug button", 0, 1, 2, 120, {{0, 1}, {119, 1}, {120, 2}, {239, 2}}},
        {"with the Debug button", 1, 1, 3, 80, {{0, 0}, {79, 0}, {80, 1}, {160, 2}, {239, 2}}},
        {"seven buttons leave a dead strip", 0, 6, 7, 34, {{0, 1}, {204, 7}, {237, 7}, {238, -1}, {239, -1}}},
        {"Debug alone behind a hidden button", 0, -1, 0, 0, {{0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        CreateBar();
        Settings.DebugVisible = c.DebugVisible;
        for (int i = 0; i < c.Channels; ++i)
            Server->OpenWindow(KindChannel, QStringLiteral("#c%1").arg(i));
        if (c.Channels < 0)
            Server->CloseWindowByName(QStringLiteral("Status"));
        EXPECT_EQ(Server->ButtonCount(), c.Count);
        EXPECT_EQ(Server->ButtonWidth(), c.Width);
        for (auto [x, window] : c.XToWindow)
            EXPECT_EQ(Server->WindowAtX(x), window) << "x " << x;
        // Done by hand to give the next row a new fixture. The framework runs TearDown once more
        // after the test, which pairs with the last SetUp here.
        TearDown();
        SetUp();
    }
}

TEST_F(ChannelBar, TapsSelect)
{
    CreateBar();
    OpenChannels({"#a", "#b"});
    // A child counts as visible only while its parents are shown, so the isVisible checks below
    // need the stack on screen.
    Stack->show();
    // Buttons of 80: Status, #a, #b.
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint(10, 7));
    EXPECT_EQ(Visible(), 1);
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint(100, 7));
    EXPECT_EQ(Visible(), 2);
    EXPECT_TRUE(Server->Windows.GetAt(2)->isVisible());
    EXPECT_FALSE(Server->Windows.GetAt(1)->isVisible());
    // The last pixel of the bar: three buttons of 80 fill all 240, so here it still belongs to #b.
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint(239, 7));
    EXPECT_EQ(Visible(), 3);
    ClosePopups();
}

TEST_F(ChannelBar, TapOnTheDeadStripSelectsNothing)
{
    // Status and six channels make seven buttons of 34, ending at x 237.
    CreateBar();
    OpenChannels({"#a", "#b", "#c", "#d", "#e", "#f"});
    Stack->show();
    // Opening leaves the newest window, 7, visible. Moving to 3 first lets the tap at 239 prove
    // that nothing changed and the tap at 237 prove that something did.
    Server->SelectWindow(3);
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint(239, 7));
    EXPECT_EQ(Visible(), 3);
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint(237, 7));
    EXPECT_EQ(Visible(), 7);
}

// Counts pixels of a colour family inside one button's text area.
struct Ink {
    // A pixel adds to at most one counter. Blended edge pixels between text and background may fit
    // none, so tests compare against small minimums instead of exact counts.
    int Red = 0, Blue = 0, Dark = 0;
};
// Sorts pixels by loose channel limits: (200, 40, 40) counts as red, (40, 40, 200) as blue, (40,
// 40, 40) as dark and (128, 128, 128) as nothing. A strong mix of red and blue is not counted
// either, because each of those branches needs the other channel below 100.
Ink InkOf(const QImage& image, int x0, int width, int height)
{
    Ink ink;
    // Leaves out the top and bottom rows and two columns on each side, so a button's edges and its
    // neighbours do not count as text.
    for (int y = 1; y < height - 1; ++y)
        for (int x = x0 + 2; x < x0 + width - 2; ++x) {
            const QColor c(image.pixel(x, y));
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                ++ink.Red;
            else if (c.blue() > 150 && c.red() < 100 && c.green() < 100)
                ++ink.Blue;
            else if (c.red() < 90 && c.green() < 90 && c.blue() < 90)
                ++ink.Dark;
        }
    return ink;
}

// Pixels of exactly one colour inside one button.
int PixelsOf(const QImage& image, int x0, int width, int height, const QColor& colour)
{
    // Scans the same inner area as InkOf, (width - 4) * (height - 2) pixels, but needs an exact
    // match. The pixel's alpha is dropped by QColor, so the colour passed in must be opaque.
    int n = 0;
    for (int y = 1; y < height - 1; ++y)
        for (int x = x0 + 2; x < x0 + width - 2; ++x)
            if (QColor(image.pixel(x, y)) == colour)
                ++n;
    return n;
}

TEST_F(ChannelBar, ActivityColours)
{
    CreateBar();
    OpenChannels({"#aa", "#bb", "#cc"});
    // Status is shown so that all three channels are hidden and can collect activity.
    Server->SelectWindow(1);
    CConversationWnd* a = Server->FindConversation(QStringLiteral("#aa"));
    CConversationWnd* b = Server->FindConversation(QStringLiteral("#bb"));
    a->AddLine(QStringLiteral("<bob> hi"), LineKind::Talk);
    a->AddLine(QStringLiteral("* carol joined"), LineKind::Join); // does not lower red to blue
    b->AddLine(QStringLiteral("* dave joined"), LineKind::Join);
    // Activity is a level that rises with the strongest line seen: 1 for a join, 2 for talk. A
    // weaker line that comes later leaves it alone.
    EXPECT_EQ(a->Activity, 2);
    EXPECT_EQ(b->Activity, 1);

    const int w = Server->ButtonWidth(); // 60: Status, #aa, #bb, #cc
    const int h = Server->height();
    QImage bar = Server->grab().toImage();
    struct Expect {
        const char* Name;
        int Button;
        bool Red, Blue;
    };
    // Button is the position on the bar, one less than the window index here: #aa is window 2 but
    // button 1.
    const Expect expects[] = {{"#aa", 1, true, false}, {"#bb", 2, false, true}, {"#cc", 3, false, false}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.Name);
        const Ink ink = InkOf(bar, e.Button * w, w, h);
        // More than five pixels are asked for, so a stray pixel cannot pass for coloured text.
        EXPECT_EQ(ink.Red > 5, e.Red);
        EXPECT_EQ(ink.Blue > 5, e.Blue);
        if (!e.Red && !e.Blue) {
            EXPECT_GT(ink.Dark, 5) << "black text";
        }
    }
    // The visible window's button is filled with the selection colour, its text in the
    // selection's text colour: it stands out, not merely sunk.
    const QPalette colors = Server->palette();
    const QColor fill = colors.color(QPalette::Highlight);
    const QColor text = colors.color(QPalette::HighlightedText);
    // The fill must cover more than half of the scanned area, since the text takes the rest. For a
    // button of 60 by 15 that means more than 56 * 13 / 2 = 364 pixels.
    EXPECT_GT(PixelsOf(bar, 0, w, h, fill), (w - 4) * (h - 2) / 2) << "Status";
    EXPECT_GT(PixelsOf(bar, 0, w, h, text), 5) << "Status";
    for (int button = 1; button < 4; ++button)
        EXPECT_EQ(PixelsOf(bar, button * w, w, h, fill), 0) << button;

    // Showing a window fills its button and clears its activity; the others keep theirs.
    Server->SelectWindow(2);
    // Selecting #aa is enough to drop its level to 0; no repaint is needed first.
    EXPECT_EQ(a->Activity, 0);
    // The earlier image is a snapshot, so the bar has to be grabbed again to see the new state.
    bar = Server->grab().toImage();
    const Ink shown = InkOf(bar, 1 * w, w, h);
    EXPECT_EQ(shown.Red, 0);
    EXPECT_GT(PixelsOf(bar, w, w, h, text), 5);
    EXPECT_GT(PixelsOf(bar, w, w, h, fill), (w - 4) * (h - 2) / 2);
    EXPECT_GT(InkOf(bar, 2 * w, w, h).Blue, 5);
    EXPECT_GT(InkOf(bar, 0, w, h).Dark, 5) << "Status is plain again";
    EXPECT_EQ(b->Activity, 1);
}

TEST_F(ChannelBar, MentionsShowInAThirdColour)
{
    CreateBar();
    OpenChannels({"#aa", "#bb", "#cc"});
    Server->SelectWindow(1);
    // The nick is set before the lines are added because it is passed to AddTalk, which looks for
    // it in the message.
    Server->Session.Nick = QStringLiteral("me");
    CConversationWnd* a = Server->FindConversation(QStringLiteral("#aa"));
    CConversationWnd* b = Server->FindConversation(QStringLiteral("#bb"));
    // AddTalk gets the displayed line and, separately, the sender and the bare message. "me: hi"
    // holds our nick and raises the level to 3, while the plain "hi" in #bb stops at 2.
    a->AddTalk(QStringLiteral("<bob> me: hi"), LineKind::Talk, "bob", "me: hi", Server->Session.Nick);
    a->AddLine(QStringLiteral("<bob> more"), LineKind::Talk); // talk does not lower a mention
    b->AddTalk(QStringLiteral("<bob> hi"), LineKind::Talk, "bob", "hi", Server->Session.Nick);
    EXPECT_EQ(a->Activity, 3);
    EXPECT_EQ(b->Activity, 2);

    const int w = Server->ButtonWidth();
    const QImage bar = Server->grab().toImage();
    // Counts pixels strong in both red and blue. InkOf cannot do this: a pixel of (255, 0, 255)
    // fails its red test for the blue and its blue test for the red.
    auto magenta = [&](int button) {
        int n = 0;
        for (int y = 1; y < Server->height() - 1; ++y)
            for (int x = button * w + 2; x < button * w + w - 2; ++x) {
                const QColor c(bar.pixel(x, y));
                n += c.red() > 150 && c.blue() > 150 && c.green() < 100 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(magenta(1), 5) << "#aa";
    EXPECT_EQ(magenta(2), 0) << "#bb is plain talk";
    EXPECT_GT(InkOf(bar, 2 * w, w, Server->height()).Red, 5) << "#bb";
}

TEST_F(ChannelBar, BufferedPaintingLooksTheSame)
{
    CreateBar();
    OpenChannels({"#aa", "#bb"});
    Server->SelectWindow(2);
    // #aa is the visible window, so this line colours the hidden #bb's button. The comparison then
    // covers a filled button, a coloured one and a plain one.
    Server->FindConversation(QStringLiteral("#bb"))->AddLine(QStringLiteral("<x> hi"), LineKind::Talk);
    const QImage direct = Server->grab().toImage();
    Settings.OffscreenBuffering = 1;
    const QImage buffered = Server->grab().toImage();
    // The images must match pixel for pixel. This also means that the first grab may not change
    // any state the second one paints from.
    EXPECT_EQ(direct, buffered);
    EXPECT_GT(InkOf(buffered, 2 * Server->ButtonWidth(), Server->ButtonWidth(), Server->height()).Red, 5);
}

TEST_F(ChannelBar, DebugLinesNeverColourItsButton)
{
    CreateBar();
    Settings.DebugVisible = 1;
    // Status is shown so that Debug is hidden, the condition under which another window's talk
    // would turn its button red.
    Server->SelectWindow(1);
    Server->DebugWnd->AddLine(QStringLiteral("[<<] PING :x"), LineKind::Talk);
    const QImage bar = Server->grab().toImage();
    const Ink ink = InkOf(bar, 0, Server->ButtonWidth(), Server->height());
    EXPECT_EQ(ink.Red, 0);
    EXPECT_GT(ink.Dark, 5);
    // Checked after the grab on purpose, because the painting does the clearing.
    EXPECT_EQ(Server->DebugWnd->Activity, 0) << "painting the Debug button clears its activity";
}

TEST_F(ChannelBar, LongNamesStartAtTheLeftShortOnesAreCentred)
{
    CreateBar();
    OpenChannels({"#x", "#a-channel-with-a-very-long-name"});
    // Debug has no button here, so neither name is drawn in the selection's text colour and the
    // dark pixel scan can find both.
    Server->SelectWindow(0);
    const QImage bar = Server->grab().toImage();
    const int w = Server->ButtonWidth(); // 80
    // Finds the first and last column with dark text inside the button at x0. Both stay -1 when
    // there is none, which is why the callers assert on first before doing sums with it.
    auto inkColumns = [&](int x0, int* first, int* last) {
        *first = -1;
        *last = -1;
        for (int x = x0 + 2; x < x0 + w - 2; ++x)
            for (int y = 1; y < Server->height() - 1; ++y) {
                const QColor c(bar.pixel(x, y));
                if (c.red() < 90 && c.green() < 90 && c.blue() < 90) {
                    if (*first < 0)
                        *first = x;
                    *last = x;
                    // One dark pixel settles the column; the scan moves on to the next x.
                    break;
                }
            }
    };
    int first = 0, last = 0;
    inkColumns(w, &first, &last); // "#x"
    ASSERT_GE(first, 0);
    // The first term is the left margin, the second is the width less the right margin. Text from
    // offset 30 to 49 in a button of 80 gives 79, close to w; text pushed to one side moves the
    // sum away from it.
    EXPECT_NEAR((first - w) + (last - w), w, 6) << "centred: equal margins";
    inkColumns(2 * w, &first, &last); // the long name
    ASSERT_GE(first, 0);
    // The scan starts at offset 2, so the text may begin at offset 2, 3 or 4.
    EXPECT_LE(first - 2 * w, 4) << "starts at the left edge";
    EXPECT_LE(last, 3 * w - 3) << "cut at the text rectangle";
}

TEST_F(ChannelBar, ChannelMenuClosesTheChannel)
{
    CreateBar();
    OpenChannels({"#a"});
    // The menu is built for the visible window, here #a as the newest one. The caller owns it.
    std::unique_ptr<QMenu> menu(Server->BuildButtonMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Texts(menu.get()), QStringList({QStringLiteral("&Close")}));
    // Each action carries its command number as data, so the test checks the command as well as
    // the text.
    EXPECT_EQ(menu->actions().at(0)->data().toInt(), cmd::Close);
    EXPECT_TRUE(menu->actions().at(0)->isEnabled());
    menu->actions().at(0)->trigger();
    // While connected, closing a channel goes through the server: the command sends a PART.
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("PART #a")}));
}

TEST_F(ChannelBar, ChannelMenuClosesAtOnceWhileDisconnected)
{
    Settings.RejoinOnConnect = 1; // channel windows outlive the connection
    CreateBar(240, false);
    OpenChannels({"#a", "#b"});
    Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QStringLiteral("#a"))));
    // Remembers how many lines Status has, so that mid() below yields just the lines added by the
    // close.
    const qsizetype statusLines = LinesOf(QStringLiteral("Status")).size();
    std::unique_ptr<QMenu> menu(Server->BuildButtonMenu());
    ASSERT_NE(menu, nullptr);
    menu->actions().at(0)->trigger();
    EXPECT_EQ(Server->FindConversation(QStringLiteral("#a")), nullptr);
    EXPECT_NE(Server->FindConversation(QStringLiteral("#b")), nullptr);
    // Without a connection no PART can be sent, so the window has to go at once instead.
    EXPECT_EQ(TakeSent(), QStringList());
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).mid(statusLines), QStringList()) << "no \"Not connected!\"";
    EXPECT_EQ(Server->ButtonCount(), 2) << "its button is gone";
}

TEST_F(ChannelBar, NoButtonPressedWhileDebugIsShown)
{
    struct Case {
        const char* Desc;
        int DebugVisible;
        // Shown is a window index and PressedButton a button position. They differ by one unless
        // Debug has its own button.
        int Shown;
        int PressedButton; // -1: none
    };
    const Case cases[] = {
        {"Debug without a button of its own", 0, 0, -1},
        {"Status", 0, 1, 0},
        {"a channel", 0, 2, 1},
        {"Debug with its button", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Settings.DebugVisible = c.DebugVisible;
        CreateBar();
        OpenChannels({"#a"});
        Server->SelectWindow(c.Shown);
        const QImage bar = Server->grab().toImage();
        const QColor shadow = Server->palette().color(QPalette::Dark);
        const int w = Server->ButtonWidth();
        // Probes the middle of each button's top row, away from its side edges. A PressedButton of
        // -1 matches no j, so in that row every button must be raised.
        for (int j = 0; j < Server->ButtonCount(); ++j) {
            // A pressed button has the shadow along its top edge.
            const bool pressed = bar.pixelColor(j * w + w / 2, 0).rgb() == shadow.rgb();
            EXPECT_EQ(pressed, j == c.PressedButton) << "button " << j;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ChannelBar, NoMenuOnDebugOrOnTheOnlyServer)
{
    CreateBar();
    Server->SelectWindow(0);
    // The answer is a null pointer, not an empty menu, so a caller has to test it before showing
    // anything.
    EXPECT_EQ(Server->BuildButtonMenu(), nullptr);
    Server->SelectWindow(1);
    EXPECT_EQ(Server->BuildButtonMenu(), nullptr) << "one server window: no server menu";
}

TEST_F(ChannelBar, ServerMenuWithThreeServers)
{
    CreateBar();
    auto* second = new CServerWnd(Stack.get(), &Host);
    auto* third = new CServerWnd(Stack.get(), &Host);
    // In a menu text a single "&" marks a mnemonic, so the name must come out with the sign
    // doubled to be shown as written.
    second->Session.NetworkName = QStringLiteral("Libera & Co");
    // Server sits in the middle so that its check mark must follow its place in this list and not
    // simply the first entry. The third server has no network name and is listed as "[not
    // connected]".
    Host.Servers = {second, Server, third};
    Server->Session.NetworkName = QStringLiteral("OFTC");
    Server->SelectWindow(1);
    std::unique_ptr<QMenu> menu(Server->BuildButtonMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Texts(menu.get()), QStringList({QStringLiteral("Libera && Co"), QStringLiteral("OFTC"),
                                              QStringLiteral("[not connected]"), QStringLiteral("-"),
                                              QStringLiteral("&Close")}));
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < 3; ++i) {
        // Command numbers run on from ServerMenuFirst, so the offset is the server's index in
        // Host.Servers. Triggering item 2 therefore reports 2 to the host.
        EXPECT_EQ(items[i]->data().toInt(), cmd::ServerMenuFirst + i);
        EXPECT_EQ(items[i]->isChecked(), i == 1) << i;
    }
    items[2]->trigger();
    EXPECT_EQ(Host.Shown, QList<int>({2}));

    // The answer is queued before the trigger because the question is asked while the action runs.
    Dialogs.QueueAnswer(true);
    items[4]->trigger();
    EXPECT_EQ(Dialogs.QuestionCount(), 1);
    EXPECT_EQ(Host.ClosedServers, 1);
}

TEST_F(ChannelBar, OnlyTheFirst33ServersSwitch)
{
    CreateBar();
    QList<CServerWnd*> servers;
    for (int i = 0; i < 35; ++i)
        servers.append(i == 0 ? Server : new CServerWnd(Stack.get(), &Host));
    Host.Servers = servers;
    std::unique_ptr<QMenu> menu(Server->BuildButtonMenu());
    ASSERT_NE(menu, nullptr);
    // The 35 servers, a separator and Close: every server is listed, even those that cannot be
    // switched to.
    ASSERT_EQ(menu->actions().size(), 35 + 2);
    // Index 32 is the 33rd server and the last one that reacts. The next two triggers must leave
    // Host.Shown untouched.
    menu->actions().at(32)->trigger();
    menu->actions().at(33)->trigger();
    menu->actions().at(34)->trigger();
    EXPECT_EQ(Host.Shown, QList<int>({32}));
}

TEST_F(ChannelBar, HeldPressOpensTheMenuAQuickTapDoesNot)
{
    CreateBar();
    OpenChannels({"#a"});
    Stack->show();
    Server->SelectWindow(1);
    // A tap on #a selects it and opens nothing.
    QTest::mouseClick(Server, Qt::LeftButton, {}, ButtonCentre(1));
    EXPECT_EQ(Visible(), 2);
    QTest::qWait(700); // past the 500 ms hold: what a tap must not open
    EXPECT_EQ(OpenPopup(), nullptr);

    // Held on Status with two servers: the server menu.
    auto* other = new CServerWnd(Stack.get(), &Host);
    // Status has a menu only when there is more than one server, so the second one must be in the
    // list before the press.
    Host.Servers = {Server, other};
    QTest::mousePress(Server, Qt::LeftButton, {}, ButtonCentre(0));
    EXPECT_EQ(Visible(), 1) << "the press selects at once";
    // Keeps the event loop running until the hold opens the popup, for at most two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(OpenPopup() != nullptr, 2000);
    EXPECT_EQ(Texts(OpenPopup()).last(), QStringLiteral("&Close"));
    // Two servers, the separator and Close.
    EXPECT_EQ(Texts(OpenPopup()).size(), 4);
    ClosePopups();
    QTest::mouseRelease(Server, Qt::LeftButton, {}, ButtonCentre(0));
}

TEST_F(ChannelBar, RightClickOpensTheMenu)
{
    CreateBar();
    OpenChannels({"#a"});
    Stack->show();
    Server->SelectWindow(1);
    // The right press selects #a, and the menu built afterwards is for the visible window. Without
    // the selection it would be Status's turn, which has no menu here.
    QTest::mousePress(Server, Qt::RightButton, {}, ButtonCentre(1));
    QTest::mouseRelease(Server, Qt::RightButton, {}, ButtonCentre(1));
    EXPECT_EQ(Visible(), 2);
    // The context menu event is sent by hand, with the point given both in the bar's coordinates
    // and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, ButtonCentre(1), Server->mapToGlobal(ButtonCentre(1)));
    QApplication::sendEvent(Server, &event);
    QMenu* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(Texts(popup), QStringList({QStringLiteral("&Close")}));
    ClosePopups();
}

TEST_F(ChannelBar, HeldPressOnDebugShowsNoMenu)
{
    CreateBar();
    // With its button on, Debug is button 0, so the press below lands on it and not on Status.
    Settings.DebugVisible = 1;
    Stack->show();
    QTest::mousePress(Server, Qt::LeftButton, {}, ButtonCentre(0));
    EXPECT_EQ(Visible(), 0);
    QTest::qWait(700); // past the 500 ms hold: the hold on Debug must open nothing
    EXPECT_EQ(OpenPopup(), nullptr);
    QTest::mouseRelease(Server, Qt::LeftButton, {}, ButtonCentre(0));
}

TEST_F(ChannelBar, ButtonsKeepRoomForAFewCharactersWhateverTheCount)
{
    struct Case {
        const char* Desc;
        int Width;
        int Channels;
        bool Overflow;
    };
    // Sharing the bar evenly would break down in the third row: 240 / 301 rounds down to 0. In the
    // last row 30 pixels may hold no window button at all, hence the checks for empty Slots below.
    const Case cases[] = {
        {"seven fit", 240, 6, false},
        {"twenty do not", 240, 20, true},
        {"past 240 windows", 240, 300, true},
        {"a wide bar holds more", 1000, 20, false},
        {"a bar narrower than one button and the overflow", 30, 5, true},
    };
    // Built from the same settings as the button text, so the measured letters compare with what
    // the bar draws.
    const QFontMetrics metrics(FontFromSettings(QFont(), Settings.ButtonFont, Settings.ButtonFontSize));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        CreateBar(c.Width);
        for (int i = 0; i < c.Channels; ++i)
            Server->OpenWindow(KindChannel, QStringLiteral("#c%1").arg(i));
        const CServerWnd::BarLayout layout = Server->ButtonLayout();
        // A negative OverflowX means that there is no overflow button.
        EXPECT_EQ(layout.OverflowX >= 0, c.Overflow);
        // The 4 stands for two pixels of margin on each side of the text.
        EXPECT_GE(Server->MinButtonWidth() - 4, metrics.horizontalAdvance(QStringLiteral("abc"))) << "three letters";
        if (!layout.Slots.isEmpty()) {
            EXPECT_GE(layout.Width, Server->MinButtonWidth());
        }
        if (c.Overflow) {
            EXPECT_LE(layout.OverflowX + layout.OverflowWidth, c.Width) << "the overflow button is on the bar";
            // WindowAtX returns a special value over the overflow button; its first and last
            // pixels are both checked.
            EXPECT_EQ(Server->WindowAtX(layout.OverflowX), CServerWnd::OverflowButton);
            EXPECT_EQ(Server->WindowAtX(layout.OverflowX + layout.OverflowWidth - 1), CServerWnd::OverflowButton);
        } else {
            EXPECT_EQ(layout.Slots.size(), c.Channels + 1);
        }
        // The visible window (the newest) always has a button, drawn pressed.
        if (!layout.Slots.isEmpty()) {
            // Slots lists window indexes from left to right, and slot i starts at i * Width. When
            // not all fit, the last slot goes to the visible window if it would otherwise have
            // none.
            EXPECT_EQ(layout.Slots.last(), Server->VisibleIndex);
            EXPECT_EQ(Server->WindowAtX(int(layout.Slots.size() - 1) * layout.Width), Server->VisibleIndex);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ChannelBar, TheOverflowButtonReachesTheTwoHundredthWindow)
{
    CreateBar();
    for (int i = 1; i <= 200; ++i)
        Server->OpenWindow(KindChannel, QStringLiteral("#c%1").arg(i));
    Stack->show();
    // Moves away from #c200, which as the visible window would have had a button.
    Server->SelectWindow(1);
    CConversationWnd* last = Server->FindConversation(QStringLiteral("#c200"));
    CConversationWnd* middle = Server->FindConversation(QStringLiteral("#c150"));
    CServerWnd::BarLayout layout = Server->ButtonLayout();
    ASSERT_GE(layout.OverflowX, 0);
    ASSERT_FALSE(layout.Slots.contains(Server->Windows.IndexOf(last)));

    // Activity in a window without a button shows on the overflow button.
    middle->AddLine(QStringLiteral("<bob> hi"), LineKind::Talk);
    const QImage bar = Server->grab().toImage();
    EXPECT_GT(InkOf(bar, layout.OverflowX, layout.OverflowWidth, Server->height()).Red, 3);

    // A tap lists every window; choosing one shows it.
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint(layout.OverflowX + layout.OverflowWidth / 2, Server->height() / 2));
    QMenu* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    const QList<QAction*> items = popup->actions();
    ASSERT_EQ(items.size(), 201) << "Status and the 200 channels";
    EXPECT_EQ(items.first()->text(), QStringLiteral("Status"));
    EXPECT_TRUE(items.first()->isChecked()) << "the visible window";
    // The list leaves Debug out, so item i is window i + 1: item 0 is Status and item 150 is
    // #c150. Bold marks unseen activity, and its neighbour #c149 had none.
    EXPECT_TRUE(items.at(150)->font().bold()) << "#c150 has unseen talk";
    EXPECT_FALSE(items.at(149)->font().bold());
    ASSERT_EQ(items.last()->text(), QStringLiteral("#c200"));
    items.last()->trigger();
    // Triggering an action from code does not close the popup, so it is closed here before the
    // next tap.
    ClosePopups();
    EXPECT_EQ(Server->VisibleWindow(), last);
    EXPECT_TRUE(last->isVisible());
    // The layout is a copy taken before the selection changed, so it has to be asked for again.
    layout = Server->ButtonLayout();
    EXPECT_EQ(layout.Slots.last(), Server->Windows.IndexOf(last)) << "it has a button now";

    // The last button stands for it; a tap there keeps it.
    QTest::mouseClick(Server, Qt::LeftButton, {}, QPoint((int(layout.Slots.size()) - 1) * layout.Width + 2, Server->height() / 2));
    EXPECT_EQ(Server->VisibleWindow(), last);
    ClosePopups();
}

TEST_F(ChannelBar, ConversationWindowsFillTheAreaAboveTheBar)
{
    CreateBar();
    OpenChannels({"#a"});
    Stack->show();
    // Goes over hidden windows too: Debug, Status and #a must all have the right size before they
    // are shown.
    for (int i = 0; i < Server->Windows.GetCount(); ++i)
        EXPECT_EQ(Server->Windows.GetAt(i)->geometry(), QRect(0, 0, 240, 320 - ChannelBarPixelHeight()));
    // The stack grows: the bar moves down (same size) and the windows follow.
    Stack->resize(300, 400);
    Server->setGeometry(0, 385, 300, 15);
    for (int i = 0; i < Server->Windows.GetCount(); ++i)
        EXPECT_EQ(Server->Windows.GetAt(i)->geometry(), QRect(0, 0, 300, 400 - ChannelBarPixelHeight()));
    Stack->resize(300, 500);
    // The bar keeps its size, so it gets a move and no resize of its own; the windows must still
    // grow to the new height.
    Server->move(0, 485);
    EXPECT_EQ(Server->Windows.GetAt(2)->geometry(), QRect(0, 0, 300, 500 - ChannelBarPixelHeight()));
}

} // namespace
