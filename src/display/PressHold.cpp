/*
 * Press arms a one-shot timer, Move or Cancel disarms it, and its timeout or Elapse hands the
 * press point to the callback.
 */
#include "display/PressHold.h"

#include <utility>

CPressHold::CPressHold(QObject* owner, std::function<void(const QPoint&)> onHold)
    : QObject(owner)
    , OnHold(std::move(onHold))
{
    Timer.setSingleShot(true);
    Timer.setInterval(HoldMilliseconds);
    // The helper is the owner's child, so the owner outlives every timeout.
    connect(&Timer, &QTimer::timeout, this, [this] { OnHold(Point); });
}

void CPressHold::Press(const QPoint& point)
{
    Point = point;
    Timer.start();
}

void CPressHold::Move(const QPoint& point)
{
    // Measured from the press point: 5 across and 4 down make 9 and end the hold, exactly 8 does
    // not.
    if (Timer.isActive() && (point - Point).manhattanLength() > Slop)
        Timer.stop();
}

void CPressHold::Cancel()
{
    Timer.stop();
}

void CPressHold::Elapse()
{
    if (!Timer.isActive())
        return;
    // Stopped before the callback, so the timeout cannot run the same hold again.
    Timer.stop();
    OnHold(Point);
}
