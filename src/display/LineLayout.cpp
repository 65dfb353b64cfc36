#include "display/LineLayout.h"

#include "config/Settings.h"

#include <QPainter>

#include <climits>

namespace {

// Colour patterns after a colour code, longest first: 'x' a digit, ',' a comma.
const char* const ColorPatterns[] = {"xx,yy", "xx,y", "x,yy", "x,y", "xx", "x"};

bool MatchesPattern(const QString& text, qsizetype from, const char* pattern)
{
    for (qsizetype k = 0; pattern[k]; ++k) {
        const QChar c = text[from + k];
        if (pattern[k] == ',') {
            if (c != QLatin1Char(','))
                return false;
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// A break between the halves of a surrogate pair would draw two broken characters.
bool InsidePair(const QString& text, qsizetype i)
{
    return i > 0 && i < text.size() && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate();
}

} // namespace

void StripCodes(QString& text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c == 2 || c == 31) {
            text.remove(i, 1);
        } else if (c == 3) {
            const qsizetype after = text.size() - i - 1;
            qsizetype take = 0;
            for (const char* pattern : ColorPatterns) {
                const qsizetype len = qsizetype(qstrlen(pattern));
                if (len <= after && MatchesPattern(text, i + 1, pattern)) {
                    take = len;
                    break;
                }
            }
            text.remove(i, 1 + take);
        } else {
            ++i;
        }
    }
}

namespace {

// Where a row may break: white space, but not the no-break spaces.
bool IsBreakSpace(QChar c)
{
    const char16_t u = c.unicode();
    return c.isSpace() && u != 0xA0 && u != 0x2007 && u != 0x202F;
}

} // namespace

WrappedText WrapText(const QFontMetrics& metrics, const QString& text, int width)
{
    // Each word and each run of spaces is measured once; a row's width is the sum of its parts.
    WrappedText out;
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (true) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = feed < 0 ? size : feed;
        qsizetype rowStart = start;
        qsizetype i = start;
        // Leading spaces of a paragraph stay on its first row.
        while (i < end && IsBreakSpace(text[i]))
            ++i;
        int rowWidth = i > start ? metrics.horizontalAdvance(text.mid(start, i - start)) : 0;
        bool rowHasWord = false;
        qsizetype rowEnd = i; // end of the last word on the row
        int gapWidth = 0;     // the spaces between that word and the next
        while (i < end) {
            qsizetype wordEnd = i;
            while (wordEnd < end && !IsBreakSpace(text[wordEnd]))
                ++wordEnd;
            const int wordWidth = metrics.horizontalAdvance(text.mid(i, wordEnd - i));
            if (rowHasWord && rowWidth + gapWidth + wordWidth > width) {
                out.Rows.append(text.mid(rowStart, rowEnd - rowStart));
                out.Widest = std::max(out.Widest, rowWidth);
                rowStart = i;
                rowWidth = wordWidth;
            } else {
                rowWidth += gapWidth + wordWidth;
            }
            rowHasWord = true;
            rowEnd = wordEnd;
            i = wordEnd;
            while (i < end && IsBreakSpace(text[i]))
                ++i;
            gapWidth = i > wordEnd ? metrics.horizontalAdvance(text.mid(wordEnd, i - wordEnd)) : 0;
        }
        // Trailing spaces stay on the last row but hang past the edge: they take no room.
        out.Rows.append(text.mid(rowStart, end - rowStart));
        out.Widest = std::max(out.Widest, rowWidth);
        if (feed < 0)
            break;
        start = feed + 1;
    }
    return out;
}

QRect MeasureText(const QFontMetrics& metrics, const QString& text, int left, int right)
{
    const WrappedText wrapped = WrapText(metrics, text, right - left);
    return QRect(left, 0, wrapped.Widest, int(wrapped.Rows.size()) * metrics.height());
}

void DrawRows(QPainter& painter, const QFontMetrics& metrics, const QStringList& rows, const QRect& band)
{
    int baseline = band.top() + metrics.ascent();
    for (const QString& row : rows) {
        painter.drawText(QPoint(band.left(), baseline), row);
        baseline += metrics.height();
    }
}

bool TextFits(const QFontMetrics& metrics, const QString& text, int left, int right)
{
    const QRect r = MeasureText(metrics, text, left, right);
    return r.x() + r.width() <= right;
}

namespace {

// BreakLongWord once the text is known not to fit.
void InsertBreak(QString& text, int left, int right, const QFontMetrics& metrics)
{
    // Prefer a break before punctuation inside the last word (a long address wraps at '/' or '.').
    for (qsizetype i = text.size() - 1; i > 0; --i) {
        const QChar c = text[i];
        if (c.isSpace())
            break;
        if (c.isLetterOrNumber() || text[i - 1].isSpace() || InsidePair(text, i))
            continue;
        if (TextFits(metrics, text.left(i), left, right)) {
            text.insert(i, QLatin1Char(' '));
            return;
        }
    }
    // Otherwise cut where the window ends: the longest prefix that fits. Once a prefix overflows
    // (a single word wider than the window) every longer one does too, so a binary search finds it.
    qsizetype lo = 0, hi = text.size() - 1; // the prefix of lo characters fits; the answer is in [lo, hi]
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (TextFits(metrics, text.left(mid), left, right))
            lo = mid;
        else
            hi = mid - 1;
    }
    if (InsidePair(text, lo))
        --lo;
    text.insert(lo, QLatin1Char(' '));
}

} // namespace

bool BreakLongWord(QString& text, int left, int right, int bottom, const QFontMetrics& metrics)
{
    Q_UNUSED(bottom);
    if (TextFits(metrics, text, left, right))
        return false;
    InsertBreak(text, left, right, metrics);
    return true;
}

WrappedText BreakLongWords(QString& text, int left, int right, int bottom, const QFontMetrics& metrics)
{
    Q_UNUSED(bottom);
    // The fit check of each call is the layout itself, so the last one is handed back for drawing.
    for (int calls = 0;; ++calls) {
        WrappedText wrapped = WrapText(metrics, text, right - left);
        if (left + wrapped.Widest <= right || calls == BreakLongWordLimit)
            return wrapped;
        InsertBreak(text, left, right, metrics);
    }
}

QFont ConversationFont()
{
    QFont font(Settings.ConversationFont.left(31));
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::AnyStyle);
    // A positive size is the character cell height in pixels; a negative one the glyph height.
    const int size = Settings.ConversationFontSize;
    if (size > 0)
        font.setPixelSize(size);
    else if (size < 0 && size != INT_MIN)
        font.setPixelSize(-size);
    return font;
}
