// Finding text in a conversation's lines: the search, the match it shows and highlights, and
// opening and closing the find bar.
#include "display/TextWnd.h"

#include "display/FindBar.h"
#include "display/Formatting.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

namespace {

// Matches highlighted in one line beyond the current one: enough for any line shown, bounded
// for a line of 16,000 repeated letters.
constexpr int HighlightsPerLine = 64;

QColor MatchBackground(bool current)
{
    return current ? QColor(255, 150, 50) : QColor(255, 235, 130);
}

} // namespace

QString CTextWnd::SearchText(int index) const
{
    QString shown = DisplayText(*Lines.GetAt(index));
    // Formatting codes are all below 0x20: most lines hold none and need no parse.
    for (const QChar c : shown)
        if (c.unicode() < 0x20)
            return ParseFormatting(shown).Plain;
    return shown;
}

CFindBar* CTextWnd::FindBar()
{
    if (!Finder)
        Finder = new CFindBar(this);
    return Finder;
}

void CTextWnd::OpenFind()
{
    CFindBar* bar = FindBar();
    if (!bar->isVisible()) {
        QWidget* focus = QApplication::focusWidget();
        FocusBeforeFind = focus && !bar->isAncestorOf(focus) ? focus : nullptr;
        bar->show();
        PlaceChildren();
    }
    bar->Query()->setFocus(Qt::ShortcutFocusReason);
    bar->Query()->selectAll();
    if (!bar->Query()->text().isEmpty())
        Find(bar->Query()->text(), true, bar->MatchCase()->isChecked(), false);
}

void CTextWnd::CloseFind()
{
    if (!Finder || Finder->isHidden())
        return;
    Finder->hide();
    FindQuery.clear();
    MatchLine = -1;
    PlaceChildren();
    if (FocusBeforeFind)
        FocusBeforeFind->setFocus(Qt::OtherFocusReason);
    FocusBeforeFind = nullptr;
    update();
}

bool CTextWnd::FindOpen() const
{
    return Finder && !Finder->isHidden();
}

CTextWnd::FindMatch CTextWnd::CurrentMatch() const
{
    const qint64 index = MatchLine - Lines.DroppedCount();
    if (MatchLine < 0 || index < 0 || index >= Lines.GetCount())
        return FindMatch();
    return FindMatch{int(index), MatchStart, MatchLength};
}

bool CTextWnd::Find(const QString& text, bool older, bool matchCase, bool again)
{
    FindQuery = text;
    FindCase = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    update();
    const int count = Lines.GetCount();
    if (text.isEmpty() || count == 0) {
        MatchLine = -1;
        return false;
    }
    // Where to look from: the current match, or the foot of the view.
    const FindMatch current = CurrentMatch();
    int line;
    int from; // for older: matches starting before it; for newer: at or after it
    if (current.Index >= 0) {
        line = current.Index;
        if (!again && SearchText(line).mid(current.Start).startsWith(text, FindCase)) {
            MatchLength = int(text.size());
            return true;
        }
        from = older ? current.Start : current.Start + (again ? 1 : 0);
    } else {
        // Older from the foot of the view, newer from its top.
        LayOutVisible();
        if (older)
            line = std::clamp(std::max(ScrollPos, ShownBottom()), 1, count) - 1;
        else
            line = Bands.empty() ? 0 : Bands.back().Index;
        from = older ? int(SearchText(line).size()) + 1 : 0;
    }
    // Every line once, the starting one twice (its other part last), wrapping round the ends.
    for (int step = 0; step <= count; ++step) {
        const QString plain = SearchText(line);
        qsizetype at = -1;
        if (older) {
            if (from > 0 && !plain.isEmpty())
                at = plain.lastIndexOf(text, std::min<qsizetype>(from - 1, plain.size() - 1), FindCase);
        } else if (from <= plain.size()) {
            at = plain.indexOf(text, from, FindCase);
        }
        if (at >= 0) {
            MatchLine = Lines.DroppedCount() + line;
            MatchStart = int(at);
            MatchLength = int(text.size());
            ShowMatchLine(line);
            return true;
        }
        line = older ? (line + count - 1) % count : (line + 1) % count;
        from = older ? int(SearchText(line).size()) + 1 : 0;
    }
    MatchLine = -1;
    return false;
}

void CTextWnd::ShowMatchLine(int index)
{
    LayOutVisible();
    const QRect client = ClientRect();
    for (const DrawnBand& band : Bands)
        if (band.Index == index && client.contains(band.Band))
            return;
    // Near the middle of the view, with what came before above it.
    const int half = client.height() / 2;
    int used = LayoutOf(index).Height;
    int n = index;
    while (n + 1 < Lines.GetCount() && used + LayoutOf(n + 1).Height <= half)
        used += LayoutOf(++n).Height;
    SetScrollPos(n + 1);
}

QList<QTextLayout::FormatRange> CTextWnd::FindHighlights(qint64 line, const QString& plain) const
{
    QList<QTextLayout::FormatRange> out;
    if (FindQuery.isEmpty() || !FindOpen())
        return out;
    QTextCharFormat other;
    other.setBackground(MatchBackground(false));
    other.setForeground(Qt::black);
    QTextCharFormat current = other;
    current.setBackground(MatchBackground(true));
    qsizetype at = plain.indexOf(FindQuery, 0, FindCase);
    for (int n = 0; at >= 0 && n < HighlightsPerLine; ++n) {
        const bool isCurrent = line == MatchLine && at == MatchStart;
        out.append({int(at), int(FindQuery.size()), isCurrent ? current : other});
        at = plain.indexOf(FindQuery, at + FindQuery.size(), FindCase);
    }
    // The current match is highlighted even past the limit.
    if (line == MatchLine && std::none_of(out.begin(), out.end(), [&](const auto& r) { return r.start == MatchStart; }))
        out.append({MatchStart, MatchLength, current});
    return out;
}
