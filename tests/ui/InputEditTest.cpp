/*
 * Drives the input line with keys, direct calls and clipboard text, and checks what it runs,
 * remembers and shows. RecordingEdit replaces the last step, the handing over to the server
 * window, so most tests read its Runs; one test uses a plain CInputEdit and reads what reaches the
 * server through TakeSent. An entered line is trimmed, run on the server window that VisibleServer
 * returns and kept in History, while pasted lines run without being kept. The last tests press
 * keys in the line that act on the visible channel's text.
 */
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "ui/ChannelWnd.h"
#include "ui/InputEdit.h"
#include "config/Resources.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

namespace {

// Records what the line hands on instead of running it.
class RecordingEdit : public CInputEdit {
public:
    using CInputEdit::CInputEdit;
    // One call of Execute. Server is the window that was visible for this line and can differ
    // within one paste. Literal is 1 for Ctrl+Enter and 0 for plain Enter and pasted lines.
    struct Run {
        CServerWnd* Server;
        QString Text;
        int Literal;
    };
    std::vector<Run> Runs;
    // Called after the line is recorded, so a test can change the state between two lines of one
    // paste.
    std::function<void(const QString&)> OnRun;
    QStringList Texts() const
    {
        QStringList out;
        for (const Run& r : Runs)
            out.append(r.Text);
        return out;
    }

protected:
    void Execute(CServerWnd* server, const QString& text, int literal) override
    {
        Runs.push_back({server, text, literal});
        if (OnRun)
            OnRun(text);
    }
};

// Puts the input line above a button in a window of its own, next to the server window of the base
// class. Window is the parent of both and deletes them, so Edit and Other are valid only until
// Window is reset.
class InputEdit : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        Create();
        Window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(Window.get());
        Edit = new RecordingEdit(Window.get());
        // Gives Tab another widget to move to, which TabKeepsTheFocus needs.
        Other = new QPushButton(QStringLiteral("other"), Window.get());
        layout->addWidget(Edit);
        layout->addWidget(Other);
        // Reads Server at each call, not once here.
        Edit->VisibleServer = [this] { return Server; };
    }
    void TearDown() override
    {
        // The line goes first, because its VisibleServer hands out the server window that belongs
        // to the base class.
        Window.reset();
        ServerFixture::TearDown();
    }
    // Replaces the whole field and presses Return as a real key event. QTest sends it straight to
    // the widget, so neither focus nor a shown window is needed.
    void Enter(const QString& text, Qt::KeyboardModifiers modifiers = {})
    {
        Edit->setText(text);
        QTest::keyClick(Edit, Qt::Key_Return, modifiers);
    }
    void Key(Qt::Key key) { QTest::keyClick(Edit, key); }
    QStringList History() const
    {
        QStringList out;
        for (int i = 0; i < Edit->History.GetCount(); ++i)
            out.append(*Edit->History.GetAt(i));
        return out;
    }
    // Opens a channel, adds the members in the given order, which completion follows, and makes it
    // the visible window. A member may carry a status prefix, as in "@Bob".
    CChannelWnd* AddChannel(const QString& name, const QStringList& members)
    {
        auto* channel = qobject_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, name));
        for (const QString& m : members)
            channel->State().AddNick(m);
        Server->SelectWindow(Server->Windows.IndexOf(channel));
        return channel;
    }

    std::unique_ptr<QWidget> Window;
    RecordingEdit* Edit = nullptr;
    QPushButton* Other = nullptr;
};

TEST_F(InputEdit, EnterTrimsRunsAndStores)
{
    Enter(QStringLiteral("  hello  "));
    ASSERT_EQ(Edit->Runs.size(), 1u);
    EXPECT_EQ(Edit->Runs[0].Text, QStringLiteral("hello"));
    EXPECT_EQ(Edit->Runs[0].Literal, 0);
    EXPECT_EQ(Edit->Runs[0].Server, Server);
    EXPECT_EQ(History(), QStringList({QStringLiteral("hello")}));
    EXPECT_TRUE(Edit->text().isEmpty());

    Enter(QStringLiteral("   "));
    EXPECT_EQ(Edit->Runs.size(), 1u) << "only spaces run nothing";
    EXPECT_EQ(History().size(), 1);
    EXPECT_TRUE(Edit->text().isEmpty());

    Enter(QStringLiteral("/raw  x"), Qt::ControlModifier);
    ASSERT_EQ(Edit->Runs.size(), 2u);
    EXPECT_EQ(Edit->Runs[1].Literal, 1) << "Ctrl+Enter is literal";
    // Return with the keypad modifier has to run the line too.
    Enter(QStringLiteral("keypad"), Qt::KeypadModifier);
    EXPECT_EQ(Edit->Texts().last(), QStringLiteral("keypad"));
}

