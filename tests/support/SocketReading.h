#pragma once
// Reads a CNetSocket as the reader thread does (IsReadable, then Read) until the text holds needle.
#include "net/NetSocket.h"

#include <QByteArray>
#include <chrono>
#include <thread>

inline QByteArray ReadUntil(CNetSocket& socket, const QByteArray& needle, int timeoutMs = 5000)
{
    QByteArray got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!got.contains(needle) && std::chrono::steady_clock::now() < end) {
        if (!socket.IsReadable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char buffer[1024];
        const int n = socket.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}
