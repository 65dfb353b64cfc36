#include "config/Settings.h"
#include "util/BuildVersion.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvo"));
    LoadSettings();
    QLabel window(QStringLiteral("Kelvo ") + GetBuildVersion());
    window.setWindowTitle(QStringLiteral("Kelvo"));
    window.resize(240, 320);
    window.show();
    return app.exec();
}
