// The channel bar read by a user: labels cut so that no two read alike, the whole name on
// hover, buttons that hold still under the pointer, and the overflow list's colours.
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "ui/BarLabels.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <memory>

namespace {

// A cut label is marked with this single character, not with three dots.
const QChar Ellipsis(0x2026);

// Adds a bar of a chosen width and simulated pointer events to the server fixture. Tests call
// CreateBar first, since the other helpers work on the Server it makes.
class BarLabels : public ServerFixture {
protected:
    void CreateBar(int width)
    {
        // The parent gets its width before the window is created in it; afterwards the bar is laid
        // along the bottom edge of the 320 px high stack.
        Stack->resize(width, 320);
        Create();
        Server->setGeometry(0, 320 - Settings.ChannelBarHeight, width, Settings.ChannelBarHeight);
    }
    // Channels and queries as a user of a busy network has them: long names, shared starts.
    void OpenBusyNetwork()
    {
        // The shared beginnings are the point: cutting "#kelvo-dev", "#kelvo-devel" and
        // "#kelvo-design" at the end alone would make them read alike in a narrow button.
        const char* channels[] = {"#kelvo",          "#kelvo-dev",       "#kelvo-devel",  "#kelvo-design",
                                  "#kelvo-docs",     "#kelvo-ops",       "#kelvo-offtopic", "#linux",
                                  "#linux-help",     "#linux-hardware",  "#debian",       "#debian-next",
                                  "#qt",             "#qt-creator",      "#python"};
        const char* queries[] = {"alexander", "alexandra", "alexandria", "bob", "NickServ"};
        for (const char* name : channels)
            ASSERT_NE(Server->OpenWindow(KindChannel, QString::fromLatin1(name)), nullptr);
        for (const char* name : queries)
            ASSERT_NE(Server->OpenWindow(KindQuery, QString::fromLatin1(name)), nullptr);
    }
    QFontMetrics BarMetrics() const
    {
        // Starts from the window's own font and applies the button font settings, which gives the
        // bar's font before any shrinking.
        QFont font = FontFromSettings(Server->font(), Settings.ButtonFont, Settings.ButtonFontSize);
        return QFontMetrics(font);
    }
    // Delivers an enter event straight to the window. sendEvent returns after the handler has run,
    // so the bar's state can be checked on the next line without a real pointer.
    void Enter()
    {
        const QPointF at(5, 5);
        QEnterEvent enter(at, Server->mapToGlobal(at), Server->mapToGlobal(at));
        QApplication::sendEvent(Server, &enter);
    }
    // The counterpart of Enter: ends the hold, so the next layout is free to change.
    void Leave()
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(Server, &leave);
    }
};

// 15 channels and 5 queries at 900 px: every window has a button, every label fits its button
// and no two read the same.
TEST_F(BarLabels, BusyBarAt900PixelsReadsDistinctly)
{
    CreateBar(900);
    OpenBusyNetwork();
    Server->SelectWindow(1);
    // Labels and slots run in parallel: label j belongs to the window whose index is in slot j.
    const CServerWnd::BarLayout layout = Server->ButtonLayout();
    const QStringList labels = Server->ButtonLabels();
    ASSERT_EQ(labels.size(), layout.Slots.size());
    // 1 + 15 + 5 = 21 buttons. Side by side in 900 px they get at most 42 px each, which is why
    // long names have to be cut.
    EXPECT_EQ(layout.Slots.size(), 21) << "Status, 15 channels, 5 queries";
    // Measured with the font the bar really draws with, because a crowded bar may use a smaller
    // one than the settings name.
    const QFontMetrics metrics(Server->LabelFont());
    // The floor is 80 percent of the set size, less 0.01 for rounding: a 10 point setting allows
    // nothing below 7.99.
    EXPECT_GE(Server->LabelFont().pointSizeF(), BarMetrics().height() > 0 ? Settings.ButtonFontSize * 0.8 - 0.01 : 0)
        << "a crowded bar shrinks its labels a little, not to nothing";
    QSet<QString> seen;
    for (int j = 0; j < labels.size(); ++j) {
        const QString name = Server->Windows.GetAt(layout.Slots.at(j))->Name;
        SCOPED_TRACE(name.toStdString() + " -> " + labels.at(j).toStdString());
        EXPECT_FALSE(labels.at(j).isEmpty());
        EXPECT_FALSE(seen.contains(labels.at(j))) << "two buttons read the same";
        seen.insert(labels.at(j));
        // Four pixels of the button are kept free of text, so a 42 px button leaves 38 for its
        // label.
        EXPECT_LE(metrics.horizontalAdvance(labels.at(j)), layout.Width - 4) << "wider than its button";
        if (labels.at(j) != name) {
            EXPECT_TRUE(labels.at(j).contains(Ellipsis)) << "a cut label shows it is cut";
        }
    }
}

