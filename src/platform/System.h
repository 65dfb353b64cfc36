#pragma once
// Process-wide services: the program's directory, clocks and whole-file access.
#include <QByteArray>
#include <QString>
#include <cstdint>

// The directory of the running executable, without a trailing separator.
QString ProgramDirectory();
// Tests point the program at a directory of their own; an empty path restores the real one.
void SetProgramDirectory(const QString& path);

// Joins a directory and a name with the platform's separator.
QString JoinPath(const QString& directory, const QString& name);

struct LocalTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};
LocalTime GetLocalTime();
class QDateTime;
// The time stamp of a conversation line added now on this thread: the local time, or the
// instant a CScopedLineTime on this thread names (a line that says when it was sent).
LocalTime GetLineTime();
class CScopedLineTime {
public:
    explicit CScopedLineTime(const QDateTime& instant);
    ~CScopedLineTime();
    CScopedLineTime(const CScopedLineTime&) = delete;
    CScopedLineTime& operator=(const CScopedLineTime&) = delete;

private:
    bool Had;
    LocalTime Previous;
};

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick count.
uint32_t GetTickCount();

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const QString& path, QByteArray* bytes);
// Creates or truncates the file and writes the bytes; mode applies to a new file and is enforced on an existing one.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, unsigned mode = 0644);
// Appends the bytes in one write, creating the file with the given mode when missing.
bool AppendToFile(const QString& path, const QByteArray& bytes, unsigned mode = 0644);
// Copies a file over any existing target; the target gets the given mode.
bool CopyWholeFile(const QString& from, const QString& to, unsigned mode = 0644);
bool FileExists(const QString& path);
// Creates one directory level; false when it does not exist afterwards.
bool MakeDirectory(const QString& path, unsigned mode = 0755);
