#pragma once
// Strict transport security (the IRCv3 sts capability): servers that said they are to be
// reached over TLS only, remembered in Kelvo_sts.ini beside the settings.
#include <QList>
#include <QString>
#include <optional>

struct StsValue {
    int Port = 0;         // 0: none given
    qint64 Duration = -1; // seconds; -1: none given
};
// "port=6697,duration=2592000,preload" -> its port and duration; unknown keys are ignored.
StsValue ParseStsValue(const QString& value);

struct StsPolicy {
    QString Host;       // as connected to, compared case-insensitively
    int Port = 0;       // the TLS port
    qint64 Expires = 0; // seconds since 1970
};

class CStsStore {
public:
    // The file in the program directory.
    static QString FilePath();
    // Reads the file; a missing or refused file is an empty store. Empty when the file was
    // read or is missing, else why it was refused ("larger than 1 MiB", "not a regular file").
    QString Load();
    // Writes the file whole, atomically, putting a file in place of a symlink; false (with
    // why) when it could not.
    bool Save(QString* why = nullptr) const;

    // The policy in force for a host at the time given, if any.
    std::optional<StsPolicy> Find(const QString& host, qint64 now) const;
    // A duration of 0 removes the policy, as the server asks.
    void Set(const QString& host, int port, qint64 duration, qint64 now);
    const QList<StsPolicy>& Policies() const { return Entries; }

    static constexpr int EntryLimit = 1000;

private:
    QList<StsPolicy> Entries;
};
