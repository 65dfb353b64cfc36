// Any bytes as Kelvo_events.ini: the sections hold only complete CR LF lines.
#include "FuzzSupport.h"
#include "config/EventsScript.h"
#include "platform/System.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteWholeFile(EventsFilePath(), FuzzBytes(data, size), 0600);
    CEventsScript script(nullptr);
    script.LoadEvents();
    for (const QString& section : script.Sections)
        if (!section.isEmpty() && !section.endsWith(QStringLiteral("\r\n")))
            abort();
    return 0;
}
