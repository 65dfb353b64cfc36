#pragma once
// The members of one channel as state: entries with their prefixes, the lines of the member
// column in order, the NAMES reply being collected and the index by folded nick. No widget:
// the channel's window shows these lines through a view that is told of each change.
#include "config/Settings.h"
#include "core/CaseMapping.h"
#include "core/CaseMappedMap.h"
#include "core/Conversation.h"
#include "util/PointerList.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class CSession;

// One member of a channel.
struct NickEntry {
    QString Name;           // without prefix characters, at most 256 characters
    quint32 PrefixBits = 0; // bit i: the member holds the i-th character of PrefixChars
    QString Line;           // the text its line in the member column shows
    quint64 Serial = 0;     // order of arrival; equal lines stand in this order
    // Its place in the channel's members, which own it.
    CCaseMappedMap<std::unique_ptr<NickEntry>>::List::iterator Indexed;
};

// Told around every change of the ordered lines, so a view can follow row by row.
class IMemberView {
public:
    virtual ~IMemberView() = default;
    virtual void BeginInsertLine(int at) = 0;
    virtual void EndInsertLine() = 0;
    virtual void BeginRemoveLine(int at) = 0;
    virtual void EndRemoveLine() = 0;
    virtual void BeginResetLines() = 0;
    virtual void EndResetLines() = 0;
    // The state is being destroyed; the view must not use it any more.
    virtual void StateGone() = 0;
    // What the line at draws besides its text (the member's away state, account) changed.
    virtual void LineChanged(int /*at*/) {}
};

class CChannel : public CConversation {
public:
    // One line of the member column with the sort key it was placed by.
    struct MemberRow {
        QString Text;
        QString Key;                // lower-cased text, without its first character when that is a prefix
        int Rank = 0;               // index of the prefix character; members without one rank last
        quint64 Serial = 0;         // order of arrival among equal lines
        NickEntry* Entry = nullptr; // null for a line inserted on its own
    };

    // A NAMES reply past either bound drops the rest of its names.
    static constexpr int MemberLimit = 100000;
    static constexpr qsizetype NamesTextLimit = 16 * 1024 * 1024;

    // The session gives the prefix characters, the case mapping and Status; may be null.
    CChannel(CSession* session, const QString& name);
    ~CChannel() override;

    // Adds a member from a text that may begin with prefix characters ("@bob"); the line shown
    // is the text itself. Returns the new entry, or null for an empty text or a full channel.
    NickEntry* AddNick(const QString& text);
    void RemoveNick(const QString& nick);
    bool HasNick(const QString& nick) const;
    // The first member (in the order they were added) whose name matches under the case mapping.
    NickEntry* FindNickEntry(const QString& nick) const;
    // Gives a member new prefixes and moves only its line.
    void SetPrefixBits(NickEntry* entry, quint32 bits);
    // The member's away state or account changed: its line's view draws it again.
    void MemberChanged(const QString& nick);
    // Rebuilds every line from the entries (after the prefix characters changed).
    void RefreshNickList();
    // Collects a NAMES reply until its end.
    void AddNames(const QString& names);
    // Replaces the members by the names collected.
    void EndOfNames();
    // Forgets a reply cut short (the connection was lost inside it).
    void DiscardNames();
    // Every member goes (the connection ended; a rejoin lists them again).
    void ClearMembers();
    // Lookups follow the new mapping from now on.
    void SetCaseMapping(CaseMapping mapping);
    CaseMapping Mapping() const { return CaseMap; }

    // Prefix characters, then the name.
    QString MemberLine(const NickEntry& entry) const;
    QString PrefixChars() const;

    int LineCount() const { return int(Rows.size()); }
    const MemberRow& LineAt(int i) const { return Rows[size_t(i)]; }
    QStringList Lines() const;

    // One view at a time; null detaches.
    void SetMemberView(IMemberView* view) { MemberView = view; }

    int MemberCount() const { return ByName.Size(); }
    // In the order they were added.
    std::vector<NickEntry*> Members() const;
    QString NamesBuffer;

private:
    NickEntry* MakeEntry(const QString& text);
    void DeleteAllEntries();
    // Says once in Status that names were left out.
    void ReportDropped();

    MemberRow KeyRow(const QString& text) const;
    MemberRow MakeRow(const QString& text, NickEntry* entry);
    int UpperBound(const MemberRow& row) const;
    int FirstOfGroup(const MemberRow& row) const;
    int InsertRow(MemberRow row);
    bool RemoveRow(const QString& text, NickEntry* entry);
    void SetRows(std::vector<MemberRow> rows);

    CaseMapping CaseMap = CaseMapping::Rfc1459;
    // The members in the order added, by name, so lookups and removals do not walk them. A name
    // listed twice (a server may) is found as its first entry until that one goes.
    CCaseMappedMap<std::unique_ptr<NickEntry>> ByName;
    // Lines owned by plain pointers, so a line inserted or removed is one move of the pointers
    // after it (a vector of unique_ptr moves them one by one: most of a 10,000-member churn).
    class RowList {
    public:
        RowList() = default;
        RowList(const RowList&) = delete;
        RowList& operator=(const RowList&) = delete;
        ~RowList() { Clear(); }
        size_t size() const { return Items.size(); }
        const MemberRow& operator[](size_t i) const { return *Items[i]; }
        void Insert(size_t at, std::unique_ptr<MemberRow> row)
        {
            Items.insert(Items.begin() + qsizetype(at), row.release());
        }
        void Erase(size_t at)
        {
            delete Items[at];
            Items.erase(Items.begin() + qsizetype(at));
        }
        // Takes the lines, already in order.
        void Assign(std::vector<std::unique_ptr<MemberRow>> rows)
        {
            Clear();
            Items.reserve(rows.size());
            for (auto& row : rows)
                Items.push_back(row.release());
        }
        void Clear()
        {
            for (MemberRow* row : Items)
                delete row;
            Items.clear();
        }
        auto begin() const { return Items.begin(); }
        auto end() const { return Items.end(); }

    private:
        std::vector<MemberRow*> Items;
    };
    RowList Rows;
    IMemberView* MemberView = nullptr;
    quint64 Serials = 0;
    int NamesCount = 0;    // names in NamesBuffer
    bool Dropping = false; // names of this reply are being left out
    bool DropReported = false;
};
