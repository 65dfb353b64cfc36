#include "config/Settings.h"
#include "config/Networks.h"

#include "platform/Codepage.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "util/Tokenizer.h"
#include "util/WhiteSpace.h"

#include <algorithm>
#include <vector>

CSettings Settings;

#define KELVO_FIELD(member) ([](CSettings& s) -> void* { return &s.member; })

const SettingsRow SettingsTable[SettingsCount] = {
    {"Server", String, KELVO_FIELD(Server)},
    {"ServerPort", Integer, KELVO_FIELD(ServerPort)},
    {"ServerSecure", Integer, KELVO_FIELD(ServerSecure)},
    {"Ident", String, KELVO_FIELD(Ident)},
    {"Realname", String, KELVO_FIELD(Realname)},
    {"ServerPass", String, KELVO_FIELD(ServerPass)},
    {"ServerSecureBehaviour", Integer, KELVO_FIELD(ServerSecureBehaviour)},
    {"Nick1", String, KELVO_FIELD(Nick[0])},
    {"Nick2", String, KELVO_FIELD(Nick[1])},
    {"Nick3", String, KELVO_FIELD(Nick[2])},
    {"Nick4", String, KELVO_FIELD(Nick[3])},
    {"Nick5", String, KELVO_FIELD(Nick[4])},
    {"Nick6", String, KELVO_FIELD(Nick[5])},
    {"Nick7", String, KELVO_FIELD(Nick[6])},
    {"Nick8", String, KELVO_FIELD(Nick[7])},
    {"Nick9", String, KELVO_FIELD(Nick[8])},
    {"QuitMessage", String, KELVO_FIELD(QuitMessage)},
    {"AutoConnect", Integer, KELVO_FIELD(AutoConnect)},
    {"RejoinOnConnect", Integer, KELVO_FIELD(RejoinOnConnect)},
    {"NotifyList", String, KELVO_FIELD(NotifyList)},
    {"CheckForUpdates", Integer, KELVO_FIELD(CheckForUpdates)},
    {"Timestamps", Integer, KELVO_FIELD(Timestamps)},
    {"Logging", Integer, KELVO_FIELD(Logging)},
    {"LogDirectory", String, KELVO_FIELD(LogDirectory)},
    {"LogTimestamps", Integer, KELVO_FIELD(LogTimestamps)},
    {"ButtonFont", String, KELVO_FIELD(ButtonFont)},
    {"ConversationFont", String, KELVO_FIELD(ConversationFont)},
    {"NicklistFont", String, KELVO_FIELD(NicklistFont)},
    {"ButtonFontSize", Integer, KELVO_FIELD(ButtonFontSize)},
    {"ConversationFontSize", Integer, KELVO_FIELD(ConversationFontSize)},
    {"NicklistFontSize", Integer, KELVO_FIELD(NicklistFontSize)},
    {"ChannelBarHeight", Integer, KELVO_FIELD(ChannelBarHeight)},
    {"NicklistWidth", Integer, KELVO_FIELD(NicklistWidth)},
    {"SortButtons", Integer, KELVO_FIELD(SortButtons)},
    {"BackgroundColor", Color, KELVO_FIELD(BackgroundColor)},
    {"ForegroundColor", Color, KELVO_FIELD(ForegroundColor)},
    {"ActionColor", Color, KELVO_FIELD(ActionColor)},
    {"JoinColor", Color, KELVO_FIELD(JoinColor)},
    {"ModeColor", Color, KELVO_FIELD(ModeColor)},
    {"PartColor", Color, KELVO_FIELD(PartColor)},
    {"NoticeColor", Color, KELVO_FIELD(NoticeColor)},
    {"PassCommandsRaw", Integer, KELVO_FIELD(PassCommandsRaw)},
    {"StripColorCodes", Integer, KELVO_FIELD(StripColorCodes)},
    {"Codepage", CodepageName, KELVO_FIELD(Codepage)},
    {"OffscreenBuffering", Integer, KELVO_FIELD(OffscreenBuffering)},
    {"ScrollbackLines", Integer, KELVO_FIELD(ScrollbackLines)},
    {"Highlights", String, KELVO_FIELD(Highlights)},
    {"ServerFingerprints", String, KELVO_FIELD(ServerFingerprints)},
    {"ClientCertificate", String, KELVO_FIELD(ClientCertificate)},
    {"PingTimeout", Integer, KELVO_FIELD(PingTimeout)},
    {"AutoReconnect", Integer, KELVO_FIELD(AutoReconnect)},
    {"SaslMechanism", String, KELVO_FIELD(SaslMechanism)},
    {"SaslUser", String, KELVO_FIELD(SaslUser)},
    {"SaslPass", String, KELVO_FIELD(SaslPass)},
    {"SaslRequired", Integer, KELVO_FIELD(SaslRequired)},
    {"SaslKeyFile", String, KELVO_FIELD(SaslKeyFile)},
    {"ConfirmExit", Integer, KELVO_FIELD(ConfirmExit)},
    {"IgnoreList", String, KELVO_FIELD(IgnoreList)},
    {"NetworkName", String, KELVO_FIELD(NetworkName)},
    {"ServerPins", String, KELVO_FIELD(ServerPins)},
    {"Channels", String, KELVO_FIELD(Channels)},
    {"ConnectCommands", String, KELVO_FIELD(ConnectCommands)},
    {"OpenChannels", String, KELVO_FIELD(OpenChannels)},
    {"OpenQueries", String, KELVO_FIELD(OpenQueries)},
    {"RejoinAtStart", Integer, KELVO_FIELD(RejoinAtStart)},
    {"WindowGeometry", String, KELVO_FIELD(WindowGeometry)},
    {"Servers", String, KELVO_FIELD(Servers)},
};

