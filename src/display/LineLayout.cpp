#include "display/LineLayout.h"

#include "config/Settings.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLine>

#include <cmath>

namespace {

bool IsSchemeChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Characters that end an address: white space, controls and the usual delimiters around one.
bool EndsAddress(QChar c)
{
    const char16_t u = c.unicode();
    return c.isSpace() || u < 0x20 || u == 0x7F || u == '<' || u == '>' || u == '"' || u == 0xAB || u == 0xBB;
}

bool KnownScheme(QStringView scheme)
{
    for (const char* known : {"http", "https", "irc", "ircs"})
        if (scheme.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Drops trailing punctuation, and closing brackets that have no opening one inside.
qsizetype TrimAddressEnd(const QString& text, qsizetype start, qsizetype end)
{
    const QStringView body = QStringView(text).mid(start, end - start);
    // Bracket balance of what is kept: opening minus closing, counted once.
    int round = int(body.count(QLatin1Char('('))) - int(body.count(QLatin1Char(')')));
    int square = int(body.count(QLatin1Char('['))) - int(body.count(QLatin1Char(']')));
    int curly = int(body.count(QLatin1Char('{'))) - int(body.count(QLatin1Char('}')));
    while (end > start) {
        const char16_t u = text[end - 1].unicode();
        if (u == '.' || u == ',' || u == ';' || u == ':' || u == '!' || u == '?' || u == '\'' || u == '*') {
            --end;
            continue;
        }
        int* balance = u == ')' ? &round : u == ']' ? &square : u == '}' ? &curly : nullptr;
        if (balance && *balance < 0) {
            ++*balance;
            --end;
            continue;
        }
        break;
    }
    return end;
}

QFont MonospaceFont(const QFont& base)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() : mono.pointSizeF());
    return mono;
}

QTextCharFormat FormatOf(const TextStyle& style, const LayoutParams& params, const QFont& mono)
{
    QTextCharFormat format;
    if (style.Bold)
        format.setFontWeight(QFont::Bold);
    if (style.Italic)
        format.setFontItalic(true);
    if (style.Underline)
        format.setFontUnderline(true);
    if (style.Strike)
        format.setFontStrikeOut(true);
    if (style.Monospace)
        format.setFontFamilies(QStringList{mono.family()});
    QColor fg = style.Foreground;
    QColor bg = style.Background;
    if (style.Reverse) {
        const QColor shownFg = fg.isValid() ? fg : params.Foreground;
        const QColor shownBg = bg.isValid() ? bg : params.Background;
        fg = shownBg;
        bg = shownFg;
    }
    if (fg.isValid())
        format.setForeground(fg);
    if (bg.isValid())
        format.setBackground(bg);
    return format;
}

} // namespace

std::vector<LinkSpan> FindLinks(const QString& text)
{
    std::vector<LinkSpan> links;
    const QLatin1String marker("://");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(marker, from);
        if (at < 0)
            break;
        from = at + 3;
        qsizetype start = at;
        // Schemes are short; a longer run of letters is no scheme we open.
        while (start > 0 && at - start < 5 && IsSchemeChar(text[start - 1]))
            --start;
        if (start > 0 && (text[start - 1].isLetterOrNumber() || text[start - 1] == QLatin1Char('_')))
            continue;
        if (!KnownScheme(QStringView(text).mid(start, at - start)))
            continue;
        qsizetype end = from;
        while (end < text.size() && !EndsAddress(text[end]))
            ++end;
        end = TrimAddressEnd(text, start, end);
        if (end <= from)
            continue;
        links.push_back({int(start), int(end - start), text.mid(start, end - start)});
        from = end;
    }
    return links;
}

