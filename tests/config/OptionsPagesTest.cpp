/*
 * Checks the pages of the options dialog from three sides: where the controls sit, whether a
 * setting travels from Settings to its control and back, and how a page too tall for the sheet
 * scrolls. The storing tests change the controls and then send OK or Apply; Settings is compared
 * after that command. Where a case sets up Settings, it does so before OpenSheet, because the
 * controls are expected to show the values present at opening. Controls are looked up by id within
 * one page, since the same id serves different controls on different pages.
 */
#include "OptionsTestSupport.h"
#include "config/Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QValidator>

namespace {

// Edit and Digits are both line edits; KindMatches tells them apart by whether a validator is set.
enum class Is { Label, Edit, Digits, Check, List, Button };

// X, Y, W and H are dialog units, turned into pixels by DialogUnits() in the test. An Id means
// something only together with its Tab: 1028 is a check box on the Connection page and a text
// field on the Nicks page. H is 0 for lists, whose height is not compared.
struct ControlCase {
    int Tab;
    int Id; // -1: a label, found by its text
    Is Kind;
    const char* Text;
    int X, Y, W, H;
};

// Every control of every page as the dialog templates place it.
const ControlCase Controls[] = {
    {ConnectionTab, -1, Is::Label, "Server:", 5, 6, 40, 10},
    {ConnectionTab, -1, Is::Label, "Server port:", 5, 22, 40, 10},
    {ConnectionTab, -1, Is::Label, "Password:", 5, 76, 40, 10},
    {ConnectionTab, -1, Is::Label, "Ident:", 5, 91, 40, 10},
    {ConnectionTab, -1, Is::Label, "Real name:", 5, 106, 40, 10},
    {ConnectionTab, -1, Is::Label, "If certificate is unknown:", 5, 45, 105, 10},
    {ConnectionTab, 1005, Is::Edit, "", 50, 5, 60, 12},
    {ConnectionTab, 1006, Is::Digits, "", 50, 20, 30, 12},
    {ConnectionTab, 1028, Is::Check, "Secure (SSL) connection", 7, 35, 109, 9},
    {ConnectionTab, 1029, Is::List, "", 5, 55, 110, 0},
    {ConnectionTab, 1007, Is::Edit, "", 50, 75, 60, 12},
    {ConnectionTab, 1008, Is::Edit, "", 50, 90, 60, 12},
    {ConnectionTab, 1009, Is::Edit, "", 50, 105, 60, 12},
    {ConnectionTab, -1, Is::Label, "Fingerprints:", 5, 121, 40, 10},
    {ConnectionTab, -1, Is::Label, "Client cert:", 5, 136, 40, 10},
    {ConnectionTab, -1, Is::Label, "Ping timeout:", 5, 151, 40, 10},
    {ConnectionTab, 1030, Is::Edit, "", 50, 120, 60, 12},
    {ConnectionTab, 1031, Is::Edit, "", 50, 135, 60, 12},
    {ConnectionTab, 1032, Is::Digits, "", 56, 150, 30, 12},
    {ConnectionTab, 1033, Is::Check, "Reconnect automatically", 7, 166, 109, 9},
    {NicksTab, -1, Is::Label, "Possible nicks: (top-down priority)", 5, 5, 110, 10},
    {NicksTab, 1027, Is::Edit, "", 5, 15, 110, 15},
    {NicksTab, 1028, Is::Edit, "", 5, 30, 110, 15},
    {NicksTab, 1029, Is::Edit, "", 5, 45, 110, 15},
    {NicksTab, 1030, Is::Edit, "", 5, 60, 110, 15},
    {NicksTab, 1031, Is::Edit, "", 5, 75, 110, 15},
    {NicksTab, 1032, Is::Edit, "", 5, 90, 110, 15},
    {NicksTab, 1033, Is::Edit, "", 5, 105, 110, 15},
    {NicksTab, 1034, Is::Edit, "", 5, 120, 110, 15},
    {NicksTab, 1035, Is::Edit, "", 5, 134, 110, 15},
    {AppearanceTab, -1, Is::Label, "Channel bar height:", 5, 22, 65, 10},
    {AppearanceTab, -1, Is::Label, "Nicklist width:", 5, 37, 60, 10},
    {AppearanceTab, 1007, Is::Check, "Enable timestamps", 5, 5, 93, 12},
    {AppearanceTab, 1009, Is::Digits, "", 75, 20, 30, 12},
    {AppearanceTab, 1008, Is::Digits, "", 75, 35, 30, 12},
    {AppearanceTab, 1010, Is::Check, "Sort buttons", 5, 50, 93, 12},
    {AppearanceTab, 1016, Is::Check, "Offscreen buffering (removes flickering, but looks ugly on VGA!)", 5, 65, 105, 25},
    {BehaviourTab, -1, Is::Label, "Quitmessage:", 5, 6, 45, 10},
    {BehaviourTab, -1, Is::Label, "Codepage:", 5, 97, 45, 10},
    {BehaviourTab, 1010, Is::Edit, "", 55, 5, 55, 12},
    {BehaviourTab, 1011, Is::Check, "Connect automatically", 5, 20, 93, 10},
    {BehaviourTab, 1012, Is::Check, "Rejoin on reconnect", 5, 30, 93, 10},
    {BehaviourTab, 1013, Is::Check, "Pass unknown commands directly to server", 5, 40, 105, 20},
    {BehaviourTab, 1015, Is::Check, "Strip color codes", 5, 60, 93, 10},
    {BehaviourTab, 1016, Is::Check, "Check for new updates on connect", 5, 70, 93, 20},
    {BehaviourTab, 1014, Is::List, "", 53, 95, 55, 0},
    {LoggingTab, -1, Is::Label, "Directory for logs:", 5, 22, 100, 10},
    {LoggingTab, 1015, Is::Check, "Logging", 5, 5, 93, 12},
    {LoggingTab, 1017, Is::Edit, "", 5, 30, 95, 12},
    {LoggingTab, 1016, Is::Check, "Timestamp logs", 5, 52, 93, 12},
    {FontsTab, -1, Is::Label, "Conversation font face and size:", 5, 5, 105, 10},
    {FontsTab, -1, Is::Label, "Channel bar font face and size:", 5, 30, 105, 10},
    {FontsTab, -1, Is::Label, "Nicklist font face and size:", 5, 55, 100, 10},
    {FontsTab, 1018, Is::Edit, "", 5, 15, 80, 12},
    {FontsTab, 1019, Is::Edit, "", 90, 15, 20, 12},
    {FontsTab, 1020, Is::Edit, "", 5, 40, 80, 12},
    {FontsTab, 1021, Is::Edit, "", 90, 40, 20, 12},
    {FontsTab, 1022, Is::Edit, "", 5, 65, 80, 12},
    {FontsTab, 1023, Is::Edit, "", 90, 65, 20, 12},
    {ColorsTab, -1, Is::Label, "Background color:", 5, 8, 75, 10},
    {ColorsTab, -1, Is::Label, "Foreground color:", 5, 23, 75, 10},
    {ColorsTab, -1, Is::Label, "Action color:", 5, 42, 75, 10},
    {ColorsTab, -1, Is::Label, "Join color:", 5, 56, 75, 10},
    {ColorsTab, -1, Is::Label, "Mode color:", 5, 72, 75, 10},
    {ColorsTab, -1, Is::Label, "Notice color:", 5, 105, 75, 10},
    {ColorsTab, -1, Is::Label, "Part color:", 5, 88, 75, 10},
    {ColorsTab, 12345, Is::Button, "", 85, 5, 30, 15},
    {ColorsTab, 12346, Is::Button, "", 85, 20, 30, 15},
    {ColorsTab, 12347, Is::Button, "", 85, 40, 30, 15},
    {ColorsTab, 12348, Is::Button, "", 85, 55, 30, 15},
    {ColorsTab, 12349, Is::Button, "", 85, 70, 30, 15},
    {ColorsTab, 12350, Is::Button, "", 85, 100, 30, 15},
    {ColorsTab, 12351, Is::Button, "", 85, 85, 30, 15},
};

// The text must match exactly, and the first match in Controls() order wins, so two labels with
// the same text on one page could not be told apart. Returns null when no label matches, which the
// caller asserts against.
QWidget* FindLabel(const COptionsPage& page, const QString& text)
{
    for (QWidget* w : page.Controls())
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text() == text)
            return label;
    return nullptr;
}