// Runs the label function alone, without a server window, over name lists that are hard to tell
// apart and over widths from very tight to ample.
TEST_F(BarLabels, CutLabelsTable)
{
    const QFont font = FontFromSettings(QApplication::font(), Settings.ButtonFont, Settings.ButtonFontSize);
    const QFontMetrics metrics(font);
    struct Case {
        const char* Desc;
        QStringList Names;
    };
    const Case cases[] = {
        {"shared start, different ends", {"#kelvo-dev", "#kelvo-devel", "#kelvo-design", "#kelvo-docs"}},
        {"shared start and end", {"#aaaa1bbbb", "#aaaa2bbbb", "#aaaa3bbbb"}},
        {"nicks one letter apart", {"alexander", "alexandra", "alexandria"}},
        {"a name equal to another (a query called Status)", {"Status", "Status", "#x"}},
        {"letters outside Latin-1", {"#\u043a\u0430\u043d\u0430\u043b-\u043e\u0434\u0438\u043d",
                                     "#\u043a\u0430\u043d\u0430\u043b-\u0434\u0432\u0430", "#\U0001F600\U0001F600\U0001F600x",
                                     "#\U0001F600\U0001F600\U0001F600y"}},
    };
    // Fit and whole characters are required at every width, distinct labels from 45 px up, and
    // uncut names at 200 px. At 30 px two labels may read alike, since there may be too little
    // room to tell them apart.
    for (const Case& c : cases)
        for (int width : {30, 45, 60, 90, 200}) {
            SCOPED_TRACE(std::string(c.Desc) + " at " + std::to_string(width));
            const QStringList labels = DistinctButtonLabels(c.Names, metrics, width);
            ASSERT_EQ(labels.size(), c.Names.size());
            for (int i = 0; i < labels.size(); ++i) {
                EXPECT_LE(metrics.horizontalAdvance(labels.at(i)), width) << labels.at(i).toStdString();
                // Never half a character: no lone surrogate.
                for (qsizetype k = 0; k < labels.at(i).size(); ++k) {
                    // An emoji such as U+1F600 takes two QChars, a high surrogate and then a low
                    // one. A cut between them would leave half a character, so each half must have
                    // its partner beside it.
                    const QChar ch = labels.at(i).at(k);
                    if (ch.isHighSurrogate()) {
                        EXPECT_TRUE(k + 1 < labels.at(i).size() && labels.at(i).at(k + 1).isLowSurrogate());
                    }
                    if (ch.isLowSurrogate()) {
                        EXPECT_TRUE(k > 0 && labels.at(i).at(k - 1).isHighSurrogate());
                    }
                }
                // Compares each label with the earlier ones only, which covers each pair once.
                for (int j = 0; j < i && width >= 45; ++j)
                    EXPECT_NE(labels.at(i), labels.at(j)) << "alike at " << width;
            }
            for (int i = 0; i < labels.size() && width >= 200; ++i) {
                // Names that occur twice are left out: the two "Status" entries must still get
                // different labels, so they cannot both be shown whole.
                if (c.Names.count(c.Names.at(i)) == 1) {
                    EXPECT_EQ(labels.at(i), c.Names.at(i)) << "room enough: whole";
                }
            }
        }
}

TEST_F(BarLabels, HoverShowsTheWholeName)
{
    CreateBar(240);
    // The tool tip can only be visible if the window it belongs to is shown.
    Stack->show();
    Server->show();
    const QString longName = QStringLiteral("#a-channel-with-a-name-far-longer-than-any-button");
    Server->OpenWindow(KindChannel, longName);
    Server->SelectWindow(1);
    // Buttons are equally wide and Status comes first, so w / 2 is the middle of Status and w + w
    // / 2 the middle of the channel's button.
    const int w = Server->ButtonWidth();
    // Makes sure the label really is cut; otherwise the tool tip would prove nothing.
    EXPECT_NE(Server->ButtonLabels().at(1), longName);
    EXPECT_EQ(Server->ToolTipAt(w + w / 2), longName);
    EXPECT_EQ(Server->ToolTipAt(w / 2), QStringLiteral("Status"));
    EXPECT_EQ(Server->ToolTipAt(-1), QString()) << "off the bar";

    const QPoint at(w + w / 2, Server->height() / 2);
    // Sent by hand in place of resting the pointer on the button, so the test does not wait for
    // the tool tip delay.
    QHelpEvent help(QEvent::ToolTip, at, Server->mapToGlobal(at));
    QApplication::sendEvent(Server, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), longName);
    // The tool tip belongs to the whole application, so it is put away before the next test.
    QToolTip::hideText();
}