namespace {

// The plain text of a line, and the formats of its colours and faces (none when stripped).
QString StyledFormats(const QString& displayText, const LayoutParams& params, QList<QTextLayout::FormatRange>* formats)
{
    if (params.Strip)
        return ParseFormatting(displayText).Plain;
    StyledText styled = ParseFormatting(displayText);
    const QFont mono = MonospaceFont(params.Font);
    // Each change of face is shaped apart, so those count against a lower limit.
    int faceChanges = 0;
    TextStyle previous;
    for (size_t k = 0; k < styled.Runs.size() && k < size_t(StyledRunLimit); ++k) {
        const StyledRun& run = styled.Runs[k];
        const TextStyle& st = run.Style;
        if (st.Bold != previous.Bold || st.Italic != previous.Italic || st.Monospace != previous.Monospace)
            if (++faceChanges > FaceChangeLimit)
                break;
        previous = st;
        formats->append({run.Start, run.Length, FormatOf(st, params, mono)});
    }
    return std::move(styled.Plain);
}

int RowEnd(const QTextLine& row)
{
    return row.textStart() + row.textLength();
}

// Lays the row out again to end at stop, a break opportunity inside what it held. Qt counts
// columns in glyphs, and a ligature ("ffi") is one glyph for several characters, so the count
// that ends the row at stop is searched for: a row that ends later would run past the width and
// cut the word after stop. When no count ends it at stop the row is cut at the width.
void EndRowAt(QTextLine& row, qreal width, int stop)
{
    const int start = row.textStart();
    // Without ligatures a glyph is a character: the first try is the usual answer.
    int columns = stop - start;
    row.setNumColumns(columns);
    if (RowEnd(row) == stop)
        return;
    // The end only grows with the count: the largest count that ends at or before stop.
    int low = 0;        // ends at or before stop; 0 for none found
    int high = columns; // ends after stop
    if (RowEnd(row) < stop) {
        // More glyphs than characters (a script that splits a character): look further on.
        low = columns;
        for (high = columns * 2; high <= columns * 16; high *= 2) {
            row.setNumColumns(high);
            if (RowEnd(row) == stop)
                return;
            if (RowEnd(row) > stop)
                break;
            low = high;
        }
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        row.setNumColumns(middle);
        if (RowEnd(row) <= stop)
            low = middle;
        else
            high = middle;
    }
    if (low > 0) {
        row.setNumColumns(low);
        if (RowEnd(row) == stop)
            return;
    }
    row.setLineWidth(width);
}

// Cuts the layout's text into rows of width, each ending at a break opportunity where the
// row holds one; sets the line's height and widest row.
void WrapRows(const QString& plain, int width, LaidOutLine* out)
{
    // Where a row may end: after white space and the other line break opportunities.
    std::vector<bool> canBreak(size_t(plain.size()) + 1, false);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, plain);
    for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary())
        canBreak[size_t(at)] = true;

    QTextLayout& layout = out->Layout;
    const qreal rowWidth = std::max(1, width);
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    while (true) {
        QTextLine row = layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(rowWidth);
        const int start = row.textStart();
        const int end = start + row.textLength();
        if (end < plain.size() && !canBreak[size_t(end)]) {
            int at = end - 1;
            while (at > start && !canBreak[size_t(at)])
                --at;
            if (at > start)
                EndRowAt(row, rowWidth, at);
        }
        row.setPosition(QPointF(0, y));
        y += std::ceil(row.height());
        widest = std::max(widest, row.naturalTextWidth());
    }
    layout.endLayout();
    out->Height = int(y);
    out->Widest = int(std::ceil(widest));
}

} // namespace

std::unique_ptr<LaidOutLine> LayOutLine(const QString& displayText, const LayoutParams& params)
{
    auto out = std::make_unique<LaidOutLine>();
    QList<QTextLayout::FormatRange> formats;
    const QString plain = StyledFormats(displayText, params, &formats);
    out->Links = FindLinks(plain);
    for (const LinkSpan& link : out->Links) {
        QTextCharFormat format;
        format.setFontUnderline(true);
        format.setForeground(params.Link);
        formats.append({link.Start, link.Length, format});
    }
    out->Band = params.Mention;

    QTextLayout& layout = out->Layout;
    layout.setText(plain);
    layout.setFont(params.Font);
    QTextOption option;
    // Qt's word-boundary wrapping rescans a long word for every row (quadratic); rows are cut
    // anywhere here and moved back to the last break opportunity, which is linear.
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.setCacheEnabled(true);
    WrapRows(plain, params.Width, out.get());
    return out;
}

int LaidOutLine::CharAt(const QPointF& point) const
{
    for (int i = 0; i < Layout.lineCount(); ++i) {
        const QTextLine row = Layout.lineAt(i);
        const QRectF r = row.rect();
        if (point.y() >= r.top() && point.y() < r.top() + std::ceil(r.height()))
            return row.xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
    }
    return -1;
}

const LinkSpan* LaidOutLine::LinkAt(const QPointF& point) const
{
    if (Links.empty())
        return nullptr;
    for (int i = 0; i < Layout.lineCount(); ++i) {
        const QTextLine row = Layout.lineAt(i);
        const QRectF r = row.rect();
        if (point.y() < r.top() || point.y() >= r.top() + std::ceil(r.height()))
            continue;
        if (point.x() < 0 || point.x() > row.naturalTextWidth())
            return nullptr;
        const int at = row.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const LinkSpan& link : Links)
            if (at >= link.Start && at < link.Start + link.Length)
                return &link;
        return nullptr;
    }
    return nullptr;
}

void DrawLine(QPainter& painter, const LaidOutLine& line, const QPoint& origin,
              const QList<QTextLayout::FormatRange>& selections, const QRect& clip)
{
    line.Layout.draw(&painter, QPointF(origin), selections, QRectF(clip));
}

QFont FontFromSettings(const QFont& base, const QString& face, int pointSize)
{
    QFont font(base);
    if (!face.isEmpty())
        font.setFamilies(QStringList{face.left(FontFaceLimit)});
    if (pointSize > 0)
        font.setPointSize(std::min(pointSize, 200));
    font.setWeight(QFont::Normal);
    return font;
}

QFont ConversationFont()
{
    QFont font = FontFromSettings(QFont(), Settings.ConversationFont, Settings.ConversationFontSize);
    font.setStyleHint(QFont::AnyStyle);
    return font;
}

int ChannelBarPixelHeight()
{
    const QFont font = FontFromSettings(QFont(), Settings.ButtonFont, Settings.ButtonFontSize);
    // Two pixels of frame and margin above and below the text.
    return std::max(Settings.ChannelBarHeight, QFontMetrics(font).height() + 4);
}
