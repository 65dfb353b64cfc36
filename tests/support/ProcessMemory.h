#pragma once
// This process's memory as /proc reports it, for tests and benchmarks that bound or measure it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A "Vm..." field of /proc/self/status in KiB, or -1.
inline long StatusKb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':')
            value = std::atol(line + keyLength + 1);
    std::fclose(f);
    return value;
}

// Starts the peak anew (VmHWM back to the current resident size).
inline void ResetPeakRss()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
