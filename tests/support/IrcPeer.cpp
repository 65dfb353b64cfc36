/*
 * Drives one IRC connection from two threads. Connect opens the socket and starts ReadLoop, which
 * cuts the byte stream into lines, stores them in Received and answers PING, while the test's
 * thread sends commands and waits on Changed for replies. Lock guards Received, Partial and
 * Closed; WriteLock keeps lines sent by the two threads from mixing. Lines are only appended until
 * the next Connect, so an index stays valid, and LineCount taken before a command marks where its
 * replies can begin.
 */
#include "IrcPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

IrcPeer::~IrcPeer()
{
    Close();
}

bool IrcPeer::Connect(int port, int timeoutMs, const char* address)
{
    Close();
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
    if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        targetLength = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        targetLength = sizeof *v6;
    } else {
        return false;
    }
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can hold
    // the attempt to timeoutMs.
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&target), targetLength);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // Stays ETIMEDOUT when poll runs out of time. A writable socket only means the attempt has
        // ended; SO_ERROR tells whether it succeeded.
        int error = ETIMEDOUT;
        if (::poll(&p, 1, timeoutMs) > 0) {
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        rc = error == 0 ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    // Fd, Stop and the buffers are all set before the thread starts, since ReadLoop uses them from
    // its first step.
    Fd = fd;
    Stop = false;
    {
        std::lock_guard lock(Lock);
        Received.clear();
        Partial.clear();
        Closed = false;
    }
    Reader = std::thread([this] { ReadLoop(); });
    return true;
}

void IrcPeer::ReadLoop()
{
    char buffer[4096];
    while (!Stop) {
        pollfd p{Fd, POLLIN, 0};
        // The short timeout lets the loop look at Stop about every 20 ms on a silent connection.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        QList<QByteArray> pings;
        {
            std::lock_guard lock(Lock);
            Partial.append(buffer, n);
            qsizetype at;
            // One read may hold several lines or part of one. After "PING :a\r\nNOT" the line
            // "PING :a" is stored, ":a" is kept for the reply, and "NOT" waits in Partial for the
            // next read.
            while ((at = Partial.indexOf('\n')) >= 0) {
                QByteArray line = Partial.left(at);
                Partial.remove(0, at + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.startsWith("PING "))
                    pings.append(line.mid(5));
                Received.append(line);
            }
            Changed.notify_all();
        }
        // Answered only after Lock is released, because Send can block on a full socket and would
        // hold up every waiting reader of Received.
        for (const QByteArray& token : pings)
            Send("PONG " + token);
    }
    std::lock_guard lock(Lock);
    Closed = true;
    Changed.notify_all();
}

bool IrcPeer::Send(const QByteArray& line)
{
    if (Fd < 0)
        return false;
    const QByteArray bytes = line + "\r\n";
    // Held for the whole line, as send may take only part of it and a PONG from the reader could
    // otherwise land in the middle.
    std::lock_guard lock(WriteLock);
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, and so into false,
        // instead of a SIGPIPE that ends the test process.
        const ssize_t n = ::send(Fd, data, left, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{Fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

bool IrcPeer::Register(const QByteArray& nick, int timeoutMs)
{
    OwnNick = nick;
    const int from = LineCount();
    if (!Send("NICK " + nick) || !Send("USER " + nick + " 0 * :Kelvo test peer"))
        return false;
    // ":irc.kelvo.test 001 bob :Welcome" splits so that word 1 is the numeric and word 2 the nick.
    // The nick is compared exactly, so a welcome under another spelling does not count.
    return WaitForLineMatching([&](const QByteArray& line) {
        const QList<QByteArray> words = line.split(' ');
        return words.size() >= 3 && words[1] == "001" && words[2] == nick;
    }, timeoutMs, from) >= 0;
}

bool IrcPeer::Join(const QByteArray& channel, int timeoutMs)
{
    const int from = LineCount();
    if (!Send("JOIN " + channel))
        return false;
    // In a 366 reply word 2 is the own nick and word 3 the channel. Case is ignored, so the server
    // may answer with another spelling of the name.
    return WaitForLineMatching([&](const QByteArray& line) {
        const QList<QByteArray> words = line.split(' ');
        return words.size() >= 4 && words[1] == "366" && words[3].toLower() == channel.toLower();
    }, timeoutMs, from) >= 0;
}

void IrcPeer::Quit(const QByteArray& message)
{
    Send("QUIT :" + message);
    // Gives the server up to two seconds to end the connection itself, so that it can act on the
    // QUIT before the socket goes.
    WaitForClose(2000);
    Close();
}

void IrcPeer::Close()
{
    // The order matters: shutdown wakes a reader waiting in poll, join waits for it to end, and
    // only then is the descriptor closed, so the reader cannot touch a number already reused. A
    // second call finds nothing left to do.
    Stop = true;
    if (Fd >= 0)
        ::shutdown(Fd, SHUT_RDWR);
    if (Reader.joinable())
        Reader.join();
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

int IrcPeer::WaitForLine(const QByteArray& needle, int timeoutMs, int from) const
{
    return WaitForLineMatching([&](const QByteArray& line) { return line.contains(needle); }, timeoutMs, from);
}

int IrcPeer::WaitForLineMatching(const std::function<bool(const QByteArray&)>& match, int timeoutMs, int from) const
{
    int found = -1;
    std::unique_lock lock(Lock);
    // The condition is checked once before waiting, so a line already received counts. match runs
    // with Lock held and must not call methods that take it, such as LineCount.
    Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (int i = std::max(from, 0); i < Received.size(); ++i)
            if (match(Received[i])) {
                found = i;
                return true;
            }
        return false;
    });
    return found;
}

bool IrcPeer::WaitForClose(int timeoutMs) const
{
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Closed; });
}

QList<QByteArray> IrcPeer::Lines() const
{
    std::lock_guard lock(Lock);
    return Received;
}

int IrcPeer::LineCount() const
{
    std::lock_guard lock(Lock);
    return int(Received.size());
}

bool IrcPeer::IsConnected() const
{
    std::lock_guard lock(Lock);
    return Fd >= 0 && !Closed;
}