// Check boxes and colour buttons both answer through QAbstractButton. Anything else, such as a
// line edit or a list, gives an empty string, so the caller compares text for captioned controls
// only.
QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return QString();
}

// The line edit cast is done once for two kinds. A plain field that gains a validator fails as
// Edit, and a digits field that loses its validator fails as Digits, so a change in either
// direction is noticed.
bool KindMatches(QWidget* w, Is kind)
{
    auto* edit = qobject_cast<QLineEdit*>(w);
    switch (kind) {
    case Is::Label: return qobject_cast<QLabel*>(w) != nullptr;
    case Is::Edit: return edit && !edit->validator();
    case Is::Digits: return edit && edit->validator();
    case Is::Check: return qobject_cast<QCheckBox*>(w) != nullptr;
    case Is::List: return qobject_cast<QComboBox*>(w) != nullptr;
    case Is::Button: return qobject_cast<CColorButton*>(w) != nullptr;
    }
    // Reached only by a value outside the enum.
    return false;
}

TEST_F(OptionsTest, EveryControlInItsPlace)
{
    // The sheet is large so that positions can be compared with the table directly; on a scrolled
    // page every y would be shifted by the offset.
    COptionsSheet& sheet = OpenSheet(QSize(700, 900));
    const DialogUnitScale& du = DialogUnits();
    // Counts the table rows found on each page, to be held against the visible controls further
    // down. It has slots 0 to 6, so a row for a tab beyond 6 needs both this vector and the later
    // loop enlarged.
    std::vector<int> perTab(7, 0);
    for (const ControlCase& c : Controls) {
        SCOPED_TRACE(std::to_string(c.Tab) + " " + std::to_string(c.Id) + " " + c.Text);
        // The page is activated and given time to settle before its controls are looked up, as the
        // assertion on IsCreated needs it built by then.
        sheet.SetActivePage(c.Tab);
        Settle();
        COptionsPage* page = sheet.Page(c.Tab);
        ASSERT_TRUE(page->IsCreated());
        QWidget* w = c.Id == -1 ? FindLabel(*page, QString::fromUtf8(c.Text)) : page->GetDlgItem(c.Id);
        ASSERT_NE(w, nullptr);
        ++perTab[size_t(c.Tab)];
        EXPECT_TRUE(KindMatches(w, c.Kind));
        EXPECT_TRUE(w->isVisibleTo(page));
        // Text fields and lists show values from the settings, not a fixed caption.
        if (c.Kind != Is::Edit && c.Kind != Is::Digits && c.Kind != Is::List) {
            EXPECT_EQ(TextOf(w), QString::fromUtf8(c.Text));
        }
        const QRect g = w->geometry();
        EXPECT_EQ(g.x(), du.X(c.X));
        EXPECT_EQ(g.y(), du.Y(c.Y));
        // A label or check box is widened where the template's width would cut its text.
        const bool widens = c.Kind == Is::Label || (c.Kind == Is::Check && w->height() < 2 * w->fontMetrics().height());
        // A check box at least two text lines high wraps its text and keeps the template's width:
        // the one for unknown commands is 20 units high, about two and a half lines, and so stays
        // 105 units wide. A lower one, or any label, takes its size hint when that is larger. With
        // 80 pixels from the template and a hint of 95 the expected width is 95; with a hint of 60
        // it stays 80.
        EXPECT_EQ(g.width(), widens ? std::max(du.X(c.W), w->sizeHint().width()) : du.X(c.W));
        if (c.Kind != Is::List) { // a closed list is as tall as it draws itself
            EXPECT_EQ(g.height(), du.Y(c.H));
        }
    }
    // Nothing more than the tables hold, but for the Colors page's hidden placeholders.
    for (int tab = 0; tab < 7; ++tab) {
        int visible = 0;
        // isVisibleTo asks whether the control would show if its page did. Plain isVisible would
        // be false for every control on the pages that are not active, and the counts would come
        // out as 0.
        for (QWidget* w : sheet.Page(tab)->Controls())
            visible += w->isVisibleTo(sheet.Page(tab)) ? 1 : 0;
        EXPECT_EQ(visible, perTab[size_t(tab)]) << tab;
    }
    // Each colour button must lie exactly over its hidden placeholder, so moving a placeholder
    // without its button, or the other way round, fails here.
    for (int i = 0; i < CColorsPage::ColorCount; ++i) {
        auto* placeholder = sheet.Colors()->Item<QPushButton>(CColorsPage::PlaceholderId(i));
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->text(), QStringLiteral("Custom1"));
        EXPECT_FALSE(placeholder->isVisibleTo(sheet.Colors()));
        EXPECT_EQ(sheet.Colors()->Button(i)->geometry(), placeholder->geometry());
    }
    // Units follow the dialog font with one scale, so a control is never smaller than its text.
    EXPECT_GE(du.Y(8), QFontMetrics(sheet.font()).height() - 1);
}

