#pragma once
// The texts of the channel bar's buttons: each name cut to its button with an ellipsis, at
// character boundaries, so that no two buttons read the same.
#include <QFontMetrics>
#include <QString>
#include <QStringList>

// One label per name, each at most width pixels wide in metrics. Names that would read alike
// once cut are cut in the middle instead, then shown from where they start to differ, and as a
// last resort numbered. Equal names stay equal only where even a number does not fit.
QStringList DistinctButtonLabels(const QStringList& names, const QFontMetrics& metrics, int width);
