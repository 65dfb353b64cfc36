#pragma once
// The seven pages of the options dialog. Each fills its controls from Settings when it is first
// shown and stores them back in ApplyToSettings.
#include "config/ColorButton.h"
#include "ui/OptionsPage.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;

// Control identifiers, per page (the same number means different controls on different pages).
namespace optid {
// Connection
constexpr int Server = 1005, ServerPort = 1006, ServerSecure = 1028, ServerSecureBehaviour = 1029, ServerPass = 1007,
              Ident = 1008, Realname = 1009, ServerFingerprints = 1030, ClientCertificate = 1031, PingTimeout = 1032,
              AutoReconnect = 1033;
// Nicks: Nick1 + i holds the nick of priority i + 1
constexpr int Nick1 = 1027;
// Appearance
constexpr int Timestamps = 1007, ChannelBarHeight = 1009, NicklistWidth = 1008, SortButtons = 1010,
              OffscreenBuffering = 1016;
// Behaviour
constexpr int QuitMessage = 1010, AutoConnect = 1011, RejoinOnConnect = 1012, PassCommandsRaw = 1013,
              StripColorCodes = 1015, CheckForUpdates = 1016, Codepage = 1014;
// Logging
constexpr int Logging = 1015, LogDirectory = 1017, LogTimestamps = 1016;
// Login
constexpr int SaslMechanism = 1030, SaslUser = 1031, SaslPass = 1032, SaslRequired = 1033;
// Fonts
constexpr int ConversationFont = 1018, ConversationFontSize = 1019, ButtonFont = 1020, ButtonFontSize = 1021,
              NicklistFont = 1022, NicklistFontSize = 1023;
// Colors: the colour buttons are ColorButton + i
constexpr int ColorButton = 12345;
// Networks
constexpr int NetworkList = 1040, NetworkAdd = 1041, NetworkEdit = 1042, NetworkRemove = 1043, NetworkConnect = 1044;
} // namespace optid

// The templates of the pages, as the pages build their controls from them.
extern const PageTemplate ConnectionTemplate, NicksTemplate, AppearanceTemplate, BehaviourTemplate, LoggingTemplate,
    FontsTemplate, ColorsTemplate, LoginTemplate;

// A number field's text as stored: signed decimal, 0 when the text is not a number.
int ReadNumberText(const QString& text);

class CConnectionPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CConnectionPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

// The SASL login the server is asked for while registering.
class CLoginPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CLoginPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

class CNicksPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CNicksPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

class CAppearancePage : public COptionsPage {
    Q_OBJECT
public:
    explicit CAppearancePage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

class CBehaviourPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CBehaviourPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

class CLoggingPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CLoggingPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

class CFontsPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CFontsPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

protected:
    void OnInitDialog() override;
};

class CColorsPage : public COptionsPage {
    Q_OBJECT
public:
    static constexpr int ColorCount = 7;

    explicit CColorsPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

    // The colour button of row i (null until the page is created).
    CColorButton* Button(int i) const { return Buttons[size_t(i)]; }
    // The placeholder identifier of row i.
    static int PlaceholderId(int i);

protected:
    void OnInitDialog() override;

private:
    std::array<CColorButton*, ColorCount> Buttons{};
};
