// Renders the main window without a display and writes it as a PNG, for reviewing the look.
//
//   snapshot PROGRAM_DIR OUT.png [SESSION] [WIDTHxHEIGHT]
//
// PROGRAM_DIR supplies Kelvo.ini and Kelvo_events.ini (either may be missing); they are copied
// to a scratch directory so the run writes no logs there. SESSION is a file of raw server lines,
// one per line, fed to the visible server window as if the server had sent them; blank lines
// and lines starting with "//" are skipped. The size is the client area (default 240x320).
#include "ui/ServerWnd.h"
#include "platform/System.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"
#include "ui/ServerStack.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>

namespace {
int Usage()
{
    std::fprintf(stderr, "usage: snapshot PROGRAM_DIR OUT.png [SESSION] [WIDTHxHEIGHT]\n");
    return 2;
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}
} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || args.size() > 4)
        return Usage();

    QString session;
    QSize size(240, 320);
    for (const QString& arg : args.mid(2)) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(arg);
        if (m.hasMatch())
            size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        else
            session = arg;
    }

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "snapshot: cannot make a scratch directory\n");
        return 1;
    }
    for (const char* name : {"Kelvo.ini", "Kelvo_events.ini"}) {
        const QString from = JoinPath(args[0], QString::fromLatin1(name));
        if (FileExists(from))
            CopyWholeFile(from, JoinPath(scratch.path(), QString::fromLatin1(name)));
    }
    SetProgramDirectory(scratch.path());

    CMainFrame frame;
    frame.UpdateChecker = nullptr; // never ask the network from here
    if (frame.OnCreate() != 0) {
        std::fprintf(stderr, "snapshot: the main window could not be created\n");
        return 1;
    }
    // A picture needs no connection, even when the settings ask for one at start-up.
    for (CServerWnd* server : frame.ServerStack->ServerWindows())
        if (server->IsThreadAlive())
            server->CloseConnection();
    frame.show();
    frame.resize(size.width(), size.height() + frame.height() - frame.ServerStack->height());
    Settle();

    if (!session.isEmpty()) {
        QFile file(session);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "snapshot: cannot read %s\n", qPrintable(session));
            return 1;
        }
        QTextStream in(&file);
        while (!in.atEnd()) {
            QString line = in.readLine();
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (line.trimmed().isEmpty() || line.startsWith(QStringLiteral("//")))
                continue;
            if (CServerWnd* server = frame.GetVisibleServer())
                server->DispatchLine(line);
            Settle();
        }
    }
    Settle();

    if (!frame.grab().save(args[1], "PNG")) {
        std::fprintf(stderr, "snapshot: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    frame.ServerStack->CloseAll();
    return 0;
}
