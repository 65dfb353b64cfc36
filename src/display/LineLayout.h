#pragma once
// How a conversation line is laid out and drawn: formatting, links, wrapping within a width.
#include "display/Formatting.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <memory>
#include <vector>

class QPainter;

// A web address found in a line's plain text.
struct LinkSpan {
    int Start = 0;
    int Length = 0;
    QString Url;
};

// The addresses (http, https, irc, ircs) in a text. Trailing punctuation and an unmatched
// closing bracket stay out of an address. Linear in the text's length.
std::vector<LinkSpan> FindLinks(const QString& text);

// What a line is laid out with. A change of any of these needs a new layout.
struct LayoutParams {
    QFont Font;
    int Width = 1;      // of the text area, in pixels
    QColor Foreground;  // the line's colour
    QColor Background;  // the window's
    QColor Link;        // colour of web addresses
    QColor Mention;     // band of a line that mentions the user; invalid for none
    bool Strip = false; // StripColorCodes: codes removed, nothing styled
};

// One line laid out: rows wrapped at word boundaries, or anywhere inside a word wider than the
// width, so no row is wider than the width and no character is lost.
struct LaidOutLine {
    QTextLayout Layout;
    std::vector<LinkSpan> Links;
    int Height = 0;
    int Widest = 0; // the widest row as drawn
    QColor Band;    // filled behind the line when valid (a mention)

    QString Plain() const { return Layout.text(); }
    // The character under a point given relative to the line's top-left corner; -1 above or below.
    int CharAt(const QPointF& point) const;
    // The address under a point relative to the top-left corner, or null.
    const LinkSpan* LinkAt(const QPointF& point) const;
};

// Beyond this many styled runs a line is drawn plain from there on: the text stays whole and the
// layout's cost stays bounded whatever a line holds.
inline constexpr int StyledRunLimit = 512;
// Of those, runs that change the face (bold, italic, monospace) cost the most to lay out.
inline constexpr int FaceChangeLimit = 128;

std::unique_ptr<LaidOutLine> LayOutLine(const QString& displayText, const LayoutParams& params);

// Draws the line with its top-left corner at origin; only rows meeting clip are drawn.
void DrawLine(QPainter& painter, const LaidOutLine& line, const QPoint& origin,
              const QList<QTextLayout::FormatRange>& selections, const QRect& clip);

// A font's face name is cut to this many characters.
inline constexpr int FontFaceLimit = 31;

// The conversation font from the settings: face cut to FontFaceLimit characters, size in points.
QFont ConversationFont();

// A font from the settings' face and point size; a size of 0 or less keeps the base's size.
QFont FontFromSettings(const QFont& base, const QString& face, int pointSize);

// The channel bar's height: the ChannelBarHeight setting, or more when the button font needs it.
int ChannelBarPixelHeight();
