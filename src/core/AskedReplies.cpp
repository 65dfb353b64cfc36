#include "core/AskedReplies.h"

#include <algorithm>

void CAskedReplies::Expect(const QStringList& keys, CConversation* window, int64_t nowMs, CaseMapping mapping)
{
    if (!window)
        return;
    // Expired notes go first, so a busy user never pushes out a fresh one.
    std::erase_if(Notes, [&](const Note& note) { return note.Until <= nowMs; });
    for (const QString& key : keys) {
        if (key.isEmpty())
            continue;
        const QString folded = FoldName(key, mapping);
        // The latest question about a name is the one its replies answer.
        std::erase_if(Notes, [&](const Note& note) { return note.Key == folded; });
        if (int(Notes.size()) >= NoteLimit)
            Notes.erase(Notes.begin());
        Notes.push_back({folded, window, nowMs + LifetimeMs});
    }
}

CConversation* CAskedReplies::WindowFor(const QString& key, int64_t nowMs, CaseMapping mapping) const
{
    if (key.isEmpty() || Notes.empty())
        return nullptr;
    const QString folded = FoldName(key, mapping);
    // The newest note of that name decides.
    const auto it = std::find_if(Notes.rbegin(), Notes.rend(), [&](const Note& note) { return note.Key == folded; });
    if (it == Notes.rend())
        return nullptr;
    return it->Until > nowMs ? it->Window : nullptr;
}

void CAskedReplies::Forget(const QString& key, CaseMapping mapping)
{
    if (key.isEmpty() || Notes.empty())
        return;
    const QString folded = FoldName(key, mapping);
    std::erase_if(Notes, [&](const Note& note) { return note.Key == folded; });
}

void CAskedReplies::ForgetWindow(const CConversation* window)
{
    std::erase_if(Notes, [&](const Note& note) { return note.Window == window; });
}
