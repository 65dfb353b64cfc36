/*
 * Lays out pages of the options dialog from static tables and carries values between their
 * controls and the global Settings. A constructor only hands its table to COptionsPage;
 * OnInitDialog runs the base step, then fills the controls, and ApplyToSettings reads the same
 * controls back. The link between table, filling and storing is the optid number, so a new control
 * needs an entry in all three places. Small Show and Store helpers do most of the transfer, while
 * drop-down lists and colour buttons are handled by their pages. Storing changes Settings in
 * memory only; the sheet then saves them and announces the change.
 */
#include "ui/OptionsPages.h"

#include "config/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

using K = ControlKind;

// One control a row reads as the page it lays out.
// clang-format off
const PageTemplate ConnectionTemplate = {"Connection", 134, 180, {
    {-1, K::Label, "Server:", 5, 6, 40, 10},
    {-1, K::Label, "Server port:", 5, 22, 40, 10},
    {-1, K::Label, "Password:", 5, 76, 40, 10},
    {-1, K::Label, "Ident:", 5, 91, 40, 10},
    {-1, K::Label, "Real name:", 5, 106, 40, 10},
    {-1, K::CenteredLabel, "If certificate is unknown:", 5, 45, 105, 10},
    {optid::Server, K::Edit, "", 50, 5, 60, 12},
    {optid::ServerPort, K::DigitsEdit, "", 50, 20, 30, 12},
    {optid::ServerSecure, K::CheckBox, "Secure (SSL) connection", 7, 35, 109, 9},
    {optid::ServerSecureBehaviour, K::DropDownList, "", 5, 55, 110, 120},
    {optid::ServerPass, K::Edit, "", 50, 75, 60, 12},
    {optid::Ident, K::Edit, "", 50, 90, 60, 12},
    {optid::Realname, K::Edit, "", 50, 105, 60, 12},
    {-1, K::Label, "Fingerprints:", 5, 121, 40, 10},
    {-1, K::Label, "Client cert:", 5, 136, 40, 10},
    {-1, K::Label, "Ping timeout:", 5, 151, 40, 10},
    {optid::ServerFingerprints, K::Edit, "", 50, 120, 60, 12},
    {optid::ClientCertificate, K::Edit, "", 50, 135, 60, 12},
    {optid::PingTimeout, K::DigitsEdit, "", 56, 150, 30, 12},
    {optid::AutoReconnect, K::CheckBox, "Reconnect automatically", 7, 166, 109, 9},
}};

// Page size first, then each row as identifier, kind, text, x, y, width and height in dialog
// units. The sheet derives its size hint from the page size, so a row added at the bottom may need
// a larger height: here the last box ends at 52 + 20 = 72, within the 80 given.
const PageTemplate LoginTemplate = {"Login", 134, 80, {
    {-1, K::Label, "SASL login:", 5, 6, 40, 10},
    {-1, K::Label, "Account:", 5, 22, 40, 10},
    {-1, K::Label, "Password:", 5, 37, 40, 10},
    {optid::SaslMechanism, K::DropDownList, "", 50, 5, 65, 80},
    {optid::SaslUser, K::Edit, "", 50, 20, 65, 12},
    {optid::SaslPass, K::Edit, "", 50, 35, 65, 12},
    {optid::SaslRequired, K::WrapCheckBox, "Disconnect when the login fails", 5, 52, 110, 20},
}};

// The nick fields must keep consecutive identifiers, because CNicksPage computes them as Nick1 + i
// in its loops: 1027 for the first up to 1035 for the ninth. Another field here also needs a
// higher loop bound there and room in Settings.Nick.
const PageTemplate NicksTemplate = {"Nicks", 131, 156, {
    {-1, K::Label, "Possible nicks: (top-down priority)", 5, 5, 110, 10},
    {optid::Nick1 + 0, K::Edit, "", 5, 15, 110, 15},
    {optid::Nick1 + 1, K::Edit, "", 5, 30, 110, 15},
    {optid::Nick1 + 2, K::Edit, "", 5, 45, 110, 15},
    {optid::Nick1 + 3, K::Edit, "", 5, 60, 110, 15},
    {optid::Nick1 + 4, K::Edit, "", 5, 75, 110, 15},
    {optid::Nick1 + 5, K::Edit, "", 5, 90, 110, 15},
    {optid::Nick1 + 6, K::Edit, "", 5, 105, 110, 15},
    {optid::Nick1 + 7, K::Edit, "", 5, 120, 110, 15},
    {optid::Nick1 + 8, K::Edit, "", 5, 134, 110, 15},
}};

