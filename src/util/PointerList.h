#pragma once
#include <algorithm>
#include <vector>

// A list of element pointers in insertion order; identity (the pointer), not content, is what
// IndexOf looks for. An owning list deletes what it removes; a list of references (CPointerRefs)
// only forgets it, for elements that something else owns.
template <typename T, bool Owning = true>
class CPointerList {
public:
    CPointerList() = default;
    CPointerList(const CPointerList&) = delete;
    CPointerList& operator=(const CPointerList&) = delete;
    virtual ~CPointerList() { RemoveAll(); }

    void Add(T* item) { Items.push_back(item); }

    // The index must be valid; on an empty list nothing happens.
    void RemoveAt(int index)
    {
        if (Items.empty())
            return;
        T* item = Items[size_t(index)];
        Items.erase(Items.begin() + index);
        if constexpr (Owning)
            delete item;
    }

    // Takes the element out without deleting it.
    T* TakeAt(int index)
    {
        T* item = Items[size_t(index)];
        Items.erase(Items.begin() + index);
        return item;
    }

    // Takes every element out without deleting any, leaving the list empty.
    std::vector<T*> TakeAll()
    {
        std::vector<T*> items;
        items.swap(Items);
        return items;
    }

    // Removes from the front, as repeated RemoveAt(0) would, without its quadratic cost.
    void RemoveAll()
    {
        const std::vector<T*> items = TakeAll();
        if constexpr (Owning)
            for (T* item : items)
                delete item;
    }

    int GetCount() const { return int(Items.size()); }
    T* GetAt(int index) const { return Items[size_t(index)]; }

    int IndexOf(const T* item) const
    {
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i] == item)
                return int(i);
        return -1;
    }

    // compare(a, b) < 0 when a goes first.
    template <typename Compare>
    void Sort(Compare compare)
    {
        std::sort(Items.begin(), Items.end(), [&](const T* a, const T* b) { return compare(a, b) < 0; });
    }

private:
    std::vector<T*> Items;
};

// Pointers to elements owned elsewhere: removing one only forgets it.
template <typename T>
using CPointerRefs = CPointerList<T, false>;
