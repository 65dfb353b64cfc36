#include "ui/ChatApp.h"
#include "ui/ExitSignals.h"
#include "ui/MainFrame.h"
#include "config/Resources.h"
#include "platform/DesktopDialogs.h"
#include "platform/System.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before anything opens a descriptor: every window, log and connection counts against it.
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    InstallDesktopDialogs();
    CChatApp chat;
    if (!chat.InitInstance())
        return 1;
    // Logout and shutdown end the program as Exit does: QUIT sent, close headers written.
    CExitSignals exitSignals([&chat] {
        // Nobody to ask: the program ends as Exit ends it.
        if (chat.MainFrame())
            chat.MainFrame()->Exit(false);
        QCoreApplication::exit(0);
    });
    return app.exec();
}