// Identifiers need to be unique within one page only: 1016 is OffscreenBuffering here and
// CheckForUpdates on the behaviour page. Lookups go through the page object, which keeps the two
// apart.
const PageTemplate AppearanceTemplate = {"Appearance", 130, 167, {
    {-1, K::Label, "Channel bar height:", 5, 22, 65, 10},
    {-1, K::Label, "Nicklist width:", 5, 37, 60, 10},
    {optid::Timestamps, K::CheckBox, "Enable timestamps", 5, 5, 93, 12},
    {optid::ChannelBarHeight, K::DigitsEdit, "", 75, 20, 30, 12},
    {optid::NicklistWidth, K::DigitsEdit, "", 75, 35, 30, 12},
    {optid::SortButtons, K::CheckBox, "Sort buttons", 5, 50, 93, 12},
    {optid::OffscreenBuffering, K::WrapCheckBox, "Offscreen buffering (removes flickering, but looks ugly on VGA!)",
     5, 65, 105, 25},
}};

// The check boxes stack without gaps, each starting where the one above ends: 40 + 20 = 60, then
// 60 + 10 = 70, then 70 + 20 = 90. Changing the height of one means moving the rows below it.
const PageTemplate BehaviourTemplate = {"Behaviour", 126, 130, {
    {-1, K::Label, "Quitmessage:", 5, 6, 45, 10},
    {-1, K::Label, "Codepage:", 5, 97, 45, 10},
    {optid::QuitMessage, K::Edit, "", 55, 5, 55, 12},
    {optid::AutoConnect, K::CheckBox, "Connect automatically", 5, 20, 93, 10},
    {optid::RejoinOnConnect, K::CheckBox, "Rejoin on reconnect", 5, 30, 93, 10},
    {optid::PassCommandsRaw, K::WrapCheckBox, "Pass unknown commands directly to server", 5, 40, 105, 20},
    {optid::StripColorCodes, K::CheckBox, "Strip color codes", 5, 60, 93, 10},
    {optid::CheckForUpdates, K::WrapCheckBox, "Check for new updates on connect", 5, 70, 93, 20},
    {optid::Codepage, K::DropDownList, "", 53, 95, 55, 120},
}};

const PageTemplate LoggingTemplate = {"Logging", 116, 71, {
    {-1, K::Label, "Directory for logs:", 5, 22, 100, 10},
    {optid::Logging, K::CheckBox, "Logging", 5, 5, 93, 12},
    {optid::LogDirectory, K::Edit, "", 5, 30, 95, 12},
    {optid::LogTimestamps, K::CheckBox, "Timestamp logs", 5, 52, 93, 12},
}};

// The size fields are of kind Edit, not DigitsEdit, and their text goes through ReadNumberText:
// "-12" is stored as -12, while "12pt" is not a number and is stored as 0.
const PageTemplate FontsTemplate = {"Fonts", 131, 95, {
    {-1, K::Label, "Conversation font face and size:", 5, 5, 105, 10},
    {-1, K::Label, "Channel bar font face and size:", 5, 30, 105, 10},
    {-1, K::Label, "Nicklist font face and size:", 5, 55, 100, 10},
    {optid::ConversationFont, K::Edit, "", 5, 15, 80, 12},
    {optid::ConversationFontSize, K::Edit, "", 90, 15, 20, 12},
    {optid::ButtonFont, K::Edit, "", 5, 40, 80, 12},
    {optid::ButtonFontSize, K::Edit, "", 90, 40, 20, 12},
    {optid::NicklistFont, K::Edit, "", 5, 65, 80, 12},
    {optid::NicklistFontSize, K::Edit, "", 90, 65, 20, 12},
}};

