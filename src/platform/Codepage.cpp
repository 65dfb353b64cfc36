/*
 * Converts between bytes and UTF-16 text, choosing a converter by code page number. TryDecode and
 * EncodeText are the two switches; the public functions are built on them and differ in what they
 * do when decoding fails. DecodeBytes falls back to a legacy reading, while DecodeRoundTrip
 * reports failure and leaves the caller's text untouched. The single-byte pages share tables that
 * are built on first use and only read afterwards.
 */
#include "platform/Codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <iconv.h>
#include <mutex>

namespace {

// A single-byte code page: 256 code units, built once from iconv.
struct SingleByteTable {
    std::array<char16_t, 256> ToUnicode{};
    bool Ready = false;
};

// Fills a table with iconv; bytes that iconv rejects map to the control character of the same number.
void BuildTable(SingleByteTable& table, const char* iconvName)
{
    // Starts as the identity, so a byte without a usable conversion, or a whole table whose
    // converter cannot be opened, still has a value.
    for (int b = 0; b < 256; ++b)
        table.ToUnicode[b] = char16_t(b);
    // The byte order is named so that iconv writes no byte order mark, which would spoil the
    // two-byte test below.
    iconv_t cd = iconv_open("UTF-16LE", iconvName);
    if (cd != iconv_t(-1)) {
        for (int b = 0; b < 256; ++b) {
            char in = char(b);
            char out[8] = {};
            char* inp = &in;
            char* outp = out;
            size_t inLeft = 1, outLeft = sizeof out;
            // Resets the converter, so that a rejected byte cannot affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Takes a result of exactly one UTF-16 unit, low byte first. Byte 0x80 of CP1252 gives
            // AC 20, which becomes 0x20AC, the euro sign.
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) && sizeof out - outLeft == 2)
                table.ToUnicode[b] = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
        }
        iconv_close(cd);
    }
    table.Ready = true;
}

const SingleByteTable& Table(uint32_t codepage)
{
    static SingleByteTable win1252, cp437, macRoman;
    static std::once_flag once;
    // The first caller builds all three tables while other threads wait here; later calls need no
    // lock because nothing writes to the tables again.
    std::call_once(once, [] {
        BuildTable(win1252, "CP1252");
        BuildTable(cp437, "CP437");
        BuildTable(macRoman, "MACINTOSH");
        // Code page 437 keeps the control range as control characters, as the Windows converter does.
        for (int b = 0; b < 0x20; ++b)
            cp437.ToUnicode[b] = char16_t(b);
        cp437.ToUnicode[0x7F] = 0x7F;
        // The Windows Mac Roman table has the euro sign at 0xDB.
        macRoman.ToUnicode[0xDB] = 0x20AC;
    });
    switch (codepage) {
    case cp::Oem:
        return cp437;
    case cp::Mac:
        return macRoman;
    default:
        return win1252;
    }
}

QString DecodeSingleByte(const SingleByteTable& table, const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    // The cast to uint8_t matters: where char is signed, a byte from 0x80 up would be a negative
    // index.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(table.ToUnicode[uint8_t(bytes[i])]);
    return text;
}

QByteArray EncodeSingleByte(const SingleByteTable& table, const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Shortcut for ASCII; other characters need a search through the table.
        if (u < 0x80 && table.ToUnicode[u] == u) {
            bytes.append(char(u));
            continue;
        }
        int found = -1;
        // The search goes upwards, so the lowest byte wins if two bytes map to the same character.
        for (int b = 0; b < 256; ++b)
            if (table.ToUnicode[b] == u) {
                found = b;
                break;
            }
        bytes.append(found >= 0 ? char(found) : '?');
    }
    return bytes;
}

bool DecodeUtf8(const QByteArray& bytes, QString* text)
{
    // Stateless makes a sequence cut off at the end an error at once, instead of being kept for a
    // next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *text = result;
    return true;
}

// UTF-7 goes through iconv: it is stateful and rare, so no table.
bool IconvConvert(const char* to, const char* from, const QByteArray& in, QByteArray* out)
{
    // Converts the input in pieces of up to 4096 output bytes, and writes to *out only on success.
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return false;
    QByteArray result;
    QByteArray input = in;
    char* inp = input.data();
    size_t inLeft = size_t(input.size());
    char buffer[4096];
    bool ok = true;
    while (true) {
        char* outp = buffer;
        size_t outLeft = sizeof buffer;
        // iconv moves inp and inLeft past what it has converted, so the next turn continues there.
        // Empty input passes null, which makes this call a plain flush.
        size_t rc = iconv(cd, inLeft ? &inp : nullptr, inLeft ? &inLeft : nullptr, &outp, &outLeft);
        result.append(buffer, qsizetype(sizeof buffer - outLeft));
        if (rc != size_t(-1)) {
            if (inLeft == 0) {
                // Flush the shift state.
                outp = buffer;
                outLeft = sizeof buffer;
                iconv(cd, nullptr, nullptr, &outp, &outLeft);
                result.append(buffer, qsizetype(sizeof buffer - outLeft));
                break;
            }
            continue;
        }
        // E2BIG means that the buffer is full: its content is already appended, so the loop goes
        // on with an empty one. Other errors, such as an invalid or cut-off sequence, fail the
        // whole conversion.
        if (errno == E2BIG)
            continue;
        ok = false;
        break;
    }
    iconv_close(cd);
    if (ok)
        *out = result;
    return ok;
}

