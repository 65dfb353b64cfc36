#pragma once
// SASL mechanisms for IRC's AUTHENTICATE exchange: PLAIN, EXTERNAL, SCRAM-SHA-256 and
// ECDSA-NIST256P-CHALLENGE.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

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
    // With DeferWork set, Respond may leave slow work (SCRAM's key derivation) instead of
    // answering: TakeWork hands it over (it may run on any thread), and Resume with its
    // result gives the answer. Without it, Respond does the work itself.
    std::function<QByteArray()> TakeWork() { return std::exchange(Work, {}); }
    virtual QByteArray Resume(const QByteArray&) { return {}; }
    bool DeferWork = false;
    bool Failed = false;
    QString Error; // why it failed, in plain words

protected:
    std::function<QByteArray()> Work;
};

// Null when the name is none of the four (compared case-insensitively). key: the PEM private
// key ECDSA-NIST256P-CHALLENGE signs with.
std::unique_ptr<ISaslMechanism> MakeSaslMechanism(const QString& name, const QString& user, const QString& password,
                                                  const QByteArray& key = {});

// SCRAM-SHA-256 as RFC 5802 and 7677 describe it, without channel binding.
class CScramSha256 : public ISaslMechanism {
public:
    CScramSha256(const QString& user, const QString& password, QByteArray clientNonce = {});
    QString Name() const override { return QStringLiteral("SCRAM-SHA-256"); }
    ~CScramSha256() override;
    QByteArray Respond(const QByteArray& challenge) override;
    QByteArray Resume(const QByteArray& salted) override;
    bool Verified() const override { return ServerVerified; }

    // Iteration counts above this are refused: a hostile server could stall the client.
    static constexpr int MaxIterations = 1000000;
    // PBKDF2-HMAC-SHA-256 of the password; empty when it fails.
    static QByteArray SaltedPassword(const QByteArray& password, const QByteArray& salt, int iterations);

private:
    QByteArray Fail(const QString& why);
    QByteArray ClientFinal(const QByteArray& salted);
    QByteArray User;
    QByteArray Password;
    QByteArray ClientNonce;
    QByteArray ClientFirstBare;
    QByteArray ServerFirst;
    QByteArray CombinedNonce;
    QByteArray ExpectedServerSignature;
    int Step = 0;
    bool ServerVerified = false;
};

// ECDSA-NIST256P-CHALLENGE: the account name, then the server's challenge signed with the
// user's P-256 key (the challenge taken as the digest, the signature in DER).
class CEcdsaChallenge : public ISaslMechanism {
public:
    CEcdsaChallenge(const QString& user, QByteArray keyPem);
    ~CEcdsaChallenge() override;
    QString Name() const override { return QStringLiteral("ECDSA-NIST256P-CHALLENGE"); }
    QByteArray Respond(const QByteArray& challenge) override;
    // Why a PEM text is no usable key (empty when it is one).
    static QString KeyProblem(const QByteArray& keyPem);

private:
    QByteArray Fail(const QString& why);
    QByteArray User;
    QByteArray KeyPem;
    int Step = 0;
};

// Overwrites a secret's bytes before it is freed.
void WipeBytes(QByteArray& bytes);
