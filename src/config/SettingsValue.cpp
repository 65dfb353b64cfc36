/*
 * Values pass between text and the fields of a settings record here, with the row's Type choosing
 * the conversion and its Field function finding the member. StoreSettingValue writes a field only
 * after its text was read successfully. CompareSettings compares the texts of FormatSettingValue,
 * so two values that format alike count as unchanged.
 */
#include "config/Settings.h"
#include "config/SettingsScan.h"

#include "platform/Codepage.h"

// How each type of setting reads from and writes to its text in the file.

const CodepageRow CodepageTable[7] = {
    {"acp", cp::Acp},   {"oem", cp::Oem},   {"mac", cp::Mac}, {"sym", cp::Symbol},
    {"utf7", cp::Utf7}, {"utf8", cp::Utf8}, {nullptr, 0},
};

// The 64-bit result keeps -1 apart from every 32-bit code page number.
int64_t CodepageByName(const QString& name)
{
    const QString lower = name.toLower();
    for (const CodepageRow* row = CodepageTable; row->Name; ++row)
        if (lower == QLatin1String(row->Name))
            return row->Number;
    return -1;
}

QString CodepageNameOf(uint32_t number)
{
    // The closing row is known by its null name, not by its number 0, which is never compared.
    for (const CodepageRow* row = CodepageTable; row->Name; ++row)
        if (row->Number == number)
            return QString::fromLatin1(row->Name);
    return QString();
}

bool StoreSettingValue(const SettingsRow& row, CSettings& settings, const QString& value)
{
    switch (row.Type) {
    case Integer: {
        int n = 0;
        if (!ScanDecimal(value, &n))
            return false;
        *row.IntField(settings) = n;
        return true;
    }
    case String: {
        QString text = value.left(SettingStringLimit);
        // A cut through a surrogate pair would leave half a character, which no file can hold.
        if (value.size() > SettingStringLimit && text.back().isHighSurrogate())
            text.chop(1);
        *row.StringField(settings) = text;
        return true;
    }
    case Color: {
        uint32_t n = 0;
        if (!ScanHex(value, &n))
            return false;
        *row.UintField(settings) = n;
        return true;
    }
    case CodepageName: {
        const int64_t number = CodepageByName(value);
        if (number < 0)
            return false;
        *row.UintField(settings) = uint32_t(number);
        return true;
    }
    }
    return false;
}

QString FormatSettingValue(const SettingsRow& row, CSettings& settings)
{
    switch (row.Type) {
    case Integer:
        return QString::number(*row.IntField(settings));
    case String:
        return *row.StringField(settings);
    case Color:
        // Pads to six digits, so pure red, 0xFF, becomes "0000FF", which ScanHex reads back as
        // 255. A value above 0xFFFFFF is written with all its digits.
        return QString::asprintf("%06X", *row.UintField(settings));
    case CodepageName:
        // A number missing from the table gives an empty text, which StoreSettingValue refuses.
        return CodepageNameOf(*row.UintField(settings));
    }
    return QString();
}
