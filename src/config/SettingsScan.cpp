/*
 * Both scanners read a number from the front of a text: white space, one sign, then digits up to
 * the first other character, and whatever follows is ignored. Without a single digit they return
 * false and leave *value untouched. StoreSettingValue relies on that to keep a field's old value.
 */
#include "config/SettingsScan.h"

#include "util/HexDigit.h"
#include "util/WhiteSpace.h"

#include <algorithm>
#include <climits>

// scanf "%d": leading white space, an optional sign, then digits.
bool ScanDecimal(const QString& text, int* value)
{
    qsizetype i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Once n reaches 2^33 further digits are skipped but still counted, so n * 10 stays far inside
    // 64 bits. "99999999999" stops at 9999999999, and the clamp below makes it 2147483647.
    int64_t n = 0;
    qsizetype digits = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        // Overflow saturates rather than wrapping into nonsense.
        if (n < (int64_t(1) << 33))
            n = n * 10 + (text[i].unicode() - '0');
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    if (negative)
        n = -n;
    n = std::clamp<int64_t>(n, INT32_MIN, INT32_MAX);
    *value = int(n);
    return true;
}

// scanf "%X": leading white space, an optional sign and "0x", then hexadecimal digits.
bool ScanHex(const QString& text, uint32_t* value)
{
    qsizetype i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // The prefix is skipped only when a hexadecimal digit follows it. "0x1F" gives 31, while a
    // bare "0x" reads its "0" as the number instead of failing.
    if (i + 2 < text.size() && text[i] == QLatin1Char('0')
        && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')) && HexDigitValue(text[i + 2]) >= 0)
        i += 2;
    uint64_t n = 0;
    qsizetype digits = 0;
    while (i < text.size() && HexDigitValue(text[i]) >= 0) {
        if (n <= 0xFFFFFFFFull)
            n = n * 16 + uint64_t(HexDigitValue(text[i]));
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    if (n > 0xFFFFFFFFull)
        n = 0xFFFFFFFFull;
    // A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
    uint32_t result = uint32_t(n);
    *value = negative ? uint32_t(0u - result) : result;
    return true;
}
