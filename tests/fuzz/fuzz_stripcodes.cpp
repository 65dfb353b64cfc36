// Any text through code stripping and long-word breaking: bounded work, nothing outside the text.
#include "FuzzSupport.h"
#include "display/LineLayout.h"

#include <QFont>
#include <QFontMetrics>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int width = 1 + data[0]; // a window from 1 to 256 pixels wide
    QString text = QString::fromUtf8(FuzzBytes(data + 1, size - 1));
    const qsizetype before = text.size();
    StripCodes(text);
    if (text.size() > before)
        abort();
    static const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 9));
    const qsizetype stripped = text.size();
    BreakLongWords(text, 0, width, 320, metrics);
    // Each call inserts at most one space.
    if (text.size() > stripped + BreakLongWordLimit)
        abort();
    return 0;
}
