// Capability negotiation and SASL as exchanges of lines: what the server says, what the client sends.
#include "core/CapNegotiation.h"

#include <gtest/gtest.h>

namespace {
// "CAP * LS :a b" -> command and parameters; only what these tables need.
struct Line {
    QString Command;
    QStringList Params;
};

Line Split(const QString& text)
{
    Line line;
    const qsizetype colon = text.indexOf(QLatin1String(" :"));
    const QString head = colon < 0 ? text : text.left(colon);
    QStringList words = head.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    line.Command = words.takeFirst();
    line.Params = words;
    if (colon >= 0)
        line.Params.append(text.mid(colon + 2));
    return line;
}

CapActions Feed(CCapNegotiator& cap, const QString& text)
{
    const Line line = Split(text);
    if (line.Command == QLatin1String("CAP"))
        return cap.OnCap(line.Params);
    if (line.Command == QLatin1String("AUTHENTICATE"))
        return cap.OnAuthenticate(line.Params);
    if (line.Command == QLatin1String("001"))
        return cap.OnWelcome();
    return cap.OnNumeric(line.Command.toInt(), line.Params);
}

struct Exchange {
    const char* What;
    CapConfig Config;
    // Server lines; after each, the client lines expected ("" between steps of no reply).
    std::vector<std::pair<QString, QStringList>> Steps;
    bool Closes = false;
    QString StatusHas = {}; // a piece some Status line holds
};

const QString PlainPayload = QString::fromLatin1(QByteArray("me\0me\0secret", 12).toBase64());
} // namespace

TEST(CapNegotiation, Exchanges)
{
    const CapConfig none;
    const CapConfig plain{QStringLiteral("PLAIN"), QStringLiteral("me"), QStringLiteral("secret"), false};
    const CapConfig plainRequired{QStringLiteral("PLAIN"), QStringLiteral("me"), QStringLiteral("secret"), true};
    const CapConfig external{QStringLiteral("EXTERNAL"), {}, {}, false};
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
          {"904 me :SASL authentication failed", {}}},
         true,
         "required"},
        {"a mechanism not offered is skipped",
         plain,
         {{"CAP * LS :sasl=EXTERNAL multi-prefix", {"CAP REQ :multi-prefix"}}, {"CAP * ACK :multi-prefix", {"CAP END"}}},
         false,
         "does not offer PLAIN"},
        {"a mechanism not offered with the login required closes",
         plainRequired,
         {{"CAP * LS :sasl=EXTERNAL", {}}},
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
         {{"421 * CAP :Unknown command", {}}},
         true,
         "no SASL"},
        {"a welcome without any CAP answer with a required login closes",
         plainRequired,
         {{"001 me :Welcome", {}}},
         true,
         "required"},
        {"cap-notify: NEW asks for what it knows, DEL drops it",
         none,
         {{"CAP * LS :cap-notify", {"CAP REQ :cap-notify"}},
          {"CAP * ACK :cap-notify", {"CAP END"}},
          {"001 me :Welcome", {}},
          {"CAP me NEW :away-notify unknown-cap sasl", {"CAP REQ :away-notify"}},
          {"CAP me ACK :away-notify", {}},
          {"CAP me DEL :away-notify", {}}}},
        {"an AUTHENTICATE outside a login is ignored", none, {{"AUTHENTICATE +", {}}}},
    };
    for (const Exchange& c : cases) {
        SCOPED_TRACE(c.What);
        CCapNegotiator cap;
        cap.Start(c.Config);
        CapActions all;
        for (const auto& [line, expected] : c.Steps) {
            SCOPED_TRACE(line.toStdString());
            const CapActions got = Feed(cap, line);
            EXPECT_EQ(got.Send, expected);
            all.Append(got);
        }
        EXPECT_EQ(all.Close, c.Closes);
        if (!c.StatusHas.isEmpty()) {
            EXPECT_TRUE(all.Status.join(QLatin1Char('\n')).contains(c.StatusHas)) << all.Status.join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_FALSE(all.Status.join(QLatin1Char('\n')).contains(QLatin1String("secret")));
    }
}

TEST(CapNegotiation, EnabledCapabilitiesFollowAckAndDel)
{
    CCapNegotiator cap;
    cap.Start({});
    Feed(cap, QStringLiteral("CAP * LS :server-time multi-prefix sts=port=6697,duration=60"));
    Feed(cap, QStringLiteral("CAP * ACK :server-time multi-prefix"));
    EXPECT_TRUE(cap.Enabled(QStringLiteral("server-time")));
    EXPECT_TRUE(cap.Enabled(QStringLiteral("multi-prefix")));
    EXPECT_FALSE(cap.Enabled(QStringLiteral("sts")));
    EXPECT_EQ(cap.OfferedValue(QStringLiteral("sts")), QStringLiteral("port=6697,duration=60"));
    Feed(cap, QStringLiteral("CAP * DEL :server-time"));
    EXPECT_FALSE(cap.Enabled(QStringLiteral("server-time")));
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
    const QByteArray clientFirst = QByteArray::fromBase64(first.Send[0].mid(13).toLatin1());
    ASSERT_TRUE(clientFirst.startsWith("n,,n=user,r="));
    const QByteArray nonce = clientFirst.mid(12);
    // A server-first message padded past 400 bytes of base64 arrives in two pieces.
    const QByteArray serverFirst = "r=" + nonce + QByteArray(400, 'x') + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    const QStringList pieces = ChunkAuthenticate(serverFirst.toBase64());
    ASSERT_GE(pieces.size(), 2);
    CapActions proof;
    for (const QString& piece : pieces)
        proof.Append(Feed(cap, QStringLiteral("AUTHENTICATE ") + piece));
    // The answer is long too: whole chunks of 400, the last one shorter.
    ASSERT_EQ(proof.Send.size(), 2);
    EXPECT_EQ(proof.Send[0].size(), 13 + 400);
    QByteArray joined;
    for (const QString& line : proof.Send)
        joined += line.mid(13).toLatin1();
    EXPECT_TRUE(QByteArray::fromBase64(joined).contains(",p="));
    // A server that does not know the password cannot sign, and a 903 does not make up for it.
    const CapActions end = Feed(cap, QStringLiteral("AUTHENTICATE ") + QString::fromLatin1(QByteArray("v=AAAA").toBase64()));
    EXPECT_EQ(end.Send, (QStringList{QStringLiteral("AUTHENTICATE *"), QStringLiteral("CAP END")}));
    EXPECT_TRUE(end.Status.join(QLatin1Char(' ')).contains(QLatin1String("signature")));
    EXPECT_TRUE(Feed(cap, QStringLiteral("903 me :ok")).Send.isEmpty());
    EXPECT_FALSE(cap.LoggedIn());
}
