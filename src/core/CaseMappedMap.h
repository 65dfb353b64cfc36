#pragma once
// Values keyed by nick or channel name under the server's case mapping, in insertion order.
// The one container for every such lookup: a new mapping refolds the index in place.
#include "core/CaseMapping.h"

#include <QHash>
#include <QString>
#include <list>
#include <utility>
#include <vector>

template <typename T>
class CCaseMappedMap {
public:
    struct Entry {
        QString Name; // as first given (or as renamed), not folded
        T Value;
    };
    using List = std::list<Entry>;

    explicit CCaseMappedMap(CaseMapping mapping = CaseMapping::Rfc1459)
        : Map(mapping)
    {
    }

    CaseMapping Mapping() const { return Map; }
    // Refolds every key. Of names that now fold alike the first keeps the key; the others stay
    // in the list (iteration still sees them, Erase removes them) and the next in list order
    // takes the key once its holder is removed or renamed away.
    void SetMapping(CaseMapping mapping)
    {
        if (mapping == Map)
            return;
        Map = mapping;
        Reindex();
    }

    T* Find(QStringView name)
    {
        const auto it = Index.constFind(LookupKey(name));
        return it == Index.constEnd() ? nullptr : &(*it)->Value;
    }
    const T* Find(QStringView name) const { return const_cast<CCaseMappedMap*>(this)->Find(name); }
    bool Contains(QStringView name) const { return Index.contains(LookupKey(name)); }

    // Null when the name is taken already.
    T* Insert(const QString& name, T value)
    {
        const QString key = FoldName(name, Map);
        if (Index.contains(key))
            return nullptr;
        Items.push_back(Entry{name, std::move(value)});
        auto last = std::prev(Items.end());
        Index.insert(key, last);
        return &last->Value;
    }

    // Appends even when the name is taken: the entry then waits behind the holder of its key,
    // as names that fold alike under a new mapping do. For lists that may hold a name twice.
    typename List::iterator Add(const QString& name, T value)
    {
        const QString key = FoldName(name, Map);
        Items.push_back(Entry{name, std::move(value)});
        auto last = std::prev(Items.end());
        if (Index.contains(key))
            Shadows[key].push_back(last);
        else
            Index.insert(key, last);
        return last;
    }

    // The value taken out, or a default one when the name is not here.
    T Take(QStringView name)
    {
        const auto it = Index.constFind(LookupKey(name));
        if (it == Index.constEnd())
            return T();
        const auto item = *it;
        T value = std::move(item->Value);
        Erase(item);
        return value;
    }
    bool Remove(QStringView name)
    {
        if (!Contains(name))
            return false;
        Take(name);
        return true;
    }

    // False when oldName is not here or newName belongs to another entry. A change of case
    // only renames.
    bool Rename(QStringView oldName, const QString& newName)
    {
        const QString oldKey = FoldName(oldName, Map);
        const QString newKey = FoldName(newName, Map);
        const auto it = Index.find(oldKey);
        if (it == Index.end())
            return false;
        if (newKey != oldKey && Index.contains(newKey))
            return false;
        auto item = *it;
        item->Name = newName;
        if (newKey != oldKey) {
            Index.erase(it);
            Index.insert(newKey, item);
            Promote(oldKey);
        }
        return true;
    }

    // The name as stored, or empty.
    QString NameOf(QStringView name) const
    {
        const auto it = Index.constFind(LookupKey(name));
        return it == Index.constEnd() ? QString() : (*it)->Name;
    }

    // Removes the entry at it, whether it holds its key or waits behind another; the entry after.
    typename List::iterator Erase(typename List::iterator it)
    {
        const QString key = FoldName(it->Name, Map);
        const auto held = Index.find(key);
        if (held != Index.end() && *held == it) {
            Index.erase(held);
            Promote(key);
        } else if (const auto waiting = Shadows.find(key); waiting != Shadows.end()) {
            std::erase(*waiting, it);
            if (waiting->empty())
                Shadows.erase(waiting);
        }
        return Items.erase(it);
    }

    // Room in the index for this many names, so a big list fills it without rehashing.
    void Reserve(qsizetype count) { Index.reserve(count); }

    void Clear()
    {
        Index.clear();
        Shadows.clear();
        Items.clear();
    }
    int Size() const { return int(Items.size()); }
    bool IsEmpty() const { return Items.empty(); }

    typename List::iterator begin() { return Items.begin(); }
    typename List::iterator end() { return Items.end(); }
    typename List::const_iterator begin() const { return Items.begin(); }
    typename List::const_iterator end() const { return Items.end(); }

private:
    // The folded name in a buffer kept for lookups: a line looks names up several times, and
    // a new string each time would cost an allocation each.
    const QString& LookupKey(QStringView name) const
    {
        Scratch.resize(name.size());
        QChar* d = Scratch.data();
        for (qsizetype i = 0; i < name.size(); ++i)
            d[i] = QChar(FoldUnit(name[i].unicode(), Map));
        return Scratch;
    }

    void Reindex()
    {
        Index.clear();
        Shadows.clear();
        for (auto it = Items.begin(); it != Items.end(); ++it) {
            const QString key = FoldName(it->Name, Map);
            if (Index.contains(key))
                Shadows[key].push_back(it);
            else
                Index.insert(key, it);
        }
    }

    // The key has just been freed: the first entry waiting for it takes it.
    void Promote(const QString& key)
    {
        const auto waiting = Shadows.find(key);
        if (waiting == Shadows.end())
            return;
        Index.insert(key, waiting->front());
        waiting->erase(waiting->begin());
        if (waiting->empty())
            Shadows.erase(waiting);
    }

    CaseMapping Map;
    List Items;
    QHash<QString, typename List::iterator> Index;
    // Entries whose name folds to a key another entry holds (after a new mapping), in list
    // order: only the removal or rename of the holder touches them, so removals stay cheap.
    QHash<QString, std::vector<typename List::iterator>> Shadows;
    mutable QString Scratch;
};
