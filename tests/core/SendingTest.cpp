// What the client puts on the wire on the user's behalf and on its own: long messages in
// lines that fit, line breaks in typed, pasted and scripted text, missing arguments, the
// password in the Debug echo, the welcome's automatic work and the budget of CTCP replies.
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "core/SendingClock.h"
#include "display/ConversationWnd.h"
#include "platform/Codepage.h"
#include "ui/InputEdit.h"

#include <QApplication>
#include <QClipboard>
#include <gtest/gtest.h>

namespace {

const QChar Ctcp(0x01);

class Sending : public ServerFixture {
protected:
    // Connected through the sink, with "#c" and the query "bob" open and "#c" shown.
    void Open()
    {
        Create();
        Server->OpenWindow(KindQuery, QStringLiteral("bob"));
        Server->OpenWindow(KindChannel, QStringLiteral("#c"));
        Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QStringLiteral("#c"))));
        Sink.Lines.clear();
    }

    // Every written line is one line: CR LF at its end and nowhere else, and no NUL.
    void ExpectOneLineEach()
    {
        for (const QString& line : Sink.Lines) {
            EXPECT_TRUE(line.endsWith(QStringLiteral("\r\n"))) << line.toStdString();
            const QString body = line.left(line.size() - 2);
            EXPECT_FALSE(body.contains(QLatin1Char('\r')) || body.contains(QLatin1Char('\n'))
                         || body.contains(QChar(0)))
                << body.toStdString();
            EXPECT_LE(line.toUtf8().size(), 512);
        }
    }

    QStringList NewLinesOf(const QString& window, qsizetype from) const { return LinesOf(window).mid(from); }
};

enum class Source { Typed, TypedLiteral, Pasted, Scripted };

TEST_F(Sending, NoLineBreakOrNulReachesTheWire)
{
    struct Case {
        const char* What;
        Source From;
        QString Text;
        QStringList Sent;
    };
    const QString nul(QChar(0));
    const Case cases[] = {
        {"typed: a bare CR starts a new line, not a command", Source::Typed, "hello\rNICK x",
         {"PRIVMSG #c :hello", "PRIVMSG #c :NICK x"}},
        {"typed: a bare LF", Source::Typed, "a\nb", {"PRIVMSG #c :a", "PRIVMSG #c :b"}},
        {"typed: CR LF inside a command's argument", Source::Typed, "/msg bob hi\r\nQUIT :x",
         {"PRIVMSG bob :hi", "PRIVMSG #c :QUIT :x"}},
        {"typed: a raw line with CR", Source::Typed, "/raw PRIVMSG bob :x\rJOIN #evil", {"PRIVMSG bob :x", "PRIVMSG #c :JOIN #evil"}},
        {"typed: NUL is dropped, nothing after it is lost", Source::Typed, "ab" + nul + "cd", {"PRIVMSG #c :abcd"}},
        {"Ctrl+Enter: each line is text, also a slash line", Source::TypedLiteral, "one\r/nick x",
         {"PRIVMSG #c :one", "PRIVMSG #c :/nick x"}},
        {"pasted: LF lines with a bare CR inside", Source::Pasted, "first\nsecond\rNICK x\n",
         {"PRIVMSG #c :first", "PRIVMSG #c :second", "PRIVMSG #c :NICK x"}},
        {"pasted: a bare CR alone", Source::Pasted, "one\rtwo", {"PRIVMSG #c :one", "PRIVMSG #c :two"}},
        {"pasted: NUL inside", Source::Pasted, "x" + nul + "y\nz", {"PRIVMSG #c :xy", "PRIVMSG #c :z"}},
        {"scripted: a bare CR inside a [Connect] line", Source::Scripted, "/msg bob hi\rNICK evil",
         {"PRIVMSG bob :hi"}},
        {"scripted: /raw with CR", Source::Scripted, "/raw PRIVMSG bob :a\rQUIT", {"PRIVMSG bob :a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.From == Source::Scripted)
            WriteFile(QStringLiteral("Kelvo_events.ini"), "[Connect]\n" + c.Text.toUtf8() + "\n");
        Open();
        switch (c.From) {
        case Source::Typed:
        case Source::TypedLiteral:
            Server->ExecuteInput(c.Text, c.From == Source::TypedLiteral ? 1 : 0);
            break;
        case Source::Pasted: {
            CInputEdit edit;
            edit.VisibleServer = [this] { return Server; };
            QApplication::clipboard()->setText(c.Text);
            edit.OnPaste();
            if (!edit.text().isEmpty())
                edit.OnEnter(false); // a paste without LF stays in the line until Enter
            break;
        }
        case Source::Scripted:
            Settings.RejoinOnConnect = 0;
            Feed(":srv 001 kelvouser :Welcome");
            break;
        }
        ExpectOneLineEach();
        // A script line with a CR runs as two lines; the second is a message to "#c".
        if (c.From == Source::Scripted)
            Sink.Lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("PRIVMSG #c :")); });
        EXPECT_EQ(TakeSent(), c.Sent);
        TearDown();
        SetUp();
    }
}

