/*
 * Drives a live options sheet through commands and key events, then compares its widgets, the
 * global Settings and the bytes of Kelvo.ini. Tests that start from an ini file write it and call
 * LoadSettings before the sheet opens, so that the fields show what was loaded. OpenSheet leaves
 * the sheet owned by the fixture, so references and widget pointers taken from it stay good until
 * TearDown, even after OK or Cancel has hidden it. Pages are created when first shown, which is
 * why a test must go through ShowPage or SetActivePage before it touches a field outside the
 * Connection page.
 */
#include "OptionsTestSupport.h"
#include "platform/System.h"
#include "config/Resources.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>

namespace {

TEST_F(OptionsTest, TabsCaptionAndMenu)
{
    COptionsSheet& sheet = OpenSheet();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Options"));
    EXPECT_TRUE(sheet.isModal());
    // The order must match the tab enum in OptionsTestSupport.h, from ConnectionTab = 0 to
    // NetworksTab = 8, because the other tests pick pages by those values.
    const char* const tabs[] = {"Connection", "Nicks", "Appearance", "Behaviour", "Logging", "Fonts", "Colors", "Login", "Networks"};
    // These two counts are asserted, not just expected, because the loop below indexes nine tabs
    // and nine pages.
    ASSERT_EQ(sheet.PageCount(), 9);
    ASSERT_EQ(sheet.Tabs()->count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(sheet.Tabs()->tabText(i), QString::fromLatin1(tabs[i]));
        EXPECT_EQ(sheet.Page(i)->Caption(), QString::fromLatin1(tabs[i]));
    }
    EXPECT_EQ(sheet.ActiveIndex(), 0);

    const QList<QAction*> top = sheet.MenuBar()->actions();
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top[0]->text(), QStringLiteral("&Options menu"));
    ASSERT_NE(top[0]->menu(), nullptr);
    const QList<QAction*> items = top[0]->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    // The comparison is by pointer: CommandAction has to hand back the very action in the menu, so
    // that a caption changed through it shows there.
    const struct {
        const char* Text;
        int Id;
    } expected[] = {{"&OK", cmd::OptionsOk}, {"&Apply", cmd::OptionsApply}, {"&Cancel", cmd::OptionsCancel}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->text(), QString::fromLatin1(expected[i].Text));
        EXPECT_EQ(sheet.CommandAction(expected[i].Id), items[i]);
    }
    // A command the sheet does not handle is reported with false; Apply and Cancel return true in
    // the tests below.
    EXPECT_FALSE(sheet.OnCommand(cmd::Options));
}

TEST_F(OptionsTest, OkAfterFirstTabAppliesOnlyConnectionAndRewritesFile)
{
    // The comment line and the two old values let the check at the end tell a line rewritten in
    // place from one that was added or lost.
    WriteFile(QStringLiteral("Kelvo.ini"), "; mine\r\nServer = old.example\r\nNick1 = alice\r\n");
    LoadSettings();
    COptionsSheet& sheet = OpenSheet();
    for (int i = 0; i < sheet.PageCount(); ++i)
        EXPECT_EQ(sheet.Page(i)->IsCreated(), i == ConnectionTab) << i;

    sheet.Connection()->Item<QLineEdit>(optid::Server)->setText(QStringLiteral("new.example"));
    // Settings the other pages would show; unshown pages must not write them back.
    Settings.Nick[0] = QStringLiteral("bob");
    // None of these pages has been created, so their widgets hold no copy of these values; OK has
    // to leave them as set here.
    Settings.QuitMessage = QStringLiteral("bye now");
    Settings.BackgroundColor = 0x123456;
    Settings.Timestamps = 1;

    // Goes through the menu action rather than OnCommand, so the wiring from action to command is
    // covered too.
    sheet.CommandAction(cmd::OptionsOk)->trigger();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(Settings.Server, QStringLiteral("new.example"));
    EXPECT_EQ(Settings.Nick[0], QStringLiteral("bob"));
    EXPECT_EQ(Settings.QuitMessage, QStringLiteral("bye now"));
    EXPECT_EQ(Settings.BackgroundColor, 0x123456u);
    EXPECT_EQ(Settings.Timestamps, 1);

    const QString text = SettingsText();
    // Checks just the start, since the save also writes keys the file did not have. Nick1 becomes
    // bob from Settings although the Nicks page was never created: pages fill Settings, and the
    // file is written from Settings.
    EXPECT_TRUE(text.startsWith(QStringLiteral("; mine\r\nServer = new.example\r\nNick1 = bob\r\n"))) << text.toStdString();
    // The colour 0x123456 is written as bare hex digits. The line breaks on both sides make sure
    // that this is the whole line.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nBackgroundColor = 123456\r\n")));
    EXPECT_TRUE(Exists(QStringLiteral("Kelvo.ini.bak")));
    // OK must not create pages just to read them back.
    EXPECT_FALSE(sheet.Page(NicksTab)->IsCreated());
}