#undef KELVO_FIELD

// A new file connects securely; a file without the keys keeps what it always read.
constexpr int OldDefaultPort = 6667;
constexpr int NewFilePort = 6697;

// The default server: a public network that welcomes new users.
static const char* const DefaultServer = "irc.libera.chat";

CSettings::CSettings()
{
    for (const SettingsRow& row : SettingsTable) {
        if (row.Type == String)
            row.StringField(*this)->clear();
        else if (row.Type == Integer)
            *row.IntField(*this) = 0;
        else
            *row.UintField(*this) = 0;
    }
    ShowUserHost = 0;
    DebugVisible = 0;
    ButtonFont = ConversationFont = NicklistFont = QStringLiteral("Tahoma");
    ButtonFontSize = 12;
    ConversationFontSize = 11;
    NicklistFontSize = 11;
    ChannelBarHeight = 15;
    NicklistWidth = 50;
    BackgroundColor = 0xFFFFFF;
    ForegroundColor = 0;
    Timestamps = 0;
    LogTimestamps = 1;
    Logging = 1;
    ShowUserHost = 1;
    DebugVisible = 0;
    StripColorCodes = 0;
    Codepage = 0;
    OffscreenBuffering = 0;
    Server = QString::fromLatin1(DefaultServer);
    ServerPort = OldDefaultPort;
    LogDirectory = QStringLiteral("logs");
    Nick[0] = QStringLiteral("kelvouser");
    Ident = QStringLiteral("kelvo");
    Realname = QStringLiteral("This person is using Kelvo now, please tolerate.");
    QuitMessage = QStringLiteral("Standard Kelvo quit-message (meh)");
    JoinColor = 0x008000;
    PartColor = 0xFF0000;
    ModeColor = 0x008000;
    ActionColor = 0x800080;
    NoticeColor = 0x800000;
    AutoConnect = 0;
    RejoinOnConnect = 1;
    ScrollbackLines = 20000;
    PingTimeout = 90;
    AutoReconnect = 1;
    ConfirmExit = 1;
    RejoinAtStart = 1;
}

const char* const SaslMechanisms[5] = {"", "PLAIN", "EXTERNAL", "SCRAM-SHA-256", "ECDSA-NIST256P-CHALLENGE"};