// One round trip: the first values go into Settings, the Shown values are what the controls must
// then display, the Typed values replace them, and the Stored values are what OK must leave.
// Fingerprints and certificate have no Shown or Stored member because they are expected to pass
// through unchanged.
struct TransportFieldCase {
    const char* Description;
    QString Fingerprints, Certificate;
    int PingTimeout, AutoReconnect;
    // What the controls show, and what is typed over them before OK.
    QString ShownPing;
    // The setting is an int and the control a check box, so the expected state is spelled out: 1
    // shows ticked, 0 unticked.
    bool ShownReconnect;
    QString TypedFingerprints, TypedCertificate, TypedPing;
    bool TypedReconnect;
    int StoredPing, StoredReconnect;
};

TEST_F(OptionsTest, TransportSettingsShownAndStored)
{
    const QString fp = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
    // The two rows run in opposite directions, from empty to filled and from filled to empty, so a
    // field that stores only non-empty text would fail the second. There the timeout goes from 45
    // to an empty text, which is stored as 0.
    const TransportFieldCase cases[] = {
        {"defaults, then a pin, a certificate, a longer timeout and no reconnect", QString(), QString(), 90, 1,
         QStringLiteral("90"), true, fp, QStringLiteral("client.pem"), QStringLiteral("300"), false, 300, 0},
        {"set, then cleared; an unreadable timeout stores 0 (never give up)", fp, QStringLiteral("/abs/me.pem"), 45,
         0, QStringLiteral("45"), false, QString(), QString(), QString(), true, 0, 1},
    };
    for (const TransportFieldCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings.ServerFingerprints = c.Fingerprints;
        Settings.ClientCertificate = c.Certificate;
        Settings.PingTimeout = c.PingTimeout;
        Settings.AutoReconnect = c.AutoReconnect;
        COptionsSheet& sheet = OpenSheet();
        ShowPage<COptionsPage>(ConnectionTab);
        COptionsPage* page = sheet.Page(ConnectionTab);
        EXPECT_EQ(page->Item<QLineEdit>(optid::ServerFingerprints)->text(), c.Fingerprints);
        EXPECT_EQ(page->Item<QLineEdit>(optid::ClientCertificate)->text(), c.Certificate);
        EXPECT_EQ(page->Item<QLineEdit>(optid::PingTimeout)->text(), c.ShownPing);
        EXPECT_EQ(page->Item<QCheckBox>(optid::AutoReconnect)->isChecked(), c.ShownReconnect);
        page->Item<QLineEdit>(optid::ServerFingerprints)->setText(c.TypedFingerprints);
        page->Item<QLineEdit>(optid::ClientCertificate)->setText(c.TypedCertificate);
        // setText does not consult a validator, so this can place text that typing might not
        // produce. The rules for typed keys are tested on the port field instead.
        page->Item<QLineEdit>(optid::PingTimeout)->setText(c.TypedPing);
        page->Item<QCheckBox>(optid::AutoReconnect)->setChecked(c.TypedReconnect);
        sheet.OnCommand(cmd::OptionsOk);
        EXPECT_EQ(Settings.ServerFingerprints, c.TypedFingerprints);
        EXPECT_EQ(Settings.ClientCertificate, c.TypedCertificate);
        EXPECT_EQ(Settings.PingTimeout, c.StoredPing);
        EXPECT_EQ(Settings.AutoReconnect, c.StoredReconnect);
        // Drops the sheet that OK has just closed, so that the next row starts with a new one
        // built from its own settings.
        Sheet.reset();
    }
}

