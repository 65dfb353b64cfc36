/*
 * Gathers listed channels within bounds on entry count and text; Begin empties the rows and resets
 * the text budget that Add spends.
 */
#include "core/ChannelListing.h"

void CChannelListing::Begin(const QString& mask)
{
    Items.clear();
    Items.shrink_to_fit();
    AskedMask = mask;
    Chars = 0;
    ++Serial;
    Running = true;
    Cut = false;
}

bool CChannelListing::Add(const QString& name, int users, const QString& topic)
{
    const qsizetype chars = name.size() + topic.size();
    if (name.isEmpty() || int(Items.size()) >= EntryLimit || Chars + chars > TextLimit) {
        // An empty name is refused without marking the list cut.
        Cut = Cut || !name.isEmpty();
        return false;
    }
    Chars += chars;
    Items.push_back({name, users, topic});
    return true;
}
