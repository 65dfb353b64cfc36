#pragma once
// Conversation log files: one per window name, under ProgramDirectory / LogDirectory.
#include "display/TextLine.h"

#include <QString>
#include <functional>

// The one log name that is never written.
inline constexpr const char* DebugLogName = "_Debug.log";

// The file name of a window's log: "_" + name + ".log" for plain windows (kind 0), else name +
// ".log", the name escaped so that no two names share a file: '%' and each character a file name
// cannot safely hold (\ / ? * : | " ' < >, control characters) become "%XX", an unpaired
// surrogate "%uXXXX", and a leading '_' of a channel or query "%5F", so "_" + name belongs to the
// plain windows (Debug, Status) alone.
QString LogFileNameFor(int kind, const QString& name);

// Reads a log file name back into the window's kind (plain or not) and name; false for a name
// that LogFileNameFor never makes.
bool ParseLogFileName(const QString& fileName, bool* plain, QString* name);

// Full path of a log file in the current log directory.
QString LogFilePath(const QString& logName);

// "[hh:mm:ss] " when LogTimestamps is set, then the text, then CR LF.
QString LogEntryText(const TextLine& line);

// "\r\nSession Start: yyyy/mm/dd hh:mm:ss\r\n" for "Start"; "Session Close: ...\r\n" otherwise.
QString LogHeaderText(const QString& word, const LocalTime& time);

// Writes one entry when Logging is set. The directory is made owner-only (0700) and new files
// owner-only (0600); only a regular file is written, and no open waits (a FIFO is skipped).
// Appends are serialised, so each entry reaches its file whole from any thread.
void AppendToLog(const QString& logName, const QString& text);

// Test seam: while set, writes into open log files fail as on a full disk.
void SetLogWriteFault(bool failing);
// Test seam: at most this many log files open at once (0: the usual bound, a quarter of the
// process's descriptor limit and at most 256).
void SetOpenLogLimitForTests(int files);
// How many log files hold a descriptor now.
int OpenLogDescriptors();

struct LogFile;

// While one lives on a thread, the log entries that thread writes gather per file and go out in
// one write per file when it ends (or earlier, at a close, rename or AppendToLog of that file).
// Wraps the handling of one batch of received lines.
class CLogBatch {
public:
    CLogBatch();
    ~CLogBatch();
    CLogBatch(const CLogBatch&) = delete;
    CLogBatch& operator=(const CLogBatch&) = delete;
};

// One window's stretch of its log: the start header, its entries, the close header, and renames.
// A rename closes the old file and starts the new one, except that a stretch begun by a rename
// whose file it made and which holds nothing but the line announcing the next rename follows the
// name: the file is renamed, so a nick that changes again and again leaves one file, not one per
// nick. Names equal to DebugLogName are never written.
// The file is in use from the stretch's first write to its close header or rename (one handle
// per file, shared by the sessions writing to it); only a bounded few files hold a descriptor at
// once, the least recently written closed first and opened again at its next write. Each entry is
// one write, or one write per file for a CLogBatch, so nothing waits in the program's memory past
// its batch. The log folder is made once per session.
class CLogSession {
public:
    CLogSession() = default;
    ~CLogSession();
    CLogSession(const CLogSession&) = delete;
    CLogSession& operator=(const CLogSession&) = delete;

    // Writes the start header once.
    void Start(const QString& logName);
    void Line(const QString& logName, const TextLine& line);
    void Rename(const QString& oldName, const QString& newName);
    // Writes the close header of a started stretch.
    void Close(const QString& logName);
    bool Started() const { return IsStarted; }

    // Told a line for the Status window when an entry cannot be written: once, until a write
    // succeeds again. Each entry still tries.
    std::function<void(const QString&)> OnWriteFailed;

private:
    friend class CLogBatch;
    friend void AppendToLog(const QString& logName, const QString& text);
    void Header(const QString& logName, const QString& word);
    void Write(const QString& logName, const QString& text);
    // The rest run under the log lock.
    void WriteLocked(const QString& logName, const QString& text);
    // The open file for logName, opened when needed; null with the reason when it cannot be.
    LogFile* Reach(const QString& logName, QString* reason);
    // Lets go of the file after writing what it holds back; the last one out closes it.
    void Release();
    // A write's result: an empty reason for success.
    void Outcome(const QString& reason);
    static void FlushLocked(LogFile* file);
    // Gives the file a descriptor, closing the least recently used one when too many are open.
    static bool OpenLocked(LogFile* file, QString* reason);
    // Tells the failures noted since, outside the lock.
    static void TellFailures();

    LogFile* File = nullptr;
    QString FileName, FileProgramDir, FileLogDir; // what File was opened for
    QString MadeDirectory;                        // the folder this session has made
    bool FailureReported = false;
    QString Report; // a failure not told yet
    bool IsStarted = false;
    bool BegunByRename = false;
    bool OwnFile = false; // the file was empty when this stretch began
    qint64 Written = 0;   // bytes this stretch put into the file
    int Entries = 0;      // lines since the stretch began or last followed a rename
};
