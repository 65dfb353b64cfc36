#include "platform/Notify.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <atomic>

namespace {

class DesktopNotifier : public INotifier {
public:
    void Notify(const QString& title, const QString& text) override
    {
        if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
            if (!Tray) {
                Tray = new QSystemTrayIcon(qApp);
                QIcon icon = QApplication::windowIcon();
                if (icon.isNull())
                    icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
                Tray->setIcon(icon);
                Tray->show();
            }
            Tray->showMessage(title, text);
            return;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("Kelvo") << 0u << QString() << title << text << QStringList() << QVariantMap() << -1;
        // No reply is awaited: an absent service costs nothing but an error nobody reads.
        call.setAutoStartService(false);
        bus.send(call);
    }

private:
    QSystemTrayIcon* Tray = nullptr;
};

std::atomic<INotifier*> g_notifier{nullptr};

INotifier& Notifier()
{
    static DesktopNotifier desktop;
    INotifier* n = g_notifier.load();
    return n ? *n : desktop;
}

} // namespace

void SetNotifier(INotifier* notifier)
{
    g_notifier.store(notifier);
}

void Notify(const QString& title, const QString& text)
{
    Notifier().Notify(title, text);
}

bool INotifier::ProgramActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool ProgramActive()
{
    return Notifier().ProgramActive();
}
