// Problems with the files the program reads, each said once per run.
#include "config/Settings.h"

#include <QSet>
#include <mutex>

namespace {
std::mutex g_noticeLock;
QStringList g_notices;
QSet<QString> g_noticesGiven;
} // namespace

void AddFileNotice(const QString& text)
{
    std::lock_guard lock(g_noticeLock);
    if (g_noticesGiven.contains(text))
        return;
    g_noticesGiven.insert(text);
    g_notices.append(text);
}

QStringList TakeFileNotices()
{
    std::lock_guard lock(g_noticeLock);
    QStringList notices;
    notices.swap(g_notices);
    return notices;
}
