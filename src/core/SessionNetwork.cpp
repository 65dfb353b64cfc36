// What a session does for its network by itself: the channels it joins after a welcome, and
// the conversations it keeps for the next start.
#include "core/Session.h"

#include "core/Channel.h"
#include "core/JoinBatches.h"
#include "net/NetSocket.h"

// Carries the session's channels and queries across reconnects and restarts, working from the open
// conversations in Named. Channel keys are copied out of the live network state, so this has to
// run while that state still lists the channels. After a welcome, the open, start and configured
// channels merge into one list, which is sent as JOIN lines cut to fit. For the next start, the
// open names are written into the network's settings.
void CSession::NoteChannelKeys()
{
    RejoinKeys.clear();
    for (const auto& entry : Named)
        if (entry.Value->Kind == KindChannel)
            if (const ChannelState* channel = State.Channel(entry.Value->Name)) {
                const QString key = channel->Modes.Argument(QLatin1Char('k'));
                if (!key.isEmpty())
                    RejoinKeys.insert(entry.Value->Name, key);
            }
}

void CSession::JoinAfterWelcome()
{
    QList<ChannelEntry> joins;
    // Merges by name without regard to case: the first mention fixes the place and spelling, and a
    // later one can only supply a missing key. "#Dev" without a key, then "#dev" with "abc", joins
    // "#Dev" with "abc".
    auto add = [&joins](const ChannelEntry& channel) {
        for (ChannelEntry& known : joins)
            if (known.Name.compare(channel.Name, Qt::CaseInsensitive) == 0) {
                if (known.Key.isEmpty())
                    known.Key = channel.Key;
                return;
            }
        joins.append(channel);
    };
    // A session on a server of its own skips the network's configured channels and their keys.
    const QList<ChannelEntry> configured = OwnServer.isEmpty() ? ParseChannelList(Net().Channels)
                                                               : QList<ChannelEntry>();
    auto configuredKey = [&configured](const QString& name) {
        for (const ChannelEntry& channel : configured)
            if (channel.Name.compare(name, Qt::CaseInsensitive) == 0)
                return channel.Key;
        return QString();
    };
    if (Settings.RejoinOnConnect)
        for (const auto& entry : Named)
            if (entry.Value->Kind == KindChannel) {
                const QString& name = entry.Value->Name;
                const QString key = RejoinKeys.value(name);
                // The key last noted from the channel's modes wins over the configured one, which
                // may be out of date.
                add({name, key.isEmpty() ? configuredKey(name) : key});
            }
    for (const ChannelEntry& channel : StartChannels)
        add(channel);
    // Used for one welcome only; later ones rely on the open and configured channels.
    StartChannels.clear();
    for (const ChannelEntry& channel : configured)
        add(channel);
    // Fitted to the line with the own source's room left, as every line is.
    const int limit = 510 - 1 - OwnSourceLength();
    // A source length of 60 leaves 449; one of 460 would leave 49, so the floor of 64 applies.
    for (const JoinBatch& batch : BatchJoins(joins, Net().Codepage, std::max(limit, 64)))
        Send(irc::Join(batch.Channels, batch.Keys));
}

// True only when the settings were changed, so an unchanged list needs no saving.
bool CSession::RememberOpenConversations()
{
    // With an own server, the lists are kept only if its host matches the network's; the ports are
    // not compared.
    if (!OwnServer.isEmpty()) {
        QString own, configured;
        int unused = 0;
        if (!CNetSocket::SplitServer(OwnServer, &own, &unused)
            || !CNetSocket::SplitServer(Net().Server, &configured, &unused)
            || own.compare(configured, Qt::CaseInsensitive) != 0)
            return false;
    }
    QList<ChannelEntry> channels;
    QStringList queries;
    for (const auto& entry : Named) {
        const QString& name = entry.Value->Name;
        if (entry.Value->Kind == KindChannel) {
            const ChannelState* state = State.Channel(name);
            channels.append({name, state ? state->Modes.Argument(QLatin1Char('k')) : QString()});
        } else if (entry.Value->Kind == KindQuery) {
            queries.append(name);
        }
    }
    CSettings& net = Net();
    QString openChannels = FormatChannelList(channels).left(SettingStringLimit);
    QString openQueries = queries.join(QStringLiteral(", ")).left(SettingStringLimit);
    // Compared after the cut to the limit, as the stored text was cut too; otherwise an overlong
    // list would look changed every time.
    if (net.OpenChannels == openChannels && net.OpenQueries == openQueries)
        return false;
    net.OpenChannels = openChannels;
    net.OpenQueries = openQueries;
    return true;
}