// The placeholders only mark where the colour buttons go.
const PageTemplate ColorsTemplate = {"Colors", 131, 122, {
    {-1, K::Label, "Background color:", 5, 8, 75, 10},
    {1024, K::PushButton, "Custom1", 85, 5, 30, 15},
    {-1, K::Label, "Foreground color:", 5, 23, 75, 10},
    {1023, K::PushButton, "Custom1", 85, 20, 30, 15},
    {-1, K::Label, "Action color:", 5, 42, 75, 10},
    {1025, K::PushButton, "Custom1", 85, 40, 30, 15},
    {-1, K::Label, "Join color:", 5, 56, 75, 10},
    {1026, K::PushButton, "Custom1", 85, 55, 30, 15},
    {-1, K::Label, "Mode color:", 5, 72, 75, 10},
    {1027, K::PushButton, "Custom1", 85, 70, 30, 15},
    {-1, K::Label, "Part color:", 5, 88, 75, 10},
    {1028, K::PushButton, "Custom1", 85, 85, 30, 15},
    {-1, K::Label, "Notice color:", 5, 105, 75, 10},
    {1029, K::PushButton, "Custom1", 85, 100, 30, 15},
}};
// clang-format on

namespace {

// The three answers to an unknown certificate, in the order of the setting's values.
const char* const SecureBehaviourItems[] = {"Prompt user for action", "Always accept", "Never accept"};

// The colour rows: placeholder and setting, in the order the buttons are made.
struct ColorRow {
    // Matches an identifier in ColorsTemplate; the row's button takes over the position of the
    // control found under it.
    int Placeholder;
    // A pointer to member, so one loop can load and another can store every colour without naming
    // the fields.
    ColorRef CSettings::*Field;
};
// The index in this table is the row number used by Button, PlaceholderId and the button
// identifier ColorButton + i. It is not the order on screen: Notice is row 5 and Part is row 6,
// though Part stands higher on the page. The array size is fixed by ColorCount, so a row added or
// removed must change that constant too, or a row is left with a null member pointer.
const ColorRow ColorRows[CColorsPage::ColorCount] = {
    {1024, &CSettings::BackgroundColor}, {1023, &CSettings::ForegroundColor}, {1025, &CSettings::ActionColor},
    {1026, &CSettings::JoinColor},       {1027, &CSettings::ModeColor},       {1029, &CSettings::NoticeColor},
    {1028, &CSettings::PartColor},
};

// The text goes only to a line edit found under this identifier. If there is none, nothing happens
// and nothing is reported, so a mistyped identifier shows up as a blank field.
void ShowText(const COptionsPage& page, int id, const QString& text)
{
    if (auto* edit = page.Item<QLineEdit>(id))
        edit->setText(text);
}

// Keeps at most SettingStringLimit UTF-16 units of the text; shorter text is stored whole. Without
// a matching line edit the field keeps its old value.
void StoreText(const COptionsPage& page, int id, QString* field)
{
    if (auto* edit = page.Item<QLineEdit>(id))
        *field = edit->text().left(SettingStringLimit);
}

void ShowNumber(const COptionsPage& page, int id, int value)
{
    ShowText(page, id, QString::number(value));
}

// An empty field, or one that holds no valid number, overwrites the setting with 0. Only a missing
// control leaves the setting alone.
void StoreNumber(const COptionsPage& page, int id, int* field)
{
    if (auto* edit = page.Item<QLineEdit>(id))
        *field = ReadNumberText(edit->text());
}

// Any nonzero value shows as checked, and StoreCheck writes back exactly 1 or 0. A setting of 5
// therefore becomes 1 once the page is applied.
void ShowCheck(const COptionsPage& page, int id, int value)
{
    if (auto* box = page.Item<QCheckBox>(id))
        box->setChecked(value != 0);
}

void StoreCheck(const COptionsPage& page, int id, int* field)
{
    if (auto* box = page.Item<QCheckBox>(id))
        *field = box->isChecked() ? 1 : 0;
}

} // namespace

