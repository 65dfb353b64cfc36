// Windows, members and the notify list compare names under the server's case mapping, and a
// window keeps its whole name.
#include "LineCases.h"
#include "ui/ChannelWnd.h"

#include <gtest/gtest.h>

namespace {

QString L(const char* text) { return QString::fromUtf8(text); }

void UseMapping(LineFixture& f, CaseMapping mapping) { f.Srv()->Session.SetCaseMapping(mapping); }

class NameLookup : public LineFixture {
protected:
    // Hides the base class's Run for one case, so the call inside has to name LineFixture;
    // unqualified, it would find this overload.
    void Run(const std::vector<LineCase>& cases)
    {
        for (const LineCase& c : cases)
            LineFixture::Run(c);
    }
};

TEST_F(NameLookup, WindowsFollowTheCaseMapping)
{
    // This and the next one are passed as a case's last member and choose the mapping it runs
    // under. Cases without one run under rfc1459.
    const auto ascii = [](LineFixture& f) { UseMapping(f, CaseMapping::Ascii); };
    const auto strict = [](LineFixture& f) { UseMapping(f, CaseMapping::StrictRfc1459); };
    // rfc1459 treats [ ] ~ as the upper case of { } ^, ascii folds letters alone, and
    // strict-rfc1459 folds the brackets but not ~ and ^. A channel message that finds no window
    // opens a query with its sender, which is why the cases that must not match expect the line
    // under "bob". The 3 windows of the first case are Debug, Status and the single query.
    Run({
        {"brackets fold under rfc1459: one query", {L(":Bob[1]!u@h PRIVMSG me :hi")},
         {L(":bob{1}!u@h PRIVMSG me :again")}, {}, {{"Bob[1]", L("<bob{1}> again"), Hue::Fg}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames().size(), 3); }},
        {"brackets stay apart under ascii: a second query", {L(":Bob[1]!u@h PRIVMSG me :hi")},
         {L(":bob{1}!u@h PRIVMSG me :again")}, {}, {{"bob{1}", L("<bob{1}> again"), Hue::Fg}}, nullptr, ascii},
        {"tilde and caret fold under rfc1459", {L(":me!u@h JOIN :#a~")}, {L(":bob!u@h PRIVMSG #A^ :hi")}, {},
         {{"#a~", L("<bob> hi"), Hue::Fg}}},
        {"but not under strict-rfc1459", {L(":me!u@h JOIN :#a~")}, {L(":bob!u@h PRIVMSG #A^ :hi")}, {},
         {{"bob", L("<bob> hi"), Hue::Fg}}, nullptr, strict},
        {"letters beyond ascii do not fold", {L(":me!u@h JOIN :#\xc3\x84rger")},
         {L(":bob!u@h PRIVMSG #\xc3\xa4rger :hi")}, {}, {{"bob", L("<bob> hi"), Hue::Fg}}},
        {"the own part closes the window under its folded name", {L(":me!u@h JOIN :#a[x]")},
         {L(":me!u@h PART #A{X}")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.Srv()->FindConversation(L("#a[x]")), nullptr); }},
        {"a quit reaches the query of the folded nick", {L(":Bob[1]!u@h PRIVMSG me :hi")},
         {L(":BOB{1}!u@h QUIT :bye")}, {}, {{"Bob[1]", L("* BOB{1} (u@h) has quit IRC (bye)"), Hue::Part}}},
        {"a renamed query is found under its new name only",
         {L(":bob!u@h PRIVMSG me :hi"), L(":bob!u@h NICK :rob")},
         {L(":ROB!u@h PRIVMSG me :as rob"), L(":bob!u@h PRIVMSG me :a new bob")}, {},
         {{"rob", L("<ROB> as rob"), Hue::Fg}, {"bob", L("<bob> a new bob"), Hue::Fg}},
         [](LineFixture& f) {
             // The query opened as bob keeps its place under the name rob, and the later message
             // from a new bob opens a window behind it.
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "rob", "bob"}));
         }},
        {"members are found under the mapping",
         {L(":me!u@h JOIN :#a"), L(":srv 353 me = #a :@[op] {x}"), L(":srv 366 me #a :End")},
         {L(":{OP}!u@h PART #a :bye"), L(":op!o@h MODE #a +o [X]")}, {},
         {{"#a", L("* {OP} (u@h) has left #a (bye)"), Hue::Part}, {"#a", L("* op sets mode: +o [X]"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(L("#a")), QStringList({"@{x}"})); }},
    });
}

