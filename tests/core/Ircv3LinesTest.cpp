// Lines the IRCv3 capabilities bring, read from raw server lines: tag-only messages, standard
// replies, setname, and MONITOR in place of ISON polling.
#include "LineCases.h"

#include <gtest/gtest.h>

namespace {

const QString Welcome = QStringLiteral(":srv 001 me :Welcome");

// Enters one command per nick, so the list is built in argument order. The checks that read
// entries by index, and the expected "MONITOR + alice,bob", depend on that order.
void Notify(LineFixture& f, std::initializer_list<const char*> nicks)
{
    for (const char* nick : nicks)
        f.Srv()->ExecuteInput(QStringLiteral("/notify ") + QLatin1String(nick), 0);
}

// TEST_F needs a class named like the suite; everything else is inherited. Run() tears down and
// sets up again after each row, so table rows share no server state.
class Ircv3Lines : public LineFixture {};

TEST_F(Ircv3Lines, TagOnlyMessagesAndStandardRepliesReadAsLines)
{
    // Empty Sent and Shows lists are still compared, so {} asserts silence: the TAGMSG rows fail
    // if anything is sent or shown. Trailing fields a row leaves out keep their nullptr defaults.
    const LineCase cases[] = {
        {"a typing notification shows nothing, and is no unknown command", InChannelA,
         {"@+typing=active :bob!b@h TAGMSG #a", "@+draft/typing=done :bob!b@h TAGMSG me",
          "@+draft/react=x;+draft/reply=1 :bob!b@h TAGMSG #a"},
         {},
         {}},
        {"FAIL with a command, code, context and description", {},
         {":srv FAIL CHATHISTORY INVALID_TARGET #nowhere :Messages could not be retrieved"},
         {},
         {{"Status", "CHATHISTORY failed: Messages could not be retrieved (INVALID_TARGET #nowhere)", Hue::Part}}},
        {"FAIL for no command in particular", {}, {":srv FAIL * ACCOUNT_REQUIRED :You need an account"}, {},
         {{"Status", "Failed: You need an account (ACCOUNT_REQUIRED)", Hue::Part}}},
        {"WARN and NOTE", {},
         {":srv WARN REHASH CERTS_EXPIRED :Certificate expires soon", ":srv NOTE * OPERATOR_MESSAGE :Hello"},
         {},
         {{"Status", "REHASH warning: Certificate expires soon (CERTS_EXPIRED)", Hue::Fg},
          {"Status", "Note: Hello (OPERATOR_MESSAGE)", Hue::Fg}}},
        {"a standard reply without a description shows its code", {}, {":srv FAIL NICK NICKNAME_RESERVED"}, {},
         {{"Status", "NICK failed: NICKNAME_RESERVED", Hue::Part}}},
        {"too short to read: nothing", {}, {":srv FAIL", ":srv WARN ONLY"}, {}, {}},
        {"setname: the channels that share the user hear of it", InChannelA, {":bob!b@h SETNAME :Robert Tables"}, {},
         {{"#a", "* bob is now called: Robert Tables", Hue::Mode}},
         [](LineFixture& f) {
             const UserInfo* bob = f.Srv()->Session.State.Users().Find(u"bob");
             // ASSERT returns from the lambda only, which is enough to keep the next line from
             // using a null pointer; Run() still finishes its cleanup.
             ASSERT_NE(bob, nullptr);
             EXPECT_EQ(bob->RealName, QStringLiteral("Robert Tables"));
         }},
        {"the own setname goes to Status", InChannelA, {":me!u@h SETNAME :Just Me"}, {},
         {{"Status", "Your real name is now: Just Me", Hue::Mode}}},
    };
    for (const LineCase& c : cases)
        Run(c);
}

TEST_F(Ircv3Lines, StandardRepliesGoWhereTheCommandWasTyped)
{
    // These steps bypass Run(), so the window is created by hand. It also sets the own nick to
    // "me", which makes the JOIN below the user's own.
    CreateForCase();
    Feed(Welcome);
    Feed(QStringLiteral(":me!u@h JOIN #a"));
    // The commands must be entered with #a in front, since the replies are expected in the window
    // where the command was typed.
    Srv()->SelectWindow(Srv()->Windows.IndexOf(Srv()->FindConversation(QStringLiteral("#a"))));
    Srv()->ExecuteInput(QStringLiteral("/raw REGISTER * * secret"), 0);
    // Typed in lower case on purpose: the reply names SETNAME, and the match must ignore case.
    Srv()->ExecuteInput(QStringLiteral("/raw setname :x"), 0);
    TakeSent();
    Feed(QStringLiteral(":srv FAIL REGISTER ACCOUNT_EXISTS * :Account already exists"));
    Feed(QStringLiteral(":srv FAIL SETNAME INVALID_REALNAME :Bad real name"));
    // A command never typed (the client's own) goes to Status.
    Feed(QStringLiteral(":srv FAIL CHATHISTORY MESSAGE_ERROR :No"));
    // Filtering on "failed" leaves out the join and other lines. The exact list also proves that
    // the CHATHISTORY reply did not land here.
    EXPECT_EQ(LinesOf(QStringLiteral("#a")).filter(QStringLiteral("failed")),
              QStringList({QStringLiteral("REGISTER failed: Account already exists (ACCOUNT_EXISTS *)"),
                           QStringLiteral("SETNAME failed: Bad real name (INVALID_REALNAME)")}));
    EXPECT_EQ(LinesOf(Srv()->StatusWnd).filter(QStringLiteral("failed")),
              QStringList({QStringLiteral("CHATHISTORY failed: No (MESSAGE_ERROR)")}));
    // The window closed: Status takes it.
    Srv()->Session.CloseConversation(Srv()->Session.FindChannel(QStringLiteral("#a")));
    Feed(QStringLiteral(":srv FAIL REGISTER ACCOUNT_EXISTS * :Again"));
    // Status already holds the CHATHISTORY failure, so this looks for one line instead of
    // comparing the whole list.
    EXPECT_TRUE(LinesOf(Srv()->StatusWnd).contains(QStringLiteral("REGISTER failed: Again (ACCOUNT_EXISTS *)")));
}

TEST_F(Ircv3Lines, MonitorTakesTheNotifyListWhenOffered)
{
    // Rows fill the notify list in Before, ahead of the welcome and the 005 line, so MONITOR is
    // offered to a list that already exists. In the online/offline row the second 730 for alice
    // adds no line, and neither does the 731 for carol, who was never reported online.
    const LineCase cases[] = {
        {"without MONITOR nothing is sent: the keep-alive's ISON polls", {Welcome},
         {":srv 005 me NICKLEN=30 :are supported"}, {}, {{"Status", "NICKLEN=30 are supported", Hue::Fg}}, nullptr,
         [](LineFixture& f) { Notify(f, {"alice", "bob"}); }},
        {"MONITOR=2 takes the first two, the third stays with ISON", {Welcome},
         {":srv 005 me MONITOR=2 :are supported"}, {"MONITOR + alice,bob"},
         {{"Status", "MONITOR=2 are supported", Hue::Fg}},
         [](LineFixture& f) {
             // The entries are read under NotifyLock, held until the lambda returns.
             std::lock_guard lock(f.Srv()->Session.NotifyLock);
             const auto& entries = f.Srv()->Session.NotifyEntries;
             // Stops the lambda if the count is off, so the three indexes below stay in range.
             ASSERT_EQ(entries.GetCount(), 3);
             EXPECT_TRUE(entries.GetAt(0)->Monitored);
             EXPECT_TRUE(entries.GetAt(1)->Monitored);
             EXPECT_FALSE(entries.GetAt(2)->Monitored);
         },
         [](LineFixture& f) { Notify(f, {"alice", "bob", "carol"}); }},
        {"MONITOR without a limit takes all", {Welcome}, {":srv 005 me MONITOR :are supported"},
         {"MONITOR + alice,bob,carol"}, {{"Status", "MONITOR are supported", Hue::Fg}}, nullptr, [](LineFixture& f) { Notify(f, {"alice", "bob", "carol"}); }},
        {"online and offline, each told once", {Welcome, ":srv 005 me MONITOR=10 :are supported"},
         {":srv 730 me :alice!a@h,bob!b@h", ":srv 730 me :alice!a@h", ":srv 731 me :alice", ":srv 731 me :carol"},
         {},
         {{"Status", "* alice has connected IRC", Hue::Notice},
          {"Status", "* bob has connected IRC", Hue::Notice},
          {"Status", "* alice has left IRC", Hue::Notice}},
         nullptr, [](LineFixture& f) { Notify(f, {"alice", "bob", "carol"}); }},
        {"a full list hands the refused nicks back to ISON", {Welcome, ":srv 005 me MONITOR :are supported"},
         {":srv 734 me 1 bob :Monitor list is full."}, {}, {{"Status", "1 bob Monitor list is full.", Hue::Fg}},
         [](LineFixture& f) {
             std::lock_guard lock(f.Srv()->Session.NotifyLock);
             const auto& entries = f.Srv()->Session.NotifyEntries;
             // The 734 line names only bob as refused, so alice keeps her flag and bob loses his.
             EXPECT_TRUE(entries.GetAt(0)->Monitored);
             EXPECT_FALSE(entries.GetAt(1)->Monitored);
         },
         [](LineFixture& f) { Notify(f, {"alice", "bob"}); }},
    };
    for (const LineCase& c : cases)
        Run(c);
}

TEST_F(Ircv3Lines, NotifyAddedOrRemovedLaterTellsTheServer)
{
    CreateForCase();
    Feed(Welcome);
    // Here the limit of 2 is known while the list is still empty, so each nick is announced as it
    // is added instead of in one joined line.
    Feed(QStringLiteral(":srv 005 me MONITOR=2 :are supported"));
    TakeSent();
    Srv()->ExecuteInput(QStringLiteral("/notify alice"), 0);
    Srv()->ExecuteInput(QStringLiteral("/notify bob"), 0);
    // Past the limit: polled by ISON instead.
    Srv()->ExecuteInput(QStringLiteral("/notify carol"), 0);
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("MONITOR + alice"), QStringLiteral("MONITOR + bob")}));
    Srv()->ExecuteInput(QStringLiteral("/unnotify carol"), 0);
    Srv()->ExecuteInput(QStringLiteral("/unnotify alice"), 0);
    // Removing carol sends nothing because she was never monitored; removing alice has to be told
    // to the server.
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("MONITOR - alice")}));
}

