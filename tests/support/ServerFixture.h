#pragma once
// A server window inside a 240 x 320 stack, with the wire replaced by a recording sink,
// so received lines go in through DispatchLine and sent lines come out of Sent().
#include "ProgramDirTest.h"
#include "ui/ServerWnd.h"

#include <QWidget>
#include <memory>
#include <string>

class RecordingSink : public ILineSink {
public:
    bool WriteLine(const QByteArray& bytes) override
    {
        Lines.append(QString::fromUtf8(bytes));
        return !FailWrites;
    }
    QStringList Lines; // as written, CR LF included
    bool FailWrites = false;
};

class FakeHost : public IServerHost {
public:
    void AddServerWindow() override { ++AddedServers; }
    void SetFrameTitle(const QString& title) override { Title = title; }
    void CloseVisibleServerWindow() override { ++ClosedServers; }
    void ShowServerWindow(int index) override { Shown.append(index); }
    QList<CServerWnd*> ServerWindows() const override { return Servers; }
    void RunUpdateCheck(bool automatic) override { UpdateChecks.append(automatic); }

    int AddedServers = 0;
    int ClosedServers = 0;
    QString Title;
    QList<int> Shown;
    QList<bool> UpdateChecks;
    QList<CServerWnd*> Servers;
};

// The texts of a window's lines, a channel's included (null window: empty).
QStringList LineTexts(CConversationWnd* window);

class ServerFixture : public ProgramDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the server window (runs OnCreate); connected means the sink stands in for a socket.
    void Create(bool connected = true);
    // Feeds raw lines to the dispatcher.
    void Feed(std::initializer_list<const char*> lines);
    void Feed(const QString& line);
    // Sent lines without CR LF, and forgets them.
    QStringList TakeSent();
    // The texts of a window's lines (null window: empty).
    QStringList LinesOf(const QString& window) const;
    QStringList LinesOf(CConversationWnd* window) const;
    QString LastLineOf(const QString& window) const;
    ColorRef LastColorOf(const QString& window) const;
    // The Debug and Status windows, for the failure message of a live test.
    std::string Debug() const;
    // A live connection quits and its reader ends before the window goes.
    void QuitLive();

    std::unique_ptr<QWidget> Stack;
    CServerWnd* Server = nullptr;
    RecordingSink Sink;
    FakeHost Host;
};
