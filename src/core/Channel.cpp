/*
 * Keeps a channel's members twice: ByName owns the entries and finds them by folded nick, while
 * Rows holds the sorted display lines, which point at those entries. Adding, removing or
 * re-prefixing a member updates both, and a row must go before the entry it points at. NAMES text
 * is gathered by AddNames and replaces the whole list only at EndOfNames. When a view is attached,
 * row insertions, removals and resets are each enclosed in a Begin and End call on it.
 */
#include "core/Channel.h"

#include "core/Session.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int NickNameLimit = 256;
// PrefixBits is a quint32 with one bit per position in PrefixChars; shifting by 32 or more would
// be undefined.
constexpr int RecordedPrefixBits = 32;
// Larger than any position in the prefix string, so members without a prefix sort last.
constexpr int NoPrefixRank = std::numeric_limits<int>::max();
const QString DefaultPrefixChars = QStringLiteral("@+");

// Character codes after conversion to lower case, unit by unit.
QString LowerUnits(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        d[i] = QChar(QChar::toLower(text[i].unicode()));
    return out;
}

int CompareUnits(QStringView a, QStringView b)
{
    // By UTF-16 unit values, as Qt's case-sensitive compare does (and faster than a loop here).
    const int c = a.compare(b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The order of the column: prefix group, then the lower-cased text.
int CompareGroups(const CChannel::MemberRow& a, const CChannel::MemberRow& b)
{
    // Rank is the position in PrefixChars: under "@+", "@zed" (0) comes before "+bob" (1), and
    // both before "al".
    if (a.Rank != b.Rank)
        return a.Rank < b.Rank ? -1 : 1;
    return CompareUnits(a.Key, b.Key);
}

// Lines that compare equal stand in their order of arrival.
int CompareRows(const CChannel::MemberRow& a, const CChannel::MemberRow& b)
{
    if (const int c = CompareGroups(a, b))
        return c;
    // Serial makes the order total, so even an unstable sort keeps equal names in order of
    // arrival.
    return a.Serial == b.Serial ? 0 : (a.Serial < b.Serial ? -1 : 1);
}

// Names of a NAMES text, as the cuts at every space and trimming give them.
int CountNames(QStringView text)
{
    // Must agree with the split, trim and skip in EndOfNames, or NamesCount would drift from the
    // entries made. "a  b " gives 2: the empty pieces don't count.
    int count = 0;
    bool seen = false; // the piece so far holds more than white space
    for (QChar c : text) {
        if (c == QLatin1Char(' ')) {
            count += seen ? 1 : 0;
            seen = false;
        } else if (!c.isSpace()) {
            seen = true;
        }
    }
    return count + (seen ? 1 : 0);
}
} // namespace

// ByName is built from CaseMap, so the class has to declare CaseMap first; the order written here
// doesn't decide it.
CChannel::CChannel(CSession* session, const QString& name)
    : CConversation(session, KindChannel, name)
    , CaseMap(session ? session->CaseMap : CaseMapping::Rfc1459)
    , ByName(CaseMap)
{
}

CChannel::~CChannel()
{
    // Told here because the rows and entries still exist: members are destroyed only after this
    // body has run.
    if (MemberView)
        MemberView->StateGone();
}

QString CChannel::PrefixChars() const
{
    return Session ? Session->PrefixChars : DefaultPrefixChars;
}

QString CChannel::MemberLine(const NickEntry& entry) const
{
    const QString prefixes = PrefixChars();
    QString line;
    // Characters come out in PrefixChars order, whatever order they arrived in: under "@+", bits 3
    // with the name "bob" give "@+bob".
    for (qsizetype i = 0; i < prefixes.size() && i < RecordedPrefixBits; ++i)
        if (entry.PrefixBits & (quint32(1) << i))
            line += prefixes.at(i);
    return line + entry.Name;
}

// Splits the leading prefix characters from the name: "+@bob" under "@+" gives bits 3 and the name
// "bob", while Line keeps the text as received. It adds no row and checks no limit; both are left
// to the caller.
NickEntry* CChannel::MakeEntry(const QString& text)
{
    auto owned = std::make_unique<NickEntry>();
    NickEntry* entry = owned.get();
    const QString prefixes = PrefixChars();
    qsizetype at = 0;
    for (; at < text.size(); ++at) {
        const qsizetype bit = prefixes.indexOf(text.at(at));
        if (bit < 0)
            break;
        if (bit < RecordedPrefixBits)
            entry->PrefixBits |= quint32(1) << bit;
    }
    entry->Name = text.mid(at, NickNameLimit);
    entry->Line = text;
    entry->Serial = ++Serials;
    // The entry lives on the heap, so the raw pointer survives the move. The list iterator kept in
    // Indexed stays valid until this entry is erased, which lets RemoveNick erase exactly this one
    // among namesakes.
    entry->Indexed = ByName.Add(entry->Name, std::move(owned));
    return entry;
}

// Returns null for empty text or a full list. A nick already present is still added, as a second
// entry and row.
NickEntry* CChannel::AddNick(const QString& text)
{
    if (text.isEmpty())
        return nullptr;
    // A server that never stops sending joins must not grow the list without end.
    if (MemberCount() >= MemberLimit) {
        ReportDropped();
        return nullptr;
    }
    NickEntry* entry = MakeEntry(text);
    InsertRow(MakeRow(entry->Line, entry));
    return entry;
}

void CChannel::RemoveNick(const QString& nick)
{
    NickEntry* entry = FindNickEntry(nick);
    if (!entry)
        return;
    // The row goes first: the search reads entry->Line, and Erase destroys the entry.
    RemoveRow(entry->Line, entry);
    // The next entry of the same name, in the order added, is found from now on.
    ByName.Erase(entry->Indexed);
}

bool CChannel::HasNick(const QString& nick) const
{
    return FindNickEntry(nick) != nullptr;
}

NickEntry* CChannel::FindNickEntry(const QString& nick) const
{
    const std::unique_ptr<NickEntry>* entry = ByName.Find(nick);
    return entry ? entry->get() : nullptr;
}

// In list order, not display order, and including namesakes that a lookup would not reach. The
// pointers are borrowed and die with their entries.
std::vector<NickEntry*> CChannel::Members() const
{
    std::vector<NickEntry*> members;
    members.reserve(size_t(ByName.Size()));
    for (const auto& member : ByName)
        members.push_back(member.Value.get());
    return members;
}

void CChannel::SetPrefixBits(NickEntry* entry, quint32 bits)
{
    if (!entry || entry->PrefixBits == bits)
        return;
    // Must run while Line still has the old prefixes, since that text is the search key. The entry
    // keeps its Serial, so it returns to its place by arrival among equal lines.
    RemoveRow(entry->Line, entry);
    entry->PrefixBits = bits;
    entry->Line = MemberLine(*entry);
    InsertRow(MakeRow(entry->Line, entry));
}

void CChannel::RefreshNickList()
{
    std::vector<MemberRow> rows;
    rows.reserve(size_t(MemberCount()));
    for (auto& member : ByName) {
        NickEntry* entry = member.Value.get();
        entry->Line = MemberLine(*entry);
        rows.push_back(MakeRow(entry->Line, entry));
    }
    SetRows(std::move(rows));
}

void CChannel::AddNames(const QString& names)
{
    if (Dropping)
        return;
    const int count = CountNames(names);
    // The extra 1 is the space appended after the text, which keeps the last name of one reply
    // line apart from the first of the next.
    if (NamesCount + count <= MemberLimit && NamesBuffer.size() + names.size() + 1 <= NamesTextLimit) {
        NamesBuffer += names;
        NamesBuffer += QLatin1Char(' ');
        NamesCount += count;
        return;
    }
    // This reply crosses a bound: keep the names that fit, drop the rest until its end.
    for (const QString& piece : names.split(QLatin1Char(' '))) {
        const QString name = piece.trimmed();
        if (name.isEmpty())
            continue;
        if (NamesCount >= MemberLimit || NamesBuffer.size() + name.size() + 1 > NamesTextLimit)
            break;
        NamesBuffer += name;
        NamesBuffer += QLatin1Char(' ');
        ++NamesCount;
    }
    Dropping = true;
    ReportDropped();
}

void CChannel::DiscardNames()
{
    NamesBuffer.clear();
    NamesBuffer.squeeze();
    NamesCount = 0;
    Dropping = false;
    DropReported = false;
}

void CChannel::ClearMembers()
{
    DiscardNames();
    DeleteAllEntries();
}

void CChannel::EndOfNames()
{
    // The old entries have to go before the new ones are made, or each returning nick would wait
    // behind its old holder in ByName. Pointers to earlier entries are invalid from here, and an
    // empty buffer leaves no members.
    DeleteAllEntries();
    // Plain cuts at every space, not the collapsing tokenizer; empty pieces add nobody.
    const QStringList pieces = NamesBuffer.split(QLatin1Char(' '));
    NamesBuffer.clear();
    NamesBuffer.squeeze();
    NamesCount = 0;
    Dropping = false;
    DropReported = false;
    std::vector<MemberRow> rows;
    rows.reserve(size_t(std::min<qsizetype>(pieces.size(), MemberLimit)));
    ByName.Reserve(std::min<qsizetype>(pieces.size(), MemberLimit));
    for (const QString& piece : pieces) {
        const QString name = piece.trimmed();
        if (name.isEmpty())
            continue;
        if (MemberCount() >= MemberLimit)
            break;
        NickEntry* entry = MakeEntry(name);
        rows.push_back(MakeRow(entry->Line, entry));
    }
    // One sort and one view reset for the whole list, instead of a search and a notification per
    // name.
    SetRows(std::move(rows));
}

void CChannel::ReportDropped()
{
    if (DropReported)
        return;
    // Holds the notice to one line until EndOfNames or DiscardNames clears the flag, however many
    // joins are refused meanwhile.
    DropReported = true;
    if (Session && Session->StatusConv)
        Session->StatusConv->AddLine(QStringLiteral("The member list of ") + Name
                                         + QStringLiteral(" is too long: the rest of it is left out."),
                                     LineKind::Status);
}

void CChannel::SetCaseMapping(CaseMapping mapping)
{
    if (mapping == CaseMap)
        return;
    CaseMap = mapping;
    // Only lookups change. The rows need no new sort, because their keys come from LowerUnits and
    // not from the case mapping.
    ByName.SetMapping(mapping);
}

void CChannel::DeleteAllEntries()
{
    // The lines point at the entries: they go first.
    SetRows({});
    ByName.Clear();
}

// ---- ordered lines

CChannel::MemberRow CChannel::KeyRow(const QString& text) const
{
    MemberRow row;
    row.Text = text;
    // Only the first character counts as the prefix: under "@+", "@+Bob" gets rank 0 and key
    // "+bob". Serial is not set here, so a bare key row is fit for CompareGroups but not for
    // CompareRows.
    const qsizetype rank = text.isEmpty() ? -1 : PrefixChars().indexOf(text.at(0));
    row.Rank = rank < 0 ? NoPrefixRank : int(rank);
    row.Key = LowerUnits(rank < 0 ? QStringView(text) : QStringView(text).mid(1));
    return row;
}

CChannel::MemberRow CChannel::MakeRow(const QString& text, NickEntry* entry)
{
    MemberRow row = KeyRow(text);
    row.Entry = entry;
    row.Serial = entry ? entry->Serial : ++Serials;
    return row;
}

int CChannel::UpperBound(const MemberRow& row) const
{
    // Binary search for the first row that sorts after the given one, or LineCount() if none does;
    // it relies on Rows being sorted.
    int lo = 0;
    int hi = LineCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareRows(LineAt(mid), row) > 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int CChannel::FirstOfGroup(const MemberRow& row) const
{
    // Ignores Serial, so it lands on the first of several equal lines, or where they would stand.
    int lo = 0;
    int hi = LineCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareGroups(LineAt(mid), row) >= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int CChannel::InsertRow(MemberRow row)
{
    const int at = UpperBound(row);
    // Taken before the insertion, which changes LineCount(). The result is -1 for a row put last,
    // otherwise its index.
    const bool atEnd = at == LineCount();
    if (MemberView)
        MemberView->BeginInsertLine(at);
    Rows.Insert(size_t(at), std::make_unique<MemberRow>(std::move(row)));
    if (MemberView)
        MemberView->EndInsertLine();
    return atEnd ? -1 : at;
}

bool CChannel::RemoveRow(const QString& text, NickEntry* entry)
{
    auto removeAt = [this](int i) {
        if (MemberView)
            MemberView->BeginRemoveLine(i);
        Rows.Erase(size_t(i));
        if (MemberView)
            MemberView->EndRemoveLine();
    };
    // Lines that compare equal are equal apart from letter case, and they sit together.
    const MemberRow key = KeyRow(text);
    // Without an entry the first equal line is removed; with one, only the line pointing at it, so
    // a namesake's row is left alone.
    for (int i = FirstOfGroup(key); i < LineCount() && CompareGroups(LineAt(i), key) == 0; ++i) {
        if (!entry || LineAt(i).Entry == entry) {
            removeAt(i);
            return true;
        }
    }
    // A member placed under other prefix characters (a later ISUPPORT) is looked for by itself.
    if (entry)
        for (int i = 0; i < LineCount(); ++i)
            if (LineAt(i).Entry == entry) {
                removeAt(i);
                return true;
            }
    return false;
}

void CChannel::SetRows(std::vector<MemberRow> rows)
{
    std::vector<std::unique_ptr<MemberRow>> sorted;
    sorted.reserve(rows.size());
    for (MemberRow& row : rows)
        sorted.push_back(std::make_unique<MemberRow>(std::move(row)));
    // Inserting one line after another, each after its equals, is a sort with arrival as the tie-break.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return CompareRows(*a, *b) < 0; });
    if (MemberView)
        MemberView->BeginResetLines();
    Rows.Assign(std::move(sorted));
    if (MemberView)
        MemberView->EndResetLines();
}

QStringList CChannel::Lines() const
{
    QStringList out;
    out.reserve(LineCount());
    for (const auto& row : Rows)
        out.append(row->Text);
    return out;
}

void CChannel::MemberChanged(const QString& nick)
{
    // Without a view there is nobody to notify, so even the lookup is skipped.
    NickEntry* entry = MemberView ? FindNickEntry(nick) : nullptr;
    if (!entry)
        return;
    const MemberRow key = KeyRow(entry->Line);
    // "@bob" and "@BOB" share a group, so the entry pointer decides which line is reported.
    for (int i = FirstOfGroup(key); i < LineCount() && CompareGroups(LineAt(i), key) == 0; ++i)
        if (LineAt(i).Entry == entry) {
            MemberView->LineChanged(i);
            return;
        }
}
