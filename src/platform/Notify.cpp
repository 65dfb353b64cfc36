/*
 * Shows desktop notifications at a limited rate. Notify offers each one to a CNotifyGate, which
 * either releases it at once or holds it, merged with others of the same source. While something
 * is held, a single-shot timer is armed for the time it falls due; ShowDue then shows what the
 * gate releases and arms the timer again for the rest. The gate takes the time as an argument and
 * has no clock of its own. The state is unlocked and belongs to the UI thread.
 */
#include "platform/Notify.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStyle>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <vector>

namespace {

class DesktopNotifier : public INotifier {
public:
    void Notify(const QString& title, const QString& text) override
    {
        if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
            // The tray icon is made at the first notification and reused. It needs an icon to be
            // visible, hence the standard one when the program has none.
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
        // The types must match the service's signature: 0u is an unsigned id meaning that no
        // earlier notification is replaced, and -1 leaves the display time to the service.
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

// The program's gate and the timer that shows what it counted once its turn comes (UI thread).
struct NotifyState {
    CNotifyGate Gate;
    QElapsedTimer Clock;
    QTimer* Timer = nullptr;
};

NotifyState& State()
{
    static NotifyState state;
    if (!state.Clock.isValid())
        state.Clock.start();
    return state;
}

void ShowDue();

void ArmTimer()
{
    NotifyState& state = State();
    const qint64 due = state.Gate.NextDueMs();
    // Negative means that nothing is held. Without an application there is no event loop for a
    // timer, so held items wait for a later call.
    if (due < 0 || !qApp)
        return;
    if (!state.Timer) {
        state.Timer = new QTimer(qApp);
        state.Timer->setSingleShot(true);
        QObject::connect(state.Timer, &QTimer::timeout, state.Timer, [] { ShowDue(); });
    }
    // Starting again replaces the earlier time. Due at 61000 with the clock at 45000 waits 16000
    // ms; a time already past waits 0.
    state.Timer->start(int(std::max<qint64>(0, due - state.Clock.elapsed())));
}

void ShowDue()
{
    NotifyState& state = State();
    for (const CNotifyGate::Shown& shown : state.Gate.Due(state.Clock.elapsed()))
        Notifier().Notify(shown.Title, shown.Text);
    ArmTimer();
}

} // namespace

void SetNotifier(INotifier* notifier)
{
    g_notifier.store(notifier);
    NotifyState& state = State();
    // A fresh gate drops what was held and forgets the earlier counts, so the new notifier starts
    // with a full allowance. The clock runs on.
    state.Gate = CNotifyGate();
    if (state.Timer)
        state.Timer->stop();
}

void Notify(const QString& title, const QString& text, const void* source)
{
    NotifyState& state = State();
    CNotifyGate::Shown shown;
    if (state.Gate.Offer(source, title, text, state.Clock.elapsed(), &shown))
        Notifier().Notify(shown.Title, shown.Text);
    else
        ArmTimer();
}

bool CNotifyGate::RoomInMinute(qint64 nowMs)
{
    // A sliding minute: one shown at 1000 stops counting at 61000. ShownTimes is in order of time,
    // so it is enough to look at the front.
    while (!ShownTimes.empty() && ShownTimes.front() <= nowMs - 60000)
        ShownTimes.pop_front();
    return int(ShownTimes.size()) < Config.PerMinute;
}

CNotifyGate::Shown CNotifyGate::Take(Source& source, qint64 nowMs)
{
    Shown shown{source.Title, source.Text};
    // Held counts the offers merged here, of which the newest text is shown. Three held offers
    // give the third text and "(2 more)"; a single one gets no suffix.
    if (source.Held > 1)
        shown.Text += QStringLiteral("\n(%1 more)").arg(source.Held - 1);
    source.Held = 0;
    source.LastShown = nowMs;
    source.Title.clear();
    source.Text.clear();
    ShownTimes.push_back(nowMs);
    return shown;
}

bool CNotifyGate::Offer(const void* key, const QString& title, const QString& text, qint64 nowMs, Shown* out)
{
    // Sources that have been quiet for a while are forgotten, so the table stays small.
    if (Sources.size() > 1000)
        for (auto it = Sources.begin(); it != Sources.end();)
            it = it->second.Held == 0 && nowMs - it->second.LastShown >= Config.PerSourceMs ? Sources.erase(it)
                                                                                            : std::next(it);
    // Taken after the clean-up, which could otherwise erase the entry behind this reference. A
    // forgotten source had already rested, so coming back as a new one does not change when it may
    // show.
    Source& source = Sources[key];
    // The number is given when holding begins and kept for later offers, so a busy source does not
    // lose its place in the queue.
    if (source.Held++ == 0)
        source.HeldSince = ++Offers;
    source.Title = title;
    source.Text = text;
    // A negative LastShown means never shown, so a first offer needs no rest, only room in the
    // minute.
    const bool rested = source.LastShown < 0 || nowMs - source.LastShown >= Config.PerSourceMs;
    if (!rested || !RoomInMinute(nowMs))
        return false;
    *out = Take(source, nowMs);
    return true;
}

QList<CNotifyGate::Shown> CNotifyGate::Due(qint64 nowMs)
{
    std::vector<Source*> ready;
    for (auto& [key, source] : Sources)
        if (source.Held > 0 && (source.LastShown < 0 || nowMs - source.LastShown >= Config.PerSourceMs))
            ready.push_back(&source);
    // Longest waiting first, so when the minute fills up the newer ones stay held for a later
    // turn.
    std::sort(ready.begin(), ready.end(), [](const Source* a, const Source* b) { return a->HeldSince < b->HeldSince; });
    QList<Shown> out;
    for (Source* source : ready) {
        if (!RoomInMinute(nowMs))
            break;
        out.append(Take(*source, nowMs));
    }
    return out;
}

// Gives the earliest time at which a held source may show, or -1 when none is held. It uses the
// same two limits as Due, so the timer does not fire before something can be released.
qint64 CNotifyGate::NextDueMs() const
{
    qint64 next = -1;
    for (const auto& [key, source] : Sources) {
        if (source.Held == 0)
            continue;
        // A source that was never shown is held only for lack of room, so the minute's limit alone
        // decides.
        qint64 due = source.LastShown < 0 ? 0 : source.LastShown + Config.PerSourceMs;
        // The minute's bound: the oldest shown one must have left it.
        if (int(ShownTimes.size()) >= Config.PerMinute && !ShownTimes.empty())
            due = std::max(due, ShownTimes.front() + 60000);
        if (next < 0 || due < next)
            next = due;
    }
    return next;
}

bool INotifier::ProgramActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool ProgramActive()
{
    return Notifier().ProgramActive();
}