TEST_F(Ircv3Lines, AManyNickNotifyListGoesInLinesThatFit)
{
    CreateForCase();
    Feed(Welcome);
    // Each nick is 21 to 23 characters, about 7,000 with commas, so the list cannot fit one line
    // and must be split.
    for (int i = 0; i < 300; ++i)
        Srv()->ExecuteInput(QStringLiteral("/notify nick%1with_a_long_tail").arg(i), 0);
    // Drops whatever was sent before the offer, so the list taken below holds only what the 005
    // line caused.
    TakeSent();
    Feed(QStringLiteral(":srv 005 me MONITOR :are supported"));
    const QStringList sent = TakeSent();
    ASSERT_GT(sent.size(), 1);
    int nicks = 0;
    for (const QString& line : sent) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("MONITOR + "))) << line.toStdString();
        // Measured in UTF-8 bytes, not characters. An IRC line may take 512 bytes including CR LF,
        // which leaves 510.
        EXPECT_LE(line.toUtf8().size(), 510);
        // "MONITOR + " is 10 characters long, so mid(10) starts at the first nick. The prefix
        // check above must hold for this count to mean anything.
        nicks += int(line.mid(10).split(QLatin1Char(',')).size());
    }
    // The sum over all lines shows that no nick was lost where one line ends and the next begins.
    EXPECT_EQ(nicks, 300);
}

} // namespace
