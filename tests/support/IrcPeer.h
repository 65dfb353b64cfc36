#pragma once
// A bare IRC client for end-to-end tests (the other member of a channel): a plain socket to
// 127.0.0.1 (or ::1), a reader thread that records every line and answers PING, and helpers that wait.
#include <QByteArray>
#include <QList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class IrcPeer {
public:
    IrcPeer() = default;
    ~IrcPeer();

    IrcPeer(const IrcPeer&) = delete;
    IrcPeer& operator=(const IrcPeer&) = delete;

    // address is a numeric loopback address, "127.0.0.1" or "::1".
    bool Connect(int port, int timeoutMs = 5000, const char* address = "127.0.0.1");
    // NICK and USER, then waits for the welcome (001).
    bool Register(const QByteArray& nick, int timeoutMs = 5000);
    // JOIN, then waits for the end of the member list (366) of that channel.
    bool Join(const QByteArray& channel, int timeoutMs = 5000);
    // Sends one line; CR LF is added.
    bool Send(const QByteArray& line);
    void Quit(const QByteArray& message = "bye");
    void Close();

    // Waits for a received line, from index from on, that contains needle; its index or -1.
    int WaitForLine(const QByteArray& needle, int timeoutMs = 5000, int from = 0) const;
    int WaitForLineMatching(const std::function<bool(const QByteArray&)>& match, int timeoutMs = 5000,
                            int from = 0) const;
    // Waits until the server has closed the connection.
    bool WaitForClose(int timeoutMs = 5000) const;

    QList<QByteArray> Lines() const;
    int LineCount() const;
    QByteArray Nick() const { return OwnNick; }
    bool IsConnected() const;

private:
    void ReadLoop();

    int Fd = -1;
    QByteArray OwnNick;
    std::thread Reader;
    std::atomic<bool> Stop{false};
    std::mutex WriteLock;
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    QList<QByteArray> Received;
    QByteArray Partial;
    bool Closed = false;
};
