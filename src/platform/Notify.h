#pragma once
// Desktop notifications, through a seam so that tests see them instead of the desktop.
#include <QList>
#include <QString>
#include <deque>
#include <unordered_map>

class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void Notify(const QString& title, const QString& text) = 0;
    // Whether the program is the active one; the desktop's answer unless replaced.
    virtual bool ProgramActive();
};

// Installs a replacement (tests); null restores the desktop one. Not owned. Either way the
// coalescing below starts afresh.
void SetNotifier(INotifier* notifier);

// Shows a notification: the system tray's message where there is a tray, else the freedesktop
// notification service where it runs; nothing when neither is there. Never waits. UI thread.
// Coalesced per source (a window) by CNotifyGate: a flood of mentions gives a few notifications
// that count the rest, not one each.
void Notify(const QString& title, const QString& text, const void* source = nullptr);

// True while one of the program's windows is the active one on the desktop.
bool ProgramActive();

// Which notifications go to the desktop: at most one per source per PerSourceMs and PerMinute
// in all in any minute. One held back is counted into the next one of its source, which shows
// the newest text with "(N more)"; Due gives those whose source may notify again. Pure: the
// caller passes the time.
struct NotifyLimits {
    int PerSourceMs = 5000;
    int PerMinute = 12;
};

class CNotifyGate {
public:
    using Limits = NotifyLimits;
    struct Shown {
        QString Title, Text;
    };

    explicit CNotifyGate(const Limits& limits = Limits())
        : Config(limits)
    {
    }
    // True with *out to show now; false when it is counted for later.
    bool Offer(const void* source, const QString& title, const QString& text, qint64 nowMs, Shown* out);
    // The counted ones that may show now, each once.
    QList<Shown> Due(qint64 nowMs);
    // When Due has something next; -1 when nothing is counted.
    qint64 NextDueMs() const;

private:
    struct Source {
        qint64 LastShown = -1;
        int Held = 0;          // offered since, not shown
        quint64 HeldSince = 0; // the order of the first of those, so the longest waiting go first
        QString Title, Text;
    };
    bool RoomInMinute(qint64 nowMs);
    Shown Take(Source& source, qint64 nowMs);

    Limits Config;
    std::unordered_map<const void*, Source> Sources;
    std::deque<qint64> ShownTimes; // within the last minute
    quint64 Offers = 0;
};
