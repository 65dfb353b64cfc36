#pragma once
// The answer to /list: every channel the server listed, with its users and topic, collected
// between 321 and 323 for the list window.
#include <QString>
#include <vector>

struct ListedChannel {
    QString Name;
    int Users = 0;
    QString Topic;
};

class CChannelListing {
public:
    // A big network lists tens of thousands; past these the rest is left out (and said so).
    static constexpr int EntryLimit = 200000;
    static constexpr qsizetype TextLimit = 32 * 1024 * 1024;

    // A new /list: what the last one found goes.
    void Begin(const QString& mask);
    // One 322; false when it was left out (the limits).
    bool Add(const QString& name, int users, const QString& topic);
    // 323, or the connection ended.
    void End() { Running = false; }

    bool IsRunning() const { return Running; }
    bool IsCut() const { return Cut; }
    const QString& Mask() const { return AskedMask; }
    const std::vector<ListedChannel>& Entries() const { return Items; }
    // Bumped by Begin, so a view knows its rows belong to an older list.
    int Generation() const { return Serial; }

private:
    std::vector<ListedChannel> Items;
    QString AskedMask;
    qsizetype Chars = 0;
    int Serial = 0;
    bool Running = false;
    bool Cut = false;
};
