// History from the server: what the client asks for on joining, and played-back lines shown
// once (msgid), marked as history, in the channel they belong to.
#include "LineCases.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

namespace {

// Holds only the welcome; the capabilities come from EnableHistory, which a case has to name as
// well.
const QStringList WithHistory = {QStringLiteral(":srv 001 me :Welcome")};

// The capabilities asked for and acknowledged, before the lines of the case.
void EnableHistory(LineFixture& f)
{
    // NEW only offers the capabilities. They count as enabled after the ACK below, so both lines
    // are needed.
    f.Srv()->DispatchLine(QStringLiteral(":srv CAP me NEW :batch draft/chathistory server-time message-tags"));
    // Leaves the client room to send its request before the ACK that answers it.
    Pump(10);
    f.Srv()->DispatchLine(QStringLiteral(":srv CAP me ACK :server-time message-tags batch draft/chathistory"));
}

// Takes the first list by value, so appending leaves shared lists such as WithHistory unchanged
// for the other cases.
QStringList Plus(QStringList a, const QStringList& b)
{
    a += b;
    return a;
}

class History : public LineFixture {};

TEST_F(History, JoiningAsksForWhatCameSinceTheNewestLineShown)
{
    // The fixed time in the past shows that a later request is built from the server's time tag
    // and not from the local clock.
    const QString seen = QStringLiteral("@time=2024-05-01T10:00:00.000Z;msgid=m1 :bob!b@h PRIVMSG #a :one");
    // A row gives the description, the lines fed beforehand, the lines under test, what the client
    // must send, what must be shown, an optional check and a preparation. In the rejoin row m1 is
    // from 10:00:00 and m2 from 10:00:05, so the request names 10:00:05. The last row stops early,
    // which leaves out EnableHistory and with it the capability.
    const LineCase cases[] = {
        {"a first join asks for the last 100", WithHistory, {":me!u@h JOIN #a"}, {"CHATHISTORY LATEST #a * 100"},
         {{"#a", "* Now talking in #a", Hue::Mode}}, nullptr, EnableHistory},
        {"a rejoin asks from the newest line's time",
         Plus(WithHistory, {":me!u@h JOIN #a", seen,
                            "@time=2024-05-01T10:00:05.000Z;msgid=m2 :bob!b@h PRIVMSG #a :two"}),
         {":me!u@h JOIN #a"}, {"CHATHISTORY LATEST #a timestamp=2024-05-01T10:00:05.000Z 100"},
         {{"#a", "Rejoined channel.", Hue::Join}}, nullptr, EnableHistory},
        {"without the capability nothing is asked", {":srv 001 me :Welcome"}, {":me!u@h JOIN #a"}, {},
         {{"#a", "* Now talking in #a", Hue::Mode}}},
    };
    for (const LineCase& c : cases)
        Run(c);
}

TEST_F(History, AQueryTheUserOpensAsksTooOneAMessageOpensDoesNot)
{
    CreateForCase();
    EnableHistory(*this);
    Feed(WithHistory.first());
    // Drops what was sent during setup, so that the comparison at the end sees only what the
    // queries cause.
    TakeSent();
    Feed(QStringLiteral(":carol!c@h PRIVMSG me :hi"));
    // The message must have opened carol's query already; otherwise ShowQuery below would open it
    // and rightly send a request.
    ASSERT_NE(Srv()->Session.FindQuery(QStringLiteral("carol")), nullptr);
    Srv()->Session.ShowQuery(QStringLiteral("carol"));
    Srv()->Session.ShowQuery(QStringLiteral("bob"));
    // Showing a query that is already open must not ask again, hence a single line for bob below.
    Srv()->Session.ShowQuery(QStringLiteral("bob"));
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("CHATHISTORY LATEST bob * 100")}));
}

