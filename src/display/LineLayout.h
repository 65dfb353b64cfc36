#pragma once
// How a conversation line is prepared for drawing: code stripping, word breaking, measuring.
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

// Removes bold (2), underline (31) and colour (3 with its digits) codes in place.
void StripCodes(QString& text);

// A text wrapped at spaces within a width: a word wider than the width keeps a row of its own and
// reaches past the edge; a line feed ends a row; the spaces at a break are dropped; '&' and every
// other character stand as they are. Widest is the widest row, trailing spaces not counted.
struct WrappedText {
    QStringList Rows;
    int Widest = 0;
};
WrappedText WrapText(const QFontMetrics& metrics, const QString& text, int width);

// The rectangle the text needs when wrapped within [left, right) from top 0: as wide as its
// widest row (trailing spaces not counted), one font height per row.
QRect MeasureText(const QFontMetrics& metrics, const QString& text, int left, int right);

// Draws wrapped rows from the band's top-left corner, with the painter's pen, font and
// background mode.
void DrawRows(QPainter& painter, const QFontMetrics& metrics, const QStringList& rows, const QRect& band);

// True when the text, wrapped within [left, right), reaches no further right than right.
bool TextFits(const QFontMetrics& metrics, const QString& text, int left, int right);

// Inserts at most one space so that a word wider than the window can wrap; true when it did.
// Prefers a break before punctuation inside the last word, else cuts where the window ends.
bool BreakLongWord(QString& text, int left, int right, int bottom, const QFontMetrics& metrics);

// How many BreakLongWord calls one line may take.
inline constexpr int BreakLongWordLimit = 21;

// Applies BreakLongWord until it reports no change, at most BreakLongWordLimit calls, and returns
// the layout of the resulting text within [left, right).
WrappedText BreakLongWords(QString& text, int left, int right, int bottom, const QFontMetrics& metrics);

// The conversation font from the settings (face cut to 31 characters, pixel height, normal weight).
QFont ConversationFont();
