#pragma once
// SASL mechanisms for IRC's AUTHENTICATE exchange: PLAIN, EXTERNAL and SCRAM-SHA-256.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

// Cuts a base64 payload into AUTHENTICATE arguments of at most 400 bytes; a payload that is
// empty or an exact multiple of 400 ends with "+".
QStringList ChunkAuthenticate(const QByteArray& base64);

// Collects a server payload sent in 400-byte pieces. Add returns true once the payload is whole.
class CAuthenticateAssembler {
public:
    bool Add(const QString& piece);
    QByteArray Take(); // the decoded payload
    bool Overflowed() const { return TooLong; }

private:
    QByteArray Collected;
    bool TooLong = false;
};

class ISaslMechanism {
public:
    virtual ~ISaslMechanism() = default;
    virtual QString Name() const = 0;
    // The answer to a challenge (the first challenge is empty). Empty with Failed set on an error.
    virtual QByteArray Respond(const QByteArray& challenge) = 0;
    // True once the server's last message has been checked (SCRAM's signature).
    virtual bool Verified() const { return true; }
    bool Failed = false;
    QString Error; // why it failed, in plain words
};

// Null when the name is none of the three (compared case-insensitively).
std::unique_ptr<ISaslMechanism> MakeSaslMechanism(const QString& name, const QString& user, const QString& password);

// SCRAM-SHA-256 as RFC 5802 and 7677 describe it, without channel binding.
class CScramSha256 : public ISaslMechanism {
public:
    CScramSha256(const QString& user, const QString& password, QByteArray clientNonce = {});
    QString Name() const override { return QStringLiteral("SCRAM-SHA-256"); }
    QByteArray Respond(const QByteArray& challenge) override;
    bool Verified() const override { return ServerVerified; }

    // Iteration counts above this are refused: a hostile server could stall the client.
    static constexpr int MaxIterations = 1000000;

private:
    QByteArray Fail(const QString& why);
    QByteArray User;
    QByteArray Password;
    QByteArray ClientNonce;
    QByteArray ClientFirstBare;
    QByteArray ExpectedServerSignature;
    int Step = 0;
    bool ServerVerified = false;
};
