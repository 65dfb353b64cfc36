/*
 * Packs channels into JOIN batches measured in encoded bytes against limit. Keyed channels are
 * ordered first, because keys match channels by position and a keyless one must not come before
 * them. Each channel then joins the last batch if it fits, or starts a new one.
 */
#include "core/JoinBatches.h"

#include "platform/Codepage.h"

#include <QSet>

QList<JoinBatch> BatchJoins(const QList<ChannelEntry>& channels, uint32_t codepage, int limit)
{
    QList<ChannelEntry> ordered;
    QSet<QString> seen;
    for (int keyed = 1; keyed >= 0; --keyed)
        for (const ChannelEntry& channel : channels) {
            if (channel.Name.isEmpty() || (!channel.Key.isEmpty()) != bool(keyed))
                continue;
            // Names differing only in case count once, and the keyed entry wins because its pass
            // runs first.
            if (seen.contains(channel.Name.toLower()))
                continue;
            seen.insert(channel.Name.toLower());
            ordered.append(channel);
        }
    QList<JoinBatch> batches;
    qsizetype nameBytes = 0, keyBytes = 0;
    for (const ChannelEntry& channel : ordered) {
        const qsizetype name = EncodeText(codepage, channel.Name).size();
        const qsizetype key = channel.Key.isEmpty() ? 0 : EncodeText(codepage, channel.Key).size();
        if (!batches.isEmpty()) {
            const JoinBatch& last = batches.back();
            // "JOIN " names, and " " keys when there are any; each addition brings its comma.
            const qsizetype names = nameBytes + 1 + name;
            const qsizetype keys = key ? (last.Keys.isEmpty() ? 1 + key : keyBytes + 1 + key) : keyBytes;
            // Adding "#b" with key "x" to "#a" with key "k" gives 5 + 5 + 4 = 14, the length of
            // "JOIN #a,#b k,x".
            if (5 + names + keys <= limit) {
                batches.back().Channels.append(channel.Name);
                if (key)
                    batches.back().Keys.append(channel.Key);
                nameBytes = names;
                keyBytes = keys;
                continue;
            }
        }
        // Not checked against limit: a channel too long by itself still gets its own batch.
        batches.append(JoinBatch{{channel.Name}, key ? QStringList{channel.Key} : QStringList()});
        nameBytes = name;
        keyBytes = key ? 1 + key : 0;
    }
    return batches;
}