TEST_F(OptionsTest, EverySettingShownAndStored)
{
    // The values are chosen to differ from one another where the type allows it, so that a control
    // bound to the wrong setting shows a wrong text. Neighbouring check boxes mostly alternate
    // between 1 and 0 for the same reason.
    Settings.Server = QStringLiteral("irc.one");
    Settings.ServerPort = 7000;
    Settings.ServerSecure = 1;
    Settings.ServerSecureBehaviour = 1;
    Settings.ServerPass = QStringLiteral("pw");
    Settings.Ident = QStringLiteral("id");
    Settings.Realname = QStringLiteral("Real One");
    // Numbered n1 to n9, so a list shifted by one row or read in reverse is caught. Nick[i]
    // belongs to the control with id 1027 + i.
    for (int i = 0; i < 9; ++i)
        Settings.Nick[i] = QStringLiteral("n%1").arg(i + 1);
    Settings.Timestamps = 1;
    Settings.ChannelBarHeight = 21;
    Settings.NicklistWidth = 77;
    Settings.SortButtons = 0;
    // Read back as ticked below; after the box is cleared the stored value must be exactly 0.
    Settings.OffscreenBuffering = 5; // nonzero ticks
    Settings.QuitMessage = QStringLiteral("q m");
    Settings.AutoConnect = 1;
    Settings.RejoinOnConnect = 0;
    Settings.PassCommandsRaw = 1;
    Settings.StripColorCodes = 0;
    Settings.CheckForUpdates = 1;
    Settings.Codepage = 65001;
    Settings.Logging = 0;
    Settings.LogDirectory = QStringLiteral("my logs");
    Settings.LogTimestamps = 1;
    Settings.ConversationFont = QStringLiteral("Conv");
    // A negative size has to survive the trip to the text field with its sign.
    Settings.ConversationFontSize = -3;
    Settings.ButtonFont = QStringLiteral("Btn");
    Settings.ButtonFontSize = 14;
    Settings.NicklistFont = QStringLiteral("Nl");
    Settings.NicklistFontSize = 9;

    COptionsSheet& sheet = OpenSheet();
    // All seven pages are shown first, so that their controls exist when the lookups below ask for
    // them.
    for (int tab = 0; tab < 7; ++tab)
        ShowPage<COptionsPage>(tab);
    // Every lookup names its tab because ids repeat: 1007 is the password on the Connection page
    // and the timestamp box on the Appearance page. Asking for the right id on the wrong page
    // would find a control of another type.
    auto text = [&](int tab, int id) { return sheet.Page(tab)->Item<QLineEdit>(id)->text(); };
    auto check = [&](int tab, int id) { return sheet.Page(tab)->Item<QCheckBox>(id); };
    auto list = [&](int tab, int id) { return sheet.Page(tab)->Item<QComboBox>(id); };

    EXPECT_EQ(text(ConnectionTab, 1005), QStringLiteral("irc.one"));
    EXPECT_EQ(text(ConnectionTab, 1006), QStringLiteral("7000"));
    EXPECT_TRUE(check(ConnectionTab, 1028)->isChecked());
    // Setting 1 is the second entry of the list; CertificateAnswerList goes through the others.
    EXPECT_EQ(list(ConnectionTab, 1029)->currentText(), QStringLiteral("Always accept"));
    EXPECT_EQ(text(ConnectionTab, 1007), QStringLiteral("pw"));
    EXPECT_EQ(sheet.Page(ConnectionTab)->Item<QLineEdit>(1007)->echoMode(), QLineEdit::Password)
        << "the password is never shown";
    EXPECT_EQ(text(ConnectionTab, 1008), QStringLiteral("id"));
    EXPECT_EQ(text(ConnectionTab, 1009), QStringLiteral("Real One"));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(text(NicksTab, 1027 + i), QStringLiteral("n%1").arg(i + 1));
    EXPECT_TRUE(check(AppearanceTab, 1007)->isChecked());
    EXPECT_EQ(text(AppearanceTab, 1009), QStringLiteral("21"));
    EXPECT_EQ(text(AppearanceTab, 1008), QStringLiteral("77"));
    EXPECT_FALSE(check(AppearanceTab, 1010)->isChecked());
    EXPECT_TRUE(check(AppearanceTab, 1016)->isChecked());
    EXPECT_EQ(text(BehaviourTab, 1010), QStringLiteral("q m"));
    EXPECT_TRUE(check(BehaviourTab, 1011)->isChecked());
    EXPECT_FALSE(check(BehaviourTab, 1012)->isChecked());
    EXPECT_TRUE(check(BehaviourTab, 1013)->isChecked());
    EXPECT_FALSE(check(BehaviourTab, 1015)->isChecked());
    EXPECT_TRUE(check(BehaviourTab, 1016)->isChecked());
    // The setting holds the number 65001, while the list shows its name.
    EXPECT_EQ(list(BehaviourTab, 1014)->currentText(), QStringLiteral("utf8"));
    EXPECT_FALSE(check(LoggingTab, 1015)->isChecked());
    EXPECT_EQ(text(LoggingTab, 1017), QStringLiteral("my logs"));
    EXPECT_TRUE(check(LoggingTab, 1016)->isChecked());
    EXPECT_EQ(text(FontsTab, 1018), QStringLiteral("Conv"));
    EXPECT_EQ(text(FontsTab, 1019), QStringLiteral("-3"));
    EXPECT_EQ(text(FontsTab, 1020), QStringLiteral("Btn"));
    EXPECT_EQ(text(FontsTab, 1021), QStringLiteral("14"));
    EXPECT_EQ(text(FontsTab, 1022), QStringLiteral("Nl"));
    EXPECT_EQ(text(FontsTab, 1023), QStringLiteral("9"));

    // Change every control, then apply.
    sheet.Page(ConnectionTab)->Item<QLineEdit>(1005)->setText(QStringLiteral("irc.two"));
    sheet.Page(ConnectionTab)->Item<QLineEdit>(1006)->setText(QStringLiteral("6697"));
    check(ConnectionTab, 1028)->setChecked(false);
    // For this list the index itself is the stored value, so 2 is expected in the settings.
    list(ConnectionTab, 1029)->setCurrentIndex(2);
    sheet.Page(ConnectionTab)->Item<QLineEdit>(1007)->setText(QString());
    sheet.Page(ConnectionTab)->Item<QLineEdit>(1008)->setText(QStringLiteral("id2"));
    sheet.Page(ConnectionTab)->Item<QLineEdit>(1009)->setText(QStringLiteral("Real Two"));
    for (int i = 0; i < 9; ++i)
        sheet.Page(NicksTab)->Item<QLineEdit>(1027 + i)->setText(QStringLiteral("m%1").arg(i + 1));
    check(AppearanceTab, 1007)->setChecked(false);
    sheet.Page(AppearanceTab)->Item<QLineEdit>(1009)->setText(QStringLiteral("30"));
    sheet.Page(AppearanceTab)->Item<QLineEdit>(1008)->setText(QStringLiteral("40"));
    check(AppearanceTab, 1010)->setChecked(true);
    check(AppearanceTab, 1016)->setChecked(false);
    sheet.Page(BehaviourTab)->Item<QLineEdit>(1010)->setText(QStringLiteral("later"));
    check(BehaviourTab, 1011)->setChecked(false);
    check(BehaviourTab, 1012)->setChecked(true);
    check(BehaviourTab, 1013)->setChecked(false);
    check(BehaviourTab, 1015)->setChecked(true);
    check(BehaviourTab, 1016)->setChecked(false);
    // Here the index is not what gets stored: entry 3 is "sym", whose setting is 42.
    list(BehaviourTab, 1014)->setCurrentIndex(3);
    check(LoggingTab, 1015)->setChecked(true);
    sheet.Page(LoggingTab)->Item<QLineEdit>(1017)->setText(QStringLiteral("other"));
    check(LoggingTab, 1016)->setChecked(false);
    sheet.Page(FontsTab)->Item<QLineEdit>(1018)->setText(QStringLiteral("A"));
    // The size fields are read as whole numbers with some tolerance: a leading plus gives 12 here,
    // and the blanks around 8 further down are ignored. "big" cannot be read and becomes 0,
    // replacing the earlier 14.
    sheet.Page(FontsTab)->Item<QLineEdit>(1019)->setText(QStringLiteral("+12"));
    sheet.Page(FontsTab)->Item<QLineEdit>(1020)->setText(QStringLiteral("B"));
    sheet.Page(FontsTab)->Item<QLineEdit>(1021)->setText(QStringLiteral("big"));
    sheet.Page(FontsTab)->Item<QLineEdit>(1022)->setText(QStringLiteral("C"));
    sheet.Page(FontsTab)->Item<QLineEdit>(1023)->setText(QStringLiteral(" 8 "));
    // One command has to store all the pages, including those not in front at the moment.
    sheet.OnCommand(cmd::OptionsOk);

    EXPECT_EQ(Settings.Server, QStringLiteral("irc.two"));
    EXPECT_EQ(Settings.ServerPort, 6697);
    EXPECT_EQ(Settings.ServerSecure, 0);
    EXPECT_EQ(Settings.ServerSecureBehaviour, 2);
    EXPECT_EQ(Settings.ServerPass, QString());
    EXPECT_EQ(Settings.Ident, QStringLiteral("id2"));
    EXPECT_EQ(Settings.Realname, QStringLiteral("Real Two"));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Settings.Nick[i], QStringLiteral("m%1").arg(i + 1));
    EXPECT_EQ(Settings.Timestamps, 0);
    EXPECT_EQ(Settings.ChannelBarHeight, 30);
    EXPECT_EQ(Settings.NicklistWidth, 40);
    EXPECT_EQ(Settings.SortButtons, 1);
    // The earlier 5 is replaced by 0. A box that is ticked stores 1, as SortButtons shows.
    EXPECT_EQ(Settings.OffscreenBuffering, 0);
    EXPECT_EQ(Settings.QuitMessage, QStringLiteral("later"));
    EXPECT_EQ(Settings.AutoConnect, 0);
    EXPECT_EQ(Settings.RejoinOnConnect, 1);
    EXPECT_EQ(Settings.PassCommandsRaw, 0);
    EXPECT_EQ(Settings.StripColorCodes, 1);
    EXPECT_EQ(Settings.CheckForUpdates, 0);
    EXPECT_EQ(Settings.Codepage, 42u);
    EXPECT_EQ(Settings.Logging, 1);
    EXPECT_EQ(Settings.LogDirectory, QStringLiteral("other"));
    EXPECT_EQ(Settings.LogTimestamps, 0);
    EXPECT_EQ(Settings.ConversationFont, QStringLiteral("A"));
    EXPECT_EQ(Settings.ConversationFontSize, 12);
    EXPECT_EQ(Settings.ButtonFont, QStringLiteral("B"));
    EXPECT_EQ(Settings.ButtonFontSize, 0) << "a text that is not a number stores 0";
    EXPECT_EQ(Settings.NicklistFont, QStringLiteral("C"));
    EXPECT_EQ(Settings.NicklistFontSize, 8);
}

