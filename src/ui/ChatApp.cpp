/*
 * Starts the program by creating and showing the main frame, and passes commands on to it.
 */
#include "ui/ChatApp.h"

#include "ui/ChannelWnd.h"
#include "ui/MainFrame.h"
#include "config/Resources.h"

#include <QCoreApplication>

CChatApp::CChatApp() = default;

CChatApp::~CChatApp() = default;

bool CChatApp::InitInstance()
{
    // The program keeps no settings in the platform's store; the name only labels the program.
    QCoreApplication::setApplicationName(QStringLiteral("Kelvo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvo"));
    Frame = std::make_unique<CMainFrame>();
    // Set ahead of OnCreate so that the flag is already in place while the frame is created.
    Frame->ChooseNetworkAtFirstStart = true;
    if (Frame->OnCreate() != 0) {
        // Without a frame, OnCommand still accepts AppAbout but returns false for other commands.
        Frame.reset();
        return false;
    }
    Frame->SetBaseTitle(QStringLiteral("Kelvo"));
    Frame->show();
    Frame->update();
    return true;
}

bool CChatApp::OnCommand(int id)
{
    if (id == cmd::AppAbout)
        return true;
    return Frame ? Frame->OnCommand(id) : false;
}
