#pragma once
// The networks the user keeps. The first is the connection keys of Settings itself (the keys
// Kelvo.ini has always had, at the top of the file); each further one is a "[Kelvo network]"
// section after them holding the same keys, in a settings record of its own.
#include "config/Settings.h"

#include <QList>
#include <memory>
#include <vector>

// The header line of a further network's section.
extern const char* const NetworkSectionHeader;

// The keys a network section holds: where and as whom to connect, and what to do there.
bool IsNetworkSetting(const SettingsRow& row);

struct CNetwork {
    CSettings Values;   // only the network keys mean anything here
    int FileBlock = -1; // the section of the file it was read from (0 the first); -1 when new
    // The section's values when this instance last read or wrote it (empty before): a save keeps
    // what another instance changed there since.
    std::vector<QString> Baseline;
};

// Every network after the first, in file order. Shared: a session keeps the record it was
// started with even when the options remove it from the list.
extern std::vector<std::shared_ptr<CNetwork>> ExtraNetworks;

// A network's own values: null is the first network, Settings.
inline CSettings& ValuesOf(CNetwork* network)
{
    return network ? network->Values : Settings;
}

// Server, then each entry of Servers: the servers a connect tries in turn.
QStringList NetworkServers(const CSettings& network);

// The name a network shows: NetworkName, else its server.
QString NetworkDisplayName(const CSettings& network);

// A channel to join, with its key (may be empty).
struct ChannelEntry {
    QString Name, Key;
    bool operator==(const ChannelEntry&) const = default;
};
// "#a key, #b, #c other": entries separated by commas, a key after a space.
QList<ChannelEntry> ParseChannelList(const QString& text);
QString FormatChannelList(const QList<ChannelEntry>& channels);

// The commands of ConnectCommands: "/msg NickServ identify x; /join #a" is two. A ';' starts
// the next command only where a '/' follows it, so a message may hold one.
QStringList SplitConnectCommands(const QString& text);

// Pins: "host:port=HEX,host:port=HEX" with the host in lower case and the fingerprint as 64
// upper-case hex digits. where is "host:port" as the connection names it.
QStringList PinsAt(const QString& pins, const QString& where);
// pins with one more entry; false when the value would be longer than a setting holds.
bool AddPin(QString* pins, const QString& where, const QString& fingerprint);