// Setting is what the page opens with, Shown the list entry it must select, and Stored what Apply
// writes back without the user touching the list.
struct CodepageCase {
    const char* Description;
    uint32_t Setting;
    const char* Shown;
    uint32_t Stored;
};

// Opening and applying the page is not neutral for a number the list lacks: 1252 selects "acp",
// and Apply then replaces it with 0. The numbers with an entry of their own come back unchanged.
TEST_F(OptionsTest, CodepageList)
{
    const CodepageCase cases[] = {
        {"not in the table shows acp and stores 0", 1252, "acp", 0},
        {"acp", 0, "acp", 0},
        {"oem", 1, "oem", 1},
        {"sym", 42, "sym", 42},
        {"utf7", 65000, "utf7", 65000},
        {"utf8", 65001, "utf8", 65001},
    };
    for (const CodepageCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings.Codepage = c.Setting;
        COptionsSheet& sheet = OpenSheet();
        auto& page = ShowPage<CBehaviourPage>(BehaviourTab);
        auto* list = page.Item<QComboBox>(optid::Codepage);
        ASSERT_EQ(list->count(), 6);
        // The order matters, because the selected index decides which number is stored; inserting
        // a name in the middle would move the ones after it.
        const char* const names[] = {"acp", "oem", "mac", "sym", "utf7", "utf8"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(list->itemText(i), QString::fromLatin1(names[i]));
        EXPECT_EQ(list->currentText(), QString::fromLatin1(c.Shown));
        sheet.OnCommand(cmd::OptionsApply);
        EXPECT_EQ(Settings.Codepage, c.Stored);
    }
}

// Selected serves twice, as the index the list must have and as the value Apply must store.
struct SecureCase {
    int Setting;
    int Selected;
    const char* Shown;
};

// A setting outside 0 to 2 selects nothing, which a combo box reports as index -1 with an empty
// text. Apply then stores that -1, so 3 turns into -1, whereas the code page list falls back to
// its first entry.
TEST_F(OptionsTest, CertificateAnswerList)
{
    const SecureCase cases[] = {
        {0, 0, "Prompt user for action"},
        {1, 1, "Always accept"},
        {2, 2, "Never accept"},
        {3, -1, ""},
        {-1, -1, ""},
    };
    for (const SecureCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        Settings.ServerSecureBehaviour = c.Setting;
        COptionsSheet& sheet = OpenSheet();
        // The Connection page is used straight after OpenSheet, without ShowPage, since it is the
        // page the dialog opens on.
        auto* list = sheet.Connection()->Item<QComboBox>(optid::ServerSecureBehaviour);
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentIndex(), c.Selected);
        EXPECT_EQ(list->currentText(), QString::fromLatin1(c.Shown));
        sheet.OnCommand(cmd::OptionsApply);
        EXPECT_EQ(Settings.ServerSecureBehaviour, c.Selected) << "the selected index is stored";
    }
}

