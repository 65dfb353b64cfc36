/*
 * Keeps masks with the kinds of message they block and tests senders against them. Typed masks are
 * completed by FullMask and type words turned into bits by ReadTypes before Add stores them.
 * Ignores matches against a folded copy of the masks, rebuilt on demand when the masks or the case
 * mapping changed. ToSetting and FromSetting carry the list to and from one line of text.
 */
#include "core/IgnoreList.h"

namespace {
struct TypeName {
    const char* Word;
    unsigned Bits;
};
const TypeName TypeNames[] = {
    {"all", ignore::All},     {"msgs", ignore::Messages}, {"messages", ignore::Messages}, {"notices", ignore::Notices},
    {"ctcps", ignore::Ctcps}, {"ctcp", ignore::Ctcps},    {"invites", ignore::Invites},   {"invite", ignore::Invites},
};
// TypesText pairs index i with bit 1 << i, so the order here must follow the bit values.
const char* const ShownNames[] = {"msgs", "notices", "ctcps", "invites"};
} // namespace

namespace {
// '*' and '?' over text, units compared by same. Backtracks only to the last '*': linear in
// practice, never worse than mask x text.
template <typename Same>
bool MatchWildcards(QStringView mask, QStringView text, Same same)
{
    // star is the last '*' seen, or -1, and resume is where the text it swallows currently ends.
    // On a mismatch the star takes one more character and matching restarts behind it: "a*c" on
    // "abcc" lets it grow over "b" and then "bc" before the final "c" fits.
    qsizetype m = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            star = m++;
            resume = t;
        } else if (m < mask.size() && (mask[m] == u'?' || same(mask[m], text[t]))) {
            ++m;
            ++t;
        } else if (star >= 0) {
            m = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing at all, so "bob*" accepts "bob".
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}
} // namespace

bool WildcardMatchFolded(QStringView mask, QStringView text)
{
    return MatchWildcards(mask, text, [](QChar a, QChar b) { return a == b; });
}

bool WildcardMatch(QStringView mask, QStringView text, CaseMapping mapping)
{
    return MatchWildcards(mask, text, [mapping](QChar a, QChar b) {
        return FoldUnit(a.unicode(), mapping) == FoldUnit(b.unicode(), mapping);
    });
}

// Completes a mask to nick!user@host form: "bob" becomes "bob!*@*", "user@host" becomes
// "*!user@host", "bob!user" becomes "bob!user@*". The length limit applies before the missing
// parts are added; blank input gives an empty mask.
QString CIgnoreList::FullMask(const QString& typed)
{
    QString mask = typed.trimmed().left(MaskChars);
    if (mask.isEmpty())
        return mask;
    if (!mask.contains(QLatin1Char('!')) && !mask.contains(QLatin1Char('@')))
        return mask + QStringLiteral("!*@*");
    if (!mask.contains(QLatin1Char('!')))
        return QStringLiteral("*!") + mask;
    if (!mask.contains(QLatin1Char('@')))
        return mask + QStringLiteral("@*");
    return mask;
}

// No words at all means every type. On an unknown word types is left untouched, and bad, which may
// be null, receives that word.
bool CIgnoreList::ReadTypes(const QStringList& words, unsigned* types, QString* bad)
{
    unsigned bits = 0;
    for (const QString& word : words) {
        bool known = false;
        for (const TypeName& name : TypeNames)
            if (word.compare(QLatin1String(name.Word), Qt::CaseInsensitive) == 0) {
                bits |= name.Bits;
                known = true;
            }
        if (!known) {
            if (bad)
                *bad = word;
            return false;
        }
    }
    *types = bits ? bits : unsigned(ignore::All);
    return true;
}

QString CIgnoreList::TypesText(unsigned types)
{
    if ((types & ignore::All) == ignore::All)
        return QStringLiteral("all");
    QStringList words;
    for (int i = 0; i < 4; ++i)
        if (types & (1u << i))
            words.append(QLatin1String(ShownNames[i]));
    return words.join(QLatin1Char('+'));
}

bool CIgnoreList::Add(const QString& mask, unsigned types)
{
    for (IgnoreEntry& entry : Items)
        if (entry.Mask.compare(mask, Qt::CaseInsensitive) == 0) {
            // The folded copies stay valid, as they hold only masks; Ignores reads the types from
            // Items.
            entry.Types = types;
            return true;
        }
    if (int(Items.size()) >= EntryLimit)
        return false;
    Items.push_back({mask, types});
    FoldedValid = false;
    return true;
}

bool CIgnoreList::Remove(const QString& mask)
{
    for (auto it = Items.begin(); it != Items.end(); ++it)
        if (it->Mask.compare(mask, Qt::CaseInsensitive) == 0) {
            Items.erase(it);
            FoldedValid = false;
            return true;
        }
    return false;
}

bool CIgnoreList::Ignores(const QString& source, unsigned type, CaseMapping mapping) const
{
    if (Items.empty() || source.isEmpty())
        return false;
    // A bare nick is matched as "nick!*@*" would see it: user and host unknown.
    const QString full = source.contains(QLatin1Char('!')) || source.contains(QLatin1Char('@'))
        ? source
        : source + QStringLiteral("!@");
    // FoldedItems runs parallel to Items by index, so adding or removing an entry must invalidate
    // it.
    if (!FoldedValid || FoldedFor != mapping) {
        FoldedItems.clear();
        for (const IgnoreEntry& entry : Items) {
            QString folded = FoldName(entry.Mask, mapping);
            // The text after the last star must end any match, which allows a cheap test first:
            // "*!*@*.example.org" gives ".example.org". Without a star the index is -1 and the
            // tail is the whole mask.
            const qsizetype star = folded.lastIndexOf(QLatin1Char('*'));
            QString tail = folded.mid(star + 1);
            // A '?' in the tail matches anything: no quick test then.
            if (tail.contains(QLatin1Char('?')))
                tail.clear();
            FoldedItems.push_back({std::move(folded), std::move(tail)});
        }
        FoldedFor = mapping;
        FoldedValid = true;
    }
    const QString text = FoldName(full, mapping);
    for (size_t i = 0; i < Items.size(); ++i) {
        if (!(Items[i].Types & type))
            continue;
        // An empty tail, from a mask ending in '*' or with a '?' near its end, rules nothing out
        // and goes to the full match.
        const Folded& folded = FoldedItems[i];
        if (!folded.Tail.isEmpty() && !text.endsWith(folded.Tail))
            continue;
        if (WildcardMatchFolded(folded.Mask, text))
            return true;
    }
    return false;
}

QString CIgnoreList::ToSetting() const
{
    QStringList parts;
    for (const IgnoreEntry& entry : Items)
        parts.append(entry.Mask + QLatin1Char(' ') + TypesText(entry.Types));
    return parts.join(QLatin1Char(','));
}

// Reads what ToSetting writes, such as "bob!*@* msgs+ctcps,eve!*@* all". A part without types
// blocks all of them, one with an unknown type is skipped alone, and a repeated mask takes the
// types of its last mention.
CIgnoreList CIgnoreList::FromSetting(const QString& text)
{
    CIgnoreList list;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        unsigned types = ignore::All;
        if (words.size() >= 2 && !ReadTypes(words.at(1).split(QLatin1Char('+'), Qt::SkipEmptyParts), &types, nullptr))
            continue;
        const QString mask = FullMask(words.at(0));
        if (!mask.isEmpty())
            list.Add(mask, types);
    }
    return list;
}