bool DecodeUtf7(const QByteArray& bytes, QString* text)
{
    QByteArray utf16;
    // UTF-16LE matches the memory layout of QChar on a little-endian machine, so the bytes can be
    // read as code units, two bytes each.
    if (!IconvConvert("UTF-16LE", "UTF-7", bytes, &utf16))
        return false;
    *text = QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
    return true;
}

QByteArray EncodeUtf7(const QString& text)
{
    QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray out;
    if (IconvConvert("UTF-7", "UTF-16LE", utf16, &out))
        return out;
    // Unpaired surrogates cannot be written: replace them and try once more.
    QString cleaned = text;
    for (QChar& c : cleaned)
        if (c.isSurrogate())
            c = QLatin1Char('?');
    utf16 = QByteArray(reinterpret_cast<const char*>(cleaned.utf16()), cleaned.size() * 2);
    IconvConvert("UTF-7", "UTF-16LE", utf16, &out);
    return out;
}

QString DecodeSymbol(const QByteArray& bytes)
{
    // Symbol bytes live in the private use range U+F000 to U+F0FF: 0x41 becomes U+F041. Every byte
    // has a place there, so this cannot fail.
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar(char16_t(0xF000 + uint8_t(bytes[i])));
    return text;
}

QByteArray EncodeSymbol(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Accepts both forms of a symbol character: U+F041 and plain U+0041 both give 0x41, while
        // U+0100 gives '?'.
        if (u >= 0xF000 && u <= 0xF0FF)
            bytes.append(char(u - 0xF000));
        else if (u < 0x100)
            bytes.append(char(u));
        else
            bytes.append('?');
    }
    return bytes;
}

QByteArray EncodeUtf8(const QString& text)
{
    // Unpaired surrogates have no UTF-8 form: '?' stands in for them.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray out = encoder.encode(text);
    if (!encoder.hasError())
        return out;
    QString cleaned = text;
    // Steps over valid pairs so that only lone halves are replaced: D83D DE00 stays, D83D followed
    // by a letter becomes '?' and the letter.
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        if (cleaned[i].isHighSurrogate() && i + 1 < cleaned.size() && cleaned[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (cleaned[i].isSurrogate())
            cleaned[i] = QLatin1Char('?');
    }
    return cleaned.toUtf8();
}

} // namespace

namespace {
// Returns false only for invalid UTF-8 or UTF-7 when that code page was asked for by number; the
// other cases have a reading for any bytes.
bool TryDecode(uint32_t codepage, const QByteArray& bytes, QString* text)
{
    switch (codepage) {
    case cp::Utf8:
        return DecodeUtf8(bytes, text);
    case cp::Utf7:
        return DecodeUtf7(bytes, text);
    case cp::Symbol:
        *text = DecodeSymbol(bytes);
        return true;
    case cp::Oem:
    case cp::Mac:
        *text = DecodeSingleByte(Table(codepage), bytes);
        return true;
    default:
        if (!DecodeUtf8(bytes, text))
            *text = DecodeSingleByte(Table(cp::Acp), bytes);
        return true;
    }
}
} // namespace

QString DecodeBytes(uint32_t codepage, const QByteArray& bytes)
{
    QString text;
    if (!TryDecode(codepage, bytes, &text)) {
        // Invalid UTF-8 or UTF-7 still shows something: the legacy reading.
        TryDecode(cp::Acp, bytes, &text);
    }
    return text;
}

QByteArray EncodeText(uint32_t codepage, const QString& text)
{
    // Code page 0 and unknown numbers take the default, so text decoded as Windows-1252 is written
    // back as UTF-8.
    switch (codepage) {
    case cp::Utf7:
        return EncodeUtf7(text);
    case cp::Symbol:
        return EncodeSymbol(text);
    case cp::Oem:
    case cp::Mac:
        return EncodeSingleByte(Table(codepage), text);
    default:
        return EncodeUtf8(text);
    }
}

bool RoundTrips(uint32_t codepage, const QByteArray& bytes)
{
    QString text;
    return DecodeRoundTrip(codepage, bytes, &text);
}

bool DecodeRoundTrip(uint32_t codepage, const QByteArray& bytes, QString* text)
{
    // Plain ASCII reads the same in UTF-8 and code page 0, and always comes back.
    if (codepage == cp::Acp || codepage == cp::Utf8) {
        const char* p = bytes.constData();
        qsizetype i = 0;
        while (i < bytes.size() && (static_cast<unsigned char>(p[i]) & 0x80) == 0)
            ++i;
        if (i == bytes.size()) {
            *text = QString::fromLatin1(bytes);
            return true;
        }
    }
    QString decoded;
    // Both steps are needed, because code page 0 never fails to decode. The single byte E9 reads
    // as U+00E9 but encodes to C3 A9, so it does not round-trip.
    if (!TryDecode(codepage, bytes, &decoded) || EncodeText(codepage, decoded) != bytes)
        return false;
    *text = decoded;
    return true;
}
