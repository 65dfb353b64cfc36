/*
 * Runs a one-client loopback IRC server on its own thread and connects a real server window to it,
 * so that benchmarks time the client over a TCP socket. The benchmark thread queues bytes and
 * searches the received lines under one mutex, while the server thread moves both through poll.
 * The global pointer must be set before a client opens and stay set until that client is
 * destroyed, since opening and destruction both go through it. Qt work happens on the benchmark
 * thread, so waiting there means pumping events.
 */
#pragma once
// A loopback IRC server for the end-to-end benchmarks, and a shown server window registered on it
// and joined to #flood.
#include "BenchMain.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"

#include <QCoreApplication>
#include <QWidget>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the client's event loop until pred holds; false after the timeout.
bool Pump(int timeoutMs, const std::function<bool()>& pred)
{
    // The predicate is tested before the deadline, so a result that arrives in the last pass still
    // counts. A predicate that is never true turns the call into a fixed wait with events running.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// One client at a time on a free loopback port: a thread writes what is queued and collects
// the client's lines.
class FloodServer {
public:
    FloodServer()
    {
        ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it
        // back.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (ListenFd < 0 || ::bind(ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(ListenFd, 4) != 0 || getsockname(ListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // Set before the thread starts and never changed after, so it needs no lock. On a failure
        // above it stays 0 and no thread runs, which is how callers tell.
        ListenPort = ntohs(address.sin_port);
        Thread = std::thread([this] { Run(); });
    }

    ~FloodServer()
    {
        // The thread still polls the listening socket, so it is stopped and joined before the
        // descriptor is closed.
        Stop = true;
        if (Thread.joinable())
            Thread.join();
        if (ListenFd >= 0)
            ::close(ListenFd);
    }

    int Port() const { return ListenPort; }

    void Send(const QByteArray& bytes)
    {
        std::lock_guard lock(Lock);
        Outgoing.append(bytes);
    }

    // Whether the client has sent a line holding needle since the last Forget.
    bool Seen(const QByteArray& needle)
    {
        // Matches any part of a complete line; a line still lacking its line feed is not found
        // yet.
        std::lock_guard lock(Lock);
        for (const QByteArray& line : Lines)
            if (line.contains(needle))
                return true;
        return false;
    }

    void Forget()
    {
        std::lock_guard lock(Lock);
        Lines.clear();
    }

    // Ends the current connection; the next client is accepted afresh.
    void Drop() { DropRequested = true; }

private:
    void Run()
    {
        while (!Stop) {
            pollfd p{ListenFd, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request goes unnoticed while no client
            // connects.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // Non-blocking, so a full or empty socket returns EAGAIN and the loop in Serve keeps
            // checking its flags.
            const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            Serve(fd);
            ::close(fd);
        }
    }

    void Serve(int fd)
    {
        // Clears a request left from an earlier connection, which would otherwise end this one at
        // once.
        DropRequested = false;
        QByteArray partial;
        QByteArray sending;
        qsizetype sent = 0;
        char buffer[65536];
        while (!Stop && !DropRequested) {
            // Takes the next batch only when the last is fully written. The swap hands over the
            // buffer without copying it, so even a 100 MB burst holds the lock briefly.
            if (sent >= sending.size()) {
                std::lock_guard lock(Lock);
                sending.swap(Outgoing);
                Outgoing.clear();
                sent = 0;
            }
            // POLLOUT is asked for only with bytes pending, as an idle socket is nearly always
            // writable and poll would spin. Send does not wake the poll, so the 2 ms timeout
            // bounds the delay of newly queued bytes.
            pollfd p{fd, short(POLLIN | (sent < sending.size() ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 2) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                if (n > 0) {
                    partial.append(buffer, n);
                    std::lock_guard lock(Lock);
                    qsizetype at;
                    // Text after the last line feed waits for the next read: "PONG :do" and then
                    // "ne\r\n" become one line, stored with its carriage return.
                    while ((at = partial.indexOf('\n')) >= 0) {
                        Lines.append(partial.left(at));
                        partial.remove(0, at + 1);
                    }
                }
            }
            if ((p.revents & POLLOUT) && sent < sending.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the process.
                const ssize_t n = ::send(fd, sending.constData() + sent, size_t(sending.size() - sent), MSG_NOSIGNAL);
                if (n > 0)
                    sent += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return;
            }
            if (p.revents & (POLLERR | POLLHUP))
                return;
        }
    }

    int ListenFd = -1;
    int ListenPort = 0;
    std::thread Thread;
    std::atomic<bool> Stop{false};
    std::atomic<bool> DropRequested{false};
    // Guards Outgoing and Lines, the two buffers both threads touch; the flags above are atomic
    // instead.
    std::mutex Lock;
    QByteArray Outgoing;
    QList<QByteArray> Lines;
};

inline FloodServer* Wire = nullptr;

// A shown server window registered on the flood server and in #flood.
struct Client {
    QWidget Stack;
    CServerWnd* Server = nullptr;

    bool Open()
    {
        Stack.resize(240, 320);
        Stack.show();
        Server = new CServerWnd(&Stack);
        if (Server->OnCreate() != 0)
            return false;
        Server->setGeometry(0, 320 - Settings.ChannelBarHeight, 240, Settings.ChannelBarHeight);
        Server->show();
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = Wire->Port();
        Settings.ServerSecure = 0;
        // Forgotten before connecting, so a USER line from an earlier client cannot satisfy the
        // wait below.
        Wire->Forget();
        Server->StartConnection();
        if (!Pump(10000, [] { return Wire->Seen("USER "); }))
            return false;
        Wire->Send(":flood.test 001 kelvouser :Welcome\r\n:kelvouser!u@h JOIN :#flood\r\n");
        // The conversation exists only once the client has handled the JOIN, so success means it
        // is ready for channel traffic.
        return Pump(10000, [&] { return Server->FindConversation(QStringLiteral("#flood")) != nullptr; });
    }

    ~Client()
    {
        // Runs before the members are destroyed, so the window goes while its parent widget still
        // exists.
        if (Server) {
            Server->OnDestroy();
            delete Server;
        }
        Wire->Drop();
    }
};

// The main of a benchmark program that needs the flood server: fresh settings, the server on a
// free loopback port, then what registerMore adds.
inline int RunFloodBenchmarks(int argc, char** argv, const std::function<void()>& registerMore = {})
{
    // Declared out here because both callbacks refer to it; if preparation fails, cleanup is
    // skipped and this pointer frees the server.
    std::unique_ptr<FloodServer> server;
    return RunBenchmarks(
        argc, argv,
        [&server, &registerMore] {
            Settings = CSettings();
            server = std::make_unique<FloodServer>();
            if (server->Port() == 0) {
                std::fprintf(stderr, "no loopback port\n");
                return false;
            }
            Wire = server.get();
            // Called with Wire already set and before the benchmarks run, so what it registers is
            // included.
            if (registerMore)
                registerMore();
            return true;
        },
        [&server] {
            Wire = nullptr;
            server.reset();
        });
}

} // namespace
