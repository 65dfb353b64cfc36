#pragma once
// The pace of one connection's outgoing lines: a token bucket that lets a burst go at once and
// then one line per interval, a long line costing more (servers count bytes as well as lines).
// Lines that must not wait (PONG, QUIT, registration) go ahead of held ones and cost nothing.
// Pure: the caller passes the time.
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>

struct PacerLimits {
    int Burst = 5;
    int IntervalMs = 2000;  // 0: no pacing at all
    int BytesPerLine = 256; // a line longer than this costs proportionally more
    qsizetype HeldLimit = qsizetype(1) << 20;
};

class COutgoingPacer {
public:
    using Limits = PacerLimits;
    enum class Outcome { Ready, Held, Refused };

    explicit COutgoingPacer(const Limits& limits = Limits());

    // Ready: the line may be written now and has been appended to ready. Held: it waits behind
    // others. Refused: too much is held already; the line is dropped.
    Outcome Push(const QByteArray& line, bool urgent, int64_t nowMs, QByteArray* ready);
    // Whether a line of this many bytes would be written at once (nothing held, credit enough).
    // Automatic replies go only then: they never wait in front of the user's own lines.
    bool CanSendNow(qsizetype bytes, int64_t nowMs);
    // Appends the held lines whose turn has come, in order.
    void Release(int64_t nowMs, QByteArray* ready);
    // True the first time it is asked after lines began to be held; again after they all went.
    bool TakeHoldNotice();
    // The same for lines refused while the held ones are past their bound.
    bool TakeRefusalNotice();

    // How long until Release would let the first held line go: -1 with nothing held.
    int64_t MsUntilRelease(int64_t nowMs) const;

    int HeldLines() const { return int(Held.size()); }
    // Bytes that may still be held before lines are refused; unbounded without pacing.
    qsizetype HeldRoom() const
    {
        return Config.IntervalMs <= 0 ? std::numeric_limits<qsizetype>::max()
                                      : std::max<qsizetype>(0, Config.HeldLimit - HeldSize);
    }
    qsizetype HeldBytes() const { return HeldSize; }

private:
    int64_t Cost(qsizetype bytes) const;
    void Refill(int64_t nowMs);

    Limits Config;
    int64_t Credit; // milliseconds of sending time saved up, at most Burst intervals
    int64_t Last = 0;
    bool Started = false;
    std::deque<QByteArray> Held;
    qsizetype HeldSize = 0;
    bool Announced = false;
    bool RefusalAnnounced = false;
};
