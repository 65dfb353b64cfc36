#include "ui/ChatApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CChatApp chat;
    if (!chat.InitInstance())
        return 1;
    return app.exec();
}
