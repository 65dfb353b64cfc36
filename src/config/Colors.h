#pragma once
// Conversion between the settings' colour layout (0x00BBGGRR) and Qt colours.
#include "config/Settings.h"

#include <QColor>

inline QColor ToQColor(ColorRef color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

inline ColorRef ToColorRef(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return ColorRef(rgb.red()) | (ColorRef(rgb.green()) << 8) | (ColorRef(rgb.blue()) << 16);
}