// Accepts the text only as a whole: " 6667 " gives 6667, but "12ab" gives 0. Text beyond the range
// of int, such as "99999999999", also gives 0 and is not clamped.
int ReadNumberText(const QString& text)
{
    bool ok = false;
    // The explicit base 10 rules out prefixes and octal: "010" reads as 10, and "0x10" fails and
    // ends as 0.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// Connection

CConnectionPage::CConnectionPage(QWidget* parent)
    : COptionsPage(ConnectionTemplate, parent)
{
}

// The base call has to stay first, as it does on the other pages. The helpers silently skip a
// control they cannot find, so filling before the controls exist would leave the page blank
// without any error.
void CConnectionPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    ShowText(*this, optid::Server, Settings.Server);
    ShowNumber(*this, optid::ServerPort, Settings.ServerPort);
    ShowCheck(*this, optid::ServerSecure, Settings.ServerSecure);
    // The row number is the stored value, so the items must keep their order: "Prompt user for
    // action" is 0, "Always accept" is 1 and "Never accept" is 2.
    if (auto* list = Item<QComboBox>(optid::ServerSecureBehaviour)) {
        for (const char* item : SecureBehaviourItems)
            list->addItem(QString::fromUtf8(item));
        // A value outside the list selects nothing.
        list->setCurrentIndex(Settings.ServerSecureBehaviour >= 0 && Settings.ServerSecureBehaviour < list->count()
                                  ? Settings.ServerSecureBehaviour
                                  : -1);
    }
    ShowText(*this, optid::ServerPass, Settings.ServerPass);
    // The password is typed, never shown.
    if (auto* pass = Item<QLineEdit>(optid::ServerPass))
        pass->setEchoMode(QLineEdit::Password);
    ShowText(*this, optid::Ident, Settings.Ident);
    ShowText(*this, optid::Realname, Settings.Realname);
    ShowText(*this, optid::ServerFingerprints, Settings.ServerFingerprints);
    ShowText(*this, optid::ClientCertificate, Settings.ClientCertificate);
    ShowNumber(*this, optid::PingTimeout, Settings.PingTimeout);
    ShowCheck(*this, optid::AutoReconnect, Settings.AutoReconnect);
}

// Mirrors OnInitDialog field by field. The sheet calls this only for pages already created, after
// copying the old Settings, so that it can compare or announce the change once all pages are done.
void CConnectionPage::ApplyToSettings()
{
    StoreText(*this, optid::Server, &Settings.Server);
    StoreNumber(*this, optid::ServerPort, &Settings.ServerPort);
    StoreCheck(*this, optid::ServerSecure, &Settings.ServerSecure);
    if (auto* list = Item<QComboBox>(optid::ServerSecureBehaviour))
        Settings.ServerSecureBehaviour = list->currentIndex();
    // In password echo mode a line edit still returns the real characters from text(), so an
    // untouched field writes the same password back and not the mask.
    StoreText(*this, optid::ServerPass, &Settings.ServerPass);
    StoreText(*this, optid::Ident, &Settings.Ident);
    StoreText(*this, optid::Realname, &Settings.Realname);
    StoreText(*this, optid::ServerFingerprints, &Settings.ServerFingerprints);
    StoreText(*this, optid::ClientCertificate, &Settings.ClientCertificate);
    StoreNumber(*this, optid::PingTimeout, &Settings.PingTimeout);
    StoreCheck(*this, optid::AutoReconnect, &Settings.AutoReconnect);
}

// Login

CLoginPage::CLoginPage(QWidget* parent)
    : COptionsPage(LoginTemplate, parent)
{
}

// Each list row carries two strings, the label the user sees and the data that is stored. They
// differ for "None", whose data is a null QString, which is why the setting is matched and stored
// through the data.
void CLoginPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    if (auto* list = Item<QComboBox>(optid::SaslMechanism)) {
        list->addItem(QStringLiteral("None"), QString());
        // Blank entries in SaslMechanisms are left out, since the "None" row already stands for
        // having no mechanism.
        for (const char* name : SaslMechanisms)
            if (*name)
                list->addItem(QString::fromLatin1(name), QString::fromLatin1(name));
        // findData compares exactly, so the setting is put in capitals first: "plain" finds a row
        // whose data is "PLAIN". A setting that matches no row gives -1, and the next line turns
        // that into row 0, "None".
        const int at = list->findData(Settings.SaslMechanism.toUpper());
        list->setCurrentIndex(at < 0 ? 0 : at);
    }
    ShowText(*this, optid::SaslUser, Settings.SaslUser);
    ShowText(*this, optid::SaslPass, Settings.SaslPass);
    if (auto* pass = Item<QLineEdit>(optid::SaslPass))
        pass->setEchoMode(QLineEdit::Password);
    ShowCheck(*this, optid::SaslRequired, Settings.SaslRequired);
}

// Takes the data of the selected row, not its label, so the word "None" never reaches the setting.
void CLoginPage::ApplyToSettings()
{
    if (auto* list = Item<QComboBox>(optid::SaslMechanism))
        Settings.SaslMechanism = list->currentData().toString();
    StoreText(*this, optid::SaslUser, &Settings.SaslUser);
    StoreText(*this, optid::SaslPass, &Settings.SaslPass);
    StoreCheck(*this, optid::SaslRequired, &Settings.SaslRequired);
}

