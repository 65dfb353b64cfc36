#pragma once
// The one global settings record, its key table and the settings file "Kelvo.ini".
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

using ColorRef = uint32_t; // 0x00BBGGRR: red in the lowest byte

class CSettings {
public:
    CSettings();
    virtual ~CSettings() = default;

    int ChannelBarHeight, NicklistWidth, ServerSecureBehaviour;
    QString ButtonFont;
    int ButtonFontSize;
    QString ConversationFont;
    int ConversationFontSize;
    QString NicklistFont;
    int NicklistFontSize;
    ColorRef BackgroundColor, ForegroundColor;
    int ShowUserHost, Timestamps, LogTimestamps, Logging, DebugVisible, PassCommandsRaw, StripColorCodes;
    uint32_t Codepage;
    int OffscreenBuffering, SortButtons, CheckForUpdates;
    QString Server;
    int ServerPort;
    QString ServerPass;
    int ServerSecure;
    QString LogDirectory;
    std::array<QString, 9> Nick; // Nick1 .. Nick9
    QString Ident, Realname, QuitMessage, NotifyList;
    ColorRef JoinColor, PartColor, ModeColor, ActionColor, NoticeColor;
    int AutoConnect, RejoinOnConnect;
    int ScrollbackLines;        // lines a conversation window keeps; the oldest go first
    QString Highlights;         // comma-separated words that count as mentions, besides the own nick
    QString ServerFingerprints; // SHA-256 fingerprints trusted for Server, comma separated
    QString ClientCertificate;  // PEM file with certificate and key, relative to the program directory
    int PingTimeout;            // seconds without any answer to the keep-alive; 0 never gives up
    int AutoReconnect;
    // The SASL login (mechanism empty for none).
    QString SaslMechanism, SaslUser, SaslPass;
    int SaslRequired;
    QString SaslKeyFile; // PEM EC private key for ECDSA-NIST256P-CHALLENGE, relative to the program directory
    int ConfirmExit;     // Exit asks while servers are connected; its "Don't ask again" clears it
    // Ignored senders: "mask types" entries, comma separated (core/IgnoreList.h).
    QString IgnoreList;
    // A network's name, its pinned certificates by server ("host:port=HEX", comma separated),
    // the channels it joins ("#a key, #b") and the commands it runs after the welcome.
    QString NetworkName, ServerPins, Channels, ConnectCommands;
    QString Servers; // further servers of the network ("host[:port], ..."), tried in turn after Server
    // What was open when the program last closed: joined again at the next start.
    QString OpenChannels, OpenQueries;
    int RejoinAtStart;
    QString WindowGeometry; // "x,y,width,height" of the main window; empty: a first start
};

extern CSettings Settings;

enum SettingType { Integer = 0, String = 1, Color = 2, CodepageName = 3 };

struct SettingsRow {
    const char* Key;
    SettingType Type;
    void* (*Field)(CSettings&);

    int* IntField(CSettings& s) const { return static_cast<int*>(Field(s)); }
    QString* StringField(CSettings& s) const { return static_cast<QString*>(Field(s)); }
    uint32_t* UintField(CSettings& s) const { return static_cast<uint32_t*>(Field(s)); }
};

constexpr int SettingsCount = 67;
extern const SettingsRow SettingsTable[SettingsCount];

struct CodepageRow {
    const char* Name; // null in the closing row
    uint32_t Number;
};
extern const CodepageRow CodepageTable[7];

constexpr int SettingStringLimit = 1023;

// Passwords: never shown, logged or echoed.
bool IsSecretSetting(const SettingsRow& row);
// The SASL mechanisms the options offer; the empty one means no login.
extern const char* const SaslMechanisms[5];

// Finds a row by key, case-insensitively; null when none matches.
const SettingsRow* FindSetting(const QString& key);
// The code page number of a name ("utf8", "UTF8"), or -1 when the table lacks it.
int64_t CodepageByName(const QString& name);
// The table's name of a code page number, or the empty text.
QString CodepageNameOf(uint32_t number);

// Stores a value text into a field by the field's type, as the settings reader does.
// False when the value cannot be read (the field keeps its value).
bool StoreSettingValue(const SettingsRow& row, CSettings& settings, const QString& value);
// The field's value as the settings writer formats it.
QString FormatSettingValue(const SettingsRow& row, CSettings& settings);

QString SettingsFilePath();
// Reads Kelvo.ini. A file that exists but cannot be used (unreadable, not a regular file, over
// 1 MiB) is left alone, and saving stays off until a load finds it usable again.
void LoadSettings();
// Rewrites Kelvo.ini through a temporary file and renames it in place, after keeping the old file
// as Kelvo.ini.bak. A failure leaves both files as they were and says so in a message box.
bool SaveSettings();
// The same for one key: its line gets the current value (or is appended), every other line of
// the file stays as it is, so a /set made for the session is not written with it.
bool SaveSetting(const QString& key);
bool SaveSettingsRow(const SettingsRow* only);
// A first start without a settings file: a secure connection (port 6697) unless the user says
// otherwise. A file that lacks the keys still reads them as it always did (6667, plain).
void ApplyNewFileDefaults();
// False while the last load refused the file: option changes then stay in memory.
bool SettingsSaveAllowed();

// Problems with the files the program reads, each said once per run; the server window shows
// them in Status.
void AddFileNotice(const QString& text);
QStringList TakeFileNotices();