TEST_F(Sending, ALongMessageGoesOutInPartsShownAsSent)
{
    struct Case {
        const char* What;
        QString Input;
        QString Head;        // of every sent line
        QString Open, Close; // around each part on the wire
        QString Shown;       // before each part in the window
    };
    QString text;
    for (int i = 0; text.size() < 700; ++i)
        text += QStringLiteral("caf%1 %2 ").arg(QChar(0xE9)).arg(i);
    text = text.trimmed();
    const Case cases[] = {
        {"typed text", text, "PRIVMSG #c :", "", "", "<kelvouser> "},
        {"an action", "/me " + text, "PRIVMSG #c :", QString(Ctcp) + "ACTION ", QString(Ctcp), "* kelvouser "},
        {"a message by /msg", "/msg bob " + text, "PRIVMSG bob :", "", "", ""},
        {"a query opened with text", "/query carol " + text, "PRIVMSG carol :", "", "", "<kelvouser> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Open();
        CConversationWnd* shownIn = Server->VisibleWindow();
        const qsizetype before = LinesOf(shownIn).size();
        Server->ExecuteInput(c.Input, 0);
        if (c.Input.startsWith(QStringLiteral("/query")))
            shownIn = Server->FindConversation(QStringLiteral("carol"));
        ASSERT_NE(shownIn, nullptr);
        ExpectOneLineEach();
        const QStringList sent = TakeSent();
        ASSERT_GE(sent.size(), 2) << "700 characters with the source do not fit one line";
        QStringList parts;
        for (const QString& line : sent) {
            ASSERT_TRUE(line.startsWith(c.Head + c.Open) && line.endsWith(c.Close)) << line.toStdString();
            parts.append(line.mid(c.Head.size() + c.Open.size(), line.size() - c.Head.size() - c.Open.size() - c.Close.size()));
            // Room for ":kelvouser!~kelvo@" and the longest host in front of it.
            EXPECT_LE(line.toUtf8().size() + 2 + 82, 512);
        }
        EXPECT_EQ(parts.join(QLatin1Char(' ')), text) << "nothing lost, cut at spaces only";
        QStringList shown;
        if (!c.Shown.isEmpty())
            for (const QString& part : parts)
                shown.append(c.Shown + part);
        const qsizetype from = shownIn == Server->FindConversation(QStringLiteral("carol")) ? 0 : before;
        EXPECT_EQ(LinesOf(shownIn).mid(from), shown) << "the window shows each part as it was sent";
        TearDown();
        SetUp();
    }
}

TEST_F(Sending, PartsAreLoggedAsSent)
{
    Open();
    const QString text(900, QChar(0xE9));
    Server->ExecuteInput(text, 0);
    const QStringList sent = TakeSent();
    ASSERT_EQ(sent.size(), 5);
    QCoreApplication::processEvents();
    const QString log = QString::fromUtf8(ReadFile(QStringLiteral("logs/#c.log")));
    for (const QString& line : sent)
        EXPECT_TRUE(log.contains(QStringLiteral("<kelvouser> ") + line.mid(12) + QStringLiteral("\r\n"))) << log.left(300).toStdString();
}

TEST_F(Sending, TheOwnSourceOnceKnownLeavesMoreRoom)
{
    struct Case {
        const char* What;
        QStringList Setup;
        QString Source; // what the server will put in front
    };
    const QString assumed = QStringLiteral(":kelvouser!~kelvo@") + QString(63, QLatin1Char('h')) + QLatin1Char(' ');
    const Case cases[] = {
        {"nothing known: the longest host", {}, assumed},
        {"the own JOIN echo", {":kelvouser!~kv@short.example JOIN #c"}, ":kelvouser!~kv@short.example "},
        {"a displayed host (396)", {":srv 396 kelvouser cloak.example :is now your displayed host"},
         ":kelvouser!~kelvo@cloak.example "},
        {"the own WHOIS (311)", {":srv 311 kelvouser KelvoUser ~me who.example * :Real"}, ":kelvouser!~me@who.example "},
        {"someone else's WHOIS changes nothing", {":srv 311 kelvouser bob ~b b.example * :Bob"}, assumed},
        {"a join of someone else changes nothing", {":bob!~b@b.example JOIN #c"}, assumed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Open();
        for (const QString& line : c.Setup)
            Feed(line);
        Sink.Lines.clear();
        Server->ExecuteInput(QString(1000, QLatin1Char('x')), 0);
        const QStringList sent = TakeSent();
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(c.Source.toUtf8().size() + sent.first().toUtf8().size() + 2, 512);
        TearDown();
        SetUp();
    }
}

TEST_F(Sending, MissingArgumentsSayWhatIsNeeded)
{
    struct Case {
        const char* What;
        QString Input;
        QStringList Sent;
        QStringList Here; // in "#c", where it was typed
        bool NewWindow;
    };
    const Case cases[] = {
        {"/query without a nick opens nothing", "/query", {}, {"Usage: /query nick [text] - open a private conversation (also /q)"}, false},
        {"/q with only spaces", "/q    ", {}, {"Usage: /query nick [text] - open a private conversation (also /q)"}, false},
        {"/query with a nick and text", "/query dave hello  you", {"PRIVMSG dave :hello you"}, {}, true},
        {"/msg without a target", "/msg", {}, {"Usage: /msg target text - send a message without opening a window"}, false},
        {"/invite without anything", "/invite", {}, {"Usage: /invite nick [#channel] - invite someone to this or another channel"}, false},
        {"/join without a channel keeps the empty token", "/join", {"JOIN "}, {}, false},
        {"/msg without text keeps the empty token", "/msg bob", {"PRIVMSG bob :"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Open();
        const int windows = Server->Windows.GetCount();
        const qsizetype status = LinesOf(QStringLiteral("Status")).size();
        const qsizetype here = LinesOf(QStringLiteral("#c")).size();
        Server->ExecuteInput(c.Input, 0);
        EXPECT_EQ(TakeSent(), c.Sent);
        EXPECT_EQ(NewLinesOf(QStringLiteral("#c"), here), c.Here);
        EXPECT_EQ(NewLinesOf(QStringLiteral("Status"), status), QStringList());
        EXPECT_EQ(Server->Windows.GetCount(), windows + (c.NewWindow ? 1 : 0));
        EXPECT_EQ(Server->FindConversation(QString()), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(Sending, APasswordNeverShowsInTheDebugEcho)
{
    const char* inputs[] = {"/raw pass s3cret", "/raw PASS s3cret", "/quote PASS s3cret", "/QUOTE Pass s3cret",
                            "/raw pAsS s3cret"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        Open();
        Server->ExecuteInput(QString::fromLatin1(input), 0);
        const QStringList sent = TakeSent();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(sent.first().endsWith(QStringLiteral(" s3cret")));
        EXPECT_TRUE(LinesOf(QStringLiteral("Debug")).filter(QStringLiteral("s3cret")).isEmpty());
        EXPECT_EQ(LastLineOf(QStringLiteral("Debug")), QStringLiteral("[>>] PASS "));
        TearDown();
        SetUp();
    }
}

TEST_F(Sending, TheWelcomeRunsItsWorkOncePerConnection)
{
    WriteFile(QStringLiteral("Kelvo_events.ini"), "[Connect]\n/join #fromscript\n");
    Open();
    Settings.RejoinOnConnect = 1;
    Settings.CheckForUpdates = 1;
    Server->Host = &Host;
    for (int i = 0; i < 100; ++i)
        Feed(":srv 001 kelvouser :Welcome");
    const QStringList once = {"JOIN #c", "JOIN #fromscript"};
    EXPECT_EQ(TakeSent(), once);
    EXPECT_EQ(Host.UpdateChecks, QList<bool>({true}));
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).count(QStringLiteral("Welcome")), 100) << "each welcome is shown";

    // A new connection welcomes anew.
    Server->CloseConnection();
    Server->StartConnection();
    Feed(":srv 001 kelvouser :Welcome");
    Feed(":srv 001 kelvouser :Welcome");
    EXPECT_EQ(TakeSent(), once);
}

TEST_F(Sending, CtcpRepliesKeepToTheBudget)
{
    struct Case {
        const char* What;
        int Nicks;
        int EachAsks;
        int Replies;
    };
    const Case cases[] = {
        {"one nick asking six times gets three", 1, 6, 3},
        {"three nicks asking three times get all nine", 3, 3, 9},
        {"forty nicks asking five times get ten in all", 40, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FreezeSendingClockForTests(1000);
        Open();
        for (int round = 0; round < c.EachAsks; ++round)
            for (int n = 0; n < c.Nicks; ++n) {
                const QString nick = QStringLiteral("n%1").arg(n);
                const QString request = round % 2 ? QStringLiteral("VERSION") : QStringLiteral("PING 42");
                Server->DispatchLine(QLatin1Char(':') + nick + QStringLiteral("!u@h PRIVMSG kelvouser :") + Ctcp
                                     + request + Ctcp);
            }
        const QStringList sent = TakeSent();
        EXPECT_EQ(sent.size(), c.Replies);
        for (const QString& line : sent)
            EXPECT_TRUE(line.startsWith(QStringLiteral("NOTICE n"))) << line.toStdString();
        const int dropped = c.Nicks * c.EachAsks - c.Replies;
        EXPECT_EQ(LinesOf(QStringLiteral("Debug")).filter(QStringLiteral("Too many CTCP requests")).size(),
                  dropped ? 1 : 0);
        EXPECT_LE(LinesOf(QStringLiteral("Status")).filter(QStringLiteral(" PING]")).size(), c.Replies);

        // Ten seconds on, the same nick is answered again.
        AdvanceSendingClockForTests(10000);
        Server->DispatchLine(QStringLiteral(":n0!u@h PRIVMSG kelvouser :") + Ctcp + QStringLiteral("VERSION") + Ctcp);
        EXPECT_EQ(TakeSent().size(), 1);
        TearDown();
        SetUp();
    }
}

TEST_F(Sending, Utf7EncodesTheTextButNotTheProtocol)
{
    Open();
    Settings.Codepage = cp::Utf7;
    Server->ExecuteInput(QStringLiteral("/join #a+b"), 0);
    Server->ExecuteInput(QStringLiteral("caf") + QChar(0xE9), 0);
    ASSERT_EQ(Sink.Lines.size(), 2);
    EXPECT_EQ(Sink.Lines[0], QStringLiteral("JOIN #a+b\r\n"));
    EXPECT_EQ(Sink.Lines[1].toLatin1(),
              "PRIVMSG #c :" + EncodeText(cp::Utf7, QStringLiteral("caf") + QChar(0xE9)) + "\r\n");
}

} // namespace

namespace {

class SendingOnce : public Sending {};

// The whole path of a typed line (fit, split, pace, write) encodes each line it writes once.
TEST_F(SendingOnce, EachOutgoingLineIsEncodedOnce)
{
    Open();
    const struct {
        const char* Description;
        QString Typed;
        int Lines;
    } cases[] = {
        {"a short message", QStringLiteral("hello"), 1},
        {"an action", QStringLiteral("/me waves"), 1},
        {"a message split in three", QString(1200, QLatin1Char('x')), 3},
        {"a command", QStringLiteral("/join #other"), 1},
    };
    for (const auto& c : cases) {
        Sink.Lines.clear();
        const uint64_t before = OutgoingEncodings();
        Server->ExecuteInput(c.Typed, 0);
        EXPECT_EQ(Sink.Lines.size(), c.Lines) << c.Description;
        EXPECT_EQ(OutgoingEncodings() - before, uint64_t(c.Lines)) << c.Description;
    }
}

} // namespace
