// The update check seen from the main window: the window keeps working while the update server
// keeps it waiting, and the check's time-out ends up in Status.
#include "ProgramDirTest.h"
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "net/UpdateCheck.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"
#include "config/Resources.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives an empty list for null or for a window that is not a CTextWnd.
QStringList LinesOf(CConversationWnd* window)
{
    QStringList out;
    if (auto* text = dynamic_cast<CTextWnd*>(window))
        for (int i = 0; i < text->Lines.GetCount(); ++i)
            out.append(text->Lines.GetAt(i)->Text);
    return out;
}

class UpdateCheckFrame : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        ASSERT_TRUE(Silent.Listening());
        // Host and port are globals, set before the frame exists so that a check it starts goes to
        // the local server.
        UpdateServerHost = "127.0.0.1";
        UpdateServerPort = Silent.Port();
        Frame = std::make_unique<CMainFrame>();
        ASSERT_EQ(Frame->OnCreate(), 0);
        Frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
        Server = Frame->GetVisibleServer();
        // With a sink the session takes itself as connected, and the lines it sends are recorded
        // instead of going to a network.
        Server->Session.LineSink = &Sink;
        Server->OpenWindow(KindChannel, QStringLiteral("#a"));
    }
    void TearDown() override
    {
        // The checks are ended and waited for while the frame still exists, as one of them could
        // yet have a result to report to it.
        CancelUpdateChecks(5000);
        WaitUntil([] { return UpdateChecksRunning() == 0; });
        // Server is null when SetUp() stopped at an early ASSERT. Otherwise the session lets go of
        // the sink before the frame is destroyed.
        if (Server)
            Server->Session.LineSink = nullptr;
        Frame.reset();
        QApplication::processEvents();
        // These globals outlive the fixture, so later tests would inherit the local port and the
        // short time-out.
        UpdateServerHost = DefaultUpdateServerHost;
        UpdateServerPort = DefaultUpdateServerPort;
        UpdateReadTimeoutMs = DefaultUpdateTimeoutMs;
        ProgramDirTest::TearDown();
    }
    // Goes through the input line key by key, so a blocked event loop or a disabled field would
    // show.
    void Type(const QString& text)
    {
        QTest::keyClicks(Frame->InputLine, text);
        QTest::keyClick(Frame->InputLine, Qt::Key_Return);
    }

    ScriptedServer Silent; // accepts and never answers
    RecordingSink Sink;
    std::unique_ptr<CMainFrame> Frame;
    // Not owned: it belongs to Frame and must not be used once Frame is reset.
    CServerWnd* Server = nullptr;
};

TEST_F(UpdateCheckFrame, TypedLinesGoOutWhileTheCheckWaits)
{
    // Two minutes, far longer than the test takes, so the check is still waiting when the line is
    // typed.
    UpdateReadTimeoutMs = 120000;
    Frame->OnCommand(cmd::CheckForUpdates);
    // Once the connection is accepted the check is under way, and typing earlier would prove
    // nothing.
    ASSERT_TRUE(Silent.WaitForConnection());
    Type(QStringLiteral("still here"));
    EXPECT_EQ(Sink.Lines, QStringList({QStringLiteral("PRIVMSG #a :still here\r\n")}));
    EXPECT_EQ(UpdateChecksRunning(), 1) << "the line went out while the check was waiting";
    EXPECT_TRUE(Dialogs.Boxes().empty());
}

TEST_F(UpdateCheckFrame, TimeOutIsReportedInStatus)
{
    struct Case {
        const char* Desc;
        bool Automatic;
    };
    // Both cases use the same frame and the same local server, so connections add up: the first
    // case waits for one, the second for two.
    const Case cases[] = {{"from the menu", false}, {"after the welcome", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        UpdateReadTimeoutMs = 300;
        // Status keeps the lines of the earlier case, so only those after this count are looked
        // at.
        const qsizetype before = LinesOf(Server->StatusWnd).size();
        if (c.Automatic) {
            // The setting must be on before the 001 welcome is handled, since the welcome is what
            // starts the automatic check.
            Settings.CheckForUpdates = 1;
            Server->DispatchLine(QStringLiteral(":irc.test 001 kelvouser :Welcome"));
        } else {
            Frame->OnCommand(cmd::CheckForUpdates);
        }
        // The automatic check starts once the welcome has been handled: the event loop must turn.
        ASSERT_TRUE(WaitUntil([&] { return Silent.Connections() >= (c.Automatic ? 2 : 1); }));
        // Waiting for the connection comes first: before the check has started the number running
        // is 0 as well, and this would pass too early.
        ASSERT_TRUE(WaitUntil([&] { return UpdateChecksRunning() == 0; }));
        // The filter drops other lines, such as those of the welcome. Exactly one must be left, so
        // a time-out reported twice fails too.
        EXPECT_EQ(LinesOf(Server->StatusWnd).mid(before).filter(QStringLiteral("update")),
                  QStringList({QStringLiteral("The update check timed out")}));
        EXPECT_TRUE(Dialogs.Boxes().empty());
        // The check must also close its connection after the time-out and not leave it open.
        EXPECT_TRUE(Silent.WaitForDisconnect());
    }
}

} // namespace