// Typed and Field are kept apart because the field may refuse some of the keys.
struct PortCase {
    const char* Description;
    const char* Typed; // typed key by key into the emptied field
    const char* Field; // what the field then holds
    int Stored;
};

TEST_F(OptionsTest, ServerPortField)
{
    const PortCase cases[] = {
        {"empty stores 0", "", "", 0},
        {"digits", "6697", "6697", 6697},
        {"letters and signs are refused", "6a6-9+7 ", "6697", 6697},
        {"too large to be a number stores 0", "99999999999", "99999999999", 0},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.Description);
        COptionsSheet& sheet = OpenSheet();
        // A widget gets real keyboard focus only in the active window, so the sheet must be active
        // before setFocus.
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        auto* port = sheet.Connection()->Item<QLineEdit>(optid::ServerPort);
        port->setFocus();
        // Each new sheet shows the port stored by the row before, so the field is emptied to let
        // the typed keys stand alone.
        port->clear();
        // Keys go in one at a time, so each passes the validator as a user's would. From "6a6-9+7
        // " the letter, both signs and the blank are dropped and 6697 remains. The eleven nines
        // are all digits and stay in the field, but they exceed what an int can hold and are
        // stored as 0.
        QTest::keyClicks(port, QString::fromLatin1(c.Typed));
        EXPECT_EQ(port->text(), QString::fromLatin1(c.Field));
        sheet.OnCommand(cmd::OptionsApply);
        EXPECT_EQ(Settings.ServerPort, c.Stored);
    }
}

