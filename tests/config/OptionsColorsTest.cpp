/*
 * Drives the Colors page of the options dialog through mouse clicks and menu commands, with a
 * lambda in place of the colour chooser. The colour tests fill the fixture's Settings, open the
 * sheet, work the buttons and send OK or Apply; only then must a new colour reach Settings. The
 * first test also grabs pixels, so that the painted colour is checked along with the one the
 * button reports.
 */
#include "OptionsTestSupport.h"
#include "config/Resources.h"

#include <QImage>

namespace {

QRgb CentreOf(QWidget* w)
{
    const QImage image = w->grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

QRgb CornerOf(QWidget* w)
{
    return w->grab().toImage().pixel(0, 0);
}

// Captured by reference in the chooser lambda, so assigning a new answer between clicks changes
// what the next run returns.
struct ChooserAnswer {
    bool Confirm;
    ColorRef Chosen;
};

TEST_F(OptionsTest, SwatchCancelKeepsConfirmRepaints)
{
    Settings.JoinColor = 0x008000;
    COptionsSheet& sheet = OpenSheet();
    auto& page = ShowPage<CColorsPage>(ColorsTab);
    CColorButton* join = page.Button(3);
    ASSERT_EQ(join->GetColor(), 0x008000u);
    EXPECT_EQ(CentreOf(join), qRgb(0x00, 0x80, 0x00));
    EXPECT_EQ(CornerOf(join), qRgb(0, 0, 0)) << "black frame";

    QWidget* owner = nullptr;
    ColorRef initial = 0xFFFFFFFF;
    ChooserAnswer answer{false, 0x0000FF};
    int runs = 0;
    SetColorChooser([&](QWidget* o, ColorRef start, ColorRef* chosen) {
        ++runs;
        owner = o;
        initial = start;
        *chosen = answer.Chosen; // written even when cancelled: must not count
        return answer.Confirm;
    });

    QTest::mouseClick(join, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(owner, &page);
    EXPECT_EQ(initial, 0x008000u);
    EXPECT_EQ(join->GetColor(), 0x008000u);
    EXPECT_EQ(CentreOf(join), qRgb(0x00, 0x80, 0x00));

    answer = {true, 0x00FF0000}; // blue in the settings' layout
    QTest::mouseClick(join, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(join->GetColor(), 0xFF0000u);
    EXPECT_EQ(CentreOf(join), qRgb(0x00, 0x00, 0xFF));
    EXPECT_EQ(CornerOf(join), qRgb(0, 0, 0));
    EXPECT_EQ(Settings.JoinColor, 0x008000u) << "not stored before the page is applied";

    // The next tap starts from the new colour.
    answer = {false, 0};
    QTest::mouseClick(join, Qt::LeftButton);
    EXPECT_EQ(initial, 0xFF0000u);

    sheet.OnCommand(cmd::OptionsOk);
    EXPECT_EQ(Settings.JoinColor, 0xFF0000u);
}

TEST_F(OptionsTest, ColorButtonsShowAndStoreTheirSettings)
{
    // The order here is the button order: field i belongs to Button(i), which makes JoinColor
    // button 3.
    ColorRef CSettings::*fields[] = {&CSettings::BackgroundColor, &CSettings::ForegroundColor, &CSettings::ActionColor,
                                     &CSettings::JoinColor,       &CSettings::ModeColor,       &CSettings::NoticeColor,
                                     &CSettings::PartColor};
    // Seven different greys, 0x101010 to 0x707070, so two fields wired to each other's buttons
    // would show.
    for (int i = 0; i < 7; ++i)
        Settings.*fields[i] = ColorRef(0x101010 * (i + 1));
    COptionsSheet& sheet = OpenSheet();
    auto& page = ShowPage<CColorsPage>(ColorsTab);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(page.Button(i)->GetColor(), ColorRef(0x101010 * (i + 1))) << i;
        EXPECT_EQ(page.GetDlgItem(optid::ColorButton + i), page.Button(i));
        EXPECT_TRUE(page.Button(i)->text().isEmpty());
        // The three bytes differ within each value, up to 0x150E07 for the last, so a swapped
        // channel would show as well.
        page.Button(i)->SetColor(ColorRef(0x030201 * (i + 1)));
    }
    sheet.OnCommand(cmd::OptionsApply);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Settings.*fields[i], ColorRef(0x030201 * (i + 1))) << i;
}

TEST_F(OptionsTest, EnterInATextFieldDoesNotOpenTheChooser)
{
    COptionsSheet& sheet = OpenSheet();
    ShowPage<CColorsPage>(ColorsTab);
    auto& fonts = ShowPage<CFontsPage>(FontsTab);
    int runs = 0;
    SetColorChooser([&](QWidget*, ColorRef, ColorRef*) { ++runs; return false; });
    // In a QDialog, Return can press a default push button. The Colors page was shown first so
    // that its buttons exist when the key arrives, and the sheet must stay open too.
    QTest::keyClick(fonts.GetDlgItem(optid::ButtonFont), Qt::Key_Return);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(sheet.isVisible());
}

} // namespace