TEST_F(OptionsTest, ApplyThenCancelKeepsTheChange)
{
    WriteFile(QStringLiteral("Kelvo.ini"), "QuitMessage = old\r\n");
    LoadSettings();
    COptionsSheet& sheet = OpenSheet();
    // Showing the page creates it and fills its fields from Settings, hence "old" in the edit
    // below.
    auto& behaviour = ShowPage<CBehaviourPage>(BehaviourTab);
    auto* quit = behaviour.Item<QLineEdit>(optid::QuitMessage);
    EXPECT_EQ(quit->text(), QStringLiteral("old"));
    quit->setText(QStringLiteral("applied"));
    // Apply does what OK does but leaves the sheet open, so the same edit can be changed again for
    // the second half.
    EXPECT_TRUE(sheet.OnCommand(cmd::OptionsApply));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(Settings.QuitMessage, QStringLiteral("applied"));
    EXPECT_TRUE(SettingsText().startsWith(QStringLiteral("QuitMessage = applied\r\n")));

    // A change after Apply is dropped by Cancel; the applied one stays.
    quit->setText(QStringLiteral("dropped"));
    // Cancel discards what the widgets hold now; it does not go back to the values from when the
    // sheet was opened, so "applied" survives in both Settings and the file.
    EXPECT_TRUE(sheet.OnCommand(cmd::OptionsCancel));
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(Settings.QuitMessage, QStringLiteral("applied"));
    EXPECT_TRUE(SettingsText().startsWith(QStringLiteral("QuitMessage = applied\r\n")));
}

TEST_F(OptionsTest, EscapeClosesWithoutApplying)
{
    WriteFile(QStringLiteral("Kelvo.ini"), "Ident = me\r\n");
    LoadSettings();
    COptionsSheet& sheet = OpenSheet();
    sheet.Connection()->Item<QLineEdit>(optid::Ident)->setText(QStringLiteral("other"));
    // The key is sent to the edit, not to the sheet, so this also shows that Escape gets from a
    // focused field to the dialog.
    QTest::keyClick(sheet.Connection()->Item<QLineEdit>(optid::Ident), Qt::Key_Escape);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(Settings.Ident, QStringLiteral("me"));
    // The whole file is compared, so even a save that merely added lines would fail here.
    EXPECT_EQ(ReadFile(QStringLiteral("Kelvo.ini")), QByteArray("Ident = me\r\n"));
}

TEST_F(OptionsTest, ApplyWithoutSettingsFileKeepsTheChange)
{
    COptionsSheet& sheet = OpenSheet();
    sheet.Connection()->Item<QLineEdit>(optid::Server)->setText(QStringLiteral("irc.example"));
    sheet.OnCommand(cmd::OptionsApply);
    EXPECT_EQ(Settings.Server, QStringLiteral("irc.example"));
    // The settings writer makes the missing file rather than lose the change.
    EXPECT_TRUE(SettingsText().startsWith(QStringLiteral("Server = irc.example\r\n")));
}

