// Any bytes as Kelvo.ini: loading and saving must not crash, and a saved file loads back
// to the same record.
#include "FuzzSupport.h"
#include "config/Settings.h"
#include "platform/System.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Settings = CSettings();
    WriteWholeFile(SettingsFilePath(), FuzzBytes(data, size), 0600);
    LoadSettings();
    SaveSettings();
    const CSettings afterFirst = Settings;
    LoadSettings();
    for (const SettingsRow& row : SettingsTable) {
        CSettings& a = const_cast<CSettings&>(afterFirst);
        if (FormatSettingValue(row, a) != FormatSettingValue(row, Settings))
            abort();
    }
    return 0;
}
