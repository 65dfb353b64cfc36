// Any text through code stripping and layout: bounded work, nothing lost.
#include "FuzzSupport.h"
#include "display/LineLayout.h"

#include <QFont>
#include <QTextLine>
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
    const QString input = QString::fromUtf8(FuzzBytes(data + 1, size - 1));
    QString text = input;
    StripCodes(text);
    if (text.size() > input.size())
        abort();
    // Laid out at the fuzzed width: every character of the plain text is on some row.
    LayoutParams params;
    params.Font = QFont(QStringLiteral("DejaVu Sans"), 9);
    params.Width = width;
    const auto line = LayOutLine(input, params);
    qsizetype shown = 0;
    for (int i = 0; i < line->Layout.lineCount(); ++i)
        shown += line->Layout.lineAt(i).textLength();
    if (line->Plain() != text || shown != text.size())
        abort();
    return 0;
}
