#pragma once
// Numbers of the settings file read as the C library's scanf reads them, so every file the
// program ever wrote reads the same.
#include <QString>
#include <cstdint>

// scanf "%d": leading white space, an optional sign, then digits; clamped to an int.
bool ScanDecimal(const QString& text, int* value);
// scanf "%X": leading white space, an optional sign and "0x", then hexadecimal digits.
bool ScanHex(const QString& text, uint32_t* value);
