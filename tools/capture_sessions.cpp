// Records what a client receives from real servers, for the replay tests.
//
//   capture-sessions OUT_DIR
//
// Starts ngircd and InspIRCd on free loopback ports and plays one session on each: the recorded
// client "me" (from 127.0.0.1) registers and joins #k, made by the operator "op"; "bob" joins
// from ::1; op gives and takes the member prefixes, sets a limit and the topic; me asks for the
// topic and WHOISes bob; bob parts twice (with and without a reason); me joins a 50-character
// channel where bob talks and quits; me parts both channels and quits. Each step waits until me
// has seen its result, so the order is the server's. Writes OUT_DIR/ngircd-session.irc and
// OUT_DIR/inspircd-session.irc, every received line as it came, one per line.
#include "InspircdServer.h"
#include "IrcPeer.h"
#include "NgircdServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <functional>

namespace {

const QByteArray LongChannel = "#" + QByteArray(49, 'c');

struct Capture {
    IrcPeer Me, Op, Bob;
    QByteArray Failed;

    // Sends line as actor, then waits until me has a line holding every part.
    bool Step(IrcPeer& actor, const QByteArray& line, const QList<QByteArray>& parts)
    {
        if (!Failed.isEmpty())
            return false;
        const int from = Me.LineCount();
        if (!actor.Send(line) || !Seen(parts, from))
            Failed = "no answer to: " + line;
        return Failed.isEmpty();
    }
    bool Seen(const QList<QByteArray>& parts, int from)
    {
        return Me.WaitForLineMatching(
                   [&](const QByteArray& got) {
                       for (const QByteArray& part : parts)
                           if (!got.contains(part))
                               return false;
                       return true;
                   },
                   5000, from)
            >= 0;
    }
    bool Check(bool ok, const char* what)
    {
        if (!ok && Failed.isEmpty())
            Failed = what;
        return Failed.isEmpty();
    }
};

QByteArray Play(int port)
{
    Capture c;
    c.Check(c.Op.Connect(port) && c.Op.Register("op"), "op cannot register");
    c.Check(c.Op.Send(QByteArray("OPER ") + RealIrcServer::OperName + " " + RealIrcServer::OperPassword)
                && c.Op.WaitForLine(" 381 ") >= 0,
            "op is no operator");
    c.Check(c.Op.Join("#k"), "op cannot join #k");
    c.Check(c.Op.Send("TOPIC #k :the first topic") && c.Op.WaitForLine(" TOPIC #k ") >= 0, "no topic");

    c.Check(c.Me.Connect(port) && c.Me.Register("me"), "me cannot register");
    c.Check(c.Me.WaitForLineMatching([](const QByteArray& l) { return l.contains(" 376 ") || l.contains(" 422 "); })
                >= 0,
            "no end of the message of the day");
    c.Step(c.Me, "JOIN #k", {" 366 me #k "});

    c.Check(c.Bob.Connect(port, 5000, "::1") && c.Bob.Register("bob"), "bob cannot register from ::1");
    c.Step(c.Bob, "JOIN #k", {":bob!", " JOIN "});
    c.Step(c.Op, "MODE #k +qaohv bob bob bob bob bob", {" MODE #k +qaohv "});
    c.Step(c.Op, "MODE #k -qa bob bob", {" MODE #k -qa "});
    c.Step(c.Op, "MODE #k +l 10", {" MODE #k +l "});
    c.Step(c.Op, "MODE #k -l+v me", {" MODE #k -l+v "});
    c.Step(c.Op, "MODE #k +o me", {" MODE #k +o "});
    c.Step(c.Op, "TOPIC #k :a new topic", {" TOPIC #k ", "a new topic"});
    c.Step(c.Me, "TOPIC #k", {" 333 me #k "});
    c.Step(c.Me, "WHOIS bob", {" 318 me bob "});
    c.Step(c.Bob, "PART #k", {":bob!", " PART "});
    c.Step(c.Bob, "JOIN #k", {":bob!", " JOIN "});
    c.Step(c.Bob, "PART #k :see you later", {":bob!", " PART ", "see you later"});

    c.Step(c.Me, "JOIN " + LongChannel, {" 366 me " + LongChannel + " "});
    c.Step(c.Bob, "JOIN " + LongChannel, {":bob!", " JOIN "});
    c.Step(c.Bob, "PRIVMSG " + LongChannel + " :hello in a long channel", {"hello in a long channel"});
    c.Step(c.Bob, "QUIT :gone home", {":bob!", " QUIT "});
    c.Step(c.Me, "PART " + LongChannel, {":me!", " PART "});
    c.Step(c.Me, "PART #k :done here", {":me!", " PART ", "#k"});
    if (c.Failed.isEmpty()) {
        c.Me.Send("QUIT :bye");
        c.Check(c.Me.WaitForClose(5000), "the server kept the connection after QUIT");
    }
    if (!c.Failed.isEmpty()) {
        std::fprintf(stderr, "capture-sessions: %s\n", c.Failed.constData());
        return QByteArray();
    }
    QByteArray out;
    for (const QByteArray& line : c.Me.Lines())
        out += line + "\n";
    return out;
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return !bytes.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture-sessions OUT_DIR\n");
        return 2;
    }
    const QDir out(QFile::decodeName(argv[1]));
    int failures = 0;

    NgircdServer::Options ngircdOptions;
    ngircdOptions.Ipv6 = true;
    NgircdServer ngircd(ngircdOptions);
    if (!ngircd.Started() || !Write(out.filePath(QStringLiteral("ngircd-session.irc")), Play(ngircd.Port()))) {
        std::fprintf(stderr, "capture-sessions: ngircd session failed\n%s\n", ngircd.Log().constData());
        ++failures;
    }

    InspircdServer::Options inspircdOptions;
    inspircdOptions.Ipv6 = true;
    InspircdServer inspircd(inspircdOptions);
    if (!inspircd.Started() || !Write(out.filePath(QStringLiteral("inspircd-session.irc")), Play(inspircd.Port()))) {
        std::fprintf(stderr, "capture-sessions: InspIRCd session failed\n%s\n", inspircd.Log().constData());
        ++failures;
    }
    return failures ? 1 : 0;
}
