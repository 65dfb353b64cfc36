#pragma once
// Shared set-up of the options dialog tests: a shown sheet in a temporary program directory.
#include "ProgramDirTest.h"
#include "config/ColorButton.h"
#include "ui/OptionsPages.h"
#include "ui/OptionsSheet.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <memory>

class OptionsTest : public ProgramDirTest {
protected:
    void TearDown() override
    {
        Sheet.reset();
        SetColorChooser({});
        ProgramDirTest::TearDown();
    }

    // Makes and shows the sheet; its first page is then created, the others not yet.
    COptionsSheet& OpenSheet(QSize size = QSize(360, 480))
    {
        Sheet = std::make_unique<COptionsSheet>();
        Sheet->resize(size);
        Sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Sheet.get()));
        Settle();
        return *Sheet;
    }

    // Shows the page at index and returns it.
    template <class T> T& ShowPage(int index)
    {
        Sheet->SetActivePage(index);
        Settle();
        auto* page = dynamic_cast<T*>(Sheet->Page(index));
        EXPECT_NE(page, nullptr);
        EXPECT_TRUE(page->IsCreated());
        return *page;
    }

    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    QString SettingsText() const { return QString::fromLatin1(ReadFile(QStringLiteral("Kelvo.ini"))); }

    std::unique_ptr<COptionsSheet> Sheet;
};

// Tab indices.
enum { ConnectionTab, NicksTab, AppearanceTab, BehaviourTab, LoggingTab, FontsTab, ColorsTab, LoginTab, NetworksTab };