// While the pointer is over the bar a new window does not push the buttons about; when it
// leaves the new button comes.
TEST_F(BarLabels, ButtonsHoldStillUnderThePointer)
{
    CreateBar(240);
    Server->OpenWindow(KindChannel, QStringLiteral("#a"));
    Server->OpenWindow(KindChannel, QStringLiteral("#b"));
    Server->SelectWindow(1);
    // Taken before the pointer enters, as the state that must hold while it stays.
    const CServerWnd::BarLayout before = Server->ButtonLayout();
    Enter();
    EXPECT_TRUE(Server->BarHeld());
    // A stranger's query opens behind, a channel closes: nothing moves.
    Server->OpenWindow(KindQuery, QStringLiteral("carol"), Opening::Behind);
    // The slots are unchanged although carol's window now exists: it has no button until the
    // pointer leaves.
    EXPECT_EQ(Server->ButtonLayout().Slots, before.Slots);
    EXPECT_EQ(Server->ButtonLayout().Width, before.Width);
    Server->CloseWindowByName(QStringLiteral("#a"));
    const CServerWnd::BarLayout gap = Server->ButtonLayout();
    EXPECT_EQ(gap.Width, before.Width);
    // Closing #a keeps the number of slots, and its place holds -1 instead of a window index.
    ASSERT_EQ(gap.Slots.size(), before.Slots.size());
    EXPECT_EQ(gap.Slots.at(1), -1) << "#a leaves a gap";
    // One pixel into the second button, where #a was: a click there must not reach #b.
    EXPECT_EQ(Server->WindowAtX(before.Width + 1), -1);
    // Looked up through the slot, because closing a window may change the indexes of those after
    // it.
    EXPECT_EQ(Server->Windows.GetAt(gap.Slots.at(2))->Name, QStringLiteral("#b")) << "#b stays where it was";

    Leave();
    EXPECT_FALSE(Server->BarHeld());
    // With the hold over, the gap is closed and carol's button appears. GetAt needs real indexes,
    // so no -1 may be left in the slots here.
    QStringList names;
    for (int index : Server->ButtonLayout().Slots)
        names.append(Server->Windows.GetAt(index)->Name);
    EXPECT_EQ(names, QStringList({"Status", "#b", "carol"}));

    // Held, a window the user opens still gets a button at once, after the others.
    Enter();
    // Opened without Opening::Behind, so #c becomes the visible window, and its button must not
    // wait for the pointer to leave.
    Server->OpenWindow(KindChannel, QStringLiteral("#c"));
    const CServerWnd::BarLayout held = Server->ButtonLayout();
    EXPECT_EQ(held.Slots.last(), Server->VisibleIndex);
    EXPECT_EQ(Server->VisibleWindow()->Name, QStringLiteral("#c"));
    Leave();
}

TEST_F(BarLabels, OverflowListShowsActivityInTheBarsColours)
{
    // 60 px are far too few for five buttons, but the menu is built directly, so the test does not
    // depend on which of them fit.
    CreateBar(60);
    for (const char* name : {"#a", "#b", "#c", "#d"})
        Server->OpenWindow(KindChannel, QString::fromLatin1(name));
    // #a is in front, so the lines added to #b and #c arrive in windows the user is not looking
    // at.
    Server->SelectWindow(1);
    Server->FindConversation(QStringLiteral("#b"))->AddLine(QStringLiteral("<x> hi"), LineKind::Talk);
    Server->FindConversation(QStringLiteral("#c"))->AddLine(QStringLiteral("* y joined"), LineKind::Join);
    // The menu is returned to the caller, who deletes it; the unique_ptr does so even when an
    // ASSERT ends the test early.
    std::unique_ptr<QMenu> menu(Server->BuildOverflowMenu());
    struct Expect {
        const char* Name;
        QColor Colour; // invalid: no mark
    };
    // Talk marks a window red, a join marks it blue, and a window with nothing new gets no mark.
    // Status and #a are listed too, so the menu holds all five windows and not just the hidden
    // ones.
    const Expect expects[] = {
        {"Status", QColor()}, {"#a", QColor()}, {"#b", QColor(255, 0, 0)}, {"#c", QColor(0, 0, 255)}, {"#d", QColor()}};
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expects[i].Name);
        EXPECT_EQ(items[i]->text(), QString::fromLatin1(expects[i].Name));
        if (!expects[i].Colour.isValid()) {
            // No activity means no icon at all, so there is no pixel to read and the rest is
            // skipped.
            EXPECT_TRUE(items[i]->icon().isNull());
            continue;
        }
        const QImage mark = items[i]->icon().pixmap(12, 12).toImage();
        // The middle of the 12 x 12 mark, away from edges that may be blended or transparent.
        EXPECT_EQ(QColor(mark.pixel(6, 6)), expects[i].Colour);
        EXPECT_TRUE(items[i]->font().bold());
    }
}

} // namespace