TEST_F(OptionsTest, RefusedSettingsFileKeepsChangesInMemoryAndSaysSo)
{
    // A directory under the file's name cannot be read as settings, and unlike a mode bit it stops
    // root as well.
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("Kelvo.ini")));
    LoadSettings();
    COptionsSheet& sheet = OpenSheet();
    // The load above has to come before the sheet opens: its refusal is what these captions
    // report.
    EXPECT_EQ(sheet.CommandAction(cmd::OptionsOk)->text(), QStringLiteral("&OK (cannot save)"));
    EXPECT_EQ(sheet.CommandAction(cmd::OptionsApply)->text(), QStringLiteral("&Apply (cannot save)"));
    // The buttons at the foot have no room for the words: the title and their tips carry them.
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Options (cannot save)"));
    // Both sides are booleans: the tip must have the words on every button except Cancel, which
    // saves nothing and so must not have them.
    for (QPushButton* button : sheet.FootButtons())
        EXPECT_EQ(button->toolTip().contains(QStringLiteral("cannot be saved")),
                  button->property("commandId").toInt() != cmd::OptionsCancel)
            << button->text().toStdString();
    sheet.Connection()->Item<QLineEdit>(optid::Server)->setText(QStringLiteral("irc.example"));
    // OK still takes the edit into Settings; just the write to disk is held back.
    sheet.OnCommand(cmd::OptionsOk);
    EXPECT_EQ(Settings.Server, QStringLiteral("irc.example"));
    EXPECT_TRUE(QFileInfo(PathOf(QStringLiteral("Kelvo.ini"))).isDir());
    // The directory is the sole entry, so no backup or temporary file was put beside it.
    EXPECT_EQ(QDir(Dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Kelvo.ini"}));
}

TEST_F(OptionsTest, FailedSaveIsShownWithTheReason)
{
    WriteFile(QStringLiteral("Kelvo.ini"), "Server = old.example\r\n");
    LoadSettings();
    COptionsSheet& sheet = OpenSheet();
    // The file loaded well, so nothing announces trouble beforehand; the failure below comes as a
    // surprise at save time.
    EXPECT_EQ(sheet.CommandAction(cmd::OptionsOk)->text(), QStringLiteral("&OK"));
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Options"));
    sheet.Connection()->Item<QLineEdit>(optid::Server)->setText(QStringLiteral("new.example"));
    // Makes the write fail after zero bytes as if the disk were full. It is set this late so that
    // the load and the opening of the sheet are not affected.
    SetAtomicWriteFault(0);
    sheet.OnCommand(cmd::OptionsApply);
    EXPECT_EQ(ReadFile(QStringLiteral("Kelvo.ini")), QByteArray("Server = old.example\r\n"));
    // One box for one failed save, naming both the system's reason and the file's full path.
    const auto boxes = Dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.contains(QStringLiteral("No space left on device"))) << boxes[0].Text.toStdString();
    EXPECT_TRUE(boxes[0].Text.contains(PathOf(QStringLiteral("Kelvo.ini"))));
}

TEST_F(OptionsTest, SheetShownWithoutWaitingGoesAwayOnEachCommand)
{
    // The main frame shows the sheet without waiting for it and lets it delete itself.
    for (int id : {cmd::OptionsOk, cmd::OptionsCancel}) {
        SCOPED_TRACE(id);
        // Not held by the fixture: with WA_DeleteOnClose the sheet frees itself, so a smart
        // pointer here would delete it twice.
        auto* sheet = new COptionsSheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        // Turns null when the sheet is destroyed, which gives a way to ask without touching freed
        // memory.
        QPointer<COptionsSheet> guard(sheet);
        EXPECT_TRUE(sheet->OnCommand(cmd::OptionsApply));
        // Qt deletes such a window through a posted event, and no event loop runs here, so the
        // event is delivered by hand. Doing it after Apply proves that no deletion was pending.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(guard.isNull()) << "Apply keeps the sheet open";
        EXPECT_TRUE(sheet->OnCommand(id));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }
}

// One control and what a space typed into it must do. FirstId is read just when Typed is false, so
// the typed rows leave it 0.
struct SpaceCase {
    const char* Description;
    int Tab;
    int Id;
    bool Typed; // true: the space lands in the field; false: focus goes to the page's first control
    int FirstId;
};

