#include "ui/BarLabels.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace {
const QChar Ellipsis(0x2026);

// The indexes of labels that some other label equals.
QList<int> Clashes(const QStringList& labels)
{
    QHash<QString, int> seen;
    for (const QString& label : labels)
        ++seen[label];
    QList<int> out;
    for (int i = 0; i < labels.size(); ++i)
        if (!labels.at(i).isEmpty() && seen.value(labels.at(i)) > 1)
            out.append(i);
    return out;
}

// How many leading characters name shares with any other name of the clash.
qsizetype SharedStart(const QStringList& names, const QList<int>& clash, int i)
{
    qsizetype longest = 0;
    for (int j : clash) {
        if (j == i)
            continue;
        const QString& a = names.at(i);
        const QString& b = names.at(j);
        qsizetype n = 0;
        while (n < a.size() && n < b.size() && a.at(n) == b.at(n))
            ++n;
        longest = std::max(longest, n);
    }
    // Never inside a surrogate pair.
    if (longest > 0 && longest < names.at(i).size() && names.at(i).at(longest).isLowSurrogate())
        --longest;
    return longest;
}
} // namespace

QStringList DistinctButtonLabels(const QStringList& names, const QFontMetrics& metrics, int width)
{
    QStringList labels;
    labels.reserve(names.size());
    for (const QString& name : names)
        labels.append(metrics.elidedText(name, Qt::ElideRight, width));

    // Names that read alike once cut are tried, as a group, by their ends ("…dev", "…ops"),
    // their middles, then from where each starts to differ; the first way that tells the whole
    // group apart wins. A group may come to clash with another: a few rounds settle it.
    using Cut = std::function<QString(int)>;
    const Cut cuts[] = {
        [&](int i) { return metrics.elidedText(names.at(i), Qt::ElideLeft, width); },
        [&](int i) { return metrics.elidedText(names.at(i), Qt::ElideMiddle, width); },
    };
    for (int round = 0; round < 3; ++round) {
        const QList<int> clash = Clashes(labels);
        if (clash.isEmpty())
            return labels;
        QHash<QString, QList<int>> groups;
        for (int i : clash)
            groups[labels.at(i)].append(i);
        for (const QList<int>& group : std::as_const(groups)) {
            bool settled = false;
            for (const Cut& cut : cuts) {
                QStringList tried;
                for (int i : group)
                    tried.append(cut(i));
                if (Clashes(tried).isEmpty()) {
                    for (int k = 0; k < group.size(); ++k)
                        labels[group.at(k)] = tried.at(k);
                    settled = true;
                    break;
                }
            }
            if (settled)
                continue;
            for (int i : group) {
                const qsizetype start = SharedStart(names, group, i);
                if (start > 0 && start < names.at(i).size())
                    labels[i] = metrics.elidedText(QString(Ellipsis) + names.at(i).mid(start), Qt::ElideRight, width);
            }
        }
    }

    // Last: a number, unique over the bar, after the start of each name still alike.
    const QList<int> clash = Clashes(labels);
    QSet<QString> taken(labels.cbegin(), labels.cend());
    int number = 0;
    for (int i : clash) {
        QString label;
        do {
            const QString suffix = QString::number(++number);
            const int room = width - metrics.horizontalAdvance(suffix);
            label = (room > 0 ? metrics.elidedText(names.at(i), Qt::ElideRight, room) : QString()) + suffix;
        } while (taken.contains(label));
        taken.insert(label);
        labels[i] = label;
    }
    return labels;
}
