/*
 * Runs one server window per test without a network, so a test can feed it received lines and read
 * back what it sent and showed. Create hooks up the recording sink and starts the window, Feed
 * pushes lines into its dispatcher, and TakeSent and the line readers collect the results. Feed
 * and the readers that take a window name go through Server, so Create comes first. TearDown takes
 * the window down before its parent widget, then puts the process-wide pacing back.
 */
#include "ServerFixture.h"

#include "WaitUntil.h"

#include "core/SendingClock.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"

namespace {
CTextWnd* TextOf(CConversationWnd* window)
{
    if (!window)
        return nullptr;
    // findChild looks only at descendants, so a window that is itself a CTextWnd has to be tried
    // first.
    if (auto* text = dynamic_cast<CTextWnd*>(window))
        return text;
    // A channel window keeps its lines in its text area, a child CTextWnd.
    return window->findChild<CTextWnd*>();
}
} // namespace

void ServerFixture::SetUp()
{
    ProgramDirTest::SetUp();
    Stack = std::make_unique<QWidget>();
    Stack->resize(240, 320);
}

void ServerFixture::TearDown()
{
    if (Server) {
        // The sink is unhooked before OnDestroy, so nothing written during shutdown is recorded.
        Server->Session.LineSink = nullptr;
        Server->OnDestroy();
        // Deleted while its parent Stack still exists; resetting Stack first would delete the
        // child and leave Server dangling.
        delete Server;
        Server = nullptr;
    }
    Stack.reset();
    // The pace and its clock are process-wide: the next test starts with the usual ones.
    CSession::SetPacingForTests(0, -1);
    UnfreezeSendingClockForTests();
    ProgramDirTest::TearDown();
}

void ServerFixture::Create(bool connected)
{
    Server = new CServerWnd(Stack.get(), &Host);
    Host.Servers = {Server};
    if (connected)
        Server->Session.LineSink = &Sink;
    // A failed ASSERT leaves only Create, not the calling test; Server stays set, so TearDown
    // still cleans up.
    ASSERT_EQ(Server->OnCreate(), 0);
}

void ServerFixture::Feed(std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        Server->DispatchLine(QString::fromUtf8(line));
}

void ServerFixture::Feed(const QString& line)
{
    Server->DispatchLine(line);
}

QStringList ServerFixture::TakeSent()
{
    QStringList out;
    // A copy, because chop edits it: "NICK bob\r\n" comes out as "NICK bob".
    for (QString line : Sink.Lines) {
        if (line.endsWith(QStringLiteral("\r\n")))
            line.chop(2);
        out.append(line);
    }
    Sink.Lines.clear();
    return out;
}

QStringList LineTexts(CConversationWnd* window)
{
    QStringList out;
    CTextWnd* text = TextOf(window);
    if (!text)
        return out;
    for (int i = 0; i < text->Lines.GetCount(); ++i)
        out.append(text->Lines.GetAt(i)->Text);
    return out;
}

QStringList ServerFixture::LinesOf(CConversationWnd* window) const
{
    return LineTexts(window);
}

QStringList ServerFixture::LinesOf(const QString& window) const
{
    return LinesOf(Server->FindConversation(window));
}

QString ServerFixture::LastLineOf(const QString& window) const
{
    const QStringList lines = LinesOf(window);
    return lines.isEmpty() ? QString() : lines.last();
}

ColorRef ServerFixture::LastColorOf(const QString& window) const
{
    CTextWnd* text = TextOf(Server->FindConversation(window));
    if (!text || text->Lines.GetCount() == 0)
        return 0xFFFFFFFF;
    return text->Lines.GetAt(text->Lines.GetCount() - 1)->LineColor;
}

std::string ServerFixture::Debug() const
{
    return (LinesOf(QStringLiteral("Debug")).join(QLatin1Char('\n')) + QStringLiteral("\n-- Status --\n")
            + LinesOf(Server->StatusWnd).join(QLatin1Char('\n')))
        .toStdString();
}

void ServerFixture::QuitLive()
{
    if (Server && Server->IsThreadAlive()) {
        // WaitUntil keeps the event loop turning, so hand-offs queued by the reader thread can run
        // while it ends.
        Server->SendLine(QStringLiteral("QUIT :done"));
        WaitUntil([&] { return !Server->IsThreadAlive(); });
    }
}
