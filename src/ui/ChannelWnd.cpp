#include "ui/ChannelWnd.h"

#include "ui/ServerWnd.h"
#include "display/LineLayout.h"
#include "display/TextWnd.h"
#include "ui/MainFrame.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <vector>

namespace {
// The width of the nick list's longest line, kept on the list.
const char* const WidestNickProperty = "widestNick";

// Places the channel again when it is shown, so the frame's input line makes room for its column.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(CChannelWnd* channel)
        : QObject(channel)
        , Channel(channel)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Channel && event->type() == QEvent::Show)
            if (auto* frame = qobject_cast<CMainFrame*>(Channel->window()))
                frame->PlaceInputLine();
        return false;
    }

private:
    CChannelWnd* Channel;
};

} // namespace

int WidestLine(const QFont& font, int first, int last, const std::function<QString(int)>& line, int widest)
{
    // Shaping every nick of a 10,000-member NAMES is most of its cost. A sum of cached character
    // advances estimates each width; only lines whose estimate comes near the widest are shaped.
    // The slack covers kerning and ligatures; a line with characters beyond the cache is shaped.
    constexpr int Cached = 0x250;
    const QFontMetrics metrics(font);
    std::vector<int> advance(Cached, -1);
    std::vector<int> estimates(static_cast<size_t>(std::max(0, last - first + 1)));
    std::vector<QString> lines(estimates.size());
    int topEstimate = 0;
    for (int row = first; row <= last; ++row) {
        const size_t i = static_cast<size_t>(row - first);
        lines[i] = line(row);
        int sum = 0;
        for (const QChar c : std::as_const(lines[i])) {
            if (c.unicode() >= Cached) {
                sum = INT_MAX;
                break;
            }
            int& a = advance[c.unicode()];
            if (a < 0)
                a = metrics.horizontalAdvance(c);
            sum += a;
        }
        estimates[i] = sum;
        if (sum != INT_MAX)
            topEstimate = std::max(topEstimate, sum);
    }
    const int floor = std::max(widest, topEstimate) - std::max(8, std::max(widest, topEstimate) / 6);
    for (size_t i = 0; i < lines.size(); ++i)
        if (estimates[i] >= floor)
            widest = std::max(widest, metrics.horizontalAdvance(lines[i]));
    return widest;
}

CChannelWnd::CChannelWnd(QWidget* parent, CChannel& state)
    : CConversationWnd(parent)
    , Members(&state)
{
    Name = state.Name;
    Model = &state;
    Build();
}

void CChannelWnd::Build()
{
    Kind = KindChannel;
    Activity = 0;
    TextArea = new CTextWnd(this);
    TextArea->Name = Name;
    // Logged as a channel: "#chat" writes "#chat.log".
    TextArea->Kind = KindChannel;
    NickList = new CNickList(this, this);
    NickList->setFont(FontFromSettings(NickList->font(), Settings.NicklistFont, Settings.NicklistFontSize));
    // The column grows to its longest line; only new lines are measured, a reset measures all.
    QAbstractItemModel* model = NickList->model();
    auto measure = [this, model](int first, int last) {
        const int current = NickList->property(WidestNickProperty).toInt();
        const int widest = WidestLine(
            NickList->font(), first, last, [model](int row) { return model->index(row, 0).data().toString(); },
            first == 0 && last == model->rowCount() - 1 ? 0 : current);
        if (widest != current) {
            NickList->setProperty(WidestNickProperty, widest);
            Layout();
        }
    };
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [measure](const QModelIndex&, int first, int last) { measure(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, [measure, model] { measure(0, model->rowCount() - 1); });
    installEventFilter(new ShowWatcher(this));
    Layout();
    TextArea->show();
    NickList->show();
    // Straight to the text area: the first line raises no activity of the channel window.
    TextArea->AddLine(QStringLiteral("* Now talking in ") + Name, LineKind::Status);
}

CChannelWnd::~CChannelWnd()
{
    // The member state may go after this part of the window: its last reset measures nothing.
    disconnect(NickList->model(), nullptr, this, nullptr);
}

void CChannelWnd::AddLine(const QString& text, LineKind kind)
{
    TextArea->AddLine(text, kind);
    RaiseActivity(LineActivity(kind));
    emit ActivityRaised();
}

void CChannelWnd::Layout()
{
    const QRect r = rect();
    // Wide enough for the longest line, but never more than a third of the window beyond the
    // configured width.
    const int needed = NickList->property(WidestNickProperty).toInt() + 2 * NickList->frameWidth()
        + NickList->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    const int w = std::clamp(std::max(Settings.NicklistWidth, std::min(needed, r.width() / 3)), 0,
                             std::max(0, r.width()));
    TextArea->setGeometry(r.left(), r.top(), r.width() - w, r.height());
    NickList->setGeometry(r.right() + 1 - w, r.top(), w, r.height());
    // Lines that were wider than the old column left it scrolled sideways.
    NickList->horizontalScrollBar()->setValue(0);
    // The floating input line leaves room for this column while it is shown.
    if (auto* frame = qobject_cast<CMainFrame*>(window()); frame && isVisible())
        frame->PlaceInputLine();
}

void CChannelWnd::resizeEvent(QResizeEvent* event)
{
    CConversationWnd::resizeEvent(event);
    Layout();
}

void CChannelWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 0));
}
