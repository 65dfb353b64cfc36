#include "config/SettingsChange.h"

#include <map>

namespace {
std::map<int, SettingsListener>& Listeners()
{
    static std::map<int, SettingsListener> listeners;
    return listeners;
}
int g_nextListener = 1;
} // namespace

SettingsChange CompareSettings(const CSettings& before, const CSettings& after)
{
    SettingsChange change;
    // The formatters take records they may not change; copies keep the callers' const.
    CSettings a = before, b = after;
    for (const SettingsRow& row : SettingsTable)
        if (FormatSettingValue(row, a) != FormatSettingValue(row, b))
            change.Keys.append(QLatin1String(row.Key));
    return change;
}

int ListenToSettings(SettingsListener listener)
{
    const int id = g_nextListener++;
    Listeners().emplace(id, std::move(listener));
    return id;
}

void StopListening(int id)
{
    Listeners().erase(id);
}

SettingsChange TellSettingsChanged(const CSettings& before)
{
    SettingsChange change = CompareSettings(before, Settings);
    if (change.IsEmpty())
        return change;
    // A listener may add or remove listeners: the ones present now are told.
    std::vector<int> ids;
    for (const auto& entry : Listeners())
        ids.push_back(entry.first);
    for (int id : ids) {
        auto found = Listeners().find(id);
        if (found != Listeners().end()) {
            SettingsListener listener = found->second;
            listener(change);
        }
    }
    return change;
}
