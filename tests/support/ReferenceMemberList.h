#pragma once
// A member list as a plain linear list box behaves, to check the ordered lines against.
#include "core/Channel.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>

// Every line inserted
// by a scan after all lines that compare equal, every change of prefixes a full rebuild.
class ReferenceList {
public:
    explicit ReferenceList(QString prefixChars) : Prefixes(std::move(prefixChars)) {}

    int Compare(const QString& a, const QString& b) const
    {
        const int ra = a.isEmpty() ? -1 : int(Prefixes.indexOf(a[0]));
        const int rb = b.isEmpty() ? -1 : int(Prefixes.indexOf(b[0]));
        if (ra == -1 && rb == -1)
            return Lower(a, b);
        if (ra == -1)
            return 1;
        if (rb == -1)
            return -1;
        if (ra != rb)
            return ra < rb ? -1 : 1;
        return Lower(a.mid(1), b.mid(1));
    }
    void Insert(const QString& line)
    {
        for (int i = 0; i < Lines.size(); ++i)
            if (Compare(Lines[i], line) > 0) {
                Lines.insert(i, line);
                return;
            }
        Lines.append(line);
    }
    void AddNick(const QString& text)
    {
        Entry e;
        int at = 0;
        while (at < text.size() && Prefixes.contains(text[at]))
            e.Bits |= 1u << Prefixes.indexOf(text[at++]);
        e.Name = text.mid(at);
        Entries.push_back(e);
        Insert(text);
    }
    int Find(const QString& nick) const
    {
        for (size_t i = 0; i < Entries.size(); ++i)
            if (Entries[i].Name.compare(nick, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    }
    void RemoveNick(const QString& nick)
    {
        const int i = Find(nick);
        if (i < 0)
            return;
        const QString line = MemberLine(Entries[size_t(i)]);
        Entries.erase(Entries.begin() + i);
        for (int k = 0; k < Lines.size(); ++k)
            if (Lines[k].compare(line, Qt::CaseInsensitive) == 0) {
                Lines.removeAt(k);
                return;
            }
    }
    void SetBits(const QString& nick, quint32 bits)
    {
        const int i = Find(nick);
        if (i >= 0)
            Entries[size_t(i)].Bits = bits;
        Lines.clear();
        for (const Entry& e : Entries)
            Insert(MemberLine(e));
    }

    QStringList Lines;

private:
    struct Entry {
        QString Name;
        quint32 Bits = 0;
    };
    static int Lower(const QString& a, const QString& b)
    {
        const QString la = a.toLower(), lb = b.toLower();
        return la < lb ? -1 : (la == lb ? 0 : 1);
    }
    QString MemberLine(const Entry& e) const
    {
        QString line;
        for (int i = 0; i < Prefixes.size(); ++i)
            if (e.Bits & (1u << i))
                line += Prefixes[i];
        return line + e.Name;
    }
    QString Prefixes;
    std::vector<Entry> Entries;
};

// 3,000 random joins, parts, mode changes and rebuilds, each made to channel and reference
// alike; check(step) compares whatever shows the channel after each one.
inline void RunRandomMemberChanges(CChannel& channel, ReferenceList& reference, const QString& prefixes,
                                   const std::function<void(int step)>& check)
{
    const QStringList pool = {"alice", "Alice", "bob", "BOB", "bobby", "_under", "[br]", "zed", "Zed", "a", "b1",
                              "carol", "dave", "Eve", "eve", "x^", "x_", "{c}"};
    std::mt19937 random(1234);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int step = 0; step < 3000; ++step) {
        const QString nick = pool[pick(int(pool.size()))];
        // The reference folds letters only; "[br]" and "{c}" have no partner in the pool.
        switch (pick(4)) {
        case 0: {
            // Prefixes in the server's order, as NAMES and JOIN give them.
            QString text;
            for (int i = 0; i < prefixes.size(); ++i)
                if (pick(3) == 0)
                    text += prefixes[i];
            text += nick;
            channel.AddNick(text);
            reference.AddNick(text);
            break;
        }
        case 1:
            channel.RemoveNick(nick);
            reference.RemoveNick(nick);
            break;
        case 2: {
            const quint32 bits = quint32(pick(8));
            if (NickEntry* entry = channel.FindNickEntry(nick))
                channel.SetPrefixBits(entry, bits);
            reference.SetBits(nick, bits);
            break;
        }
        case 3:
            if (step % 500 == 3) {
                channel.RefreshNickList();
                reference.SetBits(QString(), 0);
            }
            break;
        }
        check(step);
        // A failed comparison stops the run: every later step would fail as well.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
