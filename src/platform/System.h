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

// Raises the soft limit on open descriptors to the hard one, so a user with many windows and
// connections never runs out while the system would allow more. Returns the soft limit then.
quint64 RaiseOpenFileLimit();

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick count.
uint32_t GetTickCount();

// Reads a whole file; false when it cannot be opened or read, or is not a regular file.
// No open ever waits (a FIFO is refused at once).
bool ReadWholeFile(const QString& path, QByteArray* bytes);

enum class ReadStatus { Ok, Missing, Refused };
struct ReadResult {
    ReadStatus Status = ReadStatus::Missing;
    QString Reason;    // the system's reason when refused ("Permission denied", "not a regular file")
    unsigned Mode = 0; // permission bits of the file read
};
// Reads a regular file of at most maxBytes without blocking. Missing only when nothing is at the
// path (a dangling link counts as missing); anything else that cannot be used is Refused.
ReadResult ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes);

// The system's text for an errno value.
QString SystemReason(int error);

// Writes a file through a temporary file in the target's folder, flushed to disk, then renamed
// over the target, so the target is either the old file or the whole new one.
//
//     CAtomicFile file;
//     if (file.Prepare(path, bytes, 0600, CAtomicFile::FollowLinks) && file.Commit()) ...
class CAtomicFile {
public:
    // FollowLinks writes a symlink's final target; ReplaceLinks puts a file in place of a link.
    enum LinkRule { FollowLinks, ReplaceLinks };
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    ~CAtomicFile(); // an uncommitted temporary file is removed

    bool Prepare(const QString& path, const QByteArray& bytes, unsigned mode, LinkRule rule);
    bool Commit();
    // The system's reason for the last failure.
    QString Error() const { return LastError; }
    // The file the rename replaces (the link's target under FollowLinks).
    QString TargetPath() const { return Target; }

private:
    QString Target, Temporary, LastError;
};

// Test seam: once this many more bytes have gone into atomic files, their writes fail as on a
// full disk. Negative turns it off.
void SetAtomicWriteFault(qint64 bytesBeforeFailure);
// Creates or truncates the file and writes the bytes; mode applies to a new file and is enforced on an existing one.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, unsigned mode = 0644);
// Appends the bytes in one write, creating the file with the given mode when missing.
bool AppendToFile(const QString& path, const QByteArray& bytes, unsigned mode = 0644);
// The same, telling the file's size before the write. Only a regular file is written.
bool AppendToFileAt(const QString& path, const QByteArray& bytes, unsigned mode, qint64* sizeBefore);
// Opens a regular file for appending, creating it with the given mode, without waiting. Returns
// the descriptor and the file's size, or -1 with the reason (*missing when the folder is not there).
int OpenForAppend(const QString& path, unsigned mode, qint64* size, QString* reason, bool* missing);
// Writes all bytes to a descriptor; false with the system's reason.
bool WriteToDescriptor(int fd, const QByteArray& bytes, QString* reason);
// Copies a file over any existing target; the target gets the given mode.
bool CopyWholeFile(const QString& from, const QString& to, unsigned mode = 0644);
bool FileExists(const QString& path);
// Creates one directory level; false when it does not exist afterwards.
bool MakeDirectory(const QString& path, unsigned mode = 0755);
