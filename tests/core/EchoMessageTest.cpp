// echo-message: with the capability the own message shows once, when the server echoes it, as
// the server passed it; a line the server drops never shows as said. Without it the client
// shows its own lines as it sends them.
#include "LineCases.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

namespace {

struct EchoCase {
    const char* What;
    bool Echo;              // the capability was acknowledged
    const char* TypedIn;    // the window typed into
    QStringList Typed;      // lines typed there
    QStringList Sent;       // what goes on the wire
    QStringList Received;   // the server's lines afterwards
    std::vector<Shown> Shows; // what the windows gain (Status left out unless named)
};

class EchoMessage : public LineFixture {
protected:
    void Open(bool echo)
    {
        CreateForCase();
        if (echo) {
            // A NEW is asked for once the event loop runs, as a batch of NEW lines would be.
            Feed(QStringLiteral(":srv CAP me NEW :echo-message"));
            Pump(10);
            Feed(QStringLiteral(":srv CAP me ACK :echo-message"));
        }
        Feed(QStringLiteral(":me!u@h JOIN #c"));
        Srv()->OpenWindow(KindQuery, QStringLiteral("bob"));
        TakeSent();
    }

    void Run(const EchoCase& c)
    {
        SCOPED_TRACE(c.What);
        Open(c.Echo);
        const QStringList windows = {QStringLiteral("#c"), QStringLiteral("bob"), QStringLiteral("carol"),
                                     QStringLiteral("Status")};
        QMap<QString, qsizetype> before;
        for (const QString& w : windows)
            before[w] = LinesOf(w).size();
        Srv()->SelectWindow(Srv()->Windows.IndexOf(Srv()->FindConversation(QString::fromLatin1(c.TypedIn))));
        for (const QString& line : c.Typed)
            Srv()->ExecuteInput(line, 0);
        EXPECT_EQ(TakeSent(), c.Sent);
        for (const QString& line : c.Received)
            Feed(line);
        EXPECT_EQ(TakeSent(), QStringList()) << "nothing answers an echo";
        QMap<QString, QStringList> expected, actual;
        for (const Shown& s : c.Shows)
            expected[s.Window].append(s.Text);
        for (const QString& w : windows) {
            const QStringList added = LinesOf(w).mid(before.value(w));
            if (!added.isEmpty() && (w != QLatin1String("Status") || expected.contains(w)))
                actual[w] = added;
        }
        EXPECT_EQ(actual, expected);
    }
};

TEST_F(EchoMessage, OwnLinesShowOnceAsTheServerPassedThem)
{
    const EchoCase cases[] = {
        {"without the capability the line shows as sent, and nothing comes back", false, "#c", {"hello"},
         {"PRIVMSG #c :hello"}, {}, {{"#c", "<me> hello", Hue::Fg}}},
        {"with it, nothing shows until the echo", true, "#c", {"hello"}, {"PRIVMSG #c :hello"}, {}, {}},
        {"the echo shows it once, as the server passed it (its own cut)", true, "#c", {"hello there"},
         {"PRIVMSG #c :hello there"}, {"@time=2024-01-01T00:00:00Z :me!u@h PRIVMSG #c :hello th"},
         {{"#c", "<me> hello th", Hue::Fg}}},
        {"a line the server refuses never shows as said; its refusal does", true, "#c", {"muted"},
         {"PRIVMSG #c :muted"}, {":srv 404 me #c :Cannot send to channel"},
         {{"#c", "#c Cannot send to channel", Hue::Fg}}},
        {"an action echoes as an action", true, "#c", {"/me waves"}, {"PRIVMSG #c :\001ACTION waves\001"},
         {":me!u@h PRIVMSG #c :\001ACTION waves\001"}, {{"#c", "* me waves", Hue::Action}}},
        {"a query line echoes into the query", true, "bob", {"hi bob"}, {"PRIVMSG bob :hi bob"},
         {":me!u@h PRIVMSG bob :hi bob"}, {{"bob", "<me> hi bob", Hue::Fg}}},
        {"two lines to two windows echo in order, each where it was typed", true, "#c", {"one", "/query bob two"},
         {"PRIVMSG #c :one", "PRIVMSG bob :two"}, {":me!u@h PRIVMSG #c :one", ":me!u@h PRIVMSG bob :two"},
         {{"#c", "<me> one", Hue::Fg}, {"bob", "<me> two", Hue::Fg}}},
        {"/msg shows nowhere, with the echo as without it", true, "#c", {"/msg bob quiet"}, {"PRIVMSG bob :quiet"},
         {":me!u@h PRIVMSG bob :quiet"}, {}},
        {"a line another client of the account said shows as the user's own", true, "#c", {},
         {}, {":me!u@h PRIVMSG #c :from my phone"}, {{"#c", "<me> from my phone", Hue::Fg}}},
        {"another client's private line opens the query of its target", true, "#c", {}, {},
         {":me!u@h PRIVMSG carol :psst"}, {{"carol", "<me> psst", Hue::Fg}}},
        {"the echo of an own CTCP request is neither answered nor shown", true, "#c", {},
         {}, {":me!u@h PRIVMSG #c :\001VERSION\001"}, {}},
        {"the echo of an own notice shows nowhere", true, "#c", {}, {}, {":me!u@h NOTICE bob :\001VERSION x\001"},
         {}},
        {"someone else's line is talk as before", true, "#c", {}, {}, {":bob!b@h PRIVMSG #c :hi"},
         {{"#c", "<bob> hi", Hue::Fg}}},
    };
    for (const EchoCase& c : cases)
        Run(c);
}

TEST_F(EchoMessage, EchoesWaitedForAreBoundedAndForgottenOnANewConnection)
{
    Open(true);
    Srv()->SelectWindow(Srv()->Windows.IndexOf(Srv()->FindConversation(QStringLiteral("#c"))));
    // Lines the server dropped: the waits never grow past their limit.
    for (int i = 0; i < CSession::EchoWaitLimit + 50; ++i)
        Srv()->ExecuteInput(QStringLiteral("dropped %1").arg(i), 0);
    EXPECT_EQ(Srv()->Session.EchoWaits.size(), size_t(CSession::EchoWaitLimit));
    Srv()->Session.CloseConnection();
    Srv()->Session.LineSink = &Sink;
    Srv()->Session.StartConnection();
    EXPECT_TRUE(Srv()->Session.EchoWaits.empty());
}

} // namespace
