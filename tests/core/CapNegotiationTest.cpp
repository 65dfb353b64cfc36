// Capability negotiation and SASL as exchanges of lines: what the server says, what the client sends.
#include "core/CapNegotiation.h"

#include <gtest/gtest.h>

namespace {
// "CAP * LS :a b" -> command and parameters; only what these tables need.
struct Line {
    // The first word of the text, kept as a string even when it is a numeric such as 001.
    QString Command;
    // The words after the command; a trailing part after " :" is the last entry and may hold
    // spaces.
    QStringList Params;
};

// Cuts the text at the first " :" and splits what stands before it into words. "CAP * LS :a b"
// gives the command CAP and the parameters "*", "LS" and "a b". The text must hold at least one
// word before the " :", because takeFirst needs a non-empty list.
Line Split(const QString& text)
{
    Line line;
    // The space is part of the search, so a colon inside a word does not start the trailing part.
    const qsizetype colon = text.indexOf(QLatin1String(" :"));
    const QString head = colon < 0 ? text : text.left(colon);
    QStringList words = head.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    line.Command = words.takeFirst();
    line.Params = words;
    // Two characters are skipped, the space and the colon. The rest stays one parameter, so a list
    // of capabilities reaches OnCap as a single string.
    if (colon >= 0)
        line.Params.append(text.mid(colon + 2));
    return line;
}

// Hands one line to the negotiator method that handles its command and returns the actions
// untouched. Slow work in them has not been run yet, which is why the tests that look at Work and
// WorkTicket call this and not Feed.
CapActions FeedLine(CCapNegotiator& cap, const QString& text)
{
    // Not a line: the batch of received lines ends here.
    if (text == QLatin1String("(batch ends)"))
        return cap.TakeNewRequest();
    const Line line = Split(text);
    if (line.Command == QLatin1String("CAP"))
        return cap.OnCap(line.Params);
    if (line.Command == QLatin1String("AUTHENTICATE"))
        return cap.OnAuthenticate(line.Params);
    // This has to come before the numeric fallback, which would otherwise pass 001 to OnNumeric as
    // 1.
    if (line.Command == QLatin1String("001"))
        return cap.OnWelcome();
    // toInt gives 0 for a word that is not a number, so a mistyped command in a table would arrive
    // as numeric 0 and not stop the test.
    return cap.OnNumeric(line.Command.toInt(), line.Params);
}

// The slow work a line leaves is done at once here, as the session's thread would.
CapActions Feed(CCapNegotiator& cap, const QString& text)
{
    CapActions got = FeedLine(cap, text);
    if (got.Work) {
        // The ticket goes back with the result, because OnWorkDone takes an answer only for the
        // login that handed the work out.
        const CapActions done = cap.OnWorkDone(got.WorkTicket, got.Work());
        // The work has been run, so it is cleared before the actions are returned; a caller does
        // not see it as still to do.
        got.Work = nullptr;
        got.Append(done);
    }
    return got;
}

// One row of the table: a configuration, the server's lines in order, and what must have come out
// by the end.
struct Exchange {
    // Names the row in the failure output.
    const char* What;
    CapConfig Config;
    // Server lines; after each, the client lines expected ("" between steps of no reply).
    std::vector<std::pair<QString, QStringList>> Steps;
    // Compared with the Close gathered over all steps, so a row says whether the connection is
    // closed but not at which line. In the table it is true for the rows that expect a QUIT.
    bool Closes = false;
    // When left empty, the check for a Status text is skipped.
    QString StatusHas = {}; // a piece some Status line holds
};

// The length 12 is given because the text holds NUL bytes: 2 + 1 + 2 + 1 + 6. Without it the array
// would end at the first NUL and hold just "me".
const QString PlainPayload = QString::fromLatin1(QByteArray("me\0me\0secret", 12).toBase64());
} // namespace

