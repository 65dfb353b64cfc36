#include "config/Settings.h"

#include "platform/Codepage.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "util/HexDigit.h"
#include "util/Tokenizer.h"
#include "util/WhiteSpace.h"

#include <QSet>
#include <algorithm>
#include <climits>
#include <mutex>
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
};

#undef KELVO_FIELD

const CodepageRow CodepageTable[7] = {
    {"acp", cp::Acp},   {"oem", cp::Oem},   {"mac", cp::Mac}, {"sym", cp::Symbol},
    {"utf7", cp::Utf7}, {"utf8", cp::Utf8}, {nullptr, 0},
};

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
    ServerPort = 6667;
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

int64_t CodepageByName(const QString& name)
{
    const QString lower = name.toLower();
    for (const CodepageRow* row = CodepageTable; row->Name; ++row)
        if (lower == QLatin1String(row->Name))
            return row->Number;
    return -1;
}

QString CodepageNameOf(uint32_t number)
{
    for (const CodepageRow* row = CodepageTable; row->Name; ++row)
        if (row->Number == number)
            return QString::fromLatin1(row->Name);
    return QString();
}

namespace {

// scanf "%d": leading white space, an optional sign, then digits.
bool ScanDecimal(const QString& text, int* value)
{
    qsizetype i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int64_t n = 0;
    qsizetype digits = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        // Overflow saturates rather than wrapping into nonsense.
        if (n < (int64_t(1) << 33))
            n = n * 10 + (text[i].unicode() - '0');
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    if (negative)
        n = -n;
    n = std::clamp<int64_t>(n, INT32_MIN, INT32_MAX);
    *value = int(n);
    return true;
}

// scanf "%X": leading white space, an optional sign and "0x", then hexadecimal digits.
bool ScanHex(const QString& text, uint32_t* value)
{
    qsizetype i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i + 2 < text.size() && text[i] == QLatin1Char('0')
        && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')) && HexDigitValue(text[i + 2]) >= 0)
        i += 2;
    uint64_t n = 0;
    qsizetype digits = 0;
    while (i < text.size() && HexDigitValue(text[i]) >= 0) {
        if (n <= 0xFFFFFFFFull)
            n = n * 16 + uint64_t(HexDigitValue(text[i]));
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    if (n > 0xFFFFFFFFull)
        n = 0xFFFFFFFFull;
    uint32_t result = uint32_t(n);
    *value = negative ? uint32_t(0u - result) : result;
    return true;
}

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
std::mutex g_noticeLock;
QStringList g_notices;
QSet<QString> g_noticesGiven;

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

// What the file held for each key when this instance last read or wrote it. A second instance
// on the same folder may have saved since: a save writes only the keys whose value changed here
// and takes the others from the file, so it never undoes the other's changes.
bool g_haveBaseline = false;
QString g_baseline[SettingsCount];

void TakeBaseline()
{
    for (int r = 0; r < SettingsCount; ++r)
        g_baseline[r] = FormatSettingValue(SettingsTable[r], Settings);
    g_haveBaseline = true;
}

bool ChangedHere(int r)
{
    return !g_haveBaseline || FormatSettingValue(SettingsTable[r], Settings) != g_baseline[r];
}

// A value another instance stored, taken over once the save has gone through.
struct Adopted {
    const SettingsRow* Row;
    QString Value;
};

// The new file: lines the table does not own stay byte for byte, and so do the lines of a key
// that another instance changed and this one did not (its value goes into adopted); the other
// setting lines get the current values; keys the file lacks follow in table order. With only
// set, that key alone is written and every other line stays as the file has it.
QByteArray RewriteSettings(const QByteArray& old, std::vector<Adopted>* adopted, const SettingsRow* only = nullptr)
{
    const std::vector<FileLine> lines = SplitLines(old);
    // Each key's value as the file holds it now (its last line counts, as in a load).
    QString inFile[SettingsCount];
    bool keep[SettingsCount] = {};
    {
        CSettings scratch;
        for (const FileLine& line : lines) {
            QString key, value;
            const SettingsRow* row = SplitSettingLine(line.Body, &key, &value) ? FindSetting(key) : nullptr;
            if (row && StoreSettingValue(*row, scratch, value)) {
                const int r = int(row - SettingsTable);
                inFile[r] = value;
                keep[r] = true;
            }
        }
        for (int r = 0; r < SettingsCount; ++r) {
            if (only) {
                keep[r] = &SettingsTable[r] != only;
                continue;
            }
            const bool theirs = keep[r] && g_haveBaseline && !ChangedHere(r)
                && FormatSettingValue(SettingsTable[r], scratch) != g_baseline[r];
            if (theirs)
                adopted->push_back({&SettingsTable[r], inFile[r]});
            else
                keep[r] = false; // from here: true only for the keys kept as the file has them
        }
    }
    bool seen[SettingsCount] = {};
    QByteArray out;
    out.reserve(old.size() + 4096);
    QByteArrayView lineBreak = "\r\n";
    out.append(old.left(TextStart(old)));
    for (const FileLine& line : lines) {
        if (!line.Break.isEmpty())
            lineBreak = line.Break;
        QString key, value;
        const SettingsRow* row = SplitSettingLine(line.Body, &key, &value) ? FindSetting(key) : nullptr;
        const int r = row ? int(row - SettingsTable) : -1;
        if (!row || keep[r]) {
            out.append(line.Body);
            out.append(line.Break);
            if (row)
                seen[r] = true;
            continue;
        }
        seen[r] = true;
        out += EncodeText(cp::Acp, key + QStringLiteral(" = ") + WritableValue(*row, Settings));
        out.append(line.Break);
    }
    for (int r = 0; r < SettingsCount; ++r) {
        if (seen[r] || (only && &SettingsTable[r] != only))
            continue;
        const QString value = WritableValue(SettingsTable[r], Settings);
        if (value.isEmpty())
            continue;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out.append(lineBreak);
        out += EncodeText(cp::Acp, QLatin1String(SettingsTable[r].Key) + QStringLiteral(" = ") + value);
        out.append(lineBreak);
    }
    return out;
}

// The settings file holds the server password: owner only.
constexpr unsigned SettingsFileMode = 0600;

} // namespace

bool StoreSettingValue(const SettingsRow& row, CSettings& settings, const QString& value)
{
    switch (row.Type) {
    case Integer: {
        int n = 0;
        if (!ScanDecimal(value, &n))
            return false;
        *row.IntField(settings) = n;
        return true;
    }
    case String: {
        QString text = value.left(SettingStringLimit);
        // A cut through a surrogate pair would leave half a character, which no file can hold.
        if (value.size() > SettingStringLimit && text.back().isHighSurrogate())
            text.chop(1);
        *row.StringField(settings) = text;
        return true;
    }
    case Color: {
        uint32_t n = 0;
        if (!ScanHex(value, &n))
            return false;
        *row.UintField(settings) = n;
        return true;
    }
    case CodepageName: {
        const int64_t number = CodepageByName(value);
        if (number < 0)
            return false;
        *row.UintField(settings) = uint32_t(number);
        return true;
    }
    }
    return false;
}

QString FormatSettingValue(const SettingsRow& row, CSettings& settings)
{
    switch (row.Type) {
    case Integer:
        return QString::number(*row.IntField(settings));
    case String:
        return *row.StringField(settings);
    case Color:
        return QString::asprintf("%06X", *row.UintField(settings));
    case CodepageName:
        return CodepageNameOf(*row.UintField(settings));
    }
    return QString();
}

QString SettingsFilePath()
{
    return JoinPath(ProgramDirectory(), QStringLiteral("Kelvo.ini"));
}

void AddFileNotice(const QString& text)
{
    std::lock_guard lock(g_noticeLock);
    if (g_noticesGiven.contains(text))
        return;
    g_noticesGiven.insert(text);
    g_notices.append(text);
}

QStringList TakeFileNotices()
{
    std::lock_guard lock(g_noticeLock);
    QStringList notices;
    notices.swap(g_notices);
    return notices;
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
        TakeBaseline();
        return;
    }
    bool holdsPassword = false;
    for (const FileLine& line : SplitLines(bytes)) {
        QString key, value;
        if (!SplitSettingLine(line.Body, &key, &value))
            continue;
        const SettingsRow* row = FindSetting(key);
        if (!row)
            continue;
        StoreSettingValue(*row, Settings, value);
        if (IsSecretSetting(*row) && !value.isEmpty())
            holdsPassword = true;
    }
    if (holdsPassword && (read.Mode & 0044) != 0)
        AddFileNotice(QStringLiteral("Settings file %1 holds a password and other users can read it; "
                                     "saving the options makes it readable by you alone.")
                          .arg(path));
    TakeBaseline();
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
    // one key leaves the others' changes in memory still to be saved.
    for (const Adopted& a : adopted)
        StoreSettingValue(*a.Row, Settings, a.Value);
    if (only)
        g_baseline[only - SettingsTable] = FormatSettingValue(*only, Settings);
    else
        TakeBaseline();
    return true;
}
