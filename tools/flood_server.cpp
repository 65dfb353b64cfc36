// A one-client IRC server for comparing clients (tools/peer-bench): it welcomes the client, joins
// it to #flood, sends a scenario's setup, then times the burst from its first byte until the
// client answers the "PING :done" after it.
//   flood-server SCENARIO [LIMIT_SECONDS]
// ("idle": connected and quiet for LIMIT_SECONDS, then "result idle ...")
// prints "port N" once listening, and at the end
//   "result SCENARIO LINES SECONDS LINES_PER_S"   or   "failed SCENARIO REASON".
#include "../bench/Scenarios.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Peer {
    int Fd = -1;
    QByteArray In;
    QByteArray Out;
    qsizetype Sent = 0;
    QByteArray Nick = "peer";
    bool Closed = false;

    // Reads and writes for up to ms; returns complete lines read.
    QList<QByteArray> Step(int ms)
    {
        pollfd p{Fd, short(POLLIN | (Sent < Out.size() ? POLLOUT : 0)), 0};
        QList<QByteArray> lines;
        if (::poll(&p, 1, ms) <= 0)
            return lines;
        if (p.revents & POLLIN) {
            char buffer[65536];
            const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                Closed = true;
            if (n > 0)
                In.append(buffer, n);
            qsizetype at;
            while ((at = In.indexOf('\n')) >= 0) {
                lines.append(In.left(at).trimmed());
                In.remove(0, at + 1);
            }
        }
        if ((p.revents & POLLOUT) && Sent < Out.size()) {
            const ssize_t n = ::send(Fd, Out.constData() + Sent, size_t(Out.size() - Sent), MSG_NOSIGNAL);
            if (n > 0)
                Sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                Closed = true;
        }
        if (Sent == Out.size()) {
            Out.clear();
            Sent = 0;
        }
        if (p.revents & (POLLERR | POLLHUP))
            Closed = true;
        return lines;
    }

    // Answers what every client asks for (pings, CAP) while it waits for a line holding needle.
    bool Await(const QByteArray& needle, double seconds)
    {
        const Clock::time_point end = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!Closed && Clock::now() < end)
            for (const QByteArray& line : Step(5)) {
                if (line.startsWith("PING "))
                    Out += ":flood.test PONG flood.test " + line.mid(5) + "\r\n";
                else if (line.startsWith("CAP LS"))
                    Out += ":flood.test CAP * LS :\r\n";
                else if (line.startsWith("NICK "))
                    Nick = line.mid(5).trimmed().replace(":", "");
                if (line.contains(needle))
                    return true;
            }
        return false;
    }
};

int Fail(const char* scenario, const char* reason)
{
    std::printf("failed %s %s\n", scenario, reason);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: flood-server channel|channels|churn|joins|long|idle [limit-seconds]\n");
        return 2;
    }
    const QByteArray name = argv[1];
    const double limit = argc > 2 ? std::atof(argv[2]) : 600;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Fail(argv[1], "no-port");
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0)
        return Fail(argv[1], "no-client");
    Peer peer;
    peer.Fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer.Fd < 0 || !peer.Await("USER ", 30))
        return Fail(argv[1], "no-registration");
    const QByteArray& nick = peer.Nick;
    peer.Out += ":flood.test 001 " + nick + " :Welcome to the flood\r\n:flood.test 002 " + nick
        + " :Your host is flood.test\r\n:flood.test 003 " + nick + " :This server was created today\r\n"
        + ":flood.test 004 " + nick + " flood.test 1.0 iow ovbntk\r\n:flood.test 005 " + nick
        + " CHANTYPES=# PREFIX=(ov)@+ CHANMODES=b,k,l,nt NETWORK=Flood :are supported by this server\r\n"
        + ":flood.test 422 " + nick + " :MOTD File is missing\r\n:" + nick + "!u@kelvo.host JOIN :#flood\r\n"
        + ":flood.test 353 " + nick + " = #flood :@" + nick + "\r\n:flood.test 366 " + nick
        + " #flood :End of /NAMES list.\r\n";
    // The client settles (its own MODE, WHO and such) before the scenario starts.
    peer.Await("\x01never\x01", 1.0);
    if (name == "idle") {
        // Connected and quiet: the client's wake-ups are measured from outside meanwhile.
        std::printf("idle\n");
        std::fflush(stdout);
        peer.Await("\x01never\x01", limit);
        std::printf("result idle 0 %.3f 0\n", limit);
        return 0;
    }
    scenario::Scenario s;
    bool found = false;
    for (const scenario::Scenario& candidate : scenario::All(nick))
        if (name == candidate.Name) {
            s = candidate;
            found = true;
        }
    if (!found)
        return Fail(argv[1], "unknown-scenario");
    peer.Out += s.Setup + "PING :ready\r\n";
    if (!peer.Await("ready", limit))
        return Fail(argv[1], "no-pong-ready");
    peer.Await("\x01never\x01", 0.5);
    const Clock::time_point start = Clock::now();
    peer.Out += s.Burst + "PING :done\r\n";
    if (!peer.Await("done", limit))
        return Fail(argv[1], "no-pong-done");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("result %s %d %.3f %.0f\n", s.Name, s.Lines + 1, seconds, double(s.Lines + 1) / seconds);
    std::fflush(stdout);
    // Leaves the client a moment to write its logs before the script reads its memory.
    peer.Await("\x01never\x01", 0.5);
    ::close(peer.Fd);
    return 0;
}
