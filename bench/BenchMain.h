#pragma once
// The shared main of the benchmark programs: offscreen Qt, channel windows as the program makes
// them, and a scratch program directory (logging on, as by default) that outlives every run.
#include "platform/System.h"
#include "ui/ChannelWnd.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <functional>

// prepare runs once the directory is in place (false ends the program with 1); cleanup runs
// after the last benchmark, while the directory still exists.
inline int RunBenchmarks(int argc, char** argv, const std::function<bool()>& prepare = {},
                         const std::function<void()>& cleanup = {})
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SetProgramDirectory(dir.path());
    if (prepare && !prepare())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanup)
        cleanup();
    SetProgramDirectory(QString());
    return 0;
}
