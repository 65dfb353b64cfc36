#pragma once
// One stored line of a conversation window.
#include "config/Settings.h"
#include "platform/System.h"

#include <QString>
#include <deque>

class TextLine {
public:
    virtual ~TextLine() = default;

    LocalTime Time; // local time at which the line was added
    QString Text;   // exactly as added, control codes included
    ColorRef LineColor = 0;
    bool Mention = false; // the line names the user (own nick or a highlight word)
    quint64 Order = 0;    // when it was stored, across all windows: the oldest go first
};

// Appends "[hh:mm:ss] ", the time stamp the window and the log put in front of a line. Built by
// hand: this runs for every shown and every logged line.
inline void AppendTimeStamp(QString& out, const LocalTime& time)
{
    const auto twoDigits = [&out](int n) {
        out += QLatin1Char(char('0' + n / 10 % 10));
        out += QLatin1Char(char('0' + n % 10));
    };
    out += QLatin1Char('[');
    twoDigits(time.Hour);
    out += QLatin1Char(':');
    twoDigits(time.Minute);
    out += QLatin1Char(':');
    twoDigits(time.Second);
    out += QLatin1String("] ");
}

// A window's lines, oldest first, that can drop its oldest in constant time. Elements keep their
// address while they stay in the store. It counts the bytes its lines take, and all stores
// together, for the scrollback budget.
class CLineStore {
public:
    CLineStore() = default;
    CLineStore(const CLineStore&) = delete;
    CLineStore& operator=(const CLineStore&) = delete;
    ~CLineStore() { AllBytes -= Bytes; }

    int GetCount() const { return int(Items.size()); }
    TextLine* GetAt(int index) { return &Items[size_t(index)]; }
    const TextLine* GetAt(int index) const { return &Items[size_t(index)]; }
    TextLine& Add(TextLine line)
    {
        line.Order = ++NextOrder;
        const qint64 size = BytesOf(line);
        Bytes += size;
        AllBytes += size;
        Items.push_back(std::move(line));
        return Items.back();
    }
    void DropOldest(int count)
    {
        for (int i = 0; i < count && !Items.empty(); ++i) {
            const qint64 size = BytesOf(Items.front());
            Bytes -= size;
            AllBytes -= size;
            Items.pop_front();
            ++Dropped;
        }
    }
    // Lines dropped so far: index + Dropped numbers a line for as long as the window lives.
    qint64 DroppedCount() const { return Dropped; }
    // What this store's lines take, and every store's (UI thread).
    qint64 ByteCount() const { return Bytes; }
    static qint64 AllByteCount() { return AllBytes; }
    // What a stored line costs: the record and its text.
    static qint64 BytesOf(const TextLine& line)
    {
        return qint64(sizeof(TextLine)) + (line.Text.isEmpty() ? 0 : 32 + qint64(line.Text.capacity()) * 2);
    }

private:
    std::deque<TextLine> Items;
    qint64 Dropped = 0;
    qint64 Bytes = 0;
    static inline qint64 AllBytes = 0;
    static inline quint64 NextOrder = 0;
};
