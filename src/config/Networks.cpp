/*
 * Translates between the text a network's settings hold and the lists a connection works with:
 * servers, channels, connect commands and certificate pins. The parsers keep no state; each takes
 * the stored text and returns fresh lists, dropping blank entries where it splits servers,
 * channels or commands. The section header, key test and shared list of further networks serve the
 * settings code, which cuts the file into sections with them and fills one record per section.
 */
#include "config/Networks.h"

#include "util/WhiteSpace.h"

const char* const NetworkSectionHeader = "[Kelvo network]";

std::vector<std::shared_ptr<CNetwork>> ExtraNetworks;

// The match is by exact spelling against the row's own key. A key missing from this list is not
// read from a network section: its line there is kept as it stands and sets nothing.
bool IsNetworkSetting(const SettingsRow& row)
{
    static const char* const keys[] = {
        "Server",
        "ServerPort",
        "ServerSecure",
        "Ident",
        "Realname",
        "ServerPass",
        "Nick1",
        "Nick2",
        "Nick3",
        "Nick4",
        "Nick5",
        "Nick6",
        "Nick7",
        "Nick8",
        "Nick9",
        "AutoConnect",
        "Codepage",
        "ServerFingerprints",
        "ClientCertificate",
        "SaslMechanism",
        "SaslUser",
        "SaslPass",
        "SaslRequired",
        "SaslKeyFile",
        "NetworkName",
        "ServerPins",
        "Channels",
        "ConnectCommands",
        "OpenChannels",
        "OpenQueries",
        "Servers",
    };
    const QLatin1String key(row.Key);
    for (const char* k : keys)
        if (key == QLatin1String(k))
            return true;
    return false;
}

QStringList NetworkServers(const CSettings& network)
{
    // Server goes in first even when it is empty, so the result has at least one entry. With
    // Server "a.net" and Servers "A.net, b.net" the list is "a.net", "b.net".
    QStringList servers{network.Server.trimmed()};
    for (const QString& entry : network.Servers.split(QLatin1Char(','))) {
        const QString server = TrimSpace(entry);
        if (!server.isEmpty() && !servers.contains(server, Qt::CaseInsensitive))
            servers.append(server);
    }
    return servers;
}

QString NetworkDisplayName(const CSettings& network)
{
    const QString name = network.NetworkName.trimmed();
    return name.isEmpty() ? network.Server.trimmed() : name;
}

QList<ChannelEntry> ParseChannelList(const QString& text)
{
    QList<ChannelEntry> channels;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString entry = TrimSpace(part);
        if (entry.isEmpty())
            continue;
        // The first space ends the name and the rest is the key: "#a key" gives "#a" and "key".
        const qsizetype space = entry.indexOf(QLatin1Char(' '));
        ChannelEntry channel{space < 0 ? entry : entry.left(space),
                             space < 0 ? QString() : TrimSpace(entry.mid(space + 1))};
        // Names are compared without case and the first entry wins with its key: "#a one, #A two"
        // yields "#a" with "one".
        bool seen = false;
        for (const ChannelEntry& other : channels)
            seen = seen || other.Name.compare(channel.Name, Qt::CaseInsensitive) == 0;
        if (!seen)
            channels.append(channel);
    }
    return channels;
}

QString FormatChannelList(const QList<ChannelEntry>& channels)
{
    QStringList parts;
    for (const ChannelEntry& channel : channels)
        parts.append(channel.Key.isEmpty() ? channel.Name : channel.Name + QLatin1Char(' ') + channel.Key);
    return parts.join(QStringLiteral(", "));
}

QStringList SplitConnectCommands(const QString& text)
{
    QStringList commands;
    qsizetype start = 0;
    // Runs one step past the last character, so the end of the text closes the last command the
    // way a separator does.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        bool cut = i == text.size();
        if (!cut && text[i] == QLatin1Char(';')) {
            // Looks past spaces for the '/': in "/msg x a;b; /join #c" the first ';' is followed
            // by "b" and stays in the message, the second one cuts.
            qsizetype next = i + 1;
            while (next < text.size() && text[next] == QLatin1Char(' '))
                ++next;
            cut = next < text.size() && text[next] == QLatin1Char('/');
        }
        if (!cut)
            continue;
        const QString command = TrimSpace(text.mid(start, i - start));
        if (!command.isEmpty())
            commands.append(command);
        start = i + 1;
    }
    return commands;
}

namespace {
// Both the stored place and the one asked for pass through here, so case and outer spaces cannot
// make a pin miss its server.
QString PinPlace(const QString& where)
{
    return where.trimmed().toLower();
}
} // namespace

QStringList PinsAt(const QString& pins, const QString& where)
{
    QStringList found;
    const QString place = PinPlace(where);
    for (const QString& part : pins.split(QLatin1Char(','))) {
        const qsizetype eq = part.lastIndexOf(QLatin1Char('='));
        if (eq < 0 || PinPlace(part.left(eq)) != place)
            continue;
        found.append(part.mid(eq + 1).trimmed());
    }
    return found;
}

// The new value is built in a copy, so pins is unchanged when the result is false. An earlier
// entry for the same place stays, and PinsAt then returns both.
bool AddPin(QString* pins, const QString& where, const QString& fingerprint)
{
    const QString entry = PinPlace(where) + QLatin1Char('=') + fingerprint;
    QString list = pins->trimmed();
    if (!list.isEmpty())
        list += QLatin1Char(',');
    list += entry;
    if (list.size() > SettingStringLimit)
        return false;
    *pins = list;
    return true;
}