// Nicks

CNicksPage::CNicksPage(QWidget* parent)
    : COptionsPage(NicksTemplate, parent)
{
}

// The index is the priority: Nick[0] goes into the top field and is the first choice. The bound of
// 9 must agree with the rows of NicksTemplate and with ApplyToSettings.
void CNicksPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    for (int i = 0; i < 9; ++i)
        ShowText(*this, optid::Nick1 + i, Settings.Nick[i]);
}

// Positions are kept as they are: a field left blank is stored blank in its own slot, and the
// nicks below it do not move up.
void CNicksPage::ApplyToSettings()
{
    for (int i = 0; i < 9; ++i)
        StoreText(*this, optid::Nick1 + i, &Settings.Nick[i]);
}

// Appearance

CAppearancePage::CAppearancePage(QWidget* parent)
    : COptionsPage(AppearanceTemplate, parent)
{
}

// Width and height are shown as plain decimal text, the form ReadNumberText parses again when the
// page is applied.
void CAppearancePage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    ShowCheck(*this, optid::Timestamps, Settings.Timestamps);
    ShowNumber(*this, optid::ChannelBarHeight, Settings.ChannelBarHeight);
    ShowNumber(*this, optid::NicklistWidth, Settings.NicklistWidth);
    ShowCheck(*this, optid::SortButtons, Settings.SortButtons);
    ShowCheck(*this, optid::OffscreenBuffering, Settings.OffscreenBuffering);
}

// Other windows do not react to these assignments one by one; the sheet tells them after every
// created page has stored its values.
void CAppearancePage::ApplyToSettings()
{
    StoreCheck(*this, optid::Timestamps, &Settings.Timestamps);
    StoreNumber(*this, optid::ChannelBarHeight, &Settings.ChannelBarHeight);
    StoreNumber(*this, optid::NicklistWidth, &Settings.NicklistWidth);
    StoreCheck(*this, optid::SortButtons, &Settings.SortButtons);
    StoreCheck(*this, optid::OffscreenBuffering, &Settings.OffscreenBuffering);
}

// Behaviour

CBehaviourPage::CBehaviourPage(QWidget* parent)
    : COptionsPage(BehaviourTemplate, parent)
{
}

void CBehaviourPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    ShowText(*this, optid::QuitMessage, Settings.QuitMessage);
    ShowCheck(*this, optid::AutoConnect, Settings.AutoConnect);
    ShowCheck(*this, optid::RejoinOnConnect, Settings.RejoinOnConnect);
    ShowCheck(*this, optid::PassCommandsRaw, Settings.PassCommandsRaw);
    ShowCheck(*this, optid::StripColorCodes, Settings.StripColorCodes);
    ShowCheck(*this, optid::CheckForUpdates, Settings.CheckForUpdates);
    // List rows are added one for one in table order, up to the entry with a null Name, so row i
    // of the list is CodepageTable[i]. ApplyToSettings depends on this; sorting the list or
    // skipping an entry would store the wrong number.
    if (auto* list = Item<QComboBox>(optid::Codepage)) {
        int selected = -1;
        for (int i = 0; CodepageTable[i].Name; ++i) {
            list->addItem(QString::fromLatin1(CodepageTable[i].Name));
            // The first match wins when several names share one number. Whichever of those names
            // is shown, applying stores the same number.
            if (selected < 0 && CodepageTable[i].Number == Settings.Codepage)
                selected = i;
        }
        // "acp" when the setting names no row.
        list->setCurrentIndex(selected < 0 ? 0 : selected);
    }
}

void CBehaviourPage::ApplyToSettings()
{
    StoreText(*this, optid::QuitMessage, &Settings.QuitMessage);
    StoreCheck(*this, optid::AutoConnect, &Settings.AutoConnect);
    StoreCheck(*this, optid::RejoinOnConnect, &Settings.RejoinOnConnect);
    StoreCheck(*this, optid::PassCommandsRaw, &Settings.PassCommandsRaw);
    StoreCheck(*this, optid::StripColorCodes, &Settings.StripColorCodes);
    StoreCheck(*this, optid::CheckForUpdates, &Settings.CheckForUpdates);
    // Turns the row back into a number through the same table. The list count serves as the upper
    // bound because it equals the number of named table entries.
    if (auto* list = Item<QComboBox>(optid::Codepage)) {
        const int row = list->currentIndex();
        // The list always holds a selection; should it lose it, the setting stays.
        if (row >= 0 && row < list->count())
            Settings.Codepage = CodepageTable[row].Number;
    }
}

