#pragma once
// Conversation log files: one per window name, under ProgramDirectory / LogDirectory.
#include "display/TextLine.h"

#include <QString>

// The one log name that is never written.
inline constexpr const char* DebugLogName = "_Debug.log";

// "_" + name + ".log" for plain windows (kind 0), else name + ".log".
QString LogFileNameFor(int kind, const QString& name);

// The log name with each of \ / ? * : | " ' < > replaced by '_'.
QString SanitizeLogName(const QString& logName);

// Full path of a log file in the current log directory.
QString LogFilePath(const QString& logName);

// "[hh:mm:ss] " when LogTimestamps is set, then the text, then CR LF.
QString LogEntryText(const TextLine& line);

// "\r\nSession Start: yyyy/mm/dd hh:mm:ss\r\n" for "Start"; "Session Close: ...\r\n" otherwise.
QString LogHeaderText(const QString& word, const LocalTime& time);

// Writes one entry when Logging is set. The directory is made owner-only (0700) and new files
// owner-only (0600). Appends are serialised, so each entry reaches its file whole from any thread.
void AppendToLog(const QString& logName, const QString& text);

// Logs a stored line under the given log name.
void LogLine(const TextLine& line, const QString& logName);
