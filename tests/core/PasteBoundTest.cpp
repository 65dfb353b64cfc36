// A paste larger than what may wait to go out: the user is asked before anything is sent, and
// the window shows exactly the lines that went or wait in order, never one that was dropped.
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "core/SendingClock.h"
#include "ui/InputEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class PasteBound : public ServerFixture {
protected:
    void Open(ScriptedServer& server)
    {
        ASSERT_TRUE(server.Listening());
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = server.Port();
        Settings.ServerSecure = 0;
        Settings.Logging = 0;
        // The window keeps every line shown, so they can be counted.
        Settings.ScrollbackLines = 100000;
        Server->StartConnection();
        ASSERT_GE(server.WaitForLine("USER "), 0);
        ASSERT_TRUE(WaitUntil([&] { return Server->IsConnected(); }));
        Server->OpenWindow(KindChannel, QStringLiteral("#c"));
        Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QStringLiteral("#c"))));
    }
    static QString Paste(int lines)
    {
        QStringList out;
        for (int i = 0; i < lines; ++i)
            out.append(QStringLiteral("pasted line %1 of a long paste, about forty").arg(i, 6));
        return out.join(QLatin1Char('\n'));
    }
    int Shown() const { return int(LinesOf(QStringLiteral("#c")).filter(QStringLiteral("pasted line")).size()); }
    int SentToServer(const ScriptedServer& server) const
    {
        int count = 0;
        for (const QByteArray& line : server.Lines())
            count += line.startsWith("PRIVMSG #c :pasted line") ? 1 : 0;
        return count;
    }
    // The lines still held when the connection closes, as Status says then.
    int HeldAtClose()
    {
        Server->CloseConnection();
        static const QRegularExpression held(QStringLiteral("^(\\d+) lines held back were not sent\\.$"));
        for (const QString& line : LinesOf(QStringLiteral("Status")))
            if (const QRegularExpressionMatch m = held.match(line); m.hasMatch())
                return m.captured(1).toInt();
        return 0;
    }
    // The count of the last "N lines were not sent" in Status; 0 when none.
    int ToldNotSent() const
    {
        static const QRegularExpression told(QStringLiteral("^(\\d+) lines? w(?:as|ere) not sent"));
        int count = 0;
        for (const QString& line : LinesOf(QStringLiteral("Status")))
            if (const QRegularExpressionMatch m = told.match(line); m.hasMatch())
                count = m.captured(1).toInt();
        return count;
    }
};

TEST_F(PasteBound, AHugePasteIsAskedAboutAndShownAsSent)
{
    constexpr int Lines = 30000;
    const struct {
        const char* Description;
        bool Clipboard; // through the input line's paste, else as one multi-line input
        bool Answer;
        bool Asked;
    } cases[] = {
        {"pasted, the user sends the first lines that fit", true, true, true},
        {"pasted, the user declines: nothing goes", true, false, true},
        {"a multi-line input runs without a question, shown as sent", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        FreezeSendingClockForTests(0);
        ScriptedServer server;
        Open(server);
        ASSERT_FALSE(HasFatalFailure());
        const int questions = Dialogs.QuestionCount();
        Dialogs.QueueAnswer(c.Answer);
        if (c.Clipboard) {
            CInputEdit edit;
            edit.VisibleServer = [this] { return Server; };
            QApplication::clipboard()->setText(Paste(Lines));
            edit.OnPaste();
        } else {
            Server->ExecuteInput(Paste(Lines), 0);
        }
        EXPECT_EQ(Dialogs.QuestionCount() - questions, c.Asked ? 1 : 0);
        const int shown = Shown();
        if (c.Asked && !c.Answer) {
            EXPECT_EQ(shown, 0);
            EXPECT_EQ(LinesOf(QStringLiteral("Status")).filter(QStringLiteral("The paste of 30,000 lines was not sent")).size(), 1);
        } else {
            EXPECT_GT(shown, 10000);
            EXPECT_LT(shown, Lines);
            EXPECT_EQ(ToldNotSent(), Lines - shown) << LinesOf(QStringLiteral("Status")).join(QLatin1Char('|')).toStdString();
        }
        // What the window shows is what went at once and what was held in order.
        if (shown > 0) {
            ASSERT_TRUE(WaitUntil([&] { return SentToServer(server) == 5; }));
        }
        const int sent = SentToServer(server);
        EXPECT_EQ(sent + HeldAtClose(), shown);
        TearDown();
        SetUp();
    }
}

} // namespace
