#pragma once
// Code page conversions between wire/file bytes and UTF-16 text.
// Numbers follow the settings' code page table: 0 acp, 1 oem, 2 mac, 42 sym, 65000 utf7, 65001 utf8.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace cp {
constexpr uint32_t Acp = 0;
constexpr uint32_t Oem = 1;
constexpr uint32_t Mac = 2;
constexpr uint32_t Symbol = 42;
constexpr uint32_t Utf7 = 65000;
constexpr uint32_t Utf8 = 65001;
} // namespace cp

// Decodes every byte given (zero bytes included; callers cut at a zero where they must).
// Code page 0: valid UTF-8 reads as UTF-8, anything else as Windows-1252.
// An unknown code page number decodes as code page 0.
QString DecodeBytes(uint32_t codepage, const QByteArray& bytes);

// Encodes text; a character the code page lacks becomes '?'. Code page 0 writes UTF-8.
QByteArray EncodeText(uint32_t codepage, const QString& text);

// True when the bytes decode in the code page without error and encode back to the same bytes.
bool RoundTrips(uint32_t codepage, const QByteArray& bytes);
// The same test, keeping the decoded text when it holds.
bool DecodeRoundTrip(uint32_t codepage, const QByteArray& bytes, QString* text);