// Logging

CLoggingPage::CLoggingPage(QWidget* parent)
    : COptionsPage(LoggingTemplate, parent)
{
}

// LogTimestamps is a separate setting from Timestamps on the appearance page; changing one leaves
// the other as it was.
void CLoggingPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    ShowCheck(*this, optid::Logging, Settings.Logging);
    ShowText(*this, optid::LogDirectory, Settings.LogDirectory);
    ShowCheck(*this, optid::LogTimestamps, Settings.LogTimestamps);
}

void CLoggingPage::ApplyToSettings()
{
    StoreCheck(*this, optid::Logging, &Settings.Logging);
    StoreText(*this, optid::LogDirectory, &Settings.LogDirectory);
    StoreCheck(*this, optid::LogTimestamps, &Settings.LogTimestamps);
}

// Fonts

CFontsPage::CFontsPage(QWidget* parent)
    : COptionsPage(FontsTemplate, parent)
{
}

void CFontsPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    ShowText(*this, optid::ConversationFont, Settings.ConversationFont);
    ShowNumber(*this, optid::ConversationFontSize, Settings.ConversationFontSize);
    ShowText(*this, optid::ButtonFont, Settings.ButtonFont);
    ShowNumber(*this, optid::ButtonFontSize, Settings.ButtonFontSize);
    ShowText(*this, optid::NicklistFont, Settings.NicklistFont);
    ShowNumber(*this, optid::NicklistFontSize, Settings.NicklistFontSize);
}

// Face and size are separate settings, but both are in place before the sheet announces the
// change, so a listener never sees a new face with the old size.
void CFontsPage::ApplyToSettings()
{
    StoreText(*this, optid::ConversationFont, &Settings.ConversationFont);
    StoreNumber(*this, optid::ConversationFontSize, &Settings.ConversationFontSize);
    StoreText(*this, optid::ButtonFont, &Settings.ButtonFont);
    StoreNumber(*this, optid::ButtonFontSize, &Settings.ButtonFontSize);
    StoreText(*this, optid::NicklistFont, &Settings.NicklistFont);
    StoreNumber(*this, optid::NicklistFontSize, &Settings.NicklistFontSize);
}

// Colors

CColorsPage::CColorsPage(QWidget* parent)
    : COptionsPage(ColorsTemplate, parent)
{
}

// The index is not checked and must lie in 0 to ColorCount - 1. As an example, row 5 gives 1029,
// the placeholder beside "Notice color:".
int CColorsPage::PlaceholderId(int i)
{
    return ColorRows[i].Placeholder;
}

// Swaps each placeholder for a real colour button at the same spot, then loads the colours. The
// template thus decides the position and ColorRows decides which setting a button edits.
void CColorsPage::OnInitDialog()
{
    COptionsPage::OnInitDialog();
    for (int i = 0; i < ColorCount; ++i) {
        // The placeholder is looked up after the base call so that its geometry can be copied. It
        // is hidden, not deleted. Geometry is relative to the parent, so the copy is right only
        // while placeholder and button share one parent. A missing placeholder still yields a
        // button, which then keeps its default geometry.
        QWidget* placeholder = GetDlgItem(ColorRows[i].Placeholder);
        auto* button = new CColorButton(this);
        if (placeholder) {
            placeholder->hide();
            button->setGeometry(placeholder->geometry());
        }
        // Registers the button under its own identifier, 12345 for row 0 up to 12351 for row 6,
        // apart from the placeholder numbers.
        AddControl(optid::ColorButton + i, button);
        // Qt does not show a child that is added to an already visible parent, so the button is
        // shown explicitly.
        button->show();
        Buttons[size_t(i)] = button;
    }
    // The index and the member access bind tighter than the .* operator, so this reads the
    // Settings field that the row's pointer selects.
    for (int i = 0; i < ColorCount; ++i)
        Buttons[size_t(i)]->SetColor(Settings.*ColorRows[i].Field);
}

// The button pointers are null until OnInitDialog has run. The check lets a call before that leave
// the colours unchanged.
void CColorsPage::ApplyToSettings()
{
    for (int i = 0; i < ColorCount; ++i)
        if (Buttons[size_t(i)])
            Settings.*ColorRows[i].Field = Buttons[size_t(i)]->GetColor();
}