TEST_F(InputEdit, EnterReachesTheVisibleServerWindow)
{
    // Without the recorder: the line goes to ExecuteInput of the server window.
    CInputEdit plain;
    plain.VisibleServer = [this] { return Server; };
    plain.setText(QStringLiteral("/raw PING :x"));
    QTest::keyClick(&plain, Qt::Key_Return);
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("PING :x")}));
    // No server window: nothing runs, nothing breaks.
    plain.VisibleServer = [] { return static_cast<CServerWnd*>(nullptr); };
    plain.setText(QStringLiteral("hello"));
    QTest::keyClick(&plain, Qt::Key_Return);
    EXPECT_TRUE(plain.text().isEmpty());
}

TEST_F(InputEdit, HistoryKeepsTheLast21)
{
    for (int i = 0; i < 25; ++i)
        Enter(QStringLiteral("line %1").arg(i));
    const QStringList history = History();
    ASSERT_EQ(history.size(), 21);
    EXPECT_EQ(history.first(), QStringLiteral("line 4"));
    EXPECT_EQ(history.last(), QStringLiteral("line 24"));
    // The position equals the count, one past the newest entry, so that Up shows the newest next.
    EXPECT_EQ(Edit->HistoryPos, 21);
}

TEST_F(InputEdit, UpAndDown)
{
    struct Step {
        Qt::Key Key;
        const char* Field;
        int Entries;
    };
    Enter(QStringLiteral("a"));
    Enter(QStringLiteral("b"));
    Enter(QStringLiteral("c"));
    // Down past the newest clears the field; "c" is the newest entry already, so it is not stored twice.
    const Step steps[] = {
        {Qt::Key_Up, "c", 3},   {Qt::Key_Up, "b", 3},   {Qt::Key_Down, "c", 3}, {Qt::Key_Down, "c", 3},
        {Qt::Key_Down, "", 3},  {Qt::Key_Up, "c", 3},   {Qt::Key_Up, "b", 3},   {Qt::Key_Up, "a", 3},
        {Qt::Key_Up, "a", 3},   {Qt::Key_Down, "b", 3}, {Qt::Key_Up, "a", 3},
    };
    int n = 0;
    // The steps share one edit, so each starts where the last one ended. From "c", the first Down
    // leaves "c" in the field and the second clears it; Up then starts at the newest again. At the
    // oldest entry Up stays on "a".
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        Key(s.Key);
        EXPECT_EQ(Edit->text(), QString::fromLatin1(s.Field));
        EXPECT_EQ(Edit->History.GetCount(), s.Entries);
    }
    EXPECT_EQ(History(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(Edit->Runs.size(), 3u) << "Down never sends";
}

TEST_F(InputEdit, HistoryKeepsOnlyNewNonEmptyLines)
{
    struct Case {
        const char* Desc;
        // The steps reach Edit through this, so they act on the edit that the latest SetUp made,
        // although the table was built before it.
        std::function<void()> Steps;
        QStringList History;
    };
    const Case cases[] = {
        {"Down on an empty line stores nothing",
         [this] {
             Enter(QStringLiteral("keep"));
             // More presses than the history can hold: if empty lines were stored, "keep" would be
             // pushed out.
             for (int i = 0; i < 30; ++i)
                 Key(Qt::Key_Down);
         },
         {"keep"}},
        {"a line entered twice in a row is kept once",
         [this] {
             Enter(QStringLiteral("again"));
             // Trimmed before it is compared, so the spaces do not make it a new line.
             Enter(QStringLiteral(" again "));
         },
         {"again"}},
        {"a repeat after another line is kept",
         [this] {
             Enter(QStringLiteral("x"));
             Enter(QStringLiteral("y"));
             // Only the newest entry is compared, so the older "x" does not stop this one.
             Enter(QStringLiteral("x"));
         },
         {"x", "y", "x"}},
        {"a draft equal to the newest entry is not stored again",
         [this] {
             Enter(QStringLiteral("same"));
             Edit->setText(QStringLiteral("same"));
             Key(Qt::Key_Down);
         },
         {"same"}},
        {"Down on spaces stores nothing",
         [this] {
             Enter(QStringLiteral("one"));
             Edit->setText(QStringLiteral("   "));
             Key(Qt::Key_Down);
         },
         {"one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        c.Steps();
        EXPECT_EQ(History(), c.History);
        EXPECT_EQ(Edit->HistoryPos, Edit->History.GetCount()) << "Up shows the newest next";
        // Needs an entry in the history, so every case has to leave at least one.
        Key(Qt::Key_Up);
        EXPECT_EQ(Edit->text(), c.History.last());
        // A new edit and server window for the next case, so no history is carried over. The last
        // round leaves a fresh set for the TearDown that the test framework calls.
        TearDown();
        SetUp();
    }
}

TEST_F(InputEdit, DownStoresTheDraft)
{
    Enter(QStringLiteral("sent"));
    Edit->setText(QStringLiteral("  draft "));
    // A draft is put away without being run: trimmed and stored, and the field is cleared. Up
    // brings it back.
    Key(Qt::Key_Down);
    EXPECT_TRUE(Edit->text().isEmpty());
    EXPECT_EQ(History(), QStringList({"sent", "draft"}));
    EXPECT_EQ(Edit->Texts(), QStringList({"sent"}));
    Key(Qt::Key_Up);
    EXPECT_EQ(Edit->text(), QStringLiteral("draft"));
}

TEST_F(InputEdit, UpAndDownOnAnEmptyHistoryLeaveTheText)
{
    Edit->setText(QStringLiteral("typing"));
    Key(Qt::Key_Up);
    // With no entries yet, Down does not even store the draft, unlike in DownStoresTheDraft.
    Key(Qt::Key_Down);
    EXPECT_EQ(Edit->text(), QStringLiteral("typing"));
    EXPECT_EQ(Edit->History.GetCount(), 0);
}

TEST_F(InputEdit, Completion)
{
    struct Case {
        const char* Description;
        QStringList Members; // of the visible channel "#c"; empty: Status visible
        const char* Text;
        // Completion looks at the word that ends at the caret, so the caret is part of the input.
        // ExpectedCaret tells whether it ends up behind the inserted text.
        int Caret;
        const char* Expected;
        int ExpectedCaret;
    };
    const Case cases[] = {
        {"a member", {"bob"}, "hello bo", 8, "hello bob", 9},
        {"the first in list order", {"bobby", "bob"}, "hello bo", 8, "hello bobby", 11},
        {"any letter case, the member's spelling, and ': ' at the start", {"@Bob"}, "BO", 2, "Bob: ", 5},
        {"the text after the caret stays, its space after the ':'", {"bob"}, "bo is here", 2, "bob: is here", 5},
        {"a ':' already after the caret is not doubled", {"bob"}, "bo: hi", 2, "bob: hi", 3},
        {"a nick after the start gets no ':'", {"bob"}, "ask bo", 6, "ask bob", 7},
        {"no member matches", {"alice"}, "hello bo", 8, "hello bo", 8},
        {"a lone channel prefix becomes the visible window", {"bob"}, "join #", 6, "join #c", 7},
        {"a channel prefix completes window names", {"bob"}, "#kel", 4, "#KeLvo", 6},
        {"a word without a channel prefix in Status", {}, "hello bo", 8, "hello bo", 8},
        {"a lone prefix in Status names Status", {}, "#", 1, "Status", 6},
        {"an empty word", {"bob"}, "hello ", 6, "hello ", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        // Opened in every case as a second name with a channel prefix. It is a query by kind, so
        // "#kel" finds it by its name alone, in any letter case.
        Server->OpenWindow(KindQuery, QStringLiteral("#KeLvo"));
        if (!c.Members.isEmpty())
            AddChannel(QStringLiteral("#c"), c.Members);
        else
            Server->SelectWindow(1);
        // Index 1 is Status.
        Edit->setText(QString::fromLatin1(c.Text));
        Edit->setCursorPosition(c.Caret);
        // For "bo is here" with the caret at 2, "bo" becomes "bob:" and the space already there is
        // used, which gives "bob: is here" with the caret at 5, behind that space. For "bo: hi"
        // the caret stays at 3, before the ':' that was there.
        Edit->OnTab();
        EXPECT_EQ(Edit->text(), QString::fromLatin1(c.Expected));
        EXPECT_EQ(Edit->cursorPosition(), c.ExpectedCaret);
        EXPECT_FALSE(Edit->hasSelectedText());
        TearDown();
        SetUp();
    }
}

// A query has no member list to complete from, so "bo" stays although the other side is bob.
// setText leaves the caret at the end, so "bo" is the word looked at.
TEST_F(InputEdit, CompletionInAQueryLeavesNicks)
{
    Server->OpenWindow(KindQuery, QStringLiteral("bob"));
    Edit->setText(QStringLiteral("hi bo"));
    Edit->OnTab();
    EXPECT_EQ(Edit->text(), QStringLiteral("hi bo"));
}

TEST_F(InputEdit, SecondTabDoesNotCycle)
{
    AddChannel(QStringLiteral("#c"), {"bobby", "bob"});
    Edit->setText(QStringLiteral("bo"));
    Edit->OnTab();
    EXPECT_EQ(Edit->text(), QStringLiteral("bobby: "));
    // The caret now stands behind the space after "bobby:", so the word before it is empty and
    // nothing matches; "bob" is not offered.
    Edit->OnTab();
    EXPECT_EQ(Edit->text(), QStringLiteral("bobby: "));
}

TEST_F(InputEdit, TabKeepsTheFocus)
{
    AddChannel(QStringLiteral("#c"), {"bob"});
    Window->show();
    QApplication::setActiveWindow(Window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Edit->setFocus();
    ASSERT_TRUE(Edit->hasFocus());
    Edit->setText(QStringLiteral("bo"));
    // A real key press and not OnTab, because Qt would by default use Tab to move the focus to the
    // button.
    QTest::keyClick(Edit, Qt::Key_Tab);
    EXPECT_EQ(Edit->text(), QStringLiteral("bob: "));
    EXPECT_TRUE(Edit->hasFocus());
    EXPECT_FALSE(Other->hasFocus());
}

// Only one line is left once the line end is gone, so it is trimmed and put in at the caret
// without being run. It stays selected: "xyz" with the caret at 1 becomes "xayz" with "a"
// selected.
TEST_F(InputEdit, PasteOneLine)
{
    QApplication::clipboard()->setText(QStringLiteral("  a \r\n"));
    Edit->setText(QStringLiteral("xyz"));
    Edit->setCursorPosition(1);
    Edit->OnCommand(cmd::Paste);
    EXPECT_EQ(Edit->text(), QStringLiteral("xayz"));
    EXPECT_EQ(Edit->selectedText(), QStringLiteral("a"));
    EXPECT_EQ(Edit->selectionStart(), 1);
    EXPECT_TRUE(Edit->Runs.empty());

    // Over a selection: the selection is replaced.
    QApplication::clipboard()->setText(QStringLiteral("Q"));
    Edit->setText(QStringLiteral("hello"));
    // Three characters from position 1, "ell", give way to "Q".
    Edit->setSelection(1, 3);
    Edit->OnPaste();
    EXPECT_EQ(Edit->text(), QStringLiteral("hQo"));
}

TEST_F(InputEdit, PasteSeveralLinesRunsEach)
{
    struct Case {
        const char* Description;
        const char* Clipboard;
        const char* Field;
        int Caret;
        QStringList Runs;
    };
    const Case cases[] = {
        {"two lines in order", "/join #a\r\nhi", "", 0, {"/join #a", "hi"}},
        {"blank lines are skipped", "one\n\n\r\n  two  \n", "", 0, {"one", "two"}},
        {"the field's text joins the first and last lines", "b\nc", "az", 1, {"ab", "cz"}},
    };
    // With "az" and the caret at 1, the "a" goes before the first pasted line and the "z" after
    // the last, so "b" and "c" run as "ab" and "cz".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        // These cases share one edit, so the earlier runs have to go first. The history is not
        // cleared and still has to be empty at the end of each case.
        Edit->Runs.clear();
        QApplication::clipboard()->setText(QString::fromLatin1(c.Clipboard));
        Edit->setText(QString::fromLatin1(c.Field));
        Edit->setCursorPosition(c.Caret);
        Edit->OnPaste();
        EXPECT_EQ(Edit->Texts(), c.Runs);
        for (const auto& run : Edit->Runs)
            EXPECT_EQ(run.Literal, 0);
        EXPECT_TRUE(Edit->text().isEmpty());
        EXPECT_EQ(Edit->History.GetCount(), 0) << "pasted lines are not kept";
    }
}

TEST_F(InputEdit, PastedLinesFollowTheVisibleServer)
{
    auto* second = new CServerWnd(Stack.get(), &Host);
    CServerWnd* current = Server;
    // Captured by reference, so that the switch made in OnRun shows at the next call.
    Edit->VisibleServer = [&current] { return current; };
    Edit->OnRun = [&](const QString& text) {
        if (text == QStringLiteral("/newserver"))
            current = second;
    };
    QApplication::clipboard()->setText(QStringLiteral("first\n/newserver\nsecond"));
    Edit->OnPaste();
    ASSERT_EQ(Edit->Runs.size(), 3u);
    EXPECT_EQ(Edit->Runs[0].Server, Server);
    EXPECT_EQ(Edit->Runs[1].Server, Server);
    // The visible server is asked for again before each line, so what follows a line that opens a
    // new server window goes to the new one.
    EXPECT_EQ(Edit->Runs[2].Server, second);
}

TEST_F(InputEdit, PasteOfNothingChangesNothing)
{
    // Nothing, spaces and bare line ends all count as no line. The text in the field stays,
    // whereas a paste of several lines runs it and clears the field.
    for (const char* clip : {"", "   ", "\r\n\r\n"}) {
        SCOPED_TRACE(clip);
        QApplication::clipboard()->setText(QString::fromLatin1(clip));
        Edit->setText(QStringLiteral("keep"));
        Edit->OnPaste();
        EXPECT_EQ(Edit->text(), QStringLiteral("keep"));
        EXPECT_TRUE(Edit->Runs.empty());
    }
}

TEST_F(InputEdit, CtrlVWithSeveralLinesRunsThem)
{
    QApplication::clipboard()->setText(QStringLiteral("one\ntwo"));
    // The shortcut has to take the same way as OnPaste; the paste built into QLineEdit would put
    // both lines into the field.
    QTest::keyClick(Edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Edit->Texts(), QStringList({"one", "two"}));
    EXPECT_TRUE(Edit->text().isEmpty());
}

TEST_F(InputEdit, CutAndCopy)
{
    Edit->setText(QStringLiteral("hello world"));
    Edit->setSelection(6, 5);
    Edit->OnCommand(cmd::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("world"));
    EXPECT_EQ(Edit->text(), QStringLiteral("hello world"));

    QApplication::clipboard()->setText(QStringLiteral("other"));
    // Covers "hello " with its space: text is cut as selected, without trimming.
    Edit->setSelection(0, 6);
    Edit->OnCommand(cmd::Cut);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hello "));
    EXPECT_EQ(Edit->text(), QStringLiteral("world"));

    // Nothing selected: the clipboard ends up empty.
    Edit->setCursorPosition(2);
    Edit->OnCommand(cmd::Copy);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    // False tells the caller that the command is not one the line handles.
    EXPECT_FALSE(Edit->OnCommand(cmd::Close));
}

TEST_F(InputEdit, EditMenu)
{
    // The caller owns the menu. Each action carries its command id as data.
    std::unique_ptr<QMenu> menu(Edit->BuildEditMenu());
    QStringList texts;
    QList<int> ids;
    for (QAction* a : menu->actions()) {
        texts.append(a->text());
        ids.append(a->data().toInt());
    }
    EXPECT_EQ(texts, QStringList({"&Cut", "C&opy", "&Paste"}));
    EXPECT_EQ(ids, QList<int>({cmd::Cut, cmd::Copy, cmd::Paste}));
    QApplication::clipboard()->setText(QStringLiteral("x\ny"));
    // The menu's Paste runs several lines just as the key does.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(Edit->Texts(), QStringList({"x", "y"}));
}

TEST_F(InputEdit, HeldPressOrRightClickOpensTheMenu)
{
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    // Null when no popup is open, or when the open one is not a menu.
    auto popup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    auto closePopups = [] {
        while (QWidget* p = QApplication::activePopupWidget())
            p->close();
        QApplication::processEvents();
    };
    QTest::mouseClick(Edit, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(700); // past the 500 ms hold: what a tap must not open
    EXPECT_EQ(popup(), nullptr) << "a tap is a tap";

    // Pressed and not released, so the menu can only come from the hold. The wait ends as soon as
    // it opens; 2000 ms is just the upper limit.
    QTest::mousePress(Edit, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(popup() != nullptr, 2000);
    EXPECT_EQ(popup()->actions().size(), 3);
    // Closed before the release, so that the release goes to the line and not to an open menu.
    closePopups();
    QTest::mouseRelease(Edit, Qt::LeftButton, {}, QPoint(5, 5));

    // Sent directly, so the menu has to be open when sendEvent returns.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), Edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Edit, &event);
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(popup()->actions().at(0)->text(), QStringLiteral("&Cut"));
    closePopups();
}

} // namespace

namespace {

TEST_F(InputEdit, PagingKeysMoveTheVisibleConversation)
{
    CChannelWnd* channel = AddChannel(QStringLiteral("#page"), {});
    channel->resize(240, 200);
    CTextWnd* text = channel->TextArea;
    for (int i = 0; i < 200; ++i)
        channel->AddLine(QString::number(i), LineKind::Talk);
    // The bottom position, which PageDown and Ctrl+End have to reach again.
    ASSERT_EQ(text->ScrollPos, 201);
    Edit->setText(QStringLiteral("typing"));

    QTest::keyClick(Edit, Qt::Key_PageUp);
    const int afterPageUp = text->ScrollPos;
    EXPECT_LT(afterPageUp, 201);
    // One page in a window 200 pixels high is fewer than 20 lines.
    EXPECT_GT(afterPageUp, 201 - 20);
    QTest::keyClick(Edit, Qt::Key_PageDown);
    EXPECT_EQ(text->ScrollPos, 201);
    QTest::keyClick(Edit, Qt::Key_Home, Qt::ControlModifier);
    // DrawnBands tells what the last layout placed, so the layout has to run after the jump. The
    // bands go from the bottom up, so the last one is the topmost line shown.
    text->LayOutVisible();
    EXPECT_EQ(text->DrawnBands().back().Index, 0) << "the first page, from the top";
    // The position belongs to the bottom of the view, so the start of the text is where the first
    // page ends, not 0.
    EXPECT_EQ(text->ScrollPos, text->FirstPageBottom());
    QTest::keyClick(Edit, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(text->ScrollPos, 201);
    EXPECT_EQ(Edit->text(), QStringLiteral("typing")) << "the line keeps what was typed";
    // Home without Ctrl stays the line's own key.
    QTest::keyClick(Edit, Qt::Key_Home);
    EXPECT_EQ(Edit->cursorPosition(), 0);
    EXPECT_EQ(text->ScrollPos, 201);
}

TEST_F(InputEdit, CtrlCCopiesTheConversationSelectionWhenTheLineHasNone)
{
    CChannelWnd* channel = AddChannel(QStringLiteral("#copy"), {});
    channel->resize(240, 200);
    channel->AddLine(QStringLiteral("copy me"), LineKind::Talk);
    CTextWnd* text = channel->TextArea;
    // Grabbing paints the text, so the lines have their places before the mouse looks for them.
    text->grab();
    // The newest line stands at the bottom, so 3 pixels above the edge falls on "copy me"; the
    // drag from edge to edge takes all of it.
    const int y = text->ClientRect().bottom() - 3;
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(0, y));
    QTest::mouseMove(text, QPoint(text->ClientRect().right(), y));
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(text->ClientRect().right(), y));
    ASSERT_TRUE(text->HasSelection());
    // A known text, so that the next check proves the key copied something.
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    Edit->setText(QStringLiteral("typed"));
    // With no selection in the line, Ctrl+C falls through to the conversation.
    Edit->deselect();
    QTest::keyClick(Edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copy me"));
    Edit->selectAll();
    QTest::keyClick(Edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("typed")) << "the line's own selection wins";
}

} // namespace
