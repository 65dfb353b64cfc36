// Any text and separator: the tokens must agree with each other and stay inside the text.
#include "FuzzSupport.h"
#include "util/Tokenizer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The separator takes one byte, so empty input has nothing to test.
    if (size < 1)
        return 0;
    // Byte 0 is the separator, the rest the text: ",a,b" splits "a,b" at the comma, so n is 1 and
    // two tokens must come back.
    const QChar separator = QLatin1Char(char(data[0]));
    const QString text = QString::fromUtf8(FuzzBytes(data + 1, size - 1));
    CTokenizer t(text);
    const int n = t.CountSeparators(separator);
    const QStringList all = t.Tokens(separator);
    if (all.size() != n + 1)
        abort();
    // Goes one step past both ends, where only the token's length is checked.
    for (int i = -1; i <= n + 1 && i < 64; ++i) {
        const QString token = t.GetToken(separator, i);
        if (i >= 0 && i <= n && token != all[i])
            abort();
        if (token.size() > text.size())
            abort();
    }
    if (t.GetRest(separator).size() > text.size() || t.GetRawRest(separator).size() > text.size())
        abort();
    return 0;
}
