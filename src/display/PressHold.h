#pragma once
// A press held in place opens a popup: the channel bar, the nick list and the input line share
// this timer. A press that moves further than the slop is a drag and opens nothing.
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>

class CPressHold : public QObject {
    Q_OBJECT
public:
    // A press held this long opens the popup.
    static constexpr int HoldMilliseconds = 500;
    // A press that moves further than this (Manhattan length, in pixels) is a drag, not a hold.
    static constexpr int Slop = 8;

    // onHold gets the press point; the helper is a child of owner and goes with it.
    CPressHold(QObject* owner, std::function<void(const QPoint&)> onHold);

    void Press(const QPoint& point);
    // Beyond the slop the hold is off until the next press.
    void Move(const QPoint& point);
    // Release, double click or another popup.
    void Cancel();
    bool Pending() const { return Timer.isActive(); }
    // Runs a pending hold now, as its timeout would; nothing when none is pending.
    void Elapse();

private:
    QTimer Timer;
    QPoint Point;
    std::function<void(const QPoint&)> OnHold;
};