TEST(CapNegotiation, Exchanges)
{
    // With no login configured, sasl is not requested even when a NEW line offers it.
    const CapConfig none;
    const CapConfig plain{QStringLiteral("PLAIN"), QStringLiteral("me"), QStringLiteral("secret"), false};
    // Same login as above, but the last field makes it required: where the login fails or cannot
    // start, the rows expect a QUIT in place of CAP END.
    const CapConfig plainRequired{QStringLiteral("PLAIN"), QStringLiteral("me"), QStringLiteral("secret"), true};
    // No user or password is needed here; the reply to the server's "+" is itself a bare "+", the
    // empty response.
    const CapConfig external{QStringLiteral("EXTERNAL"), {}, {}, false};
    // Expected lines are compared exactly, so the order of names in a CAP REQ matters. It is
    // alphabetical and not the order of the offer: "sasl=EXTERNAL multi-prefix" is requested as
    // "multi-prefix sasl". An LS with a "*" before its list has more lines to follow and gets no
    // reply yet.
    const Exchange cases[] = {
        {"nothing wanted is offered", none, {{"CAP * LS :foo bar=baz", {"CAP END"}}}},
        {"a multi-line list is read whole before asking",
         none,
         {{"CAP * LS * :multi-prefix foo", {}},
          {"CAP * LS :server-time sasl=PLAIN", {"CAP REQ :multi-prefix server-time"}},
          {"CAP me ACK :multi-prefix server-time", {"CAP END"}}}},
        {"a refused request still ends",
         none,
         {{"CAP * LS :away-notify", {"CAP REQ :away-notify"}}, {"CAP * NAK :away-notify", {"CAP END"}}},
         false,
         "refused"},
        {"PLAIN login",
         plain,
         {{"CAP * LS :sasl=PLAIN,EXTERNAL", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {"AUTHENTICATE " + PlainPayload}},
          {"900 me me!u@h me :You are now logged in as me", {}},
          {"903 me :SASL authentication successful", {"CAP END"}}},
         false,
         "succeeded"},
        {"EXTERNAL login sends an empty response",
         external,
         {{"CAP * LS :sasl", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE EXTERNAL"}},
          {"AUTHENTICATE +", {"AUTHENTICATE +"}},
          {"903 me :ok", {"CAP END"}}}},
        {"a bad password is said and registration goes on",
         plain,
         {{"CAP * LS :sasl", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {"AUTHENTICATE " + PlainPayload}},
          {"904 me :SASL authentication failed", {"CAP END"}}},
         false,
         "SASL authentication failed"},
        {"a bad password with the login required closes",
         plainRequired,
         {{"CAP * LS :sasl", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {"AUTHENTICATE " + PlainPayload}},
          {"904 me :SASL authentication failed", {"QUIT :SASL login required"}}},
         true,
         "required"},
        {"a mechanism not offered: sasl is still asked for, then the login is skipped",
         plain,
         {{"CAP * LS :sasl=EXTERNAL multi-prefix", {"CAP REQ :multi-prefix sasl"}},
          {"CAP * ACK :multi-prefix sasl", {"CAP END"}},
          {"AUTHENTICATE +", {}}},
         false,
         "does not offer PLAIN"},
        {"a mechanism not offered with the login required quits",
         plainRequired,
         {{"CAP * LS :sasl=EXTERNAL", {"CAP REQ :sasl"}}, {"CAP * ACK :sasl", {"QUIT :SASL login required"}}},
         true,
         "does not offer PLAIN"},
        {"no sasl at all",
         plain,
         {{"CAP * LS :server-time", {"CAP REQ :server-time"}}, {"CAP * ACK :server-time", {"CAP END"}}},
         false,
         "no SASL"},
        {"908 lists the mechanisms after a bare sasl",
         plain,
         {{"CAP * LS :sasl", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"908 me EXTERNAL :are available SASL mechanisms", {}},
          {"904 me :SASL authentication failed", {"CAP END"}}},
         false,
         "EXTERNAL"},
        {"a server without CAP registers as before", none, {{"421 * CAP :Unknown command", {}}, {"001 me :Welcome", {}}}},
        {"a server without CAP and a required login closes",
         plainRequired,
         {{"421 * CAP :Unknown command", {"QUIT :SASL login required"}}},
         true,
         "no SASL"},
        {"a welcome without any CAP answer with a required login closes",
         plainRequired,
         {{"001 me :Welcome", {"QUIT :SASL login required"}}},
         true,
         "required"},
        {"cap-notify: NEW asks for what it knows once the batch ends, DEL drops it",
         none,
         {{"CAP * LS :cap-notify", {"CAP REQ :cap-notify"}},
          {"CAP * ACK :cap-notify", {"CAP END"}},
          {"001 me :Welcome", {}},
          {"CAP me NEW :away-notify unknown-cap sasl", {}},
          {"CAP me NEW :server-time", {}},
          {"(batch ends)", {"CAP REQ :away-notify server-time"}},
          {"CAP me ACK :away-notify server-time", {}},
          {"CAP me DEL :away-notify", {}},
          {"(batch ends)", {}}}},
        {"an ACK naming what was never requested takes only what was",
         none,
         {{"CAP * LS :multi-prefix", {"CAP REQ :multi-prefix"}},
          {"CAP * ACK :multi-prefix server-time", {"CAP END"}}}},
        {"907 instead of completing the exchange is no login, and a required one quits",
         plainRequired,
         {{"CAP * LS :sasl", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {"AUTHENTICATE " + PlainPayload}},
          {"907 me :You have already authenticated using SASL", {"QUIT :SASL login required"}}},
         true,
         "earlier login"},
        {"907 without the login required is a failed login and registration goes on",
         plain,
         {{"CAP * LS :sasl", {"CAP REQ :sasl"}},
          {"CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"907 me :You have already authenticated using SASL", {"CAP END"}}},
         false,
         "SASL login failed"},
        {"sasl withdrawn before its ACK: no login is started",
         plain,
         {{"CAP * LS :cap-notify sasl=PLAIN", {"CAP REQ :cap-notify sasl"}},
          {"CAP * DEL :sasl", {}},
          {"CAP * ACK :cap-notify sasl", {"CAP END"}},
          {"AUTHENTICATE +", {}}},
         false,
         "withdrew"},
        {"sasl withdrawn mid-exchange: the credentials are never sent",
         plain,
         {{"CAP * LS :cap-notify sasl=PLAIN", {"CAP REQ :cap-notify sasl"}},
          {"CAP * ACK :cap-notify sasl", {"AUTHENTICATE PLAIN"}},
          {"CAP * DEL :sasl", {"CAP END"}},
          {"AUTHENTICATE +", {}},
          {"903 me :SASL authentication successful", {}}},
         false,
         "withdrew"},
        {"an AUTHENTICATE outside a login is ignored", none, {{"AUTHENTICATE +", {}}}},
    };
    for (const Exchange& c : cases) {
        SCOPED_TRACE(c.What);
        // A new negotiator for each row, so that no capability or login state carries over from
        // the row before.
        CCapNegotiator cap;
        cap.Start(c.Config);
        CapActions all;
        for (const auto& [line, expected] : c.Steps) {
            // Nested inside the row's trace, so a failure shows both the row and the server line
            // that caused it.
            SCOPED_TRACE(line.toStdString());
            const CapActions got = Feed(cap, line);
            EXPECT_EQ(got.Send, expected);
            // Close and Status are gathered here, since the checks after the loop look at the
            // whole exchange.
            all.Append(got);
        }
        EXPECT_EQ(all.Close, c.Closes);
        if (!c.StatusHas.isEmpty()) {
            // The entries are joined with a line break, so a piece can't match by accident across
            // two neighbouring entries.
            EXPECT_TRUE(all.Status.join(QLatin1Char('\n')).contains(c.StatusHas)) << all.Status.join(QLatin1Char('\n')).toStdString();
        }
        // Checked for every row, whatever its outcome: the password from the configurations must
        // not turn up in text meant for the user.
        EXPECT_FALSE(all.Status.join(QLatin1Char('\n')).contains(QLatin1String("secret")));
    }
}

TEST(CapNegotiation, EnabledCapabilitiesFollowAckAndDel)
{
    CCapNegotiator cap;
    cap.Start({});
    // The sts entry has two equals signs before its comma. The name ends at the first one, so the
    // value is "port=6697,duration=60".
    Feed(cap, QStringLiteral("CAP * LS :server-time multi-prefix sts=port=6697,duration=60"));
    Feed(cap, QStringLiteral("CAP * ACK :server-time multi-prefix"));
    EXPECT_TRUE(cap.Enabled(QStringLiteral("server-time")));
    EXPECT_TRUE(cap.Enabled(QStringLiteral("multi-prefix")));
    // An offer alone enables nothing; sts was neither requested nor acknowledged, yet its value
    // can still be read.
    EXPECT_FALSE(cap.Enabled(QStringLiteral("sts")));
    EXPECT_EQ(cap.OfferedValue(QStringLiteral("sts")), QStringLiteral("port=6697,duration=60"));
    Feed(cap, QStringLiteral("CAP * DEL :server-time"));
    EXPECT_FALSE(cap.Enabled(QStringLiteral("server-time")));
    // The ACK answered the one open request and so ended negotiation; the later DEL does not open
    // it again.
    EXPECT_FALSE(cap.Negotiating());
}

TEST(CapNegotiation, ScramLoginWithALongChallengeAndABadSignature)
{
    CCapNegotiator cap;
    cap.Start({QStringLiteral("SCRAM-SHA-256"), QStringLiteral("user"), QStringLiteral("pencil"), false});
    Feed(cap, QStringLiteral("CAP * LS :sasl=SCRAM-SHA-256"));
    EXPECT_EQ(Feed(cap, QStringLiteral("CAP * ACK :sasl")).Send, QStringList{QStringLiteral("AUTHENTICATE SCRAM-SHA-256")});
    const CapActions first = Feed(cap, QStringLiteral("AUTHENTICATE +"));
    ASSERT_EQ(first.Send.size(), 1);
    // "AUTHENTICATE " is 13 characters long, and the base64 payload follows it.
    const QByteArray clientFirst = QByteArray::fromBase64(first.Send[0].mid(13).toLatin1());
    ASSERT_TRUE(clientFirst.startsWith("n,,n=user,r="));
    // The prefix "n,,n=user,r=" checked above is 12 bytes long, so the rest is the client's nonce.
    // The server's nonce must begin with it.
    const QByteArray nonce = clientFirst.mid(12);
    // A server-first message padded past 400 bytes of base64 arrives in two pieces.
    const QByteArray serverFirst = "r=" + nonce + QByteArray(400, 'x') + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    // The 400 padding bytes alone make 536 base64 characters, so at least two pieces are certain.
    const QStringList pieces = ChunkAuthenticate(serverFirst.toBase64());
    ASSERT_GE(pieces.size(), 2);
    // Gathers the replies to all pieces, so an answer sent too early, before the last piece, would
    // show up in the count below.
    CapActions proof;
    for (const QString& piece : pieces)
        proof.Append(Feed(cap, QStringLiteral("AUTHENTICATE ") + piece));
    // The answer is long too: whole chunks of 400, the last one shorter.
    ASSERT_EQ(proof.Send.size(), 2);
    // The client's final message repeats the whole nonce, padding included, so it too passes 400
    // characters and its first line is full.
    EXPECT_EQ(proof.Send[0].size(), 13 + 400);
    QByteArray joined;
    for (const QString& line : proof.Send)
        joined += line.mid(13).toLatin1();
    EXPECT_TRUE(QByteArray::fromBase64(joined).contains(",p="));
    // A server that does not know the password cannot sign, and a 903 does not make up for it.
    const CapActions end = Feed(cap, QStringLiteral("AUTHENTICATE ") + QString::fromLatin1(QByteArray("v=AAAA").toBase64()));
    // "v=AAAA" decodes to 3 bytes, while an HMAC-SHA-256 signature has 32, so it can't match. The
    // exchange is aborted with "*", and registration goes on because this login is not required.
    EXPECT_EQ(end.Send, (QStringList{QStringLiteral("AUTHENTICATE *"), QStringLiteral("CAP END")}));
    EXPECT_TRUE(end.Status.join(QLatin1Char(' ')).contains(QLatin1String("signature")));
    EXPECT_TRUE(Feed(cap, QStringLiteral("903 me :ok")).Send.isEmpty());
    EXPECT_FALSE(cap.LoggedIn());
}

TEST(CapNegotiation, UnrequestedAcknowledgementsAreIgnoredAndToldOnce)
{
    CCapNegotiator cap;
    cap.Start({});
    Feed(cap, QStringLiteral("CAP * LS :multi-prefix"));
    // The one requested name is mixed with a stranger. The request counts as answered, and the
    // stranger is the name the single debug entry must mention.
    CapActions all = Feed(cap, QStringLiteral("CAP * ACK :multi-prefix bogus-0"));
    // A hostile server floods ACKs of names nobody asked for, during and after negotiation.
    for (int line = 1; line < 200; ++line) {
        // Together with the loop bounds this yields bogus-50 to bogus-9999 without repeats, so
        // remembering names already reported would not be enough to keep the debug output at one
        // entry.
        QStringList names;
        for (int i = 0; i < 50; ++i)
            names.append(QStringLiteral("bogus-%1").arg(line * 50 + i));
        all.Append(Feed(cap, QStringLiteral("CAP * ACK :") + names.join(QLatin1Char(' '))));
    }
    EXPECT_TRUE(cap.Enabled(QStringLiteral("multi-prefix")));
    EXPECT_FALSE(cap.Enabled(QStringLiteral("bogus-0")));
    EXPECT_FALSE(cap.Enabled(QStringLiteral("bogus-9999")));
    // The reply to the LS line was not gathered, so the CAP REQ is missing here on purpose; at
    // most one CAP END may appear for all 200 ACK lines.
    EXPECT_TRUE(all.Send.isEmpty() || all.Send == QStringList{QStringLiteral("CAP END")});
    ASSERT_EQ(all.Debug.size(), 1);
    EXPECT_TRUE(all.Debug[0].contains(QLatin1String("bogus-0")));
    // A "-cap" never asked for does not switch anything off either.
    Feed(cap, QStringLiteral("CAP * ACK :-multi-prefix"));
    EXPECT_TRUE(cap.Enabled(QStringLiteral("multi-prefix")));
}

TEST(CapNegotiation, NewStormIsAnsweredOncePerBatch)
{
    CCapNegotiator cap;
    cap.Start({});
    Feed(cap, QStringLiteral("CAP * LS :cap-notify"));
    Feed(cap, QStringLiteral("CAP * ACK :cap-notify"));
    // From here on registration is over, and offers made by NEW wait for the end of the batch.
    Feed(cap, QStringLiteral("001 me :Welcome"));
    QStringList sent;
    for (int i = 0; i < 500; ++i) {
        sent += Feed(cap, QStringLiteral("CAP me NEW :away-notify chghost")).Send;
        sent += Feed(cap, QStringLiteral("CAP me DEL :away-notify chghost")).Send;
    }
    // The loop ends on a DEL, so this last NEW is what leaves both names on offer when the batch
    // ends.
    sent += Feed(cap, QStringLiteral("CAP me NEW :away-notify chghost")).Send;
    EXPECT_TRUE(sent.isEmpty()) << sent.size();
    // After 1001 lines, a single request goes out, holding each name once.
    EXPECT_EQ(Feed(cap, QStringLiteral("(batch ends)")).Send, QStringList{QStringLiteral("CAP REQ :away-notify chghost")});
    // While the request is unanswered, more NEW and DEL lines ask nothing again.
    for (int i = 0; i < 50; ++i) {
        Feed(cap, QStringLiteral("CAP me DEL :away-notify"));
        Feed(cap, QStringLiteral("CAP me NEW :away-notify"));
    }
    // The request for both names is still open, so the renewed offer of away-notify must not lead
    // to a second one.
    EXPECT_TRUE(Feed(cap, QStringLiteral("(batch ends)")).Send.isEmpty());
    Feed(cap, QStringLiteral("CAP me ACK :away-notify chghost"));
    // The late ACK still counts for chghost, which was not withdrawn while the request was open.
    EXPECT_TRUE(cap.Enabled(QStringLiteral("chghost")));
}

namespace {
// Runs a SCRAM login up to the client's first message; returns its nonce.
QByteArray StartScram(CCapNegotiator& cap, bool required)
{
    cap.Start({QStringLiteral("SCRAM-SHA-256"), QStringLiteral("user"), QStringLiteral("pencil"), required});
    Feed(cap, QStringLiteral("CAP * LS :cap-notify sasl=SCRAM-SHA-256"));
    Feed(cap, QStringLiteral("CAP * ACK :cap-notify sasl"));
    const CapActions first = Feed(cap, QStringLiteral("AUTHENTICATE +"));
    // An empty nonce tells the caller that the login did not get this far.
    if (first.Send.size() != 1)
        return {};
    // 13 skips "AUTHENTICATE " and 12 skips "n,,n=user,r="; the second number depends on the user
    // name configured above and must change with it.
    return QByteArray::fromBase64(first.Send[0].mid(13).toLatin1()).mid(12);
}

// Builds the server's challenge as one line: the client's nonce extended by "srv", a fixed salt
// and the iteration count. It does not split the base64, so it suits only messages that stay below
// 400 characters.
QString ServerFirstLine(const QByteArray& nonce, int iterations = 4096)
{
    return QStringLiteral("AUTHENTICATE ")
        + QString::fromLatin1(
               (("r=" + nonce + "srv,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=") + QByteArray::number(iterations)).toBase64());
}
} // namespace

TEST(CapNegotiation, ScramClaimOfAnEarlierLoginIsNoLogin)
{
    CCapNegotiator cap;
    const QByteArray nonce = StartScram(cap, true);
    ASSERT_FALSE(nonce.isEmpty());
    // Feed also runs the key derivation, so the client's proof is already out and just the
    // server's signature is awaited.
    Feed(cap, ServerFirstLine(nonce));
    // The server skips its signature and says the user is logged in already.
    const CapActions claim = Feed(cap, QStringLiteral("907 me :You have already authenticated using SASL"));
    // The login is required, and 907 does not stand in for the missing signature.
    EXPECT_TRUE(claim.Close);
    EXPECT_FALSE(cap.LoggedIn());
    // A later success numeric must not revive the login that was given up.
    EXPECT_TRUE(Feed(cap, QStringLiteral("903 me :ok")).Send.isEmpty());
    EXPECT_FALSE(cap.LoggedIn());
}

TEST(CapNegotiation, ScramKeyDerivationIsLeftAsWorkAndItsAnswerGoesOnlyToItsLogin)
{
    CCapNegotiator cap;
    const QByteArray nonce = StartScram(cap, false);
    ASSERT_FALSE(nonce.isEmpty());
    // The derivation is handed out, not done inside the line's handling.
    CapActions first = FeedLine(cap, ServerFirstLine(nonce, CScramSha256::MaxIterations));
    ASSERT_TRUE(first.Work);
    EXPECT_TRUE(first.Send.isEmpty());
    const QByteArray salted = first.Work();
    // The salted password is one SHA-256 output, 32 bytes.
    EXPECT_EQ(salted.size(), 32);
    // A wrong ticket is ignored without using up the pending work: the right ticket is still
    // answered on the next line.
    EXPECT_TRUE(cap.OnWorkDone(first.WorkTicket + 1, salted).Send.isEmpty()); // not this login's
    const CapActions proof = cap.OnWorkDone(first.WorkTicket, salted);
    ASSERT_EQ(proof.Send.size(), 1);
    EXPECT_TRUE(QByteArray::fromBase64(proof.Send[0].mid(13).toLatin1()).contains(",p="));
    EXPECT_TRUE(cap.OnWorkDone(first.WorkTicket, salted).Send.isEmpty()); // only once

    // Withdrawn while the work runs: its answer is never sent.
    CCapNegotiator other;
    const QByteArray again = StartScram(other, false);
    CapActions work = FeedLine(other, ServerFirstLine(again));
    ASSERT_TRUE(work.Work);
    // The DEL gives up the login at once, and as it is not required, negotiation ends with CAP END
    // while the work is still outstanding.
    EXPECT_EQ(Feed(other, QStringLiteral("CAP * DEL :sasl")).Send, QStringList{QStringLiteral("CAP END")});
    // The work can still be run after the login is gone; the ticket is the right one, but it no
    // longer belongs to a live login, so no proof is sent.
    EXPECT_TRUE(other.OnWorkDone(work.WorkTicket, work.Work()).Send.isEmpty());
}
