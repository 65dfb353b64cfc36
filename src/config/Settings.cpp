#include "config/Settings.h"

#include "platform/Codepage.h"
#include "platform/System.h"
#include "util/Tokenizer.h"
#include "util/WhiteSpace.h"

#include <algorithm>
#include <climits>

CSettings Settings;

#define KELVO_FIELD(member) [](CSettings& s) -> void* { return &s.member; }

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
    {"SaslMechanism", String, KELVO_FIELD(SaslMechanism)},
    {"SaslUser", String, KELVO_FIELD(SaslUser)},
    {"SaslPass", String, KELVO_FIELD(SaslPass)},
    {"SaslRequired", Integer, KELVO_FIELD(SaslRequired)},
};

#undef KELVO_FIELD

const CodepageRow CodepageTable[7] = {
    {"acp", cp::Acp}, {"oem", cp::Oem}, {"mac", cp::Mac}, {"sym", cp::Symbol},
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
}

const char* const SaslMechanisms[4] = {"", "PLAIN", "EXTERNAL", "SCRAM-SHA-256"};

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
    auto hexDigit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9') return u - '0';
        if (u >= 'a' && u <= 'f') return u - 'a' + 10;
        if (u >= 'A' && u <= 'F') return u - 'A' + 10;
        return -1;
    };
    if (i + 2 < text.size() && text[i] == QLatin1Char('0')
        && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')) && hexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t n = 0;
    qsizetype digits = 0;
    while (i < text.size() && hexDigit(text[i]) >= 0) {
        if (n <= 0xFFFFFFFFull)
            n = n * 16 + uint64_t(hexDigit(text[i]));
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

// The file's text: code page 0 up to the first zero byte.
bool ReadSettingsText(QString* text)
{
    QByteArray bytes;
    if (!ReadWholeFile(SettingsFilePath(), &bytes))
        return false;
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    *text = DecodeBytes(cp::Acp, bytes);
    return true;
}

// Key and value of a setting line, both trimmed; false for a comment or a line without '='.
bool SplitSettingLine(const QString& line, QString* key, QString* value)
{
    if (!line.contains(QLatin1Char('=')) || line.startsWith(QLatin1Char(';')))
        return false;
    CTokenizer tokens(line);
    *key = TrimSpace(tokens.GetToken(QLatin1Char('='), 0));
    *value = TrimSpace(tokens.GetRest(QLatin1Char('=')));
    return true;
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
    case String:
        *row.StringField(settings) = value.left(SettingStringLimit);
        return true;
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
    case Integer: return QString::number(*row.IntField(settings));
    case String: return *row.StringField(settings);
    case Color: return QString::asprintf("%06X", *row.UintField(settings));
    case CodepageName: return CodepageNameOf(*row.UintField(settings));
    }
    return QString();
}

QString SettingsFilePath()
{
    return JoinPath(ProgramDirectory(), QStringLiteral("Kelvo.ini"));
}

void LoadSettings()
{
    QString text;
    if (!ReadSettingsText(&text))
        return;
    for (const QString& line : CTokenizer(text).Tokens(QLatin1Char('\n'))) {
        QString key, value;
        if (!SplitSettingLine(line, &key, &value))
            continue;
        if (const SettingsRow* row = FindSetting(key))
            StoreSettingValue(*row, Settings, value);
    }
}

void SaveSettings()
{
    const QString path = SettingsFilePath();
    const QString backup = path + QStringLiteral(".bak");
    CopyWholeFile(path, backup, SettingsFileMode);

    // A missing file is written as if it had existed empty, so no change is lost.
    QString text;
    if (!ReadSettingsText(&text))
        text.clear();

    bool seen[SettingsCount] = {};
    QByteArray out;
    auto writeLine = [&out](const QString& line) {
        out += EncodeText(cp::Acp, line + QStringLiteral("\r\n"));
    };

    for (const QString& rawLine : CTokenizer(text).Tokens(QLatin1Char('\n'))) {
        const QString line = TrimTrailingSpace(rawLine);
        QString key, value;
        if (!SplitSettingLine(line, &key, &value)) {
            writeLine(line);
            continue;
        }
        const SettingsRow* row = FindSetting(key);
        if (!row) {
            writeLine(QString());
            continue;
        }
        seen[row - SettingsTable] = true;
        writeLine(key + QStringLiteral(" = ") + FormatSettingValue(*row, Settings));
    }
    for (int r = 0; r < SettingsCount; ++r) {
        if (seen[r])
            continue;
        const QString value = FormatSettingValue(SettingsTable[r], Settings);
        if (value.isEmpty())
            continue;
        writeLine(QLatin1String(SettingsTable[r].Key) + QStringLiteral(" = ") + value);
    }
    WriteWholeFile(path, out, SettingsFileMode);
}