TEST_F(OptionsTest, SpaceKeystrokes)
{
    // In most of the untyped rows focus must move to another control. In the Timestamps row the
    // target is the first control itself, so there the unchanged check mark is the telling result.
    const SpaceCase cases[] = {
        {"check box", ConnectionTab, optid::ServerSecure, false, optid::Server},
        {"drop-down list", ConnectionTab, optid::ServerSecureBehaviour, false, optid::Server},
        {"wrapping check box", BehaviourTab, optid::PassCommandsRaw, false, optid::QuitMessage},
        {"check box that is the first control", AppearanceTab, optid::Timestamps, false, optid::Timestamps},
        {"colour button", ColorsTab, optid::ColorButton + 3, false, optid::ColorButton},
        {"quit message", BehaviourTab, optid::QuitMessage, true, 0},
        {"real name", ConnectionTab, optid::Realname, true, 0},
        {"log directory", LoggingTab, optid::LogDirectory, true, 0},
        {"font face", FontsTab, optid::NicklistFont, true, 0},
        {"nick", NicksTab, optid::Nick1 + 4, true, 0},
    };
    COptionsSheet& sheet = OpenSheet();
    // A widget reports hasFocus only inside the active window, so the focus checks below depend on
    // this wait.
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    int chooserRuns = 0;
    SetColorChooser([&](QWidget*, ColorRef, ColorRef*) { ++chooserRuns; return false; });
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.Description);
        sheet.SetActivePage(c.Tab);
        Settle();
        COptionsPage* page = sheet.ActivePage();
        QWidget* target = page->GetDlgItem(c.Id);
        ASSERT_NE(target, nullptr);
        target->setFocus();
        Settle();
        ASSERT_TRUE(target->hasFocus());
        // Null for anything but a check box; checkedBefore is then false and is not looked at
        // again.
        auto* box = qobject_cast<QCheckBox*>(target);
        const bool checkedBefore = box && box->isChecked();
        // Setting the text puts the cursor at its end, so the space must give "ab " and not land
        // before or between the letters.
        if (auto* edit = qobject_cast<QLineEdit*>(target))
            edit->setText(QStringLiteral("ab"));

        QTest::keyClick(target, Qt::Key_Space);
        Settle();

        if (c.Typed) {
            EXPECT_EQ(qobject_cast<QLineEdit*>(target)->text(), QStringLiteral("ab "));
            EXPECT_TRUE(target->hasFocus());
            // Goes on typing with a second space: "ab " plus "c d" gives "ab c d", so focus was
            // not lost partway.
            QTest::keyClicks(target, QStringLiteral("c d"));
            EXPECT_EQ(qobject_cast<QLineEdit*>(target)->text(), QStringLiteral("ab c d"));
        } else {
            EXPECT_TRUE(page->GetDlgItem(c.FirstId)->hasFocus());
            EXPECT_EQ(page->FirstControl(), page->GetDlgItem(c.FirstId));
            if (box) {
                EXPECT_EQ(box->isChecked(), checkedBefore) << "the space must not toggle the box";
            }
        }
    }
    EXPECT_EQ(chooserRuns, 0) << "a space must not press the colour button";
    auto* list = sheet.Connection()->Item<QComboBox>(optid::ServerSecureBehaviour);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->view()->isVisible()) << "a space must not open the list";
}

TEST_F(OptionsTest, QuitMessageTypedWithSpaces)
{
    COptionsSheet& sheet = OpenSheet();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto& behaviour = ShowPage<CBehaviourPage>(BehaviourTab);
    auto* quit = behaviour.Item<QLineEdit>(optid::QuitMessage);
    quit->setFocus();
    // Clears the text already in the field, so the saved message is exactly what is typed.
    quit->clear();
    QTest::keyClicks(quit, QStringLiteral("Standard Kelvo quit-message (meh)"));
    sheet.OnCommand(cmd::OptionsOk);
    EXPECT_EQ(Settings.QuitMessage, QStringLiteral("Standard Kelvo quit-message (meh)"));
}

TEST_F(OptionsTest, ControlPageKeysChangePages)
{
    // Each row starts on the page the row before it reached, so the order matters. The last two
    // wrap around: Page Up from index 0 goes to 8, and Page Down from 8 returns to 0.
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Expected;
    } steps[] = {
        {Qt::Key_PageDown, Qt::ControlModifier, NicksTab},
        {Qt::Key_Tab, Qt::ControlModifier, AppearanceTab},
        {Qt::Key_PageUp, Qt::ControlModifier, NicksTab},
        {Qt::Key_PageUp, Qt::ControlModifier, ConnectionTab},
        {Qt::Key_PageUp, Qt::ControlModifier, NetworksTab},
        {Qt::Key_PageDown, Qt::ControlModifier, ConnectionTab},
    };
    COptionsSheet& sheet = OpenSheet();
    for (const auto& s : steps) {
        // Looked up again for each step, since the page has changed; the key has to work from a
        // control inside the page, not just from the tab bar.
        QWidget* target = sheet.ActivePage()->FirstControl();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, s.Key, s.Modifiers);
        Settle();
        EXPECT_EQ(sheet.ActiveIndex(), s.Expected);
    }
}

} // namespace
