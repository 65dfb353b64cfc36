#pragma once
// Shared set-up of the fuzz targets: an offscreen QApplication and a scratch program directory.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

void FuzzInitApplication();
QString FuzzScratchDirectory();
inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
