// The main of test_session: the core alone under a QCoreApplication. No Qt platform plugin, no
// windows; what runs here is what a headless session has.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("TZ", "UTC", 0);
    std::setlocale(LC_ALL, "C.UTF-8");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
