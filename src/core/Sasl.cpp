#include "core/Sasl.h"

#include "platform/System.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace {
constexpr qsizetype ChunkSize = 400;
// Far more than any mechanism here needs; a server that sends more is not listened to.
constexpr qsizetype AssembledLimit = 64 * 1024;

class CPlain : public ISaslMechanism {
public:
    CPlain(const QString& user, const QString& password)
        : User(user.toUtf8())
        , Password(password.toUtf8())
    {
    }
    QString Name() const override { return QStringLiteral("PLAIN"); }
    QByteArray Respond(const QByteArray&) override
    {
        // authzid NUL authcid NUL password; the authorisation identity is the user's own. The
        // password is needed once: it goes from memory as soon as it is used.
        const QByteArray response = User + '\0' + User + '\0' + Password;
        WipeBytes(Password);
        return response;
    }

private:
    QByteArray User;
    QByteArray Password;
};

class CExternal : public ISaslMechanism {
public:
    QString Name() const override { return QStringLiteral("EXTERNAL"); }
    // The identity is the client certificate: an empty response asks for the one it names.
    QByteArray Respond(const QByteArray&) override { return {}; }
};

QByteArray Hmac(const QByteArray& key, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), out, &size);
    return QByteArray(reinterpret_cast<const char*>(out), int(size));
}

QByteArray Sha256(const QByteArray& data)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out);
    return QByteArray(reinterpret_cast<const char*>(out), SHA256_DIGEST_LENGTH);
}

QByteArray Xor(QByteArray a, const QByteArray& b)
{
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = char(a[i] ^ b[i]);
    return a;
}

// "=" and "," are the only characters a SCRAM user name escapes.
QByteArray EscapeSaslName(const QByteArray& name)
{
    QByteArray out;
    for (char c : name) {
        if (c == '=')
            out += "=3D";
        else if (c == ',')
            out += "=2C";
        else
            out += c;
    }
    return out;
}

// The value of "k=" among the comma-separated attributes; absent is null.
QByteArray Attribute(const QByteArray& message, char key)
{
    for (const QByteArray& part : message.split(',')) {
        if (part.size() >= 2 && part[0] == key && part[1] == '=')
            return part.mid(2);
    }
    return QByteArray();
}

QByteArray RandomNonce()
{
    unsigned char raw[18];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toBase64();
}
} // namespace

QStringList ChunkAuthenticate(const QByteArray& base64)
{
    QStringList chunks;
    for (qsizetype at = 0; at < base64.size(); at += ChunkSize)
        chunks.append(QString::fromLatin1(base64.mid(at, ChunkSize)));
    if (base64.size() % ChunkSize == 0)
        chunks.append(QStringLiteral("+"));
    return chunks;
}

bool CAuthenticateAssembler::Add(const QString& piece)
{
    if (piece == QLatin1String("+"))
        return true;
    if (Collected.size() + piece.size() > AssembledLimit) {
        TooLong = true;
        return true;
    }
    Collected += piece.toLatin1();
    return piece.size() < ChunkSize;
}

QByteArray CAuthenticateAssembler::Take()
{
    QByteArray decoded = QByteArray::fromBase64(Collected);
    Collected.clear();
    TooLong = false;
    return decoded;
}

std::unique_ptr<ISaslMechanism> MakeSaslMechanism(const QString& name, const QString& user, const QString& password)
{
    if (name.compare(QLatin1String("PLAIN"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CPlain>(user, password);
    if (name.compare(QLatin1String("EXTERNAL"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CExternal>();
    if (name.compare(QLatin1String("SCRAM-SHA-256"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CScramSha256>(user, password);
    return nullptr;
}

CScramSha256::CScramSha256(const QString& user, const QString& password, QByteArray clientNonce)
    : User(user.toUtf8())
    , Password(password.toUtf8())
    , ClientNonce(clientNonce.isEmpty() ? RandomNonce() : std::move(clientNonce))
{
}

QByteArray CScramSha256::Fail(const QString& why)
{
    Failed = true;
    Error = why;
    return QByteArray();
}

QByteArray CScramSha256::Respond(const QByteArray& challenge)
{
    if (Failed)
        return QByteArray();
    switch (Step++) {
    case 0:
        if (ClientNonce.isEmpty())
            return Fail(QStringLiteral("no random numbers for the SCRAM nonce"));
        ClientFirstBare = "n=" + EscapeSaslName(User) + ",r=" + ClientNonce;
        return "n,," + ClientFirstBare;
    case 1: {
        const QByteArray& serverFirst = challenge;
        if (!Attribute(serverFirst, 'e').isNull())
            return Fail(QStringLiteral("the server refused the login (%1)")
                            .arg(QString::fromUtf8(Attribute(serverFirst, 'e'))));
        const QByteArray nonce = Attribute(serverFirst, 'r');
        const QByteArray salt = QByteArray::fromBase64(Attribute(serverFirst, 's'));
        bool ok = false;
        const int iterations = Attribute(serverFirst, 'i').toInt(&ok);
        if (nonce.size() <= ClientNonce.size() || !nonce.startsWith(ClientNonce))
            return Fail(QStringLiteral("the server's SCRAM nonce does not extend ours"));
        if (salt.isEmpty() || !ok || iterations < 1 || iterations > MaxIterations)
            return Fail(QStringLiteral("the server's SCRAM salt or iteration count is unusable"));
        QByteArray salted(SHA256_DIGEST_LENGTH, '\0');
        if (PKCS5_PBKDF2_HMAC(Password.constData(), int(Password.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                              EVP_sha256(), int(salted.size()), reinterpret_cast<unsigned char*>(salted.data()))
            != 1)
            return Fail(QStringLiteral("PBKDF2 failed"));
        // The keys are derived: the password itself is not needed again.
        WipeBytes(Password);
        const QByteArray withoutProof = "c=" + QByteArray("n,,").toBase64() + ",r=" + nonce;
        const QByteArray authMessage = ClientFirstBare + ',' + serverFirst + ',' + withoutProof;
        const QByteArray clientKey = Hmac(salted, "Client Key");
        const QByteArray signature = Hmac(Sha256(clientKey), authMessage);
        ExpectedServerSignature = Hmac(Hmac(salted, "Server Key"), authMessage);
        return withoutProof + ",p=" + Xor(clientKey, signature).toBase64();
    }
    case 2: {
        const QByteArray error = Attribute(challenge, 'e');
        if (!error.isNull())
            return Fail(QStringLiteral("the server refused the login (%1)").arg(QString::fromUtf8(error)));
        if (QByteArray::fromBase64(Attribute(challenge, 'v')) != ExpectedServerSignature)
            return Fail(QStringLiteral("the server's SCRAM signature is wrong: it does not know the password"));
        ServerVerified = true;
        return QByteArray();
    }
    default:
        return Fail(QStringLiteral("the server sent more than SCRAM expects"));
    }
}