// The field accepts all 1500 characters; the cut happens on the way into Settings. The comparison
// holds only while SettingStringLimit is no larger than 1500, so raising the limit past that needs
// a longer text here.
TEST_F(OptionsTest, LongTextStoredCut)
{
    COptionsSheet& sheet = OpenSheet();
    sheet.Connection()->Item<QLineEdit>(optid::Realname)->setText(QString(1500, QLatin1Char('r')));
    sheet.OnCommand(cmd::OptionsApply);
    EXPECT_EQ(Settings.Realname, QString(SettingStringLimit, QLatin1Char('r')));
}

// Positions relative to the page, in the order of Controls(). Two results can be compared entry by
// entry as long as that order stays the same between the calls.
std::vector<QPoint> Places(const COptionsPage& page)
{
    std::vector<QPoint> at;
    for (QWidget* w : page.Controls())
        at.push_back(w->pos());
    return at;
}

TEST_F(OptionsTest, TallPageScrollsItsControls)
{
    // Low enough that the nine nick fields do not fit, which is asserted below; a sheet that held
    // them all would leave nothing to scroll.
    COptionsSheet& sheet = OpenSheet(QSize(320, 260));
    auto& page = ShowPage<CNicksPage>(NicksTab);
    // Taken before any scrolling, as the reference that all later shifts are measured from.
    const std::vector<QPoint> top = Places(page);

    // The content is the controls' union plus 10 pixels; the page leaves 50 pixels free below.
    QRect all = page.Controls().front()->geometry();
    for (QWidget* w : page.Controls())
        all = all.united(w->geometry());
    EXPECT_EQ(page.ContentHeight, all.height() + 10);
    QWidget* frame = page.parentWidget();
    EXPECT_EQ(page.geometry(), QRect(0, 0, frame->width(), frame->height() - COptionsPage::FreeBottom));
    const int visible = frame->height() - COptionsPage::FreeBottom;
    ASSERT_LT(visible, page.ContentHeight) << "the page must be too tall for the sheet";
    // The last position follows the usual scroll bar rule, range end minus page size plus one.
    // With 300 pixels of content and 200 visible it is 300 - 199 = 101, one pixel more than the
    // difference.
    const int limit = page.ContentHeight - (visible - 1);
    EXPECT_EQ(page.ScrollLimit(), limit);
    EXPECT_TRUE(page.ScrollBar()->isVisible());
    EXPECT_EQ(page.ScrollBar()->pageStep(), visible);

    // Checks three accounts of the same state together: where the controls really are,
    // ScrollOffset, which is negative or zero, and ScrollPosition, which is the same amount
    // counted upwards. A step that updates one without the others fails.
    auto expectShiftedBy = [&](int pos) {
        const std::vector<QPoint> now = Places(page);
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(now[i], top[i] - QPoint(0, pos)) << i;
        EXPECT_EQ(page.ScrollOffset, -pos);
        EXPECT_EQ(page.ScrollPosition(), pos);
    };

    page.Scroll(SB_BOTTOM);
    expectShiftedBy(limit);
    // At the bottom the last nick field is in view.
    EXPECT_LE(page.GetDlgItem(optid::Nick1 + 8)->geometry().bottom(), visible);
    // Already at the end, so another line down must change nothing. The line up after it moves by
    // a single pixel.
    page.Scroll(SB_LINEDOWN);
    expectShiftedBy(limit);
    page.Scroll(SB_LINEUP);
    expectShiftedBy(limit - 1);
    page.Scroll(SB_TOP);
    expectShiftedBy(0);
    page.Scroll(SB_PAGEDOWN);
    // A page step is the visible height, cut at the limit when less than that is left to scroll.
    expectShiftedBy(std::min(visible, limit));
    // The thumb codes carry an absolute position, not a distance: 5 means position 5 wherever the
    // page stood. A position past the end, as in the next call, is pulled back to the limit.
    page.Scroll(SB_THUMBTRACK, 5);
    expectShiftedBy(5);
    page.Scroll(SB_THUMBPOSITION, limit + 100);
    expectShiftedBy(limit);

    // Through the bar itself, as the user works it.
    page.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    expectShiftedBy(0);
    page.ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    expectShiftedBy(limit);
    page.ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    // From the limit, one page back is limit - visible, or 0 where a page is more than the whole
    // range.
    expectShiftedBy(std::max(0, limit - visible));
    page.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    expectShiftedBy(0);

    // A resize puts the controls back at the top.
    page.Scroll(SB_BOTTOM);
    // The page is still too tall at this size, so the return to 0 comes from the resize and not
    // from the scroll range vanishing.
    sheet.resize(330, 250);
    Settle();
    expectShiftedBy(0);
}

