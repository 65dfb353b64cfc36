/*
 * Runs a real Ergo IRC server for tests, on loopback ports picked afresh for each start.
 * Construction writes a configuration into the object's own directory, creates the database if
 * there is none, spawns the server and waits until its ports accept connections, trying again with
 * new ports when that fails. The free functions at the end need such a running server: they
 * connect as an ordinary client and make accounts by talking to NickServ, returning an empty
 * string for success and a reason otherwise.
 */
#include "ErgoServer.h"

#include "IrcPeer.h"
#include "LoopbackPorts.h"
#include "TestCerts.h"

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef KELVO_ERGO_BINARY
#define KELVO_ERGO_BINARY ""
#endif

namespace {

// A JSON string (the configuration is YAML, of which JSON is a part).
QByteArray Quoted(const QByteArray& text)
{
    // Only the quote and the backslash get a backslash in front: a"b becomes "a\"b" with its outer
    // quotes.
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Runs the binary with the arguments to the end; true when it exited with 0.
bool RunToEnd(const QByteArray& binary, const std::vector<QByteArray>& arguments, const QByteArray& outPath)
{
    // The entries point into binary and arguments without copying, so both must live until Spawn
    // returns. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv = {const_cast<char*>(binary.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    pid_t pid = serverprocess::Spawn(binary.constData(), argv.data(), outPath);
    if (pid <= 0)
        return false;
    int status = 0;
    // Blocks until the child ends, with no time limit. A child killed by a signal has no exit
    // status and counts as failed.
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Says line to NickServ and waits for a notice holding one of the answers; empty when it came.
QString AskNickServ(IrcPeer& peer, const QByteArray& line, const QList<QByteArray>& answers)
{
    // Counted before sending, so that a notice from an earlier command cannot pass for the answer
    // to this one.
    const int from = peer.LineCount();
    peer.Send("PRIVMSG NickServ :" + line);
    const int at = peer.WaitForLineMatching(
        [&](const QByteArray& received) {
            if (!received.contains("NickServ") || !received.contains(" NOTICE "))
                return false;
            for (const QByteArray& answer : answers)
                if (received.contains(answer))
                    return true;
            return false;
        },
        5000, from);
    if (at >= 0)
        return QString();
    QString seen;
    const QList<QByteArray> lines = peer.Lines();
    for (int i = from; i < lines.size(); ++i)
        seen += QString::fromUtf8(lines[i]) + QLatin1Char('\n');
    // Only the command's first word is quoted: for "REGISTER secret" the message names REGISTER
    // and leaves the password out.
    return QStringLiteral("NickServ did not answer %1 as expected; it said:\n%2")
        .arg(QString::fromUtf8(line.left(line.indexOf(' '))), seen);
}

} // namespace

QString ErgoServer::BinaryPath()
{
    return QString::fromUtf8(KELVO_ERGO_BINARY);
}

// Gives the reason the server cannot run, or an empty string when the binary exists and this user
// may execute it.
QString ErgoServer::CannotRun()
{
    const QByteArray path = QFile::encodeName(BinaryPath());
    if (path.isEmpty() || ::access(path.constData(), X_OK) != 0)
        return QStringLiteral("Ergo is not built at %1: scripts/test builds it from ../shared/servers/ergo with Go "
                              "(Debian package golang-go, installed by scripts/lib.sh), and could not here")
            .arg(BinaryPath());
    return QString();
}

ErgoServer::ErgoServer()
    : ErgoServer(Options())
{
}

ErgoServer::ErgoServer(const Options& options)
    : Config(options)
{
    if (!Dir.isValid() || !CannotRun().isEmpty())
        return;
    // A port that was free when picked can be taken before the server binds it, so up to five
    // attempts are made, each with new ports. The directory stays the same throughout.
    for (int attempt = 0; attempt < 5 && !Running; ++attempt)
        Running = StartOnce();
}

ErgoServer::~ErgoServer()
{
    // Runs before the members are destroyed, so the process is told to stop while Dir still
    // exists.
    Stop();
}

QByteArray ErgoServer::Log() const
{
    QFile f(QDir(Dir.path()).filePath(QStringLiteral("ergo.out")));
    return f.open(QIODevice::ReadOnly) ? "--- ergo.out\n" + f.readAll() : QByteArray();
}

QByteArray ErgoServer::Configuration() const
{
    const QByteArray dir = QFile::encodeName(Dir.path());
    const auto address = [](int port) { return Quoted("127.0.0.1:" + QByteArray::number(port)); };
    // A null value makes a plain listener. With Tls on, a second entry follows, holding the
    // certificate and key paths.
    QByteArray listeners = address(PlainPort) + ": null";
    if (Config.Tls) {
        const TestCerts& certs = TestCerts::Get();
        listeners += ", " + address(TlsPort) + ": {\"tls\": {\"cert\": " + Quoted(QFile::encodeName(certs.Trusted.Cert))
            + ", \"key\": " + Quoted(QFile::encodeName(certs.Trusted.Key)) + "}}";
    }
    // STS sends clients from the plain port to the secure one, so it is enabled only when Tls is
    // on as well. A duration of 300 is written as "300s".
    const QByteArray sts = Config.Tls && Config.Sts
        ? "{\"enabled\": true, \"duration\": \"" + QByteArray::number(Config.StsDurationSeconds) + "s\", \"port\": "
            + QByteArray::number(TlsPort) + ", \"preload\": false}"
        : QByteArray("{\"enabled\": false}");
    // No throttles or limits for loopback: tests connect, fail logins and reconnect fast.
    QByteArray conf = "{\n";
    conf += "\"network\": {\"name\": " + Quoted(Config.Network) + "},\n";
    // The "server" object opened here stays open over the next lines and is closed by the second
    // brace after "allow-truncation". "accounts" likewise closes after "multiclient", so a setting
    // added between must keep its trailing comma.
    conf += "\"server\": {\"name\": " + Quoted(Config.ServerName) + ", \"listeners\": {" + listeners + "},\n";
    conf += " \"sts\": " + sts + ",\n";
    conf += " \"casemapping\": \"ascii\", \"enforce-utf8\": true, \"lookup-hostnames\": false, \"check-ident\": false,\n";
    conf += " \"max-sendq\": \"1M\", \"relaymsg\": {\"enabled\": false},\n";
    conf += " \"ip-limits\": {\"count\": false, \"throttle\": false, \"exempted\": [\"localhost\"]},\n";
    conf += " \"ip-cloaking\": {\"enabled\": false},\n";
    conf += " \"compatibility\": {\"allow-truncation\": false}},\n";
    conf += "\"accounts\": {\"authentication-enabled\": true, \"advertise-scram\": true,\n";
    // Cost 4 is the lowest bcrypt allows, which keeps registering and logging in quick. With
    // "none" as the callback, an account needs no verification by mail.
    conf += " \"registration\": {\"enabled\": true, \"bcrypt-cost\": 4, \"enabled-callbacks\": [\"none\"],"
            " \"verify-timeout\": \"120h\", \"throttling\": {\"enabled\": false}},\n";
    conf += " \"login-throttling\": {\"enabled\": false},\n";
    conf += " \"nick-reservation\": {\"enabled\": false},\n";
    conf += " \"multiclient\": {\"enabled\": true, \"allowed-by-default\": true, \"always-on\": \"disabled\"}},\n";
    conf += "\"channels\": {\"default-modes\": \"+nt\", \"registration\": {\"enabled\": true}},\n";
    conf += "\"datastore\": {\"path\": " + Quoted(dir + "/ircd.db") + ", \"autoupgrade\": true},\n";
    conf += "\"limits\": {\"nicklen\": 32, \"identlen\": 20, \"channellen\": 64, \"awaylen\": 200, \"kicklen\": 390,"
            " \"topiclen\": 390, \"monitor-entries\": "
        + QByteArray::number(Config.MonitorLimit)
        + ", \"whowas-entries\": 100, \"chan-list-modes\": 60, \"registration-messages\": 1024,"
          " \"linelen\": {\"rest\": 2048}, \"multiline\": {\"max-bytes\": 4096, \"max-lines\": 32}},\n";
    conf += "\"fakelag\": {\"enabled\": false},\n";
    // History is stored but not replayed on join, so a client sees old messages only when it asks
    // for them.
    conf += "\"history\": {\"enabled\": true, \"channel-length\": 2048, \"client-length\": 256,"
            " \"autoresize-window\": \"3d\", \"autoreplay-on-join\": 0, \"chathistory-maxmessages\": 1000,"
            " \"znc-maxmessages\": 2048, \"restrictions\": {\"expire-time\": \"1w\", \"query-cutoff\": \"none\"}},\n";
    // The two excluded types would log the raw lines to and from clients.
    conf += "\"logging\": [{\"method\": \"stderr\", \"type\": \"* -userinput -useroutput\", \"level\": \"info\"}]\n";
    conf += "}\n";
    return conf;
}

bool ErgoServer::StartOnce()
{
    PlainPort = loopback::FreePort();
    TlsPort = Config.Tls ? loopback::FreePort() : 0;
    // The first port is not held while the second is picked, so both calls can give the same
    // number. That attempt fails here, and the constructor tries again.
    if (!PlainPort || (Config.Tls && (!TlsPort || TlsPort == PlainPort)))
        return false;

    const QDir dir(Dir.path());
    const QString confPath = dir.filePath(QStringLiteral("ircd.yaml"));
    {
        // The inner scope closes the file, which flushes it to disk before the server reads it.
        QFile conf(confPath);
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        conf.write(Configuration());
    }
    const QByteArray binary = QFile::encodeName(BinaryPath());
    const QByteArray confArg = QFile::encodeName(confPath);
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("ergo.out")));
    // A retry can find the database left by a former attempt and then goes straight to starting
    // the server.
    if (!QFile::exists(dir.filePath(QStringLiteral("ircd.db")))
        && !RunToEnd(binary, {"initdb", "--conf", confArg, "--quiet"}, outPath))
        return false;

