#include "ui/ChannelWnd.h"

#include "ui/ServerWnd.h"
#include "display/LineLayout.h"
#include "display/TextWnd.h"
#include "ui/MainFrame.h"
#include "ui/TopicBar.h"

#include "config/Colors.h"

#include <QHash>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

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
        if (watched == Channel && event->type() == QEvent::Show) {
            Channel->RefreshTopic();
            if (auto* frame = qobject_cast<CMainFrame*>(Channel->window()))
                frame->PlaceInputLine();
        }
        return false;
    }

private:
    CChannelWnd* Channel;
};

} // namespace

namespace {
// Advances of characters and of neighbouring pairs, learnt once per font.
struct FontWidths {
    static constexpr char16_t CachedChars = 0x250;
    std::vector<qreal> Advance = std::vector<qreal>(CachedChars, -1);
    QHash<uint32_t, qreal> Pairs;
};

FontWidths& WidthsOf(const QFont& font)
{
    // The UI thread's, and few: the member columns share one font but for a settings change.
    static QHash<QString, std::shared_ptr<FontWidths>> known;
    constexpr qsizetype FontLimit = 8;
    constexpr qsizetype PairLimit = 1 << 16;
    const QString key = font.key();
    auto it = known.find(key);
    if (it == known.end()) {
        if (known.size() >= FontLimit)
            known.clear();
        it = known.insert(key, std::make_shared<FontWidths>());
    }
    if ((*it)->Pairs.size() > PairLimit)
        (*it)->Pairs.clear();
    return **it;
}
} // namespace

int WidestLine(const QFont& font, int first, int last, const std::function<QString(int)>& line, int widest)
{
    // Shaping every nick of a 10,000-member NAMES was most of its cost. Each line's width is
    // estimated from cached advances of its characters and of each neighbouring pair (which holds
    // kerning and two-letter ligatures); only the lines whose estimate comes near the widest are
    // shaped, and so is every line with a character the estimate does not know (other scripts,
    // combining marks, controls), whose shaping may depend on more than its neighbour. The caches
    // live as long as the font, so a join measures its one line from them.
    constexpr qreal Slack = 1.5;  // px: what the estimate may miss by, rounding included
    constexpr int TiesShaped = 8; // of the lines near the top (many nicks are equally wide)
    constexpr char16_t CachedChars = FontWidths::CachedChars;
    FontWidths& cache = WidthsOf(font);
    std::vector<qreal>& Advance = cache.Advance;
    QHash<uint32_t, qreal>& Pairs = cache.Pairs;
    const QFontMetrics metrics(font);
    const QFontMetricsF exact(font);
    const auto single = [&](char16_t c) {
        qreal& a = Advance[c];
        if (a < 0)
            a = exact.horizontalAdvance(QChar(c));
        return a;
    };
    const size_t count = size_t(std::max(0, last - first + 1));
    std::vector<qreal> estimates(count);
    std::vector<QString> lines(count);
    qreal top = widest;
    for (size_t i = 0; i < count; ++i) {
        lines[i] = line(first + int(i));
        qreal sum = 0;
        char16_t previous = 0;
        for (const QChar qc : std::as_const(lines[i])) {
            const char16_t c = qc.unicode();
            if (c >= CachedChars || c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad) {
                sum = -1;
                break;
            }
            sum += single(c);
            if (previous) {
                const uint32_t key = uint32_t(previous) << 16 | c;
                auto it = Pairs.constFind(key);
                if (it == Pairs.constEnd()) {
                    const QChar two[2] = {QChar(previous), QChar(c)};
                    it = Pairs.insert(key, exact.horizontalAdvance(QString(two, 2)) - single(previous) - single(c));
                }
                sum += *it;
            }
            previous = c;
        }
        estimates[i] = sum;
        top = std::max(top, sum);
    }
    int ties = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool unknown = estimates[i] < 0;
        if (unknown || (estimates[i] >= top - Slack && ties++ < TiesShaped))
            widest = std::max(widest, metrics.horizontalAdvance(lines[i]));
    }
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
    TopicArea = new QWidget(this);
    // Under the floating input line the strip reads as part of the conversation.
    TopicArea->setAutoFillBackground(true);
    QPalette strip = TopicArea->palette();
    strip.setColor(QPalette::Window, ToQColor(Settings.BackgroundColor));
    TopicArea->setPalette(strip);
    Topic = new CTopicBar(Members, TopicArea);
    NickList = new CNickList(this, this);
    NickList->setFont(FontFromSettings(NickList->font(), Settings.NicklistFont, Settings.NicklistFontSize));
    // The column grows to its longest line; only new lines are measured, a reset measures all.
    QAbstractItemModel* model = NickList->model();
    auto measure = [this, model](int first, int last) {
        const int current = WidestNick;
        const int widest = WidestLine(
            NickList->font(), first, last, [model](int row) { return model->index(row, 0).data().toString(); },
            first == 0 && last == model->rowCount() - 1 ? 0 : current);
        if (widest != current) {
            WidestNick = widest;
            Layout();
        }
    };
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [measure](const QModelIndex&, int first, int last) { measure(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, [measure, model] { measure(0, model->rowCount() - 1); });
    installEventFilter(new ShowWatcher(this));
    Layout();
    TextArea->show();
    TopicArea->show();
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
    const int needed = WidestNick + 2 * NickList->frameWidth()
        + NickList->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    const int w = std::clamp(std::max(Settings.NicklistWidth, std::min(needed, r.width() / 3)), 0,
                             std::max(0, r.width()));
    const int textWidth = r.width() - w;
    const int topicHeight = Topic->sizeHint().height();
    const int top = std::min(r.height(), InputBand + topicHeight);
    TopicArea->setGeometry(r.left(), r.top(), textWidth, top);
    Topic->setGeometry(0, std::max(0, top - topicHeight), textWidth, std::min(top, topicHeight));
    TextArea->setGeometry(r.left(), r.top() + top, textWidth, r.height() - top);
    NickList->setGeometry(r.right() + 1 - w, r.top(), w, r.height());
    // Lines that were wider than the old column left it scrolled sideways.
    NickList->horizontalScrollBar()->setValue(0);
    // The floating input line leaves room for this column while it is shown.
    if (auto* frame = qobject_cast<CMainFrame*>(window()); frame && isVisible())
        frame->PlaceInputLine();
}

void CChannelWnd::RefreshTopic()
{
    Topic->Refresh();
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
