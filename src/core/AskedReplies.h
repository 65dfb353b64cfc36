#pragma once
// Which window asked for what: a command the user typed leaves a short-lived note under the
// names its replies will carry (the nick of a WHOIS, the channel of a NAMES or TOPIC, the
// command word of an error such as 461), so the replies show where the question was typed.
// Nothing here knows a window beyond its address; the session forgets a window as it closes.
#include "core/CaseMapping.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class CConversation;

class CAskedReplies {
public:
    // Replies come within seconds; a note this old belongs to no reply any more.
    static constexpr int64_t LifetimeMs = 30000;
    // The oldest note goes first past this many.
    static constexpr int NoteLimit = 64;

    // The replies named by any of keys (nicks, channels, command words) go to window.
    void Expect(const QStringList& keys, CConversation* window, int64_t nowMs, CaseMapping mapping);
    // The window that asked about key; null when nobody did, or not lately.
    CConversation* WindowFor(const QString& key, int64_t nowMs, CaseMapping mapping) const;
    // A reply ended what was asked about key (end of WHOIS, an error).
    void Forget(const QString& key, CaseMapping mapping);
    // The window has closed: its notes go.
    void ForgetWindow(const CConversation* window);
    void Clear() { Notes.clear(); }
    int Count() const { return int(Notes.size()); }

private:
    struct Note {
        QString Key; // folded
        CConversation* Window;
        int64_t Until;
    };
    std::vector<Note> Notes; // oldest first
};