    std::vector<char*> argv = {const_cast<char*>(binary.constData()), const_cast<char*>("run"),
                               const_cast<char*>("--conf"), const_cast<char*>(confArg.constData()), nullptr};
    Pid = serverprocess::Spawn(binary.constData(), argv.data(), outPath);
    if (Pid <= 0)
        return false;
    return serverprocess::WaitUntilReady(Pid, 400, [&] { // about twenty seconds
        // Both listeners must accept when Tls is on: a plain port that answers first still counts
        // as not yet ready.
        if (loopback::Accepts(PlainPort) && (!Config.Tls || loopback::Accepts(TlsPort)))
            return serverprocess::Readiness::Ready;
        return serverprocess::Readiness::NotYet;
    });
}

void ErgoServer::Stop()
{
    // Only the process is stopped. The directory keeps its configuration, database and output, so
    // Log can still be read afterwards.
    Running = false;
    serverprocess::Stop(Pid);
}

QString RegisterErgoAccount(int port, const QByteArray& nick, const QByteArray& password)
{
    // An empty fingerprint makes an account with a password alone.
    return RegisterErgoAccountWithCertificate(port, nick, password, QString());
}

QString RegisterErgoAccountWithCertificate(int port, const QByteArray& nick, const QByteArray& password,
                                           const QString& fingerprint)
{
    IrcPeer peer;
    // NickServ registers the nick the client is using, so the peer has to hold it before REGISTER
    // is sent.
    if (!peer.Connect(port) || !peer.Register(nick))
        return QStringLiteral("could not connect to Ergo to register %1").arg(QString::fromUtf8(nick));
    QString why = AskNickServ(peer, "REGISTER " + password, {"Account created", "Successfully registered"});
    // CERT ADD applies to the account the peer is logged in to, so it is sent only after REGISTER
    // succeeded. The fingerprint goes out in lower case: "AB12" is sent as "ab12".
    if (why.isEmpty() && !fingerprint.isEmpty())
        why = AskNickServ(peer, "CERT ADD " + fingerprint.toLower().toLatin1(), {"successfully added"});
    peer.Quit();
    // Gives the server up to two seconds to drop the connection, so that the caller's own client
    // can take the nick next.
    peer.WaitForClose(2000);
    return why;
}
