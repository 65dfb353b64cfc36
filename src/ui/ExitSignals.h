#pragma once
// SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C, a closed terminal) end the program the
// way Exit does. The handler only writes a byte to a pipe; the UI thread reads it and acts.
#include <QObject>
#include <functional>

class QSocketNotifier;

class CExitSignals : public QObject {
    Q_OBJECT
public:
    // onSignal runs on this object's thread, once, at the first of the signals.
    explicit CExitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    // Gives the signals back their default action.
    ~CExitSignals() override;

    // False when the pipe or the handlers could not be set up (the signals then keep theirs).
    bool Installed() const { return Notifier != nullptr; }

private:
    void OnReadable();

    std::function<void()> OnSignal;
    QSocketNotifier* Notifier = nullptr;
    int ReadFd = -1;
    bool Fired = false;
};
