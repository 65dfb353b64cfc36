#pragma once
// Desktop notifications, through a seam so that tests see them instead of the desktop.
#include <QString>

class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void Notify(const QString& title, const QString& text) = 0;
    // Whether the program is the active one; the desktop's answer unless replaced.
    virtual bool ProgramActive();
};

// Installs a replacement (tests); null restores the desktop one. Not owned.
void SetNotifier(INotifier* notifier);

// Shows a notification: the system tray's message where there is a tray, else the freedesktop
// notification service where it runs; nothing when neither is there. Never waits. UI thread.
void Notify(const QString& title, const QString& text);

// True while one of the program's windows is the active one on the desktop.
bool ProgramActive();
