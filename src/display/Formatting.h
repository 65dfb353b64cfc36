#pragma once
// IRC formatting codes: bold, italic, underline, strike, monospace, reverse, reset and colours.
#include <QColor>
#include <QString>
#include <vector>

namespace fmt {
constexpr char16_t Bold = 0x02, Color = 0x03, HexColor = 0x04, Reset = 0x0F, Monospace = 0x11, Reverse = 0x16,
                   Italic = 0x1D, Strike = 0x1E, Underline = 0x1F;
}

// Colour 0 to 98 of the mIRC palette; invalid for 99 (the default colour) and beyond.
QColor IrcColor(int index);

// The look of a run of text. Invalid colours stand for the line's own colours.
struct TextStyle {
    bool Bold = false, Italic = false, Underline = false, Strike = false, Monospace = false, Reverse = false;
    QColor Foreground, Background;

    bool Plain() const
    {
        return !Bold && !Italic && !Underline && !Strike && !Monospace && !Reverse && !Foreground.isValid()
            && !Background.isValid();
    }
    bool operator==(const TextStyle&) const = default;
};

struct StyledRun {
    int Start = 0; // in the plain text
    int Length = 0;
    TextStyle Style;
};

// A line's text with every formatting code taken out, and the styled runs over it.
// Plain runs are not listed.
struct StyledText {
    QString Plain;
    std::vector<StyledRun> Runs;
};

// Reads the codes of a text. Work and memory are linear in its length.
StyledText ParseFormatting(const QString& text);

// Removes every formatting code (with a colour code's digits) in place.
void StripCodes(QString& text);
