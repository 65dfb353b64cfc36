#include "ui/BarLabels.h"

#include <QHash>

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

    // Alike once cut at the end: the ends may tell them apart ("#kelvo…dev", "#kelvo…ops").
    QList<int> clash = Clashes(labels);
    for (int i : clash)
        if (labels.at(i) != names.at(i))
            labels[i] = metrics.elidedText(names.at(i), Qt::ElideMiddle, width);

    // Still alike: from the first character where each differs from the others.
    clash = Clashes(labels);
    for (int i : clash) {
        const qsizetype start = SharedStart(names, clash, i);
        if (start > 0 && start < names.at(i).size())
            labels[i] = metrics.elidedText(QString(Ellipsis) + names.at(i).mid(start), Qt::ElideRight, width);
    }

    // Last: a number after each of a group, the text before it cut to make room.
    clash = Clashes(labels);
    QHash<QString, int> numbered;
    const QStringList before = labels;
    for (int i : clash) {
        const QString suffix = QString::number(++numbered[before.at(i)]);
        const int room = width - metrics.horizontalAdvance(suffix);
        labels[i] = (room > 0 ? metrics.elidedText(names.at(i), Qt::ElideRight, room) : QString()) + suffix;
    }
    return labels;
}
