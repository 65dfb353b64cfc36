/*
 * Works out the client's answers in a SASL login and cuts them to the size of AUTHENTICATE lines.
 * CAuthenticateAssembler joins the server's pieces and decodes them, Respond turns a challenge
 * into raw answer bytes, and ChunkAuthenticate splits their base64 form. The SCRAM and ECDSA
 * objects count their steps and stay failed after the first error, so one object serves one login
 * attempt. With DeferWork set, SCRAM leaves its slow key derivation in Work, and the exchange goes
 * on when the result is passed to Resume.
 */
#include "core/Sasl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace {
// A piece of exactly this length means that more follows; both the splitting and the joining below
// depend on it.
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
    // The NULs are added as single characters, so they count in the array's size: user "ann" with
    // password "pw" gives 3 + 1 + 3 + 1 + 2 = 10 bytes. The challenge plays no part.
    QByteArray Respond(const QByteArray&) override
    {
        // authzid NUL authcid NUL password; the authorisation identity is the user's own.
        return User + '\0' + User + '\0' + Password;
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

// The buffer has room for the largest digest OpenSSL knows; size comes back as the 32 bytes
// SHA-256 gives. The result is built from pointer and length because a digest may contain zero
// bytes.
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

// Takes the first operand by value and changes that copy. The result has its length; bytes beyond
// the end of the shorter operand stay as they were.
QByteArray Xor(QByteArray a, const QByteArray& b)
{
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = char(a[i] ^ b[i]);
    return a;
}

// "=" and "," are the only characters a SCRAM user name escapes.
QByteArray EscapeSaslName(const QByteArray& name)
{
    // One pass over the input, so the "=" of an escape just written is not escaped again: "a,b=c"
    // becomes "a=2Cb=3Dc".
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
    // Only the first two bytes of a part are dropped, so base64 padding survives: "s=QQ==" gives
    // "QQ==". If a key appears twice, the first one counts.
    for (const QByteArray& part : message.split(',')) {
        if (part.size() >= 2 && part[0] == key && part[1] == '=')
            return part.mid(2);
    }
    return QByteArray();
}

QByteArray RandomNonce()
{
    // 18 bytes make exactly 24 base64 characters without padding, and that alphabet has no comma
    // to upset the attribute list. An empty result tells Respond that no random numbers were to be
    // had.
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
    // A last chunk of full length would leave the server waiting, so "+" closes it: 400 characters
    // give one chunk and "+", 401 give chunks of 400 and 1. An empty answer is also a multiple of
    // 400 and goes as "+" alone.
    if (base64.size() % ChunkSize == 0)
        chunks.append(QStringLiteral("+"));
    return chunks;
}

// True means the message is complete. A piece of 400 characters returns false and waits for the
// next; a shorter one or "+" ends it.
bool CAuthenticateAssembler::Add(const QString& piece)
{
    if (piece == QLatin1String("+"))
        return true;
    // Checked before appending, so Collected never grows past the limit. The message is reported
    // as finished with TooLong set, and what was collected stays until Take.
    if (Collected.size() + piece.size() > AssembledLimit) {
        TooLong = true;
        return true;
    }
    Collected += piece.toLatin1();
    return piece.size() < ChunkSize;
}

// Resets the assembler for the next message. TooLong is cleared as well, so it has to be read
// before this call.
QByteArray CAuthenticateAssembler::Take()
{
    QByteArray decoded = QByteArray::fromBase64(Collected);
    Collected.clear();
    TooLong = false;
    return decoded;
}

void WipeBytes(QByteArray& bytes)
{
    // On a shared buffer data() would first make a private copy and the wipe would clear only
    // that, so a shared array merely gives up its reference. The cleansing call is one the
    // compiler may not drop as a dead store.
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Names match without regard to case, and an unknown one gives null, which the caller must check.
// The key is used by the ECDSA mechanism alone, the password by PLAIN and SCRAM.
std::unique_ptr<ISaslMechanism> MakeSaslMechanism(const QString& name, const QString& user, const QString& password,
                                                  const QByteArray& key)
{
    if (name.compare(QLatin1String("ECDSA-NIST256P-CHALLENGE"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CEcdsaChallenge>(user, key);
    if (name.compare(QLatin1String("PLAIN"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CPlain>(user, password);
    if (name.compare(QLatin1String("EXTERNAL"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CExternal>();
    if (name.compare(QLatin1String("SCRAM-SHA-256"), Qt::CaseInsensitive) == 0)
        return std::make_unique<CScramSha256>(user, password);
    return nullptr;
}

// Deliberately slow, in proportion to iterations. An empty result means failure, which ClientFinal
// turns into an error.
QByteArray CScramSha256::SaltedPassword(const QByteArray& password, const QByteArray& salt, int iterations)
{
    QByteArray salted(SHA256_DIGEST_LENGTH, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), int(salted.size()), reinterpret_cast<unsigned char*>(salted.data()))
        != 1)
        return QByteArray();
    return salted;
}

QByteArray CScramSha256::Resume(const QByteArray& salted)
{
    if (Failed)
        return QByteArray();
    // Step is already 2 once the server's first message has been taken. A filled ServerFirst shows
    // that message was accepted, and an empty ExpectedServerSignature that the final answer is not
    // made yet, so a second Resume fails.
    if (Step != 2 || ServerFirst.isEmpty() || !ExpectedServerSignature.isEmpty())
        return Fail(QStringLiteral("the SCRAM exchange is out of order"));
    return ClientFinal(salted);
}

QByteArray CScramSha256::ClientFinal(const QByteArray& salted)
{
    if (salted.isEmpty())
        return Fail(QStringLiteral("PBKDF2 failed"));
    const QByteArray withoutProof = "c=" + QByteArray("n,,").toBase64() + ",r=" + CombinedNonce;
    // Both sides sign this text, so it must match what went over the wire byte for byte. That is
    // why ClientFirstBare and ServerFirst are kept as sent and received instead of being rebuilt.
    const QByteArray authMessage = ClientFirstBare + ',' + ServerFirst + ',' + withoutProof;
    const QByteArray clientKey = Hmac(salted, "Client Key");
    const QByteArray signature = Hmac(Sha256(clientKey), authMessage);
    // Worked out now, while the salted password is at hand; Respond compares it with the server's
    // last message.
    ExpectedServerSignature = Hmac(Hmac(salted, "Server Key"), authMessage);
    return withoutProof + ",p=" + Xor(clientKey, signature).toBase64();
}

CScramSha256::~CScramSha256()
{
    WipeBytes(Password);
}

// A nonce passed in is used as it is, which makes the exchange repeatable; an empty one asks for a
// random one.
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
    // The step advances before its case runs, so a message is never handled twice, even if its
    // case fails.
    switch (Step++) {
    case 0:
        if (ClientNonce.isEmpty())
            return Fail(QStringLiteral("no random numbers for the SCRAM nonce"));
        ClientFirstBare = "n=" + EscapeSaslName(User) + ",r=" + ClientNonce;
        return "n,," + ClientFirstBare;
    case 1: {
        const QByteArray& serverFirst = challenge;
        // An error attribute is looked for first, since such a message need not carry the nonce,
        // salt and count checked below.
        if (!Attribute(serverFirst, 'e').isNull())
            return Fail(QStringLiteral("the server refused the login (%1)")
                            .arg(QString::fromUtf8(Attribute(serverFirst, 'e'))));
        const QByteArray nonce = Attribute(serverFirst, 'r');
        const QByteArray salt = QByteArray::fromBase64(Attribute(serverFirst, 's'));
        bool ok = false;
        const int iterations = Attribute(serverFirst, 'i').toInt(&ok);
        // The server must add its own part to our nonce. An equal one is refused too, hence "<=".
        if (nonce.size() <= ClientNonce.size() || !nonce.startsWith(ClientNonce))
            return Fail(QStringLiteral("the server's SCRAM nonce does not extend ours"));
        // A missing count leaves ok false. The upper bound keeps the server from demanding endless
        // work.
        if (salt.isEmpty() || !ok || iterations < 1 || iterations > MaxIterations)
            return Fail(QStringLiteral("the server's SCRAM salt or iteration count is unusable"));
        ServerFirst = serverFirst;
        CombinedNonce = nonce;
        if (!DeferWork)
            return ClientFinal(SaltedPassword(Password, salt, iterations));
        // The derivation may take a good part of a second: it is left to whoever runs Work.
        Work = [password = QByteArray(Password.constData(), Password.size()), salt, iterations]() mutable {
            QByteArray salted = SaltedPassword(password, salt, iterations);
            WipeBytes(password);
            return salted;
        };
        // Empty here without Failed being set: the answer comes from Resume.
        return QByteArray();
    }
    case 2: {
        const QByteArray error = Attribute(challenge, 'e');
        if (!error.isNull())
            return Fail(QStringLiteral("the server refused the login (%1)").arg(QString::fromUtf8(error)));
        // The emptiness check matters: without it a last message that came before Resume, with no
        // "v=", would compare empty with empty and pass.
        if (ExpectedServerSignature.isEmpty()
            || QByteArray::fromBase64(Attribute(challenge, 'v')) != ExpectedServerSignature)
            return Fail(QStringLiteral("the server's SCRAM signature is wrong: it does not know the password"));
        ServerVerified = true;
        return QByteArray();
    }
    default:
        return Fail(QStringLiteral("the server sent more than SCRAM expects"));
    }
}

namespace {
// Frees the key on every return path of the functions that hold a KeyPtr.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The P-256 private key in a PEM text; null with the reason when there is none.
KeyPtr ReadP256Key(const QByteArray& pem, QString* why)
{
    if (pem.isEmpty()) {
        *why = QStringLiteral("no key: SaslKeyFile names no usable file");
        return nullptr;
    }
    // The BIO reads the PEM text in place without copying it, so pem has to outlive it; it is
    // freed right after the parse.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio) {
        *why = QStringLiteral("out of memory reading the key");
        return nullptr;
    }
    // An encrypted key would make OpenSSL ask on the terminal; it is refused instead.
    KeyPtr key(PEM_read_bio_PrivateKey(
        bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    BIO_free(bio);
    // OpenSSL's error queue belongs to the thread. Entries left behind could be taken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    if (!key) {
        *why = QStringLiteral("the key file holds no unencrypted private key");
        return nullptr;
    }
    char group[80] = {};
    size_t length = 0;
    // The type is checked first because other kinds of key have no curve; "prime256v1" is
    // OpenSSL's name for P-256.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC
        || EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1
        || std::strcmp(group, "prime256v1") != 0) {
        ERR_clear_error();
        *why = QStringLiteral("the key is not an EC key on the NIST P-256 curve");
        return nullptr;
    }
    return key;
}

// Far more than any challenge a server sends (32 bytes); a larger one is not signed.
constexpr qsizetype ChallengeLimit = 64;
} // namespace

CEcdsaChallenge::CEcdsaChallenge(const QString& user, QByteArray keyPem)
    : User(user.toUtf8())
    , KeyPem(std::move(keyPem))
{
}

CEcdsaChallenge::~CEcdsaChallenge()
{
    WipeBytes(KeyPem);
}

// Runs the same reader as Respond, so a bad key can be reported before a login starts. The parsed
// key is discarded.
QString CEcdsaChallenge::KeyProblem(const QByteArray& keyPem)
{
    QString why;
    return ReadP256Key(keyPem, &why) ? QString() : why;
}

QByteArray CEcdsaChallenge::Fail(const QString& why)
{
    Failed = true;
    Error = why;
    return QByteArray();
}

QByteArray CEcdsaChallenge::Respond(const QByteArray& challenge)
{
    if (Failed)
        return QByteArray();
    switch (Step++) {
    case 0:
        if (User.isEmpty())
            return Fail(QStringLiteral("SaslUser names no account for ECDSA-NIST256P-CHALLENGE"));
        return User;
    case 1: {
        if (challenge.isEmpty() || challenge.size() > ChallengeLimit)
            return Fail(QStringLiteral("the server's ECDSA challenge is unusable"));
        QString why;
        // The key is parsed only when it is needed and freed on return; between calls the object
        // holds just the PEM text.
        const KeyPtr key = ReadP256Key(KeyPem, &why);
        if (!key)
            return Fail(why);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        QByteArray signature;
        size_t size = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(challenge.constData());
        // No digest is set: the challenge itself is what is signed.
        bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1
            && EVP_PKEY_sign(ctx, nullptr, &size, data, size_t(challenge.size())) == 1;
        if (ok) {
            // The first signing call gave only the upper bound. A DER signature varies in length,
            // so the second call writes the true size and the array is cut to it.
            signature.resize(qsizetype(size));
            ok = EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                               size_t(challenge.size()))
                == 1;
            signature.resize(qsizetype(size));
        }
        // Accepts null, so this also covers a context that could not be created.
        EVP_PKEY_CTX_free(ctx);
        ERR_clear_error();
        if (!ok || signature.isEmpty())
            return Fail(QStringLiteral("the ECDSA signature could not be made"));
        return signature;
    }
    default:
        return Fail(QStringLiteral("the server sent more than ECDSA-NIST256P-CHALLENGE expects"));
    }
}