TEST_F(OptionsTest, ShortPageDoesNotScroll)
{
    OpenSheet(QSize(700, 900));
    auto& page = ShowPage<CLoggingPage>(LoggingTab);
    const std::vector<QPoint> top = Places(page);
    EXPECT_FALSE(page.ScrollBar()->isVisible());
    // Without a range the bottom is also the top, so the command must leave position and controls
    // alone.
    page.Scroll(SB_BOTTOM);
    EXPECT_EQ(page.ScrollPosition(), 0);
    EXPECT_EQ(Places(page), top);
}

} // namespace

namespace {

TEST_F(OptionsTest, FocusAndWheelBringControlsIntoView)
{
    COptionsSheet& sheet = OpenSheet(QSize(320, 260));
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto& page = ShowPage<CNicksPage>(NicksTab);
    // Equals the visible height of the page, as TallPageScrollsItsControls checks.
    const int visible = page.ScrollBar()->pageStep();
    QWidget* last = page.GetDlgItem(optid::Nick1 + 8);
    QWidget* first = page.GetDlgItem(optid::Nick1);
    // Taken at position 0, so that the shift can be compared with ScrollPosition later.
    const int lastTop = last->y();
    ASSERT_GT(last->geometry().bottom(), visible);

    // Keyboard focus on a field below the view scrolls just far enough to show it.
    last->setFocus(Qt::TabFocusReason);
    Settle();
    // bottom() is the last pixel row inside the field, and visible - 1 is the last row on view, so
    // the field ends flush with the lower edge. Scrolling to the very end would put it higher.
    EXPECT_EQ(last->geometry().bottom(), visible - 1);
    EXPECT_EQ(last->y(), lastTop - page.ScrollPosition());
    first->setFocus(Qt::BacktabFocusReason);
    Settle();
    // Going back, the page moves only until the field's upper edge is at 0. It does not return to
    // the top, where this field would lie 15 units down beneath its label.
    EXPECT_EQ(first->y(), 0);

    // A wheel notch down moves by one line of labels; the rule's bounds still hold.
    page.Scroll(SB_TOP);
    // Qt counts wheel movement in eighths of a degree, so -120 is one usual notch of 15 degrees
    // towards the user.
    QWheelEvent down(QPointF(20, 20), page.mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&page, &down);
    EXPECT_EQ(page.ScrollPosition(), DialogUnits().Y(10));
    // The field starts 15 units down and the page has moved by 10, which leaves it about 5 units
    // below the top edge.
    EXPECT_EQ(first->y(), page.ScrollOffset + DialogUnits().Y(15));
    // Ten notches up from a position of one notch: the result must stop at 0 and not become
    // negative.
    QWheelEvent up(QPointF(20, 20), page.mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 1200), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&page, &up);
    EXPECT_EQ(page.ScrollPosition(), 0);
}

} // namespace

// The mechanism is set in lower case and must still select the entry written in capitals. The
// first entry stands for none and is stored as an empty string, not as its caption.
TEST_F(OptionsTest, LoginPageShowsAndStoresTheSaslSettings)
{
    Settings.SaslMechanism = QStringLiteral("scram-sha-256");
    Settings.SaslUser = QStringLiteral("acct");
    Settings.SaslPass = QStringLiteral("hunter2");
    Settings.SaslRequired = 1;
    COptionsSheet& sheet = OpenSheet();
    COptionsPage& page = ShowPage<COptionsPage>(LoginTab);
    auto* mechanism = page.Item<QComboBox>(optid::SaslMechanism);
    ASSERT_NE(mechanism, nullptr);
    EXPECT_EQ(mechanism->currentText(), QStringLiteral("SCRAM-SHA-256"));
    EXPECT_EQ(page.Item<QLineEdit>(optid::SaslUser)->text(), QStringLiteral("acct"));
    EXPECT_EQ(page.Item<QLineEdit>(optid::SaslPass)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page.Item<QCheckBox>(optid::SaslRequired)->isChecked());

    mechanism->setCurrentIndex(0); // None
    page.Item<QLineEdit>(optid::SaslPass)->setText(QStringLiteral("s3cret"));
    page.Item<QCheckBox>(optid::SaslRequired)->setChecked(false);
    sheet.OnCommand(cmd::OptionsOk);
    EXPECT_EQ(Settings.SaslMechanism, QString());
    EXPECT_EQ(Settings.SaslPass, QStringLiteral("s3cret"));
    EXPECT_EQ(Settings.SaslRequired, 0);
    // Looks past the Settings object at the settings text, so OK must have written the value out
    // as well.
    EXPECT_TRUE(SettingsText().contains(QLatin1String("SaslPass = s3cret")));
}
