#pragma once
// What the socket tests share: the test CA is trusted, and what a socket reports is kept for the
// test to read (reports come from the socket's own thread, hence the lock).
#include "ProgramDirTest.h"
#include "TestCerts.h"
#include "net/NetSocket.h"

#include <QStringList>

#include <mutex>

class SocketFixture : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        CNetSocket::AddTrustedCaFile(TestCerts::Get().CaCert);
    }
    void TearDown() override
    {
        CNetSocket::SetResolverForTests({});
        CNetSocket::ClearTrustedCaFiles();
        ProgramDirTest::TearDown();
    }

    CNetSocket::ReportFn Recorder()
    {
        return [this](const QString& text) {
            std::lock_guard lock(MessagesLock);
            Messages.append(text);
        };
    }
    QStringList Reported()
    {
        std::lock_guard lock(MessagesLock);
        return Messages;
    }
    void Forget()
    {
        std::lock_guard lock(MessagesLock);
        Messages.clear();
    }

    std::mutex MessagesLock;
    QStringList Messages;
};
