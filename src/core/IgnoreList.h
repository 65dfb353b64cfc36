#pragma once
// Senders the user does not want to hear from: masks ("nick!user@host" with * and ?) and what
// of theirs is dropped. Kept in the IgnoreList setting as "mask types,mask types" (types joined
// by '+': "bob!*@* all,*!*@spam.example msgs+ctcps").
#include "core/CaseMapping.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace ignore {
enum Type : unsigned {
    Messages = 1, // PRIVMSG and actions
    Notices = 2,
    Ctcps = 4, // CTCP requests and replies other than ACTION
    Invites = 8,
    All = 15,
};
} // namespace ignore

struct IgnoreEntry {
    QString Mask; // always "nick!user@host" form
    unsigned Types = ignore::All;
};

class CIgnoreList {
public:
    // The list is kept small: an entry past this is refused.
    static constexpr int EntryLimit = 500;
    static constexpr qsizetype MaskChars = 255;

    // The whole mask a user typed: "bob" means "bob!*@*", "*@host" means "*!*@host".
    static QString FullMask(const QString& typed);
    // Types from words such as "msgs notices" ("all" when none). False names the first word
    // that is no type in *bad.
    static bool ReadTypes(const QStringList& words, unsigned* types, QString* bad);
    // "msgs+notices", or "all".
    static QString TypesText(unsigned types);

    // Adds or replaces the entry of that mask; false when the list is full.
    bool Add(const QString& mask, unsigned types);
    // False when no entry has that mask.
    bool Remove(const QString& mask);
    const std::vector<IgnoreEntry>& Entries() const { return Items; }

    // Whether something of that type from source ("nick!user@host", or a bare nick) is dropped.
    bool Ignores(const QString& source, unsigned type, CaseMapping mapping) const;

    // The setting's text, and back. Unreadable entries in the text are skipped.
    QString ToSetting() const;
    static CIgnoreList FromSetting(const QString& text);

private:
    std::vector<IgnoreEntry> Items;
    // The masks folded under the mapping last matched with, and each one's literal end (what
    // follows its last '*'), which most senders fail at once. Rebuilt when either changes.
    struct Folded {
        QString Mask;
        QString Tail;
    };
    mutable std::vector<Folded> FoldedItems;
    mutable CaseMapping FoldedFor = CaseMapping::Rfc1459;
    mutable bool FoldedValid = false;
};

// Whether text matches a mask of '*' (any run) and '?' (one character), names folded by mapping.
bool WildcardMatch(QStringView mask, QStringView text, CaseMapping mapping);
// The same for a mask and text folded already.
bool WildcardMatchFolded(QStringView mask, QStringView text);