TEST_F(NameLookup, TheNotifyListFollowsTheCaseMapping)
{
    // Returns a setup step for one mapping. The mapping is captured by value, because the step
    // runs after this call has returned.
    const auto watch = [](CaseMapping mapping) {
        return [mapping](LineFixture& f) {
            UseMapping(f, mapping);
            // The lock guards the notify entries and is held until the new one is in the list.
            std::lock_guard lock(f.Srv()->Session.NotifyLock);
            auto* entry = new NotifyEntry;
            entry->Nick = L("Bob[away]");
            f.Srv()->Session.NotifyEntries.Add(entry);
        };
    };
    // 303 answers with the nicks that are online. The notice shows the watched spelling,
    // "Bob[away]", and not the one the server sent.
    Run({
        {"rfc1459: the folded nick is the watched one", {}, {L(":srv 303 me :BOB{AWAY}")}, {},
         {{"Status", L("* Bob[away] has connected IRC"), Hue::Notice}}, nullptr, watch(CaseMapping::Rfc1459)},
        {"ascii: it is someone else", {}, {L(":srv 303 me :BOB{AWAY}")}, {}, {}, nullptr, watch(CaseMapping::Ascii)},
    });
    struct Case {
        const char* Description;
        CaseMapping Mapping;
        int Left;
    };
    const Case cases[] = {
        {"/unnotify of the folded nick removes it under rfc1459", CaseMapping::Rfc1459, 0},
        {"but not under ascii", CaseMapping::Ascii, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        CreateForCase();
        // The mapping and the watched nick are in place before the command runs, since the command
        // compares under the current mapping.
        watch(c.Mapping)(*this);
        Srv()->ExecuteInput(L("/unnotify BOB{AWAY}"), 0);
        EXPECT_EQ(Srv()->Session.NotifyEntries.GetCount(), c.Left);
        // Each mapping gets a fresh fixture. The SetUp after it also leaves something for gtest's
        // own TearDown once the loop is done.
        TearDown();
        SetUp();
    }
}

TEST_F(NameLookup, TwoSpellingsOfAChannelShareTheWindowAndTheLog)
{
    CreateForCase();
    Settings.LogTimestamps = 0;
    // The first JOIN opens the window and gives it its name; the second, in another spelling, must
    // find that window and not open one more.
    Feed({":me!u@h JOIN :#Chan", ":me!u@h JOIN #chan", ":bob!u@h PRIVMSG #CHAN :hi", ":bob!u@h PART #chan"});
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status", "#Chan"})) << "the name as first opened";
    Feed(":me!u@h PART #CHAN");
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status"}));
    // Opened again in another spelling: the same file goes on.
    Feed({":me!u@h JOIN #chan", ":bob!u@h PRIVMSG #chan :again", ":me!u@h PART #chan"});
    // The log file has the folded name, which is how "#Chan" and "#chan" come to share it.
    const QString log = QString::fromUtf8(ReadFile(QStringLiteral("logs/#chan.log")));
    // The channel was opened twice, and the second session was appended to the first.
    EXPECT_EQ(log.count(QStringLiteral("Session Start: ")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("<bob> hi\r\n* bob (u@h) has left #chan\r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("<bob> again\r\n"))) << log.toStdString();
    EXPECT_TRUE(ReadFile(QStringLiteral("logs/#Chan.log")).isEmpty());
}

// Channels longer than 49 characters (ngircd allows 50, Libera 64) keep their whole name.
TEST_F(NameLookup, LongChannelNamesWorkEndToEnd)
{
    for (int length : {50, 64, 200}) {
        SCOPED_TRACE(length);
        // The length includes the '#': 50 means the '#' and 49 letters. The sibling below is 51
        // characters long and differs from the 50th on, so a name cut at 49 would make the two one
        // channel.
        const QString name = QLatin1Char('#') + QString(length - 1, QLatin1Char('c'));
        // The same first 49 characters: a different channel.
        const QString sibling = name.left(49) + QStringLiteral("zz");
        CreateForCase();
        Settings.RejoinOnConnect = 1;
        Feed(QStringLiteral(":me!u@h JOIN :") + name);
        Feed(QStringLiteral(":me!u@h JOIN :") + sibling);
        ASSERT_NE(Srv()->FindConversation(name), nullptr);
        EXPECT_EQ(Srv()->FindConversation(name)->Name, name);
        EXPECT_NE(Srv()->FindConversation(name), Srv()->FindConversation(sibling));

        Feed(QStringLiteral(":bob!u@h PRIVMSG ") + name + QStringLiteral(" :hi"));
        EXPECT_EQ(LastLineOf(name), QStringLiteral("<bob> hi"));
        EXPECT_EQ(Srv()->FindConversation(QStringLiteral("bob")), nullptr) << "no query for a channel's speaker";
        // 353 carries the members and 366 ends the list, so the members are compared after both.
        Feed(QStringLiteral(":srv 353 me = ") + name + QStringLiteral(" :@bob me"));
        Feed(QStringLiteral(":srv 366 me ") + name + QStringLiteral(" :End"));
        EXPECT_EQ(Members(name), QStringList({"@bob", "me"}));

        // Typed text goes to the selected window, and the JOIN of the sibling came last, so the
        // channel is chosen explicitly. TakeSent then empties the record, leaving just the lines
        // sent by the input.
        Srv()->SelectWindow(Srv()->Windows.IndexOf(Srv()->FindConversation(name)));
        TakeSent();
        Srv()->ExecuteInput(QStringLiteral("hello"), 0);
        EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("PRIVMSG ") + name + QStringLiteral(" :hello")}));

        // A reconnect's welcome rejoins both, by their whole names.
        Feed(QStringLiteral(":srv 001 me :Welcome"));
        // Both channels go into one JOIN, separated by a comma and in the order in which their
        // windows were opened.
        const QStringList sent = TakeSent();
        EXPECT_TRUE(sent.contains(QStringLiteral("JOIN ") + name + QLatin1Char(',') + sibling))
            << sent.join(QLatin1Char('|')).toStdString();

        Feed(QStringLiteral(":me!u@h PART ") + name);
        EXPECT_EQ(Srv()->FindConversation(name), nullptr);
        // Closing one channel must leave the other, which shares its first 49 characters.
        EXPECT_NE(Srv()->FindConversation(sibling), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(NameLookup, ANewCaseMappingReindexesWindowsAndMembers)
{
    CreateForCase();
    Srv()->Session.SetCaseMapping(CaseMapping::Ascii);
    // Under ascii "#a[" and "#a{" are two channels, which gives two windows that a later mapping
    // folds together.
    Feed({":me!u@h JOIN :#a[", ":me!u@h JOIN :#a{", ":srv 353 me = #a[ :[bob] x~", ":srv 366 me #a[ :End"});
    CConversationWnd* first = Srv()->FindConversation(QStringLiteral("#a["));
    CConversationWnd* second = Srv()->FindConversation(QStringLiteral("#a{"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    // Serves as the counterpart of the checks below: the same nick is found once the mapping has
    // changed.
    EXPECT_FALSE(Channel(QStringLiteral("#a["))->HasNick(QStringLiteral("{BOB}")));

    // The names were stored under ascii folding. Unless windows and members are indexed anew here,
    // lookups with rfc1459 folding would miss them.
    Srv()->Session.SetCaseMapping(CaseMapping::Rfc1459);
    // Two windows fold alike now: the first in the list answers to the name.
    EXPECT_EQ(Srv()->FindConversation(QStringLiteral("#A{")), first);
    // The members came in as "[bob]" and "x~"; under rfc1459 these equal "{BOB}" and "X^".
    EXPECT_TRUE(Channel(QStringLiteral("#A{"))->HasNick(QStringLiteral("{BOB}")));
    EXPECT_TRUE(Channel(QStringLiteral("#A{"))->HasNick(QStringLiteral("X^")));
    // When it closes, the other one takes the name.
    Srv()->CloseWindowByName(QStringLiteral("#a{"));
    // The close by "#a{" hit the first window, whose own name is "#a[". The name must now lead to
    // the second one and not to nothing.
    EXPECT_EQ(Srv()->FindConversation(QStringLiteral("#a[")), second);
    Srv()->CloseWindowByName(QStringLiteral("#a["));
    EXPECT_EQ(Srv()->FindConversation(QStringLiteral("#a[")), nullptr);
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status"}));
}

TEST_F(NameLookup, ChannelsKeepTheirMembersWithoutAView)
{
    // A session that nothing shows: the channel is state all the same.
    CSession session;
    // The sink takes the place of a connection, so the session can be driven by DispatchLine
    // alone.
    RecordingSink sink;
    session.LineSink = &sink;
    ASSERT_EQ(session.OnCreate(), 0);
    session.Nick = QStringLiteral("me");
    for (const char* line : {":me!u@h JOIN :#a", ":srv 353 me = #a :@op x", ":srv 366 me #a :End", ":y!u@h JOIN :#a",
                             ":op!o@h MODE #a +o x"})
        session.DispatchLine(QString::fromUtf8(line));
    // Found as "#A" although it was joined as "#a", so the lookup in the session folds names
    // without a window's help.
    CChannel* channel = session.FindChannel(QStringLiteral("#A"));
    ASSERT_NE(channel, nullptr);
    // The list of names gives "@op" and a plain x, y joins later, and the mode turns x into "@x".
    // Ops come first, then the rest by name.
    EXPECT_EQ(channel->Lines(), QStringList({"@op", "@x", "y"}));
    EXPECT_EQ(channel->View, nullptr);
    // The session was created by hand and not by the fixture, so the test has to end it as well.
    session.OnDestroy();
}

} // namespace