bool IsSecretSetting(const SettingsRow& row)
{
    const QLatin1String key(row.Key);
    return key == QLatin1String("ServerPass") || key == QLatin1String("SaslPass");
}

const SettingsRow* FindSetting(const QString& key)
{
    for (const SettingsRow& row : SettingsTable)
        if (key.compare(QLatin1String(row.Key), Qt::CaseInsensitive) == 0)
            return &row;
    return nullptr;
}

namespace {

// A line of the file as bytes: the body, then its line break ("\n", "\r\n" or none at the end).
// Views into the file's bytes, so a file of a million empty lines costs no allocation per line.
struct FileLine {
    QByteArrayView Body, Break;
};

// A UTF-8 byte-order mark, as some editors put before the first line: no part of its key.
constexpr QByteArrayView ByteOrderMark = "\xEF\xBB\xBF";

qsizetype TextStart(const QByteArray& bytes)
{
    return bytes.startsWith(ByteOrderMark) ? ByteOrderMark.size() : 0;
}

// Cut at every LF from the text's start; a file that ends with a line break has no empty line
// after it.
std::vector<FileLine> SplitLines(const QByteArray& bytes)
{
    std::vector<FileLine> lines;
    const QByteArrayView all(bytes);
    qsizetype begin = TextStart(bytes);
    while (begin < all.size()) {
        const qsizetype lf = bytes.indexOf('\n', begin);
        if (lf < 0) {
            lines.push_back({all.sliced(begin), QByteArrayView()});
            break;
        }
        qsizetype bodyEnd = lf;
        if (bodyEnd > begin && all[bodyEnd - 1] == '\r')
            --bodyEnd;
        lines.push_back({all.sliced(begin, bodyEnd - begin), all.sliced(bodyEnd, lf + 1 - bodyEnd)});
        begin = lf + 1;
    }
    return lines;
}

// Key and value of a setting line, both trimmed; the value is everything after the first '='.
// False for a comment, a line without '=' and a line holding a zero byte: those carry no setting.
bool SplitSettingLine(QByteArrayView body, QString* key, QString* value)
{
    if (body.startsWith(';') || !body.contains('=') || body.contains('\0'))
        return false;
    // Each line alone: one line in a legacy code page garbles no other.
    const QString text = DecodeBytes(cp::Acp, body.toByteArray());
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    *key = TrimSpace(text.left(eq));
    *value = TrimSpace(text.mid(eq + 1));
    return true;
}

// A file larger than this is not the program's: never read, never rewritten.
constexpr qint64 SettingsFileLimit = 1024 * 1024;

bool g_settingsRefused = false;

bool SaveFailed(const QString& path, const QString& reason)
{
    ShowMessage(QStringLiteral("Kelvo"),
                QStringLiteral("The settings could not be saved to %1: %2. The file and its backup are unchanged; "
                               "the options are kept in memory only.")
                    .arg(path, reason));
    return false;
}

// The value as the file can hold it: a line break or a zero byte would cut the line.
QString WritableValue(const SettingsRow& row, CSettings& settings)
{
    QString value = FormatSettingValue(row, settings);
    for (QChar& c : value)
        if (c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    return value;
}

// What the file held for each key when this instance last read or wrote it (empty: never). A
// second instance on the same folder may have saved since: a save writes only the keys whose
// value changed here and takes the others from the file, so it never undoes the other's changes.
// The first block's is here, each network section's in its record.
std::vector<QString> g_baseline;
// How many network sections the file had then. With another number the other instance added or
// removed some, and a section may no longer be its record's: those are written as they are.
int g_baselineSections = -1;

std::vector<QString> BaselineOf(CSettings& record)
{
    std::vector<QString> values(SettingsCount);
    for (int r = 0; r < SettingsCount; ++r)
        values[r] = FormatSettingValue(SettingsTable[r], record);
    return values;
}

void TakeBaseline(int sections)
{
    g_baseline = BaselineOf(Settings);
    g_baselineSections = sections;
    for (const std::shared_ptr<CNetwork>& network : ExtraNetworks)
        if (network->FileBlock > 0)
            network->Baseline = BaselineOf(network->Values);
}

// A value another instance stored, taken over once the save has gone through.
struct Adopted {
    const SettingsRow* Row;
    CSettings* Record;
    QString Value;
};

bool IsSectionHeader(QByteArrayView body)
{
    return QByteArrayView(body).trimmed().compare(QByteArrayView(NetworkSectionHeader), Qt::CaseInsensitive) == 0;
}

// The file cut into blocks: the lines before the first network section (the first network and
// every other setting), then each section from its header on.
std::vector<std::vector<FileLine>> SplitBlocks(const QByteArray& bytes)
{
    std::vector<std::vector<FileLine>> blocks(1);
    for (const FileLine& line : SplitLines(bytes)) {
        if (IsSectionHeader(line.Body))
            blocks.emplace_back();
        blocks.back().push_back(line);
    }
    return blocks;
}

// The row a line sets in a block, or null: the first block owns every key, a section only the
// network keys (any other line there is kept as it is).
const SettingsRow* RowOfLine(const FileLine& line, bool section, QString* key, QString* value)
{
    if (!SplitSettingLine(line.Body, key, value))
        return nullptr;
    const SettingsRow* row = FindSetting(*key);
    return row && (!section || IsNetworkSetting(*row)) ? row : nullptr;
}

// The keys of a block that another instance changed since our last load or save, and this one
// did not: they keep the file's lines (keep), and their values come into record (adopted).
void KeepOthersChanges(const std::vector<FileLine>& lines, bool section, CSettings& record,
                       const std::vector<QString>& baseline, bool* keep, std::vector<Adopted>* adopted)
{
    if (baseline.empty())
        return;
    QString inFile[SettingsCount];
    bool present[SettingsCount] = {};
    CSettings scratch;
    for (const FileLine& line : lines) {
        QString key, value;
        const SettingsRow* row = RowOfLine(line, section, &key, &value);
        if (row && StoreSettingValue(*row, scratch, value)) {
            inFile[row - SettingsTable] = value;
            present[row - SettingsTable] = true;
        }
    }
    for (int r = 0; r < SettingsCount; ++r)
        if (present[r] && FormatSettingValue(SettingsTable[r], record) == baseline[r]
            && FormatSettingValue(SettingsTable[r], scratch) != baseline[r]) {
            keep[r] = true;
            adopted->push_back({&SettingsTable[r], &record, inFile[r]});
        }
}

void AppendSetting(QByteArray& out, const QString& key, const QString& value, QByteArrayView lineBreak)
{
    if (!out.isEmpty() && !out.endsWith('\n'))
        out.append(lineBreak);
    out += EncodeText(cp::Acp, key + QStringLiteral(" = ") + value);
    out.append(lineBreak);
}

// The keys a new section always states, so it reads the same whatever the defaults become.
bool AlwaysWritten(const SettingsRow& row)
{
    const QLatin1String key(row.Key);
    return key == QLatin1String("NetworkName") || key == QLatin1String("Server") || key == QLatin1String("ServerPort")
        || key == QLatin1String("ServerSecure");
}

// One block rewritten: lines it does not own stay byte for byte; setting lines get the values of
// record; keys the block lacks follow in table order: every non-empty value in the first block,
// in a section only the values that differ from the defaults.
void RewriteBlock(QByteArray& out, const std::vector<FileLine>& lines, bool section, CSettings& record,
                  QByteArrayView& lineBreak, const SettingsRow* only = nullptr, const bool* keep = nullptr)
{
    bool seen[SettingsCount] = {};
    for (const FileLine& line : lines) {
        if (!line.Break.isEmpty())
            lineBreak = line.Break;
        QString key, value;
        const SettingsRow* row = RowOfLine(line, section, &key, &value);
        const bool kept = row && keep && keep[row - SettingsTable];
        if (!row || (only && row != only) || kept) {
            out.append(line.Body);
            out.append(line.Break);
            if (kept)
                seen[row - SettingsTable] = true;
            continue;
        }
        seen[row - SettingsTable] = true;
        out += EncodeText(cp::Acp, key + QStringLiteral(" = ") + WritableValue(*row, record));
        out.append(line.Break);
    }
    static CSettings defaults;
    for (int r = 0; r < SettingsCount; ++r) {
        const SettingsRow& row = SettingsTable[r];
        if (seen[r] || (section && !IsNetworkSetting(row)) || (only && &row != only))
            continue;
        const QString value = WritableValue(row, record);
        if (value.isEmpty())
            continue;
        if (section && !AlwaysWritten(row) && value == WritableValue(row, defaults))
            continue;
        AppendSetting(out, QLatin1String(row.Key), value, lineBreak);
    }
}

// The new file: the first block with Settings, then the section of each further network in
// file order (a removed network's section goes), then the sections of networks added since.
// With only set, that key alone is written in the first block and every other line, the
// sections' too, stays as the file has it.
QByteArray RewriteSettings(const QByteArray& old, std::vector<Adopted>* adopted, const SettingsRow* only = nullptr)
{
    QByteArray out;
    out.reserve(old.size() + 4096);
    QByteArrayView lineBreak = "\r\n";
    out.append(old.left(TextStart(old)));
    const std::vector<std::vector<FileLine>> blocks = SplitBlocks(old);
    bool keep[SettingsCount] = {};
    if (!only)
        KeepOthersChanges(blocks[0], false, Settings, g_baseline, keep, adopted);
    RewriteBlock(out, blocks[0], false, Settings, lineBreak, only, keep);
    if (only) {
        for (size_t b = 1; b < blocks.size(); ++b)
            for (const FileLine& line : blocks[b]) {
                out.append(line.Body);
                out.append(line.Break);
            }
        return out;
    }
    const bool sameSections = g_baselineSections == int(blocks.size()) - 1;
    for (size_t b = 1; b < blocks.size(); ++b)
        for (const std::shared_ptr<CNetwork>& network : ExtraNetworks)
            if (network->FileBlock == int(b)) {
                bool keepHere[SettingsCount] = {};
                if (sameSections)
                    KeepOthersChanges(blocks[b], true, network->Values, network->Baseline, keepHere, adopted);
                RewriteBlock(out, blocks[b], true, network->Values, lineBreak, nullptr, keepHere);
            }
    for (const std::shared_ptr<CNetwork>& network : ExtraNetworks) {
        if (network->FileBlock > 0 && network->FileBlock < int(blocks.size()))
            continue;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out.append(lineBreak);
        out.append(NetworkSectionHeader);
        out.append(lineBreak);
        RewriteBlock(out, {}, true, network->Values, lineBreak);
    }
    return out;
}

// After a save the sections stand in list order.
void NumberSections()
{
    int block = 0;
    for (const std::shared_ptr<CNetwork>& network : ExtraNetworks)
        network->FileBlock = ++block;
}

// The settings file holds the server password: owner only.
constexpr unsigned SettingsFileMode = 0600;

} // namespace

QString SettingsFilePath()
{
    return JoinPath(ProgramDirectory(), QStringLiteral("Kelvo.ini"));
}

void ApplyNewFileDefaults()
{
    Settings.ServerPort = NewFilePort;
    Settings.ServerSecure = 1;
}

bool SettingsSaveAllowed()
{
    return !g_settingsRefused;
}

void LoadSettings()
{
    const QString path = SettingsFilePath();
    QByteArray bytes;
    const ReadResult read = ReadRegularFile(path, SettingsFileLimit, &bytes);
    g_settingsRefused = read.Status == ReadStatus::Refused;
    if (g_settingsRefused)
        AddFileNotice(QStringLiteral("Settings file %1 cannot be used (%2): Kelvo starts with its defaults and "
                                     "keeps option changes in memory only.")
                          .arg(path, read.Reason));
    if (read.Status != ReadStatus::Ok) {
        TakeBaseline(0);
        return;
    }
    // Read again (another server window): each section refills the record it filled before, so
    // the sessions holding one see the file's values.
    std::vector<std::shared_ptr<CNetwork>> previous;
    previous.swap(ExtraNetworks);
    bool holdsPassword = false;
    const std::vector<std::vector<FileLine>> blocks = SplitBlocks(bytes);
    for (size_t b = 0; b < blocks.size(); ++b) {
        CSettings* record = &Settings;
        if (b > 0) {
            std::shared_ptr<CNetwork> network;
            for (std::shared_ptr<CNetwork>& old : previous)
                if (old && old->FileBlock == int(b))
                    network = std::move(old);
            if (!network)
                network = std::make_shared<CNetwork>();
            network->Values = CSettings();
            network->FileBlock = int(b);
            ExtraNetworks.push_back(network);
            record = &network->Values;
        }
        for (const FileLine& line : blocks[b]) {
            QString key, value;
            const SettingsRow* row = RowOfLine(line, b > 0, &key, &value);
            if (!row)
                continue;
            StoreSettingValue(*row, *record, value);
            if (IsSecretSetting(*row) && !value.isEmpty())
                holdsPassword = true;
        }
    }
    // Networks added and not saved yet stay.
    for (std::shared_ptr<CNetwork>& old : previous)
        if (old && old->FileBlock < 0)
            ExtraNetworks.push_back(std::move(old));
    if (holdsPassword && (read.Mode & 0044) != 0)
        AddFileNotice(QStringLiteral("Settings file %1 holds a password and other users can read it; "
                                     "saving the options makes it readable by you alone.")
                          .arg(path));
    TakeBaseline(int(blocks.size()) - 1);
}

bool SaveSettings()
{
    return SaveSettingsRow(nullptr);
}

bool SaveSetting(const QString& key)
{
    const SettingsRow* row = FindSetting(key);
    return row && SaveSettingsRow(row);
}

bool SaveSettingsRow(const SettingsRow* only)
{
    // A file that exists but could not be read is never overwritten.
    if (g_settingsRefused)
        return false;
    const QString path = SettingsFilePath();
    QByteArray old;
    const ReadResult read = ReadRegularFile(path, SettingsFileLimit, &old);
    if (read.Status == ReadStatus::Refused)
        return SaveFailed(path, read.Reason);
    std::vector<Adopted> adopted;
    const QByteArray out = RewriteSettings(old, &adopted, only);
    if (out.size() > SettingsFileLimit)
        return SaveFailed(path, QStringLiteral("the file would be larger than 1 MiB"));

    // Both new files are written out in full before either replaces anything.
    CAtomicFile settings, backup;
    if (!settings.Prepare(path, out, SettingsFileMode, CAtomicFile::FollowLinks))
        return SaveFailed(settings.TargetPath(), settings.Error());
    if (read.Status == ReadStatus::Ok) {
        const QString backupPath = path + QStringLiteral(".bak");
        // A link here is replaced, never written through.
        if (!backup.Prepare(backupPath, old, SettingsFileMode, CAtomicFile::ReplaceLinks) || !backup.Commit())
            return SaveFailed(backupPath, backup.Error());
    }
    if (!settings.Commit())
        return SaveFailed(settings.TargetPath(), settings.Error());
    // Memory and file agree again: what the other instance stored holds here too. A save of
    // one key leaves the others' changes in memory still to be saved, and the sections as they were.
    for (const Adopted& a : adopted)
        StoreSettingValue(*a.Row, *a.Record, a.Value);
    if (only) {
        if (!g_baseline.empty())
            g_baseline[only - SettingsTable] = FormatSettingValue(*only, Settings);
    } else {
        NumberSections();
        TakeBaseline(int(ExtraNetworks.size()));
    }
    return true;
}
