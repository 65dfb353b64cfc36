#pragma once
// Who reads the settings hears what changed, so a change takes effect everywhere at once and by
// one path: OK and Apply in the options dialog, and /set.
//
//     CSettings before = Settings;
//     ... change Settings ...
//     TellSettingsChanged(before);
#include "config/Settings.h"

#include <QStringList>
#include <functional>

struct SettingsChange {
    QStringList Keys; // the keys whose values differ, in table order
    bool Has(const char* key) const { return Keys.contains(QLatin1String(key)); }
    bool IsEmpty() const { return Keys.isEmpty(); }
};

// The keys whose values differ between two records, as the file would write them.
SettingsChange CompareSettings(const CSettings& before, const CSettings& after);

using SettingsListener = std::function<void(const SettingsChange&)>;
// UI thread only. The id is for StopListening.
int ListenToSettings(SettingsListener listener);
void StopListening(int id);
// Tells every listener what differs between before and Settings now; nothing when nothing does.
SettingsChange TellSettingsChanged(const CSettings& before);