TEST_F(History, PlayedBackLinesShowOnceMarkedAsHistory)
{
    // m1 is shown live here, so each later line to #a with that msgid counts as a repeat.
    const QStringList joined = Plus(WithHistory, {":me!u@h JOIN #a",
                                                  "@msgid=m1 :bob!b@h PRIVMSG #a :said live"});
    // Batch h1 plays back m1, m2 and m3; m1 is dropped, which leaves two messages between two
    // markers. Batch h2 holds only m1 and must show nothing, so the opening marker cannot appear
    // as soon as a batch starts. The netsplit row shows that belonging to a batch is not enough:
    // only a chathistory batch gets markers.
    const LineCase cases[] = {
        {"new lines between the markers, a line already shown left out", joined,
         {"@batch=h1 :srv BATCH +h1 chathistory #a",
          "@batch=h1;time=2024-05-01T10:00:00Z;msgid=m1 :bob!b@h PRIVMSG #a :said live",
          "@batch=h1;time=2024-05-01T10:00:01Z;msgid=m2 :bob!b@h PRIVMSG #a :missed one",
          "@batch=h1;time=2024-05-01T10:00:02Z;msgid=m3 :carol!c@h PRIVMSG #a :missed two", ":srv BATCH -h1"},
         {},
         {{"#a", "--- History from the server ---", Hue::Mode},
          {"#a", "<bob> missed one", Hue::Fg},
          {"#a", "<carol> missed two", Hue::Fg},
          {"#a", "--- End of the history from the server ---", Hue::Mode}},
         nullptr, EnableHistory},
        {"nothing new: no markers either", joined,
         {":srv BATCH +h2 chathistory #a", "@batch=h2;msgid=m1 :bob!b@h PRIVMSG #a :said live", ":srv BATCH -h2"},
         {},
         {},
         nullptr,
         EnableHistory},
        {"the same line live twice shows once", joined, {"@msgid=m1 :bob!b@h PRIVMSG #a :said live"}, {}, {}, nullptr,
         EnableHistory},
        {"private lines are kept per other party", joined,
         {"@msgid=p1 :bob!b@h PRIVMSG me :psst", "@msgid=p1 :bob!b@h PRIVMSG me :psst"}, {},
         {{"bob", "<bob> psst", Hue::Fg}}, nullptr, EnableHistory},
        {"lines without a msgid always show", joined,
         {":bob!b@h PRIVMSG #a :plain", ":bob!b@h PRIVMSG #a :plain"}, {},
         {{"#a", "<bob> plain", Hue::Fg}, {"#a", "<bob> plain", Hue::Fg}}, nullptr, EnableHistory},
        {"a line from history that names the user is no new mention", joined,
         {":srv BATCH +h3 chathistory #a", "@batch=h3;msgid=n1 :bob!b@h PRIVMSG #a :me: are you there?",
          ":srv BATCH -h3"},
         {},
         {{"#a", "--- History from the server ---", Hue::Mode},
          {"#a", "<bob> me: are you there?", Hue::Fg},
          {"#a", "--- End of the history from the server ---", Hue::Mode}},
         [](LineFixture& f) {
             auto* text = f.Srv()->FindConversation(QStringLiteral("#a"))->findChild<CTextWnd*>();
             ASSERT_NE(text, nullptr);
             // Looks at every line in the window, markers and the earlier live line included, so a
             // mention set on the wrong line fails too.
             for (int i = 0; i < text->Lines.GetCount(); ++i)
                 EXPECT_FALSE(text->Lines.GetAt(i)->Mention) << text->Lines.GetAt(i)->Text.toStdString();
         },
         EnableHistory},
        {"the same words live are a mention", joined, {"@msgid=n2 :bob!b@h PRIVMSG #a :me: are you there?"}, {},
         {{"#a", "<bob> me: are you there?", Hue::Fg}},
         [](LineFixture& f) {
             auto* text = f.Srv()->FindConversation(QStringLiteral("#a"))->findChild<CTextWnd*>();
             ASSERT_NE(text, nullptr);
             // The line under test was fed last, so it is the last one in the window.
             EXPECT_TRUE(text->Lines.GetAt(text->Lines.GetCount() - 1)->Mention);
         },
         EnableHistory},
        {"other batches and stray ends change nothing", joined,
         {":srv BATCH +x netsplit a b", "@batch=x;msgid=q1 :bob!b@h PRIVMSG #a :in a netsplit batch", ":srv BATCH -x",
          ":srv BATCH -nosuch", ":srv BATCH"},
         {},
         {{"#a", "<bob> in a netsplit batch", Hue::Fg}}, nullptr, EnableHistory},
    };
    for (const LineCase& c : cases)
        Run(c);
}

TEST_F(History, SeenMessagesStayBounded)
{
    CreateForCase();
    EnableHistory(*this);
    for (const QString& line : WithHistory)
        Feed(line);
    Feed(QStringLiteral(":me!u@h JOIN #a"));
    // Every message has an id of its own, so the loop goes 500 past the limit and the same number
    // of ids has to be forgotten.
    for (int i = 0; i < CSession::HistorySeenLimit + 500; ++i)
        Feed(QStringLiteral("@msgid=id%1 :bob!b@h PRIVMSG #a :line %1").arg(i));
    // constFind leaves the container as it is, whereas operator[] on a non-const Qt container
    // would insert a missing entry and hide the failure.
    const auto mark = Srv()->Session.History.constFind(QStringLiteral("#a"));
    ASSERT_NE(mark, Srv()->Session.History.constEnd());
    // Seen and Order have to shrink together: if only one were trimmed, the other would still grow
    // with each message.
    EXPECT_EQ(mark->Seen.size(), CSession::HistorySeenLimit);
    EXPECT_EQ(mark->Order.size(), size_t(CSession::HistorySeenLimit));
    // Each sender is another party with an entry of its own, so the repeated msgid x does not make
    // these lines duplicates. Twice the limit forces old entries out.
    for (int i = 0; i < 2 * CSession::HistoryTargetLimit; ++i)
        Feed(QStringLiteral("@msgid=x :u%1!u@h PRIVMSG me :hi").arg(i));
    // Only the upper bound is checked; which conversations remain, and whether the limit is
    // reached exactly, is left open.
    EXPECT_LE(Srv()->Session.History.size(), CSession::HistoryTargetLimit);
}

} // namespace
