#pragma once
// Channels joined together: as few "JOIN #a,#b keyA,keyB" lines as fit the line limit, the
// channels with keys first (a key belongs to the channel at its place in the list).
#include "config/Networks.h"

#include <QList>
#include <QStringList>
#include <cstdint>

struct JoinBatch {
    QStringList Channels, Keys;
};

// Each batch's line ("JOIN " channels [" " keys]) is at most limit bytes in the code page.
// A channel that alone is too long still gets a line of its own (the fit refuses it, and
// says so). Names are kept as given; a repeated name (compared without case) goes once.
QList<JoinBatch> BatchJoins(const QList<ChannelEntry>& channels, uint32_t codepage, int limit = 510);
